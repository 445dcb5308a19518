// The record loop of tw-query-report.
//
// Each record is digested in process (digest_config.cc) and counted
// (aggregate.cc); logs are read on a second thread (batches.cc). Nothing is
// written until the inputs end, so there is nothing to flush before a read.
// Messages (an input that cannot be read, a record an engine failed on) go
// to standard error in the order of the records, from this thread only,
// after the progress line is cleared; the report covers every record read.
#include "tools/tw-query-report/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "tools/tw-query-report/batches.h"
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

// Logs: read and parsed on a thread of their own (batches.cc), digested and
// counted here.
void readLogs(const RunOptions& o, Aggregator& counts, Messages& say, Tally& t) {
  BatchReader reader(o.inputs, o.reader);
  Digester digester(o.settings);
  Digester::Result d;
  Facts facts;
  Fields fields{};
  facts.fields = &fields;
  for (;;) {
    Batch* b = reader.Next();
    std::size_t said = 0;
    for (std::size_t i = 0; i < b->entries.size(); ++i) {
      for (; said < b->messages.size() && b->messages[said].first == i; ++said) {
        say.Say(b->messages[said].second);
        t.status = 1;
      }
      const Batch::Entry& e = b->entries[i];
      ++t.records;
      const std::string_view query = b->Query(e);
      // Any fault inside an engine costs this record only, as in tw-query-id.
      try {
        if (!digester.Digest(query, o.mode.value_or(FormatEngine(e.format)), d)) {
          ++t.empty;
          continue;
        }
      } catch (const std::exception& ex) {
        say.Say(std::string(b->File(e)) + ":" + std::to_string(e.line) + ": failed to digest query: " + ex.what());
        ++t.failed;
        t.status = 1;
        continue;
      }
      b->FieldsOf(e, fields);
      facts.id = d.id;
      facts.verb = d.verb;
      facts.digest = d.digest;
      facts.query = query;
      counts.Add(facts);
    }
    for (; said < b->messages.size(); ++said) {
      say.Say(b->messages[said].second);
      t.status = 1;
    }
    if (say.progressOn()) say.progress().Update(b->bytesRead, b->totalBytes, t.records);
    if (b->last) {
      // As tw-log-records: after -strict stopped, no count of skipped lines.
      for (const logs::Reader::Skipped& sk : b->skipped) {
        t.skipped += sk.lines;
        if (b->stopped) continue;
        say.Say("skipped " + std::to_string(sk.lines) + " lines that were not " +
                std::string(logs::FormatName(sk.format)) + " entries");
      }
      reader.Done(b);
      return;
    }
    reader.Done(b);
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
