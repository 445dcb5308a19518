// pg-stderr: PostgreSQL's text log, as written to stderr or by the logging
// collector. Each entry is a line that starts with log_line_prefix, then a
// severity and the message; a message of several lines goes on in lines that
// start with a TAB (PostgreSQL puts one after every line feed of it). A
// carriage return inside a statement is part of it and is kept.
//
// Records: LOG entries whose message is a statement (see PgStatement). Every
// other entry of the log is no record and no fault: connections, errors and
// the "STATEMENT:" line after them, DETAIL/CONTEXT/HINT lines, processes
// without a session. A line the prefix does not match is not an entry.
#include "core/logs/formats.h"

namespace tw::logs {
namespace {

class PgStderrParser final : public Parser {
 public:
  explicit PgStderrParser(std::string_view prefix) : prefix_(prefix) {}

  std::size_t Frame(std::string_view data, bool atEnd, std::uint64_t& lines) override {
    lines = 0;
    std::size_t end = 0;
    for (;;) {
      const std::size_t next = LineEnd(data, end);
      if (next == std::string_view::npos) {
        if (!atEnd) return 0;
        ++lines;
        return remember(data, data.size(), lines);
      }
      ++lines;
      end = next;
      if (end == data.size()) {
        if (!atEnd) return 0;  // a continuation may follow
        return remember(data, end, lines);
      }
      if (data[end] != '\t') return remember(data, end, lines);
    }
  }

  Outcome Parse(std::string_view entry, Record& r) override {
    // The entry just framed needs no second look for its line feeds.
    const bool oneLine = entry.data() == framed_ && entry.size() == framedSize_
                             ? framedLines_ == 1
                             : entry.find('\n') >= entry.size() - 1;
    PgPrefix::Values v;
    // Without any prefix field wanted, the prefix is only matched.
    constexpr std::uint32_t kPrefixFields =
        1u << static_cast<int>(Field::kTime) | 1u << static_cast<int>(Field::kUser) |
        1u << static_cast<int>(Field::kDb) | 1u << static_cast<int>(Field::kPid) |
        1u << static_cast<int>(Field::kSession) | 1u << static_cast<int>(Field::kApp) |
        1u << static_cast<int>(Field::kClient);
    const std::ptrdiff_t at = prefix_.Match(entry, (wanted_ & kPrefixFields) != 0 ? &v : nullptr);
    if (at < 0) return Outcome::kBad;
    std::string_view message = entry.substr(static_cast<std::size_t>(at));
    if (!HasPrefix(message, "LOG:  ")) return Outcome::kOther;
    message.remove_prefix(6);
    // log_error_verbosity = verbose puts the SQLSTATE first: "LOG:  00000: statement: ...".
    if (message.size() > 7 && message.substr(5, 2) == ": " && IsDigit(message[0])) message.remove_prefix(7);
    message = Chomp(message);
    if (!oneLine) {
      // Continuation lines: drop the TAB after each line feed.
      text_.clear();
      std::size_t from = 0;
      for (;;) {
        const std::size_t lf = message.find('\n', from);
        if (lf == std::string_view::npos) {
          text_.append(message.substr(from));
          break;
        }
        text_.append(message.substr(from, lf + 1 - from));
        from = lf + 1;
        if (from < message.size() && message[from] == '\t') ++from;
      }
      message = text_;
    }
    std::string_view query, duration;
    if (!PgStatement(message, query, duration)) return Outcome::kOther;
    r.query = query;
    SetField(r, Field::kTime, v.time);
    SetField(r, Field::kUser, v.user);
    SetField(r, Field::kDb, v.db);
    SetField(r, Field::kPid, v.pid);
    SetField(r, Field::kSession, v.session);
    SetField(r, Field::kApp, v.app);
    SetField(r, Field::kDurationMs, duration);
    SetField(r, Field::kClient, client(v));
    return Outcome::kRecord;
  }

 private:
  std::size_t remember(std::string_view data, std::size_t size, std::uint64_t lines) {
    framed_ = data.data();
    framedSize_ = size;
    framedLines_ = lines;
    return size;
  }

  // %r writes "host(port)"; csvlog and jsonlog write host:port, and so does this.
  std::string_view client(const PgPrefix::Values& v) {
    std::string_view c = v.client;
    if (!v.clientIsHostPort || c.empty() || c.back() != ')') return c;
    const std::size_t open = c.rfind('(');
    if (open == std::string_view::npos) return c;
    client_.assign(c.substr(0, open));
    client_ += ':';
    client_.append(c.substr(open + 1, c.size() - open - 2));
    return client_;
  }

  PgPrefix prefix_;
  std::string text_, client_;
  const char* framed_ = nullptr;
  std::size_t framedSize_ = 0;
  std::uint64_t framedLines_ = 0;
};

}  // namespace

std::unique_ptr<Parser> NewPgStderrParser(std::string_view prefix) {
  return std::make_unique<PgStderrParser>(prefix);
}

}  // namespace tw::logs
