// Byte classes and scanners of the SQL digest pass.
//
// Every scanner takes a view (pointer and length) that begins at the current
// read position, never reads past it, never allocates and never fails. The
// engine works on raw bytes: nothing is decoded as UTF-8, bytes 0x80..0xFF
// are never letters, and the single byte 0xA0 counts as whitespace.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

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
  return t;
}();

inline constexpr std::array<char, 256> kToLower = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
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

inline Pos skipWhitespace(const char* v, Pos n) { return skipClass<kSpace>(v, n); }
inline Pos skipNonwhitespace(const char* v, Pos n) {
  Pos i = 0;
  while (i < n && !isWhitespace(v[i])) ++i;
  return i;
}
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
Pos skipNumberLiteral(const char* v, Pos n, const char* written, Pos writtenLength);

// Length of the quoted literal that starts at v[0], closing quote included,
// or n when it is not terminated. Adjacent literals separated only by
// whitespace count as one; with `alternate`, a literal in the other quote
// glues on too and the roles swap.
Pos skipStringliteral(const char* v, Pos n, char quote, char alternate, bool doubled);

// Normalises a tag name or value in place; returns the new length.
Pos digestValue(char* v, Pos n, bool digested);

}  // namespace tw::digest::internal
