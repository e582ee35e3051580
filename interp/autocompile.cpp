// The background overlay compile: runs the compile command as a child in its
// own process group, reads its output on a watcher thread, accepts its
// "PSX_SHARD_RESULT" line, has the native loader rescan the cache when a run
// ends, and backs off after failed runs.
#include "interp/autocompile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "interp/code_provider.h"
#include "interp/overlay_backend.h"
#include "interp/overlay_capture.h"
#include "interp/overlay_clock.h"
#include "interp/overlay_loader.h"
#include "support/bounded_text.h"

namespace {

constexpr size_t kCmdMax = 8191;
constexpr size_t kTailMax = 8192;
constexpr int kLineMax = 1023;

// An empty command means not configured; requests are then refused, whatever s_argv holds.
std::string s_cmd;
std::vector<std::string> s_argv;  // non-empty: run without a shell
bool s_cmd_announce = false;      // print a configured command before its first run
std::string s_cwd;
std::string s_cache_dir;
std::string s_captures;
bool s_out_lock_init = false;
// Never destroyed: the watcher may still hold it while the process exits.
std::mutex& s_out_lock = *new std::mutex;
// 0 idle, 1 child running, 2 child reaped and waiting for autocompile_poll_main. The watcher makes
// the step to 2; the functions called from outside make the others.
std::atomic<uint32_t> s_state{0};
// Process id of the running child, also its process group; 0 when there is none. Guarded by
// s_out_lock, like the output tail, the line buffer and the per-run shard counts.
pid_t s_child = 0;
std::atomic<int> s_exit_code{-1};
std::string s_out;
char s_child_line[kLineMax + 1];
int s_child_line_len = 0;
bool s_child_line_overflow = false;
// Overlong or unterminated lines in the current run; any non-zero value makes the run count as
// failed.
int s_publish_parse_fail_run = 0;
unsigned s_shard_ok = 0, s_shard_fail = 0, s_shard_skipped = 0;
bool s_shard_result_seen = false;
unsigned s_shard_fail_total = 0;
unsigned s_runs = 0, s_fails = 0, s_rescans = 0;
unsigned s_consecutive_fails = 0;
// Clock time in milliseconds before which requests are refused; 0 means no wait.
uint64_t s_retry_not_before_ms = 0;
bool s_reported_broken = false;
std::string s_degraded;
std::thread& s_watch_thread = *new std::thread;
bool s_watch_thread_live = false;


void set_degraded(const std::string& reason) {
  // The first reason is kept: later ones are dropped, and nothing here clears it.
  if (s_degraded.empty()) s_degraded = reason.substr(0, 599);
}

// Skips leading blanks and reads a decimal number, moving *p only on success. 4294967295 is
// accepted; 4294967296 is refused rather than wrapped.
bool parse_uint(const char** p, unsigned* out) {
  const char* s = *p;
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
  uint64_t v = 0;
  while (std::isdigit(static_cast<unsigned char>(*s))) {
    v = v * 10 + static_cast<uint64_t>(*s - '0');
    if (v > 0xFFFFFFFFull) return false;
    ++s;
  }
  *out = static_cast<unsigned>(v);
  *p = s;
  return true;
}

// Moves *p past the literal only when it matches.
bool match_lit(const char** p, const char* lit) {
  const size_t n = std::strlen(lit);
  if (std::strncmp(*p, lit, n) != 0) return false;
  *p += n;
  return true;
}

void skip_blank(const char** p) {
  while (std::isspace(static_cast<unsigned char>(**p))) ++*p;
}

}  // namespace

// Tests a line (without its line feed) against the result line; the three
// counts on success.
bool autocompile_parse_result_line(const char* line, unsigned* ok, unsigned* failed, unsigned* skipped) {
  // The marker must start the line. "PSX_SHARD_RESULT ok=3 failed=0 skipped=12 ms=450" gives 3, 0
  // and 12. The outputs are written only after the whole line has passed, so a refused line leaves
  // the caller's values alone.
  const char* p = line;
  unsigned a, b, c;
  if (!match_lit(&p, "PSX_SHARD_RESULT")) return false;
  skip_blank(&p);
  if (!match_lit(&p, "ok=") || !parse_uint(&p, &a)) return false;
  skip_blank(&p);
  if (!match_lit(&p, "failed=") || !parse_uint(&p, &b)) return false;
  skip_blank(&p);
  if (!match_lit(&p, "skipped=") || !parse_uint(&p, &c)) return false;
  // Further key=digits fields are checked for form and ignored. Anything else refuses the whole
  // line: "ms=1.5" fails at the dot.
  while (*p != '\0') {
    if (*p == ' ' || *p == '\t' || *p == '\r') {
      ++p;
      continue;
    }
    const char* key = p;
    while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') ++p;
    if (p == key || *p != '=') return false;
    ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  }
  *ok = a;
  *failed = b;
  *skipped = c;
  return true;
}

namespace {

// The caller holds s_out_lock. Lines that are not result lines are ordinary output and are
// ignored; if several result lines arrive, the last one's counts stand.
void finish_line_locked(void) {
  if (s_child_line_overflow) {
    s_publish_parse_fail_run += 1;
  } else {
    s_child_line[s_child_line_len] = '\0';
    unsigned a, b, c;
    if (autocompile_parse_result_line(s_child_line, &a, &b, &c)) {
      s_shard_ok = a;
      s_shard_fail = b;
      s_shard_skipped = c;
      s_shard_result_seen = true;
    }
  }
  s_child_line_len = 0;
  s_child_line_overflow = false;
}

// Runs on the watcher thread and owns fd. It reads until end of file, reaps the child, then
// publishes the exit code and state 2 for the main thread to collect.
void watcher_main(int fd, pid_t child) {
  char buf[1024];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file comes only when every process holding the pipe's write end has closed it,
    // including any the command itself started.
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(s_out_lock);
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[i];
      if (c == '\r') continue;
      if (c == '\n') {
        finish_line_locked();
      } else if (s_child_line_len < kLineMax) {
        s_child_line[s_child_line_len++] = c;
      } else {
        s_child_line_overflow = true;
      }
    }
    s_out.append(buf, static_cast<size_t>(n));
    // Keeps only the newest 8192 bytes, so a talkative command cannot grow the buffer without
    // bound.
    if (s_out.size() > kTailMax) s_out.erase(0, s_out.size() - kTailMax);
  }
  ::close(fd);
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(child, &status, 0);
  } while (r < 0 && errno == EINTR);
  int code = -1;
  if (r == child) {
    if (WIFEXITED(status)) {
      code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      // Death by signal is reported the way a shell does it: SIGTERM, 15, gives 143.
      code = 128 + WTERMSIG(status);
    }
  }
  {
    std::lock_guard<std::mutex> lock(s_out_lock);
    // Text left without a final line feed is not parsed here but counted as a parse failure.
    if (s_child_line_overflow || s_child_line_len > 0) s_publish_parse_fail_run += 1;
    // The child has been reaped, so its id must no longer be offered to shutdown for signalling.
    if (s_child == child) s_child = 0;
  }
  s_exit_code.exchange(code);
  // Stored last: whoever sees state 2 can then read the exit code of this run.
  s_state.exchange(2);
}

void note_failure(void) {
  s_fails += 1;
  if (s_consecutive_fails <= 30) s_consecutive_fails += 1;
  const uint64_t now = overlay_clock_ms();
  // The wait doubles with each failure in a row: 1 s, 2 s, 4 s, up to 256 s for the ninth, then
  // 300 s. Limiting the exponent to 18 keeps the shift well inside 64 bits.
  const unsigned exp = s_consecutive_fails - 1 < 18 ? s_consecutive_fails - 1 : 18;
  uint64_t wait = 1000ull << exp;
  if (wait > 300000) wait = 300000;
  s_retry_not_before_ms = now + wait;
  // The warning appears once per process, at the third failure in a row; a later success does not
  // re-arm it.
  if (s_consecutive_fails >= 3 && !s_reported_broken) {
    s_reported_broken = true;
    const int last = s_exit_code.load();
    set_degraded(format_text("overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to "
                     "native code, so overlay execution stays in the interpreter. Check [runtime] "
                     "overlay_autocompile_cmd in game.toml: every path in it must resolve from the process "
                     "working directory.",
                     s_consecutive_fails, last));
    std::string tail;
    {
      // The tail is copied under the lock and printed after it is released, so the watcher is not
      // held up by console output.
      std::lock_guard<std::mutex> lock(s_out_lock);
      tail = s_out.size() > 8191 ? s_out.substr(s_out.size() - 8191) : s_out;
    }
    std::printf(
        "velkarion: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
        "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
        "  frame times will be far worse than this build is capable of.\n"
        "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
        "  process working directory, and the recompiler and tools/compile_overlays.py it names must exist.\n"
        "  Last compiler output:\n%s%s",
        s_consecutive_fails, last, tail.empty() ? "    (no output captured)\n" : tail.c_str(),
        (!tail.empty() && tail.back() != '\n') ? "\n" : "");
    std::fflush(stdout);
  }
}

// JSON text of s with the status escaping, into at most limit - 8 bytes.
std::string status_escape(const std::string& s, size_t limit) {
  std::string out;
  for (unsigned char c : s) {
    // The longest piece added is six characters, so the result stays below limit: with 720 it ends
    // at 717 or fewer.
    if (out.size() + 8 >= limit) break;
    if (c == '\r') continue;
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x80) {
      out += format_text("\\u%04x", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Sets the variables in the host's own environment, which the child inherits at the fork. The
// cache paths must therefore be stored before configuring; an empty path leaves its variable as it
// was.
void configure_common(const std::string& cmd, const char* cwd) {
  s_cmd = cmd;
  s_cwd = cwd != nullptr ? cwd : "";
  if (s_cwd.size() > 511) s_cwd.resize(511);
  // From here on polling and shutdown do their work; before any configuration both return at once.
  s_out_lock_init = true;
  if (!s_cache_dir.empty()) ::setenv("PSX_OVERLAY_CACHE_DIR", s_cache_dir.c_str(), 1);
  if (!s_captures.empty()) ::setenv("PSX_OVERLAY_CAPTURES", s_captures.c_str(), 1);
  ::setenv("PSX_OVERLAY_LIVE_AUTOCOMPILE", "1", 1);
  ::setenv("PSX_OVERLAY_FLAVOR", "0", 1);
  ::setenv("PSX_OVERLAY_ARCH_ABI", "linux-x64", 1);
}

void check_interpreter(const std::string& word) {
  // Only a word containing a slash is tested; a bare name such as python3 is passed over. A failed
  // test records the reason but leaves the command configured.
  if (word.empty() || word.find('/') == std::string::npos) return;
  if (::access(word.c_str(), X_OK) == 0) {
    std::printf("velkarion: overlay autocompile interpreter: %s\n", word.c_str());
  } else {
    set_degraded(format_text("overlay autocompile interpreter \"%s\" is missing or not executable; every compile run will "
                     "fail and overlay execution will stay in the interpreter.",
                     word.c_str()));
    std::printf("velkarion: overlay autocompile interpreter '%s' is missing or not executable \xE2\x80\x94 every "
                "compile run will fail.\n",
                word.c_str());
  }
  std::fflush(stdout);
}

bool refuse_long(size_t len, const char* cwd) {
  // 8191 characters pass and 8192 are refused. Refusal empties the command, so
  // autocompile_configured then returns 0.
  if (len <= kCmdMax) return false;
  std::fprintf(stderr,
               "velkarion: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile "
               "DISABLED. Shorten the command (an @file for long --force-interior lists) instead of relying on "
               "truncation.\n",
               len, kCmdMax);
  s_cmd.clear();
  s_argv.clear();
  s_cwd = cwd != nullptr ? cwd : "";
  if (s_cwd.size() > 511) s_cwd.resize(511);
  return true;
}

// The provider handed out by code_provider_active while no test override is set.
CodeProvider s_gcc = {"gcc", autocompile_configured, autocompile_request, autocompile_busy, autocompile_poll_main};
const CodeProvider* s_active_override = nullptr;

}  // namespace

extern "C" {

void autocompile_set_cache_paths(const char* cache_dir, const char* captures) {
  s_cache_dir = cache_dir != nullptr ? cache_dir : "";
  s_captures = captures != nullptr ? captures : "";
  if (s_cache_dir.size() > 511) s_cache_dir.resize(511);
  if (s_captures.size() > 511) s_captures.resize(511);
}

void autocompile_configure(const char* command, const char* cwd) {
  const std::string cmd = command != nullptr ? command : "";
  if (refuse_long(cmd.size(), cwd)) return;
  s_argv.clear();
  s_cmd_announce = !cmd.empty();
  configure_common(cmd, cwd);
  std::string word;
  // A quoted first word may hold spaces: "/opt/my tools/cc" -c x yields /opt/my tools/cc. Without
  // a closing quote the rest of the command is taken. The word is used only for the check; the
  // shell gets the command whole.
  if (!cmd.empty() && (cmd[0] == '"' || cmd[0] == '\'')) {
    const size_t close = cmd.find(cmd[0], 1);
    word = cmd.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  } else {
    word = cmd.substr(0, cmd.find_first_of(" \t"));
  }
  if (word.size() > 1023) word.resize(1023);
  check_interpreter(word);
}

// Configures a run without a shell. The text, either shown or the quoted arguments, serves for
// display, for the length limit and for the configured test, while s_argv is what gets executed.
// With no arguments s_argv stays empty and a request hands the text to the shell.
void autocompile_configure_argv(const char* const* argv, const char* shown, const char* cwd) {
  std::vector<std::string> args;
  std::string text;
  for (size_t i = 0; argv != nullptr && argv[i] != nullptr; ++i) {
    args.emplace_back(argv[i]);
    if (i > 0) text += ' ';
    text += autocompile_shell_quote(argv[i]);
  }
  if (shown != nullptr) text = shown;
  if (refuse_long(text.size(), cwd)) return;
  s_cmd_announce = false;
  configure_common(text, cwd);
  s_argv = std::move(args);
  check_interpreter(s_argv.empty() ? std::string() : s_argv[0]);
}

int autocompile_configured(void) { return s_cmd.empty() ? 0 : 1; }

// Also 1 after the child has ended, until autocompile_poll_main has collected the run.
int autocompile_busy(void) { return s_state.load() != 0 ? 1 : 0; }

const char* autocompile_command(void) { return s_cmd.c_str(); }

// Starts one run and returns 1. Returns 0 when nothing is configured, a run is still active or
// uncollected, the retry wait has not passed, or the start itself fails; only the last counts as a
// failure.
int autocompile_request(void) {
  if (s_cmd.empty() || s_state.load() != 0) return 0;
  if (s_retry_not_before_ms != 0 && overlay_clock_ms() < s_retry_not_before_ms) return 0;
  {
    std::lock_guard<std::mutex> lock(s_out_lock);
    s_publish_parse_fail_run = 0;
    s_child_line_len = 0;
    s_child_line_overflow = false;
    s_out.clear();
    s_shard_ok = s_shard_fail = s_shard_skipped = 0;
    s_shard_result_seen = false;
  }
  s_exit_code.store(-1);
  if (s_cmd_announce) {
    std::printf("velkarion: overlay autocompile runs the configured command through /bin/sh: %s\n", s_cmd.c_str());
    std::fflush(stdout);
    s_cmd_announce = false;
  }
  // Everything the child needs is prepared before the fork.
  std::vector<char*> argv;
  // The pointers refer into s_argv, which must not change before the exec. Building the list here
  // matters because a child forked from a threaded process should not allocate memory.
  for (std::string& a : s_argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  const char* cwd = s_cwd.empty() ? nullptr : s_cwd.c_str();
  const char* cmd = s_cmd.c_str();
  const bool direct = !s_argv.empty();
  const pid_t parent = ::getpid();

  int fds[2];
  // Close-on-exec drops both original ends in the new program; the dup2 copies on 1 and 2 do not
  // carry the flag and survive.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    note_failure();
    return 0;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    note_failure();
    return 0;
  }
  // Parent and child both call setpgid, so the group exists whichever runs first; signals to -pid
  // depend on it.
  if (pid == 0) {
    ::setpgid(0, 0);
    // A refused priority change does not stop the run.
    if (::nice(10) == -1) {
    }
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that ends after the prctl call. If it ended earlier,
    // the parent id has changed and the child leaves by itself.
    if (::getppid() != parent) ::_exit(125);
    // The child's own exit codes tell the stages apart: 125 parent gone, 126 directory change
    // failed, 127 exec failed.
    if (cwd != nullptr && ::chdir(cwd) != 0) ::_exit(126);
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      // If descriptor 0 was closed, open returns 0 itself, and closing it would take standard
      // input away again.
      if (devnull != 0) ::close(devnull);
    }
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    if (direct) {
      ::execv(argv[0], argv.data());
    } else {
      ::execl("/bin/sh", "sh", "-c", cmd, static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(fds[1]);
  {
    std::lock_guard<std::mutex> lock(s_out_lock);
    s_child = pid;
  }
  // Set before the watcher starts; afterwards it could overwrite the watcher's 2 and the run would
  // never be collected.
  s_state.store(1);
  s_runs += 1;
  // Thread creation can throw. Nobody would then read the pipe or reap the child, so the group is
  // killed and reaped here and the state goes back to idle.
  try {
    // The previous watcher must have been joined, since assigning to a joinable std::thread ends
    // the process. State 0 at entry ensures that.
    s_watch_thread = std::thread(watcher_main, fds[0], pid);
    s_watch_thread_live = true;
  } catch (...) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(fds[0]);
    {
      std::lock_guard<std::mutex> lock(s_out_lock);
      s_child = 0;
    }
    s_state.store(0);
    note_failure();
    return 0;
  }
  return 1;
}

// Collects a finished run: joins the watcher, settles the counts, rescans the cache and judges the
// result. Until it is called, no new run can start.
void autocompile_poll_main(void) {
  if (!s_out_lock_init || s_state.load() != 2) return;
  if (s_watch_thread_live) {
    // Storing state 2 is the watcher's last step, so this join does not wait for the child.
    s_watch_thread.join();
    s_watch_thread_live = false;
  }
  bool parse_failed;
  {
    std::lock_guard<std::mutex> lock(s_out_lock);
    if (!s_shard_result_seen) {
      // Second chance for a result the line parser missed, such as one printed after other text on
      // the same line. The last marker in the kept tail is tried.
      const size_t at = s_out.rfind("PSX_SHARD_RESULT");
      if (at != std::string::npos) {
        size_t end = s_out.find('\n', at);
        std::string line = s_out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.size() > 255) line.resize(255);
        unsigned a, b, c;
        if (autocompile_parse_result_line(line.c_str(), &a, &b, &c)) {
          s_shard_ok = a;
          s_shard_fail = b;
          s_shard_skipped = c;
          s_shard_result_seen = true;
        }
      }
    }
    if (s_shard_result_seen && s_shard_fail != 0) s_shard_fail_total += s_shard_fail;
    parse_failed = s_publish_parse_fail_run != 0;
  }
  s_state.store(0);
  // Done for failed runs as well: one that reports ok=5 failed=1 is still followed by a rescan.
  overlay_loader_rescan();
  s_rescans += 1;
  // Success needs exit code 0, a result line, failed=0 and no parse failure. A run with ok=0
  // skipped=12 therefore succeeds and clears the wait.
  const bool failed = s_exit_code.load() != 0 || !s_shard_result_seen || s_shard_fail != 0 || parse_failed;
  if (failed) {
    note_failure();
  } else {
    s_consecutive_fails = 0;
    s_retry_not_before_ms = 0;
  }
}

// Ends the run without collecting it: no rescan takes place and no failure is counted.
void autocompile_shutdown(void) {
  if (!s_out_lock_init) return;
  pid_t child;
  {
    std::lock_guard<std::mutex> lock(s_out_lock);
    child = s_child;
  }
  if (child > 0) {
    // The negative id reaches the whole group, including processes the shell started; the child
    // alone is the fallback.
    if (::kill(-child, SIGTERM) != 0) ::kill(child, SIGTERM);
    // Waits up to 30 times 100 ms, about 3 seconds, for the watcher to report the end before
    // SIGKILL.
    for (int i = 0; i < 30 && s_state.load() == 1; ++i) ::usleep(100 * 1000);
    if (s_state.load() == 1) {
      if (::kill(-child, SIGKILL) != 0) ::kill(child, SIGKILL);
    }
  }
  if (s_watch_thread_live) {
    s_watch_thread.join();
    s_watch_thread_live = false;
  }
  s_state.store(0);
}

// Writes the status as JSON and returns its length without the terminating zero. A buffer that is
// too small gets cut text, which is then not complete JSON.
int autocompile_status_json(char* buf, size_t size) {
  if (buf == nullptr || size == 0) return 0;
  std::string tail;
  unsigned ok, fail, skipped;
  bool seen;
  {
    std::lock_guard<std::mutex> lock(s_out_lock);
    if (s_out_lock_init) tail = s_out.size() > 900 ? s_out.substr(s_out.size() - 900) : s_out;
    ok = s_shard_ok;
    fail = s_shard_fail;
    skipped = s_shard_skipped;
    seen = s_shard_result_seen;
  }
  static const char* const kStates[] = {"idle", "running", "done"};
  const uint32_t state = s_state.load();
  const uint64_t now = overlay_clock_ms();
  // Milliseconds left of the wait, 0 once it has passed; this also keeps the unsigned subtraction
  // from wrapping.
  const uint64_t retry = (s_retry_not_before_ms != 0 && s_retry_not_before_ms > now) ? s_retry_not_before_ms - now : 0;
  const std::string text = format_text(
      "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
      "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,"
      "\"shard_fail\":%u,\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%d,"
      "\"publish_ready\":0,\"publish_ready_highwater\":0,\"publish_preparing\":0,\"publish_prepare_count\":0,"
      "\"publish_prepare_fail\":0,\"publish_prepare_retry\":0,\"publish_prepare_giveup\":0,"
      "\"publish_prepare_total_us\":0,\"publish_prepare_max_us\":0,\"publish_prepare_last_us\":0,"
      "\"output_tail\":\"%s\"}",
      s_degraded.empty() ? 0 : 1, status_escape(s_degraded, 720).c_str(), autocompile_configured(),
      state < 3 ? kStates[state] : "idle", s_runs, s_fails, s_rescans, s_exit_code.load(), s_consecutive_fails,
      static_cast<unsigned long long>(retry), ok, fail, skipped, s_shard_fail_total, seen ? 1 : 0,
      status_escape(tail, 2048).c_str());
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
  return static_cast<int>(n);
}

// Null while nothing is degraded; otherwise a pointer into s_degraded, not a copy.
const char* autocompile_degraded_reason(void) { return s_degraded.empty() ? nullptr : s_degraded.c_str(); }

int code_provider_init(const char* tier, int toolchain_available) {
  return overlay_backend_resolve(tier, toolchain_available);
}

const CodeProvider* code_provider_active(void) { return s_active_override != nullptr ? s_active_override : &s_gcc; }

void code_provider_set_active_for_test(const CodeProvider* provider) { s_active_override = provider; }

// Returns 1 when a poll function was called, whether or not it found a finished run.
int code_provider_poll_active(void) {
  const CodeProvider* p = code_provider_active();
  if (p == nullptr || p->poll == nullptr) return 0;
  p->poll();
  return 1;
}

}  // extern "C"

std::string autocompile_shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Inside single quotes the shell has no escape, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'. Empty text gives '', which still counts as
      // an argument.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}
