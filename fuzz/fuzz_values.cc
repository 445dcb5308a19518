// Fuzzes the set and render operations of the library's own value types,
// Byte, StringSlice and StringChoose. The first input byte picks the type,
// the rest is split at NUL bytes into texts that are set one after another.
//
// Checked for every text: a rejected text leaves the value exactly as it was;
// an accepted text gives the value an independent reading of the text
// expects; the rendering reads back to the same value wherever the type
// promises it (a Byte that renders as a digit or as two UTF-8 bytes does not).
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace {

using tw::config::Byte;
using tw::config::Error;
using tw::config::StringChoose;
using tw::config::StringSlice;

void check(bool ok) {
  if (!ok) std::abort();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The byte a text stands for: one non-digit byte is itself; otherwise an
// unsigned number in base 16 after 0x or 0X, base 8 after a leading 0,
// base 10 else, at most 255.
std::optional<std::uint8_t> expectedByte(std::string_view text) {
  if (text.size() == 1 && !isDigit(text[0])) return static_cast<std::uint8_t>(text[0]);
  int base = 10;
  std::string_view digits = text;
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  unsigned long long v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (end != digits.data() + digits.size()) return std::nullopt;
  // A run of digits that is too long for 64 bits is still out of range.
  if (ec == std::errc::result_out_of_range || v > 255) return std::nullopt;
  if (ec != std::errc()) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

void fuzzByte(const std::vector<std::string_view>& texts) {
  Byte b(0x09);
  for (std::string_view text : texts) {
    const std::uint8_t before = b.Get();
    const std::optional<std::uint8_t> want = expectedByte(text);
    const Error e = b.Set(text);
    check(e.has_value() == !want.has_value());
    if (e) {
      check(b.Get() == before);
      check(e->starts_with("parsing \""));
      check(e->ends_with(": invalid syntax") || e->ends_with(": value out of range"));
      continue;
    }
    check(b.Get() == *want);
    // The rendering is the character of that code point in UTF-8.
    const std::string shown = b.String();
    const std::uint8_t v = b.Get();
    if (v < 0x80) {
      check(shown.size() == 1 && static_cast<std::uint8_t>(shown[0]) == v);
    } else {
      check(shown.size() == 2);
      check(static_cast<std::uint8_t>(shown[0]) == (0xC0 | (v >> 6)));
      check(static_cast<std::uint8_t>(shown[1]) == (0x80 | (v & 0x3F)));
    }
    Byte again(0x41);
    const Error back = again.Set(shown);
    if (v < 0x80 && !isDigit(static_cast<char>(v))) {
      check(!back && again.Get() == v);
    } else if (v >= 0x80) {
      check(back && again.Get() == 0x41);
    }
  }
}

void fuzzSlice(const std::vector<std::string_view>& texts) {
  StringSlice s{"temp_", "tmp_"};
  for (std::string_view text : texts) {
    const std::vector<std::string> before = s.Items();
    const Error e = s.Set(text);
    bool anyPart = false;
    for (char c : text) anyPart = anyPart || c != ',';
    check(e.has_value() == !anyPart);
    if (e) {
      check(*e == "empty list");
      check(s.Items() == before);
      continue;
    }
    std::size_t kept = 0;
    for (const std::string& item : s.Items()) {
      check(!item.empty() && item.find(',') == std::string::npos);
      kept += item.size();
    }
    // Every byte of the text that is not a comma is in exactly one item.
    std::size_t nonComma = 0;
    for (char c : text) nonComma += c != ',';
    check(kept == nonComma);
    StringSlice again;
    check(!again.Set(s.String()));
    check(again.Items() == s.Items());
  }
}

void fuzzChoose(const std::vector<std::string_view>& texts, bool withMap) {
  StringChoose c = withMap ? tw::config::NewStringChooseMap(
                                 "false", {{"false", 0}, {"always", 0x40000}, {"on-truncate", 0x80000}})
                           : tw::config::NewStringChoose("mssql", {"mysql", "pgsql", "redis"});
  const std::vector<std::pair<std::string_view, std::int64_t>> words =
      withMap ? std::vector<std::pair<std::string_view, std::int64_t>>{{"false", 0}, {"always", 0x40000}, {"on-truncate", 0x80000}}
              : std::vector<std::pair<std::string_view, std::int64_t>>{{"mssql", 0}, {"mysql", 0}, {"pgsql", 0}, {"redis", 0}};
  for (std::string_view text : texts) {
    const std::string before = c.String();
    const Error e = c.Set(text);
    std::optional<std::int64_t> want;
    for (const auto& [word, value] : words) {
      if (word == text) want = value;
    }
    check(e.has_value() == !want.has_value());
    if (e) {
      check(*e == "value not allowed" && c.String() == before);
      continue;
    }
    check(c.String() == text && c.Int() == *want && c.Is(text));
    StringChoose again = c;
    check(!again.Set(c.String()) && again.String() == c.String());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int kind = data[0] % 4;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string_view> texts;
  while (texts.size() < 16) {
    const std::size_t end = rest.find('\0');
    texts.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  switch (kind) {
    case 0: fuzzByte(texts); break;
    case 1: fuzzSlice(texts); break;
    case 2: fuzzChoose(texts, false); break;
    case 3: fuzzChoose(texts, true); break;
  }
  return 0;
}
