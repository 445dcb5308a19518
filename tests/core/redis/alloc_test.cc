// Digest must not allocate once the caller's result strings have grown: the
// record loop calls it millions of times a second.
#include "core/redis/digest.h"

#include <gtest/gtest.h>

#include <string>

#include "counting_new.h"

namespace {

TEST(RedisDigest, NoAllocationOnceWarm) {
  const std::string lines[] = {
      "PING",
      "SET session:3fefc63f0cd0e873 {\"uid\":2601} EX 300",
      "MSET key:1 a key:2 b key:3 c key:4 d key:5 e",
      "zrangebyscore key -inf +inf withscores limit 0 10",
      "CLIENT KILL 127.0.0.1:6379",
      "command foo bar",
      "cluster info",
      "HSET user:1 name x email y",
      "nosuchcommand at all",
      "get key\xe3\x80\x80",
  };
  const std::string extra[] = {"Abc", ""};
  std::string verb, digest;
  auto runAll = [&] {
    for (const std::string& line : lines) {
      tw::redis::Digest(line, {}, verb, digest);
      tw::redis::Digest(line, extra, verb, digest);
    }
  };
  runAll();  // warm up: the result strings reach their final capacity
  const long before = tw::testing::Allocations();
  for (int i = 0; i < 100; ++i) runAll();
  EXPECT_EQ(tw::testing::Allocations() - before, 0);
}

}  // namespace
