// Parentheses: IN, VALUES and FIELD lists collapse to one "?", PostgreSQL
// array literals to "[?]", a group that repeats the text before it is
// written once, and "(select" starts a subquery, digested by a nested pass
// and copied back.
//
// groupOpens and groupCloses hold write positions of this pass only; the
// engine keeps every pass's entries in one list, a child's after its
// parent's, so no pass allocates lists of its own.
#include <cstring>

#include "core/digest/pass.h"

namespace tw::digest::internal {
namespace {

bool precededByWordByte(const Pass& p, Pos n) { return isWordByte(p.view[p.writePos - n - 1]); }

bool isInList(const Pass& p) {
  return (p.writePos > 4 && p.endsWith("in(") && !precededByWordByte(p, 3)) ||
         (p.writePos > 5 && p.endsWith("in (") && !precededByWordByte(p, 4));
}

// VALUES needs a non-word byte before it; FIELD is matched anywhere, so
// xfield(1,2) collapses too.
bool isValuesList(const Pass& p) {
  return (p.writePos > 6 && p.endsWith("value(") && !precededByWordByte(p, 6)) ||
         (p.writePos > 7 && p.endsWith("values(") && !precededByWordByte(p, 7)) ||
         (p.writePos > 7 && p.endsWith("value (") && !precededByWordByte(p, 7)) ||
         (p.writePos > 8 && p.endsWith("values (") && !precededByWordByte(p, 8)) ||
         (p.writePos > 6 && p.endsWith("field(")) || (p.writePos > 7 && p.endsWith("field ("));
}

void skipListString(Pass& p, char quote, char alternate) {
  p.readPos += skipStringliteral(p.view + p.readPos, p.viewEnd - p.readPos, quote, alternate, p.pgsql);
}

// PostgreSQL parameters inside a list: $1, or ( $1 ).
bool skipParameter(Pass& p) {
  const char* v = p.view;
  Pos q = p.readPos;
  if (v[q] == '$') {
    if (q + 1 < p.readEnd && isDigit(v[q + 1])) {
      p.readPos = q + 1 + skipDigitLiteral(v + q + 1, p.viewEnd - q - 1);
      return true;
    }
    return false;
  }
  if (v[q] != '(') return false;
  ++q;
  q += skipWhitespace(v + q, p.viewEnd - q);
  if (q >= p.viewEnd || v[q] != '$') return false;
  ++q;
  const Pos digits = skipDigitLiteral(v + q, p.viewEnd - q);
  if (digits == 0) return false;
  q += digits;
  q += skipWhitespace(v + q, p.viewEnd - q);
  if (q >= p.viewEnd || v[q] != ')') return false;
  p.readPos = q + 1;
  return true;
}

// After the IN list's loop: one "?" for whatever was skipped, then ")".
void endInList(Engine& e, Pass& p, bool nothingSkipped, bool closed) {
  if (!nothingSkipped && p.writePos < p.readEnd) p.write('?');
  if (p.readPos < p.readEnd && p.view[p.readPos] == ')') {
    ++p.readPos;
    p.write(')');
    closed = true;
  }
  if (closed) closeGroup(e, p);
}

// IN (...): literals, parameters and NULL vanish into one "?"; words stay
// (in (1, b) gives in (b?)); a select right after the parenthesis is a
// subquery.
Step inList(Engine& e, Pass& p) {
  e.groupOpens.push_back(p.writePos);
  bool nothingSkipped = true;
  for (;;) {
    p.readPos += skipWhitespace(p.view + p.readPos, p.viewEnd - p.readPos);
    if (p.readPos >= p.readEnd) break;
    char* v = p.view;
    const char c = v[p.readPos];
    if (c == '/' && p.readPos + 1 < p.viewEnd && v[p.readPos + 1] == '*') {
      p.readPos += skipDashStarComment(e, v + p.readPos, p.viewEnd - p.readPos, p.effective).consumed;
      continue;
    }
    if (isLetter(c)) {
      const Pos n = skipWordBytes(v + p.readPos, p.readEnd - p.readPos);
      if (nothingSkipped && n == 6 && equalsIgnoreCase(v + p.readPos, "select", 6)) {
        std::memcpy(v + p.readPos, "select", 6);
        return requestChild(p, Resume::kInListSubquery, p.readPos);
      }
      if (n == 4 && equalsIgnoreCase(v + p.readPos, "null", 4)) {
        nothingSkipped = false;
      } else {
        // The word moves down over itself: behind the end of what it read.
        checkCursors(p.writePos + n, p.readPos + n, p.viewEnd);
        std::memmove(v + p.writePos, v + p.readPos, static_cast<std::size_t>(n));
        p.writePos += n;
      }
      p.readPos += n;
      continue;
    }
    if (Pos n = skipNumberLiteral(v + p.readPos, p.viewEnd - p.readPos, v, p.writePos); n > 0) {
      p.readPos += n;
    } else if (c == '\'') {
      skipListString(p, '\'', p.alternateQuote);
    } else if (c == '"' && !p.ansiQuotes) {
      skipListString(p, '"', '\'');
    } else if (c == '?' || c == ',') {
      ++p.readPos;
    } else if (!(p.pgsql && skipParameter(p))) {
      break;
    }
    nothingSkipped = false;
  }
  endInList(e, p, nothingSkipped, false);
  return Step::kContinue;
}

// VALUES (...), (...) and FIELD(...): every tuple collapses into one
// "values (?)"; a clause after the list (ON DUPLICATE KEY UPDATE) is read
// normally again.
void valuesList(Engine& e, Pass& p) {
  e.groupOpens.push_back(p.writePos);
  Pos depth = 1;
  bool empty = true, trailingComma = false;
  while (p.readPos < p.readEnd) {
    const char* v = p.view;
    if (depth > 0 && !empty) {
      // Inside a tuple that already holds a value, only quotes,
      // parentheses, commas and comments matter.
      p.readPos += skipClassNot<kListStop>(v + p.readPos, p.readEnd - p.readPos);
      if (p.readPos == p.readEnd) break;
    }
    const char c = v[p.readPos];
    if (c == '\'' || (c == '"' && !p.ansiQuotes)) {
      skipListString(p, c, c == '\'' ? p.alternateQuote : '\'');
      empty = false;
      continue;
    }
    if (c == '(') {
      ++depth;
      trailingComma = false;
    } else if (c == ')') {
      if (depth == 0) break;
      --depth;
    } else if (c == '/' && p.readPos + 2 < p.readEnd && v[p.readPos + 1] == '*') {
      p.readPos += skipDashStarComment(e, p.view + p.readPos, p.viewEnd - p.readPos, p.effective).consumed;
      continue;
    } else if (c == ',') {
      trailingComma = depth == 0;
    } else if (depth > 0) {
      if (!isWhitespace(c)) empty = false;
    } else if (isValueTerminator(c) || (c == '!' && p.readPos + 1 < p.viewEnd && v[p.readPos + 1] == '=')) {
      break;
    }
    ++p.readPos;
  }
  bool closed = false;
  if (p.writePos < p.readEnd) {
    if (!empty) p.write('?');
    if (p.writePos < p.readEnd) {
      p.write(')');
      closed = true;
    }
  }
  if (closed) {
    // The group closes at its ")", as every group does: a repetition ends
    // there too, before the "," and blank written after it.
    closeGroup(e, p);
    if (trailingComma && p.readPos < p.readEnd) p.write(',');
  }
  if (p.readPos < p.readEnd && isWhitespace(p.view[p.readPos - 1])) p.write(' ');
}

}  // namespace

Step openParen(Engine& e, Pass& p) {
  if (p.insertPos >= 0 && insertStopsAtParen(p)) {
    // The rest of the statement, to the limit, is consumed unread.
    p.readPos = p.readEnd;
    const Pos n = std::ssize(kInsertListMarker);
    if (p.writePos + n <= p.writeLimit()) {
      p.store(p.writePos, kInsertListMarker.data(), n);
      p.writePos += n;
    }
    return stopForInsert(e, p);
  }
  // Every list keyword ends in "n", "e", "s" or "d", maybe with a blank
  // after it: most parentheses (function calls, groups) are ruled out here.
  if (p.writePos > 4) {
    char before = p.view[p.writePos - 2];
    if (before == ' ') before = p.view[p.writePos - 3];
    if (before == 'n' || before == 'e' || before == 's' || before == 'd') {
      if (isInList(p)) return inList(e, p);
      if (isValuesList(p)) {
        valuesList(e, p);
        return Step::kContinue;
      }
    }
  }
  e.groupOpens.push_back(p.writePos);
  p.readPos += skipWhitespace(p.view + p.readPos, p.viewEnd - p.readPos);
  ++p.parenDepth;
  return Step::kContinue;
}

Step closeParen(Engine& e, Pass& p) {
  if (p.writePos > 1 && p.view[p.writePos - 2] == ' ') {
    p.view[p.writePos - 2] = ')';
    --p.writePos;
  }
  if (!p.nested || p.parenDepth > 0) {
    --p.parenDepth;
    closeGroup(e, p);
    return Step::kContinue;
  }
  // The ")" that ends a subquery belongs to the caller.
  --p.writePos;
  p.closedByParen = true;
  return finishPass(e, p);
}

void arrayLiteral(Pass& p) {
  Pos depth = 1;
  bool seen = false;
  while (p.readPos < p.readEnd) {
    const char c = p.view[p.readPos];
    if (c == ']') {
      if (--depth == 0) break;
    } else if (isDigit(c)) {
      seen = true;
    } else if (c == '[') {
      seen = true;
      ++depth;
    }
    ++p.readPos;
  }
  if (seen) p.write('?');
  if (p.readPos < p.readEnd) {
    ++p.readPos;
    p.write(']');
  }
}

// Removes text that repeats, separator included, the text written just
// before it: "(?), (?), (?)" keeps two groups, as the first repetition
// follows different text.
void closeGroup(Engine& e, Pass& p) {
  auto& closes = e.groupCloses;
  auto& opens = e.groupOpens;
  Pos k = static_cast<Pos>(closes.size() - p.closesBase);
  Pos l = static_cast<Pos>(opens.size() - p.opensBase);
  if (k > 0 && l > 0) {
    for (Pos m = k - 1; m >= 0 && m >= k - l; --m) {
      const Pos c = closes[p.closesBase + m];
      const Pos o = opens[p.opensBase + m + l - k];
      if (c > 0 && c < o && c + 1 < p.writePos && 2 * c >= p.writePos &&
          std::memcmp(p.view + c, p.view + 2 * c - p.writePos, static_cast<std::size_t>(p.writePos - c)) == 0) {
        p.writePos = c;
        p.cutAt(c);
        const Pos newL = m + l - k;
        closes.resize(p.closesBase + m);
        opens.resize(p.opensBase + newL);
        k = m;
        l = newL;
      }
    }
  }
  closes.push_back(p.writePos);
}

Step resumeSubquery(Engine& e, Pass& p) {
  const bool inList = p.resume == Resume::kInListSubquery;
  p.resume = Resume::kNone;
  const PassResult& child = e.child;
  trackSubqueryTable(e, p);
  // The caller reads on after the child's last byte; the child's text and
  // the ")" it ended at go behind that.
  p.readPos = p.childStart + child.lastPos + 1;
  bool closed = false;
  if (p.writePos + child.length > p.readEnd) {
    // Only whole words fit: copy up to the last blank within the limit.
    if (!inList) {
      Pos fit = std::min(child.length, p.readEnd - p.writePos + 1);
      while (fit > 0 && e.query[child.offset + fit - 1] != ' ') --fit;
      p.store(p.writePos, e.query + child.offset, fit);
      p.writePos += fit;
    }
  } else {
    p.store(p.writePos, e.query + child.offset, child.length);
    p.writePos += child.length;
    if ((inList || child.closedByParen) && p.writePos < p.readEnd) {
      p.write(')');
      // The ")" closes the group that "(select" opened.
      if (!inList) --p.parenDepth;
      closed = true;
    }
  }
  p.truncated = p.truncated || child.truncated;
  if (child.stopAll) {
    p.readEnd = p.readPos;
    return stopAtOnce(e, p);
  }
  if (inList) {
    endInList(e, p, true, closed);
  } else if (closed) {
    closeGroup(e, p);
  }
  return Step::kContinue;
}

}  // namespace tw::digest::internal
