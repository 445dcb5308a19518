// Names: words, numeric runs inside them, collapsible identifier
// prefixes, literal words (NULL, TRUE, FALSE, the replication position) and
// quoted names. The main loop (main_loop.cc) and the run of words
// (word_run.h) hand a name to these rules; the small tests both make on
// every word are inline here.
#pragma once

#include <array>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>

#include "core/digest/pass.h"

namespace tw::digest::internal {

// A word at the read position: its body, then a literal word, the cut back
// at the limit, a subquery after "(" or the clause trackers.
Step word(Engine& e, Pass& p);
// A name in backticks, double quotes (ANSI_QUOTES) or brackets (SQL
// Server) at the read position; `open` is its opening byte.
void quotedName(Engine& e, Pass& p, char open);
// The collapsible identifier prefix that starts at v[at], if any; the
// view can be read up to `readable`.
const std::string* prefixAt(const SettingsData& s, const char* v, Pos at, Pos end, Pos readable);
// Literal words: NULL after "=", TRUE, FALSE; and the PostgreSQL
// replication position after START_REPLICATION. Callers rule out most
// words first with mayEndLiteralWord.
void literalWord(Pass& p, Pos wordStart);

// Four bytes as one load from memory reads them.
constexpr std::uint32_t fourBytes(const char (&text)[5]) {
  return std::bit_cast<std::uint32_t>(std::array<char, 4>{text[0], text[1], text[2], text[3]});
}

// Every literal word ends in one of these four tails. One look at the last
// four bytes of a word rules out nearly every word without a guess of the
// branch predictor going wrong: bits 10 and 11 of the four tails differ,
// so they pick the one tail the bytes can be.
constexpr std::array<std::uint32_t, 4> kLiteralTails = [] {
  std::array<std::uint32_t, 4> t{};
  for (const std::uint32_t tail : {fourBytes("null"), fourBytes("true"), fourBytes("alse"), fourBytes("tion")})
    t[(tail >> 10) & 3] = tail;
  return t;
}();
static_assert(std::ranges::count(kLiteralTails, 0u) == 0, "two literal tails share a slot");
inline bool mayBeLiteralTail(std::uint32_t tail) { return kLiteralTails[(tail >> 10) & 3] == tail; }
// The same test on the text just written. Its last byte picks the tail to
// compare, so most words cost one look.
inline bool mayEndLiteralWord(const char* v, Pos w) {
  if (w == 0) return false;
  switch (v[w - 1]) {
    case 'l':
      return textEndsWith(v, w, "null");
    case 'e':
      return textEndsWith(v, w, "true") || textEndsWith(v, w, "alse");
    case 'n':
      return textEndsWith(v, w, "tion");
    default:
      return false;
  }
}


// A word that ran past the limit is cut back with the blank before it.
// Of the literal words only the replication position writes more than it
// replaces, so a word that took one is cut back too.
inline void cutBackAtLimit(Pass& p) {
  Cursors& cur = p.cursors;
  if (cur.writePos <= cur.readEnd) return;
  while (cur.writePos > 1) {
    const char dropped = cur.view[--cur.writePos];
    if (dropped != '?' && dropped != '_' && !isLower(dropped)) break;
  }
  p.cutAt(cur.writePos);
}


}  // namespace tw::digest::internal
