// Shared text pieces of the outputs. JSON escaping of well-formed UTF-8 is
// nlohmann's; this file adds only what it does not do (bytes that are not
// UTF-8, exact decimals, terminal columns).
#include "tools/tw-query-report/format.h"

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>

namespace tw::queryreport {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Code points shown two columns wide by terminals (East Asian Wide and
// Fullwidth, and the emoji blocks): the main ranges, enough for names.
bool wide(std::uint32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF && cp != 0x303F) ||
         (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
         (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
         (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

// Combining marks take no column of their own.
bool combining(std::uint32_t cp) {
  return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
         (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F) || cp == 0x200B || cp == 0x200D;
}

// Needs the n that Utf8SequenceAt gave for this i, and not 0: the bytes are not checked again
// here. The mask 0x7F >> n keeps the lead byte's payload, 5, 4 or 3 bits for n of 2, 3 or 4, and
// each later byte adds six. E2 82 AC gives 2, then 0x82, then 0x20AC.
std::uint32_t codePoint(std::string_view s, std::size_t i, std::size_t n) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (n == 1) return c;
  std::uint32_t cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

}  // namespace

void AppendHexId(std::string& out, std::uint64_t id) {
  char text[16];
  // From the top four bits down, so leading zeros stay and the width is fixed.
  for (int i = 0; i < 16; ++i) text[i] = kHex[(id >> (60 - 4 * i)) & 0xF];
  out.append(text, 16);
}

void AppendUint(std::string& out, std::uint64_t v) {
  // A 64-bit value has at most 20 digits, so to_chars cannot run out of room and its error code is
  // not looked at.
  char text[24];
  const auto r = std::to_chars(text, text + sizeof text, v);
  out.append(text, r.ptr);
}

// `decimals` may be at most 19: 10^19 is the largest power of ten that fits `scale`, and `digits`
// holds 20.
void AppendFixed(std::string& out, std::uint64_t v, int decimals) {
  std::uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  AppendUint(out, v / scale);
  std::uint64_t frac = v % scale;
  if (frac == 0) return;
  char digits[20];
  // Filled from the right so that zeros after the point are kept: (1050, 3) leaves 50, written
  // "050", then trimmed to "05" for "1.05". As frac is not 0 here, the trimming stops before the
  // last digit is gone.
  for (int i = decimals - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  int n = decimals;
  while (n > 0 && digits[n - 1] == '0') --n;
  out += '.';
  out.append(digits, static_cast<std::size_t>(n));
}

void AppendDouble(std::string& out, double v) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, v);
  out.append(text, r.ptr);
}

// The two largest units are shown and the rest is cut off, not rounded, so 59,999,999 is "59.99 s"
// and never "60 s". 90,061 seconds give "1 d 1 h".
void AppendSpan(std::string& out, std::uint64_t micros) {
  const std::uint64_t s = micros / 1'000'000;
  const auto unit = [&out](std::uint64_t v, const char* name) {
    AppendUint(out, v);
    out += name;
  };
  if (s < 60) {
    AppendFixed(out, micros / 10'000, 2);
    out += " s";
  } else if (s < 3600) {
    unit(s / 60, " min ");
    unit(s % 60, " s");
  } else if (s < 86400) {
    unit(s / 3600, " h ");
    unit(s / 60 % 60, " min");
  } else {
    unit(s / 86400, " d ");
    unit(s / 3600 % 24, " h");
  }
}

// i must be less than s.size(). Only the second byte's range depends on the lead byte; later ones
// need just the continuation bits.
std::size_t Utf8SequenceAt(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong form
    if (c == 0xED) hi = 0x9F;  // no surrogate
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // up to U+10FFFF
  } else {
    // A continuation byte without a lead, C0 and C1 (overlong forms only), or F5 and above.
    return 0;
  }
  if (s.size() - i < n) return 0;
  const auto c1 = static_cast<unsigned char>(s[i + 1]);
  if (c1 < lo || c1 > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

void AppendJsonString(std::string& out, std::string_view bytes) {
  out += '"';
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t run = i;
    while (run < bytes.size()) {
      const std::size_t n = Utf8SequenceAt(bytes, run);
      if (n == 0) break;
      run += n;
    }
    if (run > i) {
      // dump() throws on ill-formed UTF-8 by default, so it is given only runs that Utf8SequenceAt
      // accepted. Its own quotes are dropped, as the outer pair is written here.
      const std::string quoted = nlohmann::json(std::string(bytes.substr(i, run - i))).dump();
      out.append(quoted, 1, quoted.size() - 2);
      i = run;
    }
    if (i < bytes.size()) {
      const auto c = static_cast<unsigned char>(bytes[i++]);
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  out += '"';
}

void AppendHtml(std::string& out, std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t n = Utf8SequenceAt(bytes, i);
    if (n == 0) {
      const auto c = static_cast<unsigned char>(bytes[i++]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      continue;
    }
    // The first byte is enough to choose: a longer sequence starts at C2 or above and so falls to
    // the default, which copies it whole.
    const char c = bytes[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\0': out += "\\x00"; break;  // HTML has no NUL character
      default: out.append(bytes.data() + i, n);
    }
    i += n;
  }
}

std::size_t AppendColumns(std::string& out, std::string_view bytes, std::size_t columns) {
  // Even "…" needs a column.
  if (columns == 0) return 0;
  std::size_t used = 0;
  const std::size_t start = out.size();
  std::size_t i = 0;
  // Starts false, so a leading blank is kept as one.
  bool blank = false;  // the last piece written was a blank
  // Positions after the last piece that still left room for "…".
  std::size_t cutAt = start, cutUsed = 0;
  while (i < bytes.size()) {
    const std::size_t n = Utf8SequenceAt(bytes, i);
    std::string_view piece;
    std::size_t width = 1;
    if (n == 0) {
      piece = "?";
    } else {
      const std::uint32_t cp = codePoint(bytes, i, n);
      if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == ' ') {
        if (blank) {
          i += n;
          continue;
        }
        piece = " ";
      } else {
        piece = bytes.substr(i, n);
        width = combining(cp) ? 0 : wide(cp) ? 2 : 1;
      }
    }
    i += n == 0 ? 1 : n;
    // Text that exactly fills the width is kept whole; only a further piece that does not fit
    // leads to the cut. "abcdef" in 4 columns: "abcd" fits, "e" does not, so it goes back to "abc"
    // and returns 4 with the "…".
    if (used + width > columns) {
      out.resize(cutAt);
      // No blank before the "…": "ab cd" in 4 columns becomes "ab…". The test against `start`
      // leaves alone what the caller had already put in `out`.
      if (out.size() > start && out.back() == ' ') {
        out.pop_back();
        --cutUsed;
      }
      out += "…";
      return cutUsed + 1;
    }
    out += piece;
    used += width;
    blank = piece == " ";
    // A mark of no width that follows moves the cut too, so it stays with its base character.
    if (used + 1 <= columns) {
      cutAt = out.size();
      cutUsed = used;
    }
  }
  return used;
}

}  // namespace tw::queryreport
