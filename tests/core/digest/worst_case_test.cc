// Inputs built to stress the pass: every statement and every subquery is a
// pass of its own, so these would exhaust a call stack if passes recursed.
// The engine keeps them on the heap; these must finish and stay in bounds
// (the sanitizer build runs them too).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/digest/digest.h"
#include "core/digest/options.h"
#include "exact_digest.h"
#include "sql_input.h"

namespace tw::digest {
namespace {


// The programs' defaults, with the largest length limit they allow.
class WorstCase : public ::testing::Test {
 protected:
  void SetUp() override { settings.SetMaxDigestLength(kMaxDigestLengthLimit); }

  twtest::ExactDigest digest(std::string_view query, std::uint32_t flags) const {
    return twtest::digestExact(query, flags, settings);
  }

  Settings settings = ProgramDefaults();
};

std::string repeat(std::string_view unit, std::size_t times) {
  std::string s;
  s.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) s += unit;
  return s;
}

TEST_F(WorstCase, SemicolonsFillTheWindow) {
  std::string q = repeat(";", 65000);
  EXPECT_EQ(digest(q, kMysql).Digest, "");
}

TEST_F(WorstCase, ManyStatements) {
  for (std::uint32_t flags : {std::uint32_t{kMysql}, std::uint32_t{kPgsql}, std::uint32_t{kMssql}, kMysql | kTruncateMultiStmt, kMysql | kCollapseColumnsAndTables}) {
    std::string q = repeat("select  1 ; ", 6000);
    const auto r = digest(q, flags);
    EXPECT_EQ(r.Digest.substr(0, 6), "select") << flags;
    EXPECT_TRUE(r.Truncated) << flags;
  }
}

// Trigger words are folded and searched once for the whole query, not again
// in each statement's pass: with no length limit, a search of the rest of
// the query per statement would take hours here. (Each statement digests
// to text as long as its own, so no statement end moves the rest.)
TEST_F(WorstCase, ManyStatementsWithTriggerWords) {
  settings.SetMaxDigestLength(kEngineMaxDigestLength);
  settings.SetDigestFlagTriggers(kCollapseColumnsAndTables, {"from  T1"});
  const std::string q =
      repeat("select a,b from t where b=1;", 200000) + "SELECT aaaa, bbbb, cccc, dddd FROM t1 JOIN t2 ON x=y WHERE b=1";
  const std::string want =
      repeat("select a,b from t where b=?;", 200000) + "select <columns> from <tables: t?, t?> where b=?";
  const auto r = digest(q, kMysql);
  EXPECT_TRUE(r.Digest == want) << r.Digest.substr(r.Digest.size() - std::min<std::size_t>(r.Digest.size(), 100));
  EXPECT_FALSE(r.Truncated);
}

TEST_F(WorstCase, DeeplyNestedSubqueries) {
  const std::size_t depth = 8000;
  std::string q = repeat("(select ", depth) + "1" + repeat(")", depth);
  const auto r = digest(q, kMysql);
  EXPECT_EQ(r.Digest.substr(0, 16), "(select (select ");
  EXPECT_EQ(r.Verb, "select");
}

TEST_F(WorstCase, NestedSubqueriesWithoutLimit) {
  settings.SetMaxDigestLength(kEngineMaxDigestLength);
  const std::size_t depth = 100000;
  std::string q = "select * from t where a in " + repeat("(select a from t where a in ", depth) + "(1)" +
                  repeat(")", depth);
  const auto r = digest(q, kPgsql);
  EXPECT_EQ(r.Digest.substr(0, 49), "select * from t where a in (select a from t where");
  EXPECT_FALSE(r.Truncated);
}

TEST_F(WorstCase, DeepParentheses) {
  std::string q = "select " + repeat("(", 32000) + "1" + repeat(")", 32000);
  // Made first: the argument order of the compare is unspecified.
  std::string want = q;
  want[want.find('1')] = '?';
  EXPECT_EQ(digest(q, kMysql).Digest, want);
}

TEST_F(WorstCase, RepeatedGroups) {
  std::string q = "select * from t where " + repeat("(a=1) or ", 5000) + "(a=1)";
  EXPECT_EQ(digest(q, kMysql).Digest, "select * from t where (a=?) or (a=?)");
}

TEST_F(WorstCase, EveryByteValue) {
  std::string q;
  for (int round = 0; round < 4; ++round)
    for (int c = 0; c < 256; ++c) q += static_cast<char>(c);
  for (std::uint32_t flags : {std::uint32_t{kMysql}, std::uint32_t{kPgsql}, std::uint32_t{kMssql}, kMysql | kAnsiQuotes | 0x7FFFF0u}) {
    std::string copy = q;
    const auto r = digest(copy, flags);
    EXPECT_LE(r.Digest.size(), q.size());
  }
}

// Inputs that fuzz_sql fails on or once failed on, in its format
// (fuzz/sql_input.h): a rewrite that met text an earlier cut of the same
// statement had removed, a word cut back at the limit, markers at the end
// of a subquery that reached the caller's unread input, a replication
// position that the run of words left past the limit. Each is replayed as
// the fuzzer reads it, with its checks, and then swept over maximum
// lengths with every rewrite switched on by a trigger.
TEST_F(WorstCase, FuzzRegressions) {
  const std::filesystem::path dir = std::filesystem::path(TW_TEST_DATA_DIR) / "fuzz-regressions";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string input{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GE(input.size(), 5u);
    sqlfuzz::Input decoded;
    ASSERT_TRUE(sqlfuzz::decode(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), decoded));
    EXPECT_EQ(sqlfuzz::check(decoded), "") << entry.path();

    std::uint32_t flags;
    std::memcpy(&flags, input.data(), 4);
    flags = (flags & ~0xEu) | kMysql;
    settings = Settings();
    settings.SetDigestFlagTriggers(kCollapseColumnsAndTables | kCollapseWhereAlways | kStripCaseAlways, {"from t", " "});
    for (std::int64_t max : {1, 7, 20, 64, 300, 2048}) {
      settings.SetMaxDigestLength(max);
      EXPECT_LE(digest(input.substr(5), flags).Digest.size(), input.size() - 5) << entry.path();
    }
    ++seen;
  }
  EXPECT_GE(seen, 6);
}

}  // namespace
}  // namespace tw::digest
