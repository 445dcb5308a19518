// The values of a record's fields as the logs write them: times, turned
// into microseconds since 1970-01-01 00:00:00 so that records can be
// ordered and counted per minute, and decimal numbers (milliseconds, rows).
//
// Times:
//   2026-12-16 08:34:00.123 UTC        PostgreSQL %m, %t, csvlog, jsonlog
//   2026-12-16T08:34:00.123456Z        MySQL 8 (also with +05:30 and the like)
//   261216  8:34:38, 261216 08:34:38   MariaDB (YYMMDD, hour padded with a blank)
//   1797410040.123456                  seconds: PostgreSQL %n, Redis MONITOR
//
// A numeric offset ("Z", "+03", "-0800", "+05:30") is applied. A zone name
// ("UTC", "CET") is taken as written and not looked up: the wall clock
// stands, which orders the records of one server as long as it keeps its
// zone. Digits past the microsecond are read and dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tw::queryreport {

std::optional<std::int64_t> ParseTimeMicros(std::string_view text);

// A decimal number without sign ("12", "0.426", ".5") times 10^decimals,
// its further digits dropped: ParseFixed("0.4265", 3) is 426. Nothing for
// other text or a value past 2^64 - 1.
std::optional<std::uint64_t> ParseFixed(std::string_view text, int decimals);

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day);

// "2026-12-16 08:34" of a minute since 1970 (the wall clock the logs gave).
void FormatMinute(std::int64_t minute, char (&out)[17]);

}  // namespace tw::queryreport
