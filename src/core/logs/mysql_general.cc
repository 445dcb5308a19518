// mysql-general: the general query log of MariaDB and MySQL 8.
//
// An entry is a header line and, for a statement over several lines, the
// lines after it up to the next header or banner. The header is
//   MariaDB:  "261216  8:34:38\t     3 Query\tSELECT 1"   (YYMMDD H:MM:SS)
//             "\t\t     3 Query\tSELECT 1"                (same second: no time)
//   MySQL 8:  "2026-12-16T08:34:38.123456Z\t    3 Query\tSELECT 1"
// A line inside a statement that looks exactly like a header is taken for
// one: nothing in the log tells them apart.
//
// Records: Query and Execute entries as logged (an SQL-level EXECUTE gives
// both its Query line and the server's Execute line, which carries the
// statement with its values). Connect, Init DB and Quit are no records but
// tell who is behind a connection: user, host and database are kept per
// connection id until its Quit.
#include <unordered_map>

#include "core/logs/formats.h"

namespace tw::logs {
namespace {

// Connections whose Quit was never logged (a log cut in the middle) would
// pile up; past this many the table starts afresh.
constexpr std::size_t kMaxConnections = 100000;

struct Header {
  std::string_view time, id, command, argument;  // argument: rest of the first line
  std::size_t argumentAt = 0;
};

bool mariadbTime(std::string_view l) {
  // "261216  8:34:38" or "261216 18:34:38"
  if (l.size() < 16) return false;
  for (int k = 0; k < 6; ++k) if (!IsDigit(l[k])) return false;
  return l[6] == ' ' && (l[7] == ' ' || IsDigit(l[7])) && IsDigit(l[8]) && l[9] == ':' && IsDigit(l[10]) &&
         IsDigit(l[11]) && l[12] == ':' && IsDigit(l[13]) && IsDigit(l[14]) && l[15] == '\t';
}

bool isoTime(std::string_view l) {
  return l.size() > 19 && IsDigit(l[0]) && IsDigit(l[3]) && l[4] == '-' && l[7] == '-' && l[10] == 'T' &&
         l[13] == ':';
}

// Parses the header of `line`; false when it is none.
bool parseHeader(std::string_view line, Header& h) {
  std::size_t i;
  if (line.starts_with("\t\t")) {
    h.time = {};
    i = 2;
  } else if (mariadbTime(line)) {
    h.time = line.substr(0, 15);
    i = 16;
  } else if (isoTime(line)) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return false;
    h.time = line.substr(0, tab);
    i = tab + 1;
  } else {
    return false;
  }
  while (i < line.size() && line[i] == ' ') ++i;
  const std::size_t idStart = i;
  while (i < line.size() && IsDigit(line[i])) ++i;
  if (i == idStart || i - idStart > 19 || i >= line.size() || line[i] != ' ') return false;
  h.id = line.substr(idStart, i - idStart);
  ++i;
  const std::size_t cmdStart = i;
  // A command is one or two words of letters ("Query", "Init DB", "Close stmt").
  if (i >= line.size() || !(line[i] >= 'A' && line[i] <= 'Z')) return false;
  while (i < line.size() && line[i] != '\t') {
    const char c = line[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' || c == '_')) return false;
    ++i;
  }
  h.command = line.substr(cmdStart, i - cmdStart);
  h.argumentAt = i < line.size() ? i + 1 : i;
  h.argument = line.substr(h.argumentAt);
  return true;
}

bool startsEntry(std::string_view line) {
  Header h;
  return parseHeader(line, h) || IsMysqlBanner(line);
}

class MysqlGeneralParser final : public Parser {
 public:
  std::size_t Frame(std::string_view data, bool atEnd, std::uint64_t& lines) override {
    lines = 0;
    std::size_t end = 0;
    for (;;) {
      const std::size_t next = LineEnd(data, end);
      if (next == std::string_view::npos) {
        if (!atEnd) return 0;
        ++lines;
        return data.size();
      }
      ++lines;
      end = next;
      if (end == data.size()) return atEnd ? end : 0;
      // The next line must be whole to tell whether it starts an entry.
      const std::size_t after = LineEnd(data, end);
      std::string_view line;
      if (after == std::string_view::npos) {
        if (!atEnd) return 0;
        line = data.substr(end);
      } else {
        line = data.substr(end, after - 1 - end);
      }
      if (startsEntry(line)) return end;
    }
  }

  Outcome Parse(std::string_view entry, Record& r) override {
    entry = Chomp(entry);
    const std::string_view first = entry.substr(0, entry.find('\n'));
    Header h;
    if (!parseHeader(first, h)) return IsMysqlBanner(first) ? Outcome::kOther : Outcome::kBad;
    if (!h.time.empty()) time_.assign(h.time);
    std::uint64_t id = 0;
    for (char c : h.id) id = id * 10 + static_cast<std::uint64_t>(c - '0');
    const std::string_view argument = entry.substr(h.argumentAt);
    if (h.command == "Query" || h.command == "Execute") {
      r.query = argument;
      SetField(r, Field::kTime, time_);
      SetField(r, Field::kPid, h.id);
      SetField(r, Field::kSession, h.id);
      if (auto it = connections_.find(id); it != connections_.end()) {
        SetField(r, Field::kUser, it->second.user);
        SetField(r, Field::kClient, it->second.host);
        SetField(r, Field::kDb, it->second.db);
      }
      return Outcome::kRecord;
    }
    if (h.command == "Connect") {
      connect(id, h.argument);
    } else if (h.command == "Init DB") {
      if (auto it = connections_.find(id); it != connections_.end()) it->second.db.assign(h.argument);
    } else if (h.command == "Quit") {
      connections_.erase(id);
    }
    return Outcome::kOther;
  }

  void Reset() override {
    time_.clear();
    connections_.clear();
  }

 private:
  struct Connection {
    std::string user, host, db;
  };

  // "root@localhost on shop using Socket"; a failed login logs other text.
  void connect(std::uint64_t id, std::string_view a) {
    const std::size_t at = a.find('@'), on = a.find(" on ");
    if (at == std::string_view::npos || on == std::string_view::npos || on < at) return;
    std::size_t using_ = a.find(" using ", on);
    if (using_ == std::string_view::npos) using_ = a.size();
    if (connections_.size() >= kMaxConnections) connections_.clear();
    Connection& c = connections_[id];
    c.user.assign(a.substr(0, at));
    c.host.assign(a.substr(at + 1, on - at - 1));
    c.db.assign(a.substr(on + 4, using_ - on - 4));
  }

  std::string time_;
  std::unordered_map<std::uint64_t, Connection> connections_;
};

}  // namespace

std::unique_ptr<Parser> NewMysqlGeneralParser() { return std::make_unique<MysqlGeneralParser>(); }

}  // namespace tw::logs
