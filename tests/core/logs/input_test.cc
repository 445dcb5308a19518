// Inputs: files in order and standard input, gzip and zstd told by their
// magic bytes whatever the name, and the faults that end one input without
// losing what came before them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/logs/logs.h"
#include "gzip.h"
#include "test_util.h"

namespace tw::logs {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using test::ReadAll;
using test::TempFile;

// Each line ends in a line feed and carries its own number, so a lost, repeated or reordered
// record shows: pgLog(7, 1) is the single statement "select 7".
std::string pgLog(int from, int count) {
  std::string log;
  for (int i = from; i < from + count; ++i) {
    log += "2026-12-16 08:34:00.259 UTC [1] LOG:  statement: select " + std::to_string(i) + "\n";
  }
  return log;
}

// The records ReadAll should give for pgLog(from, count) when no fields are asked for: the query
// text alone.
std::vector<std::string> selects(int from, int count) {
  std::vector<std::string> out;
  for (int i = from; i < from + count; ++i) out.push_back("select " + std::to_string(i));
  return out;
}


std::string zstd(const std::string& data) {
  // Sized for the worst case first, since compression needs room up front; the resize then cuts
  // the string to the bytes really written.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

TEST(Input, CompressedWhateverTheName) {
  const std::string log = pgLog(0, 20000);
  // The suffixes mislead on purpose: plain text is called .gz, gzip data .log, and the zstd file
  // has none.
  TempFile plain(log, ".gz"), gz(twtest::Gzip(log), ".log"), zs(zstd(log));
  // Two gzip members one after another, as `cat a.gz b.gz` makes.
  TempFile twoMembers(twtest::Gzip(pgLog(0, 10)) + twtest::Gzip(pgLog(10, 10)));
  const auto all = selects(0, 20000);
  EXPECT_THAT(ReadAll({plain.path()}, Options{}).records, ElementsAreArray(all));
  EXPECT_THAT(ReadAll({gz.path()}, Options{}).records, ElementsAreArray(all));
  EXPECT_THAT(ReadAll({zs.path()}, Options{}).records, ElementsAreArray(all));
  // The second member starts at 10, so a reader that stopped after the first would return 10
  // records, not 20.
  EXPECT_THAT(ReadAll({twoMembers.path()}, Options{}).records, ElementsAreArray(selects(0, 20)));
}

TEST(Input, TruncatedOrCorruptKeepsWhatCameBefore) {
  const std::string log = pgLog(0, 50000);
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"gzip cut", twtest::Gzip(log).substr(0, twtest::Gzip(log).size() / 2), "truncated gzip data"},
      {"zstd cut", zstd(log).substr(0, zstd(log).size() / 2), "truncated zstd data"},
      {"gzip corrupt", [&] {
         std::string g = twtest::Gzip(log);
         // XOR with a nonzero value changes each of the 64 bytes, and starting at the middle
         // leaves the gzip header intact, so the file is still taken for gzip.
         for (std::size_t i = g.size() / 2; i < g.size() / 2 + 64; ++i) g[i] = static_cast<char>(g[i] ^ 0x5A);
         return g;
       }(), "corrupt gzip data"},
      {"gzip then junk", twtest::Gzip(pgLog(0, 5)) + "junk", "unexpected bytes after the gzip data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile bad(c.bytes), after(pgLog(7, 1));
    const auto got = ReadAll({bad.path(), after.path()}, Options{});
    ASSERT_EQ(got.messages.size(), 1u);
    EXPECT_THAT(got.messages[0], HasSubstr(bad.path() + ": " + c.message));
    // The records before the fault, in order and whole, then the next file.
    ASSERT_FALSE(got.records.empty());
    // Only the second file ends in "select 7", so this shows that reading went on after the fault.
    EXPECT_EQ(got.records.back(), "select 7");
    // Deflate data has its check at the end: what a corrupt block decodes to
    // comes out before the fault shows.
    if (std::string_view(c.name) == "gzip corrupt") continue;
    const std::vector<std::string> before(got.records.begin(), got.records.end() - 1);
    // How many lines survive a cut depends on the compressor, so the expected length comes from
    // the result; the check is that they run from 0 without a gap. With the junk case that is 0 to
    // 4.
    EXPECT_THAT(before, ElementsAreArray(selects(0, static_cast<int>(before.size()))));
    EXPECT_EQ(got.skipped, 0u) << "a cut line is dropped, not counted";
  }
}

TEST(Input, UnreadableFilesAreNamedAndSkipped) {
  TempFile good(pgLog(0, 2));
  const std::string missing = std::string(::testing::TempDir()) + "tw-logs-no-such-file";
  const std::string dir = ::testing::TempDir();
  // The good file follows each bad one and is listed twice, so it must be read twice.
  const auto got = ReadAll({missing, good.path(), dir, good.path()}, Options{});
  EXPECT_THAT(got.records, ElementsAreArray({"select 0", "select 1", "select 0", "select 1"}));
  ASSERT_EQ(got.messages.size(), 2u);
  EXPECT_THAT(got.messages[0], HasSubstr(missing + ": cannot open: No such file or directory"));
  // A directory can be opened read-only but not read, hence a read error here and not "cannot
  // open".
  EXPECT_THAT(got.messages[1], HasSubstr(dir + ": read error: Is a directory"));
}

TEST(Input, StandardInputAndEmptyFiles) {
  TempFile log(pgLog(0, 3)), empty("");
  // Descriptor 0 belongs to the whole test process, so it is kept here and put back after the
  // loop.
  const int saved = ::dup(0);
  const int fd = ::open(log.path().c_str(), O_RDONLY);
  ::dup2(fd, 0);
  ::close(fd);
  Reader reader({empty.path(), "-"}, Options{});
  Record r;
  std::vector<std::string> files;
  while (reader.Next(r) == Reader::Status::kRecord) files.emplace_back(r.file);
  ::dup2(saved, 0);
  ::close(saved);
  // The empty file adds no record and no message, which would have ended the loop early.
  EXPECT_THAT(files, ElementsAreArray({"<stdin>", "<stdin>", "<stdin>"}));
  EXPECT_EQ(reader.BytesRead(), pgLog(0, 3).size());
  // Standard input is a regular file here, so its size can be known: three lines of 58 bytes, 174
  // in all, with the empty file adding nothing.
  EXPECT_EQ(reader.TotalBytes(), pgLog(0, 3).size());
}

}  // namespace
}  // namespace tw::logs
