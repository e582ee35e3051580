#include "tests/support/xvfb_display.h"

#include <cerrno>
#include <dlfcn.h>
#include <cstddef>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// Tests that open windows run SDL's X11 video driver, which opens a D-Bus
// connection (screensaver inhibition, input methods); libdbus keeps a
// process-wide allocation until dbus_shutdown, which SDL2 never calls. The
// leak checker of sanitizer builds is told to ignore that one library. The
// same holds for what the Vulkan loader, lavapipe and its LLVM, the
// validation layer and X11/xcb keep for the life of a process that drew
// with Vulkan on the display (the Vulkan tests keep those libraries loaded
// so that their frames have names).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n"
         "leak:libvulkan.so\n"
         "leak:libvulkan_lvp.so\n"
         "leak:libLLVM\n"
         "leak:libVkLayer_khronos_validation.so\n"
         "leak:libX11.so\n"
         "leak:libxcb\n"
         "leak:libGLX_mesa.so\n"
         "leak:swrast_dri.so\n"
         "leak:libglapi.so\n";
}

namespace {

// SDL loads the X client libraries and its renderer's OpenGL driver (Mesa's
// GLX and swrast) at run time and unloads them at SDL_Quit, so what they keep
// for the life of the process shows up with unnamed frames that no
// suppression above can match. Pinning them keeps their names.
struct PinXLibraries {
  PinXLibraries() {
    for (const char* name : {"libX11.so.6", "libX11-xcb.so.1", "libxcb.so.1", "libXext.so.6", "libXcursor.so.1",
                             "libXinerama.so.1", "libXi.so.6", "libXfixes.so.3", "libXrandr.so.2", "libXss.so.1",
                             "libXxf86vm.so.1", "libXrender.so.1", "libxkbcommon.so.0", "libGL.so.1", "libGLX_mesa.so.0",
                             "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
      dlopen(name, RTLD_NOW | RTLD_NODELETE);
    }
  }
} s_pin_x_libraries;

}  // namespace

namespace xvfb {

namespace {

// Log folders of the displays alive in this process. A test that ends its
// process with exit() (a quit routine, a pause loop's quit) never runs the
// destructor, so they are also removed at exit, each only by the process
// that made it (a forked child leaving with exit() keeps its parent's).
struct LiveDir {
  pid_t owner;
  std::string path;
};
std::vector<LiveDir>& live_dirs() {
  static std::vector<LiveDir>* dirs = new std::vector<LiveDir>;
  return *dirs;
}
void remove_live_dirs() {
  for (const LiveDir& d : live_dirs()) {
    if (d.owner != getpid()) continue;
    std::error_code ec;
    std::filesystem::remove_all(d.path, ec);
  }
}
void note_live_dir(const std::string& path) {
  static const bool registered = std::atexit(remove_live_dirs) == 0;
  (void)registered;
  live_dirs().push_back(LiveDir{getpid(), path});
}
void forget_live_dir(const std::string& path) {
  auto& dirs = live_dirs();
  for (size_t i = 0; i < dirs.size(); ++i) {
    if (dirs[i].path == path && dirs[i].owner == getpid()) {
      dirs.erase(dirs.begin() + long(i));
      return;
    }
  }
}

using Clock = std::chrono::steady_clock;

// How long a server may take to come up before the fixture gives up. It
// bounds a hang; it is not a measure of anything.
constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kStopLimit = std::chrono::seconds(10);

int ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

std::string tail_of(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  if (text.size() > 2000) text = "..." + text.substr(text.size() - 2000);
  return text;
}

// Connects to the display's local socket as X clients on Linux do: the
// abstract socket first, then the socket file. -1 with errno when neither
// accepts.
int connect_x11(int number, std::string* why) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  for (bool abstract : {true, false}) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *why = std::string("socket: ") + std::strerror(errno);
      return -1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An abstract name starts with a NUL byte and has the exact length given.
    std::memcpy(addr.sun_path + (abstract ? 1 : 0), path.data(), path.size());
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) return fd;
    *why = "connect " + path + ": " + std::strerror(errno);
    close(fd);
  }
  return -1;
}

// Opens an X11 connection to the display and reads the server's answer to
// the connection set-up. True when the server accepts the connection;
// otherwise why holds the reason.
bool x11_answers(int number, std::string* why) {
  const int fd = connect_x11(number, why);
  if (fd < 0) return false;
  bool ok = false;
  // Connection set-up: little-endian byte order, protocol 11.0, no
  // authorisation.
  const unsigned char request[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  unsigned char reply[8] = {};
  size_t got = 0;
  if (send(fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) {
    *why = std::string("send: ") + std::strerror(errno);
  } else {
    pollfd p{fd, POLLIN, 0};
    while (got < sizeof reply && poll(&p, 1, 5000) == 1) {
      const ssize_t n = recv(fd, reply + got, sizeof reply - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got < sizeof reply)
      *why = "no answer to the X11 connection set-up";
    else if (reply[0] != 1)
      *why = "the X server refused the connection (status " + std::to_string(reply[0]) + ")";
    else
      ok = true;
  }
  close(fd);
  return ok;
}

// True when path is a socket that nobody listens on any more.
bool socket_refuses(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  const bool refused = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == ECONNREFUSED;
  close(fd);
  return refused;
}

}  // namespace

XvfbDisplay::XvfbDisplay(int width, int height) : width_(width), height_(height) { start(); }

XvfbDisplay::~XvfbDisplay() {
  stop_server();
  for (int i = saved_count_ - 1; i >= 0; --i) {
    if (saved_[i].was_set)
      setenv(saved_[i].name.c_str(), saved_[i].value.c_str(), 1);
    else
      unsetenv(saved_[i].name.c_str());
  }
  if (!log_dir_.empty()) {
    std::error_code ec;
    fs::remove_all(log_dir_, ec);
    forget_live_dir(log_dir_);
  }
}

void XvfbDisplay::fail(const std::string& why) {
  error_ = "Xvfb did not start: " + why;
  if (!log_dir_.empty()) {
    const std::string log = tail_of(log_dir_ + "/xvfb.log");
    if (!log.empty()) error_ += "\n--- Xvfb log ---\n" + log;
  }
  stop_server();
}

void XvfbDisplay::set_env(const char* name, const char* value) {
  SavedEnv& s = saved_[saved_count_++];
  s.name = name;
  const char* old = std::getenv(name);
  s.was_set = old != nullptr;
  s.value = old != nullptr ? old : "";
  if (value != nullptr)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

void XvfbDisplay::start() {
  char dir_template[] = "/tmp/velk-xvfb-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return fail(std::string("cannot create a log folder: ") + std::strerror(errno));
  log_dir_ = dir_template;
  note_live_dir(log_dir_);
  const std::string log_path = log_dir_ + "/xvfb.log";

  int display_pipe[2], exec_pipe[2];
  if (pipe2(display_pipe, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
    close(display_pipe[0]);
    close(display_pipe[1]);
    return fail(std::string("pipe: ") + std::strerror(errno));
  }

  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are made.
  const std::string fd_text = std::to_string(display_pipe[1]);
  const std::string screen = std::to_string(width_) + "x" + std::to_string(height_) + "x24";
  std::vector<std::string> args = {"Xvfb", "-displayfd", fd_text, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid == 0) {
    // The server goes when the test process goes, even when it crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(126);
    if (null_fd >= 0) dup2(null_fd, 0);
    if (log_fd >= 0) {
      dup2(log_fd, 1);
      dup2(log_fd, 2);
    }
    fcntl(display_pipe[1], F_SETFD, 0);  // Xvfb writes its display number here
    execvp("Xvfb", argv.data());
    const int err = errno;
    ssize_t ignored = write(exec_pipe[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  if (log_fd >= 0) close(log_fd);
  if (null_fd >= 0) close(null_fd);
  close(display_pipe[1]);
  close(exec_pipe[1]);
  if (pid < 0) {
    close(display_pipe[0]);
    close(exec_pipe[0]);
    return fail(std::string("fork: ") + std::strerror(errno));
  }
  pid_ = pid;

  // The exec pipe closes without data when Xvfb is running.
  int exec_errno = 0;
  ssize_t n;
  do n = read(exec_pipe[0], &exec_errno, sizeof exec_errno);
  while (n < 0 && errno == EINTR);
  close(exec_pipe[0]);
  if (n == static_cast<ssize_t>(sizeof exec_errno)) {
    close(display_pipe[0]);
    return fail(std::string("cannot run Xvfb (") + std::strerror(exec_errno) +
                "); install the xvfb package (scripts/setup does)");
  }

  // Xvfb writes the display number and a newline once it accepts clients.
  const Clock::time_point deadline = Clock::now() + kStartLimit;
  std::string number_text;
  bool eol = false, closed = false;
  while (!eol && !closed) {
    pollfd p{display_pipe[0], POLLIN, 0};
    const int r = poll(&p, 1, ms_left(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[32];
    const ssize_t got = read(display_pipe[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      closed = true;
      break;
    }
    for (ssize_t i = 0; i < got && !eol; ++i) {
      if (buf[i] == '\n')
        eol = true;
      else
        number_text += buf[i];
    }
  }
  close(display_pipe[0]);
  if (closed && !eol) {
    // The pipe closes when the server ends; wait for the exit to be reaped.
    int status = 0;
    pid_t r = 0;
    const Clock::time_point exit_deadline = Clock::now() + kStopLimit;
    while ((r = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < exit_deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (r == pid_) {
      pid_ = -1;
      const std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                : "signal " + std::to_string(WTERMSIG(status));
      return fail("the server exited before reporting its display (" + how + ")");
    }
    return fail("the server closed its display pipe without reporting a display");
  }
  if (!eol) return fail("it reported no display within the start limit");
  if (number_text.empty() || number_text.find_first_not_of("0123456789") != std::string::npos)
    return fail("it reported a display number that is not one: \"" + number_text + "\"");
  number_ = std::stoi(number_text);
  name_ = ":" + number_text;

  std::string why;
  while (!x11_answers(number_, &why)) {
    if (ms_left(deadline) == 0) return fail("the server on " + name_ + " does not answer: " + why);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  set_env("DISPLAY", name_.c_str());
  set_env("SDL_VIDEODRIVER", "x11");
  set_env("WAYLAND_DISPLAY", nullptr);
  started_ = true;
}

void XvfbDisplay::stop_server() {
  bool hard_stop = false;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const Clock::time_point deadline = Clock::now() + kStopLimit;
    bool reaped = false;
    while (!reaped && Clock::now() < deadline) {
      const pid_t r = waitpid(pid_, nullptr, WNOHANG);
      reaped = r == pid_ || (r < 0 && errno == ECHILD);
      if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!reaped) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      hard_stop = true;
    }
  }
  // Xvfb removes its socket (and lock file, when it makes one) when it ends
  // normally; after a hard stop they are left behind. Only files that are
  // provably this server's are removed, never another test's server.
  if (hard_stop && number_ >= 0) {
    const std::string lock = "/tmp/.X" + std::to_string(number_) + "-lock";
    const std::string socket_path = "/tmp/.X11-unix/X" + std::to_string(number_);
    std::ifstream in(lock);
    long owner = -1;
    std::error_code ec;
    if (in >> owner && owner == static_cast<long>(pid_)) fs::remove(lock, ec);
    if (socket_refuses(socket_path)) fs::remove(socket_path, ec);
  }
  pid_ = -1;
  started_ = false;
}

}  // namespace xvfb
