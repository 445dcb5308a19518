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

bool anyTriggerWord(const SettingsData& s, const char* v, Pos n) {
  const std::string_view text(v, static_cast<std::size_t>(n));
  for (const std::string& word : s.digestFlagTriggers)
    if (text.find(word) != std::string_view::npos) return true;
  return false;
}

// Parts of a pass are reset by copying them from a fresh pass built once,
// sixteen bytes at a time: the compiler's own clearing or copying of a
// struct this size uses a string instruction whose start-up costs more
// than the whole copy, and this runs for every record.
constexpr Pass kFreshPass{};
static_assert(std::is_trivially_copyable_v<Pass> && std::is_standard_layout_v<Pass>);

template <std::size_t kFrom, std::size_t kTo>
void copyFresh(Pass& p) {
  auto* to = reinterpret_cast<char*>(&p) + kFrom;
  const auto* from = reinterpret_cast<const char*>(&kFreshPass) + kFrom;
  constexpr std::size_t kSize = kTo - kFrom, kWide = kSize / 16 * 16;
#ifdef __SSE2__
  for (std::size_t i = 0; i < kWide; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
  }
#else
  std::memcpy(to, from, kWide);
#endif
  std::memcpy(to + kWide, from + kWide, kSize - kWide);
}

// The trackers' part of a pass starts here (see Pass).
constexpr std::size_t kTrackersStart = offsetof(Pass, selectPos);

void resetTrackers(Pass& p) { copyFresh<kTrackersStart, sizeof(Pass)>(p); }

// The flag bits that turn on a rewrite; without them and without a rewrite
// regexp every switch stays off, as the pass was constructed.
constexpr std::uint32_t kRewriteBits = kStripInsertColumns | kStripSelectColumns | kStripSelectColumnsOnTruncate |
                                       kStripUpdateColumns | kStripUpdateColumnsOnTruncate |
                                       kStripSelectTablesAlways | kStripSelectTablesOnTruncate |
                                       kCollapseWhereAlways | kCollapseWhereOnTruncate | kStripCaseAlways;

void deriveSwitches(Pass& p) {
  const std::uint32_t f = p.effective;
  const SettingsData& s = *p.settings;
  if (!(f & kRewriteBits) && s.stripColumnsRegexpInsert == nullptr && s.stripColumnsRegexpSelect == nullptr &&
      s.stripColumnsRegexpUpdate == nullptr && s.collapseTablesRegexpSelect == nullptr &&
      s.collapseWhereCondRegexp == nullptr) {
    return;
  }
  p.stripInsertColumns = f & kStripInsertColumns;
  p.stripSelectColumns = (f & kStripSelectColumns) || (p.overLong && (f & kStripSelectColumnsOnTruncate));
  p.stripUpdateColumns = (f & kStripUpdateColumns) || (p.overLong && (f & kStripUpdateColumnsOnTruncate));
  // 0x80000 has no switch of its own in the flag table; it collapses tables
  // on an over-long pass like 0x40, as its option's name promises.
  p.collapseTables = (f & kStripSelectTablesAlways) ||
                     (p.overLong && (f & (kStripSelectColumnsOnTruncate | kStripSelectTablesOnTruncate)));
  p.collapseWhere = (f & kCollapseWhereAlways) || (p.overLong && (f & kCollapseWhereOnTruncate));
  p.insertColumnsByRegexp = !p.stripInsertColumns && s.stripColumnsRegexpInsert != nullptr;
  p.selectColumnsByRegexp = !p.stripSelectColumns && s.stripColumnsRegexpSelect != nullptr;
  p.updateColumnsByRegexp = !p.stripUpdateColumns && s.stripColumnsRegexpUpdate != nullptr;
  p.tablesByRegexp = !p.collapseTables && s.collapseTablesRegexpSelect != nullptr;
  p.whereByRegexp = !p.collapseWhere && s.collapseWhereCondRegexp != nullptr;
  p.stripCase = (f & kStripCaseAlways) && !p.stripInsertColumns && !p.stripSelectColumns &&
                !p.stripUpdateColumns && !p.collapseTables && !p.collapseWhere && !p.insertColumnsByRegexp &&
                !p.selectColumnsByRegexp && !p.updateColumnsByRegexp && !p.tablesByRegexp && !p.whereByRegexp;
  p.trackers = p.stripInsertColumns || p.stripSelectColumns || p.stripUpdateColumns || p.collapseTables ||
               p.collapseWhere || p.insertColumnsByRegexp || p.selectColumnsByRegexp || p.updateColumnsByRegexp ||
               p.tablesByRegexp || p.whereByRegexp || p.stripCase;
  if (p.trackers) resetTrackers(p);
}

// Fills the engine's record of a finished pass.
Step complete(Engine& e, Pass& p, Pos lastPos) {
  e.child = PassResult{p.offset, p.writePos, lastPos, p.closedByParen, p.stopAll, p.truncated};
  return Step::kFinished;
}

// Callers move the read position past the n bytes first.
void writeLowered(Pass& p, Pos from, Pos n) {
  for (Pos i = 0; i < n; ++i) p.write(toLower(p.view[from + i]));
}

// A numeric run inside a name: digits, or hex letters after an underscore
// that reach a digit. It becomes one "?", and a hex-looking tail already
// written ("abc" of "abc123") goes with it.
bool numericRun(Pass& p, Pos end) {
  const char b = p.view[p.readPos];
  const bool spareHex = p.flags & kSpareHex;
  if (!isDigit(b) &&
      (spareHex || p.readPos == 0 || p.view[p.readPos - 1] != '_' ||
       !hexLookahead(p.view + p.readPos, end - p.readPos))) {
    return false;
  }
  if (spareHex) {
    p.readPos += skipDigitLiteral(p.view + p.readPos, end - p.readPos);
  } else {
    const Pos h = skipHexLiteral(p.view + p.readPos, end - p.readPos);
    const Pos t = skipHexLiteralSuffix(p.view, p.writePos);
    if (t >= 2 || (t == 1 && (h > 1 || p.last() == '?'))) {
      p.writePos -= t;
      p.cutAt(p.writePos);
    }
    p.readPos += h;
  }
  p.write('?');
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
  const std::string* prefix = prefixAt(*p.settings, p.view, p.readPos, end, p.viewEnd);
  if (prefix == nullptr) return false;
  const Pos n = std::ssize(*prefix);
  p.readPos += n;
  p.store(p.writePos, prefix->data(), n);
  p.writePos += n;
  const Pos r = skipWord(p.view + p.readPos, nameEnd - p.readPos);
  if (r > 0) {
    p.readPos += r;
    p.write('?');
  }
  return true;
}

// The length of a preserve-literal match that starts at `at`, or 0.
Pos preservedLength(const Pass& p, Pos at, Pos end) {
  const auto& re = p.settings->digestProtectRegexp;
  if (re == nullptr) return 0;
  // Anchored at the word's first byte: a leftmost match that starts there
  // is exactly an anchored match.
  re2::StringPiece match;
  const re2::StringPiece text(p.view + at, static_cast<std::size_t>(end - at));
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
  if (p.writePos > 5 && p.endsWith("null") && !(p.writePos > 8 && p.endsWith("is null")) &&
      !(p.writePos > 12 && p.endsWith("is not null"))) {
    if ((p.effective & kNullAlways) || p.endsWith("=null") || p.endsWith("= null")) {
      p.writePos -= 4;
      p.write('?');
    }
    return;
  }
  if (p.writePos > 5 && p.endsWith("true")) {
    p.writePos -= 4;
    p.write('?');
    return;
  }
  if (p.writePos > 6 && p.endsWith("false")) {
    p.writePos -= 5;
    p.write('?');
    return;
  }
  // The word must stand where it was read in the whole buffer, so this
  // fires only in the first statement. It needs whitespace after the word:
  // " ?" is two bytes and must not outrun what was read.
  if (p.pgsql && p.endsWith("start_replication") && p.writePos - (p.offset + wordStart) == 17 &&
      p.readPos < p.readEnd && isWhitespace(p.view[p.readPos])) {
    Pos q = p.readPos + skipWhitespace(p.view + p.readPos, p.viewEnd - p.readPos);
    const Pos run = skipNonwhitespace(p.view + q, p.viewEnd - q);
    if (run > 0 && !(run == 4 && equalsIgnoreCase(p.view + q, "slot", 4))) {
      p.readPos = q + run;
      p.write(' ');
      p.write('?');
    }
  }
}

// A word that ran past the limit is cut back with the blank before it.
// Of the literal words only the replication position writes more than it
// replaces, so a word that took one is cut back too.
void cutBackAtLimit(Pass& p) {
  if (p.writePos <= p.readEnd) return;
  while (p.writePos > 1) {
    const char dropped = p.view[--p.writePos];
    if (dropped != '?' && dropped != '_' && !isLower(dropped)) break;
  }
  p.cutAt(p.writePos);
}

// The word body: letters lower-cased, "$" and "_" kept, numeric runs
// replaced. Runs on locals: the view is a char pointer that may alias the
// pass state, so going through `p` here would reload it at every byte.
void wordBody(Pass& p) {
  char* const v = p.view;
  const Pos end = p.viewEnd;
  const bool spareHex = p.flags & kSpareHex;
  Pos r = p.readPos, w = p.writePos;
  // A hex run right after an underscore (col_ab12): also when the
  // underscore came before the word.
  bool afterUnderscore = r > 0 && v[r - 1] == '_';
  while (r < end) {
    if (!afterUnderscore) {
      // Most of a word is letters: copy them in a run.
      const Pos n = copyLetterRun(v, r, w, end, -p.offset);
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
    p.readPos = r;
    p.writePos = w;
    numericRun(p, end);
    r = p.readPos;
    w = p.writePos;
  }
  p.readPos = r;
  p.writePos = w;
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
#ifdef __SSE2__
  Pos r = p.readPos, w = p.writePos;
  const SettingsData& s = *p.settings;
  const auto& prefixFirst = s.prefixFirst;
  const bool dots = !p.inVersionedComment;
  Pos block = r;
  BlockLanes m = blockLanes(v, block, viewEnd);
  bool any = false;
  for (;;) {
    if (prefixFirst[static_cast<std::uint8_t>(v[r])] && prefixAt(s, v, r, readEnd, viewEnd) != nullptr) break;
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
    any = true;
    if (literal && mayEndLiteralWord(v, w)) {
      p.readPos = r;
      p.writePos = w;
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
    } else if (v[r] == '.' && dots && v[w - 1] != '$') {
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
  p.readPos = r;
  p.writePos = w;
  return any;
#else
  (void)p, (void)v, (void)readEnd, (void)viewEnd;
  return false;
#endif
}

Step word(Engine& e, Pass& p) {
  const SettingsData& s = *p.settings;
  const Pos start = p.readPos;
  const Pos w = p.writePos;
  if (s.prefixFirst[static_cast<std::uint8_t>(p.view[start])] && collapsiblePrefix(p, p.readEnd, p.viewEnd)) {
    return Step::kContinue;
  }

  if (s.digestProtectAll) {
    const Pos r = skipWord(p.view + start, p.viewEnd - start);
    p.readPos += r;
    writeLowered(p, start, r);
  } else if (s.digestProtectRegexp != nullptr) {
    if (const Pos r = preservedLength(p, start, p.viewEnd); r > 0) {
      p.readPos += r;
      writeLowered(p, start, r);
    }
  }

  wordBody(p);
  if (mayEndLiteralWord(p.view, p.writePos)) literalWord(p, start);
  cutBackAtLimit(p);

  if (w > 0 && p.view[w - 1] == '(' && p.writePos - w == 6 && std::memcmp(p.view + w, "select", 6) == 0) {
    p.writePos = w;
    std::memcpy(p.view + start, "select", 6);
    return requestChild(p, Resume::kSubquery, start);
  }
  if (p.trackers && !p.inVersionedComment) trackWord(e, p, w);
  return Step::kContinue;
}

void quotedName(Engine& e, Pass& p, char open) {
  const char close = open == '[' ? ']' : open;
  const Pos start = p.readPos;
  const Pos d = skipStringliteral(p.view + start, p.viewEnd - start, close, 0, false);
  const Pos end = start + d;
  const Pos openAt = p.writePos;
  const SettingsData& s = *p.settings;
  if (s.digestProtectAll) {
    p.readPos = end;
    p.write(open);
    writeLowered(p, start + 1, d - 1);
    return;
  }
  // The opening quote is consumed as it is written; the preserved part and
  // the name are read from the byte after it.
  ++p.readPos;
  p.write(open);
  if (s.digestProtectRegexp != nullptr && d > 2) {
    const Pos nameLength = d - 2;
    const Pos r = preservedLength(p, start + 1, start + 1 + nameLength);
    if (r > 0) {
      if (r == nameLength) {
        p.readPos = end;
        writeLowered(p, start + 1, d - 1);
        return;
      }
      p.readPos += r;
      writeLowered(p, start + 1, r);
    }
  }
  const Pos w = p.writePos;
  bool nameStart = true;  // prefixes are tried again after each dot
  while (p.readPos < end) {
    if (nameStart) {
      nameStart = false;
      if (collapsiblePrefix(p, end, end)) continue;
    }
    if (numericRun(p, end)) continue;
    const char b = p.view[p.readPos++];
    p.write(toLower(b));
    if (b == '.') nameStart = true;
  }
  if (p.writePos > p.readEnd) p.writePos = w;
  if (!p.inVersionedComment) trackQuotedName(e, p, openAt);
}

void number(Pass& p, Pos n) {
  const char c = p.view[p.readPos];
  p.readPos += n;
  if ((c == '-' || c == '+') && p.writePos > 0) {
    // A sign after a value is an operator: b-2 keeps its minus.
    const char l = p.last();
    if (l == '?' || l == '_' || isLower(l) || (l == ' ' && p.writePos > 1 && p.view[p.writePos - 2] == '?')) {
      p.write(c);
    }
  }
  if ((p.effective & kDollarParams) && p.writePos > 0 && p.last() == '$') --p.writePos;
  if (p.writePos < p.readEnd) p.write('?');
}

void skipLiteral(Pass& p, char quote, char alternate, bool doubled) {
  p.readPos += skipStringliteral(p.view + p.readPos, p.viewEnd - p.readPos, quote, alternate, doubled);
  p.write('?');
}

// MySQL: strings in either quote, national strings and introducers such as
// _utf8'x'. Returns false when the byte starts none of them.
bool mysqlString(Pass& p, char c, char next, bool atLast) {
  if (c == '\'') {
    skipLiteral(p, '\'', p.alternateQuote, false);
    return true;
  }
  if (c == '"' && !p.ansiQuotes) {
    skipLiteral(p, '"', '\'', false);
    return true;
  }
  if ((c == 'N' || c == 'n') && !atLast && next == '\'') {
    ++p.readPos;
    skipLiteral(p, '\'', p.alternateQuote, false);
    return true;
  }
  if (c == '_' && p.readPos + 2 < p.readEnd) {
    Pos q = p.readPos + 1;
    const Pos name = skipAlphanumeric(p.view + q, p.viewEnd - q);
    if (name == 0) return false;
    q += name;
    q += skipWhitespace(p.view + q, p.viewEnd - q);
    if (q < p.readEnd && (p.view[q] == '\'' || (p.view[q] == '"' && !p.ansiQuotes))) {
      p.readPos = q;
      if (p.view[q] == '\'') {
        skipLiteral(p, '\'', p.alternateQuote, false);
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
  if (p.pgsql && p.writePos > 6 && p.last() == ' ' &&
      std::memcmp(p.view + p.writePos - 7, "escape", 6) == 0 && p.readPos < p.viewEnd - 1) {
    const char* close = findByte(p.view + p.readPos + 1, p.viewEnd - p.readPos - 1, '\'');
    p.readPos = close ? close - p.view + 1 : p.readEnd;
    p.write('?');
    return;
  }
  skipLiteral(p, '\'', 0, p.pgsql);
}

// PostgreSQL dollar quoting: $$...$$ or $tag$...$tag$.
void dollarQuote(Pass& p) {
  const char* v = p.view;
  const char* close = findByte(v + p.readPos + 1, p.viewEnd - p.readPos - 1, '$');
  if (close == nullptr) {
    p.readPos = p.readEnd;
  } else {
    const Pos tagEnd = close - v + 1;
    const std::string_view tag(v + p.readPos, static_cast<std::size_t>(tagEnd - p.readPos));
    const std::string_view rest(v + tagEnd, static_cast<std::size_t>(p.viewEnd - tagEnd));
    const auto found = rest.find(tag);
    p.readPos = found == std::string_view::npos ? p.readEnd : tagEnd + static_cast<Pos>(found + tag.size());
  }
  p.write('?');
}

// Comparison and assignment operators stand without blanks around them.
void operatorByte(Pass& p) { standAlone(p.view, p.readPos, p.writePos, p.viewEnd); }

Step otherByte(Engine& e, Pass& p, char c) {
  ++p.readPos;
  p.write(c);
  switch (c) {
    case '[':
      if (p.pgsql && ((p.writePos > 7 && p.endsWith("array[") && !isWordByte(p.view[p.writePos - 7])) ||
                      (p.writePos > 8 && p.endsWith("array [") && !isWordByte(p.view[p.writePos - 8])))) {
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
      if (p.readPos < p.readEnd && p.view[p.readPos] == '=') operatorByte(p);
      return Step::kContinue;
    default:
      return Step::kContinue;
  }
}

void resetPass(Pass& p) { copyFresh<0, kTrackersStart>(p); }

// Inlined into the driver, as is the driver into Digest: per record their
// calls cost more than short records spend in some of the rules.
[[gnu::always_inline]] inline Step startPass(Engine& e, Pass& p, char* view, Pos offset, Pos length,
                                              std::uint32_t flags, bool nested) {
  resetPass(p);
  const SettingsData& s = *e.settings;
  p.settings = &s;
  p.view = view;
  p.offset = offset;
  p.flags = flags;
  p.nested = nested;
  p.mysql = flags & kMysql;
  p.pgsql = flags & kPgsql;
  p.mssql = flags & kMssql;
  p.ansiQuotes = flags & kAnsiQuotes;
  p.alternateQuote = p.mysql && !p.ansiQuotes ? '"' : 0;

  const Pos maxLength = s.maxDigestLength;
  if (maxLength >= length || (flags & kNoMaxLength)) {
    p.readEnd = p.viewEnd = length;
  } else {
    // A token that starts before the limit may run up to 63 bytes past it.
    p.viewEnd = std::min(length, maxLength + 63);
    p.readEnd = maxLength;
    p.overLong = true;
  }
  if (p.readEnd == 0) return complete(e, p, 0);

  p.effective = flags;
  if (!s.digestFlagTriggers.empty()) {
    const Pos n = normalizeTriggerText(p.view, p.viewEnd);
    if (anyTriggerWord(s, p.view, n)) p.effective |= s.triggerFlags;
    p.readEnd = std::min(p.readEnd, n);
    p.viewEnd = std::min(p.viewEnd, n);
  }
  deriveSwitches(p);
  // Runs of words class sixteen bytes before the end of the view at once:
  // those must lie in the buffer.
  p.wordRuns = !p.trackers && !s.digestProtectAll && s.digestProtectRegexp == nullptr && s.wordRuns &&
               p.viewEnd - 16 >= -p.offset;
  p.truncated = p.overLong;
  p.readPos = skipWhitespace(p.view, p.viewEnd);
  return Step::kContinue;
}

}  // namespace

Step runPass(Engine& e, Pass& p) {
  // The view and its ends stay as they are while this loop runs; held in
  // locals they are not reloaded after every byte written through the view.
  char* const v = p.view;
  const Pos readEnd = p.readEnd, viewEnd = p.viewEnd;
  const bool wordRuns = p.wordRuns;
  while (p.readPos < readEnd) {
    const Pos r = p.readPos;
    const char c = v[r];
    // The common bytes are decided by one table look-up; the rest go
    // through the full decision below.
    switch (kStarts[static_cast<std::uint8_t>(c)]) {
      case Starts::kBlank: {
        const Pos w = p.writePos;
        p.readPos = r + 1 + skipWhitespace(v + r + 1, viewEnd - r - 1);
        if (w > 0 && v[w - 1] != ' ') {
          p.writePos = w + 1;
          v[w] = ' ';
          checkCursors(w + 1, p.readPos, viewEnd);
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
        if (Pos n = skipNumberLiteral(v + r, viewEnd - r, v, p.writePos); n > 0) {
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
      p.readPos += 2;
      p.write('*');
      p.write('/');
      p.inVersionedComment = false;
      continue;
    }
    // SQL Server: a double dash always starts a comment, even before a
    // letter; elsewhere it needs whitespace after it.
    if (c == '-' && next == '-' &&
        (p.mssql || p.readPos + 2 == p.readEnd ||
         (p.readPos + 2 < p.viewEnd && isWhitespace(v[p.readPos + 2])))) {
      lineComment(p);
      continue;
    }
    if (c == '#' && p.mysql) {
      lineComment(p);
      continue;
    }
    if (!atLast && next == '\'' && (c == 'B' || c == 'b' || c == 'x' || c == 'X' || (p.pgsql && (c == 'e' || c == 'E')))) {
      ++p.readPos;
      skipLiteral(p, '\'', 0, false);
      continue;
    }
    if (p.mysql) {
      if (mysqlString(p, c, next, atLast)) continue;
    } else if (c == '\'') {
      otherString(p);
      continue;
    }
    if (p.pgsql && c == '$' && (atLast || !isDigit(next))) {
      dollarQuote(p);
      continue;
    }
    if ((c == '`' && p.mysql) || (c == '"' && p.ansiQuotes) || (c == '[' && p.mssql)) {
      quotedName(e, p, c);
      continue;
    }
    if (cls & kNumberStart) {
      if (Pos n = skipNumberLiteral(v + p.readPos, p.viewEnd - p.readPos, v, p.writePos); n > 0) {
        number(p, n);
        continue;
      }
    }
    Step step;
    if (isAlphanumeric(c)) {
      step = word(e, p);
    } else if (c == '.' && !p.inVersionedComment) {
      ++p.readPos;
      if (p.writePos > 0 && p.last() == ' ') {
        v[p.writePos - 1] = '.';
      } else {
        p.write('.');
      }
      p.readPos += skipWhitespace(v + p.readPos, p.viewEnd - p.readPos);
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
  const std::string_view verb = getVerb(p.view, p.writePos, p.viewEnd);
  e.verbAt = verb.empty() ? 0 : verb.data() - e.query;
  e.verbLength = std::ssize(verb);
}

}  // namespace

Step finishPass(Engine& e, Pass& p) {
  if (p.trackers) {
    collapseTableList(e, p);
    statementEndRewrites(p, p.readEnd);
  }
  while (p.writePos > 0 && (p.last() == ' ' || p.last() == ';')) --p.writePos;
  if (p.nested) return complete(e, p, p.readPos - 1);
  if (e.depth == 1) setVerb(e, p);
  if (!p.settings->digestStopwords.empty()) applyStopwords(p);
  return complete(e, p, p.readEnd - 1);
}

// INSERT column stripping ends the whole digest at once: no finishing step
// runs, here or in any pass that called this one (stopAtOnce).
Step stopForInsert(Engine& e, Pass& p) {
  p.truncated = false;
  return stopAtOnce(e, p);
}

// A pass whose child stopped the digest has copied the child's text (or
// written its statement marker) and stops as well, with its text as it
// stands: no table list, no statement-end rewrite, no trim, no stopwords.
Step stopAtOnce(Engine& e, Pass& p) {
  if (e.depth == 1) setVerb(e, p);
  p.stopAll = true;
  return complete(e, p, p.readEnd - 1);
}

namespace {

Step resume(Engine& e, Pass& p) {
  switch (p.resume) {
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
      const bool nested = parent.resume == Resume::kSubquery || parent.resume == Resume::kInListSubquery;
      char* view = parent.view + parent.childStart;
      const Pos offset = parent.offset + parent.childStart;
      const Pos length = parent.viewEnd - parent.childStart;
      const std::uint32_t flags = parent.effective;
      Pass& child = push(e);  // `parent` is stale now
      step = startPass(e, child, view, offset, length, flags, nested);
      // A child's entries in the shared lists start after its parent's.
      child.opensBase = e.groupOpens.size();
      child.closesBase = e.groupCloses.size();
      child.tablesBase = e.tableNames.size();
      continue;
    }
    if (e.depth == 1) return;
    const Pass& done = e.stack[--e.depth];
    e.groupOpens.resize(done.opensBase);
    e.groupCloses.resize(done.closesBase);
    e.tableNames.resize(done.tablesBase);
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
