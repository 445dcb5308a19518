// The digest options of the programs, by name: which option sets which part
// of a Settings value, the programs' defaults, and their rule for the length
// option. Every front end (the programs, the bindings) builds its Settings
// here, so an option is spelt and read alike everywhere; parsing option text
// is the front end's own (the configuration library, for the programs).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/digest/digest.h"

namespace tw::digest {

// The value of every digest option, each member named after its option;
// the initial values are the programs' defaults. Every member has one, so
// designated initializers may name just the options they change.
struct DigestOptions {
  // Options that take one word out of a set (DigestOption::choices).
  std::string collapseSelectTables = "false";
  std::string collapseWhereConditions = "false";
  std::string digestTags = "no";
  std::string stripCase = "false";
  std::string stripInsertColumns = "false";
  std::string stripSelectColumns = "false";
  std::string stripUpdateColumns = "false";
  std::string truncateMultiStatements = "false";
  std::string triggerFlags = "collapse-columns";
  // Lists, a switch and a number.
  std::vector<std::string> digestFlagTriggers{};
  std::vector<std::string> digestPfxCollapse{"temp_", "tmp_"};
  std::vector<std::string> digestStopwords{};
  bool digestHexInObjectNames = true;
  // Values outside 1..kMaxDigestLengthLimit (-1 included) mean that limit.
  std::int64_t maxDigestLength = 2048;
  // Regular expressions; empty sets none.
  std::string collapseTablesRegexpSelect{};
  std::string collapseWhereCondRegexp{};
  std::string digestProtectRegexp{};
  std::string stripColumnsRegexp{};
  std::string stripColumnsRegexpInsert{};
  std::string stripColumnsRegexpSelect{};
  std::string stripColumnsRegexpUpdate{};
};

// The largest maximum digest length an option can set.
inline constexpr std::int64_t kMaxDigestLengthLimit = 65000;

// One word of a choice option and the flag bits it stands for.
struct OptionChoice {
  std::string_view word;
  std::uint32_t bits;
};

// One digest option: its name, its usage line, the member of DigestOptions
// that holds its value, and for a choice option its words.
struct DigestOption {
  using Member = std::variant<std::string DigestOptions::*, std::vector<std::string> DigestOptions::*,
                              bool DigestOptions::*, std::int64_t DigestOptions::*>;
  std::string_view name;
  std::string_view usage;
  Member member;
  std::span<const OptionChoice> choices;  // empty unless the value is one of these words
};

// Every digest option, in name order.
std::span<const DigestOption> AllDigestOptions();
// The option of that name, or null.
const DigestOption* FindDigestOption(std::string_view name);

// What an option value was refused for.
struct OptionError {
  std::string_view option;  // its name
  std::string value;        // the value as given
  std::string message;      // "value not allowed", or the compiler's error
};

// Settings from option values. The regular expressions are set in this
// order, the general column expression before the per-verb ones so that
// they override it: digest-protect-regexp, collapse-tables-regexp-select,
// collapse-where-cond-regexp, strip-columns-regexp, then its -insert,
// -select and -update forms. The first refused value ends the build and
// is returned; `settings` is then incomplete.
std::optional<OptionError> BuildSettings(const DigestOptions& options, Settings& settings);

// The settings of the programs when no option is given: the maximum digest
// length 2048 and the prefixes "temp_" and "tmp_". A digest made with other
// settings may differ from theirs.
const Settings& ProgramDefaults();

}  // namespace tw::digest
