// The record loop driven in-process: bytes in, bytes out, messages, status.
#include "tools/tw-query-id/record_loop.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/digest/digest.h"
#include "core/ident/ident.h"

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

// ---- Long records: only the part the digest reads is kept ----

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The records of a NUL-separated corpus file.
std::vector<std::string> corpus(const std::string& name) {
  const std::string all = readFile(std::string(TW_CORPUS_DIR) + "/corpus/public/" + name);
  std::vector<std::string> records;
  std::size_t start = 0;
  for (std::size_t nul; (nul = all.find('\0', start)) != std::string::npos; start = nul + 1) {
    if (nul > start) records.push_back(all.substr(start, nul - start));
  }
  EXPECT_GT(records.size(), 100u) << name;
  return records;
}

// Long records made of real queries run together in ways that keep every
// kind of token (strings, quoted names, comments, lists, subqueries, further
// statements) at every distance from any limit.
std::vector<std::string> longRecords(const std::vector<std::string>& queries) {
  const std::string joins[] = {"; ", " ", "\n-- note\n", " /* c */ union all ", ",("};
  std::vector<std::string> records;
  std::size_t next = 0;
  for (const std::string& join : joins) {
    std::string r;
    while (r.size() < 150'000) {
      r += queries[next++ % queries.size()];
      r += join;
    }
    records.push_back(std::move(r));
  }
  // A record that is one long literal, name or comment from near its start.
  records.push_back("select '" + std::string(100'000, 'x') + "' from t");
  records.push_back("select \"" + std::string(100'000, 'Y') + "\" from t");
  records.push_back("select 1 /* " + std::string(100'000, '*') + " */ from t");
  records.push_back("select * from t where a in (" + [] {
    std::string list;
    for (int i = 0; i < 30'000; ++i) list += std::to_string(i) + ",";
    return list;
  }() + "0)");
  return records;
}

// The lines of `records` as digesting each whole query gives them.
std::string wholeRecordLines(const LoopOptions& o, std::uint32_t dialect, const std::vector<std::string>& records) {
  std::string out;
  for (const std::string& record : records) {
    std::size_t prefix = 0;
    for (std::uint64_t i = 0; i < o.extraFields; ++i) prefix = record.find(static_cast<char>(o.fieldSep), prefix) + 1;
    std::string query = record.substr(prefix);  // an exact-size copy, read to its end
    const digest::SqlDigestResult r = digest::Digest(query, dialect, o.settings);
    char id[17];
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(ident::IDFromString(r.Digest)));
    out += record.substr(0, prefix) + id + "\t" + std::string(r.Verb) + "\t" + std::string(r.Digest) + "\n";
  }
  return out;
}

struct SettingsCase {
  std::string_view name;
  std::uint32_t flags;
  void (*apply)(digest::Settings&);
};

// The digest of a record kept only up to the maximum digest length plus 63
// bytes of its query equals that of the whole record, for every limit, in
// every dialect, with every rewrite and setting that reads the query.
TEST_F(RecordLoop, LongRecordsKeepOnlyWhatTheDigestReads) {
  const SettingsCase kSettings[] = {
      {"defaults", 0, [](digest::Settings&) {}},
      {"every rewrite, always", 0x20 | 0x80 | 0x200 | 0x40000 | 0x100000 | 0x400000 | 0x20000, [](digest::Settings&) {}},
      {"every rewrite, on truncation", 0x40 | 0x100 | 0x80000 | 0x200000, [](digest::Settings&) {}},
      {"triggers, stopwords, protected literals, hex names", digest::kSpareHex, [](digest::Settings& s) {
         s.SetDigestFlagTriggers(digest::kCollapseColumnsAndTables, {"from t", "union all"});
         s.SetStopwords({"order", "limit"});
         ASSERT_FALSE(s.SetPreserveLiteralRegexp("[a-z]+_[0-9]+"));
         ASSERT_FALSE(s.SetColumnStripRegexp("join", {}));
       }},
      {"no length limit: the whole query is read", digest::kNoMaxLength, [](digest::Settings&) {}},
  };
  const struct {
    std::string_view mode;
    std::uint32_t dialect;
    std::vector<std::string> records;
  } kDialects[] = {
      {"mysql", digest::kMysql, longRecords(corpus("mysql.nul"))},
      {"pgsql", digest::kPgsql, longRecords(corpus("pgsql.nul"))},
      {"mssql", digest::kMssql, longRecords(corpus("mssql.nul"))},
  };
  options.showVerb = options.showDigest = true;
  for (const auto& settings : kSettings) {
    for (const auto& d : kDialects) {
      for (const std::int64_t limit : {1, 2, 7, 62, 63, 64, 100, 1000, 2048, 4095, 30'000, 65'000}) {
        SCOPED_TRACE(std::string(settings.name) + ", " + std::string(d.mode) + ", limit " + std::to_string(limit));
        SetUp();
        digest::Settings s = digest::ProgramDefaults();
        s.SetFlags(settings.flags);
        settings.apply(s);
        s.SetMaxDigestLength(limit);
        options.mode = d.mode;
        options.settings = s;
        std::string input;
        for (const std::string& r : d.records) input += r + '\0';
        const Outcome r = run(options, input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, wholeRecordLines(options, d.dialect, d.records));
      }
    }
  }
}

// Pass-through fields are kept whole however long they are; a record that
// runs out of field separators is still counted by them; the record after
// a skipped tail is read from its own start.
TEST_F(RecordLoop, LongRecordsWithPassThroughFields) {
  options.mode = "mysql";
  options.extraFields = 2;
  options.showDigest = true;
  const std::string longField(200'000, 'f');
  const std::string longQuery = "select a from t where b = '" + std::string(300'000, 'x') + "'";
  const std::vector<std::string> records = {
      longField + "\t" + longField + "\t" + longQuery,
      "a\tb\tselect 1",
      "p\t" + longQuery,  // one separator only, far from the end
      std::string(300'000, 'q'),
      "c\td\t" + longQuery + "\t" + longQuery,  // field separators inside the query are its own
      "e\tf\tselect 2",
  };
  std::string input;
  for (const std::string& r : records) input += r + '\0';
  const Outcome r = run(options, input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "<stdin>:3: unable to split fields: only 1 separator(s) found\n"
            "<stdin>:4: unable to split fields: no separators found\n");
  LoopOptions plain = options;
  plain.showVerb = true;
  const std::string expected = wholeRecordLines(plain, digest::kMysql, {records[0], records[1], records[4], records[5]});
  // The same lines without the verb column.
  std::string withoutVerb;
  std::istringstream lines(expected);
  for (std::string line; std::getline(lines, line);) {
    std::size_t id = 0;
    for (int i = 0; i < 2; ++i) id = line.find('\t', id) + 1;
    const std::size_t verb = line.find('\t', id + 16 + 1);
    withoutVerb += line.substr(0, id + 16) + line.substr(verb) + "\n";
  }
  EXPECT_EQ(r.out, withoutVerb);
}

// ---- Input files ----

class InputFiles : public RecordLoop {
 protected:
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    RecordLoop::TearDown();
  }
  std::string file(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(dir_);
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Lines and messages into one file, so their order shows.
  std::pair<int, std::string> runFiles(const std::vector<std::string>& paths, const std::string& stdinBytes) {
    const int in = memoryFile(stdinBytes), out = memoryFile("");
    const int status = RunRecordLoop(options, paths, in, out, out);
    std::string both = readAll(out);
    ::close(in);
    ::close(out);
    return {status, both};
  }
  const std::string dir_ = "/tmp/tw-record-loop-" + std::to_string(::getpid());
};

// Files are read in order, "-" is standard input; each file's end ends its
// last record, record numbers count from 1 in each file, messages name the
// file; a file that cannot be opened or read costs a message, the rest is
// still read, and the status is 1.
TEST_F(InputFiles, ReadInOrderWithTheirOwnRecordNumbers) {
  options.extraFields = 1;
  options.mode = "redis";  // unknown commands: every ID is that of the empty digest
  const std::string a = file("a.nul", "x\tnosuch a\0\0bad\0y\tnosuch b"s);  // no final separator
  const std::string b = file("b.nul", "z\tnosuch c\0bad\0"s);
  const std::string missing = dir_ + "/missing.nul";
  const auto [status, both] = runFiles({a, missing, "-", b, dir_, a}, "bad\0s\tnosuch d\0"s);
  EXPECT_EQ(status, 1);
  const std::string id = "\td41d8cd98f00b204\n";
  EXPECT_EQ(both, "x" + id + a + ":3: unable to split fields: no separators found\n" + "y" + id +
                      "open " + missing + ": no such file or directory\n" +
                      "<stdin>:1: unable to split fields: no separators found\n" + "s" + id +
                      "z" + id + b + ":2: unable to split fields: no separators found\n" +
                      dir_ + ":1: error reading input: Is a directory\n" +
                      "x" + id + a + ":3: unable to split fields: no separators found\n" + "y" + id);
}

TEST_F(InputFiles, NoPathsMeansStandardInput) {
  const auto [status, both] = runFiles({}, "select 1\0select 2"s);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(both, run(options, "select 1\0select 2"s).out);
  EXPECT_EQ(runFiles({"-"}, "select 1\0select 2"s), std::make_pair(0, both));
}

}  // namespace
}  // namespace tw::queryid
