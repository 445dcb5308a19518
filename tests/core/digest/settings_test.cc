// Setters of the engine's settings: what they store, what they refuse, and
// that a value's settings are its own.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/digest/digest.h"
#include "core/digest/options.h"
#include "core/digest/settings.h"
#include "exact_digest.h"

namespace tw::digest {
namespace {

// Checks settings from two sides. The fixture's tests start from a default-constructed value, call
// a setter and look at the stored parts; a setter that can refuse returns an Error, which tests
// true when it holds a message. The SettingsValue tests digest queries instead and compare the
// text, first with values copied from one another, then with values read by several threads at
// once. The last test covers a flag that takes at most two delimiter characters.
class SettingsTest : public ::testing::Test {
 protected:
  Settings settings;
  // What the engine reads; a setter gives the value new parts, so this is
  // looked up afresh after each.
  const internal::SettingsData& parts() const { return internal::dataOf(settings); }
};

std::string normalized(std::string text) {
  // The engine rewrites the buffer in place and returns the new length, so the string is cut to
  // it; otherwise old bytes would stay at the end.
  text.resize(static_cast<std::size_t>(internal::normalizeTriggerText(text.data(), std::ssize(text))));
  return text;
}

TEST_F(SettingsTest, NormalizeTriggerText) {
  EXPECT_EQ(normalized("  SELECT\t\n*  FROM T "), " select * from t ");
  // Byte 0xA0 counts as a blank. The literal is split because B would otherwise be read as a
  // further hex digit of the escape.
  EXPECT_EQ(normalized("A\xA0" "B"), "a b");
  EXPECT_EQ(normalized("\xC3\x89"), "\xC3\x89");  // only ASCII letters change
}

TEST_F(SettingsTest, Triggers) {
  // The empty trigger is dropped, but three spaces fold to one and stay a trigger.
  settings.SetDigestFlagTriggers(kCollapseColumns, {"From  T1", "", "   "});
  EXPECT_EQ(parts().digestFlagTriggers, (std::vector<std::string>{"from t1", " "}));
  EXPECT_EQ(parts().triggerFlags, kCollapseColumns);

  settings.SetDigestFlagTriggers(0, {"x"});
  EXPECT_TRUE(parts().digestFlagTriggers.empty());
  EXPECT_EQ(parts().triggerFlags, 0u);

  // With its sole trigger dropped as empty, the setting is switched off as a whole: the flags go
  // back to 0 too.
  settings.SetDigestFlagTriggers(0x40000, {""});
  EXPECT_TRUE(parts().digestFlagTriggers.empty());
  EXPECT_EQ(parts().triggerFlags, 0u);

  settings.SetDigestFlagTriggers(0x40000, {"a"});
  settings.SetDigestFlagTriggers(0x40000, {});
  EXPECT_TRUE(parts().digestFlagTriggers.empty());
}

TEST_F(SettingsTest, ColumnRegexpVerbs) {
  // Verbs are taken in order up to the first bad one: insert is already set when delete is
  // refused, and update is not reached.
  EXPECT_EQ(settings.SetColumnStripRegexp("x", {"insert", "delete", "update"}), "unsupported verb: delete");
  EXPECT_NE(parts().stripColumnsRegexpInsert, nullptr);
  EXPECT_EQ(parts().stripColumnsRegexpUpdate, nullptr);

  ASSERT_FALSE(settings.SetColumnStripRegexp("y", {"select"}));
  // An empty verb list stands for the supported verbs, insert before select. Insert fails first
  // and loses the expression stored above, while select keeps y.
  const Error bad = settings.SetColumnStripRegexp("(", {});
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->empty());
  EXPECT_EQ(parts().stripColumnsRegexpInsert, nullptr);   // the failing verb is unset
  EXPECT_NE(parts().stripColumnsRegexpSelect, nullptr);   // later verbs untouched

  EXPECT_FALSE(settings.SetColumnStripRegexp("", {"select"}));
  EXPECT_EQ(parts().stripColumnsRegexpSelect, nullptr);
  EXPECT_EQ(settings.SetColumnStripRegexp("x", {"Select"}), "unsupported verb: Select");
}

TEST_F(SettingsTest, TablesAndWhereKeepOldExpressionOnError) {
  ASSERT_FALSE(settings.SetTablesStripRegexp("a"));
  const RE2* before = parts().collapseTablesRegexpSelect.get();
  EXPECT_TRUE(settings.SetTablesStripRegexp("["));
  EXPECT_EQ(parts().collapseTablesRegexpSelect.get(), before);
  // An empty expression is compiled here and matches anything, whereas for columns it unsets the
  // verb.
  ASSERT_FALSE(settings.SetTablesStripRegexp(""));
  EXPECT_TRUE(internal::matches(parts().collapseTablesRegexpSelect, "anything", 8));
  EXPECT_TRUE(settings.SetWhereClauseStripRegexp("a{2,1}"));
  EXPECT_EQ(parts().collapseWhereCondRegexp, nullptr);
}

TEST_F(SettingsTest, PreserveLiteral) {
  // A lone star sets digestProtectAll and stores no expression. Two stars are refused as an
  // expression, and that failing call still clears digestProtectAll.
  EXPECT_FALSE(settings.SetPreserveLiteralRegexp("*"));
  EXPECT_TRUE(parts().digestProtectAll);
  EXPECT_EQ(parts().digestProtectRegexp, nullptr);
  EXPECT_TRUE(settings.SetPreserveLiteralRegexp("**"));
  EXPECT_FALSE(parts().digestProtectAll);
  EXPECT_EQ(parts().digestProtectRegexp, nullptr);
  EXPECT_FALSE(settings.SetPreserveLiteralRegexp(""));
  EXPECT_FALSE(parts().digestProtectAll);
}

TEST_F(SettingsTest, ListsAreCopiedAsGiven) {
  settings.SetCollapsibleIdPrefix({"TMP_", "", "TMP_"});
  EXPECT_EQ(parts().digestPfxCollapse, (std::vector<std::string>{"TMP_", "", "TMP_"}));
  settings.SetStopwords({});
  EXPECT_TRUE(parts().digestStopwords.empty());
}

std::string digestOf(std::string_view query, std::uint32_t flags, const Settings& settings) {
  return std::string(twtest::digestExact(query, flags, settings).Digest);
}

// Two values used in turn digest each by its own settings, and a setter on
// a copy leaves the value it was copied from (and the programs' defaults)
// as they were.
TEST(SettingsValue, EachDigestUsesItsOwn) {
  Settings program = ProgramDefaults();
  Settings other = program;
  other.SetCollapsibleIdPrefix({"foo_"});
  other.SetMaxDigestLength(100);
  other.SetFlags(kStripSelectTablesAlways);
  const std::string query = "select foo_b, tmp_a from t1 join t2 on x = y where z = 1";
  // The second round uses each value again after the others, so a setting left behind by an
  // earlier digest would show.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(digestOf(query, kMysql, program), "select foo_b, tmp_? from t? join t? on x=y where z=?");
    EXPECT_EQ(digestOf(query, kMysql, other), "select foo_?, tmp_a from <tables: t?, t?> where z=?");
    EXPECT_EQ(digestOf(query, kMysql, ProgramDefaults()), "select foo_b, tmp_? from t? join t? on x=y where z=?");
  }
  EXPECT_EQ(program.MaxDigestLength(), 2048);
  EXPECT_EQ(ProgramDefaults().Flags().bits, 0u);
  // The call's flag word and the settings' add up.
  EXPECT_EQ(digestOf("select a from t1 join t2 on x=y where z = 1", kMysql | kStripSelectTablesAlways, program),
            "select a from <tables: t?, t?> where z=?");
  // The engine's own defaults read past the programs' limit and collapse
  // no prefix.
  const std::string longQuery = "select tmp_a from t where " + std::string(3000, 'a') + " = 1";
  const auto engine = twtest::digestExact(longQuery, kMysql, Settings());
  EXPECT_EQ(engine.Digest, "select tmp_a from t where " + std::string(3000, 'a') + "=?");
  EXPECT_FALSE(engine.Truncated);
  // The query has 26 + 3000 + 4 = 3030 bytes, more than the 2048 of the programs' defaults.
  EXPECT_TRUE(twtest::digestExact(longQuery, kMysql, program).Truncated);
}

// One value shared by several threads, and values of their own, digest on
// every thread as they do on one.
TEST(SettingsValue, SharedAcrossThreads) {
  std::vector<std::string> queries;
  for (int i = 0; i < 200; ++i) {
    queries.push_back("SELECT a" + std::to_string(i) + ", tmp_" + std::to_string(i) +
                      " FROM t JOIN u ON t.x = u.y WHERE v IN (1, 2, " + std::to_string(i) +
                      ") AND w = (select max(z) from q where k = 'x')");
  }
  Settings conditions = ProgramDefaults();
  conditions.SetFlags(kCollapseWhereAlways);
  Settings triggered = ProgramDefaults();
  triggered.SetDigestFlagTriggers(kCollapseTables, {"join u"});
  const Settings* kinds[] = {&ProgramDefaults(), &conditions, &triggered};
  std::vector<std::vector<std::string>> want(3);
  for (int k = 0; k < 3; ++k)
    for (const std::string& q : queries) want[k].push_back(digestOf(q, kPgsql, *kinds[k]));
  // The three kinds must differ in their digests, or a thread that picked up another value's
  // settings would go unnoticed below.
  ASSERT_NE(want[0][0], want[1][0]);
  ASSERT_NE(want[0][0], want[2][0]);
  ASSERT_NE(want[1][0], want[2][0]);

  // Sized before the threads start: each thread writes its own element, so no lock is needed and
  // nothing moves under them.
  std::vector<std::vector<std::string>> got(6);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // The index is captured by value because the loop changes it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        got[t].clear();
        // Threads 0 and 3 share one value, 1 and 4 the next, 2 and 5 the last.
        for (const std::string& q : queries) got[t].push_back(digestOf(q, kPgsql, *kinds[t % 3]));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(got[t], want[t % 3]) << "thread " << t;
}

TEST(DelimitersFlag, PadsAndRefuses) {
  DelimitersFlag f;
  EXPECT_EQ(f.String(), "= ");
  EXPECT_FALSE(f.Set(":"));
  EXPECT_EQ(f.String(), ": ");
  // Fewer than two characters are padded with blanks, so an empty text gives two; three are
  // refused and the old pair stays.
  EXPECT_FALSE(f.Set(""));
  EXPECT_EQ(f.String(), "  ");
  EXPECT_EQ(f.Set("=;x"), "too many delimiters provided");
  EXPECT_EQ(f.String(), "  ");
}

}  // namespace
}  // namespace tw::digest
