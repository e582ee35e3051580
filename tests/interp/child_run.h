// Runs a test body in a child process and returns the line it prints, so
// that each run starts from the fresh process-wide state a program run has
// (the runtime is made of process-wide singletons).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "interp/interp_internal.h"

// Runs fn() in a child with the given interpreter step (1 decoded, 0
// reference) and returns its line; "child failed" when the child did not
// exit cleanly.
template <typename Fn>
std::string in_child(int decoded, Fn fn) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    g_interp_decoded_step = decoded;
    const std::string line = fn() + "\n";
    const ssize_t put = write(fds[1], line.data(), line.size());
    _exit(put == ssize_t(line.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(got));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}
