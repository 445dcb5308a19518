// Configuration files that once stopped the program: a number beyond the
// range of float64 (an uncaught exception) and deep nesting (a stack
// overflow while the value was turned into text). Each must end Parse with
// an error message and leave the options as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "config/config.h"

namespace tw::config {
namespace {

std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

struct Case {
  const char* name;
  std::string body;
  const char* error;  // empty: accepted
};

TEST(JsonLimits, HostileFilesGiveErrorsNotCrashes) {
  const Case kCases[] = {
      // Numbers: float64 overflow is an error; underflow reads as zero.
      {"overflow", R"({"text": "x", "level": 1e400})", "number overflow parsing '1e400'"},
      {"negative overflow", R"({"level": -1e309})", "number overflow parsing '-1e309'"},
      {"underflow", R"({"level": 1e-400})", ""},
      // Nesting: 10000 levels in all are read, one more is refused.
      {"10000 levels", "{\"unknown\": " + nested(9999) + ", \"text\": \"x\"}", ""},
      {"10001 levels", "{\"unknown\": " + nested(10000) + ", \"text\": \"x\"}", "exceeded max depth"},
      {"a million levels", "{\"unknown\": " + nested(1000000) + "}", "exceeded max depth"},
      {"a million objects", "{\"unknown\": " + [] {
         std::string s;
         for (int i = 0; i < 1000000; ++i) s += "{\"a\":";
         return s + "1" + std::string(1000000, '}');
       }() + "}", "exceeded max depth"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    char path[] = "/tmp/tw-json-limits-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.body.data(), c.body.size()), static_cast<ssize_t>(c.body.size()));
    close(fd);

    std::string text = "default";
    std::int64_t level = 7;
    Config cfg;
    cfg.Name = "prog";
    cfg.Init();
    cfg.Add(&text, "text", "Text");
    cfg.Add(&level, "level", "Level");
    const Error e = cfg.Parse({{"-config-file", path}});
    std::remove(path);
    if (*c.error == '\0') {
      EXPECT_EQ(e, std::nullopt);
      continue;
    }
    ASSERT_TRUE(e.has_value());
    EXPECT_NE(e->find(c.error), std::string::npos) << *e;
    EXPECT_EQ(text, "default");
    EXPECT_EQ(level, 7);
  }
}

}  // namespace
}  // namespace tw::config
