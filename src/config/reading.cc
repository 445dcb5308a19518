// Whole files under a size cap, and the JSON guards (NUL bytes, nesting
// depth) that keep nlohmann's parser from accepting a truncated view of the
// text or building a hostile document.
#include "config/reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace tw::config {

namespace {

constexpr std::size_t kReadChunk = 64 << 10;

// Reads and keeps nothing: only the first syntax error matters.
class ErrorOnlySax final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    errorPosition = position;
    message = DecoderMessage(e.what());
    return false;
  }

  std::size_t errorPosition = 0;  // bytes read when the error was found
  std::string message;
};

}  // namespace

FileRead ReadWholeFile(const std::string& path, std::string& out, int* err) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return FileRead::kCannotOpen;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
      ::close(fd);
      return FileRead::kTooLarge;
    }
    out.reserve(static_cast<std::size_t>(st.st_size) + kReadChunk);  // room for the read that finds the end
  }
  // One byte past the cap tells a file of exactly 64 MiB from a larger one.
  FileRead result = FileRead::kOk;
  while (true) {
    const std::size_t used = out.size();
    const std::size_t want = std::min(kReadChunk, kMaxFileBytes + 1 - used);
    out.resize(used + want);
    const ssize_t n = ::read(fd, out.data() + used, want);
    const int readErrno = errno;
    out.resize(used + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && readErrno == EINTR) continue;
    if (n < 0) {
      *err = readErrno;
      result = FileRead::kCannotRead;
      break;
    }
    if (n == 0) break;
    if (out.size() > kMaxFileBytes) {
      result = FileRead::kTooLarge;
      break;
    }
  }
  ::close(fd);
  if (result != FileRead::kOk) std::string().swap(out);
  return result;
}

std::string FileTooLargeError(const std::string& path) { return "read " + path + ": file larger than 64 MiB"; }

Error NulByteError(std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  // The decoder reads from the front: an error before the NUL is its error.
  ErrorOnlySax sax;
  const std::string_view before = text.substr(0, nul);
  const bool complete = nlohmann::json::sax_parse(before.begin(), before.end(), &sax);
  if (!complete && sax.errorPosition <= nul) return sax.message;
  const std::size_t lineStart = text.rfind('\n', nul) == std::string_view::npos ? 0 : text.rfind('\n', nul) + 1;
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  return "parse error at line " + std::to_string(line) + ", column " + std::to_string(nul - lineStart + 1) +
         ": syntax error while parsing value - unexpected NUL byte" +
         (complete ? "; expected end of input" : "");
}

bool NestsDeeperThan(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        // To the closing quote; a backslash escapes the byte after it.
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          if (text[i] == '\\') ++i;
        }
        break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

std::string Printable(std::string_view text, std::size_t limit) {
  std::string out;
  for (char c : text.substr(0, limit)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  if (text.size() > limit) out += "...";
  return out;
}

std::string DecoderMessage(const char* what) {
  std::string message = what;
  if (std::size_t close = message.find("] "); message.starts_with("[") && close != std::string::npos) {
    message.erase(0, close + 2);
  }
  return message;
}

}  // namespace tw::config
