// The rules for names: a word's body with its numeric runs, collapsible
// identifier prefixes, preserved literals, literal words, and quoted names.
#include "core/digest/words.h"

#include <cstring>
#include <string_view>

#include "core/digest/settings.h"

namespace tw::digest::internal {
namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

}  // namespace tw::digest::internal
