// The option parser: Go-style syntax, where the options end, and the exact
// messages of every failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/config.h"

namespace tw::config {
namespace {

// A record with a few options of each kind and no environment or files.
struct Program {
  // The options added in the constructor keep the addresses of the fields below and Parse writes
  // through them, so a Program has to stay where it was built: a copy's options would still point
  // at the original.
  Config cfg;
  bool verbose = false;
  // The starting values differ from the ones the tests pass, so a count that still reads 10 proves
  // that -count was never applied.
  std::int64_t count = 10;
  std::string name = "x";
  StringChoose mode = NewStringChoose("mssql", {"mysql", "pgsql", "redis"});
  Byte sep{0};

  Program() {
    cfg.Name = "prog";
    // A prefix of its own keeps variables that happen to be set in the developer's shell from
    // reaching these options.
    cfg.EnvPrefix = "TWFLAGSETTEST";
    cfg.Init();
    cfg.AddMultiple({
        {"verbose", {"talk", &verbose}},
        {"count", {"how many", &count}},
        {"name", {"a name", &name}},
        {"mode", {"mode", &mode}},
        {"record-sep", {"separator", &sep}},
    });
  }
  // Hands Parse an explicit list, without a program name in front. The result is empty on success
  // and holds the message otherwise.
  Error parse(std::vector<std::string> args) { return cfg.Parse({std::move(args)}); }
};

TEST(Parser, OneOrTwoDashesWithOrWithoutEquals) {
  Program p;
  ASSERT_EQ(p.parse({"-count", "5", "--name=abc", "--verbose", "-mode=pgsql"}), std::nullopt);
  EXPECT_EQ(p.count, 5);
  EXPECT_EQ(p.name, "abc");
  EXPECT_TRUE(p.verbose);
  EXPECT_EQ(p.mode.String(), "pgsql");
}

TEST(Parser, SeparateValueMayBeginWithADash) {
  Program p;
  // An option that needs a value takes the next argument as it stands, so "-1" and "--x" are not
  // looked up as options.
  ASSERT_EQ(p.parse({"-count", "-1", "-name", "--x"}), std::nullopt);
  EXPECT_EQ(p.count, -1);
  EXPECT_EQ(p.name, "--x");
}

TEST(Parser, ValueAfterTheFirstEquals) {
  Program p;
  // Only the first equals sign splits, which leaves "a=b" for -name. "-count=" does have a value,
  // the empty string, so it fails as a bad integer and not as a missing argument.
  ASSERT_EQ(p.parse({"-name=a=b", "-count="}), std::string("invalid value \"\" for flag -count: parse error"));
  EXPECT_EQ(p.name, "a=b");
}

TEST(Parser, BooleanTakesAValueOnlyWithEquals) {
  Program p;
  // "false" is not the value of -verbose: it ends the options.
  ASSERT_EQ(p.parse({"-verbose", "false", "-count", "3"}), std::nullopt);
  EXPECT_TRUE(p.verbose);
  EXPECT_EQ(p.count, 10);
  EXPECT_EQ(p.cfg.Args(), (std::vector<std::string>{"false", "-count", "3"}));
  // The same record is parsed again while verbose is still true, so the false below can only come
  // from the value after the equals sign.
  ASSERT_EQ(p.parse({"-verbose=false"}), std::nullopt);
  EXPECT_FALSE(p.verbose);
}

TEST(Parser, WhereTheOptionsEnd) {
  {
    Program p;  // "--" ends them and is consumed
    ASSERT_EQ(p.parse({"-count", "1", "--", "-count", "2"}), std::nullopt);
    EXPECT_EQ(p.count, 1);
    EXPECT_EQ(p.cfg.Args(), (std::vector<std::string>{"-count", "2"}));
  }
  {
    Program p;  // a lone "-" ends them and stays
    ASSERT_EQ(p.parse({"-", "-count", "2"}), std::nullopt);
    EXPECT_EQ(p.count, 10);
    EXPECT_EQ(p.cfg.Args(), (std::vector<std::string>{"-", "-count", "2"}));
  }
  {
    Program p;  // so does the first argument that is not an option
    // Success shows that nothing behind "file" is examined, since "-nosuch" would otherwise be
    // refused as undeclared.
    ASSERT_EQ(p.parse({"file", "-nosuch"}), std::nullopt);
    EXPECT_EQ(p.cfg.Args(), (std::vector<std::string>{"file", "-nosuch"}));
  }
}

struct MessageCase {
  std::string_view name;
  std::vector<std::string> args;
  std::string_view message;
};

// Messages name the option with one dash and without its value, so "--nosuch=1" is reported as
// -nosuch, while syntax errors repeat the argument as typed. Rejected values are quoted with
// escapes: a tab appears as \t and a quote as \".
const MessageCase kMessages[] = {
    {"undeclared", {"-nosuch"}, "flag provided but not defined: -nosuch"},
    {"undeclared with value", {"--nosuch=1"}, "flag provided but not defined: -nosuch"},
    {"three dashes", {"---count"}, "bad flag syntax: ---count"},
    {"equals first", {"-=5"}, "bad flag syntax: -=5"},
    {"two dashes equals", {"--=x"}, "bad flag syntax: --=x"},
    {"missing value", {"-count"}, "flag needs an argument: -count"},
    {"missing value text", {"-name"}, "flag needs an argument: -name"},
    {"rejected integer", {"-count", "abc"}, "invalid value \"abc\" for flag -count: parse error"},
    {"integer range", {"-count=99999999999999999999"},
     "invalid value \"99999999999999999999\" for flag -count: value out of range"},
    {"rejected word", {"-mode", "sqlite"}, "invalid value \"sqlite\" for flag -mode: value not allowed"},
    {"rejected byte", {"-record-sep", "256"},
     "invalid value \"256\" for flag -record-sep: parsing \"256\": value out of range"},
    {"quoted value", {"-count=\t\"x"}, "invalid value \"\\t\\\"x\" for flag -count: parse error"},
    {"rejected boolean", {"-verbose=yes"}, "invalid boolean value \"yes\" for -verbose: parse error"},
    {"first error wins", {"-count", "x", "-nosuch"}, "invalid value \"x\" for flag -count: parse error"},
};

TEST(Parser, Messages) {
  for (const MessageCase& c : kMessages) {
    // A fresh record for each case, so that no value or error carries over to the next.
    Program p;
    EXPECT_EQ(p.parse(c.args), std::string(c.message)) << c.name;
  }
}

TEST(Parser, RejectedValueLeavesTheOption) {
  Program p;
  // The third setting fails after the first was accepted: count keeps 7, the last good value, and
  // does not fall back to 10.
  EXPECT_NE(p.parse({"-count", "7", "-mode", "mysql", "-count", "x"}), std::nullopt);
  EXPECT_EQ(p.count, 7);
  Program q;
  EXPECT_NE(q.parse({"-count", "x"}), std::nullopt);
  EXPECT_EQ(q.count, 10);
}

TEST(Parser, ExplicitSetOfUndeclaredOption) {
  Program p;
  EXPECT_EQ(p.cfg.Set("nosuch", "1"), std::string("no such flag -nosuch"));
  // Set gives the bare reason; the "invalid value ... for flag" wording around it is added when
  // Parse reads arguments. A refused value does not mark the option as set either.
  EXPECT_EQ(p.cfg.Set("count", "x"), std::string("parse error"));
  EXPECT_FALSE(p.cfg.WasSet("count"));
  EXPECT_EQ(p.cfg.Set("count", "4"), std::nullopt);
  EXPECT_TRUE(p.cfg.WasSet("count"));
}

TEST(Parser, InitTwiceDeclaresBuiltInsOnce) {
  Program p;
  p.cfg.Init();  // would stop the program with "flag redefined" otherwise
  const std::string json = p.cfg.MarshalJSON();
  // The first and the last occurrence are at the same position when the name is listed once.
  EXPECT_EQ(json.find("\"name\":\"config-file\""), json.rfind("\"name\":\"config-file\""));
}

}  // namespace
}  // namespace tw::config
