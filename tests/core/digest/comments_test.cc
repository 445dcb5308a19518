// The normaliser of comment tags on its own: the text a tag name or value
// becomes, as written (lower case, "_" for other bytes) and as the digest
// shortens it. Tags in whole queries are covered in digest_test.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/digest/pass.h"

namespace tw::digest::internal {
namespace {

TEST(Comments, TagNamesAndValuesAreNormalised) {
  const struct {
    std::string_view text;
    bool digested;
    std::string_view result;
  } kCases[] = {
      {"Foo-Bar baz", false, "foo_bar_baz"}, {"--x", false, "x"}, {"abc-", false, "abc_"},
      {"a_-b", false, "a_b"}, {"", false, ""}, {"-+-", false, ""},
      {"host12", true, "host_"}, {"order_1234abcd", true, "order_"}, {"web-01", true, "web_"},
      {"user", true, "user"}, {"abc", true, "abc"}, {"fac", true, "fac"}, {"app", true, "app"},
      {"job:run", true, "job_run"}, {"Controller:Index", true, "controller_index"},
      {"deadbeef", true, ""}, {"face", true, ""}, {"12abc", true, ""},
      {"userid_9f8e7d6c", true, "useri_"}, {"web_cafe01", true, "w_"},
  };
  for (const auto& c : kCases) {
    std::string buf(c.text);
    const Pos n = digestValue(buf.data(), static_cast<Pos>(buf.size()), c.digested);
    EXPECT_EQ(std::string_view(buf.data(), static_cast<std::size_t>(n)), c.result) << c.text;
  }
}

}  // namespace
}  // namespace tw::digest::internal
