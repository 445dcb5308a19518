// The verb: the first lower-case word of the digest, after any versioned
// comments, whitespace and opening parentheses. No list of known
// statements: whatever word the digest starts with is the verb.
#include <algorithm>

#include "core/digest/pass.h"

namespace tw::digest::internal {

namespace {

// The length of the run of lower-case letters and "_" at v: the rest of a
// verb after its first letter. A byte at a time: the digest text was just
// written, and a wide load across several of those stores would wait for
// them to complete.
Pos verbTail(const char* v, Pos n) {
  Pos i = 0;
  while (i < n && (isLower(v[i]) || v[i] == '_')) ++i;
  return i;
}

}  // namespace

std::string_view getVerb(const char* text, Pos n, Pos readable) {
  const std::string_view t(text, static_cast<std::size_t>(n));
#ifdef __SSE2__
  // Most digests start with their verb. Its length varies from record to
  // record, so a loop over its letters ends in a branch guessed wrong; its
  // end is found in the lanes of one load instead. The digest's first
  // bytes were the first it wrote, well before the pass ended, so the
  // load seldom waits for those stores.
  if (n > 0 && readable >= 16 && isLower(text[0])) {
    const __m128i in = load16(text);
    const Pos run = leadingSet16(lanes16(inRange16(in, 'a', 'z'), equal16(in, '_')));
    if (run < 16 || n <= 16) {
      // Lanes past the digest count for nothing: it ends the verb.
      const Pos q = std::min(run, n);
      if (q < n && static_cast<unsigned char>(text[q]) >= 0x7F) return {};
      return t.substr(0, static_cast<std::size_t>(q));
    }
  }
#endif
  Pos p = 0;
  while (p < n) {
    if (t[p] == '/' && t.compare(static_cast<std::size_t>(p), 3, "/*!") == 0) {
      const auto close = t.find("*/", static_cast<std::size_t>(p + 2));
      if (close == std::string_view::npos) return {};
      p = static_cast<Pos>(close) + 2;
      continue;
    }
    if (isWhitespace(t[p])) {
      p += skipWhitespace(text + p, n - p);
      continue;
    }
    if (t[p] == '(') {
      ++p;
      continue;
    }
    const Pos q = p < n && isLower(t[p]) ? p + 1 + verbTail(text + p + 1, n - p - 1) : p;
    // A word that runs into a non-ASCII byte is not a verb: "selectä".
    if (q < n && static_cast<unsigned char>(t[q]) >= 0x7F) return {};
    return t.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(q - p));
  }
  return {};
}

}  // namespace tw::digest::internal
