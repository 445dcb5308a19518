// The built tw-query-id run as a process: every digest option changes a
// digest; the same option works from the command line, the environment and
// a configuration file with that precedence; the printing options print
// exactly their golden forms; every start-up error prints its message and
// exits with status 1.
//
// Each run gets an explicit environment (nothing of the test's own leaks in)
// and its standard streams in temporary files.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "loopback_http.h"

namespace {

using namespace std::string_literals;
using testing::HasSubstr;
using testing::StartsWith;

// run() can give the child a clean environment but cannot hide a file at this fixed path, so the
// fixture checks for it instead.
constexpr char kDefaultConfigFile[] = "/etc/tarnwell/tw-query-id.conf";

// A file that cannot be opened gives "" just like an empty one, with no failure recorded. Callers
// for which that matters, such as the golden-file tests, assert that the result is not empty.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file stays on disk after the call, so the caller has to remove it. The contents are written
// by size, which lets embedded NUL bytes through; several tests depend on that for NUL-separated
// records.
std::string tempFile(const std::string& contents) {
  // mkstemp replaces the six X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char name[] = "/tmp/tw-options-e2e-XXXXXX";
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
  close(fd);
  return name;
}

struct Result {
  // Stays -1 for a child that did not exit normally, for example one killed by a signal, so a
  // crash never matches an expected status of 0 or 1.
  int status = -1;
  std::string out, err;
};

// Runs the binary with `args`, `input` on standard input and exactly the
// environment entries `env`; standard output goes to `outPath` when given.
Result run(const std::vector<std::string>& args, const std::string& input = "",
        const std::vector<std::string>& env = {}, const std::string& outPath = "") {
  // Files rather than pipes: the child cannot block on a full pipe while the parent sits in
  // waitpid, so the output can be read in one go after it has ended.
  const std::string in = tempFile(input), out = tempFile(""), err = tempFile("");
  // argStore owns the strings that argv points into. It must be complete before the first data()
  // is taken, because a later insertion could move the strings and leave dangling pointers. The
  // binary's own path comes first as argv[0].
  std::vector<std::string> argStore{TW_BINARY};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A copy, because execve takes pointers to non-const char and `env` is const. An empty `env`
  // leaves only the null terminator, so the child starts with no variables at all.
  std::vector<std::string> envStore = env;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Argument and environment arrays are built before the fork, which leaves the child little more
  // to do than open its streams, redirect them and call execve.
  const pid_t pid = fork();
  if (pid == 0) {
    // The order matches descriptors 0, 1 and 2 in the loop below. There is no O_CREAT, so
    // `outPath` must name something that already exists, as /dev/full does.
    const int fds[] = {open(in.c_str(), O_RDONLY), open((outPath.empty() ? out : outPath).c_str(), O_WRONLY | O_TRUNC),
                       open(err.c_str(), O_WRONLY | O_TRUNC)};
    for (int i = 0; i < 3; ++i) dup2(fds[i], i);
    execve(TW_BINARY, argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers inherited
    // from the test process, which exit would run and flush a second time. No test expects 127, so
    // a binary that cannot be started shows up as a wrong status.
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  Result r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  // Reads the temporary file even when `outPath` was given; that file is then still empty, so
  // r.out is "".
  r.out = readFile(out);
  r.err = readFile(err);
  // `outPath` is not in this list: it belongs to the caller and may be a device.
  for (const std::string& f : {in, out, err}) std::remove(f.c_str());
  return r;
}

// The digest of one MySQL query under the given options: the text after the
// ID and its tab on the single output line.
std::string digestOf(const std::string& query, std::vector<std::string> options = {},
                     const std::vector<std::string>& env = {}) {
  // The fixed options go in front of the caller's. Since -mode is on the command line here, a mode
  // set in `env` or in a configuration file does not decide the result.
  options.insert(options.begin(), {"-mode", "mysql", "-show-digest"});
  const Result r = run(options, query, env);
  EXPECT_EQ(r.status, 0) << r.err;
  // Standard error must be empty too, so a run that merely ignored an option with a message fails
  // here. Tests that expect such messages call run() directly.
  EXPECT_EQ(r.err, "");
  const std::size_t tab = r.out.find('\t');
  // Checked before the substr below, whose arithmetic needs both a tab and a final newline. The
  // failure is recorded without throwing, and the caller goes on with "".
  if (tab == std::string::npos || r.out.empty() || r.out.back() != '\n') {
    ADD_FAILURE() << "no digest line in " << testing::PrintToString(r.out);
    return "";
  }
  // Drops the ID, the first tab and the last newline. With a 16-digit ID and "select a", the
  // output has 26 bytes and the tab is at 16, so 26 - 16 - 2 = 8 bytes are kept. Any further
  // output lines would stay in the result and break the comparison.
  return r.out.substr(tab + 1, r.out.size() - tab - 2);
}

class OptionsE2E : public testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp keeps the test body from running. PrintingE2E inherits this check.
    if (access(kDefaultConfigFile, F_OK) == 0) {
      GTEST_SKIP() << kDefaultConfigFile << " exists on this machine and would change the defaults";
    }
  }
};

// ---- Each digest option changes a digest ----

struct DigestCase {
  // More than a label: the test searches it for "no match" and "replaces" to decide whether the
  // digest must differ from the default one. Renaming a row can therefore change what is checked.
  std::string_view name;
  std::vector<std::string> options;
  std::string query;
  // The exact digest in mysql mode with `options` applied.
  std::string withOption;
};

// Each row runs through digestOf, so its options follow -mode mysql. In the first row the limit of
// 10 falls inside "from", and the expected digest ends at "select a" with no partial word. In the
// on-truncate row the query has 60 bytes against a limit of 30, which is what makes the column
// stripping take effect.
const DigestCase kDigestCases[] = {
    // Length limit, clamped to 1..65000.
    {"max-digest-length", {"-max-digest-length", "10"}, "select a from t", "select a"},
    // Identifier prefixes, stopwords, hex runs in names, protected literals.
    {"digest-pfx-collapse", {"-digest-pfx-collapse", "foo_"}, "select * from foo_bar1", "select * from foo_?"},
    {"digest-pfx-collapse replaces the defaults", {"-digest-pfx-collapse", "foo_"}, "select * from tmp_abc",
     "select * from tmp_abc"},
    {"digest-stopwords", {"-digest-stopwords", "from,where"}, "select a from t where x=1", "select a from"},
    {"digest-hex-in-object-names", {"-digest-hex-in-object-names=false"}, "select abc123, col_1a2b from t",
     "select abc?, col_?a?b from t"},
    {"digest-protect-regexp", {"-digest-protect-regexp", "[Uu]ser_[0-9]+"}, "select User_12 from t",
     "select user_12 from t"},
    {"digest-protect-regexp all", {"-digest-protect-regexp", "*"}, "select Abc123, t_2 from t where a = 1",
     "select abc123, t_2 from t where a=?"},
    // Column stripping, always or by expression.
    {"strip-select-columns", {"-strip-select-columns", "always"}, "select a, b, c, d, e from t where x = 1",
     "select <columns> from t where x=?"},
    {"strip-select-columns on-truncate", {"-strip-select-columns", "on-truncate", "-max-digest-length", "30"},
     "select aaaaaaaaaa, bbbbbbbbbb, cccccccccc, dddddddddd from t", "select <columns>"},
    {"strip-update-columns", {"-strip-update-columns", "always"}, "update t set aaaa = 1, bbbb = 2 where id = 3",
     "update t set <columns> where id=?"},
    {"strip-insert-columns", {"-strip-insert-columns", "always"}, "insert into t (a, b) values (1, 2)",
     "insert into t (...)"},
    {"strip-columns-regexp", {"-strip-columns-regexp", "update"}, "update t set aaaa = 1, bbbb = 2 where id = 3",
     "update t set <columns> where id=?"},
    {"strip-columns-regexp-select", {"-strip-columns-regexp-select", "select"},
     "select a, b, c, d, e from t where x = 1", "select <columns> from t where x=?"},
    {"strip-columns-regexp-update", {"-strip-columns-regexp-update", "set"},
     "update t set aaaa = 1, bbbb = 2 where id = 3", "update t set <columns> where id=?"},
    {"strip-columns-regexp-insert", {"-strip-columns-regexp-insert", "insert"},
     "insert into t (a, b) values (1, 2)", "insert into t (...)"},
    // Tables, conditions, CASE, statements.
    {"collapse-select-tables", {"-collapse-select-tables", "always"},
     "select a from t1 join t2 on t1.x = t2.y where z = 1", "select a from <tables: t?, t?> where z=?"},
    {"collapse-tables-regexp-select", {"-collapse-tables-regexp-select", "join"},
     "select a from t1 join t2 on t1.x = t2.y where z = 1", "select a from <tables: t?, t?> where z=?"},
    {"collapse-where-conditions", {"-collapse-where-conditions", "always"}, "select a from t where x = 1 and y = 2",
     "select a from t where <conditions>"},
    {"collapse-where-cond-regexp", {"-collapse-where-cond-regexp", "where"},
     "select a from t where x = 1 and y = 2", "select a from t where <conditions>"},
    {"strip-case", {"-strip-case", "always"}, "select case when a = 1 then 'x' else 'y' end as c, b from t",
     "select case~end as c, b from t"},
    {"truncate-multi-statements", {"-truncate-multi-statements", "always"}, "select 1; select 2", "select ?;..."},
    // Trigger words switch the trigger flags on for matching queries only.
    {"digest-flag-triggers", {"-digest-flag-triggers", "from t1", "-trigger-flags", "collapse-tables"},
     "SELECT a FROM   T1 JOIN t2 ON x=y WHERE z = 1", "select a from <tables: t?, t?> where z=?"},
    {"digest-flag-triggers no match", {"-digest-flag-triggers", "from t1", "-trigger-flags", "collapse-tables"},
     "SELECT a FROM   T3 JOIN t2 ON x=y WHERE z = 1", "select a from t? join t? on x=y where z=?"},
    {"trigger-flags default collapses columns", {"-digest-flag-triggers", "from"},
     "select a, b, c, d, e from t where x = 1", "select <columns> from t where x=?"},
};

TEST_F(OptionsE2E, EachDigestOptionChangesADigest) {
  for (const DigestCase& c : kDigestCases) {
    SCOPED_TRACE(c.name);
    const std::string withOption = digestOf(c.query, c.options);
    EXPECT_EQ(withOption, c.withOption);
    // Without this second comparison a row whose expected text equals the default digest would
    // pass even if the option did nothing. The exempted rows show cases where the option leaves
    // the name or the query alone.
    if (c.name.find("no match") == std::string_view::npos && c.name.find("replaces") == std::string_view::npos) {
      EXPECT_NE(digestOf(c.query), withOption) << "the option made no difference";
    }
  }
}

// Whole lines (ID, verb, digest) where rewrites meet the edges of the
// pass: a stop for INSERT stripping in a later statement, a repeated
// VALUES list, a prefixed name past the limit, the replication position at
// the limit, markers at the end of a subquery, a word left without text.
TEST_F(OptionsE2E, WholeLinesAtTheEdgesOfRewrites) {
  // The expected lines include the ID, so a change in how IDs are computed fails here even if the
  // digest text is the same. Two limits are chosen by position: "select a from " has 14 bytes, so
  // a limit of 20 lands six bytes into the tmp_ name, and "start_replication " has exactly 18, so
  // the limit ends right before 0/0.
  const struct {
    std::vector<std::string> options;
    std::string query, line;
  } kCases[] = {
      {{"-mode", "mysql", "-strip-insert-columns", "always", "-collapse-select-tables", "always"},
       "select a from t join u; insert into v (a) values (1)",
       "146f4a2cd202cb9a\tselect\tselect a from t join u; insert into v (...)"},
      {{"-mode", "mysql", "-strip-insert-columns", "always", "-collapse-select-tables", "always",
        "-truncate-multi-statements", "always"},
       "select a from t join u; insert into v (a) values (1)", "7b547143cd6af5a2\tselect\tselect a from t join u;..."},
      {{"-mode", "mysql"}, "x values (1) values (1)", "bd5edb920b73bcd6\tx\tx values (?)"},
      {{"-mode", "mysql", "-max-digest-length", "20", "-collapse-select-tables", "always"},
       "select a from tmp_abcdefghijk", "409f417f6b975ec2\tselect\tselect a from <tables>"},
      {{"-mode", "pgsql", "-max-digest-length", "18"}, "start_replication 0/0",
       "0967169af1aa8787\tstart_replication\tstart_replication"},
      {{"-mode", "mysql", "-strip-case", "always"}, "select (select case) x, y from t where a = 1",
       "bee7b619bb3b0830\tselect\tselect (select case) x, y from t where a=?"},
      {{"-mode", "mssql", "-strip-case", "always"}, "(select case)", "4580f1712162f23e\tselect\t(select case)"},
      {{"-mode", "mysql", "-collapse-where-conditions", "always"}, "(select where x = 'abcde') y",
       "684b4290ca2a1910\tselect\t(select where x=?) y"},
      {{"-mode", "mysql", "-strip-insert-columns", "always", "-max-digest-length", "20"},
       "insert into t set a = 1, b = 2", "1ea2b897459f9d17\tinsert\tinsert into t set"},
      {{"-mode", "mysql", "-collapse-select-tables", "always"}, "select a from'x'ab1 join u on x, y where c = 1",
       "742c31c84960f34a\tselect\tselect a from <tables: join> where c=?"},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> options = c.options;
    // These two add the verb and the digest after the ID, in that column order. They are appended
    // here so that the rows list only what they are about.
    options.insert(options.end(), {"-show-verb", "-show-digest"});
    const Result r = run(options, c.query);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.line + "\n") << c.query;
  }
}

TEST_F(OptionsE2E, MaxDigestLengthIsClamped) {
  // Makes the query 7 + 3000 + 7 = 3014 bytes long, above the default limit and far below 65000.
  // It is already in lower case with single spaces and has no literals, so the uncut digest equals
  // the query itself.
  const std::string word(3000, 'a');
  const std::string query = "select " + word + " from t";
  const std::string full = "select " + word + " from t";
  EXPECT_NE(digestOf(query), full);  // the default limit is 2048
  // Values below 1 are not raised to 1: -1 and 0 give the whole text just as the values above
  // 65000 do. The test shows only that the resulting limit is at least 3014. The value is joined
  // with "=" so that "-1" does not stand as an argument of its own.
  for (const char* v : {"-1", "0", "65001", "2147483647", "65000"}) {
    EXPECT_EQ(digestOf(query, {"-max-digest-length=" + std::string(v)}), full) << v;
  }
  // 1 is used as it is: far shorter than the query.
  EXPECT_LE(digestOf("select a from t", {"-max-digest-length", "1"}).size(), std::string("select").size());
}

TEST_F(OptionsE2E, DigestTagsLeaveTheDigestAlone) {
  // Tags are read from comments, which never reach the digest text.
  const std::string query = "select 1 /* app=Web-1 */ from t";
  // Each word is compared with a run that has no -digest-tags at all, so neither the tag's
  // presence nor the chosen word may show in the digest.
  for (const char* word : {"no", "name", "value", "both"}) {
    EXPECT_EQ(digestOf(query, {"-digest-tags", word}), digestOf(query)) << word;
  }
}

TEST_F(OptionsE2E, OnTruncateTableCollapseIsAccepted) {
  const std::string query = "select a from t1 join t2 on t1.x = t2.y where z = 1";
  // The query is far below the default limit, so nothing is truncated here. What counts is inside
  // digestOf: status 0 and an empty standard error show that the word "on-truncate" is accepted by
  // these options.
  EXPECT_FALSE(digestOf(query, {"-collapse-select-tables", "on-truncate"}).empty());
  EXPECT_FALSE(digestOf(query, {"-collapse-where-conditions", "on-truncate"}).empty());
  EXPECT_FALSE(digestOf(query, {"-strip-update-columns", "on-truncate"}).empty());
}

// ---- Sources and precedence ----

TEST_F(OptionsE2E, EveryOptionFromEnvironmentAndFile) {
  const std::string query = "select case when a = 1 then 'x' else 'y' end as c, b from t";
  const std::string stripped = "select case~end as c, b from t";
  // The variable name is the option name in capitals, with dashes turned into underscores and TW_
  // in front: strip-case becomes TW_STRIP_CASE. This one option stands for the others.
  EXPECT_EQ(digestOf(query, {}, {"TW_STRIP_CASE=always"}), stripped);
  // Keys in the file are the option names without the leading dash.
  const std::string conf = tempFile(R"({"strip-case": "always", "mode": "mysql"})");
  EXPECT_EQ(digestOf(query, {"-config-file", conf}), stripped);
  // The path of the configuration file is itself an option and can come from the environment.
  EXPECT_EQ(digestOf(query, {}, {"TW_CONFIG_FILE=" + conf}), stripped);
  std::remove(conf.c_str());
}

TEST_F(OptionsE2E, CommandLineOverEnvironmentOverFile) {
  const std::string query = "select a from t where b = 1";
  // Cut at 10 bytes, 16 and 22, the digest ends after "a", "t" and "where".
  const std::string conf = tempFile(R"({"max-digest-length": 22})");
  const std::vector<std::string> env = {"TW_MAX_DIGEST_LENGTH=16"};
  // Each of the three sources sets a different limit, so the length of the digest tells which one
  // won. Each of the next calls takes away the strongest source left.
  EXPECT_EQ(digestOf(query, {"-config-file", conf, "-max-digest-length", "10"}, env), "select a");
  EXPECT_EQ(digestOf(query, {"-config-file", conf}, env), "select a from t");
  EXPECT_EQ(digestOf(query, {"-config-file", conf}), "select a from t where");
  std::remove(conf.c_str());
}

TEST_F(OptionsE2E, RejectedEnvironmentValuesChangeNothing) {
  // tmp_abc is in the query for TW_DIGEST_PFX_COLLAPSE: if the empty list replaced the default
  // prefixes, the way "foo_" does in the digest cases, the name could come out differently.
  const std::string query = "select * from tmp_abc where x = 1";
  // run() and not digestOf, which would put -mode on the command line, so that TW_MODE was never
  // tried, and would fail on the messages expected below.
  const Result plain = run({"-show-digest"}, query);
  const Result rejected = run({"-show-digest"}, query,
                              {"TW_MAX_DIGEST_LENGTH=abc", "TW_DIGEST_PFX_COLLAPSE=,", "TW_MODE=sqlite",
                               "TW_NO_SUCH_OPTION=1"});
  EXPECT_EQ(rejected.status, 0);
  EXPECT_EQ(rejected.out, plain.out);
  // Each one said once, at start-up; a name that is no option of this
  // program (another program's) is not.
  EXPECT_EQ(rejected.err,
            "ignoring TW_DIGEST_PFX_COLLAPSE: empty list\n"
            "ignoring TW_MAX_DIGEST_LENGTH: parse error\n"
            "ignoring TW_MODE: value not allowed\n");
}

// Ignored configuration is kept ignored (same output, same status) but never
// silently.
TEST_F(OptionsE2E, IgnoredConfigurationIsReported) {
  // The double-quoted word makes the query sensitive to the mode: InputFilesInOrder expects "x" to
  // become ? in mysql mode. A wrongly applied mode can thus show up as a difference from the plain
  // run.
  const std::string query = "select \"x\" from t";
  // The valid key next to the mistyped one proves that the rest of the file still counts: the
  // first case does not pass -show-digest, yet has to print the same as the plain run.
  const std::string conf = tempFile(R"({"mdoe": "mysql", "show-digest": true})");
  const Result plain = run({"-show-digest"}, query);
  const struct {
    std::string name;
    std::vector<std::string> args, env;
    std::string err;
  } cases[] = {
      {"mistyped key", {"-config-file", conf}, {}, "ignoring unknown option \"mdoe\" in " + conf + "\n"},
      {"rejected environment value", {"-show-digest"}, {"TW_MODE=postgres"}, "ignoring TW_MODE: value not allowed\n"},
      // The command line's value is taken: the environment's is never tried.
      {"overridden environment value", {"-show-digest", "-mode", "mssql"}, {"TW_MODE=postgres"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = run(c.args, query, c.env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, c.err);
  }
  std::remove(conf.c_str());
}

// A configuration file is one whole JSON document of at most 64 MiB.
TEST_F(OptionsE2E, ConfigurationFilesAreWholeAndBounded) {
  // The length is given because a constructor from a plain C string would stop at the NUL. The
  // JSON document takes 21 bytes, so the NUL is at column 22, the column named in the expected
  // message.
  const std::string padded = tempFile(std::string("{\"show-digest\": true}\0{{{ not json", 33));
  const struct {
    std::string name, file, err;
  } cases[] = {
      {"NUL after the document", padded,
       "parse error at line 1, column 22: syntax error while parsing value - unexpected NUL byte; expected end of "
       "input\n"},
      {"endless file", "/dev/zero", "read /dev/zero: file larger than 64 MiB\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = run({"-config-file", c.file}, "select 1");
    // The input holds a valid query, so the empty output also shows that no query is handled after
    // a bad configuration file.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  std::remove(padded.c_str());
}

// The program against a loopback fake of the Parameter Store: a SecureString
// value never shows in a message, not even the piece of it RE2 quotes.
TEST_F(OptionsE2E, SecureStringValuesNeverShow) {
  using nlohmann::json;
  // The server's handler refers to this variable, so assigning to it changes the next reply. It is
  // declared before the server so that it is destroyed after it.
  json parameters;
  tw::loopback::LoopbackServer store([&](const tw::loopback::Request&) {
    return tw::loopback::Reply(200, json{{"Parameters", parameters}}.dump());
  });
  // A complete AWS setup in variables: region, credentials and an endpoint pointing at the fake
  // store. The missing home directory and the disabled metadata service keep the machine's own AWS
  // settings out of the result.
  const std::vector<std::string> env = {"HOME=/nonexistent", "AWS_REGION=us-east-1", "AWS_ACCESS_KEY_ID=AKIDEXAMPLE",
                                        "AWS_SECRET_ACCESS_KEY=secret", "AWS_EC2_METADATA_DISABLED=true",
                                        "AWS_ENDPOINT_URL_SSM=" + store.url()};
  // Builds one parameter the way the Parameter Store returns it. "/tw/" must agree with the
  // -parameter-store-prefix passed below; what follows it is the option name.
  const auto secure = [](const std::string& name, const std::string& value) {
    return json{{"Name", "/tw/" + name}, {"Value", value}, {"Type", "SecureString"}};
  };
  // json::array keeps a single parameter as a list of one element. In the last case a good
  // parameter follows the rejected one, and the run must still end with status 0.
  const struct {
    std::string name;
    json parameters;
    int status;
    std::string err;
  } cases[] = {
      {"regexp that does not compile", json::array({secure("digest-protect-regexp", "TOPSECRET-VALUE(")}), 1,
       "Invalid digest-protect-regexp regexp \"<sensitive>\": error parsing regexp: missing ): <sensitive>\n"},
      {"regexp with a bad escape", json::array({secure("strip-columns-regexp", "TOPSECRET\\q")}), 1,
       "Invalid strip-columns-regexp regexp \"<sensitive>\": error parsing regexp: invalid escape sequence: "
       "<sensitive>\n"},
      {"rejected value", json::array({secure("record-sep", "TOPSECRET"), secure("show-digest", "true")}), 0,
       "ignoring parameter \"/tw/record-sep\": parsing \"<sensitive>\": invalid syntax\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before run(), since the program fetches its parameters while it starts.
    parameters = c.parameters;
    const Result r = run({"-parameter-store-prefix", "/tw"}, "select 1", env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // The exact comparison above covers standard error only; this one also searches standard
    // output for the value.
    EXPECT_THAT(r.err + r.out, testing::Not(HasSubstr("TOPSECRET")));
  }
  // The same regexp from the command line is the user's own: it shows.
  const Result own = run({"-digest-protect-regexp", "TOPSECRET-VALUE("}, "select 1");
  EXPECT_EQ(own.err, "Invalid digest-protect-regexp regexp \"TOPSECRET-VALUE(\": error parsing regexp: missing ): "
                     "TOPSECRET-VALUE(\n");
}

TEST_F(OptionsE2E, PassThroughFieldsAndSeparators) {
  // Two leading fields are passed through in front of the ID. "0x0a" makes newline the record
  // separator; the tests for input files, which set none, separate their records with NUL.
  const Result r = run({"-mode", "mysql", "-extra-fields", "2", "-record-sep", "0x0a", "-show-verb", "-show-digest"},
                    "a\tb\tSELECT 1\nx\ty\tUPDATE t SET a = 2\n");
  EXPECT_EQ(r.status, 0);
  // The ID is matched by its shape only, 16 hexadecimal digits, because this test is about the
  // layout. regex_match has to cover the whole output, so extra or missing lines fail.
  const std::regex line("a\tb\t[0-9a-f]{16}\tselect\tselect \\?\nx\ty\t[0-9a-f]{16}\tupdate\tupdate t set a=\\?\n");
  EXPECT_TRUE(std::regex_match(r.out, line)) << r.out;
  // A separator can also be given as the character itself. The input has no final ";", and the
  // last record still counts.
  const Result dec = run({"-decimal", "-record-sep", ";"}, "select 1;select 2");
  EXPECT_TRUE(std::regex_match(dec.out, std::regex("[0-9]+\n[0-9]+\n"))) << dec.out;
}

// ---- Input files ----

// Files named after the options are read in order, "-" being standard
// input, as if run together; without files, standard input is read.
TEST_F(OptionsE2E, InputFilesInOrder) {
  // The s suffix keeps the embedded NULs, so this file holds two records. The next file has no NUL
  // at the end, which shows that an unterminated last record is read too.
  const std::string a = tempFile("SELECT 1\0select \"x\"\0"s);
  const std::string b = tempFile("update t set a = 2");
  const std::vector<std::string> shown = {"-mode", "mysql", "-show-digest"};
  // Joins the digests of the output lines. Position 17 is just past the 16-digit ID and its tab; a
  // shorter line would make substr throw.
  const auto digests = [](const Result& r) {
    std::string d;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) d += line.substr(17) + "|";
    return d;
  };
  std::vector<std::string> args = shown;
  // Standard input stands between the two files, so a program that read it first or last would
  // give the digests in another order.
  args.insert(args.end(), {a, "-", b});
  Result r = run(args, "delete from t");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(digests(r), "select ?|select ?|delete from t|update t set a=?|");
  // The same file twice, and "--" before names that begin with a dash.
  args = shown;
  // No "-" is named this time, so the text on standard input must not appear in the result.
  args.insert(args.end(), {"--", b, b});
  r = run(args, "delete from t");
  EXPECT_EQ(digests(r), "update t set a=?|update t set a=?|");
  std::remove(a.c_str());
  std::remove(b.c_str());
}

// Messages name the file and count its records from 1; a file that cannot
// be opened is reported and the rest are still read, ending with status 1.
// A stray word after a boolean option is such a file, not swallowed.
TEST_F(OptionsE2E, InputFileMessages) {
  // Three records: a good one, an empty one and one without a tab. The empty record gives neither
  // output nor message but is counted, so the error is reported for record 3.
  const std::string a = tempFile("a\tselect 1\0\0no fields\0"s);
  const std::string b = tempFile("no fields either");
  Result r = run({"-extra-fields", "1", a, "/nonexistent/q.nul", "-", b}, "b\tselect 2\0nothing"s);
  EXPECT_EQ(r.status, 1);
  // Messages follow the order of the arguments, and counting starts again at 1 for each input. The
  // unopenable file does not stop standard input and the last file from being read.
  EXPECT_EQ(r.err, a + ":3: unable to split fields: no separators found\n"
                   "open /nonexistent/q.nul: no such file or directory\n"
                   "<stdin>:2: unable to split fields: no separators found\n" +
                   b + ":1: unable to split fields: no separators found\n");
  EXPECT_TRUE(std::regex_match(r.out, std::regex("a\t[0-9a-f]{16}\nb\t[0-9a-f]{16}\n"))) << r.out;

  // The word "true" ends the options, so "-mode" and "mysql" after it are file names as well and
  // all three are reported. Since files are named, the query on standard input is not read.
  r = run({"-show-digest", "true", "-mode", "mysql"}, "select 1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "open true: no such file or directory\n"
            "open -mode: no such file or directory\n"
            "open mysql: no such file or directory\n");
  std::remove(a.c_str());
  std::remove(b.c_str());
}

// ---- Start-up errors ----

struct ErrorCase {
  std::string_view name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string message;  // the whole of standard error, or its start when it ends in "..."
};

TEST_F(OptionsE2E, StartUpErrors) {
  // Refused when it comes from a file, whereas MaxDigestLengthIsClamped has the command line
  // accept even 2147483647.
  const std::string million = tempFile(R"({"max-digest-length": 1000000})");
  const std::string badMode = tempFile(R"({"mode": "sqlite"})");
  // A few rows depend on order or form. An undeclared option is an error even after -version. Of
  // two regexps the message names the one that does not compile. A tab inside a regexp is shown as
  // \t.
  const ErrorCase cases[] = {
      {"undeclared", {"-nosuch"}, {}, "flag provided but not defined: -nosuch\n"},
      {"version with undeclared", {"-version", "-nosuch"}, {}, "flag provided but not defined: -nosuch\n"},
      {"mode", {"-mode", "sqlite"}, {}, "invalid value \"sqlite\" for flag -mode: value not allowed\n"},
      {"mode in a file", {"-config-file", badMode}, {}, "value not allowed\n"},
      {"needs a value", {"-max-digest-length"}, {}, "flag needs an argument: -max-digest-length\n"},
      {"boolean", {"-decimal=yes"}, {}, "invalid boolean value \"yes\" for -decimal: parse error\n"},
      {"bad syntax", {"---mode"}, {}, "bad flag syntax: ---mode\n"},
      {"byte", {"-record-sep", "0b1010"}, {},
       "invalid value \"0b1010\" for flag -record-sep: parsing \"0b1010\": invalid syntax\n"},
      {"million", {"-config-file", million}, {}, "parse error\n"},
      {"missing named file", {"-config-file", "/nonexistent/tw.conf"}, {},
       "open /nonexistent/tw.conf: no such file or directory\n"},
      // No region anywhere, so no client: nothing is sent.
      {"parameter store without a client", {"-parameter-store-prefix", "/app"}, {"HOME=/nonexistent"},
       "Failed to create ssm client: no AWS region: set AWS_REGION or the region of profile \"default\" in "
       "\"/nonexistent/.aws/config\"\n"},
      {"parameter store over plain http", {"-parameter-store-prefix", "/app"},
       {"HOME=/nonexistent", "AWS_REGION=us-east-1", "AWS_ACCESS_KEY_ID=AKID", "AWS_SECRET_ACCESS_KEY=secret",
        "AWS_ENDPOINT_URL_SSM=http://ssm.example.invalid"},
       "Failed to create ssm client: invalid AWS endpoint URL in AWS_ENDPOINT_URL_SSM: \"http://ssm.example.invalid\" "
       "is plain http, which is allowed only to a loopback address or localhost; use https\n"},
      {"bad regexp", {"-strip-columns-regexp-insert", "(", "-strip-columns-regexp-update", "x"}, {},
       "Invalid strip-columns-regexp-insert regexp \"(\": ..."},
      {"bad protect regexp", {"-digest-protect-regexp", "**"}, {}, "Invalid digest-protect-regexp regexp \"**\": ..."},
      {"quoted regexp", {"-collapse-where-cond-regexp", "a\t("}, {},
       "Invalid collapse-where-cond-regexp regexp \"a\\t(\": ..."},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The query is there so that the empty output means something: no record is handled after a
    // start-up error.
    const Result r = run(c.args, "select 1", c.env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    // The three dots mark a message whose tail is left open. Only the text before them is
    // compared, but the output must still end with a newline.
    if (c.message.ends_with("...")) {
      EXPECT_THAT(r.err, StartsWith(c.message.substr(0, c.message.size() - 3)));
      EXPECT_TRUE(r.err.ends_with("\n"));
    } else {
      EXPECT_EQ(r.err, c.message);
    }
  }
  std::remove(million.c_str());
  std::remove(badMode.c_str());
}

// ---- Printing options ----

class PrintingE2E : public OptionsE2E {
 protected:
  // A missing file reads as "", so callers assert that the text is not empty before using it.
  static std::string golden(const std::string& name) { return readFile(std::string(TW_GOLDEN_DIR) + "/" + name); }
  // The build line differs from build to build, so it is asked from the binary itself and returned
  // without its newline.
  static std::string buildLine() {
    const Result r = run({"-build-version"});
    EXPECT_EQ(r.status, 0);
    return r.out.substr(0, r.out.size() - 1);
  }
};

TEST_F(PrintingE2E, Help) {
  const std::string expected = golden("usage.txt");
  ASSERT_FALSE(expected.empty());
  for (const char* option : {"-help", "-h", "--help"}) {
    const Result r = run({option});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected) << option;
    EXPECT_EQ(r.err, "");
  }
  // From the environment too.
  EXPECT_EQ(run({}, "", {"TW_HELP=true"}).out, expected);
  // Before -license: only its current value shows.
  std::string withLicense = expected;
  const std::string licenseLine = "  -license                     \"false\"\n";
  // If usage.txt no longer has this exact line, find gives npos and replace throws
  // std::out_of_range. The spacing must therefore be kept in step with the golden file.
  withLicense.replace(withLicense.find(licenseLine), licenseLine.size(),
                      "  -license                     \"true\"\n");
  EXPECT_EQ(run({"-help", "-license"}).out, withLicense);
}

TEST_F(PrintingE2E, HelpSecret) {
  const std::string expected = golden("usage-secret.txt");
  ASSERT_FALSE(expected.empty());
  const Result r = run({"-help-secret"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected);
  // Before -license (only its current value shows), and after -version.
  const Result both = run({"-help-secret", "-license"});
  // Only the text before the flag table is compared, because the table shows the changed value of
  // -license.
  EXPECT_TRUE(both.out.starts_with(expected.substr(0, expected.find("  Flag ")))) << both.out;
  EXPECT_THAT(both.out, HasSubstr("  -license                     \"true\"\n"));
  EXPECT_THAT(run({"-help-secret", "-version"}).out, StartsWith("tw-query-id version "));
}

TEST_F(PrintingE2E, HelpJson) {
  std::string expected = golden("usage.json");
  ASSERT_FALSE(expected.empty());
  // 15 is the length of the placeholder @BUILD_VERSION@.
  expected.replace(expected.find("@BUILD_VERSION@"), 15, buildLine());
  // The golden file has to match a run with exactly these options, so a new one must be produced
  // with -strip-case always as well.
  const Result r = run({"-help-json", "-strip-case", "always"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected);
}

TEST_F(PrintingE2E, VersionAndBuildVersion) {
  Result r = run({"-version"});
  EXPECT_EQ(r.status, 0);
  // The version is written out here and in the next check, so both have to change together with
  // the program's version.
  EXPECT_EQ(r.out, "tw-query-id version 1.8.273\n");
  EXPECT_EQ(run({}, "select 1", {"TW_VERSION=true"}).out, "tw-query-id version 1.8.273\n");
  r = run({"-build-version"});
  EXPECT_EQ(r.status, 0);
  // Checks only the shape, since date, toolchain and hash vary with the build.
  const std::regex line(
      "# Built (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} "
      "[+-][0-9]{4} with [^\n]+ at [0-9a-f]{40}\n");
  EXPECT_TRUE(std::regex_match(r.out, line)) << r.out;
}

// A printing option whose text cannot be written fails like any write to
// standard output, whether the configuration library or the program prints.
TEST_F(PrintingE2E, WriteErrorsAreReported) {
  for (const char* option : {"-help", "-h", "-help-json", "-help-secret", "-version", "-build-version", "-license"}) {
    // On Linux, /dev/full can be opened but fails each write with "no space left", so the program
    // meets the error whether it notices it while writing or at the final flush.
    const Result r = run({option}, "", {}, "/dev/full");
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_EQ(r.err, "error writing output: No space left on device\n") << option;
  }
  // From the environment too.
  EXPECT_EQ(run({}, "", {"TW_HELP=true"}, "/dev/full").status, 1);
}

TEST_F(PrintingE2E, License) {
  const Result r = run({"-license"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, StartsWith("This notice gives the licence of tw-query-id and of the software"));
  for (const char* component :
       {"RE2", "OpenSSL", "Apache License", "nlohmann", "libcurl", "GCC RUNTIME LIBRARY EXCEPTION", "GNU C Library"}) {
    EXPECT_THAT(r.out, HasSubstr(component));
  }
  // The last sentence is checked as well as the first, so a text that was cut off on the way out
  // does not pass.
  EXPECT_TRUE(r.out.ends_with("Use of tw-query-id is governed by Tarnwell's terms of service.\n"));
  EXPECT_EQ(r.err, "");
}

}  // namespace
