// Fuzzes the SQL digest. The first four bytes choose the flag word (any
// bits, one dialect forced), the fifth a settings menu entry (maximum
// length, prefixes, stopwords, triggers, regexps); the rest is the query.
// Checks cheap invariants: the digest never outgrows the input by more than
// the longest marker, the run of words (the pass's fast way through plain
// names) writes what the general rules write, and the verb is a lower-case
// word.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/digest/digest.h"
#include "core/digest/settings.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

using namespace tw::digest;

void applySettings(std::uint8_t menu) {
  ResetSettings();
  static constexpr std::int64_t kLengths[] = {2048, 1, 7, 20, 64, 65000, kEngineMaxDigestLength, 300};
  SetMaxDigestLength(kLengths[menu & 7]);
  if (menu & 0x08) SetCollapsibleIdPrefix({"temp_", "tmp_", ""});
  else SetCollapsibleIdPrefix({"temp_", "tmp_"});
  if (menu & 0x10) SetStopwords({"from", "where", "?"});
  if (menu & 0x20) SetDigestFlagTriggers(0x402A0 | kCollapseWhereAlways | kStripCaseAlways, {"from t", " "});
  switch (menu >> 6) {
    case 1:
      SetColumnStripRegexp("select|values", {});
      SetTablesStripRegexp("join");
      break;
    case 2:
      SetWhereClauseStripRegexp("=");
      SetPreserveLiteralRegexp("[a-z]+_[0-9]+");
      break;
    case 3:
      SetPreserveLiteralRegexp("*");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  std::uint32_t flags;
  std::memcpy(&flags, data, 4);
  static constexpr std::uint32_t kDialects[] = {kMysql, kPgsql, kMssql, kMysql | kAnsiQuotes};
  flags = (flags & ~0xEu) | kDialects[flags & 3];
  applySettings(data[4]);
  const std::string query(reinterpret_cast<const char*>(data + 5), size - 5);

  const std::vector<std::string> delimiters = {":;"};
  const auto* delims = (flags & 1) ? &delimiters : nullptr;
  std::string first = query, second = query;
  SqlDigestResult a, b;
  Digest(first.data(), first.size(), flags, delims, a);
  internal::SetWordRuns(false);
  Digest(second.data(), second.size(), flags, delims, b);

  // " <conditions>" is the longest text that may exceed what it replaces.
  check(a.Digest.size() <= query.size() + 14);
  check(a.Digest == b.Digest && a.Verb == b.Verb && a.Tags == b.Tags && a.Comments == b.Comments &&
        a.Truncated == b.Truncated);
  for (std::size_t i = 0; i < a.Verb.size(); ++i) {
    const char c = a.Verb[i];
    check((c >= 'a' && c <= 'z') || (c == '_' && i > 0));
  }
  return 0;
}
