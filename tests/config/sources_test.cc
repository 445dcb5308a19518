// Parse: command line, environment, configuration files, bundles and the
// parameter store, their precedence, the record of sources, and the
// printing switches (standard output in a file).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "config/ssm.h"

// The C library's null-terminated array of "NAME=value" strings, which clearEnvironment walks.
extern char** environ;

namespace tw::config {
namespace {

// ---- A parameter store that answers from memory ----

struct FakeStore {
  // Pages per path; the token of page i (i > 0) is "t<i>".
  std::map<std::string, std::vector<ParametersPage>> pages;
  // Filled by FakeClient in the order of the calls, so tests can check both which paths were asked
  // for and how paging went on.
  std::vector<std::pair<std::string, std::string>> requests;  // path, token
  // While this is set, each request is still recorded but answers with this message instead of a
  // page.
  std::optional<std::string> failure;
  // Makes the factory in Program return no client, as if the credentials were missing.
  bool refuseClient = false;
  // Counts calls of the factory, refused ones included.
  int clients = 0;
};

// Serves pages out of a FakeStore that it only borrows. The store belongs to the test's Program
// and outlives the client, so the recorded requests can be inspected after Parse is done.
class FakeClient : public ParameterStoreClient {
 public:
  explicit FakeClient(FakeStore* store) : store_(store) {}
  std::optional<std::string> GetParametersByPath(const std::string& path, const std::string& token,
                                                 ParametersPage& page) override {
    store_->requests.emplace_back(path, token);
    if (store_->failure) return store_->failure;
    // For a path without an entry, operator[] adds an empty list, and the answer is then a success
    // without parameters.
    const auto& pages = store_->pages[path];
    // An empty token asks for page 0, and "t2" gives "2" and so page 2. std::stoul throws when no
    // digits follow the first character, so tokens written into the pages must keep the "t<i>"
    // form.
    const std::size_t index = token.empty() ? 0 : std::stoul(token.substr(1));
    // Past the last page, the caller's page is left untouched.
    if (index < pages.size()) page = pages[index];
    return std::nullopt;
  }

 private:
  FakeStore* store_;
};

// ---- Environment and files under the test's control ----

class SourcesTest : public testing::Test {
 protected:
  void SetUp() override {
    // Cleared before the test as well as after it, since the shell that runs the tests may have
    // TW_ variables of its own.
    clearEnvironment();
    // mkdtemp writes the final name over the X characters, so this has to be a writable array, and
    // dir_ is copied from it only afterwards.
    char pattern[] = "/tmp/tw-config-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    clearEnvironment();
    // The files go first because rmdir removes only empty directories. Some listed names were
    // never created, and "subdir" exists in few tests; those removals simply fail and their
    // results are ignored.
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir((dir_ + "/subdir").c_str());
    rmdir(dir_.c_str());
  }

  // Drops every variable that a test record could read.
  static void clearEnvironment() {
    // Names are collected first and unset in a second loop, because unsetenv changes the very
    // array that the first loop walks.
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      std::string name = entry.substr(0, entry.find('='));
      // Either case of the two letters matches, so "tw_TEXT", which one test sets on purpose, is
      // dropped too. The third character must be an underscore: "TWX_A" stays.
      if (name.size() >= 3 && (name[0] == 'T' || name[0] == 't') && (name[1] == 'W' || name[1] == 'w') &&
          name[2] == '_') {
        names.push_back(name);
      }
    }
    for (const std::string& name : names) unsetenv(name.c_str());
  }

  // Writes the contents byte for byte, NUL bytes included, and notes the path for TearDown. The
  // temporary stream is closed at the end of its statement, so the file is complete when its path
  // is returned.
  std::string file(const std::string& name, const std::string& contents) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    files_.push_back(path);
    return path;
  }
  // Only reserves a name and has it removed later; nothing is created. It serves files that must
  // be missing and those that something else creates, such as captured output or a FIFO.
  std::string path(const std::string& name) {
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
  // Paths to remove in TearDown. A path may be listed twice; the second removal then finds
  // nothing.
  std::vector<std::string> files_;
};

// A record like the program's: prefix TW, a default file that is missing.
struct Program {
  // Options hold addresses of the fields below, and the two callbacks capture this, so a Program
  // must not be copied or moved after construction.
  Config cfg;
  std::int64_t maxDigestLength = 2048;
  std::string text = "default";
  StringChoose mode = NewStringChoose("mssql", {"mysql", "pgsql", "redis"});
  StringSlice prefixes{"temp_", "tmp_"};
  bool flag = false;
  // "short" stands for two settings, of which the bare "flag" means flag=true. "bad" holds a value
  // that mode refuses, so selecting it makes Parse fail.
  Bundle preset{{{"short", {"max-digest-length=10", "flag"}}, {"bad", {"mode=sqlite"}}}};
  FakeStore store;
  // What the warning sink received, one entry a line, in order.
  std::vector<std::string> warnings;

  // The argument becomes the default configuration file, which may be missing without an error.
  // The path used here does not exist, so a plain Program reads no file at all.
  explicit Program(std::string configFile = "/nonexistent/tw-config-test.conf") {
    cfg.Name = "prog";
    cfg.Version = "1.2.3";
    cfg.Synopsis = "a test program";
    cfg.BuildVersion = "# Built today";
    cfg.EnvPrefix = "TW";
    cfg.ConfigFile = std::move(configFile);
    cfg.Init();
    // The third value given for digest-pfx-collapse hides it from the help and its JSON form,
    // which the printing tests rely on.
    cfg.AddMultiple({
        {"max-digest-length", {"limit", &maxDigestLength}},
        {"text", {"a text", &text}},
        {"mode", {"mode", &mode}},
        {"digest-pfx-collapse", {"prefixes", &prefixes, true}},
        {"flag", {"a switch", &flag}},
        {"preset", {"a bundle", &preset}},
    });
    // Parse calls this only when a parameter store prefix is given. A null result means failure,
    // with the reason left in *why.
    cfg.SetParameterStoreClientFactory([this](std::string* why) -> std::unique_ptr<ParameterStoreClient> {
      ++store.clients;
      if (store.refuseClient) {
        *why = "no credentials";
        return nullptr;
      }
      return std::make_unique<FakeClient>(&store);
    });
    // Collects the warnings in place of standard error, where they go when no sink is set.
    cfg.SetWarningSink([this](const std::string& line) { warnings.push_back(line); });
  }
  // Without arguments this still passes an explicit, empty list. That differs from cfg.Parse(),
  // which reads the process command line and records "cmdline" instead of "args" as the source.
  Error parse(std::vector<std::string> args = {}) { return cfg.Parse({std::move(args)}); }
};

// ---- Precedence ----

TEST_F(SourcesTest, CommandLineOverEnvironmentOverFile) {
  // The three sources carry different numbers, 100, 200 and 300, against a default of 2048, and
  // each block drops the strongest source left. The value therefore tells which one won, and
  // Source must agree; it is empty when the default stands.
  const std::string conf = file("a.conf", R"({"max-digest-length": 300})");
  setenv("TW_MAX_DIGEST_LENGTH", "200", 1);
  {
    Program p(conf);
    ASSERT_EQ(p.parse({"-max-digest-length", "100"}), std::nullopt);
    EXPECT_EQ(p.maxDigestLength, 100);
    EXPECT_EQ(p.cfg.Source("max-digest-length"), "args");
  }
  {
    Program p(conf);
    ASSERT_EQ(p.parse(), std::nullopt);
    EXPECT_EQ(p.maxDigestLength, 200);
    EXPECT_EQ(p.cfg.Source("max-digest-length"), "environ");
  }
  unsetenv("TW_MAX_DIGEST_LENGTH");
  {
    Program p(conf);
    ASSERT_EQ(p.parse(), std::nullopt);
    EXPECT_EQ(p.maxDigestLength, 300);
    EXPECT_EQ(p.cfg.Source("max-digest-length"), "cfgfile");
  }
  {
    Program p;
    ASSERT_EQ(p.parse(), std::nullopt);
    EXPECT_EQ(p.maxDigestLength, 2048);
    EXPECT_EQ(p.cfg.Source("max-digest-length"), "");
  }
}

TEST_F(SourcesTest, ProcessCommandLineIsCmdline) {
  // As in argv, the first element is the program name and not an argument.
  SetCommandLine({"prog", "-text", "from argv"});
  setenv("TW_TEXT", "from env", 1);
  Program p;
  ASSERT_EQ(p.cfg.Parse(), std::nullopt);
  EXPECT_EQ(p.text, "from argv");
  EXPECT_EQ(p.cfg.Source("text"), "cmdline");
  // The stored command line belongs to the whole process, so it is emptied for the tests that
  // follow.
  SetCommandLine({});
}

// The command line is credited with the options whose value it changed
// against what the dry run left; the dry run leaves the value of the last
// source that set the option (file over environment over command line).
TEST_F(SourcesTest, CommandLineIsCreditedOnlyWithChangedValues) {
  setenv("TW_TEXT", "from env", 1);
  Program p;
  // For text, the dry run ends with "from env", because the environment is applied after the
  // arguments; the real pass changes that to "new" and credits the arguments. No other source sets
  // mode, so the dry run already leaves "redis", the real pass changes nothing and no source is
  // recorded.
  ASSERT_EQ(p.parse({"-text", "new", "-mode", "redis"}), std::nullopt);
  EXPECT_EQ(p.text, "new");
  EXPECT_EQ(p.cfg.Source("text"), "args");
  EXPECT_EQ(p.mode.String(), "redis");
  EXPECT_EQ(p.cfg.Source("mode"), "");  // the dry run had set it already
  EXPECT_TRUE(p.cfg.WasSet("mode"));
}

TEST_F(SourcesTest, FirstFileWins) {
  const std::string a = file("a.conf", R"({"text": "from a"})");
  const std::string b = file("b.conf", R"({"text": "from b", "mode": "redis"})");
  Program p;
  // The option takes a list separated by commas. An earlier file outranks a later one option by
  // option: text comes from a, while mode, which a does not mention, comes from b.
  ASSERT_EQ(p.parse({"-config-file", a + "," + b}), std::nullopt);
  EXPECT_EQ(p.text, "from a");
  EXPECT_EQ(p.mode.String(), "redis");
}

// ---- Environment ----

TEST_F(SourcesTest, EnvironmentNames) {
  setenv("TW_Max_Digest_Length", "5", 1);  // the prefix is case-sensitive, the rest is not
  setenv("tw_TEXT", "ignored", 1);
  setenv("TW_NO_SUCH_OPTION", "1", 1);  // another program's option: silent
  // An option name is the variable's name without the prefix, in lower case and with dashes for
  // underscores: here digest-pfx-collapse.
  setenv("TW_DIGEST_PFX_COLLAPSE", "a_,b_", 1);
  Program p;
  ASSERT_EQ(p.parse(), std::nullopt);
  EXPECT_EQ(p.maxDigestLength, 5);
  EXPECT_EQ(p.text, "default");
  EXPECT_EQ(p.prefixes.String(), "a_,b_");
}

TEST_F(SourcesTest, Normalize) {
  Program p;
  // The value starts after the first equals sign, so "TW_A_B=1=2" gives a-b with "1=2". Entries
  // without an equals sign or with another prefix are dropped, and "TW_=x" yields an empty name.
  // TW_c and TW_C fall on the same key, where the later value, 4, replaces 3.
  EXPECT_EQ(p.cfg.Normalize({"TW_A_B=1=2", "TW_NOVALUE", "TW_=x", "TWX_A=1", "OTHER=1", "TW_c=3", "TW_C=4"}),
            (std::map<std::string, std::string>{{"a-b", "1=2"}, {"", "x"}, {"c", "4"}}));
}

TEST_F(SourcesTest, RejectedEnvironmentValuesAreSkippedAndChangeNothing) {
  setenv("TW_MODE", "sqlite", 1);
  setenv("TW_MAX_DIGEST_LENGTH", "abc", 1);
  // A lone comma leaves no element, which the list refuses as empty; the two default prefixes must
  // survive the attempt.
  setenv("TW_DIGEST_PFX_COLLAPSE", ",", 1);
  Program p;
  // Bad values from the environment do not fail Parse, unlike the same values on the command line
  // or in a file, as the next test shows.
  ASSERT_EQ(p.parse(), std::nullopt);
  EXPECT_EQ(p.mode.String(), "mssql");
  EXPECT_EQ(p.maxDigestLength, 2048);
  EXPECT_EQ(p.prefixes.String(), "temp_,tmp_");
  EXPECT_EQ(p.cfg.Source("mode"), "");
}

TEST_F(SourcesTest, SameRejectedValueFailsOnTheCommandLineAndInAFile) {
  {
    Program p;
    EXPECT_EQ(p.parse({"-mode", "sqlite"}), std::string("invalid value \"sqlite\" for flag -mode: value not allowed"));
  }
  {
    Program p(file("mode.conf", R"({"mode": "sqlite"})"));
    // From a file the bare reason is returned, without the option's name or the value that the
    // command line message quotes.
    EXPECT_EQ(p.parse(), std::string("value not allowed"));
    EXPECT_EQ(p.mode.String(), "mssql");
  }
  {
    Program p(file("list.conf", R"({"digest-pfx-collapse": ","})"));
    EXPECT_EQ(p.parse(), std::string("empty list"));
    EXPECT_EQ(p.prefixes.String(), "temp_,tmp_");
  }
}

TEST_F(SourcesTest, EqualsInEnvironmentPrefix) {
  Program p;
  // Parse reads the prefix anew, so changing it after Init takes effect. The arguments are wrong
  // as well, yet the prefix is reported: it is checked before they are.
  p.cfg.EnvPrefix = "T=W";
  EXPECT_EQ(p.parse({"-nosuch"}), std::string("invalid character in environment prefix: '='"));
}

// ---- Configuration files ----

TEST_F(SourcesTest, JsonValuesAsText) {
  // A value is turned into text before the option sees it. Numbers pass through float64, so
  // 12345678901234567890 loses its last digits, and 1000000 and 0.00001 come out in exponent form
  // while 123456 and -0.0001 do not. Object members are listed by key, so "b" before "a" in the
  // file becomes a, then b.
  const struct {
    std::string_view json, text;
  } cases[] = {
      {R"("plain")", "plain"},
      {"true", "true"},
      {"false", "false"},
      {"2048", "2048"},
      {"0.5", "0.5"},
      {"1000000", "1e+06"},
      {"123456", "123456"},
      {"0.00001", "1e-05"},
      {"-0.0001", "-0.0001"},
      {"12345678901234567890", "1.2345678901234567e+19"},
      {"null", "<nil>"},
      {R"(["a", 1, true, null, [2, "b"]])", "[a 1 true <nil> [2 b]]"},
      {R"({"b": [1, 2], "a": "x", "c": {}})", "map[a:x b:[1 2] c:map[]]"},
      {"[]", "[]"},
  };
  for (const auto& c : cases) {
    // The target is a plain string option that accepts whatever it is given, so p.text shows the
    // converted text itself.
    Program p(file("v.conf", R"({"text": )" + std::string(c.json) + "}"));
    ASSERT_EQ(p.parse(), std::nullopt) << c.json;
    EXPECT_EQ(p.text, c.text) << c.json;
  }
}

TEST_F(SourcesTest, MillionIsAppliedAsExponentText) {
  // The integer option is handed "1e+06" and cannot parse it, although the number in the file is a
  // whole one. Smaller numbers such as 300 arrive as plain digits and are accepted.
  Program p(file("m.conf", R"({"max-digest-length": 1000000})"));
  EXPECT_EQ(p.parse(), std::string("parse error"));
  EXPECT_EQ(p.maxDigestLength, 2048);
}

TEST_F(SourcesTest, UnknownMembersAreIgnored) {
  Program p(file("u.conf", R"({"no-such-option": 1, "text": "t"})"));
  // An undeclared name fails Parse on the command line, but in a file it is passed over and the
  // other members still apply.
  ASSERT_EQ(p.parse(), std::nullopt);
  EXPECT_EQ(p.text, "t");
}

TEST_F(SourcesTest, FileErrors) {
  {
    Program p(file("array.conf", "[1, 2]"));
    EXPECT_EQ(p.parse(), std::string("cannot unmarshal array into an object of options"));
  }
  {
    Program p(file("broken.conf", "{\"text\": "));
    const Error e = p.parse();
    ASSERT_NE(e, std::nullopt);
    // Only a part of the message is compared, as the rest is the JSON decoder's own wording.
    EXPECT_NE(e->find("parse error"), std::string::npos) << *e;
  }
  {
    // A top-level null counts as a document without options, unlike the array above.
    Program p(file("null.conf", "null"));
    EXPECT_EQ(p.parse(), std::nullopt);
  }
}

TEST_F(SourcesTest, MissingFiles) {
  {
    Program p;  // the default file is missing: no error
    EXPECT_EQ(p.parse(), std::nullopt);
  }
  {
    Program p;  // a named one is an error
    // The name is reserved but no file is made, so opening it must fail.
    const std::string missing = path("missing.conf");
    EXPECT_EQ(p.parse({"-config-file", missing}), "open " + missing + ": no such file or directory");
  }
  {
    const std::string missing = path("missing.conf");
    // config-file can be set from the environment like other options, and naming a file there
    // makes it required.
    setenv("TW_CONFIG_FILE", missing.c_str(), 1);
    Program p;  // named in the environment: an error too
    EXPECT_EQ(p.parse(), "open " + missing + ": no such file or directory");
  }
}

TEST_F(SourcesTest, UnreadableFileIsSkipped) {
  const std::string sub = dir_ + "/subdir";
  // A directory can be opened but not read. Failing to open a named file is an error, while this
  // read failure only skips the file.
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  Program p;
  EXPECT_EQ(p.parse({"-config-file", sub}), std::nullopt);
}

// ---- Bundles ----

TEST_F(SourcesTest, BundleRanksJustBelowItsSource) {
  {
    // Selected on the command line: over the environment.
    setenv("TW_MAX_DIGEST_LENGTH", "200", 1);
    Program p;
    // The bundle's 10 beats the 200 from the environment because it ranks with the source that
    // selected it, and its settings are recorded under that source, "args".
    ASSERT_EQ(p.parse({"-preset", "short"}), std::nullopt);
    EXPECT_EQ(p.maxDigestLength, 10);
    EXPECT_TRUE(p.flag);
    EXPECT_EQ(p.cfg.Bundles().at("args"),
              (std::map<std::string, std::string>{{"flag", "true"}, {"max-digest-length", "10"}}));
    EXPECT_EQ(p.cfg.Source("max-digest-length"), "args");
  }
  {
    // Below the command line itself.
    Program p;
    // A setting given directly, 7, beats the bundle's 10 from the same command line.
    ASSERT_EQ(p.parse({"-preset", "short", "-max-digest-length", "7"}), std::nullopt);
    EXPECT_EQ(p.maxDigestLength, 7);
  }
  // Removed here so that the next block sees only the variables it sets itself.
  unsetenv("TW_MAX_DIGEST_LENGTH");
  {
    // Selected in the environment: below it, over the files.
    setenv("TW_PRESET", "short", 1);
    // A variable beats the bundle chosen in the same environment, so flag ends up false.
    // max-digest-length has no variable of its own here, so the bundle's 10 applies and outranks
    // the file's 300.
    setenv("TW_FLAG", "false", 1);
    Program p(file("b.conf", R"({"max-digest-length": 300})"));
    ASSERT_EQ(p.parse(), std::nullopt);
    EXPECT_EQ(p.maxDigestLength, 10);
    EXPECT_FALSE(p.flag);
    EXPECT_EQ(p.cfg.Source("max-digest-length"), "environ");
  }
  unsetenv("TW_PRESET");
  unsetenv("TW_FLAG");
  {
    // Selected in a file: below the file.
    Program p(file("c.conf", R"({"preset": "short", "max-digest-length": 300})"));
    // The file's own 300 replaces the bundle's 10. flag appears only in the bundle, so it stays
    // true and is credited to the file that selected it.
    ASSERT_EQ(p.parse(), std::nullopt);
    EXPECT_EQ(p.maxDigestLength, 300);
    EXPECT_TRUE(p.flag);
    EXPECT_EQ(p.cfg.Source("flag"), "cfgfile");
  }
}

TEST_F(SourcesTest, RejectedBundleSettingFails) {
  Program p;
  // Two different failures: "bad" exists, but one of its settings is refused, and that reason
  // comes back bare. "nosuch" is no bundle at all, so the argument itself is rejected with the
  // usual wrapping.
  EXPECT_EQ(p.parse({"-preset", "bad"}), std::string("value not allowed"));
  Program q;
  EXPECT_EQ(q.parse({"-preset", "nosuch"}),
            std::string("invalid value \"nosuch\" for flag -preset: invalid bundle value nosuch"));
}

// ---- Printing switches ----

class PrintingTest : public SourcesTest {
 protected:
  // Runs Parse with standard output in a file; it must succeed and report
  // the run finished, and the process goes on. Returns what it printed.
  std::string printed(Program& p, std::vector<std::string> args) {
    const std::string out = path("stdout");
    // Text still buffered from earlier must leave before descriptor 1 is redirected, or it would
    // end up in the captured file.
    std::fflush(stdout);
    // This duplicate is the only way back to the real standard output once descriptor 1 is
    // replaced.
    const int saved = ::dup(1);
    const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(file, 0);
    ::dup2(file, 1);
    ::close(file);
    const Error error = p.parse(std::move(args));
    ::dup2(saved, 1);
    ::close(saved);
    // Checked only after standard output is restored, so that a failure report reaches the
    // terminal and not the file.
    EXPECT_EQ(error, std::nullopt);
    EXPECT_TRUE(p.cfg.Finished());
    // The switches are process-wide; the next parse must not see them on.
    for (const char* name : {"version", "build-version", "help", "help-json"}) {
      // Set to false by hand because a new Program does not reset them.
      EXPECT_EQ(p.cfg.Set(name, "false"), std::nullopt);
    }
    return read(out);
  }
};

TEST_F(PrintingTest, Version) {
  Program p;
  EXPECT_EQ(printed(p, {"-version"}), "prog version 1.2.3\n");
  Program q;
  EXPECT_EQ(printed(q, {"-build-version"}), "# Built today\n");
}

TEST_F(PrintingTest, VersionFromTheEnvironmentOrAFile) {
  // The switch works from any of these sources, not just as an argument; from the file, JSON true
  // arrives as the text "true".
  setenv("TW_VERSION", "true", 1);
  Program p;
  EXPECT_EQ(printed(p, {}), "prog version 1.2.3\n");
  unsetenv("TW_VERSION");
  Program q(file("v.conf", R"({"version": true})"));
  EXPECT_EQ(printed(q, {}), "prog version 1.2.3\n");
}

TEST_F(PrintingTest, VersionWithUndeclaredOptionFails) {
  Program p;
  // An error in the arguments takes precedence: nothing is printed as a result and Parse returns
  // the message.
  EXPECT_EQ(p.parse({"-version", "-nosuch"}), std::string("flag provided but not defined: -nosuch"));
  // The switch is process-wide and stays on; later tests need it off.
  EXPECT_EQ(p.cfg.Set("version", "false"), std::nullopt);
}

TEST_F(PrintingTest, VersionFromTheParameterStoreHasNoEffect) {
  Program p;
  // One page with two parameters, each given as name, value and type. The empty string after them
  // is the next token, which ends the path.
  p.store.pages["/app/"] = {{{{"/app/version", "true", "String"}, {"/app/text", "stored", "String"}}, ""}};
  // The run carries on as usual: text from the same page is applied.
  ASSERT_EQ(p.parse({"-parameter-store-prefix", "/app"}), std::nullopt);
  EXPECT_EQ(p.text, "stored");
  EXPECT_EQ(p.cfg.Set("version", "false"), std::nullopt);
}

TEST_F(PrintingTest, HelpFromTheEnvironment) {
  setenv("TW_HELP", "1", 1);
  Program p;
  const std::string text = printed(p, {});
  EXPECT_TRUE(text.starts_with("prog is a test program\n\n")) << text;
  // The hidden option must not show up even though the help lists the others.
  EXPECT_EQ(text.find("digest-pfx-collapse"), std::string::npos) << "hidden";
}

TEST_F(PrintingTest, HelpJsonIsCompactWithoutHiddenOptions) {
  Program p;
  const std::string json = printed(p, {"-help-json", "-text", "<&>"});
  // The raw string fixes the order of the first members and the absence of spaces between them.
  EXPECT_TRUE(json.starts_with(R"({"name":"prog","version":"1.2.3","synopsis":"a test program",)")) << json;
  EXPECT_EQ(json.find("\"scope\""), std::string::npos);
  EXPECT_EQ(json.find("digest-pfx-collapse"), std::string::npos);
  EXPECT_EQ(json.back(), '\n');
}

TEST_F(PrintingTest, HelpShowsCurrentValuesAfterAllSources) {
  setenv("TW_TEXT", "from env", 1);
  Program p;
  const std::string text = printed(p, {"-h"});
  // The help is printed after all sources are applied, so it shows the value from the environment
  // and not "default". The spaces are part of the check: they align the value column.
  EXPECT_NE(text.find("  -text                        \"from env\"\n"), std::string::npos) << text;
}

// ---- Parameter store ----

TEST_F(SourcesTest, ParameterStoreIsTheWeakestSource) {
  setenv("TW_TEXT", "from env", 1);
  Program p;
  p.store.pages["/a/"] = {{{{"/a/text", "stored", "String"}, {"/a/max-digest-length", "1", "String"}}, ""}};
  p.store.pages["/b/"] = {{{{"/b/max-digest-length", "2", "String"}, {"/b/mode", "pgsql", "String"}}, ""}};
  // A prefix may be written with or without its final slash; "/a" is requested as "/a/". The
  // environment keeps text, the first prefix settles max-digest-length at 1, and only mode is left
  // for the second one.
  ASSERT_EQ(p.parse({"-parameter-store-prefix", "/a,/b/", "-flag"}), std::nullopt);
  EXPECT_EQ(p.text, "from env");
  EXPECT_EQ(p.maxDigestLength, 1);  // the first prefix wins
  EXPECT_EQ(p.mode.String(), "pgsql");
  EXPECT_EQ(p.cfg.Source("mode"), "awsps");
  // Parse goes over its sources twice, yet each path is requested once and a single client serves
  // both.
  EXPECT_EQ(p.store.requests, (std::vector<std::pair<std::string, std::string>>{{"/a/", ""}, {"/b/", ""}}));
  EXPECT_EQ(p.store.clients, 1);
}

TEST_F(SourcesTest, ParameterStorePaging) {
  Program p;
  // The first request has no token and gets "t1", the second gets "t2", and the third gets an
  // empty token, which ends the path. Page three repeats /app/text, but the first value found
  // stays.
  p.store.pages["/app/"] = {
      {{{"/app/text", "page one", "String"}}, "t1"},
      {{{"/app/mode", "redis", "String"}, {"/app/", "itself", "String"}, {"/other/flag", "true", "String"}}, "t2"},
      {{{"/app/text", "page three", "String"}}, ""},
  };
  ASSERT_EQ(p.parse({"-parameter-store-prefix", "/app"}), std::nullopt);
  EXPECT_EQ(p.store.requests,
            (std::vector<std::pair<std::string, std::string>>{{"/app/", ""}, {"/app/", "t1"}, {"/app/", "t2"}}));
  EXPECT_EQ(p.text, "page one");
  EXPECT_EQ(p.mode.String(), "redis");
  EXPECT_FALSE(p.flag);  // a name outside the path is no option of it
  // "/app/" leaves no option name once the path is removed, and "/other/flag" lies outside it.
  // Both are reported and neither fails Parse.
  EXPECT_EQ(p.warnings, (std::vector<std::string>{"ignoring parameter \"/app/\": not directly under /app/",
                                                  "ignoring parameter \"/other/flag\": not directly under /app/"}));
}

TEST_F(SourcesTest, ParameterStoreRepeatedTokenEndsThePath) {
  Program p;
  // The second page names "t1" again, the token it was fetched with. Following it would return the
  // same page without end, so reading stops after the requests with "" and "t1".
  p.store.pages["/app/"] = {{{{"/app/text", "x", "String"}}, "t1"}, {{}, "t1"}};
  ASSERT_EQ(p.parse({"-parameter-store-prefix", "/app/"}), std::nullopt);
  EXPECT_EQ(p.store.requests.size(), 2u);
}

TEST_F(SourcesTest, ParameterStoreFailures) {
  {
    Program p;
    p.store.refuseClient = true;
    // The reason that the factory left in *why follows a fixed text.
    EXPECT_EQ(p.parse({"-parameter-store-prefix", "/app"}), std::string("Failed to create ssm client: no credentials"));
  }
  {
    Program p;
    // A request that fails is an error for the whole Parse and its message is passed on unchanged,
    // whereas a single bad parameter is merely skipped.
    p.store.failure = "AccessDeniedException: not allowed";
    EXPECT_EQ(p.parse({"-parameter-store-prefix", "/app", "-text", "kept"}),
              std::string("AccessDeniedException: not allowed"));
  }
  {
    Program p;  // no prefix: no client at all
    ASSERT_EQ(p.parse(), std::nullopt);
    EXPECT_EQ(p.store.clients, 0);
  }
}

TEST_F(SourcesTest, ParameterStoreRejectedValuesAreSkipped) {
  Program p;
  // Neither the unparsable number nor the unknown name fails Parse; the store is treated like the
  // environment here, not like a file.
  p.store.pages["/app/"] = {{{{"/app/max-digest-length", "abc", "String"}, {"/app/nosuch", "1", "String"}}, ""}};
  ASSERT_EQ(p.parse({"-parameter-store-prefix", "/app"}), std::nullopt);
  EXPECT_EQ(p.maxDigestLength, 2048);
}

TEST_F(SourcesTest, SecureStringsAreMaskedInTheListing) {
  Program p;
  // The type "SecureString" is what marks the value as sensitive. The option still receives the
  // real text; only the listing replaces it.
  p.store.pages["/app/"] = {{{{"/app/text", "s3cret", "SecureString"}}, ""}};
  ASSERT_EQ(p.parse({"-parameter-store-prefix", "/app"}), std::nullopt);
  EXPECT_EQ(p.text, "s3cret");
  const std::string usage = p.cfg.UsageString(false);
  EXPECT_EQ(usage.find("s3cret"), std::string::npos) << usage;
  EXPECT_NE(usage.find("  -text                        \"<sensitive>\"\n"), std::string::npos) << usage;
}

// ---- What Parse ignores, it says ----

// One warning per ignored item, from the real pass only (the dry run reads
// the same sources), and none for what a stronger source already set.
TEST_F(SourcesTest, EachIgnoredItemIsReportedOnce) {
  // "mdoe" is misspelled on purpose, to be reported as an unknown option. The file also supplies
  // text and max-digest-length, which decides what the weaker store may still set.
  const std::string conf = file("w.conf", R"({"mdoe": "mysql", "text": "from file", "max-digest-length": 5})");
  setenv("TW_MODE", "postgres", 1);
  setenv("TW_Max_Digest_Length", "abc", 1);
  setenv("TW_FLAG", "maybe", 1);  // the command line sets flag: its value is never tried
  setenv("TW_NO_SUCH_OPTION", "1", 1);  // another program's option: silent
  Program p(conf);
  p.store.pages["/app/"] = {{{{"/app/nosuch", "1", "String"}, {"/app/mode", "sqlite", "String"},
                              {"/app/text", "stored", "String"}}, ""}};
  ASSERT_EQ(p.parse({"-flag", "-parameter-store-prefix", "/app"}), std::nullopt);
  // max-digest-length is reported before mode although its variable was set later. mode is refused
  // twice, once from the environment and once from the store, as nothing had set it in between.
  // The store's text is never tried because the file already gave one.
  EXPECT_EQ(p.warnings, (std::vector<std::string>{
                            "ignoring TW_Max_Digest_Length: parse error",
                            "ignoring TW_MODE: value not allowed",
                            "ignoring unknown option \"mdoe\" in " + conf,
                            "ignoring parameter \"/app/mode\": value not allowed",
                            "ignoring unknown option \"nosuch\" in /app/",
                        }));
  // Ignored, so nothing changed: behaviour is as it was.
  EXPECT_EQ(p.mode.String(), "mssql");
  // The rejected "abc" does not block weaker sources, so the file's 5 is applied.
  EXPECT_EQ(p.maxDigestLength, 5);
  EXPECT_EQ(p.text, "from file");
  EXPECT_TRUE(p.flag);
}

TEST_F(SourcesTest, WarningsGoToStandardErrorByDefault) {
  setenv("TW_MODE", "postgres", 1);
  const std::string err = path("stderr");
  // The statement below runs in a child process. Flushing first keeps it from inheriting buffered
  // text and printing it a second time.
  std::fflush(stdout);
  // In the child, standard error can be redirected without touching the test's own. It uses a bare
  // Config because Program installs a sink. The exit codes tell the failures apart: 9 when the
  // redirection fails, 3 when Parse returns an error, 0 when all is well.
  EXPECT_EXIT(
      {
        if (std::freopen(err.c_str(), "w", stderr) == nullptr) std::exit(9);
        Config cfg;
        cfg.Name = "prog";
        cfg.EnvPrefix = "TW";
        StringChoose mode = NewStringChoose("mssql", {"mysql"});
        cfg.Init();
        cfg.Add(&mode, "mode", "mode");
        std::exit(cfg.Parse({{}}) ? 3 : 0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(read(err), "ignoring TW_MODE: value not allowed\n");
}

TEST_F(SourcesTest, DefaultFileThatExistsButCannotBeReadIsReported) {
  const std::string sub = dir_ + "/subdir";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  Program p(sub);  // the default file: skipped, but not silently
  ASSERT_EQ(p.parse(), std::nullopt);
  // The same read failure as for a named directory; the warning gives the path and the system's
  // reason.
  EXPECT_EQ(p.warnings, (std::vector<std::string>{"ignoring configuration file " + sub + ": read " + sub +
                                                  ": is a directory"}));
  Program missing;  // a missing default file is the ordinary case
  ASSERT_EQ(missing.parse(), std::nullopt);
  EXPECT_TRUE(missing.warnings.empty());
}

// ---- Whole documents, bounded files ----

// The decoder sees every byte: a NUL ends nothing.
TEST_F(SourcesTest, NulBytesInAFileAreTheDecodersError) {
  using namespace std::string_literals;
  // The s suffix makes each body a std::string of its full length; a plain literal would be cut at
  // its first NUL. Positions count from 1: the first document has 14 characters, so the NUL after
  // it is at column 15. In the last row the bad literal comes first and is the one reported.
  const struct {
    std::string name, body, error;
  } cases[] = {
      {"after a document", "{\"flag\": true}\0{{{ not json"s,
       "parse error at line 1, column 15: syntax error while parsing value - unexpected NUL byte; expected end of "
       "input"},
      {"after white space", "{\"flag\": true}\n \0"s,
       "parse error at line 2, column 2: syntax error while parsing value - unexpected NUL byte; expected end of input"},
      {"inside a document", "{\"flag\":\0 true}"s,
       "parse error at line 1, column 9: syntax error while parsing value - unexpected NUL byte"},
      {"inside a string", "{\"text\": \"a\0b\"}"s,
       "parse error at line 1, column 12: syntax error while parsing value - unexpected NUL byte"},
      {"after an earlier error", "{\"flag\": tru}\0"s,
       "parse error at line 1, column 13: syntax error while parsing value - invalid literal; last read: "
       "'\"flag\": tru}'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program p(file("nul.conf", c.body));
    EXPECT_EQ(p.parse(), c.error);
    // Nothing is applied until the whole document has been decoded, so "flag": true in front of a
    // NUL has no effect.
    EXPECT_FALSE(p.flag);
    EXPECT_EQ(p.text, "default");
  }
}

TEST_F(SourcesTest, FilesAreReadUpTo64MiB) {
  constexpr std::size_t kMax = std::size_t{64} << 20;
  // Exactly 64 MiB is read; one byte more is refused before it is read.
  std::string body = R"({"text": "big"})";
  // JSON allows white space after the document, so the padding brings the file to exactly 67108864
  // bytes without changing what it says.
  body.resize(kMax, ' ');
  const std::string exact = file("exact.conf", body);
  const std::string over = file("over.conf", body + " ");
  {
    Program p(exact);
    ASSERT_EQ(p.parse(), std::nullopt);
    EXPECT_EQ(p.text, "big");
  }
  // /dev/zero never ends and has no useful size to look up, so the limit must also hold for what
  // is actually read.
  for (const std::string& path : {over, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    Program p(path);
    EXPECT_EQ(p.parse(), "read " + path + ": file larger than 64 MiB");
    EXPECT_EQ(p.text, "default");
  }
}

// Process substitution gives a FIFO; one with a writer ends like a file.
TEST_F(SourcesTest, AFifoIsReadToItsEnd) {
  const std::string fifo = path("conf.fifo");
  // Opening a FIFO for writing waits until someone opens it for reading, which is why the writer
  // needs a thread of its own while Parse reads here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Written once, as by process substitution: the dry run's reading serves
  // the real pass too.
  std::thread writer([&] { std::ofstream(fifo) << R"({"text": "from a fifo"})"; });
  Program p;
  const Error e = p.parse({"-config-file", fifo});
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable would end the whole process.
  writer.join();
  // The streamed part is evaluated only on failure, when e does hold a message, so the dereference
  // is valid.
  ASSERT_EQ(e, std::nullopt) << *e;
  EXPECT_EQ(p.text, "from a fifo");
}

// ---- SecureString values in messages ----

TEST(Redact, HidesTheSecretInEveryFormAMessageGivesIt) {
  // The secret need not appear whole: in the second row the message holds only \q, a piece of it,
  // and that is hidden too. The third row has a tab in the secret and its escaped form in the
  // message.
  const struct {
    std::string_view message, secret, redacted;
  } cases[] = {
      // RE2 quotes the whole pattern, or the piece it stumbled on, at the end.
      {"error parsing regexp: missing ): TOPSECRET-VALUE(", "TOPSECRET-VALUE(",
       "error parsing regexp: missing ): <sensitive>"},
      {"error parsing regexp: invalid escape sequence: \\q", "TOPSECRET\\q-VALUE",
       "error parsing regexp: invalid escape sequence: <sensitive>"},
      // Value types quote the text in %q form.
      {"parsing \"TOP\\tSECRET\": invalid syntax", "TOP\tSECRET", "parsing \"<sensitive>\": invalid syntax"},
      {"invalid bundle value TOPSECRET", "TOPSECRET", "invalid bundle value <sensitive>"},
      // Adjacent and repeated occurrences become one marker each run.
      {"a TOPSECRETTOPSECRET b TOPSECRET", "TOPSECRET", "a <sensitive> b <sensitive>"},
      // Messages that never held it stay as they are.
      {"value not allowed", "TOPSECRET", "value not allowed"},
      {"parse error", "", "parse error"},
  };
  // The last row has an empty secret, which occurs at every position of a text and must still
  // leave the message alone.
  for (const auto& c : cases) EXPECT_EQ(Redact(c.message, c.secret), c.redacted) << c.message;
}

}  // namespace
}  // namespace tw::config
