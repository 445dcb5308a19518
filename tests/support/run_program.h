// Runs a built program as a child process, the one way the tests do it:
// arguments, exactly the environment entries given (nothing of the test's own
// leaks in), standard input fed from a thread, standard output and error
// collected whole, and a deadline past which the child is killed and the run
// fails. A Launch also covers the odd cases: a descriptor of the caller's as
// standard input or output, standard error on a terminal, a reader that goes
// away, non-blocking pipes, an address-space limit.
//
// The test process ignores SIGPIPE, so that a child that dies does not take
// it along; each child gets the default disposition back (or keeps it
// ignored where a Launch says so).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "files.h"

namespace twtest {

using Clock = std::chrono::steady_clock;

struct Outcome {
  int status = -1;  // the exit status; -1 when killed by a signal
  int signal = 0;
  bool timedOut = false;
  std::string out, err;
  long maxRssBytes = 0;
  double seconds = 0;
};

// How one run is wired up. Streams left at -1 are pipes: standard input is
// fed by `feed` on its own thread (then closed), standard output and error
// are collected.
struct Launch {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env;  // exactly these entries
  std::function<void(int fd)> feed;
  int stdinFd = -1;
  int stdoutFd = -1;
  bool stderrOnTerminal = false;   // a pseudo-terminal, read as `err`
  bool closeStdoutAtOnce = false;  // the reader of standard output goes away
  bool ignoreSigpipe = false;
  // A parent such as a Node.js or Python supervisor may hand over its pipes
  // in non-blocking mode; set on the shared pipe ends, as such a parent does.
  bool nonBlockingStdin = false;
  bool nonBlockingStdout = false;
  std::chrono::milliseconds stdoutDelay{0};  // finish() starts reading only then
  rlim_t addressSpace = RLIM_INFINITY;       // RLIMIT_AS of the child
  std::chrono::seconds deadline{60};
};

inline std::function<void(int)> FeedBytes(std::string bytes) {
  return [bytes = std::move(bytes)](int fd) { WriteAll(fd, bytes); };
}

// A started child with the parent's ends of its pipes.
class Child {
 public:
  explicit Child(const Launch& launch) : launch_(launch), started_(Clock::now()) {
    static const bool ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    EXPECT_TRUE(ignored);
    EXPECT_FALSE(launch.program.empty()) << "no program to run";
    std::vector<std::string> argStore{launch.program};
    argStore.insert(argStore.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> envStore = launch.env;
    std::vector<char*> argv, envp;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (launch.stdinFd < 0) {
      EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    }
    if (launch.stdoutFd < 0) {
      EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    }
    if (launch.stderrOnTerminal) {
      EXPECT_EQ(openpty(&err[0], &err[1], nullptr, nullptr, nullptr), 0);
      fcntl(err[0], F_SETFD, FD_CLOEXEC);
      fcntl(err[1], F_SETFD, FD_CLOEXEC);
    } else {
      EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    }
    sigset_t none;
    sigemptyset(&none);
    pid_ = fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here to exec.
      ::signal(SIGPIPE, launch.ignoreSigpipe ? SIG_IGN : SIG_DFL);
      // A test run from a background shell job inherits SIGINT ignored.
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      dup2(launch.stdinFd >= 0 ? launch.stdinFd : in[0], 0);
      dup2(launch.stdoutFd >= 0 ? launch.stdoutFd : out[1], 1);
      dup2(err[1], 2);
      if (launch.nonBlockingStdin) fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
      if (launch.nonBlockingStdout) fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
      if (launch.addressSpace != RLIM_INFINITY) {
        const rlimit limit{launch.addressSpace, launch.addressSpace};
        setrlimit(RLIMIT_AS, &limit);
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    EXPECT_GT(pid_, 0);
    if (launch.stdinFd < 0) {
      ::close(in[0]);
      stdin_ = in[1];
    }
    if (launch.stdoutFd < 0) {
      ::close(out[1]);
      stdout_ = out[0];
      if (launch.closeStdoutAtOnce) {
        ::close(stdout_);
        stdout_ = -1;
      }
    }
    ::close(err[1]);
    stderr_ = err[0];
    // Without `feed` the caller writes standard input itself.
    if (stdin_ >= 0 && launch.feed) {
      feeder_ = std::thread([this, fd = stdin_] {
        launch_.feed(fd);
        ::close(fd);
      });
      stdin_ = -1;
    }
  }

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      finish();
    }
    if (feeder_.joinable()) feeder_.join();
  }

  int stdinFd() const { return stdin_; }
  void signal(int sig) { ::kill(pid_, sig); }

  // Reads standard output like a slow consumer: `chunk` bytes at a time
  // with a pause after each, for `during`.
  void readSlowly(std::chrono::milliseconds during, std::size_t chunk, std::chrono::microseconds pause) {
    const auto until = Clock::now() + during;
    std::string buf(chunk, '\0');
    while (Clock::now() < until) {
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = ::read(stdout_, buf.data(), buf.size());
      if (n <= 0) return;
      outcome_.out.append(buf.data(), static_cast<std::size_t>(n));
      std::this_thread::sleep_for(pause);
    }
  }
  void closeStdin() {
    ::close(stdin_);
    stdin_ = -1;
  }

  // Reads standard output until it holds `lines` line feeds or the time is
  // up; returns what was read in this call.
  std::string readLines(int lines, std::chrono::milliseconds within) {
    const auto until = Clock::now() + within;
    std::string got;
    while (std::count(got.begin(), got.end(), '\n') < lines) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left <= std::chrono::milliseconds(0)) break;
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      const ssize_t n = ::read(stdout_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    outcome_.out += got;
    return got;
  }

  // Collects standard output and error until both end (a terminal ends when
  // the child has gone), kills the child at the deadline, and reaps it.
  Outcome finish() {
    if (stdin_ >= 0) closeStdin();
    std::this_thread::sleep_for(launch_.stdoutDelay);
    const auto until = started_ + launch_.deadline;
    std::vector<pollfd> fds;
    for (int fd : {stdout_, stderr_}) {
      if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    }
    while (!fds.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left <= std::chrono::milliseconds(0)) {
        outcome_.timedOut = true;
        ::kill(pid_, SIGKILL);
        break;
      }
      if (::poll(fds.data(), fds.size(), static_cast<int>(std::min<long>(left.count(), 1000))) < 0) break;
      for (std::size_t i = 0; i < fds.size();) {
        if (fds[i].revents == 0) {
          ++i;
          continue;
        }
        char buf[65536];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          (fds[i].fd == stdout_ ? outcome_.out : outcome_.err).append(buf, static_cast<std::size_t>(n));
          ++i;
        } else {
          fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
    }
    int status = 0;
    rusage usage{};
    // The streams can end before the process does; the deadline still holds.
    while (::wait4(pid_, &status, WNOHANG, &usage) == 0) {
      if (Clock::now() > until) {
        outcome_.timedOut = true;
        ::kill(pid_, SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reaped_ = true;
    outcome_.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    outcome_.maxRssBytes = usage.ru_maxrss * 1024L;
    if (WIFEXITED(status)) outcome_.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome_.signal = WTERMSIG(status);
    for (int* fd : {&stdout_, &stderr_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    if (feeder_.joinable()) feeder_.join();
    EXPECT_FALSE(outcome_.timedOut) << launch_.program << " ran past its deadline and was killed";
    return outcome_;
  }

 private:
  Launch launch_;
  Clock::time_point started_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  std::thread feeder_;
  Outcome outcome_;
};

inline Outcome Run(const Launch& launch) { return Child(launch).finish(); }

// The common case: `input` on standard input, exactly `env` as environment.
inline Outcome Run(const std::string& program, std::vector<std::string> args, std::string input = "",
                   std::vector<std::string> env = {}) {
  Launch launch;
  launch.program = program;
  launch.args = std::move(args);
  launch.env = std::move(env);
  launch.feed = FeedBytes(std::move(input));
  return Run(launch);
}

// Runs `program` with standard error on a terminal, standard output to
// /dev/null and `line` over and over on standard input, fed slowly (30
// chunks of 2000 lines, 50 ms apart: about 1.5 s, so that a progress display
// is redrawn several times). What the terminal showed is in `err`.
inline Outcome RunOnTerminal(const std::string& program, std::vector<std::string> args, const std::string& line) {
  Launch launch;
  launch.program = program;
  launch.args = std::move(args);
  launch.stderrOnTerminal = true;
  launch.stdoutFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  EXPECT_GE(launch.stdoutFd, 0);
  launch.feed = [line](int fd) {
    std::string chunk;
    for (int i = 0; i < 2000; ++i) chunk += line;
    for (int i = 0; i < 30; ++i) {
      if (!WriteAll(fd, chunk)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };
  const Outcome o = Run(launch);
  ::close(launch.stdoutFd);
  return o;
}

}  // namespace twtest
