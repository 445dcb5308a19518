// Descriptor reads and writes that ride out EINTR and non-blocking mode.
//
// The program never changes a descriptor's mode: O_NONBLOCK belongs to the
// open file description, which the parent and its other children share, so
// setting or clearing it would change their I/O too. Instead a call that
// finds the descriptor not ready waits in poll() for it.
#include "tools/tw-query-id/io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tw::queryid {
namespace {

// Waits until `fd` is ready for `events`; also returns when poll() reports
// an error or hang-up, which the next read or write then reports itself.
void waitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool NotYet(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

ssize_t ReadNow(int fd, char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

void WaitReadable(int fd) { waitFor(fd, POLLIN); }

void WidenPipe(int fd) {
  constexpr int kWidePipe = 1 << 20;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || ::fcntl(fd, F_GETPIPE_SZ) >= kWidePipe) return;
  ::fcntl(fd, F_SETPIPE_SZ, kWidePipe);  // refused beyond the system's limits: the pipe stays as it is
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return EIO;  // no progress, and no reason given
    if (errno == EINTR) continue;
    if (!NotYet(errno)) return errno;
    waitFor(fd, POLLOUT);
  }
  return 0;
}

std::string OpenError(std::string_view path, int error) {
  std::string reason = std::strerror(error);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  std::string text = "open ";
  text += path;
  text += ": ";
  text += reason;
  return text;
}

}  // namespace tw::queryid
