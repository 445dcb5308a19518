// The built program in redis mode on a small captured command stream: one
// record of each statement template of a real client's capture. The expected
// lines (ID, verb, digest) were worked out independently of this code.
#include <gtest/gtest.h>

#include <string>

#include "run_program.h"

namespace {

TEST(RedisMode, CapturedStream) {
  const std::string data = TW_TEST_DATA_DIR;
  const std::string input = twtest::ReadFile(data + "/redis_capture.nul");
  const std::string expected = twtest::ReadFile(data + "/redis_capture.expected");
  ASSERT_FALSE(input.empty()) << "cannot read " << data << "/redis_capture.nul";
  ASSERT_FALSE(expected.empty()) << "cannot read " << data << "/redis_capture.expected";
  const twtest::Outcome r = twtest::Run(TW_BINARY, {"-mode", "redis", "-show-verb", "-show-digest"}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expected);
}

}  // namespace
