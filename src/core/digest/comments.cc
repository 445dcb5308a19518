// Comments, hints and tags. Comments never reach the digest, with one
// exception: a MySQL versioned comment (/*!40101 ... */), whose content the
// server executes, is digested like query text. Block comments may carry
// name/value tags (/* app=web */), which are collected for the caller, and
// their bodies can be kept on request.
#include "core/digest/pass.h"

namespace tw::digest::internal {
namespace {

void captureBody(std::string& out, const char* body, Pos n) {
  if (out.empty()) out = "/* ";
  out.append(body, static_cast<std::size_t>(n));
  if (out.back() != ' ') out += ' ';
}

// Tags in the body v[2, b+2): name<sep>value pairs ended by the terminator.
// A "[name=value]" form drops its closing bracket. Name and value are
// normalised in place, which is harmless: the comment is being skipped.
void readTags(Engine& e, char* v, Pos b, std::uint32_t flags) {
  const char sep = e.separator, term = e.terminator;
  const Pos limit = isWhitespace(v[b + 1]) ? b + 1 : b + 2;
  Pos s = 2;
  while (s < limit) {
    const char* hit = findByte(v + s, limit - s, sep);
    if (hit == nullptr) return;
    const Pos j = hit - v;
    if (j == s) return;  // nothing before the separator: stop reading this comment
    Pos nameStart = j;
    while (nameStart > s && isWordByte(v[nameStart - 1])) --nameStart;
    if (nameStart == j) {
      s = j + 1;
      continue;
    }
    const bool bracketed = nameStart > s && v[nameStart - 1] == '[';
    if (j + 1 < limit && v[j + 1] == sep) {
      s = j + 2;
      continue;
    }
    const char* stop = findByte(v + j + 1, limit - j - 1, term);
    const Pos l = stop ? stop - v : limit;
    Pos valueEnd = l;
    if (bracketed && valueEnd > j + 1 && v[valueEnd - 1] == ']') --valueEnd;
    if (valueEnd > j + 1) {
      const Pos name = digestValue(v + nameStart, j - nameStart, flags & kDigestTagNames);
      if (name > 0) {
        const Pos value = digestValue(v + j + 1, valueEnd - j - 1, flags & kDigestTagValues);
        if (value > 0) {
          e.tags->push_back(Tag{std::string(v + nameStart, static_cast<std::size_t>(name)),
                                std::string(v + j + 1, static_cast<std::size_t>(value))});
        }
      }
    }
    s = l + 1;
  }
}

bool isVersionedComment(const Pass& p) {
  const Cursors& cur = p.cursors;
  // "/*!" and five digits from 10000 to 89999, then whitespace.
  const char* v = cur.view + cur.readPos;
  if (cur.viewEnd - (cur.readPos + 2) < 10 || v[2] != '!') return false;
  for (int i = 3; i < 8; ++i)
    if (!isDigit(v[i])) return false;
  if (!isWhitespace(v[8])) return false;
  const std::string_view version(v + 3, 5);
  return version >= "10000" && version <= "89999";
}

}  // namespace

CommentSkip skipDashStarComment(Engine& e, char* v, Pos n, std::uint32_t flags) {
  const bool keep = flags & kKeepComments;
  const std::string_view text(v, static_cast<std::size_t>(n));
  const auto close = text.find("*/", 2);
  if (close == std::string_view::npos) {
    if (keep && n > 2) captureBody(*e.comments, v + 2, n - 2);
    return {n, false};
  }
  const Pos b = static_cast<Pos>(close) - 2;
  if (keep && b > 0) captureBody(*e.comments, v + 2, b);
  if (b >= 3) readTags(e, v, b, flags);
  const Pos w = skipWhitespace(v + b + 4, n - b - 4);
  return {b + 4 + w, w > 0};
}

void blockComment(Engine& e, Pass& p) {
  Dialect& dialect = p.dialect;
  Cursors& cur = p.cursors;
  if (cur.readPos + 2 == cur.readEnd) {  // a bare "/*" at the limit ends the text
    cur.readPos = cur.readEnd;
    return;
  }
  if (dialect.mysql && isVersionedComment(p)) {
    cur.readPos += 3;
    cur.write('/');
    cur.write('*');
    cur.write('!');
    dialect.inVersionedComment = true;
    return;
  }
  const CommentSkip skip = skipDashStarComment(e, cur.view + cur.readPos, cur.viewEnd - cur.readPos, dialect.effective);
  cur.readPos += skip.consumed;
  if (skip.whitespaceAfter && cur.writePos > 0 && cur.last() != ' ') cur.write(' ');
}

void lineComment(Pass& p) {
  Cursors& cur = p.cursors;
  const char* lineFeed = findByte(cur.view + cur.readPos, cur.viewEnd - cur.readPos, '\n');
  if (lineFeed == nullptr) {
    cur.readPos = cur.readEnd;
    return;
  }
  cur.readPos = lineFeed - cur.view;
  cur.readPos += skipWhitespace(cur.view + cur.readPos, cur.viewEnd - cur.readPos);
}

}  // namespace tw::digest::internal
