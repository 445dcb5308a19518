// The harness shared by the log parsers' fuzz targets: the input is a log.
// It is framed and parsed entry by entry exactly as the reader does, each
// entry in a heap buffer of exactly its size (so a read past it is caught),
// once as a whole log and once cut at every 97th byte as a stream that is
// still growing. Checks that framing always makes progress and that every
// view of a record lies inside the entry or the parser's own buffers, by
// reading all of it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/logs/formats.h"

namespace tw::logs::fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

// Touches every byte, so that ASan sees a view that points anywhere wrong.
inline std::size_t touch(std::string_view v) {
  std::size_t sum = 0;
  for (char c : v) sum += static_cast<unsigned char>(c);
  return sum;
}

inline void parseAll(Parser& parser, std::string_view log, std::size_t cut) {
  Record r;
  std::size_t pos = 0;
  std::size_t visible = cut == 0 ? log.size() : std::min(log.size(), cut);
  volatile std::size_t sink = 0;
  while (pos < log.size()) {
    const bool atEnd = visible == log.size();
    std::uint64_t lines = 0;
    // The unread bytes in an exact-size buffer of their own.
    const std::size_t avail = visible - pos;
    std::unique_ptr<char[]> window(new char[avail == 0 ? 1 : avail]);
    std::memcpy(window.get(), log.data() + pos, avail);
    const std::size_t n = avail == 0 ? 0 : parser.Frame(std::string_view(window.get(), avail), atEnd, lines);
    check(n <= avail);
    if (n == 0) {
      check(!atEnd || avail == 0);
      visible = std::min(log.size(), visible + (cut == 0 ? log.size() : cut));
      continue;
    }
    check(lines >= 1);
    std::unique_ptr<char[]> entry(new char[n]);
    std::memcpy(entry.get(), log.data() + pos, n);
    r.fields.fill({});
    r.query = {};
    const Outcome o = parser.Parse(std::string_view(entry.get(), n), r);
    if (o == Outcome::kRecord) {
      sink = sink + touch(r.query);
      for (std::string_view f : r.fields) sink = sink + touch(f);
    }
    pos += n;
  }
}

inline void run(Parser& parser, const std::uint8_t* data, std::size_t size) {
  const std::string_view log(reinterpret_cast<const char*>(data), size);
  parser.Reset();
  parseAll(parser, log, 0);
  parser.Reset();
  parseAll(parser, log, 97);
}

}  // namespace tw::logs::fuzz
