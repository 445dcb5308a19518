// The built tw-log-records: what it writes for a log (records, fields,
// separators), its messages and exit statuses, and its progress line, which
// shows on a terminal only.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::string_literals;

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string tempFile(const std::string& bytes, const char* suffix = ".log") {
  std::string path = std::string(::testing::TempDir()) + "tw-log-records-XXXXXX" + suffix;
  const int fd = ::mkstemps(path.data(), static_cast<int>(std::string(suffix).size()));
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  return path;
}

void drain(int fd, std::string& into) {
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) into.append(buf, static_cast<std::size_t>(n));
}

// Runs the program with `args`, `input` on standard input, and an empty
// environment but for TW_ variables given in `env`.
Outcome run(std::vector<std::string> args, const std::string& input = "", std::vector<std::string> env = {}) {
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    args.insert(args.begin(), {TW_LOG_RECORDS, "-config-file="});
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(TW_LOG_RECORDS, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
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
  std::thread errReader([&] { drain(err[0], o.err); });
  drain(out[0], o.out);
  errReader.join();
  feeder.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ::close(out[0]);
  ::close(err[0]);
  return o;
}

const std::string kPgLog =
    "2026-12-16 08:34:00.259 UTC [19098] LOG:  statement: select 1\n"
    "2026-12-16 08:34:00.260 UTC [19098] LOG:  duration: 0.642 ms  statement: select 'a\n"
    "\tb'\n";

TEST(Program, RecordsAreNulTerminatedByDefault) {
  const std::string log = tempFile(kPgLog);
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
  const std::string log = tempFile(
      "1797336734.774643 [0 127.0.0.1:50312] \"SET\" \"k\" \"a\\x00b\\tc\\nd;e\"\n"
      "1797336734.774700 [3 unix:/tmp/x\\ty] \"GET\" \"k\"\n");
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
  const std::string log = tempFile("junk\n" + kPgLog + "more junk\n");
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
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string gz(deflateBound(&zs, big.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(big.data());
  zs.avail_in = static_cast<uInt>(big.size());
  zs.next_out = reinterpret_cast<Bytef*>(gz.data());
  zs.avail_out = static_cast<uInt>(gz.size());
  deflate(&zs, Z_FINISH);
  gz.resize(zs.total_out / 2);
  deflateEnd(&zs);
  const std::string good = tempFile(kPgLog), cut = tempFile(gz, ".log.gz");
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
  int master = -1;
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(in[0], 0);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);  // records to /dev/null, the terminal is standard error
    ::close(in[0]);
    ::close(in[1]);
    ::execl(TW_LOG_RECORDS, TW_LOG_RECORDS, "-config-file=", "-format", "pg-stderr", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  // About 1.5 s of input, fed slowly so that several redraws happen.
  std::thread feeder([&] {
    const std::string line = "2026-12-16 08:34:00.259 UTC [1] LOG:  statement: select 1\n";
    std::string chunk;
    for (int i = 0; i < 2000; ++i) chunk += line;
    for (int i = 0; i < 30; ++i) {
      if (::write(in[1], chunk.data(), chunk.size()) < 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(in[1]);
  });
  std::string screen;
  for (;;) {
    pollfd p{master, POLLIN, 0};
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
  EXPECT_THAT(screen, HasSubstr("/s"));
  EXPECT_GE(std::count(screen.begin(), screen.end(), '\r'), 3) << screen;
  // Cleared at the end: the last thing written erases the line.
  EXPECT_TRUE(screen.ends_with("\r\x1b[K")) << screen;

  // Not a terminal: nothing, unless -progress.
  const std::string log = tempFile(kPgLog);
  EXPECT_EQ(run({log}).err, "");
  EXPECT_EQ(run({"-progress=false", log}).err, "");
}

}  // namespace
