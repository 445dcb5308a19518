// The public query corpora against their expected IDs, and the digests of
// each dialect's own corpus against golden files. The IDs are what users
// store, so any change here is a change on purpose.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/digest/digest.h"
#include "core/digest/options.h"
#include "exact_digest.h"
#include "core/ident/ident.h"

namespace tw::digest {
namespace {

using twtest::digestExact;

const std::string kData = TW_CORPUS_DIR;
const std::string kGolden = TW_GOLDEN_DIR;

// Missing data is a failure: a contract test that skips protects nothing.
std::vector<std::string> readRecords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::vector<std::string> records;
  std::string record;
  while (std::getline(in, record, '\0'))
    if (!record.empty()) records.push_back(record);
  return records;
}

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in || std::getenv("TW_UPDATE_GOLDEN") != nullptr) << "cannot read " << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string hex(std::uint64_t id) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
  return text;
}

// Control bytes would break the line format of the golden files.
std::string escape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

struct Dialect {
  const char* name;
  std::uint32_t flag;
};
constexpr Dialect kDialects[] = {{"mssql", kMssql}, {"mysql", kMysql}, {"pgsql", kPgsql}};
constexpr const char* kCorpora[] = {"analytic", "generic", "mssql", "mysql", "pgsql"};

// The programs' defaults, which a test may change.
class Corpus : public ::testing::Test {
 protected:
  twtest::ExactDigest digest(std::string_view query, std::uint32_t flags) const {
    return twtest::digestExact(query, flags, settings);
  }

  Settings settings = ProgramDefaults();
};

TEST_F(Corpus, ExpectedIDs) {
  for (const Dialect& d : kDialects) {
    for (const char* corpus : kCorpora) {
      const auto records = readRecords(kData + "/corpus/public/" + corpus + ".nul");
      const auto want = readLines(kData + "/conformance/" + d.name + "/" + corpus + ".ids");
      ASSERT_EQ(records.size(), want.size()) << d.name << "/" << corpus;
      int bad = 0;
      for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string got = hex(ident::IDFromString(digest(records[i], d.flag).Digest));
        if (got != want[i] && ++bad <= 3) ADD_FAILURE() << d.name << "/" << corpus << " record " << i << ": " << records[i];
      }
      EXPECT_EQ(bad, 0) << d.name << "/" << corpus;
    }
  }
}

// Each line: corpus, record number, ID, verb, digest, for every public
// query in each dialect. A change here is a change of IDs users have
// stored: regenerate with TW_UPDATE_GOLDEN=1 only when it is meant.
TEST_F(Corpus, GoldenDigests) {
  for (const Dialect& d : kDialects) {
    std::ostringstream got;
    for (const char* corpus : kCorpora) {
      const auto records = readRecords(kData + "/corpus/public/" + corpus + ".nul");
      for (std::size_t i = 0; i < records.size(); ++i) {
        const auto r = digest(records[i], d.flag);
        got << corpus << '\t' << i << '\t' << hex(ident::IDFromString(r.Digest)) << '\t' << r.Verb << '\t'
            << escape(r.Digest) << '\n';
      }
    }
    const std::string path = kGolden + "/sql-" + d.name + ".tsv";
    if (std::getenv("TW_UPDATE_GOLDEN") != nullptr) std::ofstream(path) << got.str();
    const auto wantLines = readLines(path);
    std::istringstream gotStream(got.str());
    std::size_t line = 0;
    for (std::string g; std::getline(gotStream, g); ++line) {
      ASSERT_LT(line, wantLines.size()) << path;
      ASSERT_EQ(g, wantLines[line]) << path << " line " << line + 1;
    }
    EXPECT_EQ(line, wantLines.size()) << path;
  }
}

// The captured real-client streams: every record digests, twice alike, and
// never grows.
TEST_F(Corpus, CapturedStreamsAreStable) {
  for (const Dialect& d : kDialects) {
    if (d.flag == kMssql) continue;
    const auto records = readRecords(kData + "/corpus/captured/" + std::string(d.name) + ".nul");
    ASSERT_FALSE(records.empty());
    for (const std::string& record : records) {
      const auto first = digest(record, d.flag);
      EXPECT_EQ(first.Digest, digest(record, d.flag).Digest);
      ASSERT_LE(first.Digest.size(), record.size());
    }
  }
}

// The run of words takes plain names, blanks, commas, dots and simple
// comparisons its own way. Without it every byte goes through the general
// rules, which must write the same digest, verb and truncation. Returns
// false (and reports the first few) when they differ.
bool runsMatchGeneralRules(const std::string& record, const Dialect& d, const Settings& settings, int& bad,
                           const std::string& where) {
  Settings general = settings;
  internal::setWordRuns(general, false);
  const auto a = digestExact(record, d.flag, settings);
  const auto b = digestExact(record, d.flag, general);
  const std::int64_t limit = settings.MaxDigestLength();
  if (a.Digest == b.Digest && a.Verb == b.Verb && a.Truncated == b.Truncated) return true;
  if (++bad <= 3) {
    ADD_FAILURE() << where << " in " << d.name << ", limit " << limit << ": " << escape(record)
                  << "\n  with runs:    " << escape(a.Digest) << "\n  general rules: " << escape(b.Digest);
  }
  return false;
}

// Over every corpus, in each dialect, with limits that cut records at many
// places, small ones included.
TEST_F(Corpus, WordRunsMatchTheGeneralRules) {
  struct Source {
    std::string path;
    std::uint32_t flag;  // 0: every dialect
  };
  std::vector<Source> sources;
  for (const char* corpus : kCorpora) sources.push_back({kData + "/corpus/public/" + corpus + ".nul", 0});
  sources.push_back({kData + "/corpus/captured/mysql.nul", kMysql});
  sources.push_back({kData + "/corpus/captured/pgsql.nul", kPgsql});
  for (const std::int64_t limit : {2048, 40, 17, 12, 7, 3}) {
    settings.SetMaxDigestLength(limit);
    for (const Source& source : sources) {
      const auto records = readRecords(source.path);
      ASSERT_FALSE(records.empty()) << source.path;
      for (const Dialect& d : kDialects) {
        if (source.flag != 0 && source.flag != d.flag) continue;
        int bad = 0;
        for (const std::string& record : records) runsMatchGeneralRules(record, d, settings, bad, source.path);
        EXPECT_EQ(bad, 0) << source.path << " in " << d.name << ", limit " << limit;
      }
    }
  }
}

// Every way a run ends or hands a word on (literal words, the replication
// position, identifier prefixes, a quote after a letter, a digit after a
// word, a subquery, dots, comparisons and integers), with the limit at
// every byte of the query and just past it, in each dialect.
TEST_F(Corpus, WordRunsMatchTheGeneralRulesAtEveryLimit) {
  const std::string kQueries[] = {
      "start_replication 0/0",
      "START_REPLICATION 0/16B3748 TIMELINE 1",
      "start_replication slot abc logical 0/0",
      "select a from t; start_replication 0/0",
      "select a from t where b = true and c = false or d = null and e is null",
      "select a = nul/* x */l, b = tr/**/ue",
      "select a from tmp_abcdefghijk join temp_x on x.y = z",
      "select x'41', n'a', b'1', e'x' from t",
      "select aaa1 from bbb2 where ccc = 12345 and ddd <> 6",
      "select a from (select b from c) d",
      "select a . b, c .d, e.  f from g.h where i >= 1",
      "select abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz from t",
  };
  for (const std::string& query : kQueries) {
    for (const Dialect& d : kDialects) {
      int bad = 0;
      for (std::int64_t limit = 1; limit <= std::ssize(query) + 1; ++limit) {
        settings.SetMaxDigestLength(limit);
        runsMatchGeneralRules(query, d, settings, bad, "query");
      }
      EXPECT_EQ(bad, 0) << query << " in " << d.name;
    }
  }
}

}  // namespace
}  // namespace tw::digest
