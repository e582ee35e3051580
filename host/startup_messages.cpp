#include "host/startup_messages.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "diag/crash_trace.h"
#include "host/sdl/sdl_adapter.h"
#include "host/startup_state.h"

namespace {

// The process group of the box being shown, 0 when none. The box runs in a
// child of its own group (the toolkit may start helpers of its own there),
// so that ending the group ends everything the box started.
std::atomic<pid_t> s_box_group{0};
bool s_exit_hook = false;

// Whatever way the program leaves through the standard exit (a soft-exit
// signal during start-up, a fatal halt), an open box goes with it.
void end_box_group_at_exit() {
  const pid_t group = s_box_group.exchange(0);
  if (group > 0) kill(-group, SIGKILL);
}

// In the box's process: the program is gone, so is its box.
void box_parent_died(int) { kill(0, SIGKILL); }

void show_in_child(uint32_t kind, const char* title, const char* text) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    sdl::ShowSimpleMessageBox(kind, title, text, nullptr);
    return;
  }
  if (pid == 0) {
    setpgid(0, 0);
    // The program's soft-exit handlers are not the box's: a signal ends it.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGUSR1, SIG_DFL);
    signal(SIGALRM, SIG_DFL);
    signal(SIGHUP, box_parent_died);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (getppid() != parent) _exit(0);
    sdl::ShowSimpleMessageBox(kind, title, text, nullptr);
    _exit(0);
  }
  setpgid(pid, pid);
  if (!s_exit_hook) {
    s_exit_hook = true;
    std::atexit(end_box_group_at_exit);
  }
  s_box_group.store(pid);
  // The box is modal: wait for it, but a soft exit asked for meanwhile (the
  // host frame that would take it does not run while the box is open) ends
  // the box, so the program can leave.
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) break;
    if (psx_crash_trace_soft_exit_pending() != 0) {
      kill(-pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    const timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  // Helpers the box may have left in its group go with it.
  if (s_box_group.exchange(0) > 0) kill(-pid, SIGKILL);
}

void show_box(uint32_t kind, const char* title, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", title, text.c_str());
  if (g_headless || g_hidden_window) return;
  std::fflush(stdout);
  std::fflush(stderr);
  show_in_child(kind, title, text.c_str());
}

}  // namespace

void launcher_warning(const char* title, const std::string& text) {
  show_box(sdl::MESSAGEBOX_WARNING, title, text);
}

void launcher_info(const char* title, const std::string& text) {
  show_box(sdl::MESSAGEBOX_INFORMATION, title, text);
}

void report_no_display(void) {
  std::fprintf(stderr, "velkarion: no display: %s; --headless runs without a window\n", sdl::GetError());
}

void netplay_start_failure(int code, const PsxNetplayConfig& config) {
  char detail[160] = "";
  char reason[192] = "";
  netplay_start_failure_text(code, 0, config.bind, config.peer, -1, 0, detail, reason, sizeof reason);
  std::fprintf(stderr, "velkarion: netplay start failed (%d) \xE2\x80\x94 %s%s%s%s (slot=%d bind=%s peer=%s)\n", code,
               reason, detail[0] != '\0' ? " [system: " : "", detail, detail[0] != '\0' ? "]" : "",
               config.local_slot, config.bind, config.peer);
}
