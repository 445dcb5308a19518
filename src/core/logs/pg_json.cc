// pg-json: PostgreSQL's jsonlog (version 15 on), one JSON object per line.
// Keys PostgreSQL leaves out when empty are simply absent. Only the keys a
// record uses are decoded; other values, nested ones included, are stepped
// over. A string with escapes is decoded once into a buffer reserved for the
// whole line before the first, so earlier views stay put.
#include "core/logs/formats.h"

namespace tw::logs {
namespace {

enum Key : std::uint8_t { kTimestamp, kUser, kDbname, kPid, kRemoteHost, kRemotePort, kSessionId,
                          kSeverity, kMessage, kAppName, kKeyCount, kUnused = kKeyCount };

// By length first: a line has some twenty keys, and most are not wanted.
Key keyOf(std::string_view k) {
  switch (k.size()) {
    case 3: return Is(k, "pid") ? kPid : kUnused;
    case 4: return Is(k, "user") ? kUser : kUnused;
    case 6: return Is(k, "dbname") ? kDbname : kUnused;
    case 7: return Is(k, "message") ? kMessage : kUnused;
    case 9: return Is(k, "timestamp") ? kTimestamp : kUnused;
    case 10: return Is(k, "session_id") ? kSessionId : kUnused;
    case 11:
      if (Is(k, "remote_host")) return kRemoteHost;
      return Is(k, "remote_port") ? kRemotePort : kUnused;
    case 14: return Is(k, "error_severity") ? kSeverity : kUnused;
    case 16: return Is(k, "application_name") ? kAppName : kUnused;
    default: return kUnused;
  }
}

// Bytes of JSON white space, and of a number or true, false and null: one
// table look-up per byte.
enum : std::uint8_t { kSpaceByte = 1, kScalarByte = 2 };
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (const char c : {' ', '\t', '\r', '\n'}) t[static_cast<unsigned char>(c)] = kSpaceByte;
  for (const char c : {'-', '+', '.', 'E'}) t[static_cast<unsigned char>(c)] = kScalarByte;
  for (char c = '0'; c <= '9'; ++c) t[static_cast<unsigned char>(c)] = kScalarByte;
  for (char c = 'a'; c <= 'z'; ++c) t[static_cast<unsigned char>(c)] = kScalarByte;
  return t;
}();
inline bool isSpace(char c) { return (kByteClass[static_cast<unsigned char>(c)] & kSpaceByte) != 0; }
inline bool isScalar(char c) { return (kByteClass[static_cast<unsigned char>(c)] & kScalarByte) != 0; }

int hexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

class PgJsonParser final : public Parser {
 public:
  std::size_t Frame(std::string_view data, bool atEnd, std::uint64_t& lines) override {
    lines = 1;
    const std::size_t end = LineEnd(data, 0);
    if (end != std::string_view::npos) return end;
    return atEnd ? data.size() : 0;
  }

  // The line is walked with a local cursor (kept in a register, where a
  // member would be stored back around every step).
  Outcome Parse(std::string_view entry, Record& r) override {
    const std::string_view s = Chomp(entry);
    const char* const d = s.data();
    const std::size_t n = s.size();
    std::size_t i = 0;
    decoded_.clear();
    decoded_.reserve(n);
    values_.fill({});
    auto skipSpace = [&] {
      while (i < n && isSpace(d[i])) ++i;
    };
    auto eat = [&](char c) {
      if (i < n && d[i] == c) {
        ++i;
        return true;
      }
      return false;
    };
    // The byte `c`, white space allowed before it. PostgreSQL writes none:
    // the byte is tried first, and the space skipped only when it is not there.
    auto expect = [&](char c) {
      if (eat(c)) return true;
      skipSpace();
      return eat(c);
    };
    if (!expect('{')) return Outcome::kBad;
    if (!expect('}')) {
      for (;;) {
        std::string_view key;
        bool escaped = false;
        if (!expect('"') || !rawString(s, i, key, escaped)) return Outcome::kBad;
        if (!expect(':')) return Outcome::kBad;
        if (i < n && isSpace(d[i])) skipSpace();
        if (i >= n) return Outcome::kBad;
        const Key k = escaped ? kUnused : keyOf(key);
        const char c = d[i];
        if (c == '"') {
          ++i;
          std::string_view raw;
          if (!rawString(s, i, raw, escaped)) return Outcome::kBad;
          if (k != kUnused) {
            if (!escaped) {
              values_[k] = raw;
            } else if (!decode(raw, values_[k])) {
              return Outcome::kBad;
            }
          }
        } else if (c == '{' || c == '[') {
          if (!skipNested(s, i)) return Outcome::kBad;
        } else {
          const std::size_t start = i;
          while (i < n && isScalar(d[i])) ++i;
          if (i == start) return Outcome::kBad;
          if (k != kUnused) values_[k] = std::string_view(d + start, i - start);
        }
        if (eat(',')) continue;
        if (eat('}')) break;
        skipSpace();
        if (eat(',')) continue;
        if (eat('}')) break;
        return Outcome::kBad;
      }
    }
    skipSpace();
    if (i != n || values_[kTimestamp].empty()) return Outcome::kBad;
    if (!Is(values_[kSeverity], "LOG")) return Outcome::kOther;
    std::string_view query, duration;
    if (!PgStatement(values_[kMessage], query, duration)) return Outcome::kOther;
    r.query = query;
    SetField(r, Field::kTime, values_[kTimestamp]);
    SetField(r, Field::kUser, values_[kUser]);
    SetField(r, Field::kDb, values_[kDbname]);
    SetField(r, Field::kPid, values_[kPid]);
    SetField(r, Field::kSession, values_[kSessionId]);
    SetField(r, Field::kApp, values_[kAppName]);
    SetField(r, Field::kDurationMs, duration);
    std::string_view client = values_[kRemoteHost];
    if (!client.empty() && !values_[kRemotePort].empty()) {
      client_.assign(client);
      client_ += ':';
      client_.append(values_[kRemotePort]);
      client = client_;
    }
    SetField(r, Field::kClient, client);
    return Outcome::kRecord;
  }

 private:
  // A string's raw contents (escapes as written) from i, just past its
  // opening quote: one scan for the closing quote or a backslash, which
  // skips the byte after it. Leaves i past the closing quote.
  static bool rawString(std::string_view s, std::size_t& i, std::string_view& raw, bool& escaped) {
    const std::size_t start = i;
    escaped = false;
    for (;;) {
      const std::size_t at = FindEither(s, i, '"', '\\');
      if (at == std::string_view::npos) return false;
      if (s[at] == '"') {
        raw = std::string_view(s.data() + start, at - start);
        i = at + 1;
        return true;
      }
      escaped = true;
      i = at + 2;
      if (i > s.size()) return false;
    }
  }

  // A nested object or array at i, strings inside included; depth counted,
  // not recursed.
  static bool skipNested(std::string_view s, std::size_t& i) {
    std::size_t depth = 0;
    while (i < s.size()) {
      const char c = s[i++];
      if (c == '"') {
        std::string_view raw;
        bool escaped;
        if (!rawString(s, i, raw, escaped)) return false;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return true;
      }
    }
    return false;
  }

  // Runs without a backslash go over in one append each.
  bool decode(std::string_view raw, std::string_view& out) {
    const std::size_t start = decoded_.size();
    std::size_t k = 0;
    while (k < raw.size()) {
      const void* bs = std::memchr(raw.data() + k, '\\', raw.size() - k);
      const std::size_t at = bs == nullptr ? raw.size() : static_cast<std::size_t>(static_cast<const char*>(bs) - raw.data());
      decoded_.append(raw.data() + k, at - k);
      if (at == raw.size()) break;
      k = at + 1;
      if (k >= raw.size()) return false;
      switch (raw[k]) {
        case '"': decoded_ += '"'; break;
        case '\\': decoded_ += '\\'; break;
        case '/': decoded_ += '/'; break;
        case 'b': decoded_ += '\b'; break;
        case 'f': decoded_ += '\f'; break;
        case 'n': decoded_ += '\n'; break;
        case 'r': decoded_ += '\r'; break;
        case 't': decoded_ += '\t'; break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(raw, k + 1, cp)) return false;
          k += 4;
          // A surrogate pair makes one character; a lone half is kept as its
          // three bytes, as the bytes were.
          if (cp >= 0xD800 && cp < 0xDC00 && k + 6 < raw.size() && raw[k + 1] == '\\' && raw[k + 2] == 'u') {
            std::uint32_t low = 0;
            if (hex4(raw, k + 3, low) && low >= 0xDC00 && low < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              k += 6;
            }
          }
          appendUtf8(decoded_, cp);
          break;
        }
        default: return false;
      }
      ++k;
    }
    out = std::string_view(decoded_).substr(start);
    return true;
  }

  static bool hex4(std::string_view raw, std::size_t at, std::uint32_t& cp) {
    if (at + 4 > raw.size()) return false;
    cp = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const int h = hexValue(raw[k]);
      if (h < 0) return false;
      cp = cp * 16 + static_cast<std::uint32_t>(h);
    }
    return true;
  }

  std::array<std::string_view, kKeyCount> values_{};
  std::string decoded_, client_;
};

}  // namespace

std::unique_ptr<Parser> NewPgJsonParser() { return std::make_unique<PgJsonParser>(); }

}  // namespace tw::logs
