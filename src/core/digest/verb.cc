// The verb: the first lower-case word of the digest, after any versioned
// comments, whitespace and opening parentheses. No list of known
// statements: whatever word the digest starts with is the verb.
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

std::string_view getVerb(const char* text, Pos n) {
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
    const Pos q = p < n && isLower(t[p]) ? p + 1 + verbTail(text + p + 1, n - p - 1) : p;
    // A word that runs into a non-ASCII byte is not a verb: "selectä".
    if (q < n && static_cast<unsigned char>(t[q]) >= 0x7F) return {};
    return t.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(q - p));
  }
  return {};
}

}  // namespace tw::digest::internal
