// The main loop of a pass: the byte at the read position decides the rule
// (kStarts gives each kind of start byte its case), and the rule consumes
// what it reads and writes its digest text. Numbers, strings, operators and
// the bytes that start comments or quoted names are here; names go to
// words.cc, and runs of plain names to the fast path of word_run.h.
#include <cstring>
#include <string_view>

#include "core/digest/pass.h"
#include "core/digest/settings.h"
#include "core/digest/word_run.h"
#include "core/digest/words.h"

namespace tw::digest::internal {
namespace {

// A number of n bytes at the read position becomes "?"; a sign before it
// stays where it is an operator.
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
void operatorByte(Cursors& cur) { standAlone(cur.view, cur.readPos, cur.writePos, cur.viewEnd); }

// Any other byte is written as it stands; some go on to a rule of their own.
Step otherByte(Engine& e, Pass& p, char c) {
  Cursors& cur = p.cursors;
  ++cur.readPos;
  cur.write(c);
  switch (c) {
    case '[':
      if (p.dialect.pgsql &&
          ((cur.writePos > 7 && cur.endsWith("array[") && !isWordByte(cur.view[cur.writePos - 7])) ||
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
      operatorByte(cur);
      return Step::kContinue;
    case '!':
    case ':':
      if (cur.readPos < cur.readEnd && cur.view[cur.readPos] == '=') operatorByte(cur);
      return Step::kContinue;
    default:
      return Step::kContinue;
  }
}

// The rules of the start bytes that start something in some dialect or
// before some byte; anything they do not start is written by otherByte.

// A letter before a quote: a bit or hex string (b'01', x'41'), in
// PostgreSQL an escape string (e'x'), in MySQL a national string (N'x');
// else the letter starts a word.
Step letterBeforeQuote(Engine& e, Pass& p, char c) {
  if (c == 'B' || c == 'b' || c == 'x' || c == 'X' || (p.dialect.pgsql && (c == 'e' || c == 'E'))) {
    ++p.cursors.readPos;
    skipLiteral(p, '\'', 0, false);
    return Step::kContinue;
  }
  if (p.dialect.mysql && mysqlString(p, c, '\'', false)) return Step::kContinue;
  return word(e, p);
}

// "'" starts a string; '"' starts one in MySQL without ANSI_QUOTES, and a
// quoted name with them.
Step quote(Engine& e, Pass& p, char c, char next, bool atLast) {
  if (p.dialect.mysql) {
    if (mysqlString(p, c, next, atLast)) return Step::kContinue;
  } else if (c == '\'') {
    otherString(p);
    return Step::kContinue;
  }
  if (c == '"' && p.dialect.ansiQuotes) {
    quotedName(e, p, c);
    return Step::kContinue;
  }
  return otherByte(e, p, c);
}

// A sign before whitespace is an operator in every dialect; else it may
// start a number.
Step sign(Engine& e, Pass& p, char c) {
  Cursors& cur = p.cursors;
  const Pos r = cur.readPos;
  if (!(r + 1 < cur.viewEnd && isWhitespace(cur.view[r + 1]))) {
    if (const Pos n = skipNumberLiteral(cur.view + r, cur.viewEnd - r, cur.view, cur.writePos); n > 0) {
      number(p, n);
      return Step::kContinue;
    }
  }
  return otherByte(e, p, c);
}

// "--" starts a comment: in SQL Server always, even before a letter;
// elsewhere only before whitespace or at the limit.
Step dash(Engine& e, Pass& p, char next) {
  const Cursors& cur = p.cursors;
  const Pos r = cur.readPos;
  if (next == '-' &&
      (p.dialect.mssql || r + 2 == cur.readEnd || (r + 2 < cur.viewEnd && isWhitespace(cur.view[r + 2])))) {
    lineComment(p);
    return Step::kContinue;
  }
  return sign(e, p, '-');
}

// "*/" ends a MySQL versioned comment, whose text was read as code.
Step star(Engine& e, Pass& p, char next) {
  if (next != '/') return otherByte(e, p, '*');
  Cursors& cur = p.cursors;
  cur.readPos += 2;
  cur.write('*');
  cur.write('/');
  p.dialect.inVersionedComment = false;
  return Step::kContinue;
}

// A dot may start a number (.5); between names it takes the place of a
// blank before it and the whitespace after it, except in a versioned
// comment.
Step dot(Engine& e, Pass& p) {
  Cursors& cur = p.cursors;
  char* const v = cur.view;
  if (const Pos n = skipNumberLiteral(v + cur.readPos, cur.viewEnd - cur.readPos, v, cur.writePos); n > 0) {
    number(p, n);
    return Step::kContinue;
  }
  if (p.dialect.inVersionedComment) return otherByte(e, p, '.');
  ++cur.readPos;
  if (cur.writePos > 0 && cur.last() == ' ') {
    v[cur.writePos - 1] = '.';
  } else {
    cur.write('.');
  }
  cur.readPos += skipWhitespace(v + cur.readPos, cur.viewEnd - cur.readPos);
  return Step::kContinue;
}

// The bytes that start something only in some dialect or before some byte.
// Out of line: the main loop keeps its registers for the common bytes.
[[gnu::noinline]] Step specialByte(Engine& e, Pass& p, Starts start, char c) {
  const Dialect& dialect = p.dialect;
  const Cursors& cur = p.cursors;
  const bool atLast = cur.readPos + 1 >= cur.readEnd;
  const char next = atLast ? 0 : cur.view[cur.readPos + 1];
  switch (start) {
    case Starts::kQuote:
      return quote(e, p, c, next, atLast);
    case Starts::kBacktick:
      if (!dialect.mysql) break;
      quotedName(e, p, c);
      return Step::kContinue;
    case Starts::kBracket:
      if (!dialect.mssql) break;
      quotedName(e, p, c);
      return Step::kContinue;
    case Starts::kDollar:
      if (!dialect.pgsql || (!atLast && isDigit(next))) break;  // $1 is a parameter
      dollarQuote(p);
      return Step::kContinue;
    case Starts::kDash:
      return dash(e, p, next);
    case Starts::kPlus:
      return sign(e, p, c);
    case Starts::kSlash:
      if (next != '*') break;
      blockComment(e, p);
      return Step::kContinue;
    case Starts::kStar:
      return star(e, p, next);
    case Starts::kHash:
      if (!dialect.mysql) break;
      lineComment(p);
      return Step::kContinue;
    case Starts::kDot:
      return dot(e, p);
    case Starts::kUnderscore:
      if (dialect.mysql && mysqlString(p, c, next, atLast)) return Step::kContinue;
      break;
    case Starts::kWord:  // the main loop's own cases
    case Starts::kBlank:
    case Starts::kPunctuation:
    case Starts::kDigit:
    case Starts::kSemicolon:
      break;
  }
  return otherByte(e, p, c);
}

}  // namespace

Step runPass(Engine& e, Pass& p) {
  Cursors& cur = p.cursors;
  // The view and its ends stay as they are while this loop runs; held in
  // locals they are not reloaded after every byte written through the view.
  char* const v = cur.view;
  const Pos readEnd = cur.readEnd, viewEnd = cur.viewEnd;
  const bool wordRuns = p.switches.wordRuns;
  while (cur.readPos < readEnd) {
    const Pos r = cur.readPos;
    const char c = v[r];
    Step step;
    const Starts start = kStarts[static_cast<std::uint8_t>(c)];
    if (start >= Starts::kSemicolon) {
      step = start == Starts::kSemicolon ? statementEnd(e, p) : specialByte(e, p, start, c);
    } else {
      switch (start) {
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
          if (r + 1 < readEnd && v[r + 1] == '\'') {
            step = letterBeforeQuote(e, p, c);
          } else if (wordRuns && wordRun(p, v, readEnd, viewEnd)) {
            continue;
          } else {
            step = word(e, p);
          }
          break;
        case Starts::kDigit:
          // A digit starts a number, or a word when it runs into letters.
          if (Pos n = skipNumberLiteral(v + r, viewEnd - r, v, cur.writePos); n > 0) {
            number(p, n);
            continue;
          }
          step = word(e, p);
          break;
        default:  // kPunctuation
          step = otherByte(e, p, c);
          break;
      }
    }
    if (step != Step::kContinue) return step;
  }
  return finishPass(e, p);
}

}  // namespace tw::digest::internal
