// The built tw-query-id under faults and hostile input: standard input that
// fails, standard output that is full or closed, records far larger or far
// more numerous than usual, every byte value, deep nesting, bad
// configuration files and odd environment values. Every run has a deadline;
// a run that passes it is killed and fails its test (run_program.h).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

// Under AddressSanitizer the child reserves terabytes of address space at
// start, so no RLIMIT_AS fits; its allocator is capped instead
// (max_allocation_size_mb), which makes a large allocation fail the same way.
#if defined(__SANITIZE_ADDRESS__)
#define TW_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TW_ASAN 1
#endif
#endif

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::StartsWith;
using Clock = std::chrono::steady_clock;

using twtest::Child;
using twtest::FeedBytes;
using twtest::Outcome;
using twtest::WriteAll;

// Every launch here is of the program under test.
struct Launch : twtest::Launch {
  Launch() { program = TW_BINARY; }
};

Outcome run(const Launch& launch) { return twtest::Run(launch); }

Outcome run(std::vector<std::string> args, std::string input, std::vector<std::string> env = {}) {
  return twtest::Run(TW_BINARY, std::move(args), std::move(input), std::move(env));
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  EXPECT_EQ(start, text.size()) << "output ends inside a line";
  return lines;
}

// A file for one test, removed with it.
class TempPath {
 public:
  explicit TempPath(std::string_view contents = {}) {
    char name[] = "/tmp/tw-faults-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    path_ = name;
    EXPECT_TRUE(WriteAll(fd, contents));
    ::close(fd);
  }
  ~TempPath() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool isIdLine(std::string_view line) {
  if (line.size() < 16) return false;
  for (char c : line.substr(0, 16)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return line.size() == 16 || line[16] == '\t';
}

// ---- Standard input that fails ----

TEST(InputFaults, DirectoryAsInputEndsWithReadError) {
  const int dir = ::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  Launch launch;
  launch.stdinFd = dir;
  const Outcome r = run(launch);
  ::close(dir);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, MatchesRegex("<stdin>:1: error reading input: [^\n]+\n"));
}

// A terminal whose other side hangs up fails the next read (EIO) after the
// records already read: their lines come first, then the message with the
// number of the read that failed.
TEST(InputFaults, HangUpAfterRecordsReportsAfterTheirLines) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(slave, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);

  Launch launch;
  launch.stdinFd = master;
  Child child(launch);
  ::close(master);
  ASSERT_TRUE(WriteAll(slave, std::string("select 1\0SELECT 2\0", 18)));
  const std::string lines = child.readLines(2, 10s);
  ::close(slave);
  const Outcome r = child.finish();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(splitLines(lines).size(), 2u);
  EXPECT_EQ(r.out, lines);
  EXPECT_THAT(r.err, MatchesRegex("<stdin>:3: error reading input: [^\n]+\n"));
}

// ---- Standard output that fails ----

TEST(OutputFaults, FullDeviceEndsWithOneMessage) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  // One record, and enough records to fill the output buffer many times.
  std::string many;
  for (int i = 0; i < 200000; ++i) many += "select " + std::to_string(i) + std::string(1, '\0');
  for (const std::string& input : {std::string("select 1"), many}) {
    Launch launch;
    launch.stdoutFd = full;
    launch.feed = FeedBytes(input);
    const Outcome r = run(launch);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, MatchesRegex("error writing output: [^\n]+\n"));
  }
  ::close(full);
}

// An endless input into a pipe whose reader is gone: the run ends at once,
// by SIGPIPE without a word as filters do, or (SIGPIPE ignored) with the
// write error.
TEST(OutputFaults, ClosedPipeEndsTheRun) {
  const auto endless = [](int fd) {
    std::string chunk;
    for (int i = 0; i < 1000; ++i) chunk += "select a from t where b = 1" + std::string(1, '\0');
    while (WriteAll(fd, chunk)) {
    }
  };
  Launch launch;
  launch.feed = endless;
  launch.closeStdoutAtOnce = true;
  launch.deadline = 30s;
  Outcome r = run(launch);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.signal, SIGPIPE);
  EXPECT_EQ(r.err, "");

  launch.ignoreSigpipe = true;
  r = run(launch);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, MatchesRegex("error writing output: [^\n]+\n"));
}

// ---- Descriptors set up by a parent ----

// Standard input in non-blocking mode: a read that finds no data yet waits
// for it; each record's line is still out before the next record comes.
TEST(NonBlocking, StandardInputWaitsForData) {
  Launch launch;
  launch.args = {"-record-sep", "10"};
  launch.nonBlockingStdin = true;
  Child child(launch);
  std::string all;
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(200ms);  // the program finds the pipe empty
    ASSERT_TRUE(WriteAll(child.stdinFd(), "select " + std::to_string(i) + "\n"));
    const std::string line = child.readLines(1, 10s);
    EXPECT_THAT(line, MatchesRegex("[0-9a-f]{16}\n")) << "no line for record " << i + 1;
    all += line;
  }
  child.closeStdin();
  const Outcome r = child.finish();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, all);
}

// Standard output in non-blocking mode with a reader that starts late: a
// full pipe is waited out, and every line arrives.
TEST(NonBlocking, StandardOutputWaitsForASlowReader) {
  constexpr int kRecords = 200'000;
  std::string input;
  const auto query = [](int i) { return "select c" + std::string(static_cast<std::size_t>(i % 97), 'x') + " from t"; };
  for (int i = 0; i < kRecords; ++i) input += query(i) + std::string(1, '\0');
  Launch launch;
  launch.args = {"-show-digest"};
  launch.nonBlockingStdout = true;
  launch.stdoutDelay = 500ms;
  launch.feed = FeedBytes(input);
  const Outcome r = run(launch);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = splitLines(r.out);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kRecords));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i].substr(16), "\t" + query(static_cast<int>(i))) << "line " << i + 1;
  }
}

// ---- Kills ----

// SIGTERM or SIGINT while the program waits on a full output pipe never
// leaves part of a line: the reader gets whole lines only, run after run.
TEST(Kill, ReaderNeverSeesAPartialLine) {
  const auto endless = [](int fd) {
    std::string chunk;  // lines of many lengths, so line ends fall anywhere
    for (int i = 0; i < 3000; ++i) {
      chunk += "select " + std::string(static_cast<std::size_t>(i % 61 + 1), 'c') + " from t where b = 1" +
               std::string(1, '\0');
    }
    while (WriteAll(fd, chunk)) {
    }
  };
  int partial = 0;
  for (int run = 0; run < 30; ++run) {
    const int sig = run % 2 == 0 ? SIGTERM : SIGINT;
    Launch launch;
    launch.args = {"-show-digest"};
    launch.feed = endless;
    launch.deadline = 30s;
    Child child(launch);
    // Once the program writes, a slow reader keeps the pipe full, so the
    // program is killed while it waits to write; how long it runs first
    // varies.
    ASSERT_FALSE(child.readLines(1, 30s).empty());
    child.readSlowly(std::chrono::milliseconds(40 + 11 * run), 1000, 1ms);
    child.signal(sig);
    const Outcome r = child.finish();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, sig);
    EXPECT_GT(r.out.size(), 65536u) << "the reader got too little to tell";
    if (!r.out.empty() && r.out.back() != '\n') {
      ++partial;
      ADD_FAILURE() << "run " << run + 1 << " (" << strsignal(sig) << "): output ends inside a line: "
                    << testing::PrintToString(r.out.substr(r.out.rfind('\n') + 1));
    }
    std::size_t start = 0;
    for (std::size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
      const std::string_view line(r.out.data() + start, nl - start);
      if (!isIdLine(line) || line.substr(16, 8) != "\tselect ") {
        ADD_FAILURE() << "run " << run + 1 << ": a broken line: " << testing::PrintToString(std::string(line));
        break;
      }
    }
  }
  EXPECT_EQ(partial, 0);
}

// ---- Size ----

// A memory cap for the child: an address-space limit, or under
// AddressSanitizer the same cap on any one allocation.
void capMemory(Launch& launch, std::size_t bytes) {
#ifdef TW_ASAN
  launch.env.push_back("ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=" +
                       std::to_string(bytes >> 20));
#else
  launch.addressSpace = bytes;
#endif
}

// Writes `head`, then `size` bytes of an unterminated string literal that
// begins with "select a from t where b = 'x", then `tail`: a record of any
// size made on the fly.
std::function<void(int)> hugeQuery(std::string head, std::size_t size, std::string tail) {
  return [=](int fd) {
    const std::string start = "select a from t where b = 'x";
    if (!WriteAll(fd, head + start)) return;
    const std::string chunk(1 << 20, 'y');
    for (std::size_t left = size - start.size(); left > 0;) {
      const std::size_t n = std::min(left, chunk.size());
      if (!WriteAll(fd, std::string_view(chunk).substr(0, n))) return;
      left -= n;
    }
    WriteAll(fd, tail);
  };
}

constexpr std::size_t kGibibyte = std::size_t{1} << 30;

// A query of 1 GiB with pass-through fields, then a short record, in
// 16 MiB of address space: the digest reads only the maximum digest length
// plus 63 bytes of a query, so only the fields and that much of the query
// are kept, and the lines are exactly those of reading the record whole (as
// the program did before it kept only that much, in 1 GiB of memory). The
// cap is the measure of memory here: the peak resident size that wait4()
// reports for a forked child counts the test process's own pages too.
TEST(Size, OneGibibyteRecordInBoundedMemory) {
  Launch launch;
  launch.args = {"-extra-fields", "2", "-show-verb", "-show-digest"};
  launch.feed = hugeQuery("2026-12-15\tdb7\t", kGibibyte, std::string("\0a\tb\tselect 2", 14));
  capMemory(launch, 16 << 20);
  launch.deadline = 300s;
  const Outcome r = run(launch);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "2026-12-15\tdb7\t71379650c4166b01\tselect\tselect a from t where b=?\n"
            "a\tb\t1fe1379fe2a31b8d\tselect\tselect ?\n");
}

// In Redis mode the whole line counts, so a record is read whole; when
// memory runs out, every line made before is written, then one message
// with the record's number, and the run ends with status 1, not an abort.
TEST(Size, OutOfMemoryEndsWithAMessage) {
  Launch launch;
  launch.args = {"-mode", "redis", "-record-sep", "10"};
  launch.feed = hugeQuery("GET a\nGET b\n", kGibibyte, "\n");
  capMemory(launch, 16 << 20);
  launch.deadline = 300s;
  const Outcome r = run(launch);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ccd3c2c4c7f6b058\neb73225d45188928\n");
#ifdef TW_ASAN
  // The sanitizer's allocator says so too, on a line of its own.
  EXPECT_THAT(r.err, MatchesRegex("(==[0-9]+==WARNING: AddressSanitizer failed to allocate [^\n]*\n)*"
                                  "<stdin>:3: out of memory\n"));
#else
  EXPECT_EQ(r.err, "<stdin>:3: out of memory\n");
#endif
}

TEST(Size, TenMillionEmptyRecords) {
  const Outcome r = run({}, std::string(10'000'000, '\0'));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_LT(r.seconds, 20.0);
}

// ---- Hostile bytes ----

const std::vector<std::string> kModes = {"mssql", "mysql", "pgsql", "redis"};

// Byte runs that are not UTF-8: lone continuation and lead bytes, overlong
// forms, surrogates, code points past U+10FFFF, a truncated sequence at the
// end.
const std::vector<std::string> kInvalidUtf8 = {
    "\x80", "\xbf", "\xc0\xaf", "\xc3", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
    "\xf8\x88\x80\x80\x80", "\xfe\xff", "\xef\xbb\xbf", "\xe2\x80\xa8", "\xc2\xa0", "\xe3\x80",
};

// Records built around one piece of hostile text, in every place a lexer
// might meet it.
std::vector<std::string> recordsAround(const std::string& piece) {
  return {
      piece,
      "select " + piece,
      "select '" + piece + "' from t",
      "select \"" + piece + "\" from `" + piece + "` where [" + piece + "] = 1",
      "select 1 /* " + piece + " */ -- " + piece,
      "insert into t" + piece + " values (" + piece + ", 1)",
      "SET key" + piece + " " + piece + " EX 1" + piece,
      "HSET h " + piece + " '" + piece,
      "select " + piece + "'",
  };
}

// Every byte value and invalid UTF-8, one record per line: every record
// yields one ID line, nothing else is said, in every mode.
TEST(HostileBytes, EveryByteAndInvalidUtf8OneLinePerRecord) {
  std::vector<std::string> records;
  for (int b = 0; b < 256; ++b) {
    if (b == '\n') continue;
    for (const std::string& r : recordsAround(std::string(1, static_cast<char>(b)))) records.push_back(r);
  }
  for (const std::string& bad : kInvalidUtf8) {
    for (const std::string& r : recordsAround(bad)) records.push_back(r);
  }
  std::string input;
  for (const std::string& r : records) input += r + "\n";
  for (const std::string& mode : kModes) {
    SCOPED_TRACE(mode);
    const Outcome r = run({"-mode", mode, "-record-sep", "10", "-show-verb", "-show-digest"}, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = splitLines(r.out);
    ASSERT_EQ(lines.size(), records.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(isIdLine(lines[i])) << "record " << i + 1 << ": " << testing::PrintToString(records[i]);
    }
  }
}

// The same records separated by NUL may hold line feeds; the ID lines stay
// one per record.
TEST(HostileBytes, EveryByteWithNulSeparators) {
  std::string input;
  std::size_t count = 0;
  for (int b = 1; b < 256; ++b) {
    for (const std::string& r : recordsAround(std::string(1, static_cast<char>(b)) + "\n")) {
      input += r + std::string(1, '\0');
      ++count;
    }
  }
  for (const std::string& mode : kModes) {
    SCOPED_TRACE(mode);
    const Outcome r = run({"-mode", mode}, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = splitLines(r.out);
    ASSERT_EQ(lines.size(), count);
    for (const std::string& line : lines) EXPECT_EQ(line.size(), 16u) << line;
  }
}

// CR LF line ends: the CR belongs to the record and is white space to every
// digest, so each line has the ID of the same query without it.
TEST(HostileBytes, CrLfLineEnds) {
  const std::vector<std::string> queries = {"SELECT a FROM t WHERE id = 7", "select 1", "GET user:1001",
                                            "SET session:ab12 xyz EX 60", "update t set a = 'x' where b in (1,2)"};
  std::string lf, crlf;
  for (const std::string& q : queries) {
    lf += q + "\n";
    crlf += q + "\r\n";
  }
  for (const std::string& mode : kModes) {
    SCOPED_TRACE(mode);
    const std::vector<std::string> args = {"-mode", mode, "-record-sep", "10", "-show-verb", "-show-digest"};
    const Outcome want = run(args, lf);
    const Outcome got = run(args, crlf);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(splitLines(got.out).size(), queries.size());
    EXPECT_EQ(got.out, want.out);
  }
}

// Deep nesting and long statement runs, in every SQL dialect, with the
// longest digest window so that all of it is read.
TEST(HostileBytes, DeepNestingAndManyStatements) {
  const struct {
    std::string_view name;
    std::string query;
  } kCases[] = {
      {"100,000 nested parentheses",
       "select " + std::string(100000, '(') + "1" + std::string(100000, ')') + " from t"},
      {"100,000 opening parentheses", "select * from t where a in " + std::string(100000, '(')},
      {"100,000 closing parentheses", "select 1" + std::string(100000, ')') + " from t"},
      {"nested subqueries", [] {
         std::string q;
         for (int i = 0; i < 20000; ++i) q += "select * from (";
         return q + "select 1" + std::string(20000, ')');
       }()},
      {"65,000 semicolons", std::string(65000, ';')},
      {"65,000 statements", [] {
         std::string q;
         for (int i = 0; i < 65000; ++i) q += "select 1;";
         return q;
       }()},
      {"65,000 semicolons after a query", "select a from t where b = 1" + std::string(65000, ';')},
  };
  for (const std::string mode : {"mssql", "mysql", "pgsql"}) {
    for (const auto& flags : std::vector<std::vector<std::string>>{
             {}, {"-truncate-multi-statements", "always", "-strip-select-columns", "always",
                  "-collapse-where-conditions", "always", "-collapse-select-tables", "always"}}) {
      for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.name) + " in " + mode + (flags.empty() ? "" : " with rewrites"));
        std::vector<std::string> args = {"-mode", mode, "-max-digest-length", "-1"};
        args.insert(args.end(), flags.begin(), flags.end());
        const Outcome r = run(args, c.query);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_THAT(r.out, MatchesRegex("[0-9a-f]{16}\n"));
      }
    }
  }
}

// ---- Configuration files ----

struct ConfigCase {
  std::string_view name;
  std::function<std::string()> path;  // made just before the run
  int status;
  std::string errPattern;  // the whole of standard error
};

TEST(ConfigFaults, BadConfigurationFiles) {
  TempPath dir;
  std::filesystem::remove(dir.path());
  std::filesystem::create_directory(dir.path());
  TempPath notJson("show-digest = true\n");
  TempPath array(R"(["show-digest", true])");
  TempPath empty("");
  TempPath wrongValue(R"({"mode": "sqlite"})");
  TempPath deep("{\"no-such-option\": " + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}");
  TempPath hugeNumber(R"({"max-digest-length": 1e400})");
  TempPath invalidUtf8("{\"show-digest\": \"\xff\"}");

  const ConfigCase kCases[] = {
      // A file that opens but cannot be read is skipped, and said so.
      {"a directory", [&] { return dir.path(); }, 0,
       "ignoring configuration file " + dir.path() + ": read " + dir.path() + ": is a directory\n"},
      {"a missing file", [&] { return dir.path() + "/missing.conf"; }, 1,
       "open " + dir.path() + "/missing.conf: [^\n]+\n"},
      {"not JSON", [&] { return notJson.path(); }, 1, "[^\n]+\n"},
      {"an empty file", [&] { return empty.path(); }, 1, "[^\n]+\n"},
      {"a JSON array", [&] { return array.path(); }, 1, "[^\n]*array[^\n]*\n"},
      {"a rejected value", [&] { return wrongValue.path(); }, 1, "value not allowed\n"},
      {"a million nested arrays", [&] { return deep.path(); }, 1, "[^\n]+\n"},
      {"a number beyond float64", [&] { return hugeNumber.path(); }, 1, "[^\n]+\n"},
      {"invalid UTF-8 in a string", [&] { return invalidUtf8.path(); }, 1, "[^\n]+\n"},
  };
  const Outcome plain = run({}, "select 1");
  ASSERT_THAT(plain.out, MatchesRegex("[0-9a-f]{16}\n"));
  for (const ConfigCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome r = run({"-config-file", c.path()}, "select 1");
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_THAT(r.err, MatchesRegex(c.errPattern));
    EXPECT_EQ(r.out, c.status == 0 ? plain.out : "");
  }
}

// A file without read permission: an error for everyone but root, who reads
// it like any other.
TEST(ConfigFaults, FileWithoutPermission) {
  TempPath locked(R"({"show-verb": true})");
  ASSERT_EQ(::chmod(locked.path().c_str(), 0), 0);
  const Outcome r = run({"-config-file", locked.path()}, "select 1");
  if (::geteuid() == 0) {
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, MatchesRegex("[0-9a-f]{16}\tselect\n"));
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "open " + locked.path() + ": permission denied\n");
  }
}

// A 50 MB object is read whole and applied; each unknown member is named.
TEST(ConfigFaults, HugeConfigurationFile) {
  std::string body = R"({"show-verb": true, "pad": ")" + std::string(50'000'000, 'x') + "\"";
  for (int i = 0; i < 1000; ++i) body += ", \"unknown-" + std::to_string(i) + "\": [1, {\"a\": null}]";
  body += "}";
  TempPath huge(body);
  const Outcome r = run({"-config-file", huge.path()}, "select 1");
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> warnings = splitLines(r.err);
  EXPECT_EQ(warnings.size(), 1001u);
  for (const std::string& w : warnings) {
    EXPECT_THAT(w, MatchesRegex("ignoring unknown option \"(pad|unknown-[0-9]+)\" in " + huge.path()));
  }
  EXPECT_THAT(r.out, MatchesRegex("[0-9a-f]{16}\tselect\n"));
}

// ---- Environment ----

// A value that its option rejects is skipped; one it accepts is applied
// byte for byte, newlines and bytes of invalid UTF-8 included.
TEST(EnvironmentFaults, OddValuesAreSkippedOrAppliedExactly) {
  const std::string query = "select `a`, \"b\" from [t] where c = 0x1f";
  const std::vector<std::string> shown = {"-show-verb", "-show-digest"};
  const auto runWith = [&](std::vector<std::string> env, std::vector<std::string> args = {}) {
    args.insert(args.end(), shown.begin(), shown.end());
    return run(args, query, std::move(env));
  };
  const Outcome plain = runWith({});
  ASSERT_EQ(plain.status, 0);
  const std::string plainLine = plain.out;
  // The skipped values below would each change this line.
  ASSERT_NE(runWith({}, {"-mode", "mysql"}).out, plainLine);
  ASSERT_NE(runWith({}, {"-max-digest-length", "10"}).out, plainLine);
  ASSERT_NE(runWith({}, {"-decimal"}).out, plainLine);
  ASSERT_NE(runWith({}, {"-extra-fields", "1"}).out, plainLine);

  // Skipped, each with one warning line: the same output as without them.
  const struct {
    std::string env, warning;
  } skipped[] = {
      {"TW_MODE=mysql\n", "ignoring TW_MODE: value not allowed\n"},
      {"TW_MODE=\nmysql", "ignoring TW_MODE: value not allowed\n"},
      {"TW_MODE=mysql\xff", "ignoring TW_MODE: value not allowed\n"},
      {"TW_FIELD_SEP=\xc3\xa9", "ignoring TW_FIELD_SEP: parsing \"é\": invalid syntax\n"},
      {"TW_FIELD_SEP=\t\n", "ignoring TW_FIELD_SEP: parsing \"\\t\\n\": invalid syntax\n"},
      {"TW_MAX_DIGEST_LENGTH=10\n", "ignoring TW_MAX_DIGEST_LENGTH: parse error\n"},
      // Names that are no option of this program are another program's.
      {"TW_MO\xff" "DE=mysql", ""},
      {"TW_MODE\n=mysql", ""},
      {"TW_DECIMAL=true\n", "ignoring TW_DECIMAL: parse error\n"},
      {"TW_EXTRA_FIELDS=1\xff", "ignoring TW_EXTRA_FIELDS: parse error\n"},
  };
  for (const auto& c : skipped) {
    SCOPED_TRACE(testing::PrintToString(c.env));
    const Outcome r = runWith({c.env});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.warning);
    EXPECT_EQ(r.out, plainLine);
  }

  // Applied exactly: a lone byte 0xE9 is the field separator, written as
  // the two bytes of U+00E9 between the columns.
  Outcome r = runWith({"TW_FIELD_SEP=\xe9"});
  EXPECT_EQ(r.status, 0);
  std::string expected = plainLine;
  for (std::size_t tab; (tab = expected.find('\t')) != std::string::npos;) expected.replace(tab, 1, "\xc3\xa9");
  EXPECT_EQ(r.out, expected);

  // A lone line feed is the record separator.
  r = run({}, "select 1\nselect 2", {"TW_RECORD_SEP=\n"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(splitLines(r.out).size(), 2u);

  // A text option takes invalid UTF-8 as it is; the pattern then fails to
  // compile or compiles, but never crashes.
  r = runWith({"TW_DIGEST_PROTECT_REGEXP=\xff(\n"});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Invalid digest-protect-regexp regexp \"\\xff(\\n\": "));
}

// ---- Streaming ----

// Each record's line is out before the next record is written.
TEST(Streaming, LineBeforeNextRecord) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-record-sep", "10", "-mode", "redis"}}) {
    const char sep = args.empty() ? '\0' : '\n';
    Launch launch;
    launch.args = args;
    Child child(launch);
    std::string all;
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(WriteAll(child.stdinFd(), "GET key" + std::to_string(i) + std::string(1, sep)));
      const std::string line = child.readLines(1, 10s);
      EXPECT_THAT(line, MatchesRegex("[0-9a-f]{16}\n")) << "no line for record " << i + 1;
      all += line;
    }
    child.closeStdin();
    const Outcome r = child.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, all);
  }
}

// Pipes at both ends get room for 1 MiB where the system allows it: in the
// default 64 KiB a producer such as tw-log-records and the program take
// turns instead of working at once.
TEST(Streaming, PipesWidenedOnceRunning) {
  int allowed = 0;
  std::ifstream("/proc/sys/fs/pipe-max-size") >> allowed;
  const int want = std::min(allowed, 1 << 20);
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  Launch launch;
  launch.args = {"-record-sep", "10"};
  launch.stdoutFd = out[1];
  Child child(launch);
  ::close(out[1]);
  ASSERT_TRUE(WriteAll(child.stdinFd(), "select 1\n"));
  char line[17];
  ASSERT_EQ(::read(out[0], line, sizeof line), 17) << "no line for the record";
  EXPECT_GE(fcntl(child.stdinFd(), F_GETPIPE_SZ), want) << "standard input";
  EXPECT_GE(fcntl(out[0], F_GETPIPE_SZ), want) << "standard output";
  child.closeStdin();
  EXPECT_EQ(child.finish().status, 0);
  ::close(out[0]);
}

}  // namespace
