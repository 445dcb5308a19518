// The optional rewrites: column stripping (" <columns> "), table collapsing
// (" <tables: a, b> "), WHERE-condition collapse (" <conditions> ") and CASE
// stripping ("case~end"). Clause trackers note write positions after every
// word; the replacements happen when a statement ends, behind the read
// position, so they only ever shorten or move text already written.
//
// Trackers are off unless a flag or a settings regexp switches them on for
// the pass; on the default path trackWord costs a few branches per word.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/digest/pass.h"
#include "core/digest/settings.h"

namespace tw::digest::internal {
namespace {

bool is(std::string_view word, std::string_view text) { return word == text; }

template <typename... T>
bool isAny(std::string_view word, T... texts) {
  return ((word == texts) || ...);
}

bool tablesActive(const Pass& p) { return p.collapseTables || p.tablesByRegexp; }

// Copies the name: later rewrites may move the text it was read from.
void recordTable(Engine& e, Pass& p, const char* name, Pos length) {
  if (name == nullptr) {
    e.tableNames.push_back({-1, length});
  } else {
    e.tableNames.push_back({std::ssize(e.tableBytes), length});
    e.tableBytes.append(name, static_cast<std::size_t>(length));
  }
  p.tableNamesLength += length;
  p.inFromList = false;
}

void trackTables(Engine& e, Pass& p, std::string_view word, Pos wordStart) {
  if (!tablesActive(p) || p.tablesEnd != -1) return;
  if (!p.selectSeen) {
    p.selectSeen = is(word, "select");
  } else if (!p.inFromList && isAny(word, "from", "join")) {
    if (p.tablesStart == -1) p.tablesStart = p.writePos;
    p.inFromList = true;
  } else if (p.inFromList) {
    recordTable(e, p, word.data(), std::ssize(word));
  } else if (p.tablesStart > 0 && isAny(word, "where", "limit", "group", "order", "having")) {
    p.tablesEnd = wordStart;
  }
}

void trackWhere(Pass& p, std::string_view word, Pos wordStart) {
  if (!(p.collapseWhere || p.whereByRegexp) || p.whereEndPos != -1) return;
  if (is(word, "where")) {
    if (p.wherePos == -1) p.wherePos = p.writePos;
  } else if (p.wherePos > 0 &&
             isAny(word, "limit", "group", "order", "having", "union", "intersect", "for", "lock", "except", "into",
                   "fetch", "window", "offset", "procedure")) {
    p.whereEndPos = wordStart;
  }
}

void trackSelect(Pass& p, std::string_view word, Pos wordStart) {
  if (p.selectPos == 0 || p.selectFromPos != -1 || !(p.stripSelectColumns || p.selectColumnsByRegexp)) return;
  if (p.selectPos == -1) {
    if (is(word, "select") || is(word, "explain")) {
      p.stripInsertColumns = p.insertColumnsByRegexp = false;
      p.stripUpdateColumns = p.updateColumnsByRegexp = false;
      if (is(word, "select")) {
        p.selectPos = p.writePos;
        p.selectDepth = p.parenDepth;
        p.lastColumns = Pass::LastColumns::kSelect;
      } else {
        p.explainSeen = true;
      }
    } else if (!p.explainSeen) {
      p.stripSelectColumns = p.selectColumnsByRegexp = false;
    }
  } else if (p.parenDepth == p.selectDepth && is(word, "from")) {
    // A list shorter than the marker is left alone.
    if (wordStart - p.selectPos < 12) {
      p.selectPos = 0;
    } else {
      p.selectFromPos = wordStart;
    }
  }
}

void trackUpdate(Pass& p, std::string_view word, Pos wordStart) {
  if (p.updatePos == 0 || p.updateWherePos != -1 || !(p.stripUpdateColumns || p.updateColumnsByRegexp)) return;
  if (p.updatePos == -1) {
    if (is(word, "update")) {
      p.updatePos = p.writePos;
      p.lastColumns = Pass::LastColumns::kUpdate;
      p.selectColumnsByRegexp = p.stripSelectColumns = false;
      p.insertColumnsByRegexp = p.stripInsertColumns = false;
    } else {
      p.stripUpdateColumns = p.updateColumnsByRegexp = false;
    }
  } else if (p.setDepth == -1 && p.parenDepth == 0 && is(word, "set")) {
    p.updatePos = p.writePos;
    p.setDepth = 0;
  } else if (p.setDepth == p.parenDepth && is(word, "where")) {
    if (wordStart - p.updatePos < 12) {
      p.updatePos = 0;
    } else {
      p.updateWherePos = wordStart;
    }
  }
}

bool insertRegexpMatches(const Pass& p, Pos end) {
  const auto& re = p.settings->stripColumnsRegexpInsert;
  return re != nullptr && matches(re, p.view, end);
}

void trackInsert(Pass& p, std::string_view word) {
  if (!(p.stripInsertColumns || p.insertColumnsByRegexp)) return;
  if (p.insertPos == -1) {
    if (isAny(word, "insert", "replace")) {
      p.insertPos = p.writePos;
      p.stripSelectColumns = p.selectColumnsByRegexp = false;
      p.stripUpdateColumns = p.updateColumnsByRegexp = false;
    } else {
      p.stripInsertColumns = p.insertColumnsByRegexp = false;
    }
    return;
  }
  if (!is(word, "set")) return;
  // INSERT ... SET a = 1: the assignments go, and so does the rest, which
  // the marker stands for when it fits before the limit.
  if (p.stripInsertColumns || insertRegexpMatches(p, p.readEnd)) {
    p.readPos = p.readEnd;
    if (p.writePos + 10 <= p.writeLimit()) {
      p.store(p.writePos, " <columns>", 10);
      p.writePos += 10;
    }
  } else {
    p.stripInsertColumns = p.insertColumnsByRegexp = false;
  }
}

void trackCase(Pass& p, std::string_view word) {
  if (!p.stripCase) return;
  if (is(word, "case")) {
    ++p.caseCount;
    if (p.caseMarkPos == -1) {
      p.caseMarkPos = p.writePos;
      p.caseDepth = p.parenDepth;
    }
  } else if (p.caseCount > 0 && is(word, "end")) {
    if (p.caseCount-- == 1 && p.parenDepth == p.caseDepth && p.caseMarkPos > 0) {
      // Left as written if "~end" would pass the read position.
      const Pos mark = p.caseMarkPos;
      if (mark + 4 <= p.writeLimit()) {
        p.store(mark, "~end", 4);
        p.writePos = mark + 4;
        p.cutAt(mark);
      }
      p.caseMarkPos = p.caseDepth = -1;
    }
  }
}

// Writes `marker` over [from, to) and moves the text after it down; the
// positions noted in the moved text move with it. Callers replace only
// spans longer than their marker.
void replaceSpan(Pass& p, Pos from, Pos to, std::string_view marker) {
  if (to > p.writePos) return;  // the span is no longer all there
  const Pos n = std::ssize(marker);
  p.store(from, marker.data(), n);
  p.store(from + n, p.view + to, p.writePos - to);
  p.writePos -= to - from - n;
  p.replaced(from, to, n);
}

// Writes `marker` at `at` and ends the written text after it. A marker
// that would reach the read position (in a nested pass that a ")" ended,
// that ")") is not written: the text stays as it is. Nothing after a
// nested pass's text may reach the caller's unread input.
void cutWith(Pass& p, Pos at, std::string_view marker) {
  const Pos n = std::ssize(marker);
  if (at > p.writePos || at + n > p.writeLimit()) return;
  p.store(at, marker.data(), n);
  p.writePos = at + n;
  p.cutAt(at);
}

bool dropped(Pos a, Pos b = 0) { return a == Pass::kDropped || b == Pass::kDropped; }

bool writtenMatches(const Pass& p, const std::shared_ptr<const RE2>& re) { return matches(re, p.view, p.writePos); }

bool columnsApply(const Pass& p, bool strip, bool byRegexp, const std::shared_ptr<const RE2>& re) {
  return strip || (byRegexp && re != nullptr && writtenMatches(p, re));
}

}  // namespace

void trackWord(Engine& e, Pass& p, Pos wordStart) {
  // No text is left for the word: it was cut back at the length limit
  // (with the byte before it), or its numeric run took the hex-looking
  // text before it and the "?" stands where the word began. There is no
  // word to track, and the next one is seen in its place.
  if (p.writePos <= wordStart) return;
  const std::string_view word(p.view + wordStart, static_cast<std::size_t>(p.writePos - wordStart));
  trackTables(e, p, word, wordStart);
  trackWhere(p, word, wordStart);
  trackSelect(p, word, wordStart);
  trackUpdate(p, word, wordStart);
  trackInsert(p, word);
  trackCase(p, word);
}

void trackQuotedName(Engine& e, Pass& p, Pos nameStart) {
  if (tablesActive(p) && p.inFromList && p.tablesEnd == -1)
    recordTable(e, p, p.view + nameStart, p.writePos - nameStart);
}

void trackSubqueryTable(Engine& e, Pass& p) {
  if (tablesActive(p) && p.inFromList) recordTable(e, p, nullptr, 3);  // "..."
}

bool insertStopsAtParen(const Pass& p) {
  return p.stripInsertColumns || (p.insertColumnsByRegexp && insertRegexpMatches(p, p.readEnd));
}

void collapseTableList(Engine& e, Pass& p) {
  if (p.tablesStart < 1 || dropped(p.tablesEnd)) return;
  if (!p.collapseTables && !(p.tablesByRegexp && writtenMatches(p, p.settings->collapseTablesRegexpSelect))) return;
  std::vector<std::string_view> names;
  names.reserve(e.tableNames.size() - p.tablesBase);
  for (std::size_t i = p.tablesBase; i < e.tableNames.size(); ++i) {
    const Engine::Name& n = e.tableNames[i];
    names.push_back(n.offset < 0 ? std::string_view("...")
                                 : std::string_view(e.tableBytes.data() + n.offset, static_cast<std::size_t>(n.length)));
  }
  const std::string text = buildTablesText(names, p.tableNamesLength);
  const Pos n = std::ssize(text);
  if (p.tablesStart < p.tablesEnd) {
    if (n < p.tablesEnd - p.tablesStart) replaceSpan(p, p.tablesStart, p.tablesEnd, text);
  } else if (n < p.readPos - p.tablesStart) {
    // No clause ended the table part: everything after it goes, later
    // statements of this pass included.
    cutWith(p, p.tablesStart, text);
  }
}

void statementEndRewrites(Pass& p, Pos at) {
  const SettingsData& s = *p.settings;
  // A rewrite whose positions an earlier rewrite dropped does nothing.
  if (dropped(p.selectPos, p.selectFromPos) || dropped(p.updatePos, p.updateWherePos) || dropped(p.insertPos)) {
  } else if (0 < p.selectPos && p.selectPos < p.selectFromPos) {
    if (!p.selectColumnsByRegexp || writtenMatches(p, s.stripColumnsRegexpSelect))
      replaceSpan(p, p.selectPos, p.selectFromPos, " <columns> ");
  } else if (0 < p.updatePos && p.updatePos < p.updateWherePos) {
    if (!p.updateColumnsByRegexp || writtenMatches(p, s.stripColumnsRegexpUpdate))
      replaceSpan(p, p.updatePos, p.updateWherePos, " <columns> ");
  } else if (p.lastColumns != Pass::LastColumns::kNone && !p.closedByParen) {
    // The statement ended before its FROM or WHERE.
    const Pos b = p.lastColumns == Pass::LastColumns::kSelect ? p.selectPos : p.updatePos;
    if (b > 0 && ((p.insertPos >= 1 && columnsApply(p, p.stripInsertColumns, p.insertColumnsByRegexp, s.stripColumnsRegexpInsert)) ||
                  (p.selectPos >= 1 && columnsApply(p, p.stripSelectColumns, p.selectColumnsByRegexp, s.stripColumnsRegexpSelect)) ||
                  (p.updatePos >= 1 && columnsApply(p, p.stripUpdateColumns, p.updateColumnsByRegexp, s.stripColumnsRegexpUpdate)))) {
      cutWith(p, b, at - b < 10 ? "" : " <columns>");
    }
  }

  if (p.caseMarkPos > 0 && at - 1 >= p.caseMarkPos) cutWith(p, p.caseMarkPos, "~");  // a CASE still open

  if (p.wherePos >= 1 && !dropped(p.whereEndPos) && (!p.whereByRegexp || writtenMatches(p, s.collapseWhereCondRegexp))) {
    if (p.wherePos < p.whereEndPos) {
      if (p.whereEndPos - p.wherePos > 14) replaceSpan(p, p.wherePos, p.whereEndPos, " <conditions> ");
    } else if (p.readPos - p.wherePos > 12) {
      cutWith(p, p.wherePos, " <conditions>");
    }
  }

  p.selectPos = p.updatePos = p.insertPos = p.selectFromPos = p.updateWherePos = -1;
  p.wherePos = p.whereEndPos = p.caseMarkPos = p.caseDepth = -1;
  p.caseCount = 0;
}

std::string buildTablesText(std::vector<std::string_view>& names, Pos sizeHint) {
  std::sort(names.begin(), names.end());
  std::string text;
  if (sizeHint > 0) text.reserve(static_cast<std::size_t>(sizeHint + 2 * std::ssize(names) + 10));
  text += " <tables: ";
  bool ellipsis = false;
  for (std::string_view name : names) {
    if (name == "...") {
      ellipsis = true;
      continue;
    }
    text += name;
    text += ", ";
  }
  if (ellipsis) {
    text += "...> ";
  } else {
    text[text.size() - 2] = '>';
  }
  return text;
}

}  // namespace tw::digest::internal
