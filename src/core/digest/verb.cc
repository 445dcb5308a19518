// The verb: the first lower-case word of the digest, after any versioned
// comments, whitespace and opening parentheses. No list of known
// statements: whatever word the digest starts with is the verb.
#include <algorithm>

#include "core/digest/pass.h"

namespace tw::digest::internal {

namespace {

// The end of the run of lower-case letters and "_" that starts at v[from],
// at n at the latest. A verb's length varies from record to record, so a
// loop over its letters would end in a branch guessed wrong; its end is
// found in sixteen bytes at once instead, when `readable` bytes allow it.
// The digest's first bytes were among the first it wrote, well before the
// pass ended, so the load seldom waits for those stores.
Pos verbEnd(const char* v, Pos from, Pos n, Pos readable) {
  Pos i = from;
  if (from + 16 <= readable) {
    const Pos run = lowerRun16(v + from);
    // Bytes past the digest count for nothing: n ends the verb.
    if (run < 16) return std::min(from + run, n);
    i = from + 16;
  }
  while (i < n && (isLower(v[i]) || v[i] == '_')) ++i;
  return std::min(i, n);
}

// The verb that starts at text[p]: its lower-case letters and "_", or
// nothing when they run into a non-ASCII byte ("selectä" is no verb).
std::string_view verbAt(const char* text, Pos p, Pos n, Pos readable) {
  const Pos q = isLower(text[p]) ? verbEnd(text, p, n, readable) : p;
  if (q < n && static_cast<unsigned char>(text[q]) >= 0x7F) return {};
  return {text + p, static_cast<std::size_t>(q - p)};
}

// The verb after whatever comes before it.
[[gnu::noinline]] std::string_view verbAfter(const char* text, Pos n, Pos readable) {
  const std::string_view t(text, static_cast<std::size_t>(n));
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
    return verbAt(text, p, n, readable);
  }
  return {};
}

}  // namespace

// Nearly every digest starts with its verb: that case alone stays here, so
// it needs no registers saved.
std::string_view getVerb(const char* text, Pos n, Pos readable) {
  if (n > 0 && isLower(text[0])) return verbAt(text, 0, n, readable);
  return verbAfter(text, n, readable);
}

}  // namespace tw::digest::internal
