// The run of words: the main loop's fast way through plain names.
//
// Most words hold only letters, "$" and "_", and most are followed by
// whitespace, a comma or a dot and another such word, or by an integer with
// or without a comparison before it: "select abalance from pgbench_accounts
// where aid = 48213". Such a run is taken here, each piece as the general
// rules would take it:
//   - the word, lower-cased: word and wordBody (words.cc);
//   - a literal word at its end, and the cut back of a word past the
//     limit: literalWord and cutBackAtLimit (words.h), to which the run
//     hands the word and ends;
//   - a run of whitespace as one blank: the main loop's blank bytes;
//   - a comma, and a dot between names that takes the whitespace after it:
//     otherByte and the main loop's dot (main_loop.cc);
//   - "=", "<" or ">" standing without blanks: operatorByte (standAlone);
//   - an integer after those or after the separator: number.
// Anything else ends the run and is left to the main loop: a digit in a
// word, a quote after a letter (x'41'), "(select", an identifier prefix, a
// word longer than the block, and every word of a pass that may not take
// runs (Switches::wordRuns: clause tracking, preserved literals).
//
// Tests that hold the run to the general rules, digesting with runs on and
// off (internal::setWordRuns) and comparing: tests/core/digest/
// digest_test.cc (Configured.RunsOfWords, WordsOfEveryLength,
// CollapsiblePrefixes), corpus_test.cc (WordRunsMatchTheGeneralRules, over
// every corpus at many length limits, and ...AtEveryLimit), and the fuzz
// target fuzz_sql, which checks every input both ways (fuzz/sql_input.h).
//
// Included by main_loop.cc alone: the run must be inlined into the main
// loop, or each word would pay for a call.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/digest/pass.h"
#include "core/digest/settings.h"
#include "core/digest/words.h"

namespace tw::digest::internal {

// Comparison and assignment operators stand without blanks around them:
// the operator just written at v[w - 1] takes the place of a blank before
// it, and the whitespace after it is skipped.
inline void standAlone(char* v, Pos& r, Pos& w, Pos viewEnd) {
  if (w > 1 && v[w - 2] == ' ') {
    v[w - 2] = v[w - 1];
    --w;
  }
  r += skipWhitespace(v + r, viewEnd - r);
}

// Six bytes of letters, "$" and "_" that spell "select" in any case.
// Setting 0x20 makes a letter of no byte that is not one.
inline bool isSelect(const char* v) {
  std::uint32_t head;
  std::uint16_t tail;
  std::memcpy(&head, v, 4);
  std::memcpy(&tail, v + 4, 2);
  constexpr auto kCt = std::bit_cast<std::uint16_t>(std::array<char, 2>{'c', 't'});
  return (head | 0x20202020u) == fourBytes("sele") && (tail | 0x2020u) == kCt;
}

// Whether the word of n bytes at v[r] may end like a literal word; `w` is
// where it will be written. Its tail is read from the input before the
// copy: a load of bytes just stored, across the edge of that store, would
// wait for the store to complete. Setting 0x20 makes a letter of no other
// byte.
[[gnu::always_inline]] inline bool mayBeLiteral(const char* v, Pos r, Pos w, int n) {
  if (n >= 4) {
    std::uint32_t tail;
    std::memcpy(&tail, v + r + n - 4, 4);
    return mayBeLiteralTail(tail | 0x20202020u);
  }
  // A shorter word ends like a literal word only when letters were written
  // right before it ("nu/* */ll"); never after a run's blank.
  return w > 0 && isLetter(v[w - 1]);
}

// A comparison, and an integer after it or after the separator: "aid =
// 48213", "then 1 else 0", as in the main loop. The integer starts before
// the limit and nothing written passes what was read, so its "?" always
// fits. It cannot follow the word directly: a digit there ended the run.
// False when the digits start no number the run can take.
[[gnu::always_inline]] inline bool comparisonAndInteger(char* v, Pos& r, Pos& w, Pos readEnd, Pos viewEnd) {
  if (r < readEnd && (v[r] == '=' || v[r] == '<' || v[r] == '>')) {
    v[w++] = v[r++];
    standAlone(v, r, w, viewEnd);
    checkCursors(w, r, viewEnd);
  }
  if (r < readEnd && isDigit(v[r])) {
    const Pos length = skipNumberLiteral(v + r, viewEnd - r, v, w);
    if (length == 0) return false;
    v[w++] = '?';
    r += length;
    if (r < readEnd && isWhitespace(v[r])) {
      r += 1 + skipWhitespace(v + r + 1, viewEnd - r - 1);
      v[w++] = ' ';
    }
    checkCursors(w, r, viewEnd);
  }
  return true;
}

// Takes the run of words at the read position (a letter); false when it
// took no word and the general rules must. The bytes of a block
// (kBlockLanes of them from `block`) are classed at once, so the end of a
// word or of the whitespace after it is found with a shift and a count
// instead of a look at every byte, and the next position never waits on a
// load of the text.
[[gnu::always_inline]] inline bool wordRun(Pass& p, char* v, Pos readEnd, Pos viewEnd) {
  Cursors& cur = p.cursors;
  Pos r = cur.readPos, w = cur.writePos;
  Pos block = r;
  BlockLanes m = blockLanes(v, block, viewEnd);
  for (;;) {
    // The settings, and below whether dots join names, are read through
    // the pass where needed: a register held for them through the loop
    // would push one of the positions out to memory.
    if (p.settings->prefixFirst[static_cast<std::uint8_t>(v[r])] &&
        prefixAt(*p.settings, v, r, readEnd, viewEnd) != nullptr) {
      break;
    }
    // The word, and the lane of the byte after it.
    const int at = static_cast<int>(r - block);
    const int n = std::countr_one(m.word >> at);
    const int after = at + n;
    if (block + after < viewEnd) {
      // The byte after the word and the one after it must be in the block.
      if (after >= kBlockLanes - 1) {
        if (at == 0) break;
        block = r;
        m = blockLanes(v, block, viewEnd);
        continue;
      }
      if (isDigit(v[block + after])) break;
    }
    if (w + n > readEnd || (n == 1 && r + 1 < readEnd && v[r + 1] == '\'')) break;
    // "(select" starts a subquery: the general rule's to see.
    if (n == 6 && w > 0 && v[w - 1] == '(' && isSelect(v + r)) break;

    const bool literal = mayBeLiteral(v, r, w, n);
    copyLoweredExact(v, r, w, n);
    r += n;
    w += n;
    checkCursors(w, r, viewEnd);
    if (literal && mayEndLiteralWord(v, w)) {
      cur.readPos = r;
      cur.writePos = w;
      literalWord(p, r - n);
      cutBackAtLimit(p);
      return true;
    }
    if (r >= readEnd) break;
    // A comma or a dot between names, as the main loop would write them: a
    // dot after a letter or "_" cannot start a number, and takes the
    // whitespace after it without a blank (not in a versioned comment).
    int lane = after;
    bool dot = false;
    if (v[r] == ',') {
      v[w++] = ',';
      ++r;
      ++lane;
    } else if (v[r] == '.' && !p.dialect.inVersionedComment && v[w - 1] != '$') {
      v[w++] = '.';
      ++r;
      ++lane;
      dot = true;
    }
    // Whitespace becomes one blank. Whitespace that runs on past the block
    // is left to the main loop, which adds no second blank; after a dot
    // all of it goes here.
    if (r < readEnd && ((m.space >> lane) & 1) != 0) {
      const int blanks = std::countr_one(m.space >> lane);
      r += blanks;
      if (dot) {
        r += skipWhitespace(v + r, viewEnd - r);
      } else {
        v[w++] = ' ';
      }
    }
    checkCursors(w, r, viewEnd);
    if (!comparisonAndInteger(v, r, w, readEnd, viewEnd)) break;
    // A letter goes on with the run; anything else is the main loop's.
    if (r >= readEnd || kStarts[static_cast<std::uint8_t>(v[r])] != Starts::kWord) break;
    if (r - block >= kBlockLanes) {
      block = r;
      m = blockLanes(v, block, viewEnd);
    }
  }
  // Whether a word was taken: the pass's own cursors still stand at the
  // start. (Read back rather than kept, like the settings above.)
  const bool any = r != cur.readPos;
  cur.readPos = r;
  cur.writePos = w;
  return any;
}

}  // namespace tw::digest::internal
