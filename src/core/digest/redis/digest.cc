// The Redis command digest: split a command line into words, look the command
// up in the table, test the argument count, then walk the arguments once,
// showing the chosen ones in their prefix form and replacing the rest by "?".
//
// Words are views into the caller's line; lower-casing happens only when bytes
// are written out, which gives the same text as lower-casing the line first
// because lower-casing changes no byte class used here. Output goes into the
// caller's strings, so a call allocates only when a result outgrows them.
//
// Quotes and backslashes mean nothing: a quoted argument with spaces is
// several words, and a tab does not split words. Word trimming uses Unicode
// white space decoded from UTF-8; a byte that does not start a valid UTF-8
// sequence is never white space.
#include "core/digest/redis/digest.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "core/digest/redis/commands.h"

namespace tw::redis {
namespace {

// ---- Byte classes -------------------------------------------------------

enum : std::uint8_t {
  kLetter = 1,      // A-Z, a-z
  kDigit = 2,       // 0-9
  kAsciiSpace = 4,  // tab, line feed, vertical tab, form feed, carriage return, space
  kSpaceLead = 8,   // first byte of a multi-byte white-space character
};

// The Unicode White_Space characters, all 25 of them.
constexpr char32_t kWhiteSpace[] = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};
static_assert(std::size(kWhiteSpace) == 25);

// UTF-8 encoding of one code point below U+10000.
struct Encoded {
  std::uint8_t len = 0;
  std::array<std::uint8_t, 3> bytes{};
};

constexpr Encoded encode(char32_t c) {
  auto byte = [](char32_t b) { return static_cast<std::uint8_t>(b); };
  if (c < 0x80) return {1, {byte(c)}};
  if (c < 0x800) return {2, {byte(0xC0 | (c >> 6)), byte(0x80 | (c & 0x3F))}};
  return {3, {byte(0xE0 | (c >> 12)), byte(0x80 | ((c >> 6) & 0x3F)), byte(0x80 | (c & 0x3F))}};
}

constexpr std::size_t kWideSpaceCount = [] {
  std::size_t n = 0;
  for (char32_t c : kWhiteSpace) n += c >= 0x80;
  return n;
}();

// The multi-byte white-space characters as their UTF-8 byte strings.
constexpr auto kWideSpaces = [] {
  std::array<Encoded, kWideSpaceCount> t{};
  std::size_t n = 0;
  for (char32_t c : kWhiteSpace)
    if (c >= 0x80) t[n++] = encode(c);
  return t;
}();

constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kLetter;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kLetter;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kDigit;
  for (char32_t c : kWhiteSpace) {
    const Encoded e = encode(c);
    t[e.bytes[0]] |= e.len == 1 ? kAsciiSpace : kSpaceLead;
  }
  return t;
}();
static_assert(kByteClass[0xC2] == kSpaceLead && kByteClass[0xE2] == kSpaceLead);
// A lone continuation byte is never white space.
static_assert(kByteClass[0x85] == 0 && kByteClass[0xA0] == 0);
static_assert(kByteClass['\v'] == kAsciiSpace && kByteClass[0x1C] == 0);

constexpr std::array<char, 256> kLower = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<char>(c);
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<char>(c + ('a' - 'A'));
  return t;
}();

inline std::uint8_t classOf(char c) { return kByteClass[static_cast<unsigned char>(c)]; }

// True when c is an ASCII digit.
inline bool isDigitByte(char c) { return (classOf(c) & kDigit) != 0; }

// True when c is not an ASCII letter: digits, punctuation, white space and
// every byte from 0x80 up.
inline bool isDiscardByte(char c) { return (classOf(c) & kLetter) == 0; }

// ---- White-space trimming -------------------------------------------------

// Length of the white-space character that `s` starts with, or 0.
inline std::size_t spaceAtFront(std::string_view s) {
  const std::uint8_t cls = classOf(s[0]);
  if (cls & kAsciiSpace) return 1;
  if (!(cls & kSpaceLead)) return 0;
  for (const Encoded& e : kWideSpaces)
    if (e.len <= s.size() && std::memcmp(s.data(), e.bytes.data(), e.len) == 0) return e.len;
  return 0;
}

// Length of the white-space character that `s` ends with, or 0. A valid
// encoding ending the text is found from the end whatever precedes it.
inline std::size_t spaceAtBack(std::string_view s) {
  const unsigned char last = static_cast<unsigned char>(s.back());
  if (last < 0x80) return (classOf(s.back()) & kAsciiSpace) ? 1 : 0;
  for (const Encoded& e : kWideSpaces)
    if (e.len <= s.size() && std::memcmp(s.data() + s.size() - e.len, e.bytes.data(), e.len) == 0)
      return e.len;
  return 0;
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    const std::size_t n = spaceAtFront(s);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    const std::size_t n = spaceAtBack(s);
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

void appendLower(std::string& out, std::string_view s) {
  const std::size_t at = out.size();
  out.append(s);
  for (std::size_t i = at; i < out.size(); ++i) out[i] = kLower[static_cast<unsigned char>(out[i])];
}

// ---- Words -----------------------------------------------------------------

// The words of a command: the line split at every space byte, each part
// trimmed, empty parts skipped; then the extra words exactly as given.
class Words {
 public:
  Words(std::string_view line, std::span<const std::string> extra) : rest_(line), extra_(extra) {}

  bool Next(std::string_view& word) {
    while (!rest_.empty()) {
      const std::size_t space = rest_.find(' ');
      std::string_view part = rest_.substr(0, space);
      rest_.remove_prefix(space == std::string_view::npos ? rest_.size() : space + 1);
      part = trimSpace(part);
      if (!part.empty()) {
        word = part;
        return true;
      }
    }
    if (nextExtra_ == extra_.size()) return false;
    word = extra_[nextExtra_++];
    return true;
  }

  // True while the words still come from the line rather than the extras.
  bool InLine() const { return nextExtra_ == 0; }

 private:
  std::string_view rest_;
  std::span<const std::string> extra_;
  std::size_t nextExtra_ = 0;
};

// ---- Digest pieces ---------------------------------------------------------

// The leading ASCII letters of a shown argument and the byte after them,
// unless that byte is a digit, then "?" if anything was cut. A character of
// several UTF-8 bytes after the letters is cut after its first byte.
void appendPrefixForm(std::string& out, std::string_view arg) {
  std::size_t cut = 0;
  while (cut < arg.size() && !isDiscardByte(arg[cut])) ++cut;
  // The first digit can only be the first discard byte: it is never kept.
  if (cut < arg.size() && !isDigitByte(arg[cut])) ++cut;
  if (cut > 0) appendLower(out, trimSpace(arg.substr(0, cut)));
  if (cut < arg.size()) out += '?';
}

// Removes trailing " ? ?" pairs, so a run of replaced arguments at the end
// reads as one " ?".
void foldTrailingReplaced(std::string& out) {
  constexpr std::string_view kPair = " ? ?";
  while (out.size() >= kPair.size() && std::string_view(out).ends_with(kPair))
    out.resize(out.size() - 2);
}

}  // namespace

void Digest(std::string_view line, std::span<const std::string> extra, std::string& verb,
            std::string& digest) {
  verb.clear();
  digest.clear();

  // One pass to count the words and keep the first two.
  Words words(line, extra);
  std::string_view first, second, word;
  std::size_t count = 0;
  bool firstInLine = false;
  while (words.Next(word)) {
    if (count == 0) {
      first = word;
      firstInLine = words.InLine();
    } else if (count == 1) {
      second = word;
    }
    ++count;
  }
  if (count == 0 || first.size() > kLongestCommandName) return;

  // Extra words are looked up as given; words of the line are lower-cased.
  if (firstInLine) {
    appendLower(verb, first);
  } else {
    verb.assign(first);
  }
  const auto found = redisCmdMap().find(verb);
  if (found == redisCmdMap().end()) {
    verb.clear();
    return;
  }
  const redisCmdType& cmd = found->second;

  digest.assign(verb);
  std::uint32_t argCount = static_cast<std::uint32_t>(count - 1);
  std::size_t skip = 1;  // words before the first argument
  if (cmd.subCmd) {
    if (count == 1) return;  // the bare name, without a count test
    digest += ' ';
    appendLower(digest, trimSpace(second));
    if (cmd.subCmd->contains(std::string_view(digest).substr(verb.size() + 1))) {
      argCount = static_cast<std::uint32_t>(count - 2);
      skip = 2;
    } else {
      digest.resize(verb.size());
      if (!cmd.subCmd->contains(std::string_view())) {
        digest += " unknown";
        return;
      }
    }
  }

  if (argCount < cmd.minArgs || argCount > cmd.maxArgs) {
    digest += " invalidargcount";
    return;
  }
  if (cmd.digest.empty()) {
    if (argCount > 0) digest += " ?";
    return;
  }

  // The walk: shown arguments in prefix form, others "?"; once the list of
  // positions is used up, one more argument becomes "?" and the rest are
  // dropped.
  Words args(line, extra);
  for (std::size_t i = 0; i < skip; ++i) args.Next(word);
  const bool showAll = cmd.digest.front() == kShowAll;
  const std::size_t listed = cmd.digest.size();
  std::size_t j = 0;
  bool lastReplaced = false;
  for (std::int64_t k = 0; args.Next(word); ++k) {
    if (!showAll) {
      if (j == listed && lastReplaced) break;
      if (j == listed || cmd.digest[j] != k) {
        digest += " ?";
        lastReplaced = true;
        continue;
      }
    }
    if (word.empty()) {
      digest += " \"\"";  // only an extra word can be empty
    } else {
      digest += ' ';
      appendPrefixForm(digest, word);
    }
    lastReplaced = false;
    ++j;
  }
  foldTrailingReplaced(digest);
}

std::pair<std::string, std::string> Digest(std::string_view line,
                                           std::span<const std::string> extra) {
  std::pair<std::string, std::string> result;
  Digest(line, extra, result.first, result.second);
  return result;
}

}  // namespace tw::redis
