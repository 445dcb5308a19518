// The built program in redis mode on a small captured command stream: one
// record of each statement template of a real client's capture. The expected
// lines (ID, verb, digest) were worked out independently of this code.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(RedisMode, CapturedStream) {
  const std::string data = TW_TEST_DATA_DIR;
  const std::string command = std::string(TW_LAUNCHER) + "'" + TW_BINARY +
                              "' -mode redis -show-verb -show-digest < '" + data +
                              "/capture.nul' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) output.append(buf, n);
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(output, ReadFile(data + "/capture.expected"));
}

}  // namespace
