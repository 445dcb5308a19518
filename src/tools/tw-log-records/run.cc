// The record loop of tw-log-records.
//
// Output is buffered and written when it passes 256 KiB, before every read of
// input (which may block: a live `redis-cli monitor | tw-log-records` shows
// each command as it comes), before every message and at the end. A field
// never holds the field separator (TAB), a line break, NUL or the record
// separator: each becomes a blank. A query keeps its bytes, but a NUL or the
// record separator inside it becomes a blank, so that a record stays whole.
#include "tools/tw-log-records/run.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tw::logrecords {
namespace {

constexpr std::size_t kFlushAt = 256 * 1024;

class Output {
 public:
  Output(int outFd, int errFd) : outFd_(outFd), errFd_(errFd) { buf_.reserve(kFlushAt * 2); }

  std::string& buffer() { return buf_; }
  bool failed() const { return failed_; }

  // False once a write has failed (its message written).
  bool flush() {
    if (failed_) return false;
    std::size_t done = 0;
    while (done < buf_.size()) {
      const ssize_t n = ::write(outFd_, buf_.data() + done, buf_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failed_ = true;
        buf_.clear();
        writeAll(errFd_, "error writing output: " + std::string(std::strerror(errno)) + "\n");
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    buf_.clear();
    return true;
  }

  // Messages come after every record before them.
  void message(const std::string& text) {
    flush();
    writeAll(errFd_, text + "\n");
  }

  static void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  int outFd_, errFd_;
  bool failed_ = false;
  std::string buf_;
};

// Appends a field, each byte of `bad` (a 256-entry table) replaced by a blank.
void appendField(std::string& out, std::string_view text, const bool* bad) {
  const std::size_t start = out.size();
  out.append(text);
  char* p = out.data() + start;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (bad[static_cast<unsigned char>(p[i])]) p[i] = ' ';
  }
}

// Replaces every `c` in p[0, n) by a blank; memchr, as queries are long and
// such bytes rare.
void blankOut(char* p, std::size_t n, char c) {
  const char* end = p + n;
  while ((p = static_cast<char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)))) != nullptr) *p++ = ' ';
}

void appendQuery(std::string& out, std::string_view query, char sep) {
  const std::size_t start = out.size();
  out.append(query);
  blankOut(out.data() + start, query.size(), '\0');
  if (sep != '\0') blankOut(out.data() + start, query.size(), sep);
}

}  // namespace

int Run(const RunOptions& o, int outFd, int errFd) {
  Output out(outFd, errFd);
  logs::Reader reader(o.inputs, o.reader);
  std::uint64_t records = 0;
  logs::Progress progress(errFd);
  reader.SetBeforeRead([&] {
    out.flush();
    if (o.progress) progress.Update(reader, records);
  });
  // Bytes that may not stay inside a field.
  bool fieldBad[256] = {};
  for (unsigned char c : {'\t', '\n', '\r', '\0'}) fieldBad[c] = true;
  fieldBad[o.recordSep] = true;
  const char sep = static_cast<char>(o.recordSep);

  int status = 0;
  bool stopped = false;  // by -strict
  logs::Record r;
  for (;;) {
    const logs::Reader::Status s = reader.Next(r);
    if (s == logs::Reader::Status::kEnd) break;
    if (s == logs::Reader::Status::kRecord) {
      ++records;
      std::string& buf = out.buffer();
      for (logs::Field f : o.fields) {
        appendField(buf, r.Get(f), fieldBad);
        buf += '\t';
      }
      appendQuery(buf, r.query, sep);
      buf += sep;
      if (buf.size() >= kFlushAt && !out.flush()) break;
      continue;
    }
    if (o.progress) progress.Clear();
    out.message(reader.Message());
    status = 1;
    if (s == logs::Reader::Status::kBadLine) {
      stopped = true;
      break;
    }
  }
  if (o.progress) progress.Clear();
  if (!out.flush()) return 1;
  for (const logs::Reader::Skipped& sk : stopped ? std::vector<logs::Reader::Skipped>() : reader.SkippedLines()) {
    out.message("skipped " + std::to_string(sk.lines) + " lines that were not " +
                std::string(logs::FormatName(sk.format)) + " entries");
  }
  return out.failed() ? 1 : status;
}

}  // namespace tw::logrecords
