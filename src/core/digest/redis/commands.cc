// The Redis command table: 146 commands without subcommands, grouped below by
// their shared limits and shown positions, and 8 with a subcommand set.
//
// The groups read like the reference table they were copied from, one line
// per (minArgs, maxArgs, digest) combination, so a reviewer can compare them
// side by side. Nothing changes the table after it is built.
#include "core/digest/redis/commands.h"

#include <initializer_list>
#include <utility>

namespace tw::redis {
namespace {

using Names = std::initializer_list<std::string_view>;
using Positions = std::initializer_list<std::int64_t>;

redisCmdMapType buildRedisCmdMap() {
  redisCmdMapType map(154);
  auto add = [&map](Names names, std::uint32_t minArgs, std::uint32_t maxArgs,
                    Positions digest) {
    for (std::string_view name : names)
      map.emplace(name, redisCmdType{std::nullopt, minArgs, maxArgs, digest});
  };
  auto addSub = [&map](std::string_view name, std::uint32_t minArgs, std::uint32_t maxArgs,
                       Positions digest, Names subCmd) {
    map.emplace(name, redisCmdType{redisSubcmdType(subCmd), minArgs, maxArgs, digest});
  };
  constexpr std::int64_t all = kShowAll;

  // Nothing shown.
  add({"bgrewriteaof", "bgsave", "dbsize", "discard", "exec", "flushall", "flushdb", "lastsave",
       "monitor", "multi", "ping", "quit", "randomkey", "role", "save", "time", "unwatch"},
      0, 0, {});
  add({"punsubscribe", "sync"}, 0, kNoLimit, {});
  add({"auth", "echo", "keys", "select"}, 1, 1, {});
  add({"psubscribe"}, 1, kNoLimit, {});
  add({"eval"}, 2, kNoLimit, {});

  // Every argument shown.
  add({"info", "shutdown"}, 0, 1, {all});
  add({"decr", "dump", "exists", "get", "hgetall", "hkeys", "hlen", "hvals", "incr", "llen",
       "lpop", "persist", "pttl", "rpop", "scard", "smembers", "spop", "strlen", "ttl", "type",
       "zcard"},
      1, 1, {all});
  add({"hexists", "hget", "move", "rename", "renamenx", "rpoplpush", "slaveof"}, 2, 2, {all});
  add({"bitpos"}, 2, 4, {all});
  add({"brpoplpush", "hincrbyfloat"}, 3, 3, {all});
  add({"migrate"}, 5, 7, {all});

  // The first argument (usually the key) shown.
  add({"slowlog", "srandmember"}, 1, 2, {0});
  add({"bitcount"}, 1, 3, {0});
  add({"sort"}, 1, kNoLimit, {0});
  add({"append", "decrby", "expire", "expireat", "getbit", "getset", "incrby", "incrbyfloat",
       "lindex", "lpushx", "pexpire", "pexpireat", "publish", "rpushx", "setnx", "sismember",
       "zrank", "zrevrank", "zscore"},
      2, 2, {0});
  add({"evalsha", "lpush", "pfadd", "rpush", "sadd", "srem", "zrem"}, 2, kNoLimit, {0});
  add({"getrange", "lrange", "lrem", "lset", "ltrim", "psetex", "restore", "setbit", "setex",
       "setrange", "substr", "zcount", "zincrby", "zlexcount", "zremrangebylex",
       "zremrangebyrank", "zremrangebyscore"},
      3, 3, {0});
  add({"zadd"}, 3, kNoLimit, {0});

  // Chosen positions shown.
  add({"hincrby", "hset", "hsetnx", "smove"}, 3, 3, {0, 1});
  add({"unsubscribe"}, 0, kNoLimit, {0, 1, 2});
  add({"del", "mget", "pfcount", "sdiff", "sinter", "subscribe", "sunion", "watch"}, 1, kNoLimit,
      {0, 1, 2});
  add({"blpop", "brpop", "hdel", "hmget", "pfmerge"}, 2, kNoLimit, {0, 1, 2});
  add({"linsert"}, 4, 4, {0, 1, 2});
  add({"sdiffstore", "sinterstore", "sunionstore"}, 2, kNoLimit, {0, 1, 2, 3});
  add({"bitop"}, 3, kNoLimit, {0, 1, 2, 3});
  add({"set"}, 2, 5, {0, 2, 4});
  add({"hscan", "sscan", "zscan"}, 2, 6, {0, 2, 4});
  add({"mset", "msetnx"}, 2, kNoLimit, {0, 2, 4});
  add({"hmset"}, 3, kNoLimit, {0, 1, 3, 5});
  add({"zinterstore", "zunionstore"}, 3, kNoLimit, {0, 2, 3});
  add({"zrange", "zrevrange"}, 3, 4, {0, 3});
  add({"zrangebylex", "zrevrangebylex"}, 3, 6, {0, 3});
  add({"zrangebyscore", "zrevrangebyscore"}, 3, 7, {0, 3, 4});
  add({"scan"}, 1, 5, {1, 3});

  // Commands with subcommands: the limits and positions count the words after
  // the subcommand word. Only `command` has the empty word, so any other
  // second word after it is its first argument.
  addSub("client", 0, kNoLimit, {0}, {"getname", "kill", "list", "pause", "setname"});
  addSub("cluster", 0, 0, {}, {"slots"});
  addSub("command", 0, kNoLimit, {}, {"count", "getkeys", "info", ""});
  addSub("config", 0, kNoLimit, {0}, {"get", "resetstat", "rewrite", "set"});
  addSub("debug", 0, 1, {all}, {"object", "segfault"});
  addSub("object", 1, 1, {all}, {"refcount", "encoding", "idletime"});
  addSub("pubsub", 0, kNoLimit, {}, {"channels", "numsub", "numpat"});
  addSub("script", 0, kNoLimit, {0}, {"exists", "flush", "kill", "load"});
  return map;
}

}  // namespace

const redisCmdMapType& redisCmdMap() {
  static const redisCmdMapType map = buildRedisCmdMap();
  return map;
}

// Build the table during start-up, so the first record pays nothing extra.
[[maybe_unused]] static const redisCmdMapType& builtAtStartup = redisCmdMap();

}  // namespace tw::redis
