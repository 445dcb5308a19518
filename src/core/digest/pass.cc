// The normalisation pass: the entry point, the driver that runs passes on an
// explicit stack, the start of a pass (length window, triggers, switches),
// the main loop with its literal, word and quoted-name rules, and the
// finishing steps. Comments, groups, statements and the optional rewrites
// live in their own files and share the state of pass.h.
//
// The pass never allocates for plain text: it rewrites the caller's buffer
// in place, and the engine's stack and lists keep their storage between
// calls.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <string_view>

#include "core/digest/digest.h"
#include "core/digest/pass.h"
#include "core/digest/settings.h"

namespace tw::digest {
namespace internal {
namespace {

// Trigger words are looked for in the query's text with its letters
// lower-cased and each whitespace run folded to one blank, and the pass
// digests that text. The root pass folds its whole view in place and
// searches it, once for the whole query. A child pass's view is a piece of
// that text, its last part included, as it stands, but for the blanks a
// statement end leaves behind the text it moves down (statementEnd): those
// fold onto the last blank. So the child folds only its trailing blanks,
// and a trigger word can be new to it only where it ends in that last
// blank; anywhere else the root has seen it. Each byte is thus folded and
// searched once, however many statements and subqueries the query holds.
void applyTriggerWords(const Engine& e, Pass& p) {
  Dialect& dialect = p.dialect;
  Cursors& cur = p.cursors;
  const SettingsData& s = *p.settings;
  Pos n = cur.viewEnd;
  if (e.depth == 1) {
    n = normalizeTriggerText(cur.view, n);
    const std::string_view text(cur.view, static_cast<std::size_t>(n));
    for (const std::string& word : s.digestFlagTriggers) {
      if (text.find(word) != std::string_view::npos) {
        dialect.effective |= s.triggerFlags;
        break;
      }
    }
  } else {
    while (n >= 2 && cur.view[n - 1] == ' ' && cur.view[n - 2] == ' ') --n;
    const std::string_view text(cur.view, static_cast<std::size_t>(n));
    if ((dialect.effective & s.triggerFlags) != s.triggerFlags && text.ends_with(' ')) {
      for (const std::string& word : s.digestFlagTriggers) {
        if (text.ends_with(word)) {
          dialect.effective |= s.triggerFlags;
          break;
        }
      }
    }
  }
  cur.readEnd = std::min(cur.readEnd, n);
  cur.viewEnd = std::min(cur.viewEnd, n);
}

// The flag bits that turn on a rewrite; without them and without a rewrite
// regexp every switch stays off, as the pass was constructed.
constexpr std::uint32_t kRewriteBits = kStripInsertColumns | kStripSelectColumns | kStripSelectColumnsOnTruncate |
                                       kStripUpdateColumns | kStripUpdateColumnsOnTruncate |
                                       kStripSelectTablesAlways | kStripSelectTablesOnTruncate |
                                       kCollapseWhereAlways | kCollapseWhereOnTruncate | kStripCaseAlways;

// Whether a rewrite may be on: a rewrite bit or a rewrite regexp. Most
// passes have none, and their switches stay off as the pass started.
inline bool mayRewrite(const Pass& p) {
  const SettingsData& s = *p.settings;
  return (p.dialect.effective & kRewriteBits) || s.stripColumnsRegexpInsert != nullptr ||
         s.stripColumnsRegexpSelect != nullptr || s.stripColumnsRegexpUpdate != nullptr ||
         s.collapseTablesRegexpSelect != nullptr || s.collapseWhereCondRegexp != nullptr;
}

// The switches of a pass that may rewrite, and its trackers started. Out of
// line, so that the passes without rewrites pay for no frame.
[[gnu::noinline]] void deriveSwitches(Pass& p) {
  Switches& sw = p.switches;
  const std::uint32_t f = p.dialect.effective;
  const SettingsData& s = *p.settings;
  sw.stripInsertColumns = f & kStripInsertColumns;
  sw.stripSelectColumns = (f & kStripSelectColumns) || (sw.overLong && (f & kStripSelectColumnsOnTruncate));
  sw.stripUpdateColumns = (f & kStripUpdateColumns) || (sw.overLong && (f & kStripUpdateColumnsOnTruncate));
  // kStripSelectTablesOnTruncate has no switch of its own in the flag
  // table; it collapses tables on an over-long pass like
  // kStripSelectColumnsOnTruncate, as its option's name promises.
  sw.collapseTables = (f & kStripSelectTablesAlways) ||
                     (sw.overLong && (f & (kStripSelectColumnsOnTruncate | kStripSelectTablesOnTruncate)));
  sw.collapseWhere = (f & kCollapseWhereAlways) || (sw.overLong && (f & kCollapseWhereOnTruncate));
  sw.insertColumnsByRegexp = !sw.stripInsertColumns && s.stripColumnsRegexpInsert != nullptr;
  sw.selectColumnsByRegexp = !sw.stripSelectColumns && s.stripColumnsRegexpSelect != nullptr;
  sw.updateColumnsByRegexp = !sw.stripUpdateColumns && s.stripColumnsRegexpUpdate != nullptr;
  sw.tablesByRegexp = !sw.collapseTables && s.collapseTablesRegexpSelect != nullptr;
  sw.whereByRegexp = !sw.collapseWhere && s.collapseWhereCondRegexp != nullptr;
  sw.stripCase = (f & kStripCaseAlways) && !sw.stripInsertColumns && !sw.stripSelectColumns &&
                !sw.stripUpdateColumns && !sw.collapseTables && !sw.collapseWhere && !sw.insertColumnsByRegexp &&
                !sw.selectColumnsByRegexp && !sw.updateColumnsByRegexp && !sw.tablesByRegexp && !sw.whereByRegexp;
  sw.tracking = sw.stripInsertColumns || sw.stripSelectColumns || sw.stripUpdateColumns || sw.collapseTables ||
               sw.collapseWhere || sw.insertColumnsByRegexp || sw.selectColumnsByRegexp || sw.updateColumnsByRegexp ||
               sw.tablesByRegexp || sw.whereByRegexp || sw.stripCase;
  if (sw.tracking) p.trackers = Trackers{};
}

// Fills the engine's record of a finished pass.
Step complete(Engine& e, Pass& p, Pos lastPos) {
  Cursors& cur = p.cursors;
  e.child = PassResult{cur.offset, cur.writePos, lastPos, cur.closedByParen, p.outcome.stopAll, p.outcome.truncated};
  return Step::kFinished;
}

// Callers move the read position past the n bytes first.
void writeLowered(Pass& p, Pos from, Pos n) {
  Cursors& cur = p.cursors;
  for (Pos i = 0; i < n; ++i) cur.write(toLower(cur.view[from + i]));
}

// A numeric run inside a name: digits, or hex letters after an underscore
// that reach a digit. It becomes one "?", and a hex-looking tail already
// written ("abc" of "abc123") goes with it.
bool numericRun(Pass& p, Pos end) {
  Cursors& cur = p.cursors;
  const char b = cur.view[cur.readPos];
  const bool spareHex = p.dialect.flags & kSpareHex;
  if (!isDigit(b) &&
      (spareHex || cur.readPos == 0 || cur.view[cur.readPos - 1] != '_' ||
       !hexLookahead(cur.view + cur.readPos, end - cur.readPos))) {
    return false;
  }
  if (spareHex) {
    cur.readPos += skipDigitLiteral(cur.view + cur.readPos, end - cur.readPos);
  } else {
    const Pos h = skipHexLiteral(cur.view + cur.readPos, end - cur.readPos);
    const Pos t = skipHexLiteralSuffix(cur.view, cur.writePos);
    if (t >= 2 || (t == 1 && (h > 1 || cur.last() == '?'))) {
      cur.writePos -= t;
      p.cutAt(cur.writePos);
    }
    cur.readPos += h;
  }
  cur.write('?');
  return true;
}

// The collapsible identifier prefix that starts at v[at], if any; the
// view can be read up to `readable`.
const std::string* prefixAt(const SettingsData& s, const char* v, Pos at, Pos end, Pos readable) {
  if (!s.prefixPatterns.empty() && at + 8 <= readable) {
    const std::uint64_t x = loadAt<std::uint64_t>(v + at);
    for (std::size_t i = 0; i < s.prefixPatterns.size(); ++i) {
      const SettingsData::PrefixPattern& q = s.prefixPatterns[i];
      if (((x | q.fold) & q.mask) == q.bytes && at + q.length < end) return &s.digestPfxCollapse[i];
    }
    return nullptr;
  }
  for (const std::string& prefix : s.digestPfxCollapse) {
    const Pos n = std::ssize(prefix);
    if (at + n < end && equalsIgnoreCase(v + at, prefix.data(), n)) return &prefix;
  }
  return nullptr;
}

// Collapsible identifier prefixes: "tmp_12345" becomes "tmp_?". The prefix
// must end before `end`; the rest of the name is read, as every word is,
// as far as `nameEnd` (the view's end for a word, the closing quote for a
// quoted name).
bool collapsiblePrefix(Pass& p, Pos end, Pos nameEnd) {
  Cursors& cur = p.cursors;
  const std::string* prefix = prefixAt(*p.settings, cur.view, cur.readPos, end, cur.viewEnd);
  if (prefix == nullptr) return false;
  const Pos n = std::ssize(*prefix);
  cur.readPos += n;
  cur.store(cur.writePos, prefix->data(), n);
  cur.writePos += n;
  const Pos r = skipWord(cur.view + cur.readPos, nameEnd - cur.readPos);
  if (r > 0) {
    cur.readPos += r;
    cur.write('?');
  }
  return true;
}

// The length of a preserve-literal match that starts at `at`, or 0.
Pos preservedLength(const Pass& p, Pos at, Pos end) {
  const Cursors& cur = p.cursors;
  const auto& re = p.settings->digestProtectRegexp;
  if (re == nullptr) return 0;
  // Anchored at the word's first byte: a leftmost match that starts there
  // is exactly an anchored match.
  re2::StringPiece match;
  const re2::StringPiece text(cur.view + at, static_cast<std::size_t>(end - at));
  if (!re->Match(text, 0, text.size(), RE2::ANCHOR_START, &match, 1)) return 0;
  return static_cast<Pos>(match.size());
}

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

// Literal words: NULL after "=", TRUE, FALSE; and the PostgreSQL
// replication position after START_REPLICATION. Callers rule out most
// words first with mayEndLiteralWord.
void literalWord(Pass& p, Pos wordStart) {
  Cursors& cur = p.cursors;
  if (cur.writePos > 5 && cur.endsWith("null") && !(cur.writePos > 8 && cur.endsWith("is null")) &&
      !(cur.writePos > 12 && cur.endsWith("is not null"))) {
    if ((p.dialect.effective & kNullAlways) || cur.endsWith("=null") || cur.endsWith("= null")) {
      cur.writePos -= 4;
      cur.write('?');
    }
    return;
  }
  if (cur.writePos > 5 && cur.endsWith("true")) {
    cur.writePos -= 4;
    cur.write('?');
    return;
  }
  if (cur.writePos > 6 && cur.endsWith("false")) {
    cur.writePos -= 5;
    cur.write('?');
    return;
  }
  // The word must stand where it was read in the whole buffer, so this
  // fires only in the first statement. It needs whitespace after the word:
  // " ?" is two bytes and must not outrun what was read.
  if (p.dialect.pgsql && cur.endsWith("start_replication") && cur.writePos - (cur.offset + wordStart) == 17 &&
      cur.readPos < cur.readEnd && isWhitespace(cur.view[cur.readPos])) {
    Pos q = cur.readPos + skipWhitespace(cur.view + cur.readPos, cur.viewEnd - cur.readPos);
    const Pos run = skipNonwhitespace(cur.view + q, cur.viewEnd - q);
    if (run > 0 && !(run == 4 && equalsIgnoreCase(cur.view + q, "slot", 4))) {
      cur.readPos = q + run;
      cur.write(' ');
      cur.write('?');
    }
  }
}

// A word that ran past the limit is cut back with the blank before it.
// Of the literal words only the replication position writes more than it
// replaces, so a word that took one is cut back too.
void cutBackAtLimit(Pass& p) {
  Cursors& cur = p.cursors;
  if (cur.writePos <= cur.readEnd) return;
  while (cur.writePos > 1) {
    const char dropped = cur.view[--cur.writePos];
    if (dropped != '?' && dropped != '_' && !isLower(dropped)) break;
  }
  p.cutAt(cur.writePos);
}

// The word body: letters lower-cased, "$" and "_" kept, numeric runs
// replaced. Runs on locals: the view is a char pointer that may alias the
// pass state, so going through `p` here would reload it at every byte.
void wordBody(Pass& p) {
  Cursors& cur = p.cursors;
  char* const v = cur.view;
  const Pos end = cur.viewEnd;
  const bool spareHex = p.dialect.flags & kSpareHex;
  Pos r = cur.readPos, w = cur.writePos;
  // A hex run right after an underscore (col_ab12): also when the
  // underscore came before the word.
  bool afterUnderscore = r > 0 && v[r - 1] == '_';
  while (r < end) {
    if (!afterUnderscore) {
      // Most of a word is letters: copy them in a run.
      const Pos n = copyLetterRun(v, r, w, end, -cur.offset);
      r += n;
      w += n;
      checkCursors(w, r, end);
      if (r == end) break;
    }
    const char b = v[r];
    const std::uint16_t cls = kByteClass[static_cast<std::uint8_t>(b)];
    if (b == '_') {
      v[w++] = '_';
      ++r;
      checkCursors(w, r, end);
      afterUnderscore = true;
      continue;
    }
    afterUnderscore = false;
    // Right after "_" a hex letter is a plain letter unless a digit ends
    // its hex run (col_ab12).
    if ((cls & kPlainWord) && (spareHex || !(cls & kHexLetter) || !hexLookahead(v + r, end - r))) {
      v[w++] = static_cast<char>(b | 0x20);
      ++r;
      checkCursors(w, r, end);
      continue;
    }
    if (!(cls & (kDigit | kHexLetter))) break;
    cur.readPos = r;
    cur.writePos = w;
    numericRun(p, end);
    r = cur.readPos;
    w = cur.writePos;
  }
  cur.readPos = r;
  cur.writePos = w;
}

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

// Most words hold only letters, "$" and "_", and most are followed by
// whitespace, a comma or a dot and another such word, or by an integer
// with or without a comparison before it: "select abalance from
// pgbench_accounts where aid = 48213".
// Such a run is taken here, each piece as the main loop would take it. The
// bytes of a block (kBlockLanes of them) are classed at once, so the end of
// a word or of the whitespace after it is found with a shift and a count
// instead of a look at every byte, and the next position never waits on a
// load of the text. A word that ends like a literal word goes on to that
// rule and ends the run. Anything else (digits in a word, "(select", an
// identifier prefix, a setting that looks at words, clause tracking, a
// word longer than the block) is left to the main loop, and so is every
// word of a pass that may not take runs (Pass::wordRuns).
bool wordRun(Pass& p, char* v, Pos readEnd, Pos viewEnd) {
  Cursors& cur = p.cursors;
#ifdef __SSE2__
  Pos r = cur.readPos, w = cur.writePos;
  Pos block = r;
  BlockLanes m = blockLanes(v, block, viewEnd);
  for (;;) {
    // The settings, and below whether dots join names, are read through the
    // pass where needed: a register held for them through the loop would
    // push one of the cursors out to memory.
    if (p.settings->prefixFirst[static_cast<std::uint8_t>(v[r])] &&
        prefixAt(*p.settings, v, r, readEnd, viewEnd) != nullptr) {
      break;
    }
    const int at = static_cast<int>(r - block);
    const int n = std::countr_one(m.word >> at);
    const int after = at + n;  // the lane of the byte after the word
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
    // The literal-word tail is read from the input before the copy: a load
    // of bytes just stored, across the edge of that store, would wait for
    // the store to complete. Setting 0x20 makes a letter of no other byte.
    bool literal;
    if (n >= 4) {
      std::uint32_t tail;
      std::memcpy(&tail, v + r + n - 4, 4);
      literal = mayBeLiteralTail(tail | 0x20202020u);
    } else {
      // A shorter word ends like a literal word only when letters were
      // written right before it ("nu/* */ll"); never after a run's blank.
      literal = w > 0 && isLetter(v[w - 1]);
    }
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
    // whitespace after it without a blank.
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
    // A comparison, and an integer after it or after the separator:
    // "aid = 48213", "then 1 else 0", as in the main loop. The integer
    // starts before the limit and nothing written passes what was read, so
    // its "?" always fits. It cannot follow the word directly: a digit
    // there ended the run above.
    if (r < readEnd && (v[r] == '=' || v[r] == '<' || v[r] == '>')) {
      v[w++] = v[r++];
      standAlone(v, r, w, viewEnd);
      checkCursors(w, r, viewEnd);
    }
    if (r < readEnd && isDigit(v[r])) {
      const Pos length = skipNumberLiteral(v + r, viewEnd - r, v, w);
      if (length == 0) break;
      v[w++] = '?';
      r += length;
      if (r < readEnd && isWhitespace(v[r])) {
        r += 1 + skipWhitespace(v + r + 1, viewEnd - r - 1);
        v[w++] = ' ';
      }
      checkCursors(w, r, viewEnd);
    }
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
#else
  (void)p, (void)v, (void)readEnd, (void)viewEnd;
  return false;
#endif
}

Step word(Engine& e, Pass& p) {
  Cursors& cur = p.cursors;
  const SettingsData& s = *p.settings;
  const Pos start = cur.readPos;
  const Pos w = cur.writePos;
  if (s.prefixFirst[static_cast<std::uint8_t>(cur.view[start])] && collapsiblePrefix(p, cur.readEnd, cur.viewEnd)) {
    return Step::kContinue;
  }

  if (s.digestProtectAll) {
    const Pos r = skipWord(cur.view + start, cur.viewEnd - start);
    cur.readPos += r;
    writeLowered(p, start, r);
  } else if (s.digestProtectRegexp != nullptr) {
    if (const Pos r = preservedLength(p, start, cur.viewEnd); r > 0) {
      cur.readPos += r;
      writeLowered(p, start, r);
    }
  }

  wordBody(p);
  if (mayEndLiteralWord(cur.view, cur.writePos)) literalWord(p, start);
  cutBackAtLimit(p);

  if (w > 0 && cur.view[w - 1] == '(' && cur.writePos - w == 6 && std::memcmp(cur.view + w, "select", 6) == 0) {
    cur.writePos = w;
    std::memcpy(cur.view + start, "select", 6);
    return requestChild(p, Resume::kSubquery, start);
  }
  if (p.switches.tracking && !p.dialect.inVersionedComment) trackWord(e, p, w);
  return Step::kContinue;
}

void quotedName(Engine& e, Pass& p, char open) {
  Cursors& cur = p.cursors;
  const char close = open == '[' ? ']' : open;
  const Pos start = cur.readPos;
  const Pos d = skipStringliteral(cur.view + start, cur.viewEnd - start, close, 0, false);
  const Pos end = start + d;
  const Pos openAt = cur.writePos;
  const SettingsData& s = *p.settings;
  if (s.digestProtectAll) {
    cur.readPos = end;
    cur.write(open);
    writeLowered(p, start + 1, d - 1);
    return;
  }
  // The opening quote is consumed as it is written; the preserved part and
  // the name are read from the byte after it.
  ++cur.readPos;
  cur.write(open);
  if (s.digestProtectRegexp != nullptr && d > 2) {
    const Pos nameLength = d - 2;
    const Pos r = preservedLength(p, start + 1, start + 1 + nameLength);
    if (r > 0) {
      if (r == nameLength) {
        cur.readPos = end;
        writeLowered(p, start + 1, d - 1);
        return;
      }
      cur.readPos += r;
      writeLowered(p, start + 1, r);
    }
  }
  const Pos w = cur.writePos;
  bool nameStart = true;  // prefixes are tried again after each dot
  while (cur.readPos < end) {
    if (nameStart) {
      nameStart = false;
      if (collapsiblePrefix(p, end, end)) continue;
    }
    if (numericRun(p, end)) continue;
    const char b = cur.view[cur.readPos++];
    cur.write(toLower(b));
    if (b == '.') nameStart = true;
  }
  if (cur.writePos > cur.readEnd) cur.writePos = w;
  if (!p.dialect.inVersionedComment) trackQuotedName(e, p, openAt);
}

void number(Pass& p, Pos n) {
  Cursors& cur = p.cursors;
  const char c = cur.view[cur.readPos];
  cur.readPos += n;
  if ((c == '-' || c == '+') && cur.writePos > 0) {
    // A sign after a value is an operator: b-2 keeps its minus.
    const char l = cur.last();
    if (l == '?' || l == '_' || isLower(l) || (l == ' ' && cur.writePos > 1 && cur.view[cur.writePos - 2] == '?')) {
      cur.write(c);
    }
  }
  if ((p.dialect.effective & kDollarParams) && cur.writePos > 0 && cur.last() == '$') --cur.writePos;
  if (cur.writePos < cur.readEnd) cur.write('?');
}

void skipLiteral(Pass& p, char quote, char alternate, bool doubled) {
  Cursors& cur = p.cursors;
  cur.readPos += skipStringliteral(cur.view + cur.readPos, cur.viewEnd - cur.readPos, quote, alternate, doubled);
  cur.write('?');
}

// MySQL: strings in either quote, national strings and introducers such as
// _utf8'x'. Returns false when the byte starts none of them.
bool mysqlString(Pass& p, char c, char next, bool atLast) {
  Dialect& dialect = p.dialect;
  Cursors& cur = p.cursors;
  if (c == '\'') {
    skipLiteral(p, '\'', dialect.alternateQuote, false);
    return true;
  }
  if (c == '"' && !dialect.ansiQuotes) {
    skipLiteral(p, '"', '\'', false);
    return true;
  }
  if ((c == 'N' || c == 'n') && !atLast && next == '\'') {
    ++cur.readPos;
    skipLiteral(p, '\'', dialect.alternateQuote, false);
    return true;
  }
  if (c == '_' && cur.readPos + 2 < cur.readEnd) {
    Pos q = cur.readPos + 1;
    const Pos name = skipAlphanumeric(cur.view + q, cur.viewEnd - q);
    if (name == 0) return false;
    q += name;
    q += skipWhitespace(cur.view + q, cur.viewEnd - q);
    if (q < cur.readEnd && (cur.view[q] == '\'' || (cur.view[q] == '"' && !dialect.ansiQuotes))) {
      cur.readPos = q;
      if (cur.view[q] == '\'') {
        skipLiteral(p, '\'', dialect.alternateQuote, false);
      } else {
        skipLiteral(p, '"', '\'', false);
      }
      return true;
    }
  }
  return false;
}

// PostgreSQL and SQL Server strings. After ESCAPE, PostgreSQL's escape
// character literal ends at the very next apostrophe: '''' is two literals.
void otherString(Pass& p) {
  Cursors& cur = p.cursors;
  if (p.dialect.pgsql && cur.writePos > 6 && cur.last() == ' ' &&
      std::memcmp(cur.view + cur.writePos - 7, "escape", 6) == 0 && cur.readPos < cur.viewEnd - 1) {
    const char* close = findByte(cur.view + cur.readPos + 1, cur.viewEnd - cur.readPos - 1, '\'');
    cur.readPos = close ? close - cur.view + 1 : cur.readEnd;
    cur.write('?');
    return;
  }
  skipLiteral(p, '\'', 0, p.dialect.pgsql);
}

// PostgreSQL dollar quoting: $$...$$ or $tag$...$tag$.
void dollarQuote(Pass& p) {
  Cursors& cur = p.cursors;
  const char* v = cur.view;
  const char* close = findByte(v + cur.readPos + 1, cur.viewEnd - cur.readPos - 1, '$');
  if (close == nullptr) {
    cur.readPos = cur.readEnd;
  } else {
    const Pos tagEnd = close - v + 1;
    const std::string_view tag(v + cur.readPos, static_cast<std::size_t>(tagEnd - cur.readPos));
    const std::string_view rest(v + tagEnd, static_cast<std::size_t>(cur.viewEnd - tagEnd));
    const auto found = rest.find(tag);
    cur.readPos = found == std::string_view::npos ? cur.readEnd : tagEnd + static_cast<Pos>(found + tag.size());
  }
  cur.write('?');
}

// Comparison and assignment operators stand without blanks around them.
void operatorByte(Pass& p) { standAlone(p.cursors.view, p.cursors.readPos, p.cursors.writePos, p.cursors.viewEnd); }

Step otherByte(Engine& e, Pass& p, char c) {
  Cursors& cur = p.cursors;
  ++cur.readPos;
  cur.write(c);
  switch (c) {
    case '[':
      if (p.dialect.pgsql && ((cur.writePos > 7 && cur.endsWith("array[") && !isWordByte(cur.view[cur.writePos - 7])) ||
                      (cur.writePos > 8 && cur.endsWith("array [") && !isWordByte(cur.view[cur.writePos - 8])))) {
        arrayLiteral(p);
      }
      return Step::kContinue;
    case '(':
      return openParen(e, p);
    case ')':
      return closeParen(e, p);
    case '<':
    case '=':
    case '>':
      operatorByte(p);
      return Step::kContinue;
    case '!':
    case ':':
      if (cur.readPos < cur.readEnd && cur.view[cur.readPos] == '=') operatorByte(p);
      return Step::kContinue;
    default:
      return Step::kContinue;
  }
}

// Inlined into the driver, as is the driver into Digest: per record their
// calls cost more than short records spend in some of the rules.
[[gnu::always_inline]] inline Step startPass(Engine& e, Pass& p, char* view, Pos offset, Pos length,
                                              std::uint32_t flags, bool nested) {
  Switches& sw = p.switches;
  // Every part starts afresh but the trackers, which only a pass that
  // tracks starts and reads (deriveSwitches).
  const SettingsData& s = *e.settings;
  p.settings = &s;
  p.cursors = Cursors{.view = view, .offset = offset};
  const bool mysql = flags & kMysql, ansiQuotes = flags & kAnsiQuotes;
  p.dialect = Dialect{.flags = flags,
                      .effective = flags,
                      .mysql = mysql,
                      .pgsql = (flags & kPgsql) != 0,
                      .mssql = (flags & kMssql) != 0,
                      .ansiQuotes = ansiQuotes,
                      .alternateQuote = mysql && !ansiQuotes ? '"' : '\0'};
  p.switches = Switches{.nested = nested};
  p.groups = Groups{};
  p.suspension = Suspension{};
  p.outcome = Outcome{};
  Cursors& cur = p.cursors;

  const Pos maxLength = s.maxDigestLength;
  if (maxLength >= length || (flags & kNoMaxLength)) {
    cur.readEnd = cur.viewEnd = length;
  } else {
    // A token that starts before the limit may run up to 63 bytes past it.
    cur.viewEnd = std::min(length, maxLength + 63);
    cur.readEnd = maxLength;
    sw.overLong = true;
  }
  if (cur.readEnd == 0) return complete(e, p, 0);

  if (!s.digestFlagTriggers.empty()) applyTriggerWords(e, p);
  if (mayRewrite(p)) deriveSwitches(p);
  // Runs of words class sixteen bytes before the end of the view at once:
  // those must lie in the buffer.
  sw.wordRuns = !sw.tracking && !s.digestProtectAll && s.digestProtectRegexp == nullptr &&
                        s.wordRuns && cur.viewEnd - 16 >= -cur.offset;
  p.outcome.truncated = sw.overLong;
  cur.readPos = skipWhitespace(cur.view, cur.viewEnd);
  return Step::kContinue;
}

}  // namespace

Step runPass(Engine& e, Pass& p) {
  Dialect& dialect = p.dialect;
  Cursors& cur = p.cursors;
  // The view and its ends stay as they are while this loop runs; held in
  // locals they are not reloaded after every byte written through the view.
  char* const v = cur.view;
  const Pos readEnd = cur.readEnd, viewEnd = cur.viewEnd;
  const bool wordRuns = p.switches.wordRuns;
  while (cur.readPos < readEnd) {
    const Pos r = cur.readPos;
    const char c = v[r];
    // The common bytes are decided by one table look-up; the rest go
    // through the full decision below.
    switch (kStarts[static_cast<std::uint8_t>(c)]) {
      case Starts::kBlank: {
        const Pos w = cur.writePos;
        cur.readPos = r + 1 + skipWhitespace(v + r + 1, viewEnd - r - 1);
        if (w > 0 && v[w - 1] != ' ') {
          cur.writePos = w + 1;
          v[w] = ' ';
          checkCursors(w + 1, cur.readPos, viewEnd);
        }
        continue;
      }
      case Starts::kWord:
        // A letter starts a word unless a quote follows it (x'..', N'..').
        if (r + 1 >= readEnd || v[r + 1] != '\'') {
          if (wordRuns && wordRun(p, v, readEnd, viewEnd)) continue;
          if (Step step = word(e, p); step != Step::kContinue) return step;
          continue;
        }
        break;
      case Starts::kDigit:
        // A digit starts a number, or a word when it runs into letters.
        if (Pos n = skipNumberLiteral(v + r, viewEnd - r, v, cur.writePos); n > 0) {
          number(p, n);
        } else if (Step step = word(e, p); step != Step::kContinue) {
          return step;
        }
        continue;
      case Starts::kPunctuation:
        if (Step step = otherByte(e, p, c); step != Step::kContinue) return step;
        continue;
      case Starts::kSpecial:
        break;
    }
    // ";", and a sign before whitespace, start no literal, comment or
    // number in any dialect.
    if (c == ';') {
      if (Step step = statementEnd(e, p); step != Step::kContinue) return step;
      continue;
    }
    if ((c == '+' || c == '-') && r + 1 < viewEnd && isWhitespace(v[r + 1])) {
      if (Step step = otherByte(e, p, c); step != Step::kContinue) return step;
      continue;
    }
    const bool atLast = r + 1 >= readEnd;
    const char next = atLast ? 0 : v[r + 1];
    const std::uint16_t cls = kByteClass[static_cast<std::uint8_t>(c)];
    if (c == '/' && next == '*') {
      blockComment(e, p);
      continue;
    }
    if (c == '*' && next == '/') {
      cur.readPos += 2;
      cur.write('*');
      cur.write('/');
      dialect.inVersionedComment = false;
      continue;
    }
    // SQL Server: a double dash always starts a comment, even before a
    // letter; elsewhere it needs whitespace after it.
    if (c == '-' && next == '-' &&
        (dialect.mssql || cur.readPos + 2 == cur.readEnd ||
         (cur.readPos + 2 < cur.viewEnd && isWhitespace(v[cur.readPos + 2])))) {
      lineComment(p);
      continue;
    }
    if (c == '#' && dialect.mysql) {
      lineComment(p);
      continue;
    }
    if (!atLast && next == '\'' && (c == 'B' || c == 'b' || c == 'x' || c == 'X' || (dialect.pgsql && (c == 'e' || c == 'E')))) {
      ++cur.readPos;
      skipLiteral(p, '\'', 0, false);
      continue;
    }
    if (dialect.mysql) {
      if (mysqlString(p, c, next, atLast)) continue;
    } else if (c == '\'') {
      otherString(p);
      continue;
    }
    if (dialect.pgsql && c == '$' && (atLast || !isDigit(next))) {
      dollarQuote(p);
      continue;
    }
    if ((c == '`' && dialect.mysql) || (c == '"' && dialect.ansiQuotes) || (c == '[' && dialect.mssql)) {
      quotedName(e, p, c);
      continue;
    }
    if (cls & kNumberStart) {
      if (Pos n = skipNumberLiteral(v + cur.readPos, cur.viewEnd - cur.readPos, v, cur.writePos); n > 0) {
        number(p, n);
        continue;
      }
    }
    Step step;
    if (isAlphanumeric(c)) {
      step = word(e, p);
    } else if (c == '.' && !dialect.inVersionedComment) {
      ++cur.readPos;
      if (cur.writePos > 0 && cur.last() == ' ') {
        v[cur.writePos - 1] = '.';
      } else {
        cur.write('.');
      }
      cur.readPos += skipWhitespace(v + cur.readPos, cur.viewEnd - cur.readPos);
      continue;
    } else {
      step = otherByte(e, p, c);
    }
    if (step != Step::kContinue) return step;
  }
  return finishPass(e, p);
}

namespace {

void setVerb(Engine& e, const Pass& p) {
  const Cursors& cur = p.cursors;
  const std::string_view verb = getVerb(cur.view, cur.writePos, cur.viewEnd);
  e.verbAt = verb.empty() ? 0 : verb.data() - e.query;
  e.verbLength = std::ssize(verb);
}

}  // namespace

Step finishPass(Engine& e, Pass& p) {
  Cursors& cur = p.cursors;
  if (p.switches.tracking) {
    collapseTableList(e, p);
    statementEndRewrites(p, cur.readEnd);
  }
  while (cur.writePos > 0 && (cur.last() == ' ' || cur.last() == ';')) --cur.writePos;
  if (p.switches.nested) return complete(e, p, cur.readPos - 1);
  if (e.depth == 1) setVerb(e, p);
  if (!p.settings->digestStopwords.empty()) applyStopwords(p);
  return complete(e, p, cur.readEnd - 1);
}

// INSERT column stripping ends the whole digest at once: no finishing step
// runs, here or in any pass that called this one (stopAtOnce).
Step stopForInsert(Engine& e, Pass& p) {
  p.outcome.truncated = false;
  return stopAtOnce(e, p);
}

// A pass whose child stopped the digest has copied the child's text (or
// written its statement marker) and stops as well, with its text as it
// stands: no table list, no statement-end rewrite, no trim, no stopwords.
Step stopAtOnce(Engine& e, Pass& p) {
  Cursors& cur = p.cursors;
  if (e.depth == 1) setVerb(e, p);
  p.outcome.stopAll = true;
  return complete(e, p, cur.readEnd - 1);
}

namespace {

Step resume(Engine& e, Pass& p) {
  switch (p.suspension.resume) {
    case Resume::kSubquery:
    case Resume::kInListSubquery:
      return resumeSubquery(e, p);
    case Resume::kStatement:
    case Resume::kTruncatedStatement:
      return resumeStatement(e, p);
    case Resume::kNone:
      break;
  }
  return Step::kContinue;
}

Pass& push(Engine& e) {
  if (e.depth == e.stack.size()) e.stack.emplace_back();
  return e.stack[e.depth++];
}

[[gnu::always_inline]] inline void run(Engine& e, char* query, Pos length, std::uint32_t flags) {
  e.groupOpens.clear();
  e.groupCloses.clear();
  e.tableNames.clear();
  e.tableBytes.clear();
  e.verbAt = 0;
  e.verbLength = 0;
  // The root pass: its entries start the lists, where a fresh pass has its
  // bases.
  if (e.stack.empty()) e.stack.emplace_back();
  e.depth = 1;
  Step step = startPass(e, e.stack[0], query, 0, length, flags, false);
  for (;;) {
    if (step == Step::kContinue) step = runPass(e, e.stack[e.depth - 1]);
    if (step == Step::kNeedChild) {
      Pass& parent = e.stack[e.depth - 1];
      const Suspension& at = parent.suspension;
      const bool nested = at.resume == Resume::kSubquery || at.resume == Resume::kInListSubquery;
      char* view = parent.cursors.view + at.childStart;
      const Pos offset = parent.cursors.offset + at.childStart;
      const Pos length = parent.cursors.viewEnd - at.childStart;
      const std::uint32_t flags = parent.dialect.effective;
      Pass& child = push(e);  // `parent` is stale now
      step = startPass(e, child, view, offset, length, flags, nested);
      // A child's entries in the shared lists start after its parent's.
      child.groups.opensBase = e.groupOpens.size();
      child.groups.closesBase = e.groupCloses.size();
      child.groups.tablesBase = e.tableNames.size();
      continue;
    }
    if (e.depth == 1) return;
    const Pass& done = e.stack[--e.depth];
    e.groupOpens.resize(done.groups.opensBase);
    e.groupCloses.resize(done.groups.closesBase);
    e.tableNames.resize(done.groups.tablesBase);
    step = resume(e, e.stack[e.depth - 1]);
  }
}

}  // namespace

}  // namespace internal

void Digest(char* query, std::size_t size, SqlDigestFlags flags, const Settings& settings,
            const std::vector<std::string>* delimiters, SqlDigestResult& result) {
  thread_local internal::Engine engine;
  internal::Engine& e = engine;
  result.Tags.clear();
  result.Comments.clear();
  e.tags = &result.Tags;
  e.comments = &result.Comments;
  e.query = query;
  const internal::SettingsData& s = internal::dataOf(settings);
  e.settings = &s;
  e.separator = '=';
  e.terminator = ' ';
  if (delimiters != nullptr && !delimiters->empty() && (*delimiters)[0].size() == 2) {
    e.separator = (*delimiters)[0][0];
    e.terminator = (*delimiters)[0][1];
  }
  internal::run(e, query, static_cast<internal::Pos>(size), flags.bits | s.flags);
  if (!result.Comments.empty()) result.Comments += "*/";
  result.Digest = std::string_view(query, static_cast<std::size_t>(e.child.length));
  result.Verb = std::string_view(query + e.verbAt, static_cast<std::size_t>(e.verbLength));
  result.Truncated = e.child.truncated;
}

}  // namespace tw::digest
