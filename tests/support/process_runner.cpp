/*
 * Starts a child with fork and execve, its standard output and error on two pipes, and polls both
 * until they close or the deadline passes; then it reaps the child and fills in the Result. The
 * other functions prepare such a run: some write entries into Options::env, which take effect when
 * run builds the child's environment, and the rest put the program and its ROM into a folder. They
 * therefore have to be called before run.
 */
#include "tests/support/process_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace process_runner {

namespace {

// The child's environment: this process's, with options.env applied (a set
// value replaces or adds the variable, nullopt removes it).
std::vector<std::string> child_environment(const Options& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // A listed name is dropped whether it is to be set or removed, so a replaced variable never
    // appears twice.
    if (options.env.find(name) == options.env.end()) env.push_back(entry);
  }
  for (const auto& [name, value] : options.env)
    if (value) env.push_back(name + "=" + *value);
  return env;
}

}  // namespace

Result run(const std::vector<std::string>& argv, const Options& options) {
  Result result;
  // Everything the child needs is made before the fork: the tests start
  // programs while other threads run (an X client answering dialogs, a
  // server), and a lock one of them held at the fork (the allocator's, the
  // environment's) stays held in the child for ever, so between fork and
  // exec the child calls nothing that allocates or locks.
  const std::vector<std::string> env = child_environment(options);
  // These arrays point into the strings of env and argv, which must stay unchanged until execve;
  // argv needs at least one element.
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the pipe ends out of programs started by other threads, which would
  // otherwise hold them open and delay end of file; the dup2 copies in the child lose the flag.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (cwd != nullptr && chdir(cwd) != 0) _exit(126);
    if (options.uid >= 0) {
      // Groups go first, because after setuid the process no longer has the right to change them.
      if (setgroups(0, nullptr) != 0 || setgid(gid_t(options.gid)) != 0 || setuid(uid_t(options.uid)) != 0) _exit(125);
    }
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // While the parent held a write end, read would never report end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool watching = static_cast<bool>(options.on_output);
  bool watching_err = static_cast<bool>(options.on_error_output);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    // Waits at most a second per round: with 120000 ms left it polls for 1000, with 250 left for
    // 250. An interrupted poll goes back to the deadline check.
    if (poll(fds, 2, int(std::min<long long>(left.count(), 1000))) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buf, size_t(n));
      // The callback gets all the text so far, so a marker split between two reads is still found.
      if (i == 0 && watching && options.on_output(pid, result.out)) watching = false;
      if (i == 1 && watching_err && options.on_error_output(pid, result.err)) watching_err = false;
    }
  }
  for (pollfd& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // After a timeout kill, signal is SIGKILL and exit_code stays -1.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

void clear_start_env(Options& options, std::initializer_list<const char*> more) {
  for (const char* name : {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "PSX_LAUNCH_DISC", "PSX_EXIT_HALT", "APPIMAGE",
                           "PSX_NETPLAY", "PSX_BIOS_HLE"}) {
    // This overwrites values set earlier, so clear first and set afterwards.
    options.env[name] = std::nullopt;
  }
  for (const char* name : more) options.env[name] = std::nullopt;
}

void windowed(Options& options) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Appended last, so it overrides an inherited detect_leaks.
  options.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
  options.env["SDL_AUDIODRIVER"] = "dummy";
}

void on_display(Options& options, const std::string& display) {
  windowed(options);
  options.env["SDL_VIDEODRIVER"] = "x11";
  options.env["DISPLAY"] = display;
  options.env["LIBGL_ALWAYS_SOFTWARE"] = "1";
}

void place_rom(const std::filesystem::path& dir, const std::string& rom) {
  std::filesystem::create_directories(dir / "bios");
  std::filesystem::copy_file(rom, dir / "bios" / "openbios.bin");
}

std::filesystem::path place_program(const std::filesystem::path& dir, const std::string& program,
                                    const std::string& rom, const std::string& name) {
  const std::filesystem::path link = dir / name;
  // The link stores program as given; a relative path would resolve from dir.
  std::filesystem::create_symlink(program, link);
  place_rom(dir, rom);
  return link;
}

std::filesystem::path place_program_file(const std::filesystem::path& dir, const std::string& program,
                                         const std::string& rom, const std::string& name) {
  const std::filesystem::path file = dir / name;
  std::error_code ec;
  std::filesystem::create_hard_link(program, file, ec);
  // Any link failure leads to a copy, which throws if the name is taken.
  if (ec) std::filesystem::copy_file(program, file);
  if (!rom.empty()) place_rom(dir, rom);
  return file;
}

}  // namespace process_runner
