// The outputs' text pieces: exact decimals, JSON strings of any bytes (which
// a strict JSON parser reads and from which the bytes can be told back),
// HTML text, and text cut to terminal columns.
#include "tools/tw-query-report/format.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tw::queryreport {
namespace {

using namespace std::string_literals;

// The value is an integer scaled by a power of ten: 1'500'000 with 6 decimals is 1.5. Trailing
// zeros go, leading ones stay (7 gives 0.000007), and with no decimals there is no point. The
// largest 64-bit value has 20 digits, more than a double can hold, so arithmetic through a double
// would fail that case.
TEST(Format, ExactDecimals) {
  struct Case {
    std::uint64_t v;
    int decimals;
    std::string_view text;
  };
  for (const Case& c : {Case{1'500'000, 6, "1.5"}, Case{426'000, 6, "0.426"}, Case{0, 6, "0"}, Case{7, 6, "0.000007"},
                        Case{12, 0, "12"}, Case{~std::uint64_t{0}, 6, "18446744073709.551615"}}) {
    std::string out;
    AppendFixed(out, c.v, c.decimals);
    EXPECT_EQ(out, c.text);
  }
  // Both IDs go into one string, which shows that the function appends and that zero is still
  // padded to 16 digits.
  std::string id;
  AppendHexId(id, 0x0123456789abcdefULL);
  AppendHexId(id, 0);
  EXPECT_EQ(id, "0123456789abcdef0000000000000000");
}

// The bytes back from a parsed JSON string: \u0080..\u00ff stand for bytes.
std::string bytesBack(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c == 0xC2 || c == 0xC3) {
      // The lead byte gives the top two bits and the next byte the low six: C3 A9 becomes 0xC0 |
      // 0x29 = 0xE9.
      out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
      i += 2;
    } else {
      out += utf8[i++];
    }
  }
  return out;
}

TEST(Format, JsonStringsOfAnyBytes) {
  struct Case {
    std::string name, bytes;
    // True when the parsed string must equal the bytes directly; false when it must be mapped
    // through bytesBack first.
    bool wellFormed;
  };
  // The s suffix keeps the length of literals that hold a NUL, which would otherwise end there.
  const Case kCases[] = {
      {"ascii", "select 'a' from t", true},
      {"quotes and controls", "a\"b\\c\nd\te\x01\x1f"s, true},
      {"NUL", "a\0b"s, true},
      {"utf-8", "sélect 名前 from 🙂", true},
      {"latin-1 byte", "caf\xe9", false},
      {"cut sequence", "ab\xe5\x90", false},
      {"overlong slash", "\xc0\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false},
      {"lone continuation", "\x80x\xbf", false},
  };
  for (const Case& c : kCases) {
    std::string out;
    AppendJsonString(out, c.bytes);
    nlohmann::json parsed;
    // The parser throws on raw control characters and on malformed UTF-8, so a missing escape
    // fails here.
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(out)) << c.name << ": " << out;
    ASSERT_TRUE(parsed.is_string()) << c.name;
    if (c.wellFormed) {
      EXPECT_EQ(parsed.get<std::string>(), c.bytes) << c.name;
    } else {
      EXPECT_EQ(bytesBack(parsed.get<std::string>()), c.bytes) << c.name << ": " << out;
    }
  }
  // Well-formed UTF-8 stays as it is, not escaped.
  std::string out;
  // A parser would accept escaped characters too, so the written text itself is compared.
  AppendJsonString(out, "名前");
  EXPECT_EQ(out, "\"名前\"");
  out.clear();
  AppendJsonString(out, "caf\xe9!");
  EXPECT_EQ(out, "\"caf\\u00e9!\"");
}

TEST(Format, HtmlText) {
  std::string out;
  // Bytes that are not text show as a visible \xff or \x00, and the quote is escaped because the
  // text may stand in an attribute.
  AppendHtml(out, "</script><b a='1'>&\xff\0"s);
  EXPECT_EQ(out, "&lt;/script&gt;&lt;b a=&#39;1&#39;&gt;&amp;\\xff\\x00");
}

// Terminal columns of a text this function wrote.
std::size_t columns(std::string_view s) {
  std::size_t n = 0;
  // The step is the sequence length, so the text must be well-formed: a length of 0 would never
  // advance.
  for (std::size_t i = 0; i < s.size(); i += Utf8SequenceAt(s, i)) {
    // 0xE5 leads both 名 and 前 and 0xF0 leads the emoji; the ellipsis starts with 0xE2 and counts
    // one.
    const auto c = static_cast<unsigned char>(s[i]);
    n += (c == 0xE5 || c == 0xF0) ? 2 : 1;  // the wide characters used below
  }
  return n;
}

TEST(Format, Columns) {
  struct Case {
    std::string name, text;
    std::size_t width;
    std::string want;
  };
  // The ellipsis takes one of the columns. At width 7 three wide characters use 6 and it fills the
  // seventh; at width 4 a second emoji would need 5, so one is kept. In the "cut" case the blank
  // before the ellipsis is dropped, which leaves 9 of 10 columns used.
  const Case kCases[] = {
      {"fits", "select a from t", 20, "select a from t"},
      {"exactly", "select a from t", 15, "select a from t"},
      {"cut", "select a from t", 10, "select a…"},
      {"blanks and controls fold", "a \n\t\x01  b", 10, "a b"},
      {"bad bytes show as ?", "a\xff\xfe" "b", 10, "a??b"},
      {"wide characters count two", "名前名前名前", 7, "名前名…"},
      {"wide character that does not fit", "a名", 2, "a…"},
      {"emoji", "🙂🙂🙂", 4, "🙂…"},
      {"one column", "abc", 1, "…"},
  };
  for (const Case& c : kCases) {
    std::string out;
    const std::size_t used = AppendColumns(out, c.text, c.width);
    EXPECT_EQ(out, c.want) << c.name;
    EXPECT_LE(used, c.width) << c.name;
    EXPECT_EQ(used, columns(out)) << c.name;
  }
}

}  // namespace
}  // namespace tw::queryreport
