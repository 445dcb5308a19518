// The progress line: drawn over itself with a carriage return, at most four
// times a second, erased at the end. It costs one clock read per call.
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "core/logs/logs.h"

namespace tw::logs {
namespace {

constexpr std::int64_t kEveryNs = 250'000'000;

// The monotonic clock does not jump when the wall clock is set, so differences between two calls
// stay valid; the value alone is no date.
std::int64_t nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Units are decimal, and the unit is chosen before rounding: 1,500,000 gives "1.5 MB", 999,999
// gives "1000 kB".
void appendBytes(std::string& out, double bytes) {
  char text[32];
  if (bytes >= 1e9) {
    std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
  } else if (bytes >= 1e6) {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.0f kB", bytes / 1e3);
  }
  out += text;
}

void writeAll(int fd, const std::string& s) {
  std::size_t done = 0;
  // A write may take only part of the bytes, so the loop goes on from where it stopped.
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;  // nowhere to show it
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

Progress::Progress(int fd) : fd_(fd), startNs_(nowNs()) {}

void Progress::Update(const Reader& reader, std::uint64_t records) {
  Update(reader.BytesRead(), reader.TotalBytes(), records);
}

void Progress::Update(std::uint64_t bytesRead, std::uint64_t totalBytes, std::uint64_t records) {
  const std::int64_t now = nowNs();
  if (now - lastNs_ < kEveryNs) return;
  // Moved only when a line is drawn, so skipped calls do not put off the next one.
  lastNs_ = now;
  const double seconds = static_cast<double>(now - startNs_) / 1e9;
  const double read = static_cast<double>(bytesRead);
  const double total = static_cast<double>(totalBytes);
  // The average since construction, not the current speed.
  const double rate = seconds > 0 ? read / seconds : 0;
  line_.clear();
  line_ += '\r';
  appendBytes(line_, read);
  char text[96];
  if (total > 0) {
    line_ += " of ";
    appendBytes(line_, total);
    std::snprintf(text, sizeof text, " (%.0f%%)", read < total ? 100 * read / total : 100.0);
    line_ += text;
  }
  std::snprintf(text, sizeof text, "  %llu records  ", static_cast<unsigned long long>(records));
  line_ += text;
  appendBytes(line_, rate);
  line_ += "/s";
  if (total > 0 && rate > 0 && read < total) {
    // Rounded to the nearest second: 300 MB left at 4 MB/s is 75 s, shown as "1:15 left".
    const long left = static_cast<long>((total - read) / rate + 0.5);
    std::snprintf(text, sizeof text, "  %ld:%02ld left", left / 60, left % 60);
    line_ += text;
  }
  // Erases what a longer previous line left to the right.
  line_ += "\x1b[K";
  writeAll(fd_, line_);
  drawn_ = true;
}

// Writes nothing unless a line is showing, so repeated calls are harmless.
void Progress::Clear() {
  if (!drawn_) return;
  writeAll(fd_, "\r\x1b[K");
  drawn_ = false;
}

}  // namespace tw::logs
