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

bool precededByWordByte(const Pass& p, Pos n) { return isWordByte(p.cursors.view[p.cursors.writePos - n - 1]); }

bool isInList(const Pass& p) {
  const Cursors& cur = p.cursors;
  return (cur.writePos > 4 && cur.endsWith("in(") && !precededByWordByte(p, 3)) ||
         (cur.writePos > 5 && cur.endsWith("in (") && !precededByWordByte(p, 4));
}

// VALUES needs a non-word byte before it; FIELD is matched anywhere, so
// xfield(1,2) collapses too.
bool isValuesList(const Pass& p) {
  const Cursors& cur = p.cursors;
  return (cur.writePos > 6 && cur.endsWith("value(") && !precededByWordByte(p, 6)) ||
         (cur.writePos > 7 && cur.endsWith("values(") && !precededByWordByte(p, 7)) ||
         (cur.writePos > 7 && cur.endsWith("value (") && !precededByWordByte(p, 7)) ||
         (cur.writePos > 8 && cur.endsWith("values (") && !precededByWordByte(p, 8)) ||
         (cur.writePos > 6 && cur.endsWith("field(")) || (cur.writePos > 7 && cur.endsWith("field ("));
}

void skipListString(Pass& p, char quote, char alternate) {
  Cursors& cur = p.cursors;
  cur.readPos +=
      skipStringliteral(cur.view + cur.readPos, cur.viewEnd - cur.readPos, quote, alternate, p.dialect.pgsql);
}

// PostgreSQL parameters inside a list: $1, or ( $1 ).
bool skipParameter(Pass& p) {
  Cursors& cur = p.cursors;
  const char* v = cur.view;
  Pos q = cur.readPos;
  if (v[q] == '$') {
    if (q + 1 < cur.readEnd && isDigit(v[q + 1])) {
      cur.readPos = q + 1 + skipDigitLiteral(v + q + 1, cur.viewEnd - q - 1);
      return true;
    }
    return false;
  }
  if (v[q] != '(') return false;
  ++q;
  q += skipWhitespace(v + q, cur.viewEnd - q);
  if (q >= cur.viewEnd || v[q] != '$') return false;
  ++q;
  const Pos digits = skipDigitLiteral(v + q, cur.viewEnd - q);
  if (digits == 0) return false;
  q += digits;
  q += skipWhitespace(v + q, cur.viewEnd - q);
  if (q >= cur.viewEnd || v[q] != ')') return false;
  cur.readPos = q + 1;
  return true;
}

// After the IN list's loop: one "?" for whatever was skipped, then ")".
void endInList(Engine& e, Pass& p, bool nothingSkipped, bool closed) {
  Cursors& cur = p.cursors;
  if (!nothingSkipped && cur.writePos < cur.readEnd) cur.write('?');
  if (cur.readPos < cur.readEnd && cur.view[cur.readPos] == ')') {
    ++cur.readPos;
    cur.write(')');
    closed = true;
  }
  if (closed) closeGroup(e, p);
}

// IN (...): literals, parameters and NULL vanish into one "?"; words stay
// (in (1, b) gives in (b?)); a select right after the parenthesis is a
// subquery.
Step inList(Engine& e, Pass& p) {
  Dialect& dialect = p.dialect;
  Cursors& cur = p.cursors;
  e.groupOpens.push_back(cur.writePos);
  bool nothingSkipped = true;
  for (;;) {
    cur.readPos += skipWhitespace(cur.view + cur.readPos, cur.viewEnd - cur.readPos);
    if (cur.readPos >= cur.readEnd) break;
    char* v = cur.view;
    const char c = v[cur.readPos];
    if (c == '/' && cur.readPos + 1 < cur.viewEnd && v[cur.readPos + 1] == '*') {
      cur.readPos += skipDashStarComment(e, v + cur.readPos, cur.viewEnd - cur.readPos, dialect.effective).consumed;
      continue;
    }
    if (isLetter(c)) {
      const Pos n = skipWordBytes(v + cur.readPos, cur.readEnd - cur.readPos);
      if (nothingSkipped && n == 6 && equalsIgnoreCase(v + cur.readPos, "select", 6)) {
        std::memcpy(v + cur.readPos, "select", 6);
        return requestChild(p, Resume::kInListSubquery, cur.readPos);
      }
      if (n == 4 && equalsIgnoreCase(v + cur.readPos, "null", 4)) {
        nothingSkipped = false;
      } else {
        // The word moves down over itself: behind the end of what it read.
        checkCursors(cur.writePos + n, cur.readPos + n, cur.viewEnd);
        std::memmove(v + cur.writePos, v + cur.readPos, static_cast<std::size_t>(n));
        cur.writePos += n;
      }
      cur.readPos += n;
      continue;
    }
    if (Pos n = skipNumberLiteral(v + cur.readPos, cur.viewEnd - cur.readPos, v, cur.writePos); n > 0) {
      cur.readPos += n;
    } else if (c == '\'') {
      skipListString(p, '\'', dialect.alternateQuote);
    } else if (c == '"' && !dialect.ansiQuotes) {
      skipListString(p, '"', '\'');
    } else if (c == '?' || c == ',') {
      ++cur.readPos;
    } else if (!(dialect.pgsql && skipParameter(p))) {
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
  Dialect& dialect = p.dialect;
  Cursors& cur = p.cursors;
  e.groupOpens.push_back(cur.writePos);
  Pos depth = 1;
  bool empty = true, trailingComma = false;
  while (cur.readPos < cur.readEnd) {
    const char* v = cur.view;
    if (depth > 0 && !empty) {
      // Inside a tuple that already holds a value, only quotes,
      // parentheses, commas and comments matter.
      cur.readPos += skipClassNot<kListStop>(v + cur.readPos, cur.readEnd - cur.readPos);
      if (cur.readPos == cur.readEnd) break;
    }
    const char c = v[cur.readPos];
    if (c == '\'' || (c == '"' && !dialect.ansiQuotes)) {
      skipListString(p, c, c == '\'' ? dialect.alternateQuote : '\'');
      empty = false;
      continue;
    }
    if (c == '(') {
      ++depth;
      trailingComma = false;
    } else if (c == ')') {
      if (depth == 0) break;
      --depth;
    } else if (c == '/' && cur.readPos + 2 < cur.readEnd && v[cur.readPos + 1] == '*') {
      cur.readPos +=
          skipDashStarComment(e, cur.view + cur.readPos, cur.viewEnd - cur.readPos, dialect.effective).consumed;
      continue;
    } else if (c == ',') {
      trailingComma = depth == 0;
    } else if (depth > 0) {
      if (!isWhitespace(c)) empty = false;
    } else if (isValueTerminator(c) || (c == '!' && cur.readPos + 1 < cur.viewEnd && v[cur.readPos + 1] == '=')) {
      break;
    }
    ++cur.readPos;
  }
  bool closed = false;
  if (cur.writePos < cur.readEnd) {
    if (!empty) cur.write('?');
    if (cur.writePos < cur.readEnd) {
      cur.write(')');
      closed = true;
    }
  }
  if (closed) {
    // The group closes at its ")", as every group does: a repetition ends
    // there too, before the "," and blank written after it.
    closeGroup(e, p);
    if (trailingComma && cur.readPos < cur.readEnd) cur.write(',');
  }
  if (cur.readPos < cur.readEnd && isWhitespace(cur.view[cur.readPos - 1])) cur.write(' ');
}

}  // namespace

Step openParen(Engine& e, Pass& p) {
  Cursors& cur = p.cursors;
  // A pass that does not track has never started its trackers.
  if (p.switches.tracking && p.trackers.insertPos >= 0 && insertStopsAtParen(p)) {
    // The rest of the statement, to the limit, is consumed unread.
    cur.readPos = cur.readEnd;
    const Pos n = std::ssize(kInsertListMarker);
    if (cur.writePos + n <= cur.writeLimit()) {
      cur.store(cur.writePos, kInsertListMarker.data(), n);
      cur.writePos += n;
    }
    return stopForInsert(e, p);
  }
  // Every list keyword ends in "n", "e", "s" or "d", maybe with a blank
  // after it: most parentheses (function calls, groups) are ruled out here.
  if (cur.writePos > 4) {
    char before = cur.view[cur.writePos - 2];
    if (before == ' ') before = cur.view[cur.writePos - 3];
    if (before == 'n' || before == 'e' || before == 's' || before == 'd') {
      if (isInList(p)) return inList(e, p);
      if (isValuesList(p)) {
        valuesList(e, p);
        return Step::kContinue;
      }
    }
  }
  e.groupOpens.push_back(cur.writePos);
  cur.readPos += skipWhitespace(cur.view + cur.readPos, cur.viewEnd - cur.readPos);
  ++p.groups.parenDepth;
  return Step::kContinue;
}

Step closeParen(Engine& e, Pass& p) {
  Cursors& cur = p.cursors;
  if (cur.writePos > 1 && cur.view[cur.writePos - 2] == ' ') {
    cur.view[cur.writePos - 2] = ')';
    --cur.writePos;
  }
  if (!p.switches.nested || p.groups.parenDepth > 0) {
    --p.groups.parenDepth;
    closeGroup(e, p);
    return Step::kContinue;
  }
  // The ")" that ends a subquery belongs to the caller.
  --cur.writePos;
  cur.closedByParen = true;
  return finishPass(e, p);
}

void arrayLiteral(Pass& p) {
  Cursors& cur = p.cursors;
  Pos depth = 1;
  bool seen = false;
  while (cur.readPos < cur.readEnd) {
    const char c = cur.view[cur.readPos];
    if (c == ']') {
      if (--depth == 0) break;
    } else if (isDigit(c)) {
      seen = true;
    } else if (c == '[') {
      seen = true;
      ++depth;
    }
    ++cur.readPos;
  }
  if (seen) cur.write('?');
  if (cur.readPos < cur.readEnd) {
    ++cur.readPos;
    cur.write(']');
  }
}

// Removes text that repeats, separator included, the text written just
// before it: "(?), (?), (?)" keeps two groups, as the first repetition
// follows different text.
void closeGroup(Engine& e, Pass& p) {
  Cursors& cur = p.cursors;
  auto& closes = e.groupCloses;
  auto& opens = e.groupOpens;
  Pos k = static_cast<Pos>(closes.size() - p.groups.closesBase);
  Pos l = static_cast<Pos>(opens.size() - p.groups.opensBase);
  if (k > 0 && l > 0) {
    for (Pos m = k - 1; m >= 0 && m >= k - l; --m) {
      const Pos c = closes[p.groups.closesBase + m];
      const Pos o = opens[p.groups.opensBase + m + l - k];
      if (c > 0 && c < o && c + 1 < cur.writePos && 2 * c >= cur.writePos &&
          std::memcmp(cur.view + c, cur.view + 2 * c - cur.writePos, static_cast<std::size_t>(cur.writePos - c)) == 0) {
        cur.writePos = c;
        p.cutAt(c);
        const Pos newL = m + l - k;
        closes.resize(p.groups.closesBase + m);
        opens.resize(p.groups.opensBase + newL);
        k = m;
        l = newL;
      }
    }
  }
  closes.push_back(cur.writePos);
}

Step resumeSubquery(Engine& e, Pass& p) {
  Cursors& cur = p.cursors;
  const bool inList = p.suspension.resume == Resume::kInListSubquery;
  p.suspension.resume = Resume::kNone;
  const PassResult& child = e.child;
  trackSubqueryTable(e, p);
  // The caller reads on after the child's last byte; the child's text and
  // the ")" it ended at go behind that.
  cur.readPos = p.suspension.childStart + child.lastPos + 1;
  bool closed = false;
  if (cur.writePos + child.length > cur.readEnd) {
    // Only whole words fit: copy up to the last blank within the limit.
    if (!inList) {
      Pos fit = std::min(child.length, cur.readEnd - cur.writePos + 1);
      while (fit > 0 && e.query[child.offset + fit - 1] != ' ') --fit;
      cur.store(cur.writePos, e.query + child.offset, fit);
      cur.writePos += fit;
    }
  } else {
    cur.store(cur.writePos, e.query + child.offset, child.length);
    cur.writePos += child.length;
    if ((inList || child.closedByParen) && cur.writePos < cur.readEnd) {
      cur.write(')');
      // The ")" closes the group that "(select" opened.
      if (!inList) --p.groups.parenDepth;
      closed = true;
    }
  }
  p.outcome.truncated = p.outcome.truncated || child.truncated;
  if (child.stopAll) {
    cur.readEnd = cur.readPos;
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
