// tw-query-id's output read back: one line per query, the passed-through
// fields first (each ended by the field separator byte), then the ID (16
// hex digits, or decimal with -decimal), then with -show-verb the verb and
// with -show-digest the digest, each after the field separator (written as
// the UTF-8 form of its code point, which is the byte itself below 0x80).
//
//   tw-log-records -fields time,user,duration_ms LOG |
//     tw-query-id -mode pgsql -extra-fields 3 -show-verb -show-digest |
//     tw-query-report -format tw-query-id -fields time,user,duration_ms -show-verb -show-digest
//
// The report takes the same options as tw-query-id to know the layout, and
// -fields to know what the passed-through fields are.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/logs/logs.h"

namespace tw::queryreport {

struct IdLineLayout {
  std::vector<logs::Field> fields;  // what the first passed-through fields are
  std::uint64_t passThrough = 0;    // how many there are (>= fields.size())
  std::uint8_t fieldSep = '\t';
  bool decimal = false;
  bool showVerb = false;
  bool showDigest = false;
};

struct IdLine {
  std::uint64_t id = 0;
  std::string_view verb, digest;  // empty unless the layout has them
  std::array<std::string_view, logs::kFieldCount> fields{};
};

// Parses one line (without its line feed). False when it is not a line of
// that layout: too few fields, an ID that is not 16 hex digits (or a
// decimal number below 2^64), text after the ID or verb where the layout
// has none.
bool ParseIdLine(std::string_view line, const IdLineLayout& layout, IdLine& out);

// Lines from files or standard input (plain, gzip or zstd, as the log
// reader reads them), with the log reader's statuses, messages and
// counting of skipped lines.
class IdLineReader {
 public:
  IdLineReader(std::vector<std::string> inputs, IdLineLayout layout, bool strict);
  ~IdLineReader();
  IdLineReader(const IdLineReader&) = delete;
  IdLineReader& operator=(const IdLineReader&) = delete;

  // The line's views stay valid until the next call.
  logs::Reader::Status Next(IdLine& line, std::string_view& file, std::uint64_t& lineNumber);
  const std::string& Message() const;
  void SetBeforeRead(std::function<void()> hook);
  std::uint64_t BytesRead() const;
  std::uint64_t TotalBytes() const;
  std::uint64_t SkippedLines() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::queryreport
