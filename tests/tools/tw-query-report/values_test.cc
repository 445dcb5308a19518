// Field values as the logs write them: times of every log format the reader
// knows, and decimal numbers of milliseconds and rows.
#include "tools/tw-query-report/values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace tw::queryreport {
namespace {

constexpr std::int64_t kBase = 1797410040;  // 2026-12-16 08:34:00 UTC
constexpr std::int64_t us(std::int64_t seconds, std::int64_t micros = 0) { return seconds * 1'000'000 + micros; }

struct TimeCase {
  std::string_view name, text;
  std::optional<std::int64_t> micros;
};

constexpr TimeCase kTimes[] = {
    // PostgreSQL: %m, %t, csvlog and jsonlog; the zone name is not looked up.
    {"pg %m", "2026-12-16 08:34:00.259 UTC", us(kBase, 259'000)},
    {"pg %t", "2026-12-16 08:34:00 UTC", us(kBase)},
    {"pg zone name taken as written", "2026-12-16 08:34:00.259 CET", us(kBase, 259'000)},
    {"pg numeric zone", "2026-12-16 09:34:00.259 +01", us(kBase, 259'000)},
    {"no zone", "2026-12-16 08:34:00", us(kBase)},
    // MySQL 8: ISO with a zone designator or an offset.
    {"mysql 8", "2026-12-16T08:34:00.123456Z", us(kBase, 123'456)},
    {"offset with colon", "2026-12-16T14:04:00.5+05:30", us(kBase, 500'000)},
    {"negative offset", "2026-12-16T00:34:00-0800", us(kBase)},
    {"digits past the microsecond", "2026-12-16T08:34:00.1234569Z", us(kBase, 123'456)},
    // MariaDB: YYMMDD, the hour padded with a blank.
    {"mariadb padded hour", "261216  8:34:00", us(kBase)},
    {"mariadb two-digit hour", "261216 18:34:00", us(kBase + 36000)},
    {"mariadb one blank", "261216 8:34:00", us(kBase)},
    // Seconds: PostgreSQL %n, Redis MONITOR, MySQL's SET timestamp.
    {"redis", "1797410040.774643", us(kBase, 774'643)},
    {"seconds", "1797410040", us(kBase)},
    {"leap day", "2000-02-29 23:59:59", us(951868799)},
    {"before 1970", "1969-12-31 23:59:00", us(-60)},
    // Not times.
    {"empty", "", std::nullopt},
    {"month 13", "2026-13-16 08:34:00", std::nullopt},
    {"hour 24", "2026-12-16 24:00:00", std::nullopt},
    {"cut short", "2026-12-16 08:34", std::nullopt},
    {"text after the zone", "2026-12-16 08:34:00 UTC x", std::nullopt},
    {"bad offset", "2026-12-16T08:34:00+5", std::nullopt},
    {"dot without digits", "1797410040.", std::nullopt},
    {"too many digits for seconds", "1797410040123", std::nullopt},
    {"words", "yesterday", std::nullopt},
};

TEST(Values, Times) {
  for (const TimeCase& c : kTimes) EXPECT_EQ(ParseTimeMicros(c.text), c.micros) << c.name << ": " << c.text;
}

TEST(Values, MinutesFormatBack) {
  struct Case {
    std::int64_t minute;
    std::string_view text;
  };
  for (const Case& c : {Case{kBase / 60, "2026-12-16 08:34"}, Case{951868799 / 60, "2000-02-29 23:59"},
                        Case{-1, "1969-12-31 23:59"}, Case{0, "1970-01-01 00:00"}}) {
    char text[17];
    FormatMinute(c.minute, text);
    EXPECT_EQ(std::string_view(text), c.text) << c.minute;
  }
}

TEST(Values, Fixed) {
  struct Case {
    std::string_view text;
    int decimals;
    std::optional<std::uint64_t> value;
  };
  constexpr Case kCases[] = {
      {"0.426", 6, 426'000},            // pg milliseconds to nanoseconds
      {"1234", 6, 1'234'000'000},       //
      {".5", 6, 500'000},               //
      {"0.0000019", 6, 1},              // digits past the scale are dropped
      {"12", 0, 12},                    // rows
      {"12.9", 0, 12},                  //
      {"18446744073709551615", 0, ~std::uint64_t{0}},
      {"9999999999999999999", 0, 9'999'999'999'999'999'999u},  // 19 digits: never past 2^64 - 1
      {"99999999999999999999", 0, std::nullopt},               // 20 digits
      {"0000000000000000000000012.5", 6, 12'500'000},          // leading zeros are no digits to fear
      {"18446744073709551616", 0, std::nullopt},  // past 2^64 - 1
      {"18446744073709.551616", 6, std::nullopt},
      {"", 6, std::nullopt},
      {".", 6, std::nullopt},
      {"-1", 0, std::nullopt},
      {"1e3", 0, std::nullopt},
      {"1.2.3", 3, std::nullopt},
  };
  for (const Case& c : kCases) EXPECT_EQ(ParseFixed(c.text, c.decimals), c.value) << c.text;
}

}  // namespace
}  // namespace tw::queryreport
