// The optional rewrites: column stripping (" <columns> "), table collapsing
// (" <tables: a, b> "), WHERE-condition collapse (" <conditions> ") and CASE
// stripping ("case~end"). Clause trackers note write positions after every
// word; the replacements happen when a statement ends, behind the read
// position, so they only ever shorten or move text already written.
//
// Trackers are off unless a flag or a settings regexp switches them on for
// the pass (Switches::tracking), and only then does a word reach trackWord.
// What the words show (a statement that is no SELECT strips no SELECT
// columns) the trackers keep in their own state; the switches stay as the
// pass started.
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

bool tablesActive(const Pass& p) { return p.switches.collapseTables || p.switches.tablesByRegexp; }

// Copies the name: later rewrites may move the text it was read from.
void recordTable(Engine& e, Pass& p, const char* name, Pos length) {
  Trackers& t = p.trackers;
  if (name == nullptr) {
    e.tableNames.push_back({-1, length});
  } else {
    e.tableNames.push_back({std::ssize(e.tableBytes), length});
    e.tableBytes.append(name, static_cast<std::size_t>(length));
  }
  t.tableNamesLength += length;
  t.inFromList = false;
}

void trackTables(Engine& e, Pass& p, std::string_view word, Pos wordStart) {
  Trackers& t = p.trackers;
  Cursors& cur = p.cursors;
  if (!tablesActive(p) || t.tablesEnd != -1) return;
  if (!t.selectSeen) {
    t.selectSeen = is(word, "select");
  } else if (!t.inFromList && isAny(word, "from", "join")) {
    if (t.tablesStart == -1) t.tablesStart = cur.writePos;
    t.inFromList = true;
  } else if (t.inFromList) {
    recordTable(e, p, word.data(), std::ssize(word));
  } else if (t.tablesStart > 0 && isAny(word, "where", "limit", "group", "order", "having")) {
    t.tablesEnd = wordStart;
  }
}

void trackWhere(Pass& p, std::string_view word, Pos wordStart) {
  Trackers& t = p.trackers;
  Cursors& cur = p.cursors;
  if (!(p.switches.collapseWhere || p.switches.whereByRegexp) || t.whereEndPos != -1) return;
  if (is(word, "where")) {
    if (t.wherePos == -1) t.wherePos = cur.writePos;
  } else if (t.wherePos > 0 &&
             isAny(word, "limit", "group", "order", "having", "union", "intersect", "for", "lock", "except", "into",
                   "fetch", "window", "offset", "procedure")) {
    t.whereEndPos = wordStart;
  }
}

void trackSelect(Pass& p, std::string_view word, Pos wordStart) {
  Trackers& t = p.trackers;
  Cursors& cur = p.cursors;
  if (t.selectPos == 0 || t.selectFromPos != -1 || !t.selectColumns.any()) return;
  if (t.selectPos == -1) {
    if (is(word, "select") || is(word, "explain")) {
      t.insertColumns = t.updateColumns = {};
      if (is(word, "select")) {
        t.selectPos = cur.writePos;
        t.selectDepth = p.groups.parenDepth;
        t.lastColumns = Trackers::LastColumns::kSelect;
      } else {
        t.explainSeen = true;
      }
    } else if (!t.explainSeen) {
      t.selectColumns = {};
    }
  } else if (p.groups.parenDepth == t.selectDepth && is(word, "from")) {
    // A list no longer than the marker is left alone.
    if (wordStart - t.selectPos <= std::ssize(kColumnsMarker)) {
      t.selectPos = 0;
    } else {
      t.selectFromPos = wordStart;
    }
  }
}

void trackUpdate(Pass& p, std::string_view word, Pos wordStart) {
  Trackers& t = p.trackers;
  Cursors& cur = p.cursors;
  if (t.updatePos == 0 || t.updateWherePos != -1 || !t.updateColumns.any()) return;
  if (t.updatePos == -1) {
    if (is(word, "update")) {
      t.updatePos = cur.writePos;
      t.lastColumns = Trackers::LastColumns::kUpdate;
      t.selectColumns = t.insertColumns = {};
    } else {
      t.updateColumns = {};
    }
  } else if (t.setDepth == -1 && p.groups.parenDepth == 0 && is(word, "set")) {
    t.updatePos = cur.writePos;
    t.setDepth = 0;
  } else if (t.setDepth == p.groups.parenDepth && is(word, "where")) {
    if (wordStart - t.updatePos <= std::ssize(kColumnsMarker)) {
      t.updatePos = 0;
    } else {
      t.updateWherePos = wordStart;
    }
  }
}

bool insertRegexpMatches(const Pass& p, Pos end) {
  const Cursors& cur = p.cursors;
  const auto& re = p.settings->stripColumnsRegexpInsert;
  return re != nullptr && matches(re, cur.view, end);
}

void trackInsert(Pass& p, std::string_view word) {
  Trackers& t = p.trackers;
  Cursors& cur = p.cursors;
  if (!t.insertColumns.any()) return;
  if (t.insertPos == -1) {
    if (isAny(word, "insert", "replace")) {
      t.insertPos = cur.writePos;
      t.selectColumns = t.updateColumns = {};
    } else {
      t.insertColumns = {};
    }
    return;
  }
  if (!is(word, "set")) return;
  // INSERT ... SET a = 1: the assignments go, and so does the rest, which
  // the marker stands for when it fits before the limit.
  if (t.insertColumns.strip || insertRegexpMatches(p, cur.readEnd)) {
    cur.readPos = cur.readEnd;
    const Pos n = std::ssize(kColumnsEndMarker);
    if (cur.writePos + n <= cur.writeLimit()) {
      cur.store(cur.writePos, kColumnsEndMarker.data(), n);
      cur.writePos += n;
    }
  } else {
    t.insertColumns = {};
  }
}

void trackCase(Pass& p, std::string_view word) {
  Trackers& t = p.trackers;
  Cursors& cur = p.cursors;
  if (!p.switches.stripCase) return;
  if (is(word, "case")) {
    ++t.caseCount;
    if (t.caseMarkPos == -1) {
      t.caseMarkPos = cur.writePos;
      t.caseDepth = p.groups.parenDepth;
    }
  } else if (t.caseCount > 0 && is(word, "end")) {
    if (t.caseCount-- == 1 && p.groups.parenDepth == t.caseDepth && t.caseMarkPos > 0) {
      // Left as written if "~end" would pass the read position.
      const Pos mark = t.caseMarkPos;
      const Pos n = std::ssize(kCaseEndMarker);
      if (mark + n <= cur.writeLimit()) {
        cur.store(mark, kCaseEndMarker.data(), n);
        cur.writePos = mark + n;
        p.cutAt(mark);
      }
      t.caseMarkPos = t.caseDepth = -1;
    }
  }
}

// Writes `marker` over [from, to) and moves the text after it down; the
// positions noted in the moved text move with it. Callers replace only
// spans longer than their marker.
void replaceSpan(Pass& p, Pos from, Pos to, std::string_view marker) {
  Cursors& cur = p.cursors;
  if (to > cur.writePos) return;  // the span is no longer all there
  const Pos n = std::ssize(marker);
  cur.store(from, marker.data(), n);
  cur.store(from + n, cur.view + to, cur.writePos - to);
  cur.writePos -= to - from - n;
  p.trackers.replaced(from, to, n);
}

// Writes `marker` at `at` and ends the written text after it. A marker
// that would reach the read position (in a nested pass that a ")" ended,
// that ")") is not written: the text stays as it is. Nothing after a
// nested pass's text may reach the caller's unread input.
void cutWith(Pass& p, Pos at, std::string_view marker) {
  Cursors& cur = p.cursors;
  const Pos n = std::ssize(marker);
  if (at > cur.writePos || at + n > cur.writeLimit()) return;
  cur.store(at, marker.data(), n);
  cur.writePos = at + n;
  p.cutAt(at);
}

bool dropped(Pos a, Pos b = 0) { return a == Trackers::kDropped || b == Trackers::kDropped; }

bool writtenMatches(const Pass& p, const std::shared_ptr<const RE2>& re) {
  return matches(re, p.cursors.view, p.cursors.writePos);
}

bool columnsApply(const Pass& p, Trackers::ColumnStripping columns, const std::shared_ptr<const RE2>& re) {
  return columns.strip || (columns.byRegexp && re != nullptr && writtenMatches(p, re));
}

}  // namespace

void trackWord(Engine& e, Pass& p, Pos wordStart) {
  Cursors& cur = p.cursors;
  // No text is left for the word: it was cut back at the length limit
  // (with the byte before it), or its numeric run took the hex-looking
  // text before it and the "?" stands where the word began. There is no
  // word to track, and the next one is seen in its place.
  if (cur.writePos <= wordStart) return;
  const std::string_view word(cur.view + wordStart, static_cast<std::size_t>(cur.writePos - wordStart));
  trackTables(e, p, word, wordStart);
  trackWhere(p, word, wordStart);
  trackSelect(p, word, wordStart);
  trackUpdate(p, word, wordStart);
  trackInsert(p, word);
  trackCase(p, word);
}

void trackQuotedName(Engine& e, Pass& p, Pos nameStart) {
  Trackers& t = p.trackers;
  Cursors& cur = p.cursors;
  if (tablesActive(p) && t.inFromList && t.tablesEnd == -1)
    recordTable(e, p, cur.view + nameStart, cur.writePos - nameStart);
}

void trackSubqueryTable(Engine& e, Pass& p) {
  if (tablesActive(p) && p.trackers.inFromList) recordTable(e, p, nullptr, 3);  // "..."
}

bool insertStopsAtParen(const Pass& p) {
  const Cursors& cur = p.cursors;
  const Trackers::ColumnStripping insert = p.trackers.insertColumns;
  return insert.strip || (insert.byRegexp && insertRegexpMatches(p, cur.readEnd));
}

void collapseTableList(Engine& e, Pass& p) {
  Trackers& t = p.trackers;
  Cursors& cur = p.cursors;
  if (t.tablesStart < 1 || dropped(t.tablesEnd)) return;
  const Switches& sw = p.switches;
  if (!sw.collapseTables && !(sw.tablesByRegexp && writtenMatches(p, p.settings->collapseTablesRegexpSelect))) return;
  std::vector<std::string_view> names;
  names.reserve(e.tableNames.size() - p.groups.tablesBase);
  for (std::size_t i = p.groups.tablesBase; i < e.tableNames.size(); ++i) {
    const Engine::Name& n = e.tableNames[i];
    if (n.offset < 0) {
      names.push_back("...");
    } else {
      names.push_back(std::string_view(e.tableBytes.data() + n.offset, static_cast<std::size_t>(n.length)));
    }
  }
  const std::string text = buildTablesText(names, t.tableNamesLength);
  const Pos n = std::ssize(text);
  if (t.tablesStart < t.tablesEnd) {
    if (n < t.tablesEnd - t.tablesStart) replaceSpan(p, t.tablesStart, t.tablesEnd, text);
  } else if (n < cur.readPos - t.tablesStart) {
    // No clause ended the table part: everything after it goes, later
    // statements of this pass included.
    cutWith(p, t.tablesStart, text);
  }
}

void statementEndRewrites(Pass& p, Pos at) {
  Trackers& t = p.trackers;
  Cursors& cur = p.cursors;
  const SettingsData& s = *p.settings;
  // A rewrite whose positions an earlier rewrite dropped does nothing.
  if (dropped(t.selectPos, t.selectFromPos) || dropped(t.updatePos, t.updateWherePos) || dropped(t.insertPos)) {
  } else if (0 < t.selectPos && t.selectPos < t.selectFromPos) {
    if (!t.selectColumns.byRegexp || writtenMatches(p, s.stripColumnsRegexpSelect))
      replaceSpan(p, t.selectPos, t.selectFromPos, kColumnsMarker);
  } else if (0 < t.updatePos && t.updatePos < t.updateWherePos) {
    if (!t.updateColumns.byRegexp || writtenMatches(p, s.stripColumnsRegexpUpdate))
      replaceSpan(p, t.updatePos, t.updateWherePos, kColumnsMarker);
  } else if (t.lastColumns != Trackers::LastColumns::kNone && !cur.closedByParen) {
    // The statement ended before its FROM or WHERE.
    const Pos b = t.lastColumns == Trackers::LastColumns::kSelect ? t.selectPos : t.updatePos;
    if (b > 0 && ((t.insertPos >= 1 && columnsApply(p, t.insertColumns, s.stripColumnsRegexpInsert)) ||
                  (t.selectPos >= 1 && columnsApply(p, t.selectColumns, s.stripColumnsRegexpSelect)) ||
                  (t.updatePos >= 1 && columnsApply(p, t.updateColumns, s.stripColumnsRegexpUpdate)))) {
      cutWith(p, b, at - b < std::ssize(kColumnsEndMarker) ? "" : kColumnsEndMarker);
    }
  }

  if (t.caseMarkPos > 0 && at - 1 >= t.caseMarkPos) cutWith(p, t.caseMarkPos, kOpenCaseMarker);  // a CASE still open

  if (t.wherePos >= 1 && !dropped(t.whereEndPos) &&
      (!p.switches.whereByRegexp || writtenMatches(p, s.collapseWhereCondRegexp))) {
    if (t.wherePos < t.whereEndPos) {
      if (t.whereEndPos - t.wherePos > std::ssize(kConditionsMarker))
        replaceSpan(p, t.wherePos, t.whereEndPos, kConditionsMarker);
    } else if (cur.readPos - t.wherePos >= std::ssize(kConditionsEndMarker)) {
      cutWith(p, t.wherePos, kConditionsEndMarker);
    }
  }

  t.selectPos = t.updatePos = t.insertPos = t.selectFromPos = t.updateWherePos = -1;
  t.wherePos = t.whereEndPos = t.caseMarkPos = t.caseDepth = -1;
  t.caseCount = 0;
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
