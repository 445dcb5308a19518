// One input of the reader: a file or standard input, plain, gzip or zstd,
// told apart by their first bytes whatever the name.
#pragma once

#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::logs {

class Input {
 public:
  Input();
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Opens `name` ("-": standard input, left open at Close). False with the
  // reason in `error`.
  bool Open(const std::string& name, std::string& error);
  // Reads up to `n` bytes of the log into `dst`: > 0 bytes, 0 at the end,
  // -1 on a fault (reason in `error`: a read error, corrupt or truncated
  // compressed data).
  long Read(char* dst, std::size_t n, std::string& error);
  void Close();

  // Bytes taken from the file so far, and its size (0 when not a regular file).
  std::uint64_t RawBytes() const { return rawBytes_; }
  std::uint64_t Size() const { return size_; }

 private:
  enum class Kind { kPlain, kGzip, kZstd };
  // Refills raw_ when it is used up; false at the end (or a fault, with `error`).
  bool fillRaw(std::string& error, bool& fault);
  long readPlain(char* dst, std::size_t n, std::string& error);
  long readGzip(char* dst, std::size_t n, std::string& error);
  long readZstd(char* dst, std::size_t n, std::string& error);
  long deferFault(std::size_t produced, std::string& error);

  int fd_ = -1;
  bool ownFd_ = false;
  Kind kind_ = Kind::kPlain;
  std::vector<char> raw_;
  std::size_t rawPos_ = 0, rawEnd_ = 0;
  bool rawEof_ = false;
  std::uint64_t rawBytes_ = 0, size_ = 0;
  z_stream zs_{};
  bool zsInit_ = false, gzipMemberDone_ = false;
  ZSTD_DStream* zstd_ = nullptr;
  std::size_t zstdHint_ = 0;  // 0: the last frame is complete
  bool done_ = false;
  std::string pending_;
};

// The bytes of one input not yet taken, read in large blocks into one buffer
// that serves input after input. A refill moves the unread bytes to the
// front and reads after them, and the buffer grows by half only when they
// leave less than half of it free: it ends up about one and a half times the
// longest line or entry, whatever the input's size. What Unread() shows
// stays where it is until the next Fill, so it can be parsed where it lies.
class ReadWindow {
 public:
  explicit ReadWindow(std::size_t initial);
  ~ReadWindow();
  ReadWindow(const ReadWindow&) = delete;
  ReadWindow& operator=(const ReadWindow&) = delete;

  std::string_view Unread() const { return {buf_ + pos_, end_ - pos_}; }
  void Take(std::size_t n) { pos_ += n; }
  // Keeps only the first n unread bytes: the rest is a line a fault cut.
  void Keep(std::size_t n) { end_ = pos_ + n; }
  // Forgets what is unread, for the next input.
  void Clear() { pos_ = end_ = 0; }

  // Reads more of `input` after the unread bytes, calling `beforeRead` (if
  // set) first: a read may block. Returns Input::Read's answer.
  long Fill(Input& input, std::string& error, const std::function<void()>& beforeRead);

 private:
  char* buf_;
  std::size_t cap_, pos_ = 0, end_ = 0;
};

// The bytes of all of `names` ("-" is standard input) when each is a regular
// file; otherwise 0, since a pipe or a terminal has no size to count against.
std::uint64_t TotalSize(const std::vector<std::string>& names);

}  // namespace tw::logs
