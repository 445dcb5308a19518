// log_line_prefix matching on its own: where the prefix ends and what each
// escape captured, including the lines that need backtracking, and a budget
// that keeps hostile lines fast.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/logs/formats.h"

namespace tw::logs {
namespace {

struct Case {
  const char* name;
  const char* prefix;
  std::string line;
  std::ptrdiff_t end;  // -1: no match
  std::string user = "", db = "", app = "", client = "";
};

TEST(PgPrefix, Matches) {
  const Case cases[] = {
      // Free texts that hold blanks, before a literal blank or the severity.
      {"blank in app", "%a [%p] ", "my app [12] LOG:  x", 12, "", "", "my app"},
      {"blank in user and db", "%u@%d ", "bob smith@shop db LOG:  x", 18, "bob smith", "shop db"},
      // A blank after free text that the next escape's shape rejects is the
      // free text's own: the matcher backtracks.
      {"backtracking", "%i %b %p ", "idle in transaction client backend 42 LOG:  x", 38},
      // An empty value where a process has none, and %q for processes without a session.
      {"empty user", "%m [%p] %u@%d ", "2026-12-16 08:34:00.069 UTC [1] @ LOG:  x", 34},
      {"stop at %q", "%m [%p] %q%u@%d ", "2026-12-16 08:34:00.069 UTC [1] LOG:  x", 32},
      {"past %q", "%m [%p] %q%u@%d ", "2026-12-16 08:34:00.069 UTC [1] a@b LOG:  x", 36, "a", "b"},
      // %r becomes host:port, %h stays a host; blanks are no part of either.
      {"host and port", "%r %h ", "10.0.0.5(51234) 10.0.0.5 LOG:  x", 25, "", "", "", "10.0.0.5(51234)"},
      {"padding right", "%-10u|", "bob       |LOG:  x", 11, "bob"},
      {"padding left", "%10u|", "       bob|LOG:  x", 11, "bob"},
      {"percent", "%%%u ", "%bob LOG:  x", 5, "bob"},
      {"unknown escape", "%z%u ", "bob LOG:  x", 4, "bob"},
      {"escape cut off", "%u %", "bob LOG:  x", 4, "bob"},
      // No severity after the prefix, or another shape: no match.
      {"no severity", "%m ", "2026-12-16 08:34:00.069 UTC hello", -1},
      {"bad time", "%m ", "2026-12-16 08:34:0x.069 UTC LOG:  x", -1},
      {"short line", "%m ", "2026-12", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PgPrefix prefix(c.prefix);
    PgPrefix::Values v;
    EXPECT_EQ(prefix.Match(c.line, &v), c.end);
    if (c.end < 0) continue;
    EXPECT_EQ(v.user, c.user);
    EXPECT_EQ(v.db, c.db);
    EXPECT_EQ(v.app, c.app);
    EXPECT_EQ(v.client, c.client);
  }
}

TEST(PgPrefix, HostileLinesStayFast) {
  // Free texts side by side and no severity anywhere: without a budget the
  // tries would multiply with every blank.
  PgPrefix prefix("%u%d%a%i%b %u%d%a ");
  const std::string line(100000, ' ');
  const auto start = std::chrono::steady_clock::now();
  PgPrefix::Values v;
  for (int i = 0; i < 100; ++i) EXPECT_EQ(prefix.Match(line, &v), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(PgPrefix, RejectsALineFeed) {
  EXPECT_TRUE(PgPrefix::Check("%m\n").has_value());
  EXPECT_FALSE(PgPrefix::Check("%m [%p] %q%u@%d ").has_value());
}

}  // namespace
}  // namespace tw::logs
