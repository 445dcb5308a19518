// The command table's lookup. The rows themselves are checked where they are
// written (commands.cc refuses a malformed row at compile time) and by what
// they yield: the golden file of the captured stream pins every digest.
#include "core/redis/commands.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/redis/digest.h"

namespace {

using tw::redis::Command;
using tw::redis::Commands;
using tw::redis::FindCommand;

// Each row is reached by its own name, through both lookups; a second row
// with a name already taken would be shadowed and fail here.
TEST(RedisCommandTable, EveryRowIsFoundByItsName) {
  for (const Command& cmd : Commands()) {
    SCOPED_TRACE(std::string(cmd.name));
    EXPECT_EQ(FindCommand(cmd.name), &cmd);
    // The digest finds it from a command line in any case.
    std::string upper(cmd.name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(tw::redis::Digest(upper).first, cmd.name);
  }
}

// Names that differ from a command by case, one letter, a trailing byte
// (NUL included, which the zero padding of the lookup key must not hide) or
// length, and words that are only subcommands or newer commands.
TEST(RedisCommandTable, NearMissesAreNotFound) {
  using namespace std::string_view_literals;
  const std::string_view misses[] = {
      "GET", "Get", "gEt", "ge", "gett", "gets", "het", "", "g", "get "sv, " get"sv, "get\0"sv,
      "\0get"sv, "set\0\0\0\0\0\0\0\0\0\0\0\0\0"sv, "zremrangebyscor", "zremrangebyscores",
      "zremrangebyscorex", "zremrangebyscoreyy", "hincrbyfloa", "bgrewriteao", "bgrewriteaofs",
      "getname", "segfault", "resetstat", "slots", "refcount", "numpat", "unlink", "xadd",
      "zpopmin", "getdel", "hello", "client\0"sv, "ev\xe9" "al"sv, "\xff\xff\xff\xff\xff\xff\xff\xff"sv,
  };
  for (std::string_view name : misses) EXPECT_EQ(FindCommand(name), nullptr) << name;
}

}  // namespace
