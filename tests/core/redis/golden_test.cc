// The verb, digest and ID of every command line of the captured Redis
// stream, pinned. A change here is a change of IDs users have stored:
// regenerate with TW_UPDATE_GOLDEN=1 only when it is meant.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ident/ident.h"
#include "core/redis/digest.h"

namespace {

TEST(RedisGolden, CapturedStream) {
  std::ifstream in(std::string(TW_CORPUS_DIR) + "/corpus/captured/redis.nul", std::ios::binary);
  ASSERT_TRUE(in) << "cannot read the captured Redis stream";
  std::ostringstream got;
  std::string verb, digest;
  std::size_t i = 0;
  for (std::string record; std::getline(in, record, '\0'); ++i) {
    if (record.empty()) continue;
    tw::redis::Digest(record, {}, verb, digest);
    char id[17];
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(tw::ident::IDFromString(digest)));
    std::string line = std::to_string(i) + '\t' + id + '\t' + verb + '\t' + digest;
    for (char& c : line)
      if (c == '\n' || c == '\r') c = ' ';
    got << line << '\n';
  }
  const std::string path = std::string(TW_GOLDEN_DIR) + "/redis.tsv";
  if (std::getenv("TW_UPDATE_GOLDEN") != nullptr) std::ofstream(path) << got.str();
  std::ifstream want(path);
  std::istringstream gotStream(got.str());
  std::string g, w;
  std::size_t line = 0;
  while (std::getline(gotStream, g)) {
    ++line;
    ASSERT_TRUE(std::getline(want, w)) << path << " ends before line " << line;
    ASSERT_EQ(g, w) << path << " line " << line;
  }
  EXPECT_FALSE(std::getline(want, w)) << path << " has more lines";
}

}  // namespace
