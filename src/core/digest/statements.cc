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
  if ((p.flags & kTruncateMultiStmt) && !p.nested) {
    if (p.writePos > 0 && p.last() == ' ') --p.writePos;
    // The rest is still digested, for its tags and to learn whether
    // anything but blanks and comments follows.
    if (p.writePos < p.readEnd - 1) return requestChild(p, Resume::kTruncatedStatement, p.readPos + 1);
    p.readPos = p.readEnd;
    return Step::kContinue;
  }
  if (p.trackers) statementEndRewrites(p, p.readPos);
  ++p.readPos;
  p.write(';');
  if (p.readPos == p.viewEnd) return Step::kContinue;
  if (isWhitespace(p.view[p.readPos])) {
    if (p.readPos == p.viewEnd - 1) return Step::kContinue;
    ++p.readPos;
    p.write(' ');
  }
  // Line the next statement up with the written text, so that it starts at
  // the same index in the buffer as its digest will.
  const Pos gap = p.readPos - p.writePos;
  if (gap > 0) {
    std::memmove(p.view + p.writePos, p.view + p.readPos, static_cast<std::size_t>(p.viewEnd - p.readPos));
    p.readPos = p.writePos;
    std::memset(p.view + p.viewEnd - gap, ' ', static_cast<std::size_t>(gap));
  }
  return requestChild(p, Resume::kStatement, p.readPos);
}

Step resumeStatement(Engine& e, Pass& p) {
  const PassResult& child = e.child;
  if (p.resume == Resume::kTruncatedStatement) {
    p.resume = Resume::kNone;
    // The rest of the query is consumed: the marker stands for it.
    p.readPos = p.readEnd;
    if (child.length > 0) {
      const Pos n = std::min<Pos>(4, p.readEnd - p.writePos);
      p.store(p.writePos, ";...", n);
      p.writePos += n;
      p.truncated = true;
    }
    // A later statement that stopped the digest stops this pass too.
    return child.stopAll ? stopAtOnce(e, p) : Step::kContinue;
  }
  p.resume = Resume::kNone;
  // The child wrote its digest where it started, which is writePos.
  p.writePos += child.length;
  p.truncated = p.truncated || child.truncated;
  p.readPos = p.viewEnd;
  return child.stopAll ? stopAtOnce(e, p) : Step::kContinue;
}

void applyStopwords(Pass& p) {
  const std::string_view text(p.view, static_cast<std::size_t>(p.writePos));
  Pos cut = p.writePos;
  for (const std::string& stopword : p.settings->digestStopwords) {
    const auto at = text.find(stopword);
    if (at != std::string_view::npos && static_cast<Pos>(at) < cut) cut = static_cast<Pos>(at + stopword.size());
  }
  p.writePos = cut;
}

}  // namespace tw::digest::internal
