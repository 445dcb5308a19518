// Byte classes and scanners of the SQL digest pass.
//
// Every scanner takes a view (pointer and length) that begins at the current
// read position, never reads past it, never allocates and never fails. The
// engine works on raw bytes: nothing is decoded as UTF-8, bytes 0x80..0xFF
// are never letters, and the single byte 0xA0 counts as whitespace.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

// The vector code of the pass lives here alone, behind a few functions
// (lanes of sixteen bytes, blocks of lanes, copies of runs of letters):
// SSE2 where the target has it, else byte loops that give the same
// results. A build with TW_SCALAR (cmake -DTW_SCALAR=ON) takes the byte
// loops on any target, so that they are built and tested too.
#if defined(__SSE2__) && !defined(TW_SCALAR)
#define TW_SIMD 1
#include <emmintrin.h>
#else
#define TW_SIMD 0
#endif

namespace tw::digest::internal {

using Pos = std::int64_t;

enum : std::uint16_t {
  kSpace = 1 << 0,
  kLetter = 1 << 1,
  kDigit = 1 << 2,
  kWord = 1 << 3,       // letter, digit, underscore
  kHex = 1 << 4,        // digit, a-f, A-F
  kHexLetter = 1 << 5,  // a-f, A-F
  kTerminator = 1 << 6, // ends a value in a VALUES list at depth 0
  kLower = 1 << 7,
  kPlainWord = 1 << 8,    // copied as is (lower-cased) inside a word: letters, "$"
  kNumberStart = 1 << 9,  // may start a number literal: digit, ".", "-", "+"
  kListStop = 1 << 10,    // matters inside a VALUES tuple: quotes, parentheses, ",", "/"
};

// Whitespace is 0x00..0x20 and 0xA0; letters and digits are ASCII only.
inline constexpr std::array<std::uint16_t, 256> kByteClass = [] {
  std::array<std::uint16_t, 256> t{};
  for (int c = 0; c <= 0x20; ++c) t[c] |= kSpace;
  t[0xA0] |= kSpace;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kDigit | kWord | kHex | kTerminator;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kLetter | kLower | kWord | kTerminator;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kLetter | kWord | kTerminator;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= kHex | kHexLetter;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= kHex | kHexLetter;
  t['_'] |= kWord | kTerminator;
  for (unsigned char c : {'=', '<', '>', '`', '#', '"', '+', '-', '*', '/', '%', ';'}) t[c] |= kTerminator;
  for (int c = 0; c < 256; ++c)
    if (t[c] & kLetter) t[c] |= kPlainWord;
  t['$'] |= kPlainWord;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kNumberStart;
  for (unsigned char c : {'.', '-', '+'}) t[c] |= kNumberStart;
  for (unsigned char c : {'\'', '"', '(', ')', ',', '/'}) t[c] |= kListStop;
  return t;
}();

// What a byte starts in the main loop of the pass, one case each. kWord,
// kDigit and kBlank are most bytes of a query; kPunctuation bytes start no
// literal, comment or name in any dialect: "(", ")", ",", "=". The main
// loop tells the common ones apart with a few compares, and the rest with a
// table of their own: one jump through a table for every byte would be a
// guess of the branch predictor that goes wrong far more often.
enum class Starts : std::uint8_t {
  kWord,         // a letter
  kBlank,        // whitespace
  kPunctuation,  // anything not listed below
  kDigit,
  kSemicolon,    // statement ends
  // From here on the bytes that start something only in some dialect or
  // before some byte.
  kQuote,        // "'" and '"': strings, or names in ANSI_QUOTES
  kBacktick,     // MySQL names
  kBracket,      // SQL Server names, PostgreSQL arrays
  kDollar,       // PostgreSQL dollar quotes and parameters
  kDash,         // "--" comments, signs
  kPlus,         // signs
  kSlash,        // "/*" comments
  kStar,         // "*/" ending a versioned comment
  kHash,         // MySQL "#" comments
  kDot,          // numbers (.5), dots between names
  kUnderscore,   // MySQL introducers (_utf8'x')
};

inline constexpr std::array<Starts, 256> kStarts = [] {
  std::array<Starts, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const std::uint16_t cls = kByteClass[c];
    if (cls & kSpace) {
      t[c] = Starts::kBlank;
    } else if (cls & kLetter) {
      t[c] = Starts::kWord;
    } else if (cls & kDigit) {
      t[c] = Starts::kDigit;
    } else {
      t[c] = Starts::kPunctuation;
    }
  }
  t['\''] = t['"'] = Starts::kQuote;
  t['`'] = Starts::kBacktick;
  t['['] = Starts::kBracket;
  t['$'] = Starts::kDollar;
  t['-'] = Starts::kDash;
  t['+'] = Starts::kPlus;
  t['/'] = Starts::kSlash;
  t['*'] = Starts::kStar;
  t['#'] = Starts::kHash;
  t[';'] = Starts::kSemicolon;
  t['.'] = Starts::kDot;
  t['_'] = Starts::kUnderscore;
  return t;
}();
static_assert(kByteClass[0xA0] & kSpace);
static_assert(!(kByteClass['$'] & kWord));
static_assert(kByteClass['_'] & kTerminator);

inline bool is(char c, std::uint16_t cls) { return (kByteClass[static_cast<std::uint8_t>(c)] & cls) != 0; }
inline bool isWhitespace(char c) { return is(c, kSpace); }
inline bool isLetter(char c) { return is(c, kLetter); }
inline bool isDigit(char c) { return is(c, kDigit); }
inline bool isLower(char c) { return is(c, kLower); }
inline bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool isWordByte(char c) { return is(c, kWord); }
inline bool isAlphanumeric(char c) { return is(c, kLetter | kDigit); }
inline bool isHexDigit(char c) { return is(c, kHex); }
inline bool isHexLetter(char c) { return is(c, kHexLetter); }
inline bool isValueTerminator(char c) { return is(c, kTerminator); }
inline char toLower(char c) { return isUpper(c) ? static_cast<char>(c + ('a' - 'A')) : c; }

template <std::uint16_t kClass>
inline Pos skipClass(const char* v, Pos n) {
  Pos i = 0;
  while (i < n && is(v[i], kClass)) ++i;
  return i;
}

template <std::uint16_t kClass>
inline Pos skipClassNot(const char* v, Pos n) {
  Pos i = 0;
  while (i < n && !is(v[i], kClass)) ++i;
  return i;
}

inline Pos skipWhitespace(const char* v, Pos n) { return skipClass<kSpace>(v, n); }
inline Pos skipNonwhitespace(const char* v, Pos n) { return skipClassNot<kSpace>(v, n); }
inline Pos skipAlphanumeric(const char* v, Pos n) { return skipClass<kLetter | kDigit>(v, n); }
inline Pos skipDigitLiteral(const char* v, Pos n) { return skipClass<kDigit>(v, n); }
inline Pos skipHexLiteral(const char* v, Pos n) { return skipClass<kHex>(v, n); }
inline Pos skipWordBytes(const char* v, Pos n) { return skipClass<kWord>(v, n); }

// Word bytes, and "$" anywhere but first: PostgreSQL names may hold "$".
inline Pos skipWord(const char* v, Pos n) {
  Pos i = 0;
  while (i < n && (isWordByte(v[i]) || (v[i] == '$' && i > 0))) ++i;
  return i;
}

#if TW_SIMD
// Sixteen bytes at once, for the scanners whose runs are short but many.
// Bytes of 0x80 and above compare as negative, so they never fall in an
// ASCII range; lanes16 turns lanes set in either vector into bit i.
inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Shifted so that `lo` lands on -128, a byte is in [lo, hi] when it is
// below -128 + (hi - lo + 1): one signed compare instead of two.
inline __m128i inRange16(__m128i in, char lo, char hi) {
  return _mm_cmplt_epi8(_mm_add_epi8(in, _mm_set1_epi8(static_cast<char>(0x80 - lo))),
                        _mm_set1_epi8(static_cast<char>(-128 + (hi - lo + 1))));
}
inline __m128i equal16(__m128i in, char c) { return _mm_cmpeq_epi8(in, _mm_set1_epi8(c)); }
// Lanes of letters, either case: setting 0x20 makes a letter of no other byte.
inline __m128i letters16(__m128i in) { return inRange16(_mm_or_si128(in, _mm_set1_epi8(0x20)), 'a', 'z'); }
inline unsigned lanes16(__m128i a, __m128i b) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(a, b)));
}
// The number of lanes before the first clear one: 16 when all are set.
inline int leadingSet16(unsigned mask) { return __builtin_ctz(~mask); }

#endif

// How many of the sixteen bytes at p, from the first, are lower-case
// letters or "_" (16 when all are).
inline int lowerRun16(const char* p) {
#if TW_SIMD
  const __m128i in = load16(p);
  return leadingSet16(lanes16(inRange16(in, 'a', 'z'), equal16(in, '_')));
#else
  int i = 0;
  while (i < 16 && (isLower(p[i]) || p[i] == '_')) ++i;
  return i;
#endif
}

// Name bytes (letters, digits, "$" and "_") of x, lower-cased eight at
// once. Among them only the upper-case letters have bit 0x20 clear both in
// the byte and in the byte plus one ("_" + 1 is 0x60), and no name byte
// carries into its neighbour. Other bytes may come out wrong.
inline std::uint64_t lowerNameBytes64(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kCase = 0x2020202020202020ull;
  return x | (~(x + kOnes) & kCase);
}

template <typename T>
inline T loadAt(const char* p) {
  T x;
  std::memcpy(&x, p, sizeof(T));
  return x;
}
template <typename T>
inline void storeAt(char* p, T x) {
  std::memcpy(p, &x, sizeof(T));
}

// Copies the n name bytes (letters, digits, "$" and "_") at v[from] down
// to v[to] (to <= from), letters lower-cased, and writes nothing but
// v[to, to + n). A wider store that put the unread text back as it was
// would make the next load of that text wait until the store completes:
// the processor forwards a store only to a load that lies wholly inside
// it. Head and tail may overlap, so both are read before either is
// written.
inline void copyLoweredExact(char* v, Pos from, Pos to, Pos n) {
#if TW_SIMD
  if (n >= 16) {
    const auto lowered = [](__m128i in) {
      return _mm_or_si128(in, _mm_andnot_si128(_mm_add_epi8(in, _mm_set1_epi8(1)), _mm_set1_epi8(0x20)));
    };
    const __m128i tail = lowered(load16(v + from + n - 16));
    for (Pos j = 0; j < n - 16; j += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(v + to + j), lowered(load16(v + from + j)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + to + n - 16), tail);
    return;
  }
#endif
  if (n >= 8) {
    const std::uint64_t tail = lowerNameBytes64(loadAt<std::uint64_t>(v + from + n - 8));
    for (Pos j = 0; j < n - 8; j += 8) storeAt(v + to + j, lowerNameBytes64(loadAt<std::uint64_t>(v + from + j)));
    storeAt(v + to + n - 8, tail);
  } else if (n >= 4) {
    const auto head = static_cast<std::uint32_t>(lowerNameBytes64(loadAt<std::uint32_t>(v + from)));
    const auto tail = static_cast<std::uint32_t>(lowerNameBytes64(loadAt<std::uint32_t>(v + from + n - 4)));
    storeAt(v + to, head);
    storeAt(v + to + n - 4, tail);
  } else if (n >= 2) {
    const auto head = static_cast<std::uint16_t>(lowerNameBytes64(loadAt<std::uint16_t>(v + from)));
    const auto tail = static_cast<std::uint16_t>(lowerNameBytes64(loadAt<std::uint16_t>(v + from + n - 2)));
    storeAt(v + to, head);
    storeAt(v + to + n - 2, tail);
  } else if (n == 1) {
    v[to] = static_cast<char>(lowerNameBytes64(static_cast<unsigned char>(v[from])));
  }
}

// Copies the run of letters and "$" at v[from] down to v[to] (to <= from),
// lower-cased, and returns its length; the run ends at `end` at the latest.
// The run is found sixteen bytes at a time: a word is mostly letters, and a
// byte loop costs about ten instructions a letter and a mispredicted branch
// at its end. Nothing past the run is written. `low` (<= 0) is the lowest
// index of `v` that lies in the caller's buffer: near the end, the last
// sixteen bytes are loaded instead.
inline Pos copyLetterRun(char* v, Pos from, Pos to, Pos end, [[maybe_unused]] Pos low) {
  Pos n = 0;
#if TW_SIMD
  const auto plainMask = [](__m128i in) { return lanes16(letters16(in), equal16(in, '$')); };
  while (from + n + 16 <= end) {
    const int run = leadingSet16(plainMask(load16(v + from + n)));
    copyLoweredExact(v, from + n, to + n, run);
    n += run;
    if (run < 16) return n;
  }
  if (from + n == end) return n;
  // The tail: v[from + n] is lane k of the sixteen bytes that end at `end`.
  const int k = static_cast<int>(from + n - (end - 16));
  if (end - 16 >= low) {
    const int run = leadingSet16(plainMask(load16(v + end - 16)) >> k);  // at most 16 - k
    copyLoweredExact(v, from + n, to + n, run);
    return n + run;
  }
#endif
  const Pos start = n;
  while (from + n < end && is(v[from + n], kPlainWord)) ++n;
  copyLoweredExact(v, from + start, to + start, n - start);
  return n;
}

// The lanes of the kBlockLanes bytes from v[from]: bit i stands for
// v[from + i], and bytes at or past `end` are in no lane. Reads sixteen
// bytes at a time, each chunk where it stands or, if it would reach past
// `end`, the sixteen bytes that end there, so `end - 16` must lie in the
// caller's buffer. Thirty-two lanes: runs of words are short, and classing
// more bytes at once cost more than it saved. The byte after a word is
// tested for a digit on its own, not classed with the rest: one look at
// one byte costs less than a class for every byte of the block.
inline constexpr int kBlockLanes = 32;
struct BlockLanes {
  std::uint64_t word;   // letters, "$" and "_"
  std::uint64_t space;  // 0x00..0x20 and 0xA0
};

#if TW_SIMD
inline std::uint64_t wordLanes16(__m128i in) {
  return lanes16(letters16(in), _mm_or_si128(equal16(in, '$'), equal16(in, '_')));
}
inline std::uint64_t spaceLanes16(__m128i in) {
  const __m128i blank = _mm_cmpeq_epi8(_mm_max_epu8(in, _mm_set1_epi8(0x20)), _mm_set1_epi8(0x20));
  return lanes16(blank, equal16(in, static_cast<char>(0xA0)));
}

#endif

inline BlockLanes blockLanes(const char* v, Pos from, Pos end) {
  BlockLanes m{0, 0};
#if !TW_SIMD
  for (int i = 0; i < kBlockLanes && from + i < end; ++i) {
    const char c = v[from + i];
    if (isLetter(c) || c == '$' || c == '_') m.word |= std::uint64_t{1} << i;
    if (isWhitespace(c)) m.space |= std::uint64_t{1} << i;
  }
  return m;
#else
  for (int i = 0; i < kBlockLanes / 16; ++i) {
    const Pos f = from + 16 * i;
    if (f + 16 <= end) {
      const __m128i in = load16(v + f);
      m.word |= wordLanes16(in) << (16 * i);
      m.space |= spaceLanes16(in) << (16 * i);
      continue;
    }
    // The chunk that ends at `end`: lane k of it is v[f], and k is 16 or
    // more when the chunk lies wholly past `end`; its lanes shift out.
    const int k = static_cast<int>(f - (end - 16));
    const __m128i in = load16(v + end - 16);
    m.word |= (wordLanes16(in) >> k) << (16 * i);
    m.space |= (spaceLanes16(in) >> k) << (16 * i);
  }
  return m;
#endif
}


// Counted from the last byte backwards: hex digits and "?" (a digit run
// that an earlier step already replaced).
inline Pos skipHexLiteralSuffix(const char* v, Pos n) {
  Pos i = n;
  while (i > 0 && (isHexDigit(v[i - 1]) || v[i - 1] == '?')) --i;
  return n - i;
}

// True when hex letters are followed by a digit: "ab1" is a hex run inside
// a name, "abc" is a word.
inline bool hexLookahead(const char* v, Pos n) {
  if (n == 0 || !isHexLetter(v[0])) return false;
  for (Pos i = 1; i < n; ++i) {
    if (isDigit(v[i])) return true;
    if (!isHexLetter(v[i])) return false;
  }
  return false;
}

inline bool equalsIgnoreCase(const char* a, const char* b, Pos n) {
  for (Pos i = 0; i < n; ++i)
    if (toLower(a[i]) != toLower(b[i])) return false;
  return true;
}

inline const char* findByte(const char* v, Pos n, char c) {
  return n <= 0 ? nullptr : static_cast<const char*>(std::memchr(v, c, static_cast<std::size_t>(n)));
}

struct WordPlus {
  Pos length;
  Pos firstDigit;  // -1: none
  Pos hexStart;    // -1: the word ends in a letter g..z (or underscores after one)
};
// Lower-cases the word in place and turns ":" and "=" into "_".
WordPlus skipWordPlus(char* v, Pos n);

// Length of the number literal at the start of `v`, or 0. `written` is the
// digest text so far: a leading "." after a name or a "?" is not a number.
Pos skipNumberLiteralGeneral(const char* v, Pos n, const char* written, Pos writtenLength);

inline Pos skipNumberLiteral(const char* v, Pos n, const char* written, Pos writtenLength) {
  // Most numbers are plain integers: those are settled here, without a call.
  if (n > 0 && isDigit(v[0])) {
    const Pos i = 1 + skipDigitLiteral(v + 1, n - 1);
    if (i == n || (v[i] != '.' && !isWordByte(v[i]))) return i;
  }
  return skipNumberLiteralGeneral(v, n, written, writtenLength);
}

// Length of the quoted literal that starts at v[0], closing quote included,
// or n when it is not terminated. Adjacent literals separated only by
// whitespace count as one; with `alternate`, a literal in the other quote
// glues on too and the roles swap.
Pos skipStringliteral(const char* v, Pos n, char quote, char alternate, bool doubled);

// Normalises a tag name or value in place; returns the new length.
Pos digestValue(char* v, Pos n, bool digested);

}  // namespace tw::digest::internal
