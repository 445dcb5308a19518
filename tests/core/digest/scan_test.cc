// The scanners on their own: lengths, boundaries and in-place rewrites.
#include "core/digest/scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tw::digest::internal {
namespace {

using namespace std::string_view_literals;

Pos len(std::string_view s) { return static_cast<Pos>(s.size()); }

// The text after `offset` bytes of the buffer that are not part of the view:
// what the scanners may read before it, and must never write.
std::string padded(Pos offset, std::string_view text) {
  return std::string(static_cast<std::size_t>(offset), '#') + std::string(text);
}

TEST(Scan, Counters) {
  EXPECT_EQ(skipWhitespace("\xC2\xA0x", 3), 0);  // only the single byte 0xA0 is a blank
  EXPECT_EQ(skipWhitespace("\xA0 \tx", 4), 3);
  EXPECT_EQ(skipWhitespace("\0\x01 x", 4), 3);
  EXPECT_EQ(skipWord("$x", 2), 0);
  EXPECT_EQ(skipWord("a$b c", 5), 3);
  EXPECT_EQ(skipHexLiteralSuffix("x = ?", 5), 1);
  EXPECT_EQ(skipHexLiteralSuffix("abc?", 4), 4);
  EXPECT_EQ(skipHexLiteralSuffix("", 0), 0);
}

TEST(Scan, HexLookahead) {
  for (std::string_view yes : {"ab1"sv, "F9"sv}) EXPECT_TRUE(hexLookahead(yes.data(), len(yes))) << yes;
  for (std::string_view no : {"abc"sv, "1"sv, "ag1"sv, ""sv}) EXPECT_FALSE(hexLookahead(no.data(), len(no))) << no;
}

TEST(Scan, NumberLiteral) {
  const struct {
    std::string_view text, written;
    Pos length;
  } kCases[] = {
      {"0x1 ", "", 3}, {"0x1g", "", 0}, {"0xFFz", "", 0}, {"0X1F", "", 0}, {"0x", "", 2},
      {"0b102", "", 5}, {"-1.5e+3,", "", 7}, {"1e", "", 2}, {"1e+", "", 3}, {"1ex", "", 0},
      {"12abc", "", 0}, {"1_000", "", 0}, {"+.5x", "", 0}, {"1.", "", 2}, {"1.e5", "", 4},
      {"1.2.3", "", 3}, {"007", "", 3}, {"-", "", 0}, {".", "", 0}, {"+.", "", 0},
      {".5,", "", 2}, {".5,", "a ", 2}, {".5,", "t", 0}, {".5,", "?", 0},
      {"42", "", 2}, {"42,", "", 2}, {"42$", "", 2}, {"42.5)", "", 4}, {"42e1 ", "", 4}, {"42_", "", 0},
      {"7\xC3", "", 1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(skipNumberLiteral(c.text.data(), len(c.text), c.written.data(), len(c.written)), c.length)
        << c.text << " after [" << c.written << "]";
  }
}

// A run of letters and "$" moves down lower-cased and stops at any other
// byte and at the end of the view; no other byte of the buffer changes,
// and nothing outside it is touched (the buffers are sized exactly, so the
// sanitizer build catches a stray access).
TEST(Scan, CopyLetterRun) {
  const std::string_view kTexts[] = {
      "SELECT a",
      "ab_CD9 x",
      "\xC3\xA0" "bC$d e",
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ$abcdefghijklmnopqrstuvwxyz;",
      "x",
      "AbCdEfGhIjKlMnOpQ",
  };
  for (std::string_view text : kTexts) {
    for (Pos offset : {0, 3, 20}) {  // bytes of the buffer before the view
      const std::string original = padded(offset, text);
      for (Pos from = 0; from < len(text); ++from) {
        for (Pos to = 0; to <= from; ++to) {
          std::vector<char> buffer(original.begin(), original.end());
          char* view = buffer.data() + offset;
          const Pos n = copyLetterRun(view, from, to, len(text), -offset);
          Pos run = 0;
          while (from + run < len(text) && (isLetter(text[from + run]) || text[from + run] == '$')) ++run;
          std::string expected = original;
          for (Pos i = 0; i < run; ++i) expected[offset + to + i] = toLower(text[from + i]);
          ASSERT_EQ(n, run) << text << " from " << from << " to " << to << " offset " << offset;
          ASSERT_EQ(std::string(buffer.begin(), buffer.end()), expected)
              << text << " from " << from << " to " << to << " offset " << offset;
        }
      }
    }
  }
}

// Every text, start and end in a buffer of exactly the text's size: a bit
// for each byte before the end, none past it.
TEST(Scan, BlockLanes) {
  const std::string_view kTexts[] = {
      "SELECT abalance FROM pgbench_accounts WHERE aid = 48213;",
      "a$b_C9 \t\n\x01\x1f\x20\x21\xA0\xC3\xA0 0123456789 xyz",
      "ABCDEFGHIJKLMNOP",
      "[`@{_$'\"] {~}\x7f\x80\xff ZZZZ",
  };
  for (std::string_view text : kTexts) {
    for (Pos offset : {0, 5}) {
      const std::string original = padded(offset, text);
      const std::vector<char> buffer(original.begin(), original.end());
      for (Pos end = 16 - offset; end <= len(text); ++end) {
        for (Pos from = 0; from < end; ++from) {
          const BlockLanes m = blockLanes(buffer.data() + offset, from, end);
          for (int i = 0; i < 64; ++i) {
            const Pos at = from + i;
            const char c = at < end ? text[at] : 0;
            const bool in = at < end && i < kBlockLanes;
            const auto bit = [i](std::uint64_t lanes) { return ((lanes >> i) & 1) != 0; };
            const std::string where = std::string(text) + " from " + std::to_string(from) + " end " +
                                      std::to_string(end) + " lane " + std::to_string(i);
            ASSERT_EQ(bit(m.word), in && (isLetter(c) || c == '$' || c == '_')) << where;
            ASSERT_EQ(bit(m.space), in && isWhitespace(c)) << where;
          }
        }
      }
    }
  }
}

// Every start, target and length of name bytes, in buffers sized exactly
// for the sanitizer build: the lower-cased bytes land at the target, and no
// other byte changes, also where source and target overlap.
TEST(Scan, CopyLoweredExact) {
  const std::string_view kTexts[] = {
      "Pgbench_Accounts_WHERE",
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz$AbCdEfGhIjKlMnOpQrStUvWxYz0123456789",
      "$a$B_9XyZ_0Q",
  };
  for (std::string_view text : kTexts) {
    for (Pos offset : {0, 3}) {
      const std::string original = padded(offset, text);
      const Pos end = len(text);
      for (Pos from = 0; from < end; ++from) {
        for (Pos to = 0; to <= from; ++to) {
          for (Pos n = 0; from + n <= end; ++n) {
            std::vector<char> buffer(original.begin(), original.end());
            copyLoweredExact(buffer.data() + offset, from, to, n);
            std::string expected = original;
            for (Pos i = 0; i < n; ++i) expected[offset + to + i] = toLower(text[from + i]);
            ASSERT_EQ(std::string(buffer.begin(), buffer.end()), expected)
                << text << " from " << from << " to " << to << " n " << n << " offset " << offset;
          }
        }
      }
    }
  }
}

// Every name byte in every lane, among neighbours at the edges of the
// letter ranges and of the bytes that must stay as they are.
TEST(Scan, LowerNameBytes64) {
  const unsigned char kNeighbours[] = {'A', 'Z', 'a', 'z', '_', '$', '0', '9'};
  for (int lane = 0; lane < 8; ++lane) {
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      if (!isAlphanumeric(c) && c != '$' && c != '_') continue;
      unsigned char in[8], want[8];
      for (int i = 0; i < 8; ++i) in[i] = kNeighbours[(i + b) % 8];
      in[lane] = static_cast<unsigned char>(b);
      for (int i = 0; i < 8; ++i) want[i] = static_cast<unsigned char>(toLower(static_cast<char>(in[i])));
      std::uint64_t x, expected;
      std::memcpy(&x, in, 8);
      std::memcpy(&expected, want, 8);
      ASSERT_EQ(lowerNameBytes64(x), expected) << "byte " << b << " lane " << lane;
    }
  }
}

TEST(Scan, StringLiteral) {
  const struct {
    std::string_view text;
    char quote, alternate;
    bool doubled;
    Pos length;
  } kCases[] = {
      {"'it''s' x", '\'', 0, false, 7},
      {"'it''s' x", '\'', 0, true, 7},
      {"'a\\'b' x", '\'', 0, false, 6},      // the backslash escapes the inner quote
      {"'a\\\\'b'", '\'', 0, false, 5},      // an even run escapes nothing
      {"'abc", '\'', 0, false, 4},           // unterminated: the whole view
      {"''", '\'', 0, false, 2},
      {"'a'  ", '\'', 0, false, 3},          // trailing blanks are not part of it
      {"'a' 'b' c", '\'', 0, false, 7},      // adjacent literals glue
      {"'a' \"b\" c", '\'', '"', false, 7},
      {"'a' \"b\" c", '\'', 0, false, 3},
      {"'a\\''b'", '\'', 0, true, 7},
      {"'a\\''b'", '\'', 0, false, 5},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(skipStringliteral(c.text.data(), len(c.text), c.quote, c.alternate, c.doubled), c.length) << c.text;
  }
}

TEST(Scan, NormalizeTriggerText) {
  const auto normalized = [](std::string text) {
    text.resize(static_cast<std::size_t>(normalizeTriggerText(text.data(), len(text))));
    return text;
  };
  EXPECT_EQ(normalized("  SELECT\t\n*  FROM T "), " select * from t ");
  EXPECT_EQ(normalized("A\xA0" "B"), "a b");
  EXPECT_EQ(normalized("\xC3\x89"), "\xC3\x89");  // only ASCII letters change
}

TEST(Scan, WordPlusRewritesInPlace) {
  std::string word = "Job:Run=1 x";
  const WordPlus w = skipWordPlus(word.data(), len(word));
  EXPECT_EQ(w.length, 9);
  EXPECT_EQ(w.firstDigit, 8);
  EXPECT_EQ(word, "job_run_1 x");
}

}  // namespace
}  // namespace tw::digest::internal
