#include "core/digest/redis/commands.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tw::redis::kLongestCommandName;
using tw::redis::kNoLimit;
using tw::redis::kShowAll;
using tw::redis::redisCmdMap;

TEST(RedisCommandTable, RowCounts) {
  int plain = 0, withSub = 0, noneShown = 0, allShown = 0, firstOnly = 0, otherLists = 0;
  int subEntries = 0, emptySubWords = 0;
  for (const auto& [name, cmd] : redisCmdMap()) {
    if (cmd.subCmd) {
      ++withSub;
      subEntries += static_cast<int>(cmd.subCmd->size());
      emptySubWords += static_cast<int>(cmd.subCmd->count(""));
      continue;
    }
    ++plain;
    if (cmd.digest.empty()) {
      ++noneShown;
    } else if (cmd.digest == std::vector<std::int64_t>{kShowAll}) {
      ++allShown;
    } else if (cmd.digest == std::vector<std::int64_t>{0}) {
      ++firstOnly;
    } else {
      ++otherLists;
    }
  }
  EXPECT_EQ(redisCmdMap().size(), 154u);
  EXPECT_EQ(plain, 146);
  EXPECT_EQ(withSub, 8);
  EXPECT_EQ(noneShown, 25);
  EXPECT_EQ(allShown, 34);
  EXPECT_EQ(firstOnly, 48);
  EXPECT_EQ(otherLists, 39);
  EXPECT_EQ(subEntries, 26);
  EXPECT_EQ(emptySubWords, 1);
}

TEST(RedisCommandTable, RowsAreWellFormed) {
  for (const auto& [name, cmd] : redisCmdMap()) {
    SCOPED_TRACE(std::string(name));
    EXPECT_LE(name.size(), kLongestCommandName);
    EXPECT_LE(cmd.minArgs, cmd.maxArgs);
    for (char c : name) EXPECT_TRUE(c >= 'a' && c <= 'z');
    // -1 stands alone; other lists are strictly increasing positions.
    if (!cmd.digest.empty() && cmd.digest.front() == kShowAll) {
      EXPECT_EQ(cmd.digest.size(), 1u);
      continue;
    }
    for (std::size_t i = 0; i < cmd.digest.size(); ++i) {
      EXPECT_GE(cmd.digest[i], 0);
      if (i > 0) {
        EXPECT_LT(cmd.digest[i - 1], cmd.digest[i]);
      }
    }
  }
}

// A few rows pinned field by field, one of each kind.
TEST(RedisCommandTable, SampleRows) {
  struct Row {
    std::string_view name;
    std::uint32_t minArgs, maxArgs;
    std::vector<std::int64_t> digest;
    std::vector<std::string_view> subCmd;
  };
  const Row rows[] = {
      {"ping", 0, 0, {}, {}},
      {"eval", 2, kNoLimit, {}, {}},
      {"migrate", 5, 7, {kShowAll}, {}},
      {"zadd", 3, kNoLimit, {0}, {}},
      {"hmset", 3, kNoLimit, {0, 1, 3, 5}, {}},
      {"scan", 1, 5, {1, 3}, {}},
      {"zrangebyscore", 3, 7, {0, 3, 4}, {}},
      {"client", 0, kNoLimit, {0}, {"getname", "kill", "list", "pause", "setname"}},
      {"command", 0, kNoLimit, {}, {"count", "getkeys", "info", ""}},
      {"object", 1, 1, {kShowAll}, {"refcount", "encoding", "idletime"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name));
    const auto it = redisCmdMap().find(r.name);
    ASSERT_NE(it, redisCmdMap().end());
    EXPECT_EQ(it->second.minArgs, r.minArgs);
    EXPECT_EQ(it->second.maxArgs, r.maxArgs);
    EXPECT_EQ(it->second.digest, r.digest);
    ASSERT_EQ(it->second.subCmd.has_value(), !r.subCmd.empty());
    if (!r.subCmd.empty()) {
      EXPECT_EQ(*it->second.subCmd, tw::redis::redisSubcmdType(r.subCmd.begin(), r.subCmd.end()));
    }
  }
}

TEST(RedisCommandTable, KeysAreLowerCaseOnly) {
  EXPECT_TRUE(redisCmdMap().contains("get"));
  EXPECT_FALSE(redisCmdMap().contains("GET"));
  EXPECT_FALSE(redisCmdMap().contains("Get"));
  // Commands newer than the table are not known.
  EXPECT_FALSE(redisCmdMap().contains("unlink"));
  EXPECT_FALSE(redisCmdMap().contains("xadd"));
}

}  // namespace
