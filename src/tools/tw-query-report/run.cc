// The record loop of tw-query-report.
//
// Each record is digested in process (digest_config.cc) and counted
// (aggregate.cc); nothing is written until the inputs end, so there is
// nothing to flush before a read. Messages (an input that cannot be read, a
// record an engine failed on) go to standard error as they come, after the
// progress line is cleared, and the report still covers every record read.
#include "tools/tw-query-report/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "tools/tw-query-report/report.h"

namespace tw::queryreport {
namespace {

bool writeAll(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

class Messages {
 public:
  Messages(int fd, bool progress) : fd_(fd), progressOn_(progress), progress_(fd) {}
  logs::Progress& progress() { return progress_; }
  bool progressOn() const { return progressOn_; }
  void Say(const std::string& text) {
    if (progressOn_) progress_.Clear();
    writeAll(fd_, text + "\n");
  }
  void Done() {
    if (progressOn_) progress_.Clear();
  }

 private:
  int fd_;
  bool progressOn_;
  logs::Progress progress_;
};

struct Tally {
  std::uint64_t records = 0;  // read, with or without an ID
  std::uint64_t empty = 0, failed = 0, skipped = 0;
  int status = 0;
};

void readLogs(const RunOptions& o, Aggregator& counts, Messages& say, Tally& t) {
  logs::Reader reader(o.inputs, o.reader);
  reader.SetBeforeRead([&] {
    if (say.progressOn()) say.progress().Update(reader, t.records);
  });
  Digester digester(o.sqlFlags);
  Digester::Result d;
  Facts facts;
  logs::Record r;
  bool stopped = false;  // by -strict: as tw-log-records, no count of skipped lines then
  for (;;) {
    const logs::Reader::Status s = reader.Next(r);
    if (s == logs::Reader::Status::kEnd) break;
    if (s != logs::Reader::Status::kRecord) {
      say.Say(reader.Message());
      t.status = 1;
      if (s == logs::Reader::Status::kBadLine) {
        stopped = true;
        break;
      }
      continue;
    }
    ++t.records;
    // Any fault inside an engine costs this record only, as in tw-query-id.
    try {
      if (!digester.Digest(r.query, o.mode.value_or(FormatEngine(r.format)), d)) {
        ++t.empty;
        continue;
      }
    } catch (const std::exception& e) {
      say.Say(std::string(r.file) + ":" + std::to_string(r.line) + ": failed to digest query: " + e.what());
      ++t.failed;
      t.status = 1;
      continue;
    }
    facts.id = d.id;
    facts.verb = d.verb;
    facts.digest = d.digest;
    facts.query = r.query;
    facts.fields = &r.fields;
    counts.Add(facts);
  }
  for (const logs::Reader::Skipped& sk : reader.SkippedLines()) {
    t.skipped += sk.lines;
    if (stopped) continue;
    say.Say("skipped " + std::to_string(sk.lines) + " lines that were not " + std::string(logs::FormatName(sk.format)) +
            " entries");
  }
}

void readIdLines(const RunOptions& o, Aggregator& counts, Messages& say, Tally& t) {
  IdLineReader reader(o.inputs, o.layout, o.strict);
  reader.SetBeforeRead([&] {
    if (say.progressOn()) say.progress().Update(reader.BytesRead(), reader.TotalBytes(), t.records);
  });
  IdLine line;
  std::string_view file;
  std::uint64_t number = 0;
  Facts facts;
  for (;;) {
    const logs::Reader::Status s = reader.Next(line, file, number);
    if (s == logs::Reader::Status::kEnd) break;
    if (s != logs::Reader::Status::kRecord) {
      say.Say(reader.Message());
      t.status = 1;
      if (s == logs::Reader::Status::kBadLine) break;
      continue;
    }
    ++t.records;
    facts.id = line.id;
    facts.verb = o.layout.showVerb ? std::optional<std::string_view>(line.verb) : std::nullopt;
    facts.digest = o.layout.showDigest ? std::optional<std::string_view>(line.digest) : std::nullopt;
    facts.query = std::nullopt;
    facts.fields = &line.fields;
    counts.Add(facts);
  }
  t.skipped = reader.SkippedLines();
  if (t.skipped > 0 && !o.strict) say.Say("skipped " + std::to_string(t.skipped) + " lines that were not lines of tw-query-id output");
}

}  // namespace

int Run(const RunOptions& o, int outFd, int errFd) {
  Messages say(errFd, o.progress);
  Aggregator counts(o.maxIds);
  Tally t;
  if (o.idLines) {
    readIdLines(o, counts, say, t);
  } else {
    readLogs(o, counts, say, t);
  }
  say.Done();
  if (counts.summary().untrackedRecords > 0) {
    say.Say("more than " + std::to_string(o.maxIds) + " distinct query IDs: the " +
            std::to_string(counts.summary().untrackedRecords) + " records of later IDs are counted under \"other\"");
  }

  const Ranking ranking = counts.Rank(o.sort, o.top);
  const ReportInput in{counts, ranking, o.sort, o.top, o.maxIds, t.skipped, t.empty, t.failed};
  std::string out;
  if (o.json) {
    WriteJson(in, out);
  } else {
    WriteText(in, out);
  }
  if (!writeAll(outFd, out)) {
    say.Say("error writing output: " + std::string(std::strerror(errno)));
    t.status = 1;
  }
  if (!o.html.empty()) {
    out.clear();
    WriteHtml(in, out);
    const int fd = ::open(o.html.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !writeAll(fd, out)) {
      say.Say("cannot write " + o.html + ": " + std::strerror(errno));
      t.status = 1;
    }
    if (fd >= 0 && ::close(fd) != 0) {
      say.Say("cannot write " + o.html + ": " + std::strerror(errno));
      t.status = 1;
    }
  }
  return t.status;
}

}  // namespace tw::queryreport
