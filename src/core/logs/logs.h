// Server logs as statement records: PostgreSQL (stderr with log_line_prefix,
// csvlog, jsonlog), MariaDB/MySQL (general and slow query log) and Redis
// MONITOR output, read from files or standard input, plain, gzip or zstd.
//
// A Reader streams over a list of inputs and yields one Record per logged
// statement. A record's texts are views into buffers the reader reuses: they
// stay valid until the next call of Next, and reading allocates nothing per
// record once the buffers have grown to the longest entry. Lines that are not
// entries of the format are counted, not fatal; an input that cannot be read
// costs that input only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::logs {

enum class Format : std::uint8_t {
  kAuto,  // recognised per input from its first entries
  kPgStderr,
  kPgCsv,
  kPgJson,
  kMysqlGeneral,
  kMysqlSlow,
  kRedisMonitor,
};

// "auto", "pg-stderr", "pg-csv", "pg-json", "mysql-general", "mysql-slow",
// "redis-monitor".
std::string_view FormatName(Format format);
std::optional<Format> ParseFormat(std::string_view name);

// The fields a record may carry besides its query. A field the log does not
// have is empty.
enum class Field : std::uint8_t {
  kTime,          // as logged (the time in effect, where a log writes it only when it changes)
  kUser,
  kDb,
  kClient,        // host:port, host, [local], unix:/path, lua
  kPid,           // server process (PostgreSQL) or connection thread id (MySQL)
  kSession,       // PostgreSQL session id, MySQL connection id
  kApp,           // application_name
  kDurationMs,    // milliseconds, decimal text with the logged precision
  kRowsSent,
  kRowsExamined,
  kLockMs,
  kRedisDb,
};
inline constexpr std::size_t kFieldCount = 12;

// "time", "user", "db", "client", "pid", "session", "app", "duration_ms",
// "rows_sent", "rows_examined", "lock_ms", "redis_db".
std::string_view FieldName(Field field);
std::optional<Field> ParseField(std::string_view name);

struct Record {
  std::string_view query;  // the statement's bytes as logged (may hold NUL, line feeds)
  std::array<std::string_view, kFieldCount> fields{};
  std::string_view file;   // the input's name ("<stdin>" for "-")
  std::uint64_t line = 0;  // line of the entry's first line in that input, from 1
  Format format = Format::kAuto;

  std::string_view Get(Field f) const { return fields[static_cast<std::size_t>(f)]; }
};

struct Options {
  Format format = Format::kAuto;
  // PostgreSQL's log_line_prefix of the pg-stderr logs (its own default).
  std::string pgPrefix = "%m [%p] ";
  // Redis: also the commands run by scripts ("[0 lua]").
  bool redisLua = false;
  // The first line that is not an entry of the format stops the reader.
  bool strict = false;
  // The fields the caller reads (bit 1 << Field); the others may be left
  // empty, which spares their work.
  std::uint32_t fields = ~0u;
};

// Checks a log_line_prefix; the error names the fault.
std::optional<std::string> CheckPgPrefix(std::string_view prefix);

class Reader {
 public:
  enum class Status : std::uint8_t {
    kRecord,      // `record` holds the next statement
    kInputError,  // an input could not be read to its end (Message()); the next call goes on with the next input
    kBadLine,     // strict only: a line that is not an entry (Message()); stop here
    kEnd,         // every input read
  };

  // `inputs` are file names, "-" for standard input, read in order.
  Reader(std::vector<std::string> inputs, Options options);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Status Next(Record& record);
  // The message of the last kInputError or kBadLine, naming the input
  // ("FILE: reason", "FILE:LINE: reason").
  const std::string& Message() const;

  // Called before every read of input, which may block: flush output here
  // (and update a progress display).
  void SetBeforeRead(std::function<void()> hook);

  // Bytes read from the inputs so far (compressed bytes for compressed
  // input), and the total of the inputs' sizes, 0 when unknown (a pipe).
  std::uint64_t BytesRead() const;
  std::uint64_t TotalBytes() const;

  // Lines skipped because they were not entries of their format, per format.
  struct Skipped {
    Format format;
    std::uint64_t lines;
  };
  std::vector<Skipped> SkippedLines() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// A one-line progress display for a terminal: bytes read of the total,
// records, rate and time left, redrawn at most a few times a second.
class Progress {
 public:
  explicit Progress(int fd);
  // Redraws when the last drawing is old enough.
  void Update(const Reader& reader, std::uint64_t records);
  // The same for another reader of the same inputs: bytes read of the total
  // (0: unknown).
  void Update(std::uint64_t bytesRead, std::uint64_t totalBytes, std::uint64_t records);
  // Removes the line, if one was drawn.
  void Clear();

 private:
  int fd_;
  bool drawn_ = false;
  std::int64_t startNs_, lastNs_ = 0;
  std::string line_;
};

}  // namespace tw::logs
