// Setters of the engine's settings: what they store, what they refuse.
#include <gtest/gtest.h>

#include <string>

#include "core/digest/digest.h"
#include "core/digest/settings.h"

namespace tw::digest {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSettings(); }
  void TearDown() override { ResetSettings(); }
  const internal::Settings& s = internal::settings();
};

std::string normalized(std::string text) {
  text.resize(static_cast<std::size_t>(internal::normalizeTriggerText(text.data(), std::ssize(text))));
  return text;
}

TEST_F(SettingsTest, NormalizeTriggerText) {
  EXPECT_EQ(normalized("  SELECT\t\n*  FROM T "), " select * from t ");
  EXPECT_EQ(normalized("A\xA0" "B"), "a b");
  EXPECT_EQ(normalized("\xC3\x89"), "\xC3\x89");  // only ASCII letters change
}

TEST_F(SettingsTest, Triggers) {
  SetDigestFlagTriggers(0x2A0, {"From  T1", "", "   "});
  EXPECT_EQ(s.triggerWords, (std::vector<std::string>{"from t1", " "}));
  EXPECT_EQ(s.triggerBits, 0x2A0u);

  SetDigestFlagTriggers(0, {"x"});
  EXPECT_TRUE(s.triggerWords.empty());
  EXPECT_EQ(s.triggerBits, 0u);

  SetDigestFlagTriggers(0x40000, {""});
  EXPECT_TRUE(s.triggerWords.empty());
  EXPECT_EQ(s.triggerBits, 0u);

  SetDigestFlagTriggers(0x40000, {"a"});
  SetDigestFlagTriggers(0x40000, {});
  EXPECT_TRUE(s.triggerWords.empty());
}

TEST_F(SettingsTest, ColumnRegexpVerbs) {
  EXPECT_EQ(SetColumnStripRegexp("x", {"insert", "delete", "update"}), "unsupported verb: delete");
  EXPECT_NE(s.insertColumns, nullptr);
  EXPECT_EQ(s.updateColumns, nullptr);

  ASSERT_FALSE(SetColumnStripRegexp("y", {"select"}));
  const Error bad = SetColumnStripRegexp("(", {});
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->empty());
  EXPECT_EQ(s.insertColumns, nullptr);   // the failing verb is unset
  EXPECT_NE(s.selectColumns, nullptr);   // later verbs untouched

  EXPECT_FALSE(SetColumnStripRegexp("", {"select"}));
  EXPECT_EQ(s.selectColumns, nullptr);
  EXPECT_EQ(SetColumnStripRegexp("x", {"Select"}), "unsupported verb: Select");
}

TEST_F(SettingsTest, TablesAndWhereKeepOldExpressionOnError) {
  ASSERT_FALSE(SetTablesStripRegexp("a"));
  const RE2* before = s.tables.get();
  EXPECT_TRUE(SetTablesStripRegexp("["));
  EXPECT_EQ(s.tables.get(), before);
  ASSERT_FALSE(SetTablesStripRegexp(""));
  EXPECT_TRUE(internal::matches(s.tables, "anything", 8));
  EXPECT_TRUE(SetWhereClauseStripRegexp("a{2,1}"));
  EXPECT_EQ(s.whereClause, nullptr);
}

TEST_F(SettingsTest, PreserveLiteral) {
  EXPECT_FALSE(SetPreserveLiteralRegexp("*"));
  EXPECT_TRUE(s.preserveAll);
  EXPECT_EQ(s.preserveLiteral, nullptr);
  EXPECT_TRUE(SetPreserveLiteralRegexp("**"));
  EXPECT_FALSE(s.preserveAll);
  EXPECT_EQ(s.preserveLiteral, nullptr);
  EXPECT_FALSE(SetPreserveLiteralRegexp(""));
  EXPECT_FALSE(s.preserveAll);
}

TEST_F(SettingsTest, ListsAreCopiedAsGiven) {
  SetCollapsibleIdPrefix({"TMP_", "", "TMP_"});
  EXPECT_EQ(s.prefixes, (std::vector<std::string>{"TMP_", "", "TMP_"}));
  SetStopwords({});
  EXPECT_TRUE(s.stopwords.empty());
}

TEST(DelimitersFlag, PadsAndRefuses) {
  delimitersFlag f;
  EXPECT_EQ(f.String(), "= ");
  EXPECT_FALSE(f.Set(":"));
  EXPECT_EQ(f.String(), ": ");
  EXPECT_FALSE(f.Set(""));
  EXPECT_EQ(f.String(), "  ");
  EXPECT_EQ(f.Set("=;x"), "too many delimiters provided");
  EXPECT_EQ(f.String(), "  ");
}

}  // namespace
}  // namespace tw::digest
