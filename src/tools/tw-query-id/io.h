// Reading and writing descriptors the program did not open and whose mode
// it does not choose: a parent may hand over standard input or output in
// non-blocking mode (a Node.js or Python supervisor does), and a signal may
// interrupt any call. EAGAIN there means "not yet", never "failed": the call
// waits in poll() and tries again.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tw::queryid {

// Reads up to `size` bytes: the count, 0 at end of input, or -1 with errno
// set. On a non-blocking descriptor it waits for data first, so callers
// write out what they hold before calling it.
ssize_t ReadSome(int fd, char* data, std::size_t size);

// Writes all of `bytes` in as few writes as the descriptor takes, waiting
// while a non-blocking one is full. Returns 0, or the errno of the failure.
int WriteAll(int fd, std::string_view bytes);

// The system's message for `error` with its first letter in lower case, as
// open errors read: "open queries.nul: no such file or directory".
std::string OpenError(std::string_view path, int error);

}  // namespace tw::queryid
