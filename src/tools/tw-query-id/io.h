// Reading and writing descriptors the program did not open and whose mode
// it does not choose: a parent may hand over standard input or output in
// non-blocking mode (a Node.js or Python supervisor does), and a signal may
// interrupt any call. EAGAIN there means "not yet", never "failed": the call
// waits in poll() and tries again.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

namespace tw::queryid {

// One read() of up to `size` bytes, retried after EINTR: the count, 0 at end
// of input, or -1 with errno set (EAGAIN on a non-blocking descriptor that
// has no data yet).
ssize_t ReadNow(int fd, char* data, std::size_t size);

// Waits until a read of `fd` would not block (or would fail).
void WaitReadable(int fd);

bool NotYet(int error);

// Reads up to `size` bytes: the count, 0 at end of input, or -1 with errno
// set. When a non-blocking descriptor has no data yet, it calls
// `beforeWait()` (which writes out what the caller holds; false gives up and
// returns -2), waits for data and reads again.
template <typename BeforeWait>
ssize_t ReadSome(int fd, char* data, std::size_t size, BeforeWait&& beforeWait) {
  for (;;) {
    const ssize_t n = ReadNow(fd, data, size);
    if (n >= 0 || !NotYet(errno)) return n;
    if (!beforeWait()) return -2;
    WaitReadable(fd);
  }
}

// Gives a pipe room for 1 MiB, where the system allows it. In the default
// 64 KiB a writer's large write waits until its reader has taken most of it,
// so the two take turns instead of working at once. Other descriptors are
// left alone.
void WidenPipe(int fd);

// Writes all of `bytes` in as few writes as the descriptor takes, waiting
// while a non-blocking one is full. Returns 0, or the errno of the failure.
int WriteAll(int fd, std::string_view bytes);

// The system's message for `error` with its first letter in lower case, as
// open errors read: "open queries.nul: no such file or directory".
std::string OpenError(std::string_view path, int error);

}  // namespace tw::queryid
