// The SQL digest engine: one left-to-right pass that rewrites a query in
// place into its digest text (literals become "?", lists collapse, comments
// vanish, names are lower-cased), with optional rewrites switched on by the
// flag word of the call and by the Settings it is given.
//
// The engine never fails: every input yields a digest.
//
// Threads: a Settings value is built once, at start-up, and afterwards only
// read; one value may be shared by any number of threads without locks (its
// parts, compiled expressions included, are immutable, and a copy shares
// them). Digest is reentrant: any number of threads may digest at once, with
// the same settings or with different ones; each thread keeps scratch space
// of its own. Only a setter called on a value that a running digest reads
// is unsafe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::digest {

// Flag bits of the SQL digest.
enum : std::uint32_t {
  kMysql = 0x2,
  kPgsql = 0x4,
  kMssql = 0x8,
  kAnsiQuotes = 0x10,
  kStripSelectColumns = 0x20,
  kStripSelectColumnsOnTruncate = 0x40,
  kStripUpdateColumns = 0x80,
  kStripUpdateColumnsOnTruncate = 0x100,
  kStripInsertColumns = 0x200,
  kDigestTagNames = 0x400,
  kDigestTagValues = 0x800,
  kKeepComments = 0x1000,
  kNullAlways = 0x2000,
  kDollarParams = 0x4000,
  kSpareHex = 0x8000,
  kNoMaxLength = 0x10000,
  kTruncateMultiStmt = 0x20000,
  kStripSelectTablesAlways = 0x40000,
  kStripSelectTablesOnTruncate = 0x80000,
  kCollapseWhereAlways = 0x100000,
  kCollapseWhereOnTruncate = 0x200000,
  kStripCaseAlways = 0x400000,
};

// The flag sets a trigger word can add ("trigger-flags").
inline constexpr std::uint32_t kCollapseColumns = kStripSelectColumns | kStripUpdateColumns | kStripInsertColumns;
inline constexpr std::uint32_t kCollapseTables = kStripSelectTablesAlways;
inline constexpr std::uint32_t kCollapseColumnsAndTables = kCollapseColumns | kCollapseTables;

// The flag word of one digest call.
struct SqlDigestFlags {
  std::uint32_t bits = 0;

  constexpr SqlDigestFlags() = default;
  constexpr SqlDigestFlags(std::uint32_t b) : bits(b) {}  // NOLINT: a flag word is a number
  constexpr bool Has(std::uint32_t b) const { return (bits & b) != 0; }
  constexpr operator std::uint32_t() const { return bits; }  // NOLINT

  // Names of the set bits that matter to readers of a configuration,
  // joined by " | "; bits without a name are not shown.
  std::string String() const;
};

// A name/value pair read from a block comment, e.g. /* app=web */.
struct Tag {
  std::string Name;
  std::string Value;
  bool operator==(const Tag&) const = default;
};

struct SqlDigestResult {
  // The digest text. It is a view of the front of the caller's query buffer
  // (or empty), valid as long as that buffer is.
  std::string_view Digest;
  // The first word of the digest; a view into the same buffer.
  std::string_view Verb;
  std::vector<Tag> Tags;
  // "/* ", the bodies of the block comments and "*/", with keep_comments.
  std::string Comments;
  bool Truncated = false;
};

// An error message; empty optional means success.
using Error = std::optional<std::string>;

// No query reaches this limit: 2^31 - 65.
inline constexpr std::int64_t kEngineMaxDigestLength = 2147483583;

class Settings;
namespace internal {
struct SettingsData;
const SettingsData& dataOf(const Settings& settings);
void setWordRuns(Settings& settings, bool on);
}  // namespace internal

// The settings of the engine: the flag bits, length limit, word lists,
// trigger words and regular expressions that every digest given this value
// uses. Built once, then only read (see Threads above). Copies are cheap: a
// setter gives its value parts of its own and leaves every copy as it was.
// Regular expressions are RE2: linear-time matching, so neither a hostile
// query nor a hostile pattern can make a digest slow.
class Settings {
 public:
  // The engine's own defaults: no flag bits, a length limit no query
  // reaches, no lists, no triggers, no expressions. The programs start from
  // narrower ones, ProgramDefaults() (core/digest/options.h): digests made
  // with other settings differ from theirs.
  Settings();

  // Flag bits every digest with these settings uses besides the call's own.
  SqlDigestFlags Flags() const;
  void SetFlags(SqlDigestFlags flags);

  // The maximum digest length: how far one pass reads.
  std::int64_t MaxDigestLength() const;
  void SetMaxDigestLength(std::int64_t length);

  void SetCollapsibleIdPrefix(const std::vector<std::string>& prefixes);
  void SetStopwords(const std::vector<std::string>& stopwords);
  // Words that, found in a query (case and runs of whitespace aside), add
  // `flags` to its flag word.
  void SetDigestFlagTriggers(SqlDigestFlags flags, const std::vector<std::string>& words);
  // `verbs` may name "insert", "select" and "update"; empty means all three.
  Error SetColumnStripRegexp(std::string_view expression, const std::vector<std::string>& verbs);
  Error SetTablesStripRegexp(std::string_view expression);
  Error SetWhereClauseStripRegexp(std::string_view expression);
  // "*" preserves every word; any other text is a regular expression.
  Error SetPreserveLiteralRegexp(std::string_view expression);

 private:
  friend const internal::SettingsData& internal::dataOf(const Settings& settings);
  friend void internal::setWordRuns(Settings& settings, bool on);
  // A copy of the parts for a setter to change.
  internal::SettingsData& change();
  std::shared_ptr<const internal::SettingsData> data_;
};

// Digests `query` (size bytes) in place. The query bytes are consumed: the
// digest text is written over their front. The flag word is `flags` and
// settings.Flags() together. `delimiters`, when given and its first element
// is exactly two bytes, replaces the tag separator and value terminator "= ".
void Digest(char* query, std::size_t size, SqlDigestFlags flags, const Settings& settings,
            const std::vector<std::string>* delimiters, SqlDigestResult& result);

inline SqlDigestResult Digest(std::string& query, SqlDigestFlags flags, const Settings& settings,
                              const std::vector<std::string>* delimiters = nullptr) {
  SqlDigestResult result;
  Digest(query.data(), query.size(), flags, settings, delimiters, result);
  return result;
}

// A delimiter pair as an option value: "%-2s" of the text it was set to.
class DelimitersFlag {
 public:
  std::string String() const { return value_; }
  Error Set(std::string_view text);

 private:
  std::string value_ = "= ";
};

}  // namespace tw::digest
