// The verb found in a digest text directly: only the digest's own bytes
// count, whatever the buffer holds after them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/digest/pass.h"

namespace tw::digest::internal {
namespace {

TEST(Verb, OnlyTheDigestsBytesCount) {
  const struct {
    std::string_view buffer;
    Pos n;  // the digest: the first n bytes
    std::string_view verb;
  } kCases[] = {
      {"selectabcdefghijklmnop", 6, "select"},
      {"selectabc defghijklmnop", 6, "select"},
      {"selectabcdefghijklmnop", 1, "s"},
      {"selectabcdefghijklmnop", 16, "selectabcdefghij"},
      {"selectabcdefghijklmnop", 17, "selectabcdefghijk"},
      {"select\xC3\xA9" "bcdefghijklmnop", 6, "select"},
      {"select\xC3\xA9" "bcdefghijklmnop", 7, ""},
      {"sel_ect x = ?          ", 13, "sel_ect"},
      {"sel_ect1x = ?          ", 13, "sel_ect"},
      {"Select x = ?           ", 12, ""},
      {"(select x = ?)         ", 14, "select"},
      {"abcdefghijklmnopqrstuvwxyz_abcdef", 33, "abcdefghijklmnopqrstuvwxyz_abcdef"},
      {"abcdefghijklmnopqrstuvwxyz_abcdef", 20, "abcdefghijklmnopqrst"},
  };
  for (const auto& c : kCases) {
    for (Pos readable : {c.n, static_cast<Pos>(c.buffer.size())}) {
      const std::string buffer(c.buffer);
      EXPECT_EQ(getVerb(buffer.data(), c.n, readable), c.verb) << c.buffer << " n " << c.n << " readable " << readable;
    }
  }
}

}  // namespace
}  // namespace tw::digest::internal
