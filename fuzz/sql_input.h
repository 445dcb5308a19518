// How fuzz_sql reads an input and what it checks, shared with the test that
// replays the inputs it once failed on (tests/core/digest/worst_case_test.cc).
//
// Input: four bytes of flag word, one byte of settings menu, then the query.
// - Flag word: any bits, with one dialect forced by bits 0-1; bit 0 also
//   passes the delimiter pair ":;". The engine reads no bit above 0x400000,
//   so the top nine pick what random bits rarely give: bits 23-26 replace
//   the rewrite bits by an entry of kRewriteSets (0 keeps the word's own),
//   bits 27-31 give the small maximum length 1 to 32 of menu entry 1.
// - Menu: bits 0-2 the maximum length, bit 3 an empty identifier prefix
//   besides temp_ and tmp_, bit 4 stopwords, bit 5 trigger words, bits 6-7
//   the regexps.
// The query is handed to the engine in a heap block of exactly its size, so
// AddressSanitizer stops a read or write one byte past it; the engine's own
// checks (TW_PASS_CHECKS) stop a store that reaches unread input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/digest/digest.h"
#include "core/digest/options.h"

namespace sqlfuzz {

using namespace tw::digest;

// Each rewrite alone (CASE stripping acts only alone), the on-truncate
// forms, and rewrites that meet in one statement.
inline constexpr std::uint32_t kRewriteSets[16] = {
    0,  // unused: entry 0 keeps the word's own bits
    0,
    kStripCaseAlways,
    kCollapseWhereAlways,
    kStripSelectTablesAlways,
    kStripInsertColumns,
    kStripSelectColumns,
    kStripUpdateColumns,
    kStripSelectColumnsOnTruncate,
    kCollapseWhereOnTruncate | kStripUpdateColumnsOnTruncate | kStripSelectTablesOnTruncate,
    kStripInsertColumns | kStripSelectTablesAlways,
    kCollapseWhereAlways | kStripSelectTablesAlways,
    kStripSelectColumns | kCollapseWhereAlways,
    kStripCaseAlways | kStripSelectTablesOnTruncate,
    kStripSelectColumns | kStripUpdateColumns | kStripInsertColumns,
    kStripSelectColumns | kStripUpdateColumns | kStripInsertColumns | kStripSelectTablesAlways |
        kCollapseWhereAlways,
};

inline constexpr std::uint32_t kRewriteBits =
    kStripSelectColumns | kStripSelectColumnsOnTruncate | kStripUpdateColumns | kStripUpdateColumnsOnTruncate |
    kStripInsertColumns | kStripSelectTablesAlways | kStripSelectTablesOnTruncate | kCollapseWhereAlways |
    kCollapseWhereOnTruncate | kStripCaseAlways;

struct Input {
  std::uint32_t flags = 0;
  bool delimiters = false;
  std::string query;
  Settings settings;
};

// Decodes `data`, the settings it asks for included. False when the input
// is too short to hold a flag word and a menu byte.
inline bool decode(const std::uint8_t* data, std::size_t size, Input& in) {
  if (size < 5) return false;
  std::uint32_t word;
  std::memcpy(&word, data, 4);
  static constexpr std::uint32_t kDialects[] = {kMysql, kPgsql, kMssql, kMysql | kAnsiQuotes};
  std::uint32_t flags = (word & ~0xEu) | kDialects[word & 3];
  if (const std::uint32_t set = (word >> 23) & 15; set != 0) flags = (flags & ~kRewriteBits) | kRewriteSets[set];
  in.flags = flags & 0x7FFFFFu;
  in.delimiters = word & 1;
  in.query.assign(reinterpret_cast<const char*>(data + 5), size - 5);

  const std::uint8_t menu = data[4];
  Settings& s = in.settings;
  s = ProgramDefaults();
  const std::int64_t small = 1 + (word >> 27);
  const std::int64_t lengths[] = {2048, small, 7, 20, 64, kMaxDigestLengthLimit, kEngineMaxDigestLength, 300};
  s.SetMaxDigestLength(lengths[menu & 7]);
  if (menu & 0x08) s.SetCollapsibleIdPrefix({"temp_", "tmp_", ""});
  if (menu & 0x10) s.SetStopwords({"from", "where", "?"});
  if (menu & 0x20) s.SetDigestFlagTriggers(kCollapseColumnsAndTables | kCollapseWhereAlways | kStripCaseAlways, {"from t", " "});
  switch (menu >> 6) {
    case 1:
      s.SetColumnStripRegexp("select|values", {});
      s.SetTablesStripRegexp("join");
      break;
    case 2:
      s.SetWhereClauseStripRegexp("=");
      s.SetPreserveLiteralRegexp("[a-z]+_[0-9]+");
      break;
    case 3:
      s.SetPreserveLiteralRegexp("*");
      break;
  }
  return true;
}

// A digest of the query in a block of exactly its size.
struct Run {
  std::unique_ptr<char[]> bytes;
  SqlDigestResult result;
};

inline Run digestExact(const Input& in, const Settings& settings) {
  static const std::vector<std::string> kPair = {":;"};
  Run run{std::unique_ptr<char[]>(new char[in.query.size()]), {}};
  if (!in.query.empty()) std::memcpy(run.bytes.get(), in.query.data(), in.query.size());
  Digest(run.bytes.get(), in.query.size(), in.flags, settings, in.delimiters ? &kPair : nullptr, run.result);
  return run;
}

// Digests the input with and without the run of words (the pass's fast way
// through plain names) and returns what is wrong, or nothing: the digest
// lies inside the query's bytes, both ways write the same, and the verb is
// a lower-case word.
inline std::string check(const Input& in) {
  Settings general = in.settings;
  internal::setWordRuns(general, false);
  const Run a = digestExact(in, in.settings);
  const Run b = digestExact(in, general);
  const SqlDigestResult &x = a.result, &y = b.result;
  if (x.Digest.size() > in.query.size()) return "digest longer than the query";
  if (x.Digest != y.Digest || x.Verb != y.Verb || x.Tags != y.Tags || x.Comments != y.Comments ||
      x.Truncated != y.Truncated) {
    return "the run of words wrote \"" + std::string(x.Digest) + "\", the general rules \"" +
           std::string(y.Digest) + "\"";
  }
  for (std::size_t i = 0; i < x.Verb.size(); ++i) {
    const char c = x.Verb[i];
    if (!((c >= 'a' && c <= 'z') || (c == '_' && i > 0))) return "verb " + std::string(x.Verb);
  }
  return "";
}

}  // namespace sqlfuzz
