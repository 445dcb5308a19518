// The built tw-query-report as users run it: its IDs and counts against
// `tw-log-records | tw-query-id` with the same options and configuration
// sources, on logs made from the captured corpora; its text table, JSON
// Lines, messages and exit statuses on bad input; and tw-query-id's output
// read back.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/tw-query-report/format.h"

namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;
using namespace std::string_literals;

// The status stays -1 when the child did not exit by itself, for instance when a signal ended it.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Reads until end of file or an error, so it returns only when the last write end of the pipe is
// closed.
void drain(int fd, std::string& into) {
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) into.append(buf, static_cast<std::size_t>(n));
}

// Runs `program` with `args` (after -config-file= unless the caller names
// files), `input` on standard input, and only the given environment.
Outcome run(const char* program, std::vector<std::string> args, const std::string& input = "",
            std::vector<std::string> env = {}, bool noConfig = true) {
  // One pipe for each standard stream; index 0 is the end to read from and index 1 the end to
  // write to.
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The copies on 0, 1 and 2 stay open. If the child kept in[1], its own standard input would
    // never reach end of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    // Inserted first and then pushed back by the program name, so the order is program,
    // -config-file=, then the caller's arguments, which can therefore still come after it.
    if (noConfig) args.insert(args.begin(), "-config-file=");
    args.insert(args.begin(), program);
    // These vectors point into the strings of args and env, so neither may change from here to the
    // exec. Both lists must end in a null pointer.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(program, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Feeding needs its own thread: a pipe holds only a limited amount, so writing a large input
  // before reading any output could leave parent and child each waiting for the other.
  std::thread feeder([&] {
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
  });
  Outcome o;
  // Standard error is read alongside standard output for the same reason: a child blocked on a
  // full error pipe would never finish its output.
  std::thread errReader([&] { drain(err[0], o.err); });
  drain(out[0], o.out);
  // o.err belongs to the other thread until this join.
  errReader.join();
  feeder.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ::close(out[0]);
  ::close(err[0]);
  return o;
}

// Unlike a single write, the loop carries on after a partial one, as the corpus logs can be large.
// The caller removes the file.
std::string tempFile(const std::string& bytes, const char* suffix = ".log") {
  std::string path = std::string(::testing::TempDir()) + "tw-query-report-XXXXXX" + suffix;
  const int fd = ::mkstemps(path.data(), static_cast<int>(std::string(suffix).size()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path;
}

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Splits a captured file into its NUL-terminated records. Empty records are left out, and bytes
// after the last NUL are not returned.
std::vector<std::string> corpus(const char* name) {
  const std::string bytes = readFile(std::string(TW_CORPUS_DIR) + "/corpus/captured/" + name);
  // Catches a missing file, which readFile gives as empty; without this the comparisons could pass
  // on no queries at all.
  EXPECT_GT(bytes.size(), 1000u) << name << " is missing";
  std::vector<std::string> records;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\0') continue;
    if (i > start) records.push_back(bytes.substr(start, i - start));
    start = i + 1;
  }
  return records;
}

// A time that moves on one second every 100 records: record 6100 gets 08:01:01.100. The hour wraps
// after twelve, so it stays between 08 and 19.
std::string stamp(std::size_t i) {
  char t[40];
  std::snprintf(t, sizeof t, "2026-12-16 %02zu:%02zu:%02zu.%03zu UTC", 8 + i / 360000 % 12, i / 6000 % 60,
                i / 100 % 60, i % 1000);
  return t;
}

// csvlog rows: every query survives CSV quoting whatever its bytes.
std::string pgCsvLog(const std::vector<std::string>& queries) {
  std::string log;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    std::string q;
    // A quote inside a quoted CSV field is written twice; other bytes, line feeds included, go in
    // unchanged.
    for (char c : queries[i]) q += c == '"' ? "\"\"" : std::string(1, c);
    // Every third row has no duration and the others get one from their index, so record 13 has
    // 13.300 ms. Both message forms thus appear in the same log.
    log += stamp(i) + ",\"app\",\"shop\"," + std::to_string(20000 + i % 7) +
           ",\"127.0.0.1:40000\",6b224cf8.4e20,1,\"SELECT\",2026-12-16 08:00:00 UTC,3/1,0,LOG,00000,\"" +
           (i % 3 == 0 ? "statement: " : "duration: " + std::to_string(i % 997) + "." + std::to_string(i % 10) +
                                             "00 ms  statement: ") +
           q + "\",,,,,,,,,\"bench\",\"client backend\",,0\n";
  }
  return log;
}

// The general log: a query line each (multi-line queries as they are).
std::string mysqlGeneralLog(const std::vector<std::string>& queries) {
  std::string log =
      "/usr/sbin/mariadbd, Version: 10.11.6-MariaDB-0+deb12u1-log (Debian 12). started with:\n"
      "Tcp port: 3306  Unix socket: /run/mysqld/mysqld.sock\nTime\t\t    Id Command\tArgument\n";
  for (std::size_t i = 0; i < queries.size(); ++i) {
    // Only every 50th line has a time; the others have a TAB in its place, so a reader must carry
    // the last time forward. The first line gets 8:10:00.
    log += (i % 50 == 0 ? "261216  8:" + std::to_string(10 + i / 5000 % 50) + ":00" : "\t") + "\t    " +
           std::to_string(10 + i % 4) + " Query\t" + queries[i] + "\n";
  }
  return log;
}

// Writes an argument as a quoted string: backslash and quote get a backslash, a line feed becomes
// \n, and other controls and bytes from 0x7F up become hex, so 0xE9 is written \xe9.
std::string redisQuote(const std::string& arg) {
  std::string o = "\"";
  for (unsigned char c : arg) {
    if (c == '\\' || c == '"') {
      o += '\\';
      o += static_cast<char>(c);
    } else if (c == '\n') {
      o += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      char x[8];
      std::snprintf(x, sizeof x, "\\x%02x", c);
      o += x;
    } else {
      o += static_cast<char>(c);
    }
  }
  return o + "\"";
}

std::string redisMonitorLog(const std::vector<std::string>& commands) {
  std::string log = "OK\n";
  for (std::size_t i = 0; i < commands.size(); ++i) {
    // The fraction starts from 100000 and stays below 1000000, so it has six digits without
    // padding. The database number goes through 0, 1 and 2.
    log += std::to_string(1797410040 + i / 100) + "." + std::to_string(100000 + i % 900000) + " [" +
           std::to_string(i % 3) + " 127.0.0.1:50312]";
    std::size_t start = 0;
    const std::string& c = commands[i];
    // The loop runs one past the last byte so that the end closes the last word just as a blank
    // does. Two blanks in a row make an empty argument.
    for (std::size_t k = 0; k <= c.size(); ++k) {
      if (k < c.size() && c[k] != ' ') continue;
      log += ' ';
      log += redisQuote(c.substr(start, k - start));
      start = k + 1;
    }
    log += "\n";
  }
  return log;
}

// A line that is not valid JSON throws here and fails the test that called.
std::vector<Json> jsonLines(const std::string& out) {
  std::vector<Json> lines;
  std::istringstream s(out);
  std::string line;
  while (std::getline(s, line)) lines.push_back(Json::parse(line));
  return lines;
}

// ID -> count as the pipeline gives them.
std::map<std::string, std::uint64_t> pipelineCounts(const std::string& log, std::vector<std::string> digestArgs,
                                                    std::vector<std::string> env = {}) {
  // The first program reads the log file and its output becomes the second one's standard input;
  // both get the same environment.
  const Outcome records = run(TW_LOG_RECORDS, {log}, "", env);
  EXPECT_EQ(records.status, 0) << records.err;
  const Outcome ids = run(TW_QUERY_ID, digestArgs, records.out, env);
  EXPECT_EQ(ids.status, 0) << ids.err.substr(0, 500);
  // The key is the whole output line, so digestArgs must not ask for more columns than the ID.
  std::map<std::string, std::uint64_t> counts;
  std::istringstream s(ids.out);
  std::string line;
  while (std::getline(s, line)) ++counts[line];
  return counts;
}

std::map<std::string, std::uint64_t> reportCounts(const std::string& log, std::vector<std::string> args,
                                                  std::vector<std::string> env = {}) {
  // With -top 0 every ID is listed by itself, which a comparison with the full pipeline needs.
  args.insert(args.end(), {"-json", "-top", "0", log});
  const Outcome o = run(TW_QUERY_REPORT, args, "", env);
  EXPECT_EQ(o.status, 0) << o.err;
  // Any message fails the check, including one about skipped lines, so the generated logs must be
  // read completely.
  EXPECT_EQ(o.err, "");
  std::map<std::string, std::uint64_t> counts;
  std::uint64_t records = 0;
  for (const Json& j : jsonLines(o.out)) {
    if (j.contains("summary")) {
      records = j["summary"]["records"];
      continue;
    }
    EXPECT_NE(j["id"], "other") << "-top 0 leaves nothing for other";
    counts[j["id"]] = j["count"];
  }
  // The listed counts must add up to the summary's records, so no record is lost between the two.
  std::uint64_t sum = 0;
  for (const auto& [id, n] : counts) sum += n;
  EXPECT_EQ(sum, records);
  return counts;
}

// Ties a captured corpus to the function that writes it as a log and to the mode its IDs are made
// with.
struct Capture {
  const char* name;
  const char* corpus;
  std::string (*log)(const std::vector<std::string>&);
  const char* mode;
};

TEST(Program, IdsEqualThePipelineOnTheCapturedCorpora) {
  for (const Capture& c : {Capture{"pg-csv", "pgsql.nul", pgCsvLog, "pgsql"},
                           Capture{"mysql-general", "mysql.nul", mysqlGeneralLog, "mysql"},
                           Capture{"redis-monitor", "redis.nul", redisMonitorLog, "redis"}}) {
    const std::vector<std::string> queries = corpus(c.corpus);
    const std::string log = tempFile(c.log(queries));
    const auto want = pipelineCounts(log, {"-mode", c.mode});
    // Two programs that lost the same records would still agree, so the pipeline's own total is
    // first held against the size of the corpus.
    std::uint64_t records = 0;
    for (const auto& [id, n] : want) records += n;
    EXPECT_GT(records, queries.size() * 9 / 10) << c.name << ": the log lost records";
    // The mode follows the log's format, or is named.
    EXPECT_EQ(reportCounts(log, {}), want) << c.name;
    EXPECT_EQ(reportCounts(log, {"-mode", c.mode}), want) << c.name;
    // Another mode and digest options: the same as tw-query-id's with them,
    // from the command line and from the environment.
    if (std::string(c.mode) != "redis") {
      // The same list goes to both programs, so an option that only one of them knew or applied
      // would show as a difference.
      const std::vector<std::string> opts = {"-mode", "mssql", "-collapse-select-tables", "always", "-strip-case",
                                             "always", "-max-digest-length", "80"};
      EXPECT_EQ(reportCounts(log, opts), pipelineCounts(log, opts)) << c.name << " with digest options";
      const std::vector<std::string> env = {"TW_MODE=mysql", "TW_DIGEST_STOPWORDS=where,values",
                                            "TW_STRIP_SELECT_COLUMNS=always"};
      const auto fromEnv = pipelineCounts(log, {}, env);
      // Without this, a report and a pipeline that both ignored the environment would pass the
      // comparison below.
      EXPECT_NE(fromEnv, want) << c.name << ": the environment must change something";
      EXPECT_EQ(reportCounts(log, {}, env), fromEnv) << c.name << " with the environment";
    }
    ::unlink(log.c_str());
  }
}

TEST(Program, ConfigurationFilesOfTwQueryIdApply) {
  const std::string log = tempFile(pgCsvLog(corpus("pgsql.nul")));
  const std::string conf = tempFile(R"({"mode": "mysql", "strip-update-columns": "always"})", ".conf");
  const std::vector<std::string> args = {"-config-file", conf};
  const Outcome records = run(TW_LOG_RECORDS, {log});
  // The last argument turns off the empty -config-file= that run otherwise puts in front, so the
  // named file is the only one given.
  const Outcome ids = run(TW_QUERY_ID, args, records.out, {}, false);
  ASSERT_EQ(ids.status, 0) << ids.err;
  std::map<std::string, std::uint64_t> want;
  std::istringstream s(ids.out);
  for (std::string line; std::getline(s, line);) ++want[line];
  std::vector<std::string> reportArgs = args;
  reportArgs.insert(reportArgs.end(), {"-json", "-top", "0", log});
  const Outcome o = run(TW_QUERY_REPORT, reportArgs, "", {}, false);
  ASSERT_EQ(o.status, 0) << o.err;
  std::map<std::string, std::uint64_t> got;
  for (const Json& j : jsonLines(o.out)) {
    if (!j.contains("summary")) got[j["id"]] = j["count"];
  }
  EXPECT_EQ(got, want);
  // Shows that the file had an effect: the same log under plain pgsql mode must give other counts.
  EXPECT_NE(got, pipelineCounts(log, {"-mode", "pgsql"}));
  ::unlink(log.c_str());
  ::unlink(conf.c_str());
}

const std::string kPgLog =
    "2026-12-16 08:34:00.100 UTC [1] LOG:  duration: 2.000 ms  statement: SELECT a FROM t WHERE id = 1\n"
    "2026-12-16 08:34:01.100 UTC [1] LOG:  duration: 4.000 ms  statement: SELECT a FROM t WHERE id = 2\n"
    "2026-12-16 08:34:02.100 UTC [1] LOG:  statement: UPDATE t SET a = 1 WHERE id = 3\n"
    "this line is no entry\n"
    "2026-12-16 08:34:03.100 UTC [1] LOG:  duration: 9.500 ms  statement: SELECT a FROM t WHERE id = 4\n"
    "2026-12-16 08:35:04.100 UTC [1] LOG:  statement: UPDATE t SET a = 2 WHERE id = 5\n";

TEST(Program, RecordsWithoutDurationsCountButSaySo) {
  const std::string log = tempFile(kPgLog);
  Outcome o = run(TW_QUERY_REPORT, {"-json", log});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "skipped 1 lines that were not pg-stderr entries\n");
  const std::vector<Json> lines = jsonLines(o.out);
  // One line for each of the two IDs, then the summary.
  ASSERT_EQ(lines.size(), 3u);
  const Json& select = lines[0];
  EXPECT_EQ(select["verb"], "select");
  EXPECT_EQ(select["digest"], "select a from t where id=?");
  EXPECT_EQ(select["count"], 3);
  // Comparing the dumped text also checks how the number was written: 2.0 would come back as
  // "2.0", not "2". The total is 2 + 4 + 9.5 = 15.5, the mean 15.5 / 3, and the median is the
  // second of three values.
  EXPECT_EQ(select["duration_ms"]["total"].dump(), "15.5");
  EXPECT_EQ(select["duration_ms"]["mean"].dump(), "5.166667");
  EXPECT_EQ(select["duration_ms"]["min"].dump(), "2");
  EXPECT_EQ(select["duration_ms"]["p50"].dump(), "4");
  EXPECT_EQ(select["duration_ms"]["max"].dump(), "9.5");
  // The text of the 9.5 ms record, the one that also gives the maximum.
  EXPECT_EQ(select["example"], "SELECT a FROM t WHERE id = 4");
  EXPECT_EQ(select["first_seen"], "2026-12-16 08:34:00.100 UTC");
  EXPECT_EQ(select["last_seen"], "2026-12-16 08:34:03.100 UTC");
  const Json& update = lines[1];
  EXPECT_EQ(update["count"], 2);
  EXPECT_EQ(update["duration_ms"]["count"], 0);
  // With nothing to measure the values are null, since a 0 would read as a very fast query.
  for (const char* k : {"total", "mean", "min", "max", "p50", "p95", "p99"}) {
    EXPECT_TRUE(update["duration_ms"][k].is_null()) << k;
  }
  // With the default order the share is of records: 2 of 5.
  EXPECT_EQ(update["share"], 0.4);
  const Json& summary = lines[2]["summary"];
  EXPECT_EQ(summary["records"], 5);
  EXPECT_EQ(summary["distinct_ids"], 2);
  EXPECT_EQ(summary["skipped_lines"], 1);
  // From 08:34:00.100 to 08:35:04.100, over the records of both IDs.
  EXPECT_EQ(summary["span_s"].dump(), "64");
  EXPECT_EQ(summary["first_seen"], "2026-12-16 08:34:00.100 UTC");
  EXPECT_EQ(summary["last_seen"], "2026-12-16 08:35:04.100 UTC");

  // The same log as a table, where n/a takes the place of the nulls and a note explains it.
  o = run(TW_QUERY_REPORT, {log});
  EXPECT_THAT(o.out, HasSubstr("n/a       n/a       n/a       n/a  update t set a=? where id=?"));
  EXPECT_THAT(o.out, HasSubstr("n/a: none of the ID's records has a duration"));
  ::unlink(log.c_str());
}

TEST(Program, StrictStopsButReportsWhatWasRead) {
  const std::string log = tempFile(kPgLog);
  const Outcome o = run(TW_QUERY_REPORT, {"-json", "-strict", log});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, log + ":4: not a pg-stderr entry\n");
  const std::vector<Json> lines = jsonLines(o.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines.back()["summary"]["records"], 3);
  // A missing file: a message, the other files are read, status 1.
  const Outcome m = run(TW_QUERY_REPORT, {"-json", "/nonexistent/x.log", log});
  EXPECT_EQ(m.status, 1);
  EXPECT_THAT(m.err, HasSubstr("/nonexistent/x.log: "));
  EXPECT_EQ(jsonLines(m.out).back()["summary"]["records"], 5);
  ::unlink(log.c_str());
}

TEST(Program, JsonStringsKeepEveryByte) {
  // A Latin-1 byte and a cut UTF-8 sequence in the query, markup, controls.
  const std::string query = "SELECT 'caf\xe9', \"na\xc3me\" FROM \"t\x01\" -- </script>\t\"q\"";
  // The file starts with a redis-monitor line, so the format has to be named; that line is no
  // pg-stderr entry and makes no record, which leaves one ID and the summary.
  const std::string log = tempFile(
      "1797410040.774643 [0 127.0.0.1:50312] \"SET\" \"k\\xe9y\" \"v\"\n" +
      ("2026-12-16 08:34:00.100 UTC [1] LOG:  duration: 1.000 ms  statement: " + query + "\n"));
  // Two formats in one file are not one log: read it as a pg log.
  const Outcome o = run(TW_QUERY_REPORT, {"-json", "-format", "pg-stderr", log});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<Json> lines = jsonLines(o.out);
  ASSERT_EQ(lines.size(), 2u);
  const std::string example = lines[0]["example"];
  // The parsed string: bytes that were not UTF-8 come back as U+0080..U+00FF.
  EXPECT_EQ(example, "SELECT 'caf\xc3\xa9', \"na\xc3\x83me\" FROM \"t\x01\" -- </script>\t\"q\"");
  EXPECT_THAT(o.out, HasSubstr(R"(caf\u00e9)"));
  EXPECT_THAT(o.out, HasSubstr(R"(na\u00c3me)"));
  ::unlink(log.c_str());
}

// Columns of text as AppendColumns counts them.
std::size_t columns(std::string_view line) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < line.size();) {
    // Malformed bytes count as one column, and the minimum of 1 keeps the loop moving.
    const std::size_t k = std::max<std::size_t>(1, tw::queryreport::Utf8SequenceAt(line, i));
    // Three-byte sequences from 0xE3 up, such as 名前, take two columns, while the ellipsis, which
    // starts with 0xE2, takes one. This is enough for the text used below, not a general width
    // rule.
    n += k == 3 && static_cast<unsigned char>(line[i]) >= 0xE3 ? 2 : 1;
    i += k;
  }
  return n;
}

TEST(Program, TheTextTableFits120Columns) {
  std::string log;
  const std::string wide = "名前";
  // Each query has its own table name, made longer by one x, so there are 30 IDs. Column names
  // grow from 20 to 281 letters, far past the table's width, and the large durations widen the
  // number columns.
  for (int i = 0; i < 30; ++i) {
    std::string q = "SELECT " + std::string(static_cast<std::size_t>(20 + i * 9), 'c') + " FROM \"" + wide +
                    std::string(static_cast<std::size_t>(i), 'x') + "\"\n\tWHERE id = " + std::to_string(i);
    log += "2026-12-16 08:34:" + std::to_string(10 + i) + ".100 UTC [1] LOG:  duration: " +
           std::to_string(123456789 + i) + ".125 ms  statement: " + q + "\n";
  }
  const std::string path = tempFile(log);
  const Outcome o = run(TW_QUERY_REPORT, {"-top", "25", path});
  ASSERT_EQ(o.status, 0) << o.err;
  std::istringstream s(o.out);
  std::size_t rows = 0;
  for (std::string line; std::getline(s, line);) {
    EXPECT_LE(columns(line), 120u) << line;
    // A row is known by the blank after its 16-digit ID and by its digest, which keeps headings
    // and the row of other IDs out of the count.
    if (line.size() > 16 && line[16] == ' ' && line.find("select") != std::string::npos) ++rows;
  }
  EXPECT_EQ(rows, 25u);
  EXPECT_THAT(o.out, HasSubstr("…"));
  // The five IDs past -top 25 are gathered in this row.
  EXPECT_THAT(o.out, HasSubstr("\nother "));
  ::unlink(path.c_str());
}

TEST(Program, ReadsTwQueryIdOutputBack) {
  const std::string log = tempFile(pgCsvLog(corpus("pgsql.nul")));
  // Four names, which must match the -extra-fields 4 given to both programs: the columns in front
  // of the ID are told apart only by position.
  const std::string fields = "time,user,db,duration_ms";
  const Outcome records = run(TW_LOG_RECORDS, {"-fields", fields, log});
  ASSERT_EQ(records.status, 0) << records.err;
  const Outcome ids =
      run(TW_QUERY_ID, {"-mode", "pgsql", "-extra-fields", "4", "-show-verb", "-show-digest"}, records.out);
  ASSERT_EQ(ids.status, 0) << ids.err;
  const Outcome back = run(TW_QUERY_REPORT, {"-format", "tw-query-id", "-fields", fields, "-extra-fields", "4",
                                             "-show-verb", "-show-digest", "-json", "-top", "50"},
                           ids.out);
  ASSERT_EQ(back.status, 0) << back.err;
  // The reference: the same log read directly, with IDs made by the report itself.
  const Outcome direct = run(TW_QUERY_REPORT, {"-json", "-top", "50", log});
  ASSERT_EQ(direct.status, 0) << direct.err;
  std::vector<Json> a = jsonLines(back.out), b = jsonLines(direct.out);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_GT(a.size(), 10u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Everything but the example, which tw-query-id's output does not hold.
    if (!a[i].contains("summary")) {
      // The example is checked for null on one side and then removed from both, so that the rest
      // can be compared as whole objects.
      EXPECT_TRUE(a[i]["example"].is_null());
      a[i].erase("example");
      b[i].erase("example");
    }
    EXPECT_EQ(a[i], b[i]) << i;
  }
  // Without names for the fields, and without verb and digest: IDs and counts.
  const Outcome plain = run(TW_QUERY_ID, {"-mode", "pgsql"}, run(TW_LOG_RECORDS, {log}).out);
  const Outcome idsOnly = run(TW_QUERY_REPORT, {"-format", "tw-query-id", "-json", "-top", "0"}, plain.out);
  ASSERT_EQ(idsOnly.status, 0) << idsOnly.err;
  const std::vector<Json> c = jsonLines(idsOnly.out);
  // Values the input has no column for are null, while the record count still matches the direct
  // report.
  EXPECT_TRUE(c[0]["digest"].is_null());
  EXPECT_TRUE(c[0]["duration_ms"]["total"].is_null());
  EXPECT_EQ(c.back()["summary"]["records"], b.back()["summary"]["records"]);
  ::unlink(log.c_str());
}

TEST(Program, TheLimitOnIdsWarns) {
  std::string log;
  for (int i = 0; i < 6; ++i) {
    // The tables are ta to tf, six different IDs with one record each. The first four fill the
    // limit, so the last two are the ones counted under "other".
    log += "2026-12-16 08:34:00.100 UTC [1] LOG:  duration: 1.000 ms  statement: SELECT a FROM t" +
           std::string(1, static_cast<char>('a' + i)) + "\n";
  }
  const std::string path = tempFile(log);
  const Outcome o = run(TW_QUERY_REPORT, {"-json", "-max-ids", "4", path});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "more than 4 distinct query IDs: the 2 records of later IDs are counted under \"other\"\n");
  const std::vector<Json> lines = jsonLines(o.out);
  // Four IDs, the line for the others and the summary.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4]["id"], "other");
  EXPECT_EQ(lines[4]["count"], 2);
  EXPECT_EQ(lines[5]["summary"]["untracked_records"], 2);
  ::unlink(path.c_str());
}

TEST(Program, StartUpErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Both sides of the allowed range are tried, 0 and 100001. No input is given, so these failures
  // come from the options alone.
  for (const Case& c : std::vector<Case>{
           {{"-sort", "median"}, "value not allowed"},
           {{"-max-ids", "0"}, "-max-ids must be from 1 to 100000, not 0"},
           {{"-max-ids", "100001"}, "-max-ids must be from 1 to 100000, not 100001"},
           {{"-fields", "time,nosuch"}, "unknown field \"nosuch\" in -fields"},
           {{"-fields", "time,user", "-extra-fields", "1"}, "-fields names 2 fields, but -extra-fields is 1"},
           {{"-pg-prefix", "%m\n"}, "invalid -pg-prefix"},
           {{"-collapse-where-cond-regexp", "("}, "Invalid collapse-where-cond-regexp regexp"},
       }) {
    const Outcome o = run(TW_QUERY_REPORT, c.args);
    EXPECT_EQ(o.status, 1) << c.err << ": " << o.err;
    EXPECT_THAT(o.err, HasSubstr(c.err));
  }
}

// Progress: on a terminal it shows while the logs are read, is redrawn, and
// is cleared before the report; with standard error a pipe it never shows.
TEST(Program, ProgressOnATerminal) {
  int master = -1;
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  // The child starts with the new terminal on all three standard streams; the parent reads what is
  // shown there through master.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(in[0], 0);
    // Only standard error is left on the terminal, so the report's own text cannot mix with the
    // progress line.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);  // the report to /dev/null, the terminal is standard error
    ::close(in[0]);
    ::close(in[1]);
    ::execl(TW_QUERY_REPORT, TW_QUERY_REPORT, "-config-file=", "-format", "pg-stderr", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  // About 1.5 s of input, fed slowly so that several redraws happen.
  std::thread feeder([&] {
    const std::string line = "2026-12-16 08:34:00.259 UTC [1] LOG:  duration: 1.5 ms  statement: select 1\n";
    std::string chunk;
    for (int i = 0; i < 2000; ++i) chunk += line;
    // 30 chunks of 2000 lines with a pause of 50 ms after each, which keeps the child reading long
    // enough to redraw.
    for (int i = 0; i < 30; ++i) {
      if (::write(in[1], chunk.data(), chunk.size()) < 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(in[1]);
  });
  std::string screen;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // Ten seconds without any output ends the loop, so a child that hangs silently does not block
    // here for ever.
    if (::poll(&p, 1, 10000) <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has gone
    screen.append(buf, static_cast<std::size_t>(n));
  }
  feeder.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_THAT(screen, HasSubstr(" records  "));
  // Each redraw goes back to the start of the line with a carriage return, so three of them show
  // that the line was updated and not just printed once.
  EXPECT_GE(std::count(screen.begin(), screen.end(), '\r'), 3) << screen;
  // A carriage return and the terminal's erase-to-end-of-line sequence must be the last thing
  // written, so nothing of the progress line remains.
  EXPECT_TRUE(screen.ends_with("\r\x1b[K")) << screen;

  const std::string log = tempFile(kPgLog);
  // Here standard error is a pipe; comparing the whole text shows that no progress was written
  // beside the message.
  EXPECT_EQ(run(TW_QUERY_REPORT, {log}).err, "skipped 1 lines that were not pg-stderr entries\n");
  ::unlink(log.c_str());
}

}  // namespace
