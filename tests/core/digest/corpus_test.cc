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
#include "core/digest/settings.h"
#include "core/ident/ident.h"

namespace tw::digest {
namespace {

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

class Corpus : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    SetMaxDigestLength(2048);
    SetCollapsibleIdPrefix({"temp_", "tmp_"});
  }
  void TearDown() override { ResetSettings(); }
};

TEST_F(Corpus, ExpectedIDs) {
  for (const Dialect& d : kDialects) {
    for (const char* corpus : kCorpora) {
      const auto records = readRecords(kData + "/corpus/public/" + corpus + ".nul");
      const auto want = readLines(kData + "/conformance/" + d.name + "/" + corpus + ".ids");
      ASSERT_EQ(records.size(), want.size()) << d.name << "/" << corpus;
      int bad = 0;
      for (std::size_t i = 0; i < records.size(); ++i) {
        std::string q = records[i];
        const std::string got = hex(ident::IDFromString(Digest(q, d.flag).Digest));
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
        std::string q = records[i];
        const SqlDigestResult r = Digest(q, d.flag);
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
      std::string a = record, b = record;
      const auto da = Digest(a, d.flag);
      const std::string first(da.Digest);
      EXPECT_EQ(first, Digest(b, d.flag).Digest);
      ASSERT_LE(first.size(), record.size());
    }
  }
}

// The run of words takes plain names, blanks, commas, dots and simple
// comparisons its own way. Without it every byte goes through the general
// rules, which must write the same digest: over every corpus, in each
// dialect, and with limits that cut records at many places.
TEST_F(Corpus, WordRunsMatchTheGeneralRules) {
  struct Source {
    std::string path;
    std::uint32_t flag;  // 0: every dialect
  };
  std::vector<Source> sources;
  for (const char* corpus : kCorpora) sources.push_back({kData + "/corpus/public/" + corpus + ".nul", 0});
  sources.push_back({kData + "/corpus/captured/mysql.nul", kMysql});
  sources.push_back({kData + "/corpus/captured/pgsql.nul", kPgsql});
  for (const std::int64_t limit : {2048, 40, 17}) {
    SetMaxDigestLength(limit);
    for (const Source& source : sources) {
      const auto records = readRecords(source.path);
      ASSERT_FALSE(records.empty()) << source.path;
      for (const Dialect& d : kDialects) {
        if (source.flag != 0 && source.flag != d.flag) continue;
        int bad = 0;
        for (const std::string& record : records) {
          std::string fast = record, general = record;
          internal::SetWordRuns(true);
          const SqlDigestResult a = Digest(fast, d.flag);
          internal::SetWordRuns(false);
          const SqlDigestResult b = Digest(general, d.flag);
          if ((a.Digest != b.Digest || a.Verb != b.Verb || a.Truncated != b.Truncated) && ++bad <= 3) {
            ADD_FAILURE() << source.path << " in " << d.name << ", limit " << limit << ": " << escape(record)
                          << "\n  with runs:    " << escape(a.Digest) << "\n  general rules: " << escape(b.Digest);
          }
        }
        EXPECT_EQ(bad, 0) << source.path << " in " << d.name << ", limit " << limit;
      }
    }
  }
}

}  // namespace
}  // namespace tw::digest
