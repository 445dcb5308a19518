// Properties over a real client's command stream: a Redis 7 MONITOR capture
// of redis-benchmark and hand-written workloads, with one statement-template
// number per record.
#include "core/redis/digest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Capture {
  std::vector<std::string> records;
  std::vector<int> templates;
};

Capture LoadCapture() {
  const std::string dir = std::string(TW_CORPUS_DIR) + "/corpus/captured/";
  Capture c;
  std::istringstream records(ReadFile(dir + "redis.nul"));
  for (std::string r; std::getline(records, r, '\0');) c.records.push_back(r);
  std::istringstream templates(ReadFile(dir + "redis.tmpl"));
  for (int t; templates >> t;) c.templates.push_back(t);
  return c;
}

// Every record of one template gets one digest, so one query ID: the
// templates differ only in values, numbers and key suffixes, which the
// digest drops, or in arguments past the shown positions.
TEST(RedisCapture, OneDigestPerTemplate) {
  const Capture c = LoadCapture();
  ASSERT_EQ(c.records.size(), c.templates.size());
  ASSERT_GT(c.records.size(), 60000u);

  std::map<int, std::set<std::string>> digests;
  std::string verb, digest;
  for (std::size_t i = 0; i < c.records.size(); ++i) {
    tw::redis::Digest(c.records[i], {}, verb, digest);
    EXPECT_EQ(verb.empty(), digest.empty()) << c.records[i];
    digests[c.templates[i]].insert(digest);
  }
  for (const auto& [tmpl, set] : digests) {
    EXPECT_EQ(set.size(), 1u) << "template " << tmpl << " first digests: " << *set.begin() << " | "
                              << *set.rbegin();
  }
}

// The commands of the stream that the table does not know (newer than it)
// get an empty digest; every other record gets a non-empty one.
TEST(RedisCapture, UnknownCommandsOnly) {
  const Capture c = LoadCapture();
  const std::set<std::string> unknown = {"zpopmin", "getdel", "xadd", "unlink"};
  std::set<std::string> seenUnknown;
  for (const std::string& record : c.records) {
    std::string first = record.substr(0, record.find(' '));
    for (char& ch : first) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const auto [verb, digest] = tw::redis::Digest(record);
    if (unknown.contains(first)) {
      seenUnknown.insert(first);
      EXPECT_EQ(digest, "") << record;
    } else {
      EXPECT_EQ(verb, first) << record;
      EXPECT_TRUE(digest.starts_with(first)) << record;
    }
  }
  EXPECT_EQ(seenUnknown, unknown);
}

}  // namespace
