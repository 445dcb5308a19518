#include "core/ident/ident.h"

#include <gtest/gtest.h>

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
