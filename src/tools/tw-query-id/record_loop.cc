// The record loop: read records from each input in turn, split off
// pass-through fields, digest the query, write the ID line.
//
// Records are digested in place in the input buffer: the SQL engine
// rewrites the query over its own bytes, so the common path copies nothing
// and allocates nothing per record. Output is buffered and written out
// before any read of input that may wait, before every message on standard
// error, at the end of each input and at exit, so no line waits behind a
// slow producer.
//
// Nothing read is dropped without a word: a record yields its line or one
// message, and when the run must end early (a write error, memory running
// out) every line already made is written before the message.
#include "tools/tw-query-id/record_loop.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest/digest.h"
#include "core/ident/ident.h"
#include "core/redis/digest.h"
#include "tools/tw-query-id/io.h"

namespace tw::queryid {
namespace {

constexpr std::size_t kReadSize = 64 * 1024;
constexpr std::size_t kOutputFlushAt = 64 * 1024;

// Two hex digits per byte of the ID: half the steps of a digit at a time.
constexpr auto kHexPairs = [] {
  std::array<std::array<char, 2>, 256> t{};
  constexpr char kHex[] = "0123456789abcdef";
  for (int b = 0; b < 256; ++b) t[b] = {kHex[b >> 4], kHex[b & 0xF]};
  return t;
}();

// Splitting failed after `found` separators.
struct MissingFieldsError {
  std::int64_t found;
  std::string Error() const {
    if (found == 0) return "no separators found";
    return "only " + std::to_string(found) + " separator(s) found";
  }
};

enum class Mode { kSql, kRedis, kUnknown };

// Bytes of output not yet written, in one block reused for the whole run.
// A line is appended by asking room for all of it first (the only place
// that can fail, with bad_alloc, before anything is written), then copying
// its parts in: one check per line instead of one per part.
class OutputBuffer {
 public:
  explicit OutputBuffer(std::size_t capacity)
      : data_(static_cast<char*>(std::malloc(capacity))), capacity_(capacity) {
    if (data_ == nullptr) throw std::bad_alloc();
  }
  ~OutputBuffer() { std::free(data_); }
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // Room for `n` more bytes, at the end of the held ones.
  char* room(std::size_t n) {
    if (n > capacity_ - size_) grow(n);
    return data_ + size_;
  }
  void commit(std::size_t n) { size_ += n; }

  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  // Drops the first `n` bytes; the rest moves to the front.
  void drop(std::size_t n) {
    std::memmove(data_, data_ + n, size_ - n);
    size_ -= n;
  }

 private:
  void grow(std::size_t n) {
    const std::size_t capacity = std::max(capacity_ + capacity_ / 2, size_ + n);
    char* data = static_cast<char*>(std::realloc(data_, capacity));
    if (data == nullptr) throw std::bad_alloc();
    data_ = data;
    capacity_ = capacity;
  }

  char* data_;
  std::size_t size_ = 0, capacity_;
};

// The output buffer. It holds whole lines only, and goes out at line
// boundaries. Into a pipe no write may stop part way, or a kill could leave
// part of a line for the reader to take as an ID; a pipe write stops part
// way only while it waits for room. So a write into an empty pipe carries as
// many whole lines as the pipe holds, which it takes at once; into a pipe
// that still holds data, at most PIPE_BUF bytes, which the kernel writes all
// or nothing. (Writes of PIPE_BUF bytes alone would wake a fast reader for
// every 4 KiB: many times the cost of a few large writes.) Files and other
// outputs take the whole buffer in one write. A line longer than PIPE_BUF
// (only a long digest or long pass-through fields make one) cannot be
// written whole for certain; it goes out alone in one write, which an empty
// enough pipe takes at once.
class Writer {
 public:
  Writer(int outFd, int errFd) : outFd_(outFd), errFd_(errFd), out_(kOutputFlushAt * 2) {
    struct stat st {};
    pipe_ = ::fstat(outFd, &st) == 0 && S_ISFIFO(st.st_mode);
    if (pipe_) WidenPipe(outFd);
  }

  OutputBuffer& buffer() { return out_; }

  // Writes every line held. False after a failed write; the message is
  // already on standard error.
  bool flush() { return write(0); }

  bool flushIfFull() { return out_.size() < kOutputFlushAt || write(pipe_ ? PIPE_BUF : 0); }

  // Before a read of `inFd`: everything goes out if the read may wait. If
  // input is there already, lines for a pipe gather until flushIfFull sends
  // them: a pipe write may wake the reader, so a few large ones cost least.
  // `inputIsFile`: a read of a regular file never waits, no need to ask.
  bool flushBeforeRead(int inFd, bool inputIsFile) {
    if (out_.empty() || (pipe_ && (inputIsFile || inputReady(inFd)))) return true;
    return flush();
  }

  // Messages go out after every line before them.
  bool message(std::string_view text) {
    if (!flush()) return false;
    WriteAll(errFd_, text);  // nowhere left to report a failure to
    return true;
  }

  // Written without allocating: memory has run out. A very long file name
  // is cut short.
  void outOfMemory(std::string_view name, std::int64_t number) {
    if (!flush()) return;
    char text[1024];
    const int n = std::snprintf(text, sizeof text, "%.*s:%lld: out of memory\n",
                                static_cast<int>(std::min<std::size_t>(name.size(), 960)), name.data(),
                                static_cast<long long>(number));
    writeMessage(text, n, sizeof text);
  }

 private:
  // Writes lines until at most `keep` bytes are left (0: all of them).
  bool write(std::size_t keep) {
    std::string_view rest = out_.view();
    while (rest.size() > keep) {
      const std::size_t n = pipe_ && rest.size() > PIPE_BUF ? lineChunk(rest, pipeRoom()) : rest.size();
      if (const int error = WriteAll(outFd_, rest.substr(0, n))) {
        out_.clear();
        writeError(error);
        return false;
      }
      rest.remove_prefix(n);
    }
    out_.drop(out_.size() - rest.size());  // the lines kept move to the front
    return true;
  }

  // True when a read of `fd` would not wait: data, end of input or an error.
  static bool inputReady(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  void writeError(int error) {
    char text[256];
    const int n = std::snprintf(text, sizeof text, "error writing output: %s\n", std::strerror(error));
    writeMessage(text, n, sizeof text);
  }

  // How many bytes the next write into the pipe may carry without waiting
  // part way: all of an empty pipe's capacity, else PIPE_BUF. Between the
  // question and the write only the reader acts, and reading frees room;
  // another process writing into the same pipe at once could take the room,
  // so the whole-line promise is made for the pipe's only writer.
  std::size_t pipeRoom() const {
    int queued = 0;
    if (::ioctl(outFd_, FIONREAD, &queued) != 0 || queued != 0) return PIPE_BUF;
    const int capacity = ::fcntl(outFd_, F_GETPIPE_SZ);
    return capacity > PIPE_BUF ? static_cast<std::size_t>(capacity) : PIPE_BUF;
  }

  // The longest run of whole lines at the front of `rest` that fits in
  // `room` bytes, or the first line alone when it is longer.
  static std::size_t lineChunk(std::string_view rest, std::size_t room) {
    if (rest.size() <= room) return rest.size();  // the buffer ends at a line end
    if (const void* nl = ::memrchr(rest.data(), '\n', room)) {
      return static_cast<std::size_t>(static_cast<const char*>(nl) - rest.data()) + 1;
    }
    const std::size_t nl = rest.find('\n', room);
    return nl == std::string_view::npos ? rest.size() : nl + 1;
  }

  void writeMessage(const char* text, int n, std::size_t room) {
    if (n > 0) WriteAll(errFd_, std::string_view(text, std::min(static_cast<std::size_t>(n), room - 1)));
  }

  int outFd_, errFd_;
  bool pipe_ = false;
  OutputBuffer out_;
};

class Loop {
 public:
  Loop(const LoopOptions& options, Writer& writer) : o_(options), writer_(writer) {
    if (o_.mode == "mysql") {
      mode_ = Mode::kSql;
      dialect_ = digest::kMysql;
    } else if (o_.mode == "pgsql") {
      mode_ = Mode::kSql;
      dialect_ = digest::kPgsql;
    } else if (o_.mode == "mssql") {
      mode_ = Mode::kSql;
      dialect_ = digest::kMssql;
    } else if (o_.mode == "redis") {
      mode_ = Mode::kRedis;
    }
    // The separator on output is the character of that code point.
    const auto sep = static_cast<unsigned char>(o_.fieldSep);
    if (sep < 0x80) {
      fieldSepText_.assign(1, static_cast<char>(sep));
    } else {
      fieldSepText_ = {static_cast<char>(0xC0 | (sep >> 6)), static_cast<char>(0x80 | (sep & 0x3F))};
    }
  }

  bool sqlMode() const { return mode_ == Mode::kSql; }

  // Messages name this input: "<stdin>" or a file's path.
  void setInput(std::string_view name) {
    where_.assign(name);
    where_ += ':';
  }
  // The head of a message about record `number` of this input.
  std::string where(std::int64_t number) const { return where_ + std::to_string(number) + ": "; }

  // Handles one record (separator already dropped). False when output
  // failed and the run must end. Running out of memory throws bad_alloc.
  bool record(std::int64_t number, char* data, std::size_t size) {
    if (size == 0) return true;
    std::size_t prefix = 0;
    for (std::uint64_t i = 0; i < o_.extraFields; ++i) {
      const void* sep = std::memchr(data + prefix, o_.fieldSep, size - prefix);
      if (sep == nullptr) {
        return writer_.message(where(number) + "unable to split fields: " +
                               MissingFieldsError{static_cast<std::int64_t>(i)}.Error() + "\n");
      }
      prefix = static_cast<std::size_t>(static_cast<const char*>(sep) - data) + 1;
    }
    std::string_view digestText, verb;
    std::string error;
    if (o_.showVerb || o_.showDigest) {
      if (!applyDigest(data + prefix, size - prefix, digestText, verb, error)) return failed(number, error);
      writeLine(std::string_view(data, prefix), ids_.ID(digestText), digestText, verb);
      return writer_.flushIfFull();
    }
    // Only the ID is printed, and logs repeat queries word for word: a
    // query seen recently takes the ID it had.
    std::uint64_t id = 0;
    try {
      id = queries_.Get(0, std::string_view(data + prefix, size - prefix), [&] {
        if (!applyDigest(data + prefix, size - prefix, digestText, verb, error)) throw DigestFailed{};
        return ids_.ID(digestText);
      });
    } catch (const DigestFailed&) {
      return failed(number, error);
    }
    writeLine(std::string_view(data, prefix), id, {}, {});
    return writer_.flushIfFull();
  }

 private:
  struct DigestFailed {};

  bool failed(std::int64_t number, const std::string& error) {
    return writer_.message(where(number) + "failed to digest query: " + error + "\n");
  }

  // Any fault inside a digestor costs this record only.
  bool applyDigest(char* query, std::size_t size, std::string_view& digestText, std::string_view& verb,
                   std::string& error) {
    try {
      switch (mode_) {
        case Mode::kSql:
          digest::Digest(query, size, dialect_, o_.settings, nullptr, sql_);
          digestText = sql_.Digest;
          verb = sql_.Verb;
          return true;
        case Mode::kRedis:
          redis::Digest(std::string_view(query, size), {}, redisVerb_, redisDigest_);
          digestText = redisDigest_;
          verb = redisVerb_;
          return true;
        case Mode::kUnknown:
          break;
      }
      throw std::runtime_error("no digestor for mode " + o_.mode);
    } catch (const std::bad_alloc&) {
      throw;  // not a fault of this record: the run cannot go on
    } catch (const std::exception& e) {
      error = std::string("panic detected: ") + e.what();
    } catch (...) {
      error = "panic detected: unknown fault";
    }
    return false;
  }

  void writeLine(std::string_view prefix, std::uint64_t id, std::string_view digestText, std::string_view verb) {
    const std::size_t sep = fieldSepText_.size();
    const std::size_t most = prefix.size() + 20 + (o_.showVerb ? sep + verb.size() : 0) +
                             (o_.showDigest ? sep + digestText.size() : 0) + 1;
    char* const line = writer_.buffer().room(most);
    char* p = line;
    const auto put = [&p](std::string_view text) {
      if (text.empty()) return;  // its data may be null, which memcpy must not get
      std::memcpy(p, text.data(), text.size());
      p += text.size();
    };
    put(prefix);
    if (o_.decimal) {
      char text[20];
      char* const end = text + sizeof text;
      char* digit = end;
      std::uint64_t v = id;
      do {
        *--digit = static_cast<char>('0' + v % 10);
        v /= 10;
      } while (v != 0);
      put(std::string_view(digit, static_cast<std::size_t>(end - digit)));
    } else {
      for (int i = 0; i < 8; ++i, p += 2) std::memcpy(p, kHexPairs[(id >> (56 - 8 * i)) & 0xFF].data(), 2);
    }
    if (o_.showVerb) {
      put(fieldSepText_);
      put(verb);
    }
    if (o_.showDigest) {
      put(fieldSepText_);
      put(digestText);
    }
    *p++ = '\n';
    writer_.buffer().commit(static_cast<std::size_t>(p - line));
  }

  const LoopOptions& o_;
  Writer& writer_;
  Mode mode_ = Mode::kUnknown;
  std::uint32_t dialect_ = 0;
  std::string fieldSepText_;
  std::string where_ = "<stdin>:";
  digest::SqlDigestResult sql_;
  std::string redisVerb_, redisDigest_;
  ident::IDCache ids_;
  ident::TextMemo queries_;
};

// The input buffer. It grows by half when a record fills it, with realloc:
// no zero-filling and, for large blocks, no copying, so a record kept whole
// costs about 1.5 times its size in memory.
class InputBuffer {
 public:
  InputBuffer() : data_(static_cast<char*>(std::malloc(kReadSize))), size_(kReadSize) {
    if (data_ == nullptr) throw std::bad_alloc();
  }
  ~InputBuffer() { std::free(data_); }
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;

  char* data() { return data_; }
  std::size_t size() const { return size_; }
  // False when memory has run out; the buffer is then as it was.
  bool grow() {
    const std::size_t size = size_ + size_ / 2;
    char* data = static_cast<char*>(std::realloc(data_, size));
    if (data == nullptr) return false;
    data_ = data;
    size_ = size;
    return true;
  }

 private:
  char* data_;
  std::size_t size_;
};

enum class InputEnd {
  kDone,       // end of input, every record handled
  kReadError,  // the input failed; its message is written
  kStop,       // output failed or memory ran out: the run ends
};

// Reads one input to its end, record by record, into one buffer reused for
// every input.
//
// Unprocessed bytes are buf[start, end); buf[start, scanned) holds no
// record separator, so a long record is searched once, not once per read.
//
// In the SQL modes the digest reads at most the maximum digest length plus
// 63 bytes of a query (a token that starts before the limit may run that far
// past it) and never looks further. So once a record's pass-through fields
// are complete and its query is longer than that, only the fields and that
// much of the query are kept (buf[start, start + kept)) and the rest is
// skipped up to the separator: memory stays bounded whatever the record's
// size, and the ID is the one reading it whole gives. Redis mode keeps
// records whole, since there the whole line counts.
class InputReader {
 public:
  InputReader(const LoopOptions& options, Loop& loop, Writer& writer, InputBuffer& buf)
      : loop_(loop), writer_(writer), buf_(buf), sep_(static_cast<char>(options.recordSep)),
        fieldSep_(static_cast<char>(options.fieldSep)), extraFields_(options.extraFields) {
    const std::int64_t length = options.settings.MaxDigestLength();
    // With kNoMaxLength the digest reads the whole query, so all of it is kept.
    bounded_ = loop.sqlMode() && length >= 0 && (options.settings.Flags().bits & digest::kNoMaxLength) == 0;
    queryKeep_ = bounded_ ? static_cast<std::size_t>(length) + 63 : 0;
  }

  InputEnd read(int fd, std::string_view name) {
    struct stat st {};
    const bool isFile = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    name_ = name;
    loop_.setInput(name);
    count_ = 0;
    start_ = scanned_ = end_ = 0;
    resetRecord();
    for (;;) {
      char* const b = buf_.data();
      while (scanned_ < end_) {
        const char* hit = static_cast<const char*>(std::memchr(b + scanned_, sep_, end_ - scanned_));
        if (hit == nullptr) break;
        ++count_;
        const std::size_t at = static_cast<std::size_t>(hit - b);
        if (!handle(b, skipping_ ? start_ + kept_ : at)) return InputEnd::kStop;
        start_ = scanned_ = at + 1;
        resetRecord();
      }
      if (skipping_) {
        end_ = start_ + kept_;  // the bytes past the kept part are dropped
      } else {
        trim();
      }
      scanned_ = end_;
      // Keep the partial record at the front; grow when it fills the buffer.
      if (start_ > 0) {
        std::memmove(b, b + start_, end_ - start_);
        end_ -= start_;
        scanned_ = end_;
        start_ = 0;
      }
      if (buf_.size() - end_ < kReadSize / 2 && !buf_.grow()) {
        writer_.outOfMemory(name_, count_ + 1);
        return InputEnd::kStop;
      }
      if (!writer_.flushBeforeRead(fd, isFile)) return InputEnd::kStop;
      const ssize_t n = ReadSome(fd, buf_.data() + end_, buf_.size() - end_, [this] { return writer_.flush(); });
      if (n == -2) return InputEnd::kStop;
      if (n < 0) {
        ++count_;
        const int error = errno;
        return writer_.message(loop_.where(count_) + "error reading input: " + std::strerror(error) + "\n")
                   ? InputEnd::kReadError
                   : InputEnd::kStop;
      }
      if (n == 0) {
        ++count_;
        return handle(buf_.data(), skipping_ ? start_ + kept_ : end_) ? InputEnd::kDone : InputEnd::kStop;
      }
      end_ += static_cast<std::size_t>(n);
    }
  }

  // The record being read or handled, for the out-of-memory message.
  std::int64_t current() const { return handling_ ? count_ : count_ + 1; }
  std::string_view name() const { return name_; }

 private:
  bool handle(char* b, std::size_t recordEnd) {
    handling_ = true;
    const bool ok = loop_.record(count_, b + start_, recordEnd - start_);
    handling_ = false;
    return ok;
  }

  void resetRecord() {
    skipping_ = false;
    kept_ = 0;
    fieldsFound_ = 0;
    fieldScan_ = 0;
  }

  // Starts skipping when the partial record buf[start, end) holds its
  // pass-through fields and more of its query than the digest reads.
  void trim() {
    const std::size_t size = end_ - start_;
    if (!bounded_ || size <= queryKeep_) return;
    // Fields are found once each, however many reads the record takes.
    const char* b = buf_.data() + start_;
    while (fieldsFound_ < extraFields_) {
      const void* f = std::memchr(b + fieldScan_, fieldSep_, size - fieldScan_);
      if (f == nullptr) {
        fieldScan_ = size;
        return;  // all of it may still be pass-through fields
      }
      fieldScan_ = static_cast<std::size_t>(static_cast<const char*>(f) - b) + 1;
      ++fieldsFound_;
    }
    if (size - fieldScan_ <= queryKeep_) return;
    kept_ = fieldScan_ + queryKeep_;
    skipping_ = true;
    end_ = start_ + kept_;
  }

  Loop& loop_;
  Writer& writer_;
  InputBuffer& buf_;
  const char sep_, fieldSep_;
  const std::uint64_t extraFields_;
  bool bounded_ = false;
  std::size_t queryKeep_ = 0;

  std::string_view name_;
  std::int64_t count_ = 0;
  bool handling_ = false;
  std::size_t start_ = 0, scanned_ = 0, end_ = 0;
  // The record being read: whether its tail is being skipped, how much of
  // it is kept (from start), and how far its pass-through fields are known.
  bool skipping_ = false;
  std::size_t kept_ = 0;
  std::uint64_t fieldsFound_ = 0;
  std::size_t fieldScan_ = 0;
};

constexpr std::string_view kStdinName = "<stdin>";

}  // namespace

int RunRecordLoop(const LoopOptions& options, int inFd, int outFd, int errFd) {
  return RunRecordLoop(options, {}, inFd, outFd, errFd);
}

int RunRecordLoop(const LoopOptions& options, const std::vector<std::string>& paths, int inFd, int outFd,
                  int errFd) {
  Writer writer(outFd, errFd);
  Loop loop(options, writer);
  InputBuffer buf;
  InputReader reader(options, loop, writer, buf);
  int status = 0;
  try {
    const std::vector<std::string> standardInput{"-"};
    for (const std::string& path : paths.empty() ? standardInput : paths) {
      const bool isStdin = path == "-";
      const int fd = isStdin ? inFd : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        if (!writer.message(OpenError(path, errno) + "\n")) return 1;
        status = 1;
        continue;
      }
      if (isStdin) WidenPipe(fd);
      const InputEnd end = reader.read(fd, isStdin ? kStdinName : std::string_view(path));
      if (!isStdin) ::close(fd);
      if (end == InputEnd::kStop) return 1;
      if (end == InputEnd::kReadError) status = 1;
      // A file's last line is out before the next file is opened, which
      // may wait (a FIFO without a writer yet).
      if (!writer.flush()) return 1;
    }
  } catch (const std::bad_alloc&) {
    writer.outOfMemory(reader.name(), reader.current());
    return 1;
  }
  return status;
}

}  // namespace tw::queryid
