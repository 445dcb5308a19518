// The record loop: read records, split off pass-through fields, digest the
// query, write the ID line.
//
// Records are digested in place in the input buffer: the SQL engine
// rewrites the query over its own bytes, so the common path copies nothing
// and allocates nothing per record. Output is buffered and flushed before
// every read of input (which may block), before every message on standard
// error and at exit, so no line waits behind a slow producer.
#include "tools/tw-query-id/record_loop.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/digest/digest.h"
#include "core/digest/redis/digest.h"
#include "core/ident/ident.h"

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

class Writer {
 public:
  Writer(int outFd, int errFd) : outFd_(outFd), errFd_(errFd) { out_.reserve(kOutputFlushAt * 2); }

  std::string& buffer() { return out_; }

  // False after a failed write; the message is already on standard error.
  bool flush() {
    std::size_t done = 0;
    while (done < out_.size()) {
      const ssize_t n = ::write(outFd_, out_.data() + done, out_.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        out_.clear();
        writeAll(errFd_, "error writing output: " + std::string(std::strerror(error)) + "\n");
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    out_.clear();
    return true;
  }

  bool flushIfFull() { return out_.size() < kOutputFlushAt || flush(); }

  // Messages go out after every line before them.
  bool message(const std::string& text) {
    if (!flush()) return false;
    writeAll(errFd_, text);
    return true;
  }

 private:
  static void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // nowhere left to report to
      done += static_cast<std::size_t>(n);
    }
  }

  int outFd_, errFd_;
  std::string out_;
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

  // Handles one record (separator already dropped). False when output
  // failed and the run must end.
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
    if (std::string error; !applyDigest(data + prefix, size - prefix, digestText, verb, error)) {
      return writer_.message(where(number) + "failed to digest query: " + error + "\n");
    }
    writeLine(std::string_view(data, prefix), digestText, verb);
    return writer_.flushIfFull();
  }

 private:
  static std::string where(std::int64_t number) { return "<stdin>:" + std::to_string(number) + ": "; }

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
    } catch (const std::exception& e) {
      error = std::string("panic detected: ") + e.what();
    } catch (...) {
      error = "panic detected: unknown fault";
    }
    return false;
  }

  void writeLine(std::string_view prefix, std::string_view digestText, std::string_view verb) {
    std::string& out = writer_.buffer();
    out.append(prefix);
    const std::uint64_t id = ids_.ID(digestText);
    char text[24];
    if (o_.decimal) {
      char* end = text + sizeof text;
      char* p = end;
      std::uint64_t v = id;
      do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
      } while (v != 0);
      out.append(p, static_cast<std::size_t>(end - p));
    } else {
      for (int i = 0; i < 8; ++i) std::memcpy(text + 2 * i, kHexPairs[(id >> (56 - 8 * i)) & 0xFF].data(), 2);
      out.append(text, 16);
    }
    if (o_.showVerb) {
      out += fieldSepText_;
      out += verb;
    }
    if (o_.showDigest) {
      out += fieldSepText_;
      out += digestText;
    }
    out += '\n';
  }

  const LoopOptions& o_;
  Writer& writer_;
  Mode mode_ = Mode::kUnknown;
  std::uint32_t dialect_ = 0;
  std::string fieldSepText_;
  digest::SqlDigestResult sql_;
  std::string redisVerb_, redisDigest_;
  ident::IDCache ids_;
};

}  // namespace

// The input buffer. It grows by half when a record fills it, with realloc:
// no zero-filling and, for large blocks, no copying, so a record of any
// size costs about 1.5 times its size in memory.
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
  void grow() {
    const std::size_t size = size_ + size_ / 2;
    char* data = static_cast<char*>(std::realloc(data_, size));
    if (data == nullptr) throw std::bad_alloc();
    data_ = data;
    size_ = size;
  }

 private:
  char* data_;
  std::size_t size_;
};

int RunRecordLoop(const LoopOptions& options, int inFd, int outFd, int errFd) {
  Writer writer(outFd, errFd);
  Loop loop(options, writer);
  const char sep = static_cast<char>(options.recordSep);
  InputBuffer buf;
  // Unprocessed bytes are buf[start, end); buf[start, scanned) holds no
  // separator, so a long record is searched once, not once per read.
  std::size_t start = 0, scanned = 0, end = 0;
  std::int64_t count = 0;
  for (;;) {
    while (scanned < end) {
      char* hit = static_cast<char*>(std::memchr(buf.data() + scanned, sep, end - scanned));
      if (hit == nullptr) break;
      ++count;
      const std::size_t size = static_cast<std::size_t>(hit - (buf.data() + start));
      if (!loop.record(count, buf.data() + start, size)) return 1;
      start += size + 1;
      scanned = start;
    }
    scanned = end;
    // Keep the partial record at the front; grow when it fills the buffer.
    if (start > 0) {
      std::memmove(buf.data(), buf.data() + start, end - start);
      end -= start;
      scanned = end;
      start = 0;
    }
    if (buf.size() - end < kReadSize / 2) buf.grow();
    if (!writer.flush()) return 1;
    ssize_t n;
    do {
      n = ::read(inFd, buf.data() + end, buf.size() - end);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      ++count;
      const int error = errno;
      writer.message("<stdin>:" + std::to_string(count) + ": error reading input: " + std::strerror(error) + "\n");
      return 1;
    }
    if (n == 0) {
      ++count;
      if (!loop.record(count, buf.data(), end)) return 1;
      return writer.flush() ? 0 : 1;
    }
    end += static_cast<std::size_t>(n);
  }
}

}  // namespace tw::queryid
