// One input of the reader: a file or standard input, plain, gzip or zstd,
// told apart by their first bytes whatever the name.
#pragma once

#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <string>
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

}  // namespace tw::logs
