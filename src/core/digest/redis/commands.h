// The table of Redis commands the digest knows: for each command, how many
// arguments it accepts, which argument positions the digest shows, and for a
// few commands the set of subcommand words. Built once, read-only afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tw::redis {

// A subcommand set. Only membership is ever asked; the empty word is a legal
// member and means "any other second word is an ordinary argument".
using redisSubcmdType = std::unordered_set<std::string_view>;

// maxArgs of a command that takes any number of arguments. Counts are compared
// as unsigned 32-bit numbers, so this needs no test of its own.
inline constexpr std::uint32_t kNoLimit = 0xFFFFFFFF;

// digest[0] == kShowAll: every argument is shown.
inline constexpr std::int64_t kShowAll = -1;

// No command name is longer than this, so a longer first word is not looked up.
inline constexpr std::size_t kLongestCommandName = 16;

// One command. Arguments are the words after the command name, or after the
// subcommand word when one matched; positions in `digest` count from 0.
struct redisCmdType {
  std::optional<redisSubcmdType> subCmd;  // absent for most commands
  std::uint32_t minArgs = 0;
  std::uint32_t maxArgs = 0;
  // Empty: no argument is shown. {kShowAll}: all are. Otherwise strictly
  // increasing positions to show; the walk stops after the list runs out.
  std::vector<std::int64_t> digest;
};

// Keyed by the lower-case command name; keys view string literals.
using redisCmdMapType = std::unordered_map<std::string_view, redisCmdType>;

// The one command table, built before main runs.
const redisCmdMapType& redisCmdMap();

}  // namespace tw::redis
