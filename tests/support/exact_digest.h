// The SQL digest of a query held in a heap block of exactly its size. The
// engine rewrites its buffer in place; with no spare byte after the query
// (a std::string keeps at least its terminating zero there), AddressSanitizer
// stops any read or write one byte past the end.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest/digest.h"

namespace twtest {

// A digest result together with the block its views point into.
struct ExactDigest : tw::digest::SqlDigestResult {
  std::unique_ptr<char[]> bytes;
};

inline std::unique_ptr<char[]> exactCopy(std::string_view query) {
  std::unique_ptr<char[]> bytes(new char[query.size()]);
  if (!query.empty()) std::memcpy(bytes.get(), query.data(), query.size());
  return bytes;
}

inline ExactDigest digestExact(std::string_view query, std::uint32_t flags, const tw::digest::Settings& settings,
                               const std::vector<std::string>* delimiters = nullptr) {
  ExactDigest r;
  r.bytes = exactCopy(query);
  tw::digest::Digest(r.bytes.get(), query.size(), flags, settings, delimiters, r);
  return r;
}

}  // namespace twtest
