// The Redis command table: 146 commands without subcommands, grouped below by
// their shared limits and shown positions, and 8 with a subcommand set.
//
// The groups read like the reference table they were copied from, one line
// per (minArgs, maxArgs, digest) combination, so a reviewer can compare them
// side by side. The table and its hash index are built by the compiler: a
// lookup costs no start-up work, no guard on a function-local static and no
// string hashing, just one multiply-shift and a compare or two.
#include "core/digest/redis/commands.h"

#include <bit>
#include <initializer_list>

namespace tw::redis {
namespace {

using Names = std::initializer_list<std::string_view>;
using Positions = std::initializer_list<std::int64_t>;

constexpr std::size_t kCommandCount = 154;

// The subcommand sets. Only `command` has the empty word, so any other second
// word after it is its first argument.
constexpr std::string_view kClientSub[] = {"getname", "kill", "list", "pause", "setname"};
constexpr std::string_view kClusterSub[] = {"slots"};
constexpr std::string_view kCommandSub[] = {"count", "getkeys", "info", ""};
constexpr std::string_view kConfigSub[] = {"get", "resetstat", "rewrite", "set"};
constexpr std::string_view kDebugSub[] = {"object", "segfault"};
constexpr std::string_view kObjectSub[] = {"refcount", "encoding", "idletime"};
constexpr std::string_view kPubsubSub[] = {"channels", "numsub", "numpat"};
constexpr std::string_view kScriptSub[] = {"exists", "flush", "kill", "load"};

constexpr std::array<std::uint64_t, 2> keyOf(const std::array<char, kLongestCommandName>& bytes) {
  return std::bit_cast<std::array<std::uint64_t, 2>>(bytes);
}

constexpr CommandName nameOf(std::string_view name) {
  CommandName n;
  for (std::size_t i = 0; i < name.size(); ++i) n.bytes[i] = name[i];
  n.size = name.size();
  return n;
}

// Compile-time failure when a row is malformed: a throw cannot be evaluated
// in a constant expression.
constexpr void require(bool ok) {
  if (!ok) throw "malformed command table row";
}

constexpr Command row(std::string_view name, std::uint32_t minArgs, std::uint32_t maxArgs,
                      Positions digest, std::span<const std::string_view> subCmds = {}) {
  require(!name.empty() && name.size() <= kLongestCommandName && minArgs <= maxArgs);
  for (char c : name) require(c >= 'a' && c <= 'z');
  Command cmd{name, minArgs, maxArgs, false, 0, subCmds, keyOf(nameOf(name).bytes)};
  if (digest.size() == 1 && *digest.begin() == kShowAll) {
    cmd.showAll = true;
    return cmd;
  }
  std::int64_t previous = -1;
  for (std::int64_t at : digest) {
    require(at > previous && at < 8);  // strictly increasing, and fits `shown`
    cmd.shown |= static_cast<std::uint8_t>(1u << at);
    previous = at;
  }
  return cmd;
}

constexpr std::array<Command, kCommandCount> kCommands = [] {
  std::array<Command, kCommandCount> t{};
  std::size_t n = 0;
  auto add = [&](Names names, std::uint32_t minArgs, std::uint32_t maxArgs, Positions digest) {
    for (std::string_view name : names) t[n++] = row(name, minArgs, maxArgs, digest);
  };
  auto addSub = [&](std::string_view name, std::uint32_t minArgs, std::uint32_t maxArgs,
                    Positions digest, std::span<const std::string_view> subCmd) {
    t[n++] = row(name, minArgs, maxArgs, digest, subCmd);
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
  // the subcommand word.
  addSub("client", 0, kNoLimit, {0}, kClientSub);
  addSub("cluster", 0, 0, {}, kClusterSub);
  addSub("command", 0, kNoLimit, {}, kCommandSub);
  addSub("config", 0, kNoLimit, {0}, kConfigSub);
  addSub("debug", 0, 1, {all}, kDebugSub);
  addSub("object", 1, 1, {all}, kObjectSub);
  addSub("pubsub", 0, kNoLimit, {}, kPubsubSub);
  addSub("script", 0, kNoLimit, {0}, kScriptSub);
  require(n == kCommandCount);
  return t;
}();

// ---- Hash index ------------------------------------------------------------
//
// Open addressing with linear probing over 1024 one-byte slots (15% full),
// holding indices into kCommands. The hash is a multiply-shift of the
// two key words; a hit is confirmed by comparing both words and the size.

constexpr int kSlotBits = 10;
constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
constexpr std::uint8_t kEmptySlot = 0xFF;
static_assert(kCommandCount < kEmptySlot);

constexpr std::size_t slotOf(const std::array<std::uint64_t, 2>& key) {
  const std::uint64_t h = key[0] * 0x9E3779B97F4A7C15u ^ key[1] * 0xC2B2AE3D27D4EB4Fu;
  return static_cast<std::size_t>(h >> (64 - kSlotBits));
}

constexpr std::array<std::uint8_t, kSlots> kIndex = [] {
  std::array<std::uint8_t, kSlots> t{};
  t.fill(kEmptySlot);
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    std::size_t slot = slotOf(kCommands[i].key);
    while (t[slot] != kEmptySlot) slot = (slot + 1) % kSlots;
    t[slot] = static_cast<std::uint8_t>(i);
  }
  return t;
}();

// Every name is found within this many probes, and a miss stops at an empty
// slot soon after: the longest run of occupied slots is short.
constexpr std::size_t kLongestRun = [] {
  std::size_t longest = 0, run = 0;
  for (std::size_t i = 0; i < 2 * kSlots; ++i) {
    run = kIndex[i % kSlots] == kEmptySlot ? 0 : run + 1;
    if (run > longest) longest = run;
  }
  return longest;
}();
static_assert(kLongestRun <= 4);

}  // namespace

const Command* FindCommand(const CommandName& name) {
  const std::array<std::uint64_t, 2> key = keyOf(name.bytes);
  for (std::size_t slot = slotOf(key);; slot = (slot + 1) % kSlots) {
    const std::uint8_t i = kIndex[slot];
    if (i == kEmptySlot) return nullptr;
    const Command& cmd = kCommands[i];
    if (cmd.key[0] == key[0] && cmd.key[1] == key[1] && cmd.name.size() == name.size) return &cmd;
  }
}

const Command* FindCommand(std::string_view name) {
  if (name.size() > kLongestCommandName) return nullptr;
  return FindCommand(nameOf(name));
}

std::span<const Command> Commands() { return kCommands; }

const RedisCmdMapType& RedisCmdMap() {
  static const RedisCmdMapType map = [] {
    RedisCmdMapType m(kCommandCount);
    for (const Command& cmd : kCommands) {
      RedisCmdType& t = m[cmd.name];
      if (!cmd.subCmds.empty()) t.subCmd.emplace(cmd.subCmds.begin(), cmd.subCmds.end());
      t.minArgs = cmd.minArgs;
      t.maxArgs = cmd.maxArgs;
      if (cmd.showAll) t.digest.push_back(kShowAll);
      for (std::int64_t at = 0; at < 8; ++at)
        if (cmd.shown >> at & 1) t.digest.push_back(at);
    }
    return m;
  }();
  return map;
}

}  // namespace tw::redis
