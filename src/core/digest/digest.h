// The SQL digest engine: one left-to-right pass that rewrites a query in
// place into its digest text (literals become "?", lists collapse, comments
// vanish, names are lower-cased), with optional rewrites switched on by the
// flag word or by the process-wide settings below.
//
// The engine never fails: every input yields a digest. Settings are written
// once at start-up and only read afterwards.
#pragma once

#include <cstdint>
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

// Digests `query` (size bytes) in place. The query bytes are consumed: the
// digest text is written over their front. `delimiters`, when given and its
// first element is exactly two bytes, replaces the tag separator and value
// terminator "= ".
void Digest(char* query, std::size_t size, SqlDigestFlags flags,
            const std::vector<std::string>* delimiters, SqlDigestResult& result);

inline SqlDigestResult Digest(std::string& query, SqlDigestFlags flags,
                              const std::vector<std::string>* delimiters = nullptr) {
  SqlDigestResult result;
  Digest(query.data(), query.size(), flags, delimiters, result);
  return result;
}

// ---- Process-wide settings, written once at start-up. ----

// An error message; empty optional means success.
using Error = std::optional<std::string>;

// No query reaches this limit: 2^31 - 65.
inline constexpr std::int64_t kEngineMaxDigestLength = 2147483583;

// The maximum digest length: how far one pass reads.
void SetMaxDigestLength(std::int64_t length);
std::int64_t MaxDigestLength();

void SetCollapsibleIdPrefix(const std::vector<std::string>& prefixes);
void SetStopwords(const std::vector<std::string>& stopwords);
void SetDigestFlagTriggers(SqlDigestFlags flags, const std::vector<std::string>& words);
// `verbs` may name "insert", "select" and "update"; empty means all three.
Error SetColumnStripRegexp(std::string_view expression, const std::vector<std::string>& verbs);
Error SetTablesStripRegexp(std::string_view expression);
Error SetWhereClauseStripRegexp(std::string_view expression);
// "*" preserves every word; any other text is a regular expression.
Error SetPreserveLiteralRegexp(std::string_view expression);

// Puts every setting back to its engine default (for tests and fuzzing).
void ResetSettings();

// A delimiter pair as an option value: "%-2s" of the text it was set to.
class delimitersFlag {
 public:
  std::string String() const { return value_; }
  Error Set(std::string_view text);

 private:
  std::string value_ = "= ";
};

}  // namespace tw::digest
