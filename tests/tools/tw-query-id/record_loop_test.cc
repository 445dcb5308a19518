// The record loop driven in-process: bytes in, bytes out, messages, status.
#include "tools/tw-query-id/record_loop.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "core/digest/digest.h"

namespace tw::queryid {
namespace {

using namespace std::string_literals;

int memoryFile(const std::string& content) {
  const int fd = memfd_create("loop", 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string readAll(int fd) {
  std::string out;
  ::lseek(fd, 0, SEEK_SET);
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

struct Outcome {
  int status;
  std::string out, err;
};

Outcome run(const LoopOptions& options, const std::string& input) {
  const int in = memoryFile(input), out = memoryFile(""), err = memoryFile("");
  Outcome r{RunRecordLoop(options, in, out, err), readAll(out), readAll(err)};
  ::close(in);
  ::close(out);
  ::close(err);
  return r;
}

// The loop's options start with the programs' digest settings.
class RecordLoop : public ::testing::Test {
 protected:
  LoopOptions options;
};

// "" hashes to d41d8cd98f00b204..., "abc" to 900150983cd24fb0...
TEST_F(RecordLoop, KnownIDs) {
  options.mode = "redis";  // an unknown command digests to the empty text
  EXPECT_EQ(run(options, "nosuchcommand").out, "d41d8cd98f00b204\n");
  options.decimal = true;
  EXPECT_EQ(run(options, "nosuchcommand").out, "15284527576400310788\n");
}

TEST_F(RecordLoop, RecordsAndSeparators) {
  options.showDigest = true;
  const struct {
    std::string input, output;
  } kCases[] = {
      {"select 1", "\tselect ?\n"},
      {"select 1\0"s, "\tselect ?\n"},                           // a final separator adds nothing
      {"\0\0select 1\0\0select 'x'"s, "\tselect ?\n\tselect ?\n"},  // empty records are skipped
      {"select\n1\0select 2"s, "\tselect ?\n\tselect ?\n"},        // a newline is part of the record
      {"", ""},
  };
  for (const auto& c : kCases) {
    const Outcome r = run(options, c.input);
    EXPECT_EQ(r.status, 0);
    // Every line starts with the 16 hex digits of its ID.
    const std::string& got = r.out;
    std::size_t pos = 0;
    std::string stripped;
    while (pos < got.size()) {
      const auto nl = got.find('\n', pos);
      stripped += got.substr(pos + 16, nl + 1 - pos - 16);
      pos = nl + 1;
    }
    EXPECT_EQ(stripped, c.output) << c.input;
  }
}

TEST_F(RecordLoop, NewlineSeparatedWithCarriageReturns) {
  options.recordSep = '\n';
  options.showDigest = true;
  options.mode = "mysql";
  const Outcome r = run(options, "select 1\r\nselect 'a'\r\n");
  EXPECT_EQ(r.out.substr(16), "\tselect ?\n" + r.out.substr(0, 16) + "\tselect ?\n");
}

TEST_F(RecordLoop, ExtraFields) {
  options.extraFields = 2;
  options.showVerb = true;
  const Outcome ok = run(options, "a\tb\tSELECT 1");
  EXPECT_EQ(ok.out.substr(0, 4), "a\tb\t");
  EXPECT_EQ(ok.out.substr(20), "\tselect\n");

  options.extraFields = 1;
  const Outcome empty = run(options, "x\t");
  EXPECT_EQ(empty.out, "x\td41d8cd98f00b204\t\n");  // an empty query still gets its ID

  options.extraFields = 3;
  const Outcome missing = run(options, "\0one\tfield\0none\0a\tb\tc\td"s);
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.err,
            "<stdin>:2: unable to split fields: only 1 separator(s) found\n"
            "<stdin>:3: unable to split fields: no separators found\n");
  EXPECT_EQ(missing.out.substr(0, 6), "a\tb\tc\t");
}

TEST_F(RecordLoop, HighFieldSeparatorIsWrittenAsUtf8) {
  options.fieldSep = 0xE9;
  options.extraFields = 1;
  options.showDigest = true;
  const Outcome r = run(options, "p\xE9select 1");
  EXPECT_EQ(r.out.substr(0, 2), "p\xE9");
  EXPECT_EQ(r.out.substr(18), "\xC3\xA9select ?\n");
}

TEST_F(RecordLoop, VerbAndDigestColumns) {
  options.showVerb = options.showDigest = true;
  const Outcome r = run(options, "? = 1");
  EXPECT_EQ(r.out.substr(16), "\t\t?=?\n");  // an empty verb leaves two separators
}

TEST_F(RecordLoop, DialectBitFollowsMode) {
  options.showDigest = true;
  const struct {
    const char* mode;
    std::string digest;
  } kCases[] = {{"mssql", "select \"x\""}, {"mysql", "select ?"}, {"pgsql", "select \"x\""}};
  for (const auto& c : kCases) {
    options.mode = c.mode;
    EXPECT_EQ(run(options, "select \"x\"").out.substr(17), c.digest + "\n") << c.mode;
  }
}

TEST_F(RecordLoop, LongRecordAcrossReads) {
  options.showDigest = true;
  options.mode = "mysql";
  std::string big = "select * from t where a in (";
  for (int i = 0; i < 200000; ++i) big += "1,";
  big += "1)";
  const Outcome r = run(options, big + '\0' + "select 2");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), 2 * 17 + std::string("select * from t where a in (?\n").size() + std::string("select ?\n").size());
}

TEST_F(RecordLoop, ReadErrorOnDirectory) {
  // A directory as input fails at the first read.
  const int dir = ::open("/", O_RDONLY | O_DIRECTORY);
  const int out = memoryFile(""), err = memoryFile("");
  EXPECT_EQ(RunRecordLoop(options, dir, out, err), 1);
  EXPECT_EQ(readAll(err).rfind("<stdin>:1: error reading input: ", 0), 0u);
  ::close(dir);
  ::close(out);
  ::close(err);
}

TEST_F(RecordLoop, DigestorFaultCostsOneRecord) {
  options.mode = "sqlite";  // no digestor: the guard turns the fault into a message
  const Outcome r = run(options, "select 1\0select 2"s);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "<stdin>:1: failed to digest query: panic detected: no digestor for mode sqlite\n"
            "<stdin>:2: failed to digest query: panic detected: no digestor for mode sqlite\n");
}

TEST_F(RecordLoop, WriteErrorIsReported) {
  const int in = memoryFile("select 1"), full = ::open("/dev/full", O_WRONLY), err = memoryFile("");
  ASSERT_GE(full, 0);
  EXPECT_EQ(RunRecordLoop(options, in, full, err), 1);
  EXPECT_EQ(readAll(err).rfind("error writing output: ", 0), 0u);
  ::close(in);
  ::close(full);
  ::close(err);
}

}  // namespace
}  // namespace tw::queryid
