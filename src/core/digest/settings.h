// The process-wide settings of the SQL digest engine as the pass reads
// them. Written once at start-up (see digest.h), read-only afterwards.
#pragma once

#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw::digest::internal {

struct Settings {
  std::int64_t maxDigestLength;
  std::vector<std::string> prefixes;
  // Bytes a prefix may start with, either case: most words are ruled out
  // by one lookup.
  std::array<bool, 256> prefixFirst{};
  // When no prefix is longer than eight bytes, each is also an eight-byte
  // pattern (else there are none): a word is matched against it with one
  // load, a mask and a compare, where a byte loop would stop at a
  // different byte every word. `fold` sets 0x20 where the prefix has a
  // letter, which lower-cases the word's byte there and makes a letter of
  // no other byte.
  struct PrefixPattern {
    std::uint64_t bytes = 0, fold = 0, mask = 0;
    std::int64_t length = 0;
  };
  std::vector<PrefixPattern> prefixPatterns;
  std::vector<std::string> stopwords;
  std::vector<std::string> triggerWords;
  std::uint32_t triggerBits = 0;
  std::unique_ptr<RE2> insertColumns, selectColumns, updateColumns;
  std::unique_ptr<RE2> tables, whereClause, preserveLiteral;
  bool preserveAll = false;
  // Off only in checks that hold the run of words (the pass's fast way
  // through plain names) to the general rules: both must write the same.
  bool wordRuns = true;
};

// One process-wide instance; read through settings() on the hot path, so
// it is a plain global rather than a function-local static.
extern Settings gSettings;
inline const Settings& settings() { return gSettings; }

// For those checks; ResetSettings turns the runs back on.
void SetWordRuns(bool on);

// Lower-cases ASCII letters and folds each whitespace run to one blank, in
// place; returns the new length.
std::int64_t normalizeTriggerText(char* v, std::int64_t n);

inline bool matches(const std::unique_ptr<RE2>& re, const char* text, std::int64_t n) {
  return RE2::PartialMatch(re2::StringPiece(text, static_cast<std::size_t>(n)), *re);
}

}  // namespace tw::digest::internal
