// Settings built from the digest options by name: the words and
// expressions they refuse, and which refusal comes first.
#include "core/digest/options.h"

#include <gtest/gtest.h>

#include <string>

#include "exact_digest.h"

namespace tw::digest {
namespace {

TEST(BuildSettings, RefusedValuesNameTheirOption) {
  const struct {
    const char* what;
    DigestOptions options;
    std::string_view option, value, message;  // message: its start
  } kCases[] = {
      {"word", {.collapseSelectTables = "sometimes"}, "collapse-select-tables", "sometimes", "value not allowed"},
      {"trigger word", {.triggerFlags = "columns"}, "trigger-flags", "columns", "value not allowed"},
      {"expression", {.collapseWhereCondRegexp = "a{2,1}"}, "collapse-where-cond-regexp", "a{2,1}",
       "error parsing regexp: "},
      // The expressions go in a fixed order; the first refused one is told.
      {"order", {.digestProtectRegexp = "**", .stripColumnsRegexpInsert = "("}, "digest-protect-regexp", "**",
       "error parsing regexp: "},
      {"per-verb after the general one",
       {.stripColumnsRegexp = "ok", .stripColumnsRegexpInsert = "(", .stripColumnsRegexpUpdate = "["},
       "strip-columns-regexp-insert", "(", "error parsing regexp: "},
  };
  for (const auto& c : kCases) {
    Settings settings;
    const auto refused = BuildSettings(c.options, settings);
    ASSERT_TRUE(refused.has_value()) << c.what;
    EXPECT_EQ(refused->option, c.option) << c.what;
    EXPECT_EQ(refused->value, c.value) << c.what;
    EXPECT_TRUE(refused->message.starts_with(c.message)) << c.what << ": " << refused->message;
  }
}

// What the options build, seen in digests: the general column expression
// stands for each verb that names none of its own, an empty expression sets
// nothing, and the trigger word takes the trigger-flags bits.
TEST(BuildSettings, OptionsReachTheDigest) {
  Settings settings;
  ASSERT_EQ(BuildSettings({.collapseWhereConditions = "always",
                           .triggerFlags = "collapse-tables",
                           .digestFlagTriggers = {"join u"},
                           .digestPfxCollapse = {"foo_"},
                           .collapseTablesRegexpSelect = "",
                           .stripColumnsRegexp = "nomatch",
                           .stripColumnsRegexpUpdate = "set"},
                          settings),
            std::nullopt);
  const auto digest = [&](std::string_view q) { return std::string(twtest::digestExact(q, kMysql, settings).Digest); };
  EXPECT_EQ(digest("update t set aaaa = 1, bbbb = 2 where id = 3 and x = 4"), "update t set <columns> where <conditions>");
  EXPECT_EQ(digest("select foo_b, tmp_a from t join v on a = b where z = 1 and y = 2"),
            "select foo_?, tmp_a from t join v on a=b where <conditions>");
  EXPECT_EQ(digest("select a from t join u on a = b where z = 1 and y = 2"),
            "select a from <tables: t, u> where <conditions>");
}

}  // namespace
}  // namespace tw::digest
