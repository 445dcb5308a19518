// Files for tests: a temporary one with given bytes, and a whole file read.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace twtest {

// Writes everything unless the reader has gone away.
inline bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A file holding `contents`, named with `suffix` (the log readers tell
// compressed files by it); the caller removes it.
inline std::string TempFile(std::string_view contents, const std::string& suffix = "") {
  std::string path = std::string(::testing::TempDir()) + "tw-test-XXXXXX" + suffix;
  const int fd = ::mkstemps(path.data(), static_cast<int>(suffix.size()));
  EXPECT_GE(fd, 0) << path;
  EXPECT_TRUE(WriteAll(fd, contents));
  ::close(fd);
  return path;
}

// The whole file; one that cannot be read fails the test.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace twtest
