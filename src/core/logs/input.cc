// Inputs: open, tell the compression from the magic bytes, read.
//
// gzip: one member after another (as `cat a.gz b.gz` makes), each checked
// to its end; the file ending inside a member is a fault. zstd: frames one
// after another, likewise. Plain input is read straight into the caller's
// buffer; compressed input goes through a raw buffer of its own.
#include "core/logs/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tw::logs {
namespace {

constexpr std::size_t kRawSize = 256 * 1024;

std::string reason(int err) { return std::strerror(err); }

}  // namespace

Input::Input() : raw_(kRawSize) {}

// Close() keeps the zstd decoder so that the next Open can reuse it, so it is freed only here.
Input::~Input() {
  Close();
  if (zstd_ != nullptr) ZSTD_freeDStream(zstd_);
}

// Closes the previous input first, so one object can read many inputs in turn. The first bytes are
// read here to choose the decoder, so a read error can already surface from Open.
bool Input::Open(const std::string& name, std::string& error) {
  Close();
  if (name == "-") {
    // Standard input is borrowed: with ownFd_ false, Close leaves descriptor 0 open.
    fd_ = 0;
    ownFd_ = false;
  } else {
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error = "cannot open: " + reason(errno);
      return false;
    }
    ownFd_ = true;
  }
  struct stat st {};
  // A pipe, a terminal or a failed fstat leaves the size at 0. For compressed input this is the
  // compressed size, the same measure rawBytes_ counts in.
  size_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  rawBytes_ = 0;
  rawPos_ = rawEnd_ = 0;
  rawEof_ = done_ = false;
  pending_.clear();
  // Enough bytes to see a magic number, unless the input is shorter.
  bool fault = false;
  // A pipe may hand over fewer than four bytes per read, hence the loop. End of input also ends
  // it: a 3-byte file stops with rawEnd_ at 3 and can still match the two-byte gzip magic, but not
  // the zstd one.
  while (rawEnd_ < 4 && !rawEof_) {
    if (!fillRaw(error, fault) && fault) return false;
  }
  // Unsigned, because a byte such as 0x8B would be negative in a signed char and never equal the
  // constant.
  const auto* b = reinterpret_cast<const unsigned char*>(raw_.data());
  kind_ = Kind::kPlain;
  if (rawEnd_ >= 2 && b[0] == 0x1F && b[1] == 0x8B) {
    kind_ = Kind::kGzip;
    if (zsInit_) inflateEnd(&zs_);
    zs_ = z_stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer and check the
    // trailer's checksum.
    if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) {
      error = "cannot start gzip decompression";
      return false;
    }
    zsInit_ = true;
    gzipMemberDone_ = false;
  } else if (rawEnd_ >= 4 && b[0] == 0x28 && b[1] == 0xB5 && b[2] == 0x2F && b[3] == 0xFD) {
    kind_ = Kind::kZstd;
    if (zstd_ == nullptr) zstd_ = ZSTD_createDStream();
    if (zstd_ == nullptr || ZSTD_isError(ZSTD_initDStream(zstd_))) {
      error = "cannot start zstd decompression";
      return false;
    }
    zstdHint_ = 0;
  }
  return true;
}

void Input::Close() {
  if (ownFd_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ownFd_ = false;
  if (zsInit_) {
    inflateEnd(&zs_);
    zsInit_ = false;
  }
}

// Appends to raw_ after rawEnd_ (moving what is left to the front first).
bool Input::fillRaw(std::string& error, bool& fault) {
  fault = false;
  if (rawEof_) return false;
  if (rawPos_ > 0) {
    std::memmove(raw_.data(), raw_.data() + rawPos_, rawEnd_ - rawPos_);
    rawEnd_ -= rawPos_;
    rawPos_ = 0;
  }
  ssize_t n;
  do {
    n = ::read(fd_, raw_.data() + rawEnd_, raw_.size() - rawEnd_);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    error = "read error: " + reason(errno);
    fault = true;
    rawEof_ = true;
    return false;
  }
  if (n == 0) {
    rawEof_ = true;
    return false;
  }
  rawEnd_ += static_cast<std::size_t>(n);
  rawBytes_ += static_cast<std::uint64_t>(n);
  return true;
}

long Input::Read(char* dst, std::size_t n, std::string& error) {
  // Comes before the done_ test: a deferred fault has set done_ too, and would otherwise be lost
  // as a normal end.
  if (!pending_.empty()) {  // a fault met after the bytes returned last time
    error = std::move(pending_);
    pending_.clear();
    return -1;
  }
  if (done_ || n == 0) return 0;
  switch (kind_) {
    case Kind::kPlain: return readPlain(dst, n, error);
    case Kind::kGzip: return readGzip(dst, n, error);
    case Kind::kZstd: return readZstd(dst, n, error);
  }
  return 0;
}

// The bytes decoded before a fault come first; the fault with the next read.
long Input::deferFault(std::size_t produced, std::string& error) {
  if (produced == 0) return -1;
  pending_ = std::move(error);
  return static_cast<long>(produced);
}

long Input::readPlain(char* dst, std::size_t n, std::string& error) {
  // Open's first read asks for the whole raw buffer, so this can be up to 256 KiB, handed out over
  // several calls. Only once it is drained do reads go straight to `dst`.
  if (rawPos_ < rawEnd_) {  // the bytes read to look for a magic number
    const std::size_t k = std::min(n, rawEnd_ - rawPos_);
    std::memcpy(dst, raw_.data() + rawPos_, k);
    rawPos_ += k;
    return static_cast<long>(k);
  }
  if (rawEof_) return 0;
  ssize_t got;
  do {
    got = ::read(fd_, dst, n);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    error = "read error: " + reason(errno);
    done_ = true;
    return -1;
  }
  if (got == 0) rawEof_ = true;
  rawBytes_ += static_cast<std::uint64_t>(got);
  return static_cast<long>(got);
}

long Input::readGzip(char* dst, std::size_t n, std::string& error) {
  // zlib counts output space in a 32-bit uInt; a larger `n` would be cut by the cast below, 4 GiB
  // becoming 0.
  const std::size_t cap = std::min<std::size_t>(n, 1u << 30);
  // Loops until there is output, since returning 0 would tell the caller that the input has ended.
  for (;;) {
    if (rawPos_ == rawEnd_) {
      bool fault = false;
      if (!fillRaw(error, fault)) {
        if (fault) return done_ = true, -1;
        if (!gzipMemberDone_) {
          error = "truncated gzip data: the file ends inside the compressed stream";
          done_ = true;
          return -1;
        }
        done_ = true;
        return 0;
      }
    }
    if (gzipMemberDone_) {
      // Another member may follow; anything else after the data is a fault.
      const auto* b = reinterpret_cast<const unsigned char*>(raw_.data() + rawPos_);
      // The two magic bytes of the next member may be split across reads. fillRaw moves the one
      // left to the front, which makes `b` stale, so the loop starts over. If no second byte
      // comes, the leftover is a fault.
      if (rawEnd_ - rawPos_ < 2) {
        bool fault = false;
        if (!fillRaw(error, fault) && (fault || rawEnd_ - rawPos_ < 2)) {
          if (fault) return done_ = true, -1;
          error = "unexpected bytes after the gzip data";
          done_ = true;
          return -1;
        }
        continue;
      }
      if (b[0] != 0x1F || b[1] != 0x8B) {
        error = "unexpected bytes after the gzip data";
        done_ = true;
        return -1;
      }
      // Readies the same stream for the next member without allocating it again.
      inflateReset(&zs_);
      gzipMemberDone_ = false;
    }
    zs_.next_in = reinterpret_cast<Bytef*>(raw_.data() + rawPos_);
    zs_.avail_in = static_cast<uInt>(rawEnd_ - rawPos_);
    zs_.next_out = reinterpret_cast<Bytef*>(dst);
    zs_.avail_out = static_cast<uInt>(cap);
    const int rc = inflate(&zs_, Z_NO_FLUSH);
    // What inflate left unread stays in the buffer: with rawEnd_ 100 and avail_in 30, rawPos_
    // becomes 70, where a following member would start.
    rawPos_ = rawEnd_ - zs_.avail_in;
    const std::size_t produced = cap - zs_.avail_out;
    if (rc == Z_STREAM_END) {
      gzipMemberDone_ = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      error = std::string("corrupt gzip data: ") + (zs_.msg != nullptr ? zs_.msg : "inflate failed");
      done_ = true;
      return deferFault(produced, error);
    }
    if (produced > 0) return static_cast<long>(produced);
  }
}

long Input::readZstd(char* dst, std::size_t n, std::string& error) {
  for (;;) {
    if (rawPos_ == rawEnd_) {
      bool fault = false;
      if (!fillRaw(error, fault)) {
        if (fault) return done_ = true, -1;
        if (zstdHint_ != 0) {
          error = "truncated zstd data: the file ends inside the compressed stream";
          done_ = true;
          return -1;
        }
        done_ = true;
        return 0;
      }
    }
    ZSTD_inBuffer in{raw_.data(), rawEnd_, rawPos_};
    ZSTD_outBuffer out{dst, n, 0};
    const std::size_t rc = ZSTD_decompressStream(zstd_, &out, &in);
    rawPos_ = in.pos;
    if (ZSTD_isError(rc)) {
      error = std::string("corrupt zstd data: ") + ZSTD_getErrorName(rc);
      done_ = true;
      return deferFault(out.pos, error);
    }
    // Zero means a frame is fully decoded and flushed, so the input may end there; Open starts it
    // at zero.
    zstdHint_ = rc;
    if (out.pos > 0) return static_cast<long>(out.pos);
  }
}

ReadWindow::ReadWindow(std::size_t initial) : buf_(static_cast<char*>(std::malloc(initial))), cap_(initial) {
  if (buf_ == nullptr) throw std::bad_alloc();
}

ReadWindow::~ReadWindow() { std::free(buf_); }

// Moves the unread bytes to the front, so pointers into the window from before the call no longer
// hold. Returns what Input::Read does; on 0 or -1 the unread bytes stay.
long ReadWindow::Fill(Input& input, std::string& error, const std::function<void()>& beforeRead) {
  if (pos_ > 0) {
    std::memmove(buf_, buf_ + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  // Keeps at least about half the window free for the read. With a capacity of 64 and 40 bytes
  // held, 24 free is under 32, so it grows to 96 and leaves 56.
  if (cap_ - end_ < cap_ / 2) {
    const std::size_t cap = cap_ + cap_ / 2;
    char* grown = static_cast<char*>(std::realloc(buf_, cap));
    if (grown == nullptr) throw std::bad_alloc();
    buf_ = grown;
    cap_ = cap;
  }
  // Runs after the move and growth, right before a read that may block.
  if (beforeRead) beforeRead();
  const long n = input.Read(buf_ + end_, cap_ - end_, error);
  if (n > 0) end_ += static_cast<std::size_t>(n);
  return n;
}

std::uint64_t TotalSize(const std::vector<std::string>& names) {
  std::uint64_t total = 0;
  for (const std::string& name : names) {
    struct stat st {};
    const int rc = name == "-" ? ::fstat(0, &st) : ::stat(name.c_str(), &st);
    if (rc == 0 && S_ISREG(st.st_mode)) {
      total += static_cast<std::uint64_t>(st.st_size);
    } else if (rc == 0) {
      // One pipe or other non-regular input makes the total unknown, reported as 0: files of 100
      // and 50 bytes give 150, but 0 with a pipe among them. A name that cannot be examined just
      // adds nothing.
      return 0;
    }
  }
  return total;
}

}  // namespace tw::logs
