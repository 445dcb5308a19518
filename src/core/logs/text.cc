// Names of formats and fields, and the small pieces of text several formats
// share: PostgreSQL's statement messages, seconds as milliseconds, the
// MariaDB/MySQL banner.
#include <array>

#include "core/logs/formats.h"

namespace tw::logs {
namespace {

constexpr std::array<std::string_view, 7> kFormatNames = {
    "auto", "pg-stderr", "pg-csv", "pg-json", "mysql-general", "mysql-slow", "redis-monitor"};
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "time", "user", "db", "client", "pid", "session",
    "app", "duration_ms", "rows_sent", "rows_examined", "lock_ms", "redis_db"};

bool eat(std::string_view& s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

}  // namespace

std::string_view FormatName(Format format) { return kFormatNames[static_cast<std::size_t>(format)]; }

std::optional<Format> ParseFormat(std::string_view name) {
  for (std::size_t i = 0; i < kFormatNames.size(); ++i) {
    if (kFormatNames[i] == name) return static_cast<Format>(i);
  }
  return std::nullopt;
}

std::string_view FieldName(Field field) { return kFieldNames[static_cast<std::size_t>(field)]; }

std::optional<Field> ParseField(std::string_view name) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (kFieldNames[i] == name) return static_cast<Field>(i);
  }
  return std::nullopt;
}

std::optional<std::string> CheckPgPrefix(std::string_view prefix) { return PgPrefix::Check(prefix); }

// log_statement writes "statement: Q" (simple protocol) and "execute NAME: Q"
// (extended protocol; NAME may be "<unnamed>", "fetch from P/C", ...);
// log_min_duration_statement puts "duration: D ms  " before either. The
// parse and bind steps of the extended protocol ("duration: D ms  parse
// NAME: Q") repeat the execute that follows, and a bare "duration: D ms"
// (log_duration) belongs to a statement logged before it: neither is one.
bool PgStatement(std::string_view m, std::string_view& query, std::string_view& durationMs) {
  durationMs = {};
  // Told apart by the first letter, then compared with constant sizes, which
  // the compiler does without a call: this runs on every LOG entry.
  if (!m.empty() && m[0] == 'd') {
    if (!HasPrefix(m, "duration: ")) return false;
    std::size_t end = 10;
    while (end < m.size() && (IsDigit(m[end]) || m[end] == '.')) ++end;
    if (end == 10 || m.size() - end < 5 || std::memcmp(m.data() + end, " ms  ", 5) != 0) return false;
    durationMs = std::string_view(m.data() + 10, end - 10);
    m = std::string_view(m.data() + end + 5, m.size() - end - 5);
  }
  if (m.empty()) return false;
  if (m[0] == 's') {
    if (!HasPrefix(m, "statement: ")) return false;
    query = std::string_view(m.data() + 11, m.size() - 11);
    return true;
  }
  if (m[0] == 'e' && HasPrefix(m, "execute ")) {
    const std::size_t colon = m.find(": ", 8);
    if (colon == std::string_view::npos) return false;
    query = m.substr(colon + 2);
    return true;
  }
  return false;
}

std::size_t SecondsToMillis(std::string_view s, char* out, std::size_t capacity) {
  const std::size_t dot = s.find('.');
  std::string_view whole = s.substr(0, dot), frac = dot == std::string_view::npos ? "" : s.substr(dot + 1);
  if ((whole.empty() && frac.empty()) || whole.size() > 32 || frac.size() > 32) return 0;
  for (char c : whole) if (!IsDigit(c)) return 0;
  for (char c : frac) if (!IsDigit(c)) return 0;
  if (whole.size() + frac.size() + 4 > capacity) return 0;
  std::size_t n = 0;
  // Whole milliseconds: the seconds' digits and three of the fraction,
  // padded with zeros, without leading zeros.
  char digits[64];
  std::size_t d = 0;
  for (char c : whole) digits[d++] = c;
  for (std::size_t i = 0; i < 3; ++i) digits[d++] = i < frac.size() ? frac[i] : '0';
  std::size_t first = 0;
  while (first + 1 < d && digits[first] == '0') ++first;
  for (std::size_t i = first; i < d; ++i) out[n++] = digits[i];
  if (frac.size() > 3) {
    out[n++] = '.';
    for (char c : frac.substr(3)) out[n++] = c;
  }
  return n;
}

bool IsMysqlBanner(std::string_view line) {
  // Every line of a log is asked: the first byte rules out most.
  if (line.empty() || line[0] == '#' || line[0] == '\t') return false;
  if (HasPrefix(line, "Tcp port: ")) return true;
  if (line.ends_with("started with:") && line.find(", Version: ") != std::string_view::npos) return true;
  // "Time                 Id Command    Argument" (MySQL 8) or with TABs (MariaDB).
  if (eat(line, "Time")) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line.starts_with("Id") && line.find("Command") != std::string_view::npos;
  }
  return false;
}

}  // namespace tw::logs
