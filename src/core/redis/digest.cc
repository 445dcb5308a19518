// The Redis command digest: split a command line into words, look the command
// up in the table, then walk the arguments once, showing the chosen ones in
// their prefix form and replacing the rest by "?", while counting them for the
// argument-count test.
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
#include "core/redis/digest.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/redis/commands.h"

namespace tw::redis {
namespace {

// ---- Byte classes -------------------------------------------------------

enum : std::uint8_t {
  kLetter = 1,      // A-Z, a-z
  kDigit = 2,       // 0-9
  kAsciiSpace = 4,  // tab, line feed, vertical tab, form feed, carriage return, space
  kSpaceLead = 8,   // first byte of a multi-byte white-space character
  kSpaceLast = 16,  // last byte of a multi-byte white-space character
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
    if (e.len > 1) t[e.bytes[e.len - 1]] |= kSpaceLast;
  }
  return t;
}();
static_assert(kByteClass[0xC2] == kSpaceLead && kByteClass[0xE2] == kSpaceLead);
// A lone continuation byte is never white space, only a hint to look back.
static_assert(kByteClass[0x85] == kSpaceLast && kByteClass[0xA0] == kSpaceLast);
static_assert(kByteClass['\v'] == kAsciiSpace && kByteClass[0x1C] == 0);

constexpr std::array<char, 256> kLower = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<char>(c);
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<char>(c + ('a' - 'A'));
  return t;
}();

inline std::uint8_t classOf(char c) { return kByteClass[static_cast<unsigned char>(c)]; }

inline bool isLetter(char c) { return (classOf(c) & kLetter) != 0; }
inline bool isDigit(char c) { return (classOf(c) & kDigit) != 0; }
inline bool isAsciiSpace(char c) { return (classOf(c) & kAsciiSpace) != 0; }
inline char toLower(char c) { return kLower[static_cast<unsigned char>(c)]; }

// ---- Eight bytes at a time -------------------------------------------------
//
// Words are a few bytes long: too short to repay a memchr call, long enough
// that a loop over single bytes costs more than a look at eight at once.

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = kOnes * 0x80;

// Eight bytes as one number, the byte at the lowest address lowest.
inline std::uint64_t load(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// The eight bytes from p (p < end), those at or past `end` read as 0, without
// reading outside [begin, end): near the end, the eight bytes that end the
// text are read and the ones before p shifted out.
inline std::uint64_t loadPadded(const char* begin, const char* p, const char* end) {
  if (end - p >= 8) return load(p);
  if (end - begin >= 8) return load(end - 8) >> (8 * (8 - (end - p)));
  std::uint64_t v = 0;
  for (int i = 0; p + i != end; ++i) v |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return v;
}

// The high bit of each byte of v that is a space, and maybe of bytes after
// the first one; only the first is used. A 0 byte is not a space.
inline std::uint64_t spaceBytes(std::uint64_t v) {
  const std::uint64_t x = v ^ (kOnes * ' ');
  return (x - kOnes) & ~x & kHighBits;
}

// The number of bytes before the first one marked in m, 8 if none is.
inline std::size_t bytesBefore(std::uint64_t m) {
  return static_cast<std::size_t>(std::countr_zero(m)) / 8;
}

// ---- White-space trimming -------------------------------------------------

// Length of the multi-byte white-space character that starts at p, or 0.
// Rare, so kept out of line: inlined, its loop crowds the hot code.
[[gnu::noinline]] std::size_t wideSpaceAt(const char* p, const char* end) {
  for (const Encoded& e : kWideSpaces)
    if (e.len <= end - p && std::memcmp(p, e.bytes.data(), e.len) == 0) return e.len;
  return 0;
}

// Length of the multi-byte white-space character that ends at `end`, or 0. A
// valid encoding ending the text is found from the end whatever precedes it.
[[gnu::noinline]] std::size_t wideSpaceBefore(const char* begin, const char* end) {
  for (const Encoded& e : kWideSpaces)
    if (e.len <= end - begin && std::memcmp(end - e.len, e.bytes.data(), e.len) == 0) return e.len;
  return 0;
}

// The first byte in [p, end) that does not start a white-space character (the
// space byte included), or end. The table lookup settles all but the lead
// bytes of multi-byte white space.
const char* skipSpace(const char* p, const char* end) {
  while (p != end) {
    const std::uint8_t cls = classOf(*p);
    if (cls & kAsciiSpace) {
      ++p;
      continue;
    }
    if (!(cls & kSpaceLead)) break;
    const std::size_t n = wideSpaceAt(p, end);
    if (n == 0) break;
    p += n;
  }
  return p;
}

// The end of [begin, end) without the white-space characters it ends with.
const char* trimEnd(const char* begin, const char* end) {
  while (end != begin) {
    const std::uint8_t cls = classOf(end[-1]);
    if (cls & kAsciiSpace) {
      --end;
      continue;
    }
    if (!(cls & kSpaceLast)) break;
    const std::size_t n = wideSpaceBefore(begin, end);
    if (n == 0) break;
    end -= n;
  }
  return end;
}

// Leading white space first, then trailing, as two separate passes: the
// trailing pass never sees what the leading pass removed.
std::string_view trimSpace(std::string_view s) {
  const char* end = s.data() + s.size();
  const char* begin = skipSpace(s.data(), end);
  return std::string_view(begin, static_cast<std::size_t>(trimEnd(begin, end) - begin));
}

// ---- Words -----------------------------------------------------------------

// The words of a command: the line split at every space byte, each part
// trimmed, empty parts skipped; then the extra words exactly as given.
//
// Skipping separators and leading white space in one loop gives the same
// words as splitting first: no white-space character contains a space byte,
// so none straddles a separator.
class Words {
 public:
  Words(std::string_view line, std::span<const std::string> extra)
      : begin_(line.data()), p_(line.data()), end_(line.data() + line.size()), extra_(extra) {}

  bool Next(std::string_view& word) {
    p_ = skipSpace(p_, end_);
    if (p_ != end_) {
      const char* start = p_;
      p_ = findSeparator(p_);
      word = std::string_view(start, static_cast<std::size_t>(trimEnd(start, p_) - start));
      return true;
    }
    if (nextExtra_ == extra_.size()) return false;
    word = extra_[nextExtra_++];
    return true;
  }

  // True while the words still come from the line rather than the extras.
  bool InLine() const { return nextExtra_ == 0; }

 private:
  // The first space byte at or after p (< end_), or end_. The last bytes of
  // the line are read as the eight that end it, when it has that many.
  const char* findSeparator(const char* p) const {
    for (; end_ - p >= 8; p += 8)
      if (const std::uint64_t m = spaceBytes(load(p))) return p + bytesBefore(m);
    if (p == end_) return p;
    const std::size_t n = bytesBefore(spaceBytes(loadPadded(begin_, p, end_)));
    return n < static_cast<std::size_t>(end_ - p) ? p + n : end_;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::span<const std::string> extra_;
  std::size_t nextExtra_ = 0;
};

// The first word as a lookup key: words of the line are lower-cased, extra
// words are looked up as given. At most kLongestCommandName bytes.
CommandName commandName(std::string_view word, bool lowerCase) {
  CommandName name;
  name.size = word.size();
  for (std::size_t i = 0; i < word.size(); ++i) name.bytes[i] = lowerCase ? toLower(word[i]) : word[i];
  return name;
}

bool contains(std::span<const std::string_view> set, std::string_view word) {
  return std::find(set.begin(), set.end(), word) != set.end();
}

// ---- Output ----------------------------------------------------------------

// Writes the digest straight into the caller's string, first sized to a bound
// no digest of the input can exceed, so bytes are stored without a capacity
// test each; Finish() cuts the string to what was written.
class Output {
 public:
  Output(std::string& s, std::size_t bound) : s_(s) {
    s_.resize(bound);
    p_ = s_.data();
  }

  // The bound for `line` and `extra`. The name takes at most 16 bytes (and
  // is copied as 16); a subcommand word takes a space and at most its own
  // size; so does each argument from the line (" ?", or a space and the
  // prefix form, which is never longer than the word), and a separator
  // follows all such words but the last: line.size() + 1 for them all. An
  // extra word takes at most its size plus 3 (" \"\""); a closing
  // " invalidargcount" replaces the arguments and takes 16. So 16 + 1 + 16
  // bytes on top would do; 64 leaves room to spare.
  static std::size_t Bound(std::string_view line, std::span<const std::string> extra) {
    std::size_t n = line.size() + 64;
    for (const std::string& e : extra) n += e.size() + 3;
    return n;
  }

  std::size_t Size() const { return static_cast<std::size_t>(p_ - s_.data()); }
  void Truncate(std::size_t size) { p_ = s_.data() + size; }
  char* At() const { return p_; }
  void MoveTo(char* p) { p_ = p; }

  void Put(char c) { *p_++ = c; }
  void Put(std::string_view t) {
    std::memcpy(p_, t.data(), t.size());
    p_ += t.size();
  }
  // The command name, copied as its zero-padded key: a fixed 16-byte copy.
  void PutName(const Command& cmd) {
    std::memcpy(p_, cmd.key.data(), sizeof cmd.key);
    p_ += cmd.name.size();
  }

  // A shown argument: its leading ASCII letters and the byte after them,
  // unless that byte is a digit, then "?" if anything was cut. A character of
  // several UTF-8 bytes after the letters is cut after its first byte; an
  // ASCII white-space byte there is cut but not written (the prefix is
  // trimmed, and only that byte can be white space in it).
  void PutShown(std::string_view arg) {
    if (arg.empty()) {
      Put(" \"\"");  // only an extra word can be empty
      return;
    }
    Put(' ');
    const char* p = arg.data();
    const char* end = p + arg.size();
    for (; p != end && isLetter(*p); ++p) Put(toLower(*p));
    if (p == end) return;
    if (!isDigit(*p)) {
      if (!isAsciiSpace(*p)) Put(*p);
      ++p;
    }
    if (p != end) Put('?');
  }

  // Removes trailing " ? ?" pairs, so a run of replaced arguments at the end
  // reads as one " ?".
  void FoldTrailingReplaced() {
    while (Size() >= 4 && std::memcmp(p_ - 4, " ? ?", 4) == 0) p_ -= 2;
  }

  void Finish() { s_.resize(Size()); }

 private:
  std::string& s_;
  char* p_;
};

// Writes a space and the second word, trimmed and lower-cased, at `at`: the
// subcommand word when it is one of the command's. Returns the end of what
// it wrote then, or null when the word is no subcommand. Kept out of line:
// few commands have subcommands.
[[gnu::noinline]] char* putSubcommand(const Command& cmd, std::string_view word, char* at) {
  char* p = at;
  *p++ = ' ';
  for (char c : trimSpace(word)) *p++ = toLower(c);
  const std::string_view sub(at + 1, static_cast<std::size_t>(p - at - 1));
  return contains(cmd.subCmds, sub) ? p : nullptr;
}

}  // namespace

void Digest(std::string_view line, std::span<const std::string> extra, std::string& verb,
            std::string& digest) {
  verb.clear();
  digest.clear();

  Words words(line, extra);
  std::string_view word;
  if (!words.Next(word) || word.size() > kLongestCommandName) return;
  const Command* cmd = FindCommand(commandName(word, words.InLine()));
  if (cmd == nullptr) return;
  verb.assign(cmd->name);

  Output out(digest, Output::Bound(line, extra));
  out.PutName(*cmd);
  bool pending = false;  // `word` already holds the first argument
  if (!cmd->subCmds.empty()) {
    if (!words.Next(word)) {
      out.Finish();  // the bare name, without a count test
      return;
    }
    if (char* end = putSubcommand(*cmd, word, out.At())) {
      out.MoveTo(end);
    } else if (contains(cmd->subCmds, std::string_view())) {
      pending = true;  // the second word is an ordinary argument
    } else {
      out.Put(" unknown");
      out.Finish();
      return;
    }
  }

  // The walk: shown arguments in prefix form, others "?"; one argument past
  // the highest shown position becomes "?" and the rest are only counted.
  // Counting stops as soon as the count test is settled.
  const std::size_t header = out.Size();
  const std::uint32_t walked =
      cmd->showAll ? kNoLimit : static_cast<std::uint32_t>(std::bit_width(cmd->shown)) + 1;
  const std::uint32_t stopAt =
      cmd->maxArgs == kNoLimit ? std::max(walked, cmd->minArgs) : cmd->maxArgs + 1;
  std::uint32_t count = 0;
  for (; count < stopAt; ++count) {
    if (pending) {
      pending = false;
    } else if (!words.Next(word)) {
      break;
    }
    if (count >= walked) continue;
    if (cmd->showAll || (cmd->shown >> count & 1)) {
      out.PutShown(word);
    } else {
      out.Put(" ?");
    }
  }
  if (count < cmd->minArgs || count > cmd->maxArgs) {
    out.Truncate(header);
    out.Put(" invalidargcount");
  } else {
    out.FoldTrailingReplaced();
  }
  out.Finish();
}

std::pair<std::string, std::string> Digest(std::string_view line,
                                           std::span<const std::string> extra) {
  std::pair<std::string, std::string> result;
  Digest(line, extra, result.first, result.second);
  return result;
}

}  // namespace tw::redis
