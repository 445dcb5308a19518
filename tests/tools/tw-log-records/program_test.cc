// The built tw-log-records: what it writes for a log (records, fields,
// separators), its messages and exit statuses, and its progress line, which
// shows on a terminal only.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "gzip.h"
#include "run_program.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::string_literals;

using twtest::Outcome;
using twtest::TempFile;

// Runs the program with `args`, `input` on standard input, and an empty
// environment but for TW_ variables given in `env`.
Outcome run(std::vector<std::string> args, const std::string& input = "", std::vector<std::string> env = {}) {
  args.insert(args.begin(), "-config-file=");
  return twtest::Run(TW_LOG_RECORDS, std::move(args), input, std::move(env));
}

const std::string kPgLog =
    "2026-12-16 08:34:00.259 UTC [19098] LOG:  statement: select 1\n"
    "2026-12-16 08:34:00.260 UTC [19098] LOG:  duration: 0.642 ms  statement: select 'a\n"
    "\tb'\n";

TEST(Program, RecordsAreNulTerminatedByDefault) {
  const std::string log = TempFile(kPgLog, ".log");
  const Outcome o = run({log});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "select 1\0select 'a\nb'\0"s);
  EXPECT_EQ(o.err, "");
  // Standard input, and a file named "-" among others.
  EXPECT_EQ(run({}, kPgLog).out, o.out);
  EXPECT_EQ(run({log, "-"}, kPgLog).out, o.out + o.out);
}

TEST(Program, FieldsAndSeparators) {
  // Values holding TAB, line feed or the record separator become blanks in a
  // field; in a query only NUL and the record separator do.
  const std::string log = TempFile(
      "1797336734.774643 [0 127.0.0.1:50312] \"SET\" \"k\" \"a\\x00b\\tc\\nd;e\"\n"
      "1797336734.774700 [3 unix:/tmp/x\\ty] \"GET\" \"k\"\n", ".log");
  Outcome o = run({"-fields", "time,redis_db,client,user", log});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "1797336734.774643\t0\t127.0.0.1:50312\t\tSET k a b\tc\nd;e\0"
                   "1797336734.774700\t3\tunix:/tmp/x\\ty\t\tGET k\0"s);
  o = run({"-record-sep", ";", "-fields", "redis_db", log});
  EXPECT_EQ(o.out, "0\tSET k a b\tc\nd e;3\tGET k;");
  o = run({"-record-sep", "10", log});
  EXPECT_EQ(o.out, "SET k a b\tc d;e\nGET k\n");
  // The record separator from the environment, as tw-query-id reads it.
  EXPECT_EQ(run({log}, "", {"TW_RECORD_SEP=10"}).out, o.out);
}

TEST(Program, SkippedLinesAreCountedNotFatal) {
  const std::string log = TempFile("junk\n" + kPgLog + "more junk\n", ".log");
  Outcome o = run({"-format", "pg-stderr", log});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "select 1\0select 'a\nb'\0"s);
  EXPECT_EQ(o.err, "skipped 2 lines that were not pg-stderr entries\n");
  o = run({"-format", "pg-stderr", "-strict", log});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, log + ":1: not a pg-stderr entry\n");
}

TEST(Program, AFaultyInputIsNamedAfterTheRecordsBeforeIt) {
  // A gzip'ed log cut in the middle, between two good files.
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "2026-12-16 08:34:00.259 UTC [1] LOG:  statement: select " + std::to_string(i) + "\n";
  const std::string whole = twtest::Gzip(big);
  const std::string gz = whole.substr(0, whole.size() / 2);
  const std::string good = TempFile(kPgLog, ".log"), cut = TempFile(gz, ".log.gz");
  const Outcome o = run({good, cut, good});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, cut + ": truncated gzip data: the file ends inside the compressed stream\n");
  EXPECT_EQ(o.out.substr(0, 20), "select 1\0select 'a\nb"s);
  EXPECT_TRUE(o.out.ends_with("\0select 1\0select 'a\nb'\0"s));
  EXPECT_THAT(o.out, HasSubstr("\0select 1000\0"s));
}

TEST(Program, StartUpErrors) {
  EXPECT_EQ(run({"-fields", "time,nope"}).err,
            "unknown field \"nope\" in -fields; known: time, user, db, client, pid, session, app, duration_ms, "
            "rows_sent, rows_examined, lock_ms, redis_db\n");
  const Outcome o = run({"-format", "syslog"});
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.err, HasSubstr("value not allowed"));
  EXPECT_THAT(run({}, "hello\n").err, HasSubstr("<stdin>: cannot tell the log format from its first entries; "
                                              "name it with -format"));
}

// Progress: on a terminal it shows, is redrawn and cleared at the end; with
// standard error a pipe it never shows unless asked for.
TEST(Program, ProgressOnATerminal) {
  const Outcome o = twtest::RunOnTerminal(TW_LOG_RECORDS, {"-config-file=", "-format", "pg-stderr"},
                                          "2026-12-16 08:34:00.259 UTC [1] LOG:  statement: select 1\n");
  EXPECT_EQ(o.status, 0);
  const std::string& screen = o.err;
  EXPECT_THAT(screen, HasSubstr(" records  "));
  EXPECT_THAT(screen, HasSubstr("/s"));
  EXPECT_GE(std::count(screen.begin(), screen.end(), '\r'), 3) << screen;
  // Cleared at the end: the last thing written erases the line.
  EXPECT_TRUE(screen.ends_with("\r\x1b[K")) << screen;

  // Not a terminal: nothing, unless -progress.
  const std::string log = TempFile(kPgLog, ".log");
  EXPECT_EQ(run({log}).err, "");
  EXPECT_EQ(run({"-progress=false", log}).err, "");
}

}  // namespace
