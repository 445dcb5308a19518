// pg-csv: PostgreSQL's csvlog. One row per entry; quoted fields may hold line
// feeds and doubled quotes. The columns of PostgreSQL 13 to 17 share their
// first 23: time 0, user 1, database 2, process id 3, connection 4, session
// 5, severity 11, message 13, application 22; later versions add columns at
// the end, which are read past.
//
// A row ends at the first line feed with an even number of quotes before it
// in the row, so framing counts quotes line by line and never splits a
// field. Fields are views into the row; only a field with doubled quotes is
// copied, once, into a buffer reserved for the whole row before the first.
#include <algorithm>

#include "core/logs/formats.h"

namespace tw::logs {
namespace {

constexpr std::size_t kMaxColumns = 40;
constexpr std::size_t kMinColumns = 23;

class PgCsvParser final : public Parser {
 public:
  std::size_t Frame(std::string_view data, bool atEnd, std::uint64_t& lines) override {
    lines = 0;
    std::size_t start = 0;
    bool open = false;  // an odd number of quotes so far: inside a field
    for (;;) {
      const std::size_t next = LineEnd(data, start);
      if (next == std::string_view::npos) {
        if (!atEnd) return 0;
        ++lines;
        return data.size();
      }
      ++lines;
      open ^= OddCount(data.data() + start, next - start, '"');
      start = next;
      if (!open) return next;
      if (next == data.size()) {
        if (!atEnd) return 0;
        return next;
      }
    }
  }

  Outcome Parse(std::string_view entry, Record& r) override {
    std::string_view row = Chomp(entry);
    unquoted_.clear();
    unquoted_.reserve(row.size());  // views into it must not move
    std::size_t n = 0, i = 0;
    for (;;) {
      std::string_view value;
      if (i < row.size() && row[i] == '"') {
        std::size_t j = i + 1;
        bool doubled = false;
        for (;;) {
          const std::size_t q = FindEither(row, j, '"', '"');
          if (q == std::string_view::npos) return Outcome::kBad;  // unclosed quote
          if (q + 1 < row.size() && row[q + 1] == '"') {
            doubled = true;
            j = q + 2;
            continue;
          }
          value = row.substr(i + 1, q - i - 1);
          i = q + 1;
          break;
        }
        if (doubled) value = undouble(value);
        if (i < row.size() && row[i] != ',') return Outcome::kBad;
      } else {
        const std::size_t comma = FindEither(row, i, ',', '"');
        const std::size_t end = comma == std::string_view::npos ? row.size() : comma;
        if (comma != std::string_view::npos && row[comma] == '"') return Outcome::kBad;  // a quote inside
        value = row.substr(i, end - i);
        i = end;
      }
      if (n < kMaxColumns) columns_[n] = value;
      ++n;
      if (i >= row.size()) break;
      ++i;  // the comma
    }
    if (n < kMinColumns || !isTime(columns_[0])) return Outcome::kBad;
    if (!Is(columns_[11], "LOG")) return Outcome::kOther;
    std::string_view query, duration;
    if (!PgStatement(columns_[13], query, duration)) return Outcome::kOther;
    r.query = query;
    SetField(r, Field::kTime, columns_[0]);
    SetField(r, Field::kUser, columns_[1]);
    SetField(r, Field::kDb, columns_[2]);
    SetField(r, Field::kPid, columns_[3]);
    SetField(r, Field::kClient, columns_[4]);
    SetField(r, Field::kSession, columns_[5]);
    SetField(r, Field::kApp, columns_[22]);
    SetField(r, Field::kDurationMs, duration);
    return Outcome::kRecord;
  }

 private:
  // "2026-12-16 08:34:00.069 UTC": enough to tell a row from other text.
  static bool isTime(std::string_view s) {
    return s.size() >= 19 && IsDigit(s[0]) && IsDigit(s[3]) && s[4] == '-' && s[7] == '-' && s[10] == ' ' &&
           s[13] == ':';
  }

  // Runs between pairs are copied whole.
  std::string_view undouble(std::string_view quoted) {
    const std::size_t start = unquoted_.size();
    std::size_t k = 0;
    for (;;) {
      const std::size_t q = quoted.find('"', k);
      if (q == std::string_view::npos) {
        unquoted_.append(quoted.substr(k));
        break;
      }
      unquoted_.append(quoted.substr(k, q + 1 - k));
      k = q + 2;  // past the second of the pair
      if (k >= quoted.size()) break;
    }
    return std::string_view(unquoted_).substr(start);
  }

  std::array<std::string_view, kMaxColumns> columns_{};
  std::string unquoted_;
};

}  // namespace

std::unique_ptr<Parser> NewPgCsvParser() { return std::make_unique<PgCsvParser>(); }

}  // namespace tw::logs
