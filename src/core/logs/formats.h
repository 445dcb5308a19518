// Inside the log reader: one parser per format, each in its own file, and the
// pieces they share. Tests and fuzz targets drive the parsers through this
// header; programs use logs.h.
//
// A parser works in two steps on bytes the reader holds:
//   Frame  finds where the first entry of a run of complete lines ends (an
//          entry is one line, or a line and its continuation lines);
//   Parse  turns one whole entry into a record, or says it is no statement,
//          or that it is not an entry of the format at all.
// Both read only inside the views they are given. A parser keeps the state
// a log carries from entry to entry (the time column MariaDB writes only when
// it changes, who is behind a MySQL connection) until Reset.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/logs/logs.h"

namespace tw::logs {

enum class Outcome : std::uint8_t {
  kRecord,  // a statement: the record is filled
  kOther,   // an entry of the format that is not a statement (connection, error, banner, ...)
  kBad,     // not an entry of the format: its lines are skipped and counted
};

class Parser {
 public:
  virtual ~Parser() = default;
  // The length of the first entry of `data` (its line feed included), and
  // its number of lines; 0 when `data` may end inside the entry and more
  // input is needed. With `atEnd` the data is all there is: the entry may
  // end at its end without a line feed. `data` is never empty.
  virtual std::size_t Frame(std::string_view data, bool atEnd, std::uint64_t& lines) = 0;
  // Parses one entry as framed (its final line feed included when it has
  // one). The record's views point into `entry` or into the parser.
  virtual Outcome Parse(std::string_view entry, Record& record) = 0;
  // The start of a new input.
  virtual void Reset() {}
  // The fields the caller reads (bit 1 << Field); a parser may leave the
  // others empty.
  void SetWanted(std::uint32_t fields) { wanted_ = fields; }

 protected:
  std::uint32_t wanted_ = ~0u;
};

std::unique_ptr<Parser> NewPgStderrParser(std::string_view prefix);  // prefix checked
std::unique_ptr<Parser> NewPgCsvParser();
std::unique_ptr<Parser> NewPgJsonParser();
std::unique_ptr<Parser> NewMysqlGeneralParser();
std::unique_ptr<Parser> NewMysqlSlowParser();
std::unique_ptr<Parser> NewRedisMonitorParser(bool lua);

// The format of a log from its first bytes (whole lines of them count), or
// kAuto when they do not tell. `whole`: the head is all there will be to
// decide on (64 KiB, or all of a shorter input); a log that is a MySQL
// banner and nothing more is then taken for a general log. `pgPrefix` is
// tried for pg-stderr. `why` gets a hint when the bytes look like
// PostgreSQL stderr output whose prefix does not match.
Format DetectFormat(std::string_view head, bool whole, std::string_view pgPrefix, std::string& why);

// ---- log_line_prefix (pg_prefix.cc) ----

// A compiled log_line_prefix: matches the prefix of a line of PostgreSQL's
// stderr log and captures the values of its escapes.
class PgPrefix {
 public:
  // Fails on a prefix that cannot be matched (an escape cut off at the end).
  static std::optional<std::string> Check(std::string_view prefix);
  explicit PgPrefix(std::string_view prefix);

  struct Values {
    std::string_view time, user, db, client, pid, session, app;
    bool clientIsHostPort = false;  // %r: "host(port)"
  };
  // The length of the prefix at the start of `text`, such that a message
  // severity ("LOG:  ") follows on the same line; -1 when the line does not
  // start with the prefix. `text` may go on past the line. Fills `values`
  // on success, unless `values` is null.
  std::ptrdiff_t Match(std::string_view text, Values* values);

 private:
  struct Item {
    enum Kind : std::uint8_t { kLiteral, kEscape, kStop } kind;
    char escape = 0;
    int width = 0;  // padding: > 0 on the left, < 0 on the right
    std::string literal;
    bool freeText = false, noBlank = false;
    std::uint64_t word = 0, mask = 0;  // a literal of up to 8 bytes, for one compare
    // What the first-choice match does here, decided once.
    enum Step : std::uint8_t { kShortLiteral, kLongLiteral, kSkip, kGiveUp, kTimeMs, kDigits, kShape, kFreeText };
    Step step = kGiveUp;
  };
  std::ptrdiff_t straight(std::string_view text);
  std::ptrdiff_t matchFrom(std::string_view line, std::size_t pos, std::size_t item);
  void collect(Values& values) const;
  enum Slot { kSlotM, kSlotT, kSlotN, kSlotU, kSlotD, kSlotA, kSlotP, kSlotC, kSlotR, kSlotH, kSlotCount };
  std::vector<Item> items_;
  std::array<int, kSlotCount> slots_{};  // item of each field's escape, -1 without
  std::vector<std::string_view> captured_;  // per item, on the current path
  std::size_t matchedItems_ = 0;
  int budget_ = 0;
  bool defaultShape_ = false;  // "%m [%p] ": matched without the items
};

// ---- Shared by the formats (text.cc) ----

// The statement of a PostgreSQL LOG message: "statement: Q", "execute NAME: Q"
// and both after "duration: D ms  ". Fills `query` and `durationMs` (empty
// without a duration); false for any other message.
bool PgStatement(std::string_view message, std::string_view& query, std::string_view& durationMs);

// Seconds ("0.000426") as milliseconds ("0.426") in `out`, decimal digits
// shifted, nothing rounded. Returns the length; 0 when `seconds` is not a
// plain decimal number or the result would not fit.
std::size_t SecondsToMillis(std::string_view seconds, char* out, std::size_t capacity);

// Line helpers: the offset just past the line feed that ends the line
// starting at `from`, or npos when `data` has no line feed after `from`.
inline std::size_t LineEnd(std::string_view data, std::size_t from) {
  const void* nl = from < data.size() ? std::memchr(data.data() + from, '\n', data.size() - from) : nullptr;
  return nl == nullptr ? std::string_view::npos
                       : static_cast<std::size_t>(static_cast<const char*>(nl) - data.data()) + 1;
}
// The first byte of s[from, end) that is `a` or `b`, or npos. Sixteen bytes
// at a time with SSE2 (every x86-64 has it), never reading past the view;
// the csvlog and jsonlog parsers meet a quote or a comma every few bytes,
// where a call to memchr for each would cost more than the scan.
inline std::size_t FindEither(std::string_view s, std::size_t from, char a, char b) {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)));
    if (m != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(m)));
  }
#endif
  for (; i < s.size(); ++i) {
    if (s[i] == a || s[i] == b) return i;
  }
  return std::string_view::npos;
}

// Whether p[0, n) holds an odd number of `c`, sixteen bytes at a time: the
// masks are folded with XOR and their bits counted once at the end, as a
// bit count per block would be a library call on the base x86-64.
inline bool OddCount(const char* p, std::size_t n, char c) {
  unsigned fold = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i vc = _mm_set1_epi8(c);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    fold ^= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vc)));
  }
#endif
  for (; i < n; ++i) fold ^= p[i] == c;
  fold ^= fold >> 8;
  fold ^= fold >> 4;
  fold ^= fold >> 2;
  fold ^= fold >> 1;
  return (fold & 1) != 0;
}

// a[0, N) equals the literal b[0, N): word loads (two that may overlap)
// of constant size, compared without a call; g++ calls memcmp for some
// sizes, which costs more than the compare on the keys parsers meet on
// every line.
template <std::size_t N>
[[gnu::always_inline]] inline bool SameBytes(const char* a, const char* b) {
  auto same = [&]<typename W>(W, std::size_t at) {
    W x, y;
    std::memcpy(&x, a + at, sizeof(W));
    std::memcpy(&y, b + at, sizeof(W));
    return x == y;
  };
  if constexpr (N == 0) {
    return true;
  } else if constexpr (N == 1) {
    return a[0] == b[0];
  } else if constexpr (N < 4) {
    return same(std::uint16_t{}, 0) && same(std::uint16_t{}, N - 2);
  } else if constexpr (N < 8) {
    return same(std::uint32_t{}, 0) && same(std::uint32_t{}, N - 4);
  } else if constexpr (N <= 16) {
    return same(std::uint64_t{}, 0) && same(std::uint64_t{}, N - 8);
  } else {
    return std::memcmp(a, b, N) == 0;
  }
}

// `s` is the literal `p`: a compare of constant size, inlined.
template <std::size_t N>
inline bool Is(std::string_view s, const char (&p)[N]) {
  return s.size() == N - 1 && SameBytes<N - 1>(s.data(), p);
}

// `entry` without its final line feed.
inline std::string_view Chomp(std::string_view entry) {
  if (!entry.empty() && entry.back() == '\n') entry.remove_suffix(1);
  return entry;
}
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// `s` starts with the literal `p`: a compare of constant size, inlined.
template <std::size_t N>
inline bool HasPrefix(std::string_view s, const char (&p)[N]) {
  return s.size() >= N - 1 && SameBytes<N - 1>(s.data(), p);
}
inline void SetField(Record& r, Field f, std::string_view value) { r.fields[static_cast<std::size_t>(f)] = value; }

// MariaDB and MySQL open their general and slow logs with a banner of three
// lines: "<path>, Version: <version> (<comment>). started with:", "Tcp port:
// ...", "Time  Id Command  Argument".
bool IsMysqlBanner(std::string_view line);

}  // namespace tw::logs
