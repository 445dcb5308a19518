// The table of Redis commands the digest knows: for each command, how many
// arguments it accepts, which argument positions the digest shows, and for a
// few commands the set of subcommand words. Fixed at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tw::redis {

// maxArgs of a command that takes any number of arguments. Counts are compared
// as unsigned 32-bit numbers, so this needs no test of its own.
inline constexpr std::uint32_t kNoLimit = 0xFFFFFFFF;

// digest[0] == kShowAll: every argument is shown.
inline constexpr std::int64_t kShowAll = -1;

// No command name is longer than this, so a longer first word is not looked up.
inline constexpr std::size_t kLongestCommandName = 16;

// One command, in the form the digest reads. Arguments are the words after
// the command name, or after the subcommand word when one matched.
struct Command {
  std::string_view name;  // lower case
  std::uint32_t minArgs = 0;
  std::uint32_t maxArgs = 0;
  bool showAll = false;  // every argument is shown
  // Otherwise bit k is set when argument k is shown. The walk over the
  // arguments stops one argument after the highest set bit (that one becomes
  // "?"); with no bit set, the first argument is that "?".
  std::uint8_t shown = 0;
  // Empty for most commands. The empty word is a legal member and means "any
  // other second word is an ordinary argument".
  std::span<const std::string_view> subCmds;
  // The name zero-padded to kLongestCommandName bytes, as two words, so a
  // lookup compares two integers instead of calling memcmp.
  std::array<std::uint64_t, 2> key{};
};

// A name to look up: at most kLongestCommandName bytes, zero-padded.
struct CommandName {
  std::array<char, kLongestCommandName> bytes{};
  std::size_t size = 0;
};

// The command with exactly this name (so lower case only), or null.
const Command* FindCommand(const CommandName& name);
const Command* FindCommand(std::string_view name);

// Every command, in table order.
std::span<const Command> Commands();

// ---- The same table as standard containers, for tests and tools ----------

// A subcommand set. Only membership is ever asked.
using RedisSubcmdType = std::unordered_set<std::string_view>;

struct RedisCmdType {
  std::optional<RedisSubcmdType> subCmd;  // absent for most commands
  std::uint32_t minArgs = 0;
  std::uint32_t maxArgs = 0;
  // Empty: no argument is shown. {kShowAll}: all are. Otherwise strictly
  // increasing positions to show; the walk stops after the list runs out.
  std::vector<std::int64_t> digest;
};

// Keyed by the lower-case command name; keys view string literals.
using RedisCmdMapType = std::unordered_map<std::string_view, RedisCmdType>;

// Built from Commands() on first use; the digest itself never calls it.
const RedisCmdMapType& RedisCmdMap();

}  // namespace tw::redis
