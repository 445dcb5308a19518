// Fuzzes the Redis digest. The input is split at NUL bytes: the first piece
// is the command line, the others (at most 8) are extra words. Checks that
// the result is deterministic, that the verb is empty or the lower-cased
// first word, and that the digest has its fixed shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/redis/digest.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool lowerEquals(std::string_view s, std::string_view lowerCase) {
  if (s.size() != lowerCase.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (lower(s[i]) != lowerCase[i]) return false;
  return true;
}

// Bytes that may surround a word of the line: the separator, ASCII white
// space, and the bytes of multi-byte white space.
bool mayBeBlank(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D) || c >= 0x80; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view line = input.substr(0, nul);
  std::vector<std::string> extra;
  if (nul != std::string_view::npos) {
    std::string_view rest = input.substr(nul + 1);
    while (extra.size() < 8) {
      const std::size_t end = rest.find('\0');
      extra.emplace_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }

  std::string verb, digest;
  tw::redis::Digest(line, extra, verb, digest);
  std::string verb2 = "stale", digest2 = "stale digest ? ?";
  tw::redis::Digest(line, extra, verb2, digest2);
  check(verb == verb2 && digest == digest2);

  check(verb.empty() == digest.empty());
  check(!digest.ends_with(" ? ?"));
  if (verb.empty()) return 0;
  check(digest.starts_with(verb));
  check(digest.size() == verb.size() || digest[verb.size()] == ' ');
  for (char c : verb) check(c >= 'a' && c <= 'z');

  // The verb is the first word: of the line, lower-cased, when the line has
  // any word; otherwise the first extra word exactly.
  const std::size_t start = [&] {
    std::size_t i = 0;
    while (i < line.size() && mayBeBlank(static_cast<unsigned char>(line[i]))) ++i;
    return i;
  }();
  if (start < line.size()) {
    check(lowerEquals(line.substr(start, verb.size()), verb));
    const std::size_t after = start + verb.size();
    check(after == line.size() || mayBeBlank(static_cast<unsigned char>(line[after])));
  } else {
    check(!extra.empty() && extra.front() == verb);
  }

  // Words of the line are never blank, so without extras every item of the
  // digest is non-empty and single-spaced.
  if (extra.empty()) {
    check(digest.back() != ' ');
    check(digest.find("  ") == std::string::npos);
  }
  return 0;
}
