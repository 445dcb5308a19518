// Statement ends and stopwords. At ";" the rest of the query is digested by
// a fresh pass of its own (or, with truncate_multi_stmt, replaced by
// ";..."); stopwords cut the finished digest after the first one found.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/digest/pass.h"
#include "core/digest/settings.h"

namespace tw::digest::internal {

Step statementEnd(Engine&, Pass& p) {
  Cursors& cur = p.cursors;
  if ((p.dialect.flags & kTruncateMultiStmt) && !p.switches.nested) {
    if (cur.writePos > 0 && cur.last() == ' ') --cur.writePos;
    // The rest is still digested, for its tags and to learn whether
    // anything but blanks and comments follows.
    if (cur.writePos < cur.readEnd - 1) return requestChild(p, Resume::kTruncatedStatement, cur.readPos + 1);
    cur.readPos = cur.readEnd;
    return Step::kContinue;
  }
  if (p.switches.tracking) statementEndRewrites(p, cur.readPos);
  ++cur.readPos;
  cur.write(';');
  if (cur.readPos == cur.viewEnd) return Step::kContinue;
  if (isWhitespace(cur.view[cur.readPos])) {
    if (cur.readPos == cur.viewEnd - 1) return Step::kContinue;
    ++cur.readPos;
    cur.write(' ');
  }
  // Line the next statement up with the written text, so that it starts at
  // the same index in the buffer as its digest will.
  const Pos gap = cur.readPos - cur.writePos;
  if (gap > 0) {
    std::memmove(cur.view + cur.writePos, cur.view + cur.readPos, static_cast<std::size_t>(cur.viewEnd - cur.readPos));
    cur.readPos = cur.writePos;
    std::memset(cur.view + cur.viewEnd - gap, ' ', static_cast<std::size_t>(gap));
  }
  return requestChild(p, Resume::kStatement, cur.readPos);
}

Step resumeStatement(Engine& e, Pass& p) {
  Cursors& cur = p.cursors;
  const PassResult& child = e.child;
  if (p.suspension.resume == Resume::kTruncatedStatement) {
    p.suspension.resume = Resume::kNone;
    // The rest of the query is consumed: the marker stands for it.
    cur.readPos = cur.readEnd;
    if (child.length > 0) {
      const Pos n = std::min<Pos>(std::ssize(kStatementsMarker), cur.readEnd - cur.writePos);
      cur.store(cur.writePos, kStatementsMarker.data(), n);
      cur.writePos += n;
      p.outcome.truncated = true;
    }
    // A later statement that stopped the digest stops this pass too.
    return child.stopAll ? stopAtOnce(e, p) : Step::kContinue;
  }
  p.suspension.resume = Resume::kNone;
  // The child wrote its digest where it started, which is writePos.
  cur.writePos += child.length;
  p.outcome.truncated = p.outcome.truncated || child.truncated;
  cur.readPos = cur.viewEnd;
  return child.stopAll ? stopAtOnce(e, p) : Step::kContinue;
}

void applyStopwords(Pass& p) {
  Cursors& cur = p.cursors;
  const std::string_view text(cur.view, static_cast<std::size_t>(cur.writePos));
  Pos cut = cur.writePos;
  for (const std::string& stopword : p.settings->digestStopwords) {
    const auto at = text.find(stopword);
    if (at != std::string_view::npos && static_cast<Pos>(at) < cut) cut = static_cast<Pos>(at + stopword.size());
  }
  cur.writePos = cut;
}

}  // namespace tw::digest::internal
