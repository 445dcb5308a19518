// mysql-slow: the slow query log of MariaDB and MySQL 8.
//
// An entry is a block of comment lines, then the statement:
//   # Time: 261216  8:34:38              (MariaDB: only when the second changes;
//                                          MySQL 8: every entry, ISO time)
//   # User@Host: app[app] @ web1 [10.0.0.5]   (MySQL 8 adds "Id: N")
//   # Thread_id: 8  Schema: shop  QC_hit: No    (MariaDB)
//   # Query_time: 0.000426  Lock_time: 0.000000  Rows_sent: 1  Rows_examined: 1
//   # Rows_affected: 0  Bytes_sent: 66, "#", "# explain: ..."   (MariaDB, read past)
//   use `shop`;                          (the server's, when the database changed)
//   SET timestamp=1797410078;
//   SELECT ... ;                         (over any number of lines)
// A new entry starts at "# Time:", or at "# User@Host:" unless the block so
// far is a "# Time:" line alone, or at a banner line.
//
// The query is the statement without the one ";" the server appends. The
// server's "use" line gives the database, as "Schema:" does; a client's own
// "use" statement comes after "SET timestamp" and is a record.
#include "core/logs/formats.h"

namespace tw::logs {
namespace {

bool startsWith(std::string_view s, std::string_view p) { return s.starts_with(p); }

// Every statement line is asked whether it is a banner line; they all start
// with "T" ("Tcp port:", "Time") or end with ':' ("... started with:").
bool mayBeBanner(std::string_view line) { return !line.empty() && (line[0] == 'T' || line.back() == ':'); }

constexpr std::uint32_t bit(Field f) { return 1u << static_cast<int>(f); }
constexpr std::uint32_t kTimeBit = bit(Field::kTime);
constexpr std::uint32_t kUserHostBits = bit(Field::kUser) | bit(Field::kClient) | bit(Field::kPid) | bit(Field::kSession);
constexpr std::uint32_t kPairBits = bit(Field::kPid) | bit(Field::kSession) | bit(Field::kDb) |
                                    bit(Field::kDurationMs) | bit(Field::kLockMs) | bit(Field::kRowsSent) |
                                    bit(Field::kRowsExamined);

class MysqlSlowParser final : public Parser {
 public:
  std::size_t Frame(std::string_view data, bool atEnd, std::uint64_t& lines) override {
    lines = 0;
    std::size_t end = 0;
    bool timeOnly = true;  // the block so far is "# Time:" lines
    framed_ = data.data();
    lineEnds_ = 0;
    for (;;) {
      const std::size_t next = LineEnd(data, end);
      const std::string_view line =
          next == std::string_view::npos ? data.substr(end) : data.substr(end, next - 1 - end);
      if (lines > 0) {
        if (next == std::string_view::npos && !atEnd) return 0;
        if (line.starts_with('#') ? startsWith(line, "# Time: ") || (startsWith(line, "# User@Host: ") && !timeOnly)
                                  : mayBeBanner(line) && IsMysqlBanner(line)) {
          return end;
        }
      } else if (IsMysqlBanner(line)) {
        if (next == std::string_view::npos && !atEnd) return 0;
        lines = 1;
        return next == std::string_view::npos ? data.size() : next;
      }
      if (!startsWith(line, "# Time: ")) timeOnly = false;
      if (next == std::string_view::npos) {
        if (!atEnd) return 0;
        ++lines;
        return data.size();
      }
      ++lines;
      end = next;
      if (lineEnds_ < lineEnd_.size()) lineEnd_[lineEnds_++] = end - 1;
      if (end == data.size()) return atEnd ? end : 0;
    }
  }

  Outcome Parse(std::string_view entry, Record& r) override {
    entry = Chomp(entry);
    // The line ends Frame found for this entry, so its header is not searched twice.
    const std::size_t known = entry.data() == framed_ ? lineEnds_ : 0;
    if (IsMysqlBanner(entry.substr(0, known > 0 ? lineEnd_[0] : entry.find('\n')))) return Outcome::kOther;
    std::string_view user, client, id, db, queryTime, lockTime, rowsSent, rowsExamined, useDb, stamp;
    bool header = false;
    std::size_t pos = 0, bodyAt = std::string_view::npos;
    for (std::size_t k = 0; pos < entry.size(); ++k) {
      std::size_t nl = k < known ? lineEnd_[k] : entry.find('\n', pos);
      if (nl == std::string_view::npos) nl = entry.size();
      const std::string_view line = entry.substr(pos, nl - pos);
      if (line.starts_with('#')) {
        header = true;
        // Only what the wanted fields need: the rest of the block is read past.
        if (HasPrefix(line, "# Time: ")) {
          if (wanted_ & kTimeBit) time_.assign(line.substr(8));
        } else if (HasPrefix(line, "# User@Host: ")) {
          if (wanted_ & kUserHostBits) userHost(line.substr(13), user, client, id);
        } else if ((wanted_ & kPairBits) != 0 && (HasPrefix(line, "# Thread_id: ") || HasPrefix(line, "# Query_time: "))) {
          pairs(line, [&](std::string_view key, std::string_view value) {
            if (key == "Thread_id:") id = value;
            else if (key == "Schema:") db = value;
            else if (key == "Query_time:") queryTime = value;
            else if (key == "Lock_time:") lockTime = value;
            else if (key == "Rows_sent:") rowsSent = value;
            else if (key == "Rows_examined:") rowsExamined = value;
          });
        }
      } else if (line.starts_with("SET timestamp=") && line.ends_with(";")) {
        stamp = line.substr(14, line.size() - 15);
        bodyAt = nl + 1;
        break;
      } else if (stamp.empty() && useDb.empty() && line.starts_with("use ") && line.ends_with(";")) {
        useDb = line.substr(4, line.size() - 5);
        if (useDb.size() >= 2 && useDb.front() == '`' && useDb.back() == '`') useDb = useDb.substr(1, useDb.size() - 2);
      } else {
        bodyAt = pos;  // a statement without "SET timestamp"
        break;
      }
      pos = nl + 1;
    }
    if (!header) return Outcome::kBad;
    if (bodyAt >= entry.size()) return Outcome::kOther;
    std::string_view query = entry.substr(bodyAt);
    if (query.ends_with(';')) query.remove_suffix(1);
    // MySQL logs commands that are no statements as comments.
    if (query.empty() || query.starts_with("# administrator command: ")) return Outcome::kOther;
    r.query = query;
    SetField(r, Field::kTime, time_.empty() ? stamp : std::string_view(time_));
    SetField(r, Field::kUser, user);
    SetField(r, Field::kClient, client);
    SetField(r, Field::kPid, id);
    SetField(r, Field::kSession, id);
    SetField(r, Field::kDb, db.empty() ? useDb : db);
    if (!queryTime.empty()) SetField(r, Field::kDurationMs, millis(queryTime, duration_));
    if (!lockTime.empty()) SetField(r, Field::kLockMs, millis(lockTime, lock_));
    SetField(r, Field::kRowsSent, rowsSent);
    SetField(r, Field::kRowsExamined, rowsExamined);
    return Outcome::kRecord;
  }

  void Reset() override { time_.clear(); }

 private:
  // "Key: value  Key2: value2": a word ending in ':' and the word after it
  // (empty when the next word is a key too, as in "Schema:   QC_hit: No").
  template <typename F>
  static void pairs(std::string_view line, F&& f) {
    std::size_t i = 1;
    std::string_view key;
    while (i < line.size()) {
      while (i < line.size() && line[i] == ' ') ++i;
      const std::size_t start = i;
      while (i < line.size() && line[i] != ' ') ++i;
      const std::string_view word = line.substr(start, i - start);
      if (word.empty()) break;
      if (word.back() == ':') {
        if (!key.empty()) f(key, std::string_view());
        key = word;
      } else if (!key.empty()) {
        f(key, word);
        key = {};
      }
    }
    if (!key.empty()) f(key, std::string_view());
  }

  // "root[root] @ localhost []", "app[app] @ web1 [10.0.0.5]", MySQL 8: "...  Id:     8".
  static void userHost(std::string_view s, std::string_view& user, std::string_view& client, std::string_view& id) {
    const std::size_t bracket = s.find('[');
    user = s.substr(0, bracket == std::string_view::npos ? s.find(' ') : bracket);
    const std::size_t at = s.find(" @ ");
    if (at != std::string_view::npos) {
      std::string_view rest = s.substr(at + 3);
      const std::size_t open = rest.find('[');
      std::string_view host = rest.substr(0, open);
      while (!host.empty() && host.back() == ' ') host.remove_suffix(1);
      std::string_view ip;
      if (open != std::string_view::npos) {
        const std::size_t close = rest.find(']', open);
        if (close != std::string_view::npos) ip = rest.substr(open + 1, close - open - 1);
      }
      client = ip.empty() ? host : ip;
    }
    const std::size_t idAt = s.find(" Id: ");
    if (idAt != std::string_view::npos) {
      std::string_view v = s.substr(idAt + 5);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      std::size_t n = 0;
      while (n < v.size() && IsDigit(v[n])) ++n;
      id = v.substr(0, n);
    }
  }

  static std::string_view millis(std::string_view seconds, std::array<char, 80>& buf) {
    const std::size_t n = SecondsToMillis(seconds, buf.data(), buf.size());
    return std::string_view(buf.data(), n);
  }

  std::string time_;
  std::array<char, 80> duration_{}, lock_{};
  const char* framed_ = nullptr;
  std::array<std::size_t, 16> lineEnd_{};  // offsets of the line feeds of the entry framed last
  std::size_t lineEnds_ = 0;
};

}  // namespace

std::unique_ptr<Parser> NewMysqlSlowParser() { return std::make_unique<MysqlSlowParser>(); }

}  // namespace tw::logs
