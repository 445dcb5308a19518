#include "core/ident/ident.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace {

struct Case {
  std::string_view text;
  std::uint64_t id;
};

// Known MD5 prefixes: these IDs are stored by users, so they are pinned.
constexpr Case kCases[] = {
    {"", 0xd41d8cd98f00b204ULL},
    {"abc", 0x900150983cd24fb0ULL},
    {"select ?", 0x1fe1379fe2a31b8dULL},
};

TEST(IDFromString, KnownDigests) {
  for (const Case& c : kCases) EXPECT_EQ(tw::ident::IDFromString(c.text), c.id) << c.text;
  // The decimal form of the empty text's ID, as the program prints it.
  EXPECT_EQ(tw::ident::IDFromString(kCases[0].text), 15284527576400310788ULL);
}

TEST(IDFromString, BytesNotCharacters) {
  // Raw bytes are hashed as they are: a NUL inside the text counts.
  using namespace std::string_view_literals;
  EXPECT_NE(tw::ident::IDFromString("a\0b"sv), tw::ident::IDFromString("ab"sv));
  EXPECT_NE(tw::ident::IDFromString("\xe9"sv), tw::ident::IDFromString("\xc3\xa9"sv));
}

}  // namespace

namespace {

using tw::ident::IDCache;
using tw::ident::IDFromString;

// Texts that a slot must tell apart: the lengths where the hash changes its
// way of reading, both sides of the longest cached text, and bytes the hash
// might skip.
std::vector<std::string> edgeTexts() {
  std::vector<std::string> texts;
  for (std::size_t n : std::initializer_list<std::size_t>{0, 1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 63, 64, 65, IDCache::kMaxText - 1, IDCache::kMaxText,
                        IDCache::kMaxText + 1, 1000}) {
    std::string base(n, 'a');
    texts.push_back(base);
    for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
      if (n == 0) break;
      std::string changed = base;
      changed[at] = 'b';
      texts.push_back(changed);
      changed[at] = '\0';
      texts.push_back(changed);
    }
  }
  return texts;
}

TEST(IDCache, AnswersAsIDFromString) {
  IDCache cache;
  const std::vector<std::string> texts = edgeTexts();
  // Twice round: the first fills the slots, the second must hit them.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& text : texts) EXPECT_EQ(cache.ID(text), IDFromString(text)) << round << ":" << text;
  }
}

TEST(IDCache, SlotsSharedByManyTexts) {
  // Far more texts than slots, all of a few lengths and differing in one
  // byte: many share a slot and a length, so a slot that trusted its hash or
  // length instead of the bytes would answer with another text's ID.
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i) {
    std::string text = "select c from t where x=?" + std::string(i % 5, ' ');
    text[static_cast<std::size_t>(i) % text.size()] = static_cast<char>('A' + i / static_cast<int>(text.size()) % 50);
    texts.push_back(text);
  }
  IDCache cache;
  // Each round in another order (steps prime to the count), so texts meet
  // in their slots differently.
  for (std::size_t step : {1, 7919, 12347}) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string& text = texts[i * step % texts.size()];
      ASSERT_EQ(cache.ID(text), IDFromString(text)) << step << ":" << text;
    }
  }
}

// The same texts under different tags are different questions: a table
// that matched the text alone would answer one tag with another's value.
TEST(TextMemo, TagsKeepAnswersApart) {
  tw::ident::TextMemo memo;
  const std::vector<std::string> texts = edgeTexts();
  for (int round = 0; round < 2; ++round) {
    for (std::uint64_t tag : {0u, 1u, 2u}) {
      for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::uint64_t want = IDFromString(texts[i]) ^ tag;
        EXPECT_EQ(memo.Get(tag, texts[i], [&] { return want; }), want) << round << ":" << tag << ":" << i;
      }
    }
  }
}

// A value is computed once while its slot holds it, every time when the
// text is too long to keep, and a computation that throws keeps nothing.
TEST(TextMemo, ComputesOnlyWhatItDoesNotHold) {
  tw::ident::TextMemo memo;
  int calls = 0;
  const auto count = [&calls] { return static_cast<std::uint64_t>(++calls); };
  const std::string kept(tw::ident::TextMemo::kMaxText, 'k'), tooLong(tw::ident::TextMemo::kMaxText + 1, 'k');
  EXPECT_EQ(memo.Get(5, kept, count), 1u);
  EXPECT_EQ(memo.Get(5, kept, count), 1u);
  EXPECT_EQ(memo.Get(5, tooLong, count), 2u);
  EXPECT_EQ(memo.Get(5, tooLong, count), 3u);
  EXPECT_THROW(memo.Get(6, "thrown", []() -> std::uint64_t { throw std::bad_alloc(); }), std::bad_alloc);
  EXPECT_EQ(memo.Get(6, "thrown", count), 4u);
  EXPECT_EQ(memo.Get(6, "thrown", count), 4u);
  EXPECT_EQ(calls, 4);
}

}  // namespace
