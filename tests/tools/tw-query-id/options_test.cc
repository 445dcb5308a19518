// Start-up in-process: what setup hands to the SQL engine and to the record
// loop for given command lines.
#include "tools/tw-query-id/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "core/digest/digest.h"
#include "exact_digest.h"

// Turns command lines into a configuration record and checks what comes out of it. A test calls
// start(), which builds a new record, new option values and new loop options, then runs describe,
// Init and setup in that order and passes on setup's error. Afterwards the test reads the fields
// of loop, or digests a MySQL query under loop.settings to see settings by their effect. The
// command line is kept outside the record, so the fixture empties it after each test.
extern char** environ;

namespace tw::queryid {
namespace {

using testing::StartsWith;

class Setup : public testing::Test {
 protected:
  void SetUp() override {
    // Nothing of the machine's own environment or files reaches the record.
    std::vector<std::string> names;
    // Names are collected here and removed in a second loop, because unsetenv changes the array
    // being walked and entries could be skipped.
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      // Cuts the entry at the first equals sign: "TW_X=1" gives "TW_X", the form unsetenv takes.
      if (entry.starts_with("TW_")) names.push_back(entry.substr(0, entry.find('=')));
    }
    for (const std::string& name : names) unsetenv(name.c_str());
  }
  void TearDown() override {
    cfg.reset();
    config::SetCommandLine({});
  }

  // Runs setup on a fresh record, fresh option values and fresh loop
  // options with the command line `args`.
  config::Error start(std::vector<std::string> args) {
    // The old record goes before the old values are replaced, so no record outlives the option
    // values it was set up with.
    cfg.reset();
    values = std::make_unique<OptionValues>();
    cfg = std::make_unique<config::Config>();
    loop = LoopOptions{};
    // Settings nothing builds from: what setup hands over shows.
    loop.settings = digest::Settings();
    // Takes the place of argv[0]; the options follow it.
    args.insert(args.begin(), "tw-query-id");
    config::SetCommandLine(std::move(args));
    describe(*cfg, "# Built for a test");
    // Has to come after describe, which sets the path under /etc, and before Init. A file that
    // does not exist is no error: Defaults expects nullopt with this path.
    cfg->ConfigFile = "/nonexistent/tw-query-id.conf";
    cfg->Init();
    // nullopt means success. After an error loop stays readable, with whatever setup had handed
    // over by then.
    return setup(*cfg, *values, loop);
  }

  // The digest of one MySQL query under the settings setup built.
  std::string digestOf(const std::string& query) const {
    // The dialect is fixed to MySQL whatever -mode says, so a digest here depends on the settings
    // alone.
    return std::string(twtest::digestExact(query, digest::kMysql, loop.settings).Digest);
  }

  // Declared before cfg, so it is destroyed after it.
  std::unique_ptr<OptionValues> values;
  std::unique_ptr<config::Config> cfg;
  LoopOptions loop;
};

TEST_F(Setup, Defaults) {
  ASSERT_EQ(start({}), std::nullopt);
  EXPECT_EQ(loop.mode, "mssql");
  EXPECT_EQ(loop.recordSep, 0x00);
  EXPECT_EQ(loop.fieldSep, 0x09);
  EXPECT_EQ(loop.extraFields, 0u);
  EXPECT_FALSE(loop.decimal);
  EXPECT_FALSE(loop.showVerb);
  EXPECT_FALSE(loop.showDigest);
  EXPECT_EQ(loop.settings.Flags().bits, 0u);
  EXPECT_EQ(loop.settings.MaxDigestLength(), 2048);
  // The default prefixes reach the engine.
  EXPECT_EQ(digestOf("select * from tmp_abc"), "select * from tmp_?");
}

TEST_F(Setup, LoopOptions) {
  // Every value differs from its default, so an option that is not passed on fails below. The
  // separators use two spellings: 0x0a is the byte 10, a newline, and "," is the character itself.
  ASSERT_EQ(start({"-mode", "redis", "-record-sep", "0x0a", "-field-sep", ",", "-extra-fields", "2", "-decimal",
                   "-show-verb", "-show-digest"}),
            std::nullopt);
  EXPECT_EQ(loop.mode, "redis");
  EXPECT_EQ(loop.recordSep, '\n');
  EXPECT_EQ(loop.fieldSep, ',');
  EXPECT_EQ(loop.extraFields, 2u);
  EXPECT_TRUE(loop.decimal);
  EXPECT_TRUE(loop.showVerb);
  EXPECT_TRUE(loop.showDigest);
}

TEST_F(Setup, MaxDigestLengthClamp) {
  // Zero and negative values become the maximum, 65000, not 1; larger values are cut to it. The
  // limits 1 and 65000 themselves are kept.
  const struct {
    const char* value;
    std::int64_t stored;
  } cases[] = {{"-1", 65000}, {"0", 65000}, {"65001", 65000}, {"2147483647", 65000}, {"1", 1}, {"65000", 65000},
               {"300", 300}};
  for (const auto& c : cases) {
    ASSERT_EQ(start({"-max-digest-length", c.value}), std::nullopt) << c.value;
    EXPECT_EQ(loop.settings.MaxDigestLength(), c.stored) << c.value;
  }
}

TEST_F(Setup, FlagWord) {
  // The hex option works in reverse: leaving it out gives 0, and false sets a bit. "always" and
  // "on-truncate" have separate bits, and "both" joins the name and value bits.
  const struct {
    std::vector<std::string> args;
    std::uint32_t flags;
  } cases[] = {
      {{}, 0},
      {{"-digest-hex-in-object-names=false"}, digest::kSpareHex},
      {{"-strip-select-columns", "on-truncate", "-strip-case", "always"}, digest::kStripSelectColumnsOnTruncate | digest::kStripCaseAlways},
      {{"-collapse-select-tables", "always"}, digest::kStripSelectTablesAlways},
      {{"-collapse-select-tables", "on-truncate"}, digest::kStripSelectTablesOnTruncate},
      {{"-collapse-where-conditions", "always"}, digest::kCollapseWhereAlways},
      {{"-collapse-where-conditions", "on-truncate"}, digest::kCollapseWhereOnTruncate},
      {{"-digest-tags", "name"}, digest::kDigestTagNames},
      {{"-digest-tags", "value"}, digest::kDigestTagValues},
      {{"-digest-tags", "both"}, digest::kDigestTagNames | digest::kDigestTagValues},
      {{"-strip-insert-columns", "always"}, digest::kStripInsertColumns},
      {{"-strip-select-columns", "always"}, digest::kStripSelectColumns},
      {{"-strip-update-columns", "always"}, digest::kStripUpdateColumns},
      {{"-strip-update-columns", "on-truncate"}, digest::kStripUpdateColumnsOnTruncate},
      {{"-truncate-multi-statements", "always"}, digest::kTruncateMultiStmt},
      // trigger-flags takes no part in the flag word.
      {{"-trigger-flags", "both"}, 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(start(c.args), std::nullopt);
    // Compares the whole word, so a stray extra bit fails as well as a missing one.
    EXPECT_EQ(loop.settings.Flags().bits, c.flags) << testing::PrintToString(c.args);
  }
}

TEST_F(Setup, TriggerFlagsWithoutTriggerWordsChangeNothing) {
  ASSERT_EQ(start({"-trigger-flags", "both"}), std::nullopt);
  EXPECT_EQ(digestOf("select a, b, c, d, e from t1 join t2 on x=y"), "select a, b, c, d, e from t? join t? on x=y");
}

TEST_F(Setup, TriggerWordsTakeTheTriggerFlags) {
  ASSERT_EQ(start({"-digest-flag-triggers", "from t1", "-trigger-flags", "both"}), std::nullopt);
  // The query contains "from t1", so both flags apply: five columns become one mark, and the two
  // tables with their join condition become another.
  EXPECT_EQ(digestOf("select a, b, c, d, e from t1 join t2 on x=y where z=1"),
            "select <columns> from <tables: t?, t?> where z=?");
  // t1 and t3 both digest to t?, so the trigger must be matched against the query's own text. This
  // query lacks it and keeps its columns.
  EXPECT_EQ(digestOf("select a, b, c, d, e from t3"), "select a, b, c, d, e from t?");
}

TEST_F(Setup, ListsReplaceTheEngineLists) {
  ASSERT_EQ(start({"-digest-pfx-collapse", "foo_", "-digest-stopwords", "where"}), std::nullopt);
  // tmp_abc stays whole although the default prefixes would collapse it, and the text after the
  // stopword is dropped.
  EXPECT_EQ(digestOf("select * from foo_bar, tmp_abc where x=1"), "select * from foo_?, tmp_abc where");
}

TEST_F(Setup, FirstBadRegexpEndsTheHandOver) {
  // "set" is valid and matches the update below; alone it would turn the assignments into
  // <columns>, as the next test shows.
  const config::Error e = start({"-strip-columns-regexp-insert", "(", "-strip-columns-regexp-update", "set"});
  // Stops the test here on nullopt, since the next check dereferences e.
  ASSERT_NE(e, std::nullopt);
  EXPECT_THAT(*e, StartsWith("Invalid strip-columns-regexp-insert regexp \"(\": "));
  // The update expression was never handed over.
  EXPECT_EQ(digestOf("update t set aaaa = 1, bbbb = 2 where id = 3"), "update t set aaaa=?, bbbb=? where id=?");
}

TEST_F(Setup, PerVerbExpressionsOverrideTheGeneralOne) {
  ASSERT_EQ(start({"-strip-columns-regexp", "nomatch", "-strip-columns-regexp-update", "set"}), std::nullopt);
  EXPECT_EQ(digestOf("update t set aaaa = 1, bbbb = 2 where id = 3"), "update t set <columns> where id=?");
  // A select has no expression of its own here, so the general one applies; it does not match, and
  // the columns stay.
  EXPECT_EQ(digestOf("select a, b, c, d, e from t"), "select a, b, c, d, e from t");
}

TEST_F(Setup, EmptyExpressionsAreNotHandedOver) {
  ASSERT_EQ(start({"-digest-protect-regexp", "", "-collapse-tables-regexp-select", ""}), std::nullopt);
  // An empty tables expression handed over would match every query.
  EXPECT_EQ(digestOf("select a from t1 join t2 on x=y"), "select a from t? join t? on x=y");
}

TEST_F(Setup, ParseErrorsComeBackUnchanged) {
  EXPECT_EQ(start({"-mode", "sqlite"}), std::string("invalid value \"sqlite\" for flag -mode: value not allowed"));
}

TEST_F(Setup, RecordDescription) {
  // Uses its own record because start() replaces ConfigFile after describe.
  config::Config record;
  describe(record, "# Built x");
  EXPECT_EQ(record.Name, "tw-query-id");
  EXPECT_EQ(record.Version, "1.8.273");
  EXPECT_EQ(record.Synopsis,
            "Tarnwell's command line tool to generate query IDs.\n"
            "Usage: tw-query-id [option ...] [file ...]; reads the files in order (\"-\" is standard input), "
            "or standard input when none is named");
  EXPECT_EQ(record.ConfigFile, "/etc/tarnwell/tw-query-id.conf");
  // SetUp clears names starting with "TW_" to match this prefix; change the two together.
  EXPECT_EQ(record.EnvPrefix, "TW");
  EXPECT_EQ(record.ParameterStorePrefix, "");
  EXPECT_EQ(record.BuildVersion, "# Built x");
}

}  // namespace
}  // namespace tw::queryid
