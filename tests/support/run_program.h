// Runs a built program as a child process: arguments, bytes on standard
// input, an explicit environment (nothing of the test's own leaks in), and
// its standard output and error collected whole.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace twtest {

struct ProgramResult {
  int status = -1;  // the exit status; -1 when killed by a signal
  std::string out, err;
};

namespace detail {

inline std::string tempFileWith(const std::string& contents) {
  char name[] = "/tmp/tw-run-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return name;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace detail

inline ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::string& input, const std::vector<std::string>& env = {}) {
  const std::string in = detail::tempFileWith(input), out = detail::tempFileWith(""),
                    err = detail::tempFileWith("");
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = env;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_TRUNC, 0);
  pid_t pid = -1;
  ProgramResult r;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = detail::slurp(out);
  r.err = detail::slurp(err);
  for (const std::string* p : {&in, &out, &err}) std::remove(p->c_str());
  return r;
}

}  // namespace twtest
