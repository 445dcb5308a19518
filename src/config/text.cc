// Text forms shared by the parser messages, the usage listing and the JSON
// description: %q quoting, JSON string escaping, UTF-8 decoding and the
// shortest float64 form. They follow Go's strconv.Quote, encoding/json (HTML
// escaping off) and %v, since the messages and listings are compared byte
// for byte.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "config/flagset.h"

namespace tw::config {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Both ends belong to the range: isPrint accepts r when lo <= r <= hi.
struct RuneRange {
  char32_t lo, hi;
};
constexpr RuneRange kPrintable[] = {
#include "config/printable_ranges.inc"
};
static_assert(std::is_sorted(std::begin(kPrintable), std::end(kPrintable),
                             [](RuneRange a, RuneRange b) { return a.hi < b.lo; }));

// Letters, marks, numbers, punctuation, symbols and the ASCII blank.
bool isPrint(char32_t r) {
  // Latin-1 is settled here, so table entries at or below U+00FF would have no effect.
  if (r <= 0xFF) {
    if (r >= 0x20 && r <= 0x7E) return true;
    // U+00A0 (no-break space) and U+00AD (soft hyphen) are not printable.
    return r >= 0xA1 && r != 0xAD;
  }
  // Finds the first range whose end is not below r, which needs the table in ascending order. r
  // then lies in that range or in the gap before it, and the test of lo decides which.
  auto it = std::lower_bound(std::begin(kPrintable), std::end(kPrintable), r,
                             [](RuneRange range, char32_t c) { return range.hi < c; });
  return it != std::end(kPrintable) && it->lo <= r;
}

// Writes exactly `digits` digits, highest first, with leading zeros. Value 0xA with 2 digits uses
// shifts 4 and 0 and gives "0a".
void appendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

// Decodes the first code point of s, which must hold at least one byte. Malformed or cut-off input
// gives 0xFFFD with width 1, so a caller's loop still advances. A real U+FFFD in the text has
// width 3, and that is how Quote and AppendJSONString tell the two apart.
char32_t DecodeRune(std::string_view s, std::size_t& width) {
  width = 1;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = b(0);
  if (b0 < 0x80) return b0;
  // The allowed range of the second byte depends on the first, which rules
  // out overlong forms, surrogates and values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  std::size_t n;
  char32_t r;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, r = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0xFFFD;
  }
  // The length test must come first: it guards the reads of b(1) here and of b(i) in the loop.
  if (s.size() < n || b(1) < lo || b(1) > hi) return 0xFFFD;
  // Each continuation byte adds six bits. For E2 82 AC, r starts as 2, becomes 0x82 and then
  // 0x20AC.
  r = (r << 6) | (b(1) & 0x3F);
  for (std::size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0xFFFD;
    r = (r << 6) | (b(i) & 0x3F);
  }
  width = n;
  return r;
}

// The inverse of DecodeRune for valid code points; r is not checked. U+00E9 takes the second
// branch and becomes C3 A9.
void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Counts code points, not bytes, so that padTo can align columns holding non-ASCII text. A
// malformed byte counts as one.
std::size_t RuneCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0, width; i < text.size(); i += width, ++count) DecodeRune(text.substr(i), width);
  return count;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0, width; i < text.size(); i += width) {
    const char32_t r = DecodeRune(text.substr(i), width);
    // The width test keeps a correctly encoded U+FFFD out of this branch. A stray FF byte is
    // written as \xff, so its value stays visible.
    if (r == 0xFFFD && width == 1) {  // a byte that is not UTF-8
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[i]), 2);
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
      continue;
    }
    if (isPrint(r)) {
      out.append(text.substr(i, width));
      continue;
    }
    switch (r) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (r < 0x20 || r == 0x7F) {
          out += "\\x";
          appendHex(out, r, 2);
        } else if (r < 0x10000) {
          out += "\\u";
          appendHex(out, r, 4);
        } else {
          out += "\\U";
          appendHex(out, r, 8);
        }
    }
  }
  out += '"';
  return out;
}

std::string Redact(std::string_view message, std::string_view secret) {
  if (secret.empty()) return std::string(message);
  // Mark what must not show, then write each marked run as one <sensitive>.
  std::vector<bool> hidden(message.size(), false);
  const auto hide = [&](std::string_view piece) {
    if (piece.empty()) return;
    // Stepping by one byte also finds overlapping matches: "aa" in "aaa" matches at 0 and 1, and
    // all three bytes are hidden.
    for (std::size_t at = message.find(piece); at != std::string_view::npos; at = message.find(piece, at + 1)) {
      std::fill(hidden.begin() + at, hidden.begin() + at + piece.size(), true);
    }
  };
  const std::string quoted = Quote(secret);
  // A message may carry the secret in its %q form, where a"b reads a\"b and a plain search would
  // miss it.
  hide(std::string_view(quoted).substr(1, quoted.size() - 2));  // inside its quotes
  hide(secret);
  // Messages may end in just a fragment of the secret after the last ": ". With secret "x12y", the
  // message "bad: 12" becomes "bad: <sensitive>".
  if (const std::size_t colon = message.rfind(": "); colon != std::string_view::npos) {
    const std::string_view tail = message.substr(colon + 2);
    if (!tail.empty() && secret.find(tail) != std::string_view::npos) {
      std::fill(hidden.begin() + colon + 2, hidden.end(), true);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (!hidden[i]) {
      out += message[i];
    } else if (i == 0 || !hidden[i - 1]) {
      out += "<sensitive>";
    }
  }
  return out;
}

void AppendJSONString(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0, width; i < text.size(); i += width) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      // DecodeRune is skipped for ASCII, so the loop's step must be set here.
      width = 1;
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (b < 0x20) {
            out += "\\u00";
            appendHex(out, b, 2);
          } else {
            out += static_cast<char>(b);
          }
      }
      continue;
    }
    const char32_t r = DecodeRune(text.substr(i), width);
    if (r == 0xFFFD && width == 1) {
      out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      // Valid JSON, but line terminators to JavaScript.
      out += "\\u";
      appendHex(out, r, 4);
    } else {
      out.append(text.substr(i, width));
    }
  }
  out += '"';
}

// Exponents from -4 to 5 are written in fixed form, others in scientific form: 100000 stays
// "100000", while 1000000 becomes "1e+06".
std::string FormatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The shortest round-trip digits, read off the scientific form d.ddde±XX.
  std::array<char, 64> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                 std::chars_format::scientific);
  std::string sci(buf.data(), end);
  const int exponent = std::stoi(sci.substr(sci.find('e') + 1));
  if (exponent < -4 || exponent > 5) return sci;
  // The buffer can be reused because sci holds its own copy. With the exponent this small, the
  // fixed form fits easily in 64 bytes.
  auto fixed = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  return std::string(buf.data(), fixed.ptr);
}

}  // namespace tw::config
