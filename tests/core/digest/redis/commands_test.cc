/*
 * Checks the Redis command table from two sides: the Command rows that FindCommand returns and the
 * RedisCmdMap view, which holds the same facts in another shape. Some tests look only at the map,
 * for its totals, the form of its rows and a few samples. The widest one walks OldTable, a second
 * copy of the data, and compares each name with both lookups and with what Digest reports. The
 * last feeds both lookups words that must not match. The tests change no shared state, so they can
 * run in any order.
 */
#include "core/digest/redis/commands.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/digest/redis/digest.h"

namespace {

using tw::redis::Command;
using tw::redis::Commands;
using tw::redis::FindCommand;
using tw::redis::kLongestCommandName;
using tw::redis::kNoLimit;
using tw::redis::kShowAll;
using tw::redis::RedisCmdMap;

// Sorts each map row into one tally, so a row that is added, lost or moved to another kind shifts
// at least one total even if its name is in no other list.
TEST(RedisCommandTable, RowCounts) {
  int plain = 0, withSub = 0, noneShown = 0, allShown = 0, firstOnly = 0, otherLists = 0;
  int subEntries = 0, emptySubWords = 0;
  for (const auto& [name, cmd] : RedisCmdMap()) {
    if (cmd.subCmd) {
      ++withSub;
      subEntries += static_cast<int>(cmd.subCmd->size());
      // The empty word is a real entry in the "command" row, so it counts among the 26 subcommand
      // entries and is also tallied by itself.
      emptySubWords += static_cast<int>(cmd.subCmd->count(""));
      // Rows with subcommands stay out of the digest tallies below; "client", for one, shows {0}
      // but is not part of firstOnly.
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
  // The totals must agree with each other: 25 + 34 + 48 + 39 gives the 146 plain rows, and the 8
  // rows with subcommands make 154. Adding a command means changing the size, one side of the
  // split and, for a plain row, one digest tally.
  EXPECT_EQ(RedisCmdMap().size(), 154u);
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
  for (const auto& [name, cmd] : RedisCmdMap()) {
    SCOPED_TRACE(std::string(name));
    // The longest names here, such as "zremrangebyscore", have 16 letters, so the constant may not
    // drop below that.
    EXPECT_LE(name.size(), kLongestCommandName);
    EXPECT_LE(cmd.minArgs, cmd.maxArgs);
    for (char c : name) EXPECT_TRUE(c >= 'a' && c <= 'z');
    // -1 stands alone; other lists are strictly increasing positions.
    if (!cmd.digest.empty() && cmd.digest.front() == kShowAll) {
      EXPECT_EQ(cmd.digest.size(), 1u);
      // The marker is negative and would fail the position check below, which also catches a
      // marker placed later in a list.
      continue;
    }
    for (std::size_t i = 0; i < cmd.digest.size(); ++i) {
      EXPECT_GE(cmd.digest[i], 0);
      if (i > 0) {
        // Strictly less, so a repeated position fails as well as one out of order.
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
    // Empty here means that the map row must have no subcommand set at all, not an empty one.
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
    const auto it = RedisCmdMap().find(r.name);
    // Fatal, because the iterator is dereferenced next; the remaining rows are then not checked.
    ASSERT_NE(it, RedisCmdMap().end());
    EXPECT_EQ(it->second.minArgs, r.minArgs);
    EXPECT_EQ(it->second.maxArgs, r.maxArgs);
    EXPECT_EQ(it->second.digest, r.digest);
    // Fatal as well: the set is dereferenced below whenever the sample lists subcommands.
    ASSERT_EQ(it->second.subCmd.has_value(), !r.subCmd.empty());
    if (!r.subCmd.empty()) {
      EXPECT_EQ(*it->second.subCmd, tw::redis::RedisSubcmdType(r.subCmd.begin(), r.subCmd.end()));
    }
  }
}

// The map compares keys exactly and folds no case, so a caller has to lower a name before looking
// it up.
TEST(RedisCommandTable, KeysAreLowerCaseOnly) {
  EXPECT_TRUE(RedisCmdMap().contains("get"));
  EXPECT_FALSE(RedisCmdMap().contains("GET"));
  EXPECT_FALSE(RedisCmdMap().contains("Get"));
  // Commands newer than the table are not known.
  EXPECT_FALSE(RedisCmdMap().contains("unlink"));
  EXPECT_FALSE(RedisCmdMap().contains("xadd"));
}

// The command table as first written, group by group, kept here as its own
// copy: every name must still be found, spelt in lower case, with the same
// limits, shown positions and subcommands, both by FindCommand (what the
// digest uses) and in the map view.
struct OldGroup {
  // All names in a group share the limits, positions and subcommands that follow.
  std::vector<std::string_view> names;
  std::uint32_t minArgs, maxArgs;
  // Positions count from 0, and kShowAll alone stands for all of them.
  std::vector<std::int64_t> digest;
  std::vector<std::string_view> subCmd;
};

const std::vector<OldGroup>& OldTable() {
  constexpr std::int64_t all = kShowAll;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid; the views point at string literals.
  static const std::vector<OldGroup> table = {
      {{"bgrewriteaof", "bgsave", "dbsize", "discard", "exec", "flushall", "flushdb", "lastsave",
        "monitor", "multi", "ping", "quit", "randomkey", "role", "save", "time", "unwatch"},
       0, 0, {}, {}},
      {{"punsubscribe", "sync"}, 0, kNoLimit, {}, {}},
      {{"auth", "echo", "keys", "select"}, 1, 1, {}, {}},
      {{"psubscribe"}, 1, kNoLimit, {}, {}},
      {{"eval"}, 2, kNoLimit, {}, {}},
      {{"info", "shutdown"}, 0, 1, {all}, {}},
      {{"decr", "dump", "exists", "get", "hgetall", "hkeys", "hlen", "hvals", "incr", "llen",
        "lpop", "persist", "pttl", "rpop", "scard", "smembers", "spop", "strlen", "ttl", "type",
        "zcard"},
       1, 1, {all}, {}},
      {{"hexists", "hget", "move", "rename", "renamenx", "rpoplpush", "slaveof"}, 2, 2, {all}, {}},
      {{"bitpos"}, 2, 4, {all}, {}},
      {{"brpoplpush", "hincrbyfloat"}, 3, 3, {all}, {}},
      {{"migrate"}, 5, 7, {all}, {}},
      {{"slowlog", "srandmember"}, 1, 2, {0}, {}},
      {{"bitcount"}, 1, 3, {0}, {}},
      {{"sort"}, 1, kNoLimit, {0}, {}},
      {{"append", "decrby", "expire", "expireat", "getbit", "getset", "incrby", "incrbyfloat",
        "lindex", "lpushx", "pexpire", "pexpireat", "publish", "rpushx", "setnx", "sismember",
        "zrank", "zrevrank", "zscore"},
       2, 2, {0}, {}},
      {{"evalsha", "lpush", "pfadd", "rpush", "sadd", "srem", "zrem"}, 2, kNoLimit, {0}, {}},
      {{"getrange", "lrange", "lrem", "lset", "ltrim", "psetex", "restore", "setbit", "setex",
        "setrange", "substr", "zcount", "zincrby", "zlexcount", "zremrangebylex",
        "zremrangebyrank", "zremrangebyscore"},
       3, 3, {0}, {}},
      {{"zadd"}, 3, kNoLimit, {0}, {}},
      {{"hincrby", "hset", "hsetnx", "smove"}, 3, 3, {0, 1}, {}},
      {{"unsubscribe"}, 0, kNoLimit, {0, 1, 2}, {}},
      {{"del", "mget", "pfcount", "sdiff", "sinter", "subscribe", "sunion", "watch"}, 1, kNoLimit,
       {0, 1, 2}, {}},
      {{"blpop", "brpop", "hdel", "hmget", "pfmerge"}, 2, kNoLimit, {0, 1, 2}, {}},
      {{"linsert"}, 4, 4, {0, 1, 2}, {}},
      {{"sdiffstore", "sinterstore", "sunionstore"}, 2, kNoLimit, {0, 1, 2, 3}, {}},
      {{"bitop"}, 3, kNoLimit, {0, 1, 2, 3}, {}},
      {{"set"}, 2, 5, {0, 2, 4}, {}},
      {{"hscan", "sscan", "zscan"}, 2, 6, {0, 2, 4}, {}},
      {{"mset", "msetnx"}, 2, kNoLimit, {0, 2, 4}, {}},
      {{"hmset"}, 3, kNoLimit, {0, 1, 3, 5}, {}},
      {{"zinterstore", "zunionstore"}, 3, kNoLimit, {0, 2, 3}, {}},
      {{"zrange", "zrevrange"}, 3, 4, {0, 3}, {}},
      {{"zrangebylex", "zrevrangebylex"}, 3, 6, {0, 3}, {}},
      {{"zrangebyscore", "zrevrangebyscore"}, 3, 7, {0, 3, 4}, {}},
      {{"scan"}, 1, 5, {1, 3}, {}},
      {{"client"}, 0, kNoLimit, {0}, {"getname", "kill", "list", "pause", "setname"}},
      {{"cluster"}, 0, 0, {}, {"slots"}},
      {{"command"}, 0, kNoLimit, {}, {"count", "getkeys", "info", ""}},
      {{"config"}, 0, kNoLimit, {0}, {"get", "resetstat", "rewrite", "set"}},
      {{"debug"}, 0, 1, {all}, {"object", "segfault"}},
      {{"object"}, 1, 1, {all}, {"refcount", "encoding", "idletime"}},
      {{"pubsub"}, 0, kNoLimit, {}, {"channels", "numsub", "numpat"}},
      {{"script"}, 0, kNoLimit, {0}, {"exists", "flush", "kill", "load"}},
  };
  return table;
}

// The positions a command shows, in the form of the old table.
std::vector<std::int64_t> ShownPositions(const Command& cmd) {
  // The flag decides alone: the position bits are not read when it is set.
  if (cmd.showAll) return {kShowAll};
  std::vector<std::int64_t> positions;
  // Bit k stands for position k, so 43 (1 + 2 + 8 + 32) gives {0, 1, 3, 5}, the "hmset" list.
  // Going upwards yields the ascending order the old lists use, and no bits give an empty list.
  // Bits from 8 up are not read; the highest position in the old table is 5.
  for (std::int64_t k = 0; k < 8; ++k)
    if (cmd.shown >> k & 1) positions.push_back(k);
  return positions;
}

TEST(RedisCommandTable, EveryOldNameKeepsItsRow) {
  std::size_t names = 0;
  for (const OldGroup& g : OldTable()) {
    const tw::redis::RedisSubcmdType subCmd(g.subCmd.begin(), g.subCmd.end());
    for (std::string_view name : g.names) {
      SCOPED_TRACE(std::string(name));
      ++names;
      const Command* cmd = FindCommand(name);
      // Fatal, since the pointer is dereferenced from here on.
      ASSERT_NE(cmd, nullptr);
      EXPECT_EQ(cmd->name, name);
      EXPECT_EQ(cmd->minArgs, g.minArgs);
      EXPECT_EQ(cmd->maxArgs, g.maxArgs);
      EXPECT_EQ(ShownPositions(*cmd), g.digest);
      EXPECT_EQ(tw::redis::RedisSubcmdType(cmd->subCmds.begin(), cmd->subCmds.end()), subCmd);

      const auto it = RedisCmdMap().find(name);
      ASSERT_NE(it, RedisCmdMap().end());
      EXPECT_EQ(it->second.minArgs, g.minArgs);
      EXPECT_EQ(it->second.maxArgs, g.maxArgs);
      EXPECT_EQ(it->second.digest, g.digest);
      // The two forms mark "no subcommands" differently: an empty range in Command, an absent
      // optional in the map. The "command" row has a value although one of its words is empty.
      EXPECT_EQ(it->second.subCmd.has_value(), !g.subCmd.empty());
      // The check above does not stop the test, so the optional is tested again before it is read.
      if (it->second.subCmd) {
        EXPECT_EQ(*it->second.subCmd, subCmd);
      }

      // The digest finds it from a command line in any case.
      std::string upper(name);
      // The cast to unsigned char matters because toupper is undefined for negative values other
      // than EOF.
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // The line is the bare name without arguments, so the name must come back in lower case even
      // where the row asks for more, as "migrate" does with at least 5.
      EXPECT_EQ(tw::redis::Digest(upper).first, name);
    }
  }
  // Each old name was found above, so with no name listed twice, equal sizes also prove that
  // neither table holds an extra command.
  EXPECT_EQ(names, Commands().size());
  EXPECT_EQ(names, RedisCmdMap().size());
}

// Names that differ from a command by case, one letter, a trailing byte
// (NUL included, which the zero padding of the lookup key must not hide) or
// length, and words that are only subcommands or newer commands.
TEST(RedisCommandTable, NearMissesAreNotFound) {
  using namespace std::string_view_literals;
  // The sv suffix keeps embedded NULs: as a plain literal, "get\0" would shrink to "get" and be
  // found. The literal with \xe9 is split because the following "a" would otherwise be read as
  // another hex digit. Around the 16 letters of "zremrangebyscore" there are misses of 15, 17 and
  // 18.
  const std::string_view misses[] = {
      "GET", "Get", "gEt", "ge", "gett", "gets", "het", "", "g", "get "sv, " get"sv, "get\0"sv,
      "\0get"sv, "set\0\0\0\0\0\0\0\0\0\0\0\0\0"sv, "zremrangebyscor", "zremrangebyscores",
      "zremrangebyscorex", "zremrangebyscoreyy", "hincrbyfloa", "bgrewriteao", "bgrewriteaofs",
      "getname", "segfault", "resetstat", "slots", "refcount", "numpat", "unlink", "xadd",
      "zpopmin", "getdel", "hello", "client\0"sv, "ev\xe9" "al"sv, "\xff\xff\xff\xff\xff\xff\xff\xff"sv,
  };
  for (std::string_view name : misses) {
    EXPECT_EQ(FindCommand(name), nullptr) << name;
    EXPECT_FALSE(RedisCmdMap().contains(name)) << name;
  }
}

}  // namespace
