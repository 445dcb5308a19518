// redis-monitor: the output of Redis's MONITOR command (redis-cli monitor).
//
//   OK
//   1797336734.774643 [0 127.0.0.1:50312] "SET" "key:1" "a \"b\""
//   1797336734.774700 [0 unix:/run/redis.sock] "GET" "key:1"
//   1797336734.774800 [3 [::1]:6379] "PING"
//   1797336734.774900 [0 lua] "GET" "k"           (run by a script)
//
// Every argument is quoted with the escapes \\ \" \n \r \t \a \b \xNN. A
// record is the arguments unescaped and joined by single blanks, the form
// the Redis digest reads. Commands run by scripts are no records unless
// asked for: the script's own EVAL is one already.
#include "core/logs/formats.h"

namespace tw::logs {
namespace {

int hexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class RedisMonitorParser final : public Parser {
 public:
  explicit RedisMonitorParser(bool lua) : lua_(lua) {}

  std::size_t Frame(std::string_view data, bool atEnd, std::uint64_t& lines) override {
    lines = 1;
    const std::size_t end = LineEnd(data, 0);
    if (end != std::string_view::npos) return end;
    return atEnd ? data.size() : 0;
  }

  Outcome Parse(std::string_view entry, Record& r) override {
    std::string_view line = Chomp(entry);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line == "OK") return Outcome::kOther;  // redis-cli's answer to MONITOR
    // "<seconds>.<micros> [<db> <client>] "
    std::size_t i = 0;
    while (i < line.size() && IsDigit(line[i])) ++i;
    if (i == 0 || i >= line.size() || line[i] != '.') return Outcome::kBad;
    ++i;
    const std::size_t fracStart = i;
    while (i < line.size() && IsDigit(line[i])) ++i;
    if (i == fracStart) return Outcome::kBad;
    const std::string_view time = line.substr(0, i);
    if (line.substr(i, 2) != " [") return Outcome::kBad;
    i += 2;
    const std::size_t dbStart = i;
    while (i < line.size() && IsDigit(line[i])) ++i;
    if (i == dbStart || i >= line.size() || line[i] != ' ') return Outcome::kBad;
    const std::string_view db = line.substr(dbStart, i - dbStart);
    ++i;
    // The client may hold brackets itself ("[::1]:6379"); the arguments start after "] \"".
    const std::size_t close = line.find("] \"", i);
    if (close == std::string_view::npos) return Outcome::kBad;
    const std::string_view client = line.substr(i, close - i);
    i = close + 2;
    query_.clear();
    query_.reserve(line.size());
    for (;;) {
      if (i >= line.size() || line[i] != '"') return Outcome::kBad;
      ++i;
      for (;;) {
        if (i >= line.size()) return Outcome::kBad;  // cut off inside an argument
        const char c = line[i++];
        if (c == '"') break;
        if (c != '\\') {
          query_ += c;
          continue;
        }
        if (i >= line.size()) return Outcome::kBad;
        const char e = line[i++];
        switch (e) {
          case 'n': query_ += '\n'; break;
          case 'r': query_ += '\r'; break;
          case 't': query_ += '\t'; break;
          case 'a': query_ += '\a'; break;
          case 'b': query_ += '\b'; break;
          case 'x': {
            const int hi = i < line.size() ? hexValue(line[i]) : -1;
            const int lo = i + 1 < line.size() ? hexValue(line[i + 1]) : -1;
            if (hi < 0 || lo < 0) return Outcome::kBad;
            query_ += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
          }
          default: query_ += e; break;  // \\ and \" stand for themselves
        }
      }
      if (i == line.size()) break;
      if (line[i] != ' ') return Outcome::kBad;
      ++i;
      query_ += ' ';
    }
    if (client == "lua" && !lua_) return Outcome::kOther;
    r.query = query_;
    SetField(r, Field::kTime, time);
    SetField(r, Field::kRedisDb, db);
    SetField(r, Field::kClient, client);
    return Outcome::kRecord;
  }

 private:
  bool lua_;
  std::string query_;
};

}  // namespace

std::unique_ptr<Parser> NewRedisMonitorParser(bool lua) { return std::make_unique<RedisMonitorParser>(lua); }

}  // namespace tw::logs
