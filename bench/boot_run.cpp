// Running the program as a child process (see boot_run.h). SIGCHLD is
// blocked while the child runs so that the parent can sleep in
// sigtimedwait until the child ends or the time limit passes, and the end
// is taken as the child is reaped.
#include "bench/boot_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>

// Starts a program with fork and execve, waits for it under a time limit and reports how it ended.
// boot_run prepares the argument, environment and path strings before the fork, so exec_child has
// nothing to allocate. The parent then alternates a non-blocking waitpid with a timed sleep on
// SIGCHLD, and restores its signal mask on each way out. boot_run_log_tail works separately, on a
// log file already written.
extern char** environ;

namespace {

// The name part of a "NAME=value" entry, with the '='.
std::string env_name(const std::string& entry) {
  const size_t eq = entry.find('=');
  return eq == std::string::npos ? entry + "=" : entry.substr(0, eq + 1);
}

// Names are compared with their '=', so an extra "A=2" displaces an inherited "A=1" but not
// "AB=1". Extras go last, in the order given.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || env_name(x) == env_name(entry);
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// The pointers borrow from strings, which must outlive them and stay unmodified. execve needs the
// closing null.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Child side: only async-signal-safe calls between fork and exec.
[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp, const char* cwd,
                             const char* log, const sigset_t* mask) {
  // The blocked SIGCHLD would otherwise carry over through execve into the program.
  sigprocmask(SIG_SETMASK, mask, nullptr);
  // Opened before chdir, so a relative log path is taken from the parent's directory. The
  // descriptor closes at execve, while its dup2 copies stay open.
  const int fd = open(log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) _exit(126);
  dup2(fd, STDOUT_FILENO);
  dup2(fd, STDERR_FILENO);
  const int null_in = open("/dev/null", O_RDONLY);
  if (null_in >= 0) dup2(null_in, STDIN_FILENO);
  if (chdir(cwd) != 0) {
    static const char msg[] = "velk_bench_boot: cannot enter the working directory\n";
    (void)!write(STDERR_FILENO, msg, sizeof msg - 1);
    _exit(126);
  }
  // Returns only on failure. There is no PATH search, and a relative program path is resolved from
  // cwd.
  execve(program, argv, envp);
  static const char msg[] = "velk_bench_boot: cannot start the program\n";
  (void)!write(STDERR_FILENO, msg, sizeof msg - 1);
  _exit(127);
}

}  // namespace

bool boot_run(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& cwd,
              const std::vector<std::string>& env, const std::filesystem::path& log, double limit_seconds,
              BootRunResult* out, std::string* error) {
  *out = BootRunResult{};
  std::vector<std::string> argv_strings = {program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings = merged_environment(env);
  std::vector<char*> argv = pointers(argv_strings), envp = pointers(env_strings);
  const std::string cwd_s = cwd.string(), log_s = log.string();

  sigset_t chld, old;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  // Blocked before the fork, so that even a child that ends at once leaves a pending signal for
  // sigtimedwait.
  sigprocmask(SIG_BLOCK, &chld, &old);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return false;
  }
  if (pid == 0) exec_child(program.c_str(), argv.data(), envp.data(), cwd_s.c_str(), log_s.c_str(), &old);

  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    const auto now = std::chrono::steady_clock::now();
    out->wall_seconds = std::chrono::duration<double>(now - start).count();
    if (r == pid) break;
    const double left = limit_seconds - out->wall_seconds;
    if (left <= 0) {
      kill(pid, SIGKILL);
      // Reaps the killed child. It may have ended by itself just before the kill, so timed_out can
      // go with a normal exit status.
      waitpid(pid, &status, 0);
      out->timed_out = true;
      break;
    }
    const double wait = left < 1.0 ? left : 1.0;
    // Splits the wait into whole seconds and nanoseconds: 0.25 left gives {0, 250000000}. Sleeps
    // are capped at one second, after which waitpid is asked again whatever woke the parent.
    timespec ts{time_t(wait), long((wait - double(time_t(wait))) * 1e9)};
    sigtimedwait(&chld, nullptr, &ts);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  out->exited = WIFEXITED(status);
  out->status = out->exited ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return true;
}

std::string boot_run_log_tail(const std::filesystem::path& log, int max_lines) {
  std::ifstream in(log);
  std::deque<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
    // Keeps memory to max_lines lines, however long the log; a file that cannot be opened gives an
    // empty string.
    if (int(lines.size()) > max_lines) lines.pop_front();
  }
  std::string out;
  for (const std::string& l : lines) out += "  | " + l + "\n";
  return out;
}
