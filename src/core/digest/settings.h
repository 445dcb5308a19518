// The settings of the SQL digest engine as the pass reads them: the parts
// behind a Settings value (digest.h), named after the options that set them.
// Immutable once built; a pass holds a pointer to them for its run.
#pragma once

#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest/digest.h"

namespace tw::digest::internal {

struct SettingsData {
  std::uint32_t flags = 0;
  std::int64_t maxDigestLength = kEngineMaxDigestLength;
  // "digest-pfx-collapse".
  std::vector<std::string> digestPfxCollapse;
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
  // "digest-stopwords".
  std::vector<std::string> digestStopwords;
  // "digest-flag-triggers", normalised, and the "trigger-flags" bits they add.
  std::vector<std::string> digestFlagTriggers;
  std::uint32_t triggerFlags = 0;
  // "strip-columns-regexp-insert", "-select", "-update" (each also set by
  // "strip-columns-regexp"), "collapse-tables-regexp-select",
  // "collapse-where-cond-regexp" and "digest-protect-regexp"; "*" for the
  // last is digestProtectAll.
  std::shared_ptr<const RE2> stripColumnsRegexpInsert, stripColumnsRegexpSelect, stripColumnsRegexpUpdate;
  std::shared_ptr<const RE2> collapseTablesRegexpSelect, collapseWhereCondRegexp, digestProtectRegexp;
  bool digestProtectAll = false;
  // Off only in checks that hold the run of words (the pass's fast way
  // through plain names) to the general rules: both must write the same.
  bool wordRuns = true;
};

inline bool matches(const std::shared_ptr<const RE2>& re, const char* text, std::int64_t n) {
  return RE2::PartialMatch(re2::StringPiece(text, static_cast<std::size_t>(n)), *re);
}

}  // namespace tw::digest::internal
