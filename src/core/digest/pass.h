// The state of the digest pass, shared by the pieces that implement it.
//
// A pass reads its view once, left to right, and writes the digest over the
// same bytes behind the read position. Invariant: bytes before writePos are
// final digest text, bytes from readPos on are unread input, and writePos
// never passes readPos. A rule moves readPos past what it consumes before
// it writes, so every byte is stored behind the read position, markers
// included; a rule that drops the rest of a statement consumes it first.
// In a nested pass that a ")" ended, that ")" counts as unread: the caller
// writes it back right after the nested text (Cursors::writeLimit).
//
// Sanitizer and fuzzing builds check this at every store (TW_PASS_CHECK),
// so a violation stops at its first byte; release builds check nothing.
//
// Subqueries and further statements are passes of their own. They are not
// recursive calls: the engine keeps the passes on an explicit stack, so a
// query of tens of thousands of statements or nested subqueries costs heap,
// never machine stack. A pass that needs a child records what it was doing
// (`resume`) and returns to the driver; the driver runs the child and hands
// its result back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest/digest.h"
#include "core/digest/scan.h"

#ifdef TW_PASS_CHECKS
#define TW_PASS_CHECK(condition) \
  ((condition) ? void(0) : ::tw::digest::internal::passCheckFailed(#condition, __FILE__, __LINE__))
#else
#define TW_PASS_CHECK(condition) void(0)
#endif

namespace tw::digest::internal {

[[noreturn]] inline void passCheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: digest pass invariant broken: %s\n", file, line, condition);
  std::abort();
}

// The same check for a rule that runs on cursors of its own (w written, r
// read): after each store, nothing written passes what was read and
// nothing lies past the view's end.
inline void checkCursors([[maybe_unused]] Pos w, [[maybe_unused]] Pos r, [[maybe_unused]] Pos end) {
  TW_PASS_CHECK(w <= r && r <= end);
}

// Where a suspended pass continues once its child has finished.
enum class Resume : std::uint8_t {
  kNone,
  kSubquery,            // "(select" in the text
  kInListSubquery,      // select right after "in ("
  kStatement,           // the rest of the query after ";"
  kTruncatedStatement,  // the rest after ";" with truncate_multi_stmt
};

// What a rule tells the main loop: go on, the pass is done, or run a child
// pass first (the pass has recorded where to resume).
enum class Step : std::uint8_t { kContinue, kFinished, kNeedChild };

// What a finished pass gives its caller.
struct PassResult {
  Pos offset = 0;  // where its digest text starts in the query buffer
  Pos length = 0;
  Pos lastPos = 0;
  bool closedByParen = false;
  bool stopAll = false;
  bool truncated = false;
};

// Whether the w bytes written at v end with `text`. Byte by byte from the
// end: the text was just written, and a wide load across several of those
// stores would wait until they complete. Most tests end at the first byte.
template <std::size_t N>
bool textEndsWith(const char* v, Pos w, const char (&text)[N]) {
  constexpr Pos n = N - 1;
  if (w < n) return false;
  for (Pos i = 1; i <= n; ++i)
    if (v[w - i] != text[n - i]) return false;
  return true;
}

// The markers the rewrites write in place of what they drop. A marker
// replaces only a text longer than itself, and one that ends the written
// text stands only where it fits behind the read position.
inline constexpr std::string_view kColumnsMarker = " <columns> ";        // for a column list
inline constexpr std::string_view kColumnsEndMarker = " <columns>";      // for columns that end the text
inline constexpr std::string_view kConditionsMarker = " <conditions> ";  // for WHERE conditions
inline constexpr std::string_view kConditionsEndMarker = " <conditions>";
inline constexpr std::string_view kCaseEndMarker = "~end";               // for CASE ... END
inline constexpr std::string_view kOpenCaseMarker = "~";                 // for a CASE still open
inline constexpr std::string_view kInsertListMarker = "...)";            // for an INSERT's rest
inline constexpr std::string_view kStatementsMarker = ";...";            // for statements dropped

// Where a pass reads and writes: indices into its view, which is a piece of
// the caller's query buffer. Everything a rule stores goes through here, so
// the invariant above is checked in one place.
struct Cursors {
  char* view = nullptr;
  Pos offset = 0;  // index of view[0] in the whole query buffer
  Pos viewEnd = 0, readEnd = 0, readPos = 0, writePos = 0;
  // A nested pass that a ")" ended: that ")" counts as unread, and the
  // caller writes it back right after the nested text.
  bool closedByParen = false;

  // The end of the room for written text: the read position, less the
  // ")" that ended a nested pass. No store reaches it, and a marker that
  // would is not written.
  Pos writeLimit() const { return readPos - (closedByParen ? 1 : 0); }
  // A store of n bytes at `at` stays behind the read position and inside
  // the view (sanitizer and fuzzing builds).
  void checkStore([[maybe_unused]] Pos at, [[maybe_unused]] Pos n) const {
    TW_PASS_CHECK(at >= 0 && at + n <= writeLimit() && at + n <= viewEnd);
  }

  char last() const { return view[writePos - 1]; }
  void write(char c) {
    checkStore(writePos, 1);
    view[writePos++] = c;
  }
  // Writes n bytes of `text` at `at`: a marker or a copied text.
  void store(Pos at, const char* text, Pos n) {
    checkStore(at, n);
    std::memmove(view + at, text, static_cast<std::size_t>(n));
  }
  template <std::size_t N>
  bool endsWith(const char (&text)[N]) const { return textEndsWith(view, writePos, text); }
};

// How the pass reads its text: the flag words and what they say of the
// dialect and its quotes, and whether it is inside a MySQL versioned
// comment (read as code, but dots do not join names there).
struct Dialect {
  // `flags` as passed decides dialect and statement handling; `effective`
  // (plus trigger bits) decides the rewrites and literal handling.
  std::uint32_t flags = 0, effective = 0;
  bool mysql = false, pgsql = false, mssql = false, ansiQuotes = false;
  char alternateQuote = 0;
  bool inVersionedComment = false;
};

// What the pass does, fixed when it starts (deriveSwitches) and only read
// afterwards.
struct Switches {
  bool nested = false;    // a subquery: a ")" ends it
  bool overLong = false;  // the query runs past the length limit
  bool stripInsertColumns = false, stripSelectColumns = false, stripUpdateColumns = false;
  bool collapseTables = false, collapseWhere = false;
  bool insertColumnsByRegexp = false, selectColumnsByRegexp = false, updateColumnsByRegexp = false;
  bool tablesByRegexp = false, whereByRegexp = false, stripCase = false;
  bool tracking = false;  // any clause tracker on: words must be tracked
  bool wordRuns = false;  // words may take runs (no tracking, no word settings; see wordRun)
};

// Parentheses: the depth, and where this pass's entries start in the
// engine's shared lists.
struct Groups {
  Pos parenDepth = 0;
  std::size_t opensBase = 0, closesBase = 0, tablesBase = 0;
};

// Where a suspended pass continues once its child has finished.
struct Suspension {
  Resume resume = Resume::kNone;
  Pos childStart = 0;  // view index where the child pass starts
};

// What the caller learns beyond the text (with Cursors::closedByParen).
struct Outcome {
  bool truncated = false;
  bool stopAll = false;  // the digest ends here, in every pass that called this one
};

// The clause trackers of the optional rewrites: write positions (-1 unset,
// 0 cancelled) and what the words of the statement have shown. Only a pass
// with tracking on starts them afresh and reads them; a statement end puts
// its positions back.
struct Trackers {
  // Column lists.
  Pos insertPos = -1;
  Pos selectPos = -1, selectFromPos = -1, selectDepth = 0;
  bool explainSeen = false;
  Pos updatePos = -1, updateWherePos = -1, setDepth = -1;
  enum class LastColumns : std::uint8_t { kNone, kSelect, kUpdate } lastColumns = LastColumns::kNone;
  // Column stripping per verb: on as the switches say when the pass
  // starts, off once the words show the statement is not of that verb.
  struct ColumnStripping {
    bool strip = false, byRegexp = false;
    bool any() const { return strip || byRegexp; }
  };
  ColumnStripping insertColumns, selectColumns, updateColumns;

  // Tables; never reset during a pass.
  bool selectSeen = false, inFromList = false;
  Pos tablesStart = -1, tablesEnd = -1, tableNamesLength = 0;

  // WHERE and CASE.
  Pos wherePos = -1, whereEndPos = -1, caseMarkPos = -1, caseDepth = -1, caseCount = 0;

  // Positions the rewrites still need, moved along when text before them
  // moves and dropped (kDropped) when the text they point into goes.
  static constexpr Pos kDropped = -2;
  template <typename F>
  void forEachPosition(F f) {
    for (Pos* at : {&selectPos, &selectFromPos, &updatePos, &updateWherePos, &insertPos, &tablesStart, &tablesEnd,
                    &wherePos, &whereEndPos, &caseMarkPos})
      f(*at);
  }
  // The written text now ends at `at` (or a marker was written there):
  // every position after it is gone.
  void cutAt(Pos at) {
    forEachPosition([at](Pos& q) {
      if (q > at) q = kDropped;
    });
  }
  // [from, to) was replaced by `n` bytes.
  void replaced(Pos from, Pos to, Pos n) {
    forEachPosition([=](Pos& q) {
      if (q >= to) {
        q += n - (to - from);
      } else if (q > from) {
        q = kDropped;
      }
    });
  }
};

// One pass: its parts, and the settings of the digest it belongs to.
struct Pass {
  const SettingsData* settings = nullptr;
  Cursors cursors;
  Dialect dialect;
  Switches switches;
  Groups groups;
  Suspension suspension;
  Outcome outcome;
  Trackers trackers;

  // The written text now ends at `at`: tracked positions after it are gone.
  void cutAt(Pos at) {
    if (switches.tracking) trackers.cutAt(at);
  }
};

// The driver and everything the passes share.
struct Engine {
  std::vector<Pass> stack;  // kept between calls so its storage is reused
  std::size_t depth = 0;
  std::vector<Pos> groupOpens, groupCloses;
  struct Name {
    Pos offset, length;  // in tableBytes; offset -1 stands for "..."
  };
  std::vector<Name> tableNames;
  std::string tableBytes;  // recorded names keep the bytes they had when recorded
  std::vector<Tag>* tags = nullptr;
  std::string* comments = nullptr;
  const SettingsData* settings = nullptr;
  char* query = nullptr;
  char separator = '=', terminator = ' ';
  PassResult child;  // result of the child that just finished
  // The verb, as a position in `query`: Digest builds the view from it. A
  // view copied whole is one sixteen-byte load of two eight-byte stores
  // made just before, which the processor cannot forward and waits for.
  Pos verbAt = 0, verbLength = 0;
};

// main_loop.cc
Step runPass(Engine& e, Pass& p);

// pass.cc
Step finishPass(Engine& e, Pass& p);
Step stopForInsert(Engine& e, Pass& p);
Step stopAtOnce(Engine& e, Pass& p);  // a child stopped the whole digest
inline Step requestChild(Pass& p, Resume resume, Pos start) {
  p.suspension = Suspension{resume, start};
  return Step::kNeedChild;
}

// comments.cc
struct CommentSkip {
  Pos consumed;
  bool whitespaceAfter;
};
CommentSkip skipDashStarComment(Engine& e, char* v, Pos n, std::uint32_t flags);
void blockComment(Engine& e, Pass& p);  // "/*" in the main loop
void lineComment(Pass& p);               // "--" and MySQL "#", once recognised

// groups.cc
Step openParen(Engine& e, Pass& p);
Step closeParen(Engine& e, Pass& p);
void arrayLiteral(Pass& p);
void closeGroup(Engine& e, Pass& p);
Step resumeSubquery(Engine& e, Pass& p);

// statements.cc
Step statementEnd(Engine& e, Pass& p);
Step resumeStatement(Engine& e, Pass& p);
void applyStopwords(Pass& p);  // callers call it only when there are stopwords

// rewrites.cc
void trackWord(Engine& e, Pass& p, Pos wordStart);
void trackQuotedName(Engine& e, Pass& p, Pos nameStart);
void trackSubqueryTable(Engine& e, Pass& p);
bool insertStopsAtParen(const Pass& p);
void collapseTableList(Engine& e, Pass& p);
void statementEndRewrites(Pass& p, Pos at);  // callers call it only when tracking (Switches::tracking)
std::string buildTablesText(std::vector<std::string_view>& names, Pos sizeHint);

// verb.cc
// `readable` bytes from `text` lie in the caller's buffer (n or more).
std::string_view getVerb(const char* text, Pos n, Pos readable);

}  // namespace tw::digest::internal
