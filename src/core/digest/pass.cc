// The driver of the normalisation pass: the entry point, the explicit stack
// of passes, the start of a pass (length window, trigger words, switches)
// and its finishing steps. The main loop is in main_loop.cc, the rules for
// names in words.cc, the run of words in word_run.h; comments, groups,
// statements and the optional rewrites have files of their own, and all
// share the state of pass.h.
//
// The pass never allocates for plain text: it rewrites the caller's buffer
// in place, and the engine's stack and lists keep their storage between
// calls.
#include <algorithm>
#include <cstring>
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
  if (sw.tracking) {
    // Built once; assigning it is a copy of constant bytes.
    static constexpr Trackers kFresh{};
    Trackers& t = p.trackers;
    t = kFresh;
    t.insertColumns = {sw.stripInsertColumns, sw.insertColumnsByRegexp};
    t.selectColumns = {sw.stripSelectColumns, sw.selectColumnsByRegexp};
    t.updateColumns = {sw.stripUpdateColumns, sw.updateColumnsByRegexp};
  }
}

// Fills the engine's record of a finished pass.
Step complete(Engine& e, Pass& p, Pos lastPos) {
  Cursors& cur = p.cursors;
  e.child = PassResult{cur.offset, cur.writePos, lastPos, cur.closedByParen, p.outcome.stopAll, p.outcome.truncated};
  return Step::kFinished;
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

namespace {

// The calling thread's engine. Out of line so that a caller asks for its
// address once: in a shared library each look at a thread_local is a call,
// and the compiler would rather repeat it than keep the address.
[[gnu::noinline]] internal::Engine& threadEngine() {
  thread_local internal::Engine engine;
  return engine;
}

}  // namespace

void Digest(char* query, std::size_t size, SqlDigestFlags flags, const Settings& settings,
            const std::vector<std::string>* delimiters, SqlDigestResult& result) {
  internal::Engine& e = threadEngine();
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

