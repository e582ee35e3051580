// The private Xvfb server of the window tests: it answers on its own
// display, leaves nothing behind, and a missing or failing Xvfb is a clear
// failure rather than a skip.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/disc_builder.h"
#include "tests/support/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

// PATH pointing at one folder for one scope.
class ScopedPath {
 public:
  explicit ScopedPath(const fs::path& dir) : old_(env("PATH")) { setenv("PATH", dir.c_str(), 1); }
  ~ScopedPath() {
    if (old_)
      setenv("PATH", old_->c_str(), 1);
    else
      unsetenv("PATH");
  }

 private:
  std::optional<std::string> old_;
};

// True when nothing listens on the socket at path any more.
bool stale_socket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  const bool refused = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == ECONNREFUSED;
  close(fd);
  return refused;
}

TEST(XvfbDisplay, StartsItsOwnServerAndLeavesNothingBehind) {
  const std::optional<std::string> display_before = env("DISPLAY");
  std::string socket_path;
  pid_t pid = -1;
  {
    xvfb::XvfbDisplay a(800, 600);
    ASSERT_TRUE(a.started()) << a.error();
    xvfb::XvfbDisplay b(640, 480);
    ASSERT_TRUE(b.started()) << b.error();
    EXPECT_NE(a.name(), b.name());
    EXPECT_EQ(env("DISPLAY"), b.name());
    socket_path = "/tmp/.X11-unix/X" + a.name().substr(1);
    pid = a.pid();
    EXPECT_EQ(kill(pid, 0), 0);
  }
  // The server is gone and reaped. Its display number may already serve
  // another test's server, so the socket may exist again, but never as a
  // leftover that nobody answers on.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(fs::exists(socket_path) && stale_socket(socket_path));
  EXPECT_EQ(env("DISPLAY"), display_before);
}

TEST(XvfbDisplay, MissingXvfbIsAFailureThatSaysSo) {
  disc_builder::TempDir empty;
  const std::optional<std::string> display_before = env("DISPLAY");
  ScopedPath path(empty.path());
  xvfb::XvfbDisplay d;
  EXPECT_FALSE(d.started());
  EXPECT_NE(d.error().find("cannot run Xvfb"), std::string::npos) << d.error();
  EXPECT_EQ(env("DISPLAY"), display_before);
}

TEST(XvfbDisplay, ServerThatExitsIsAFailureWithItsLog) {
  disc_builder::TempDir bin;
  const fs::path fake = bin.path() / "Xvfb";
  disc_builder::write_text(fake, "#!/bin/sh\necho 'fatal: no screens found' >&2\nexit 1\n");
  ASSERT_EQ(chmod(fake.c_str(), 0755), 0);
  ScopedPath path(bin.path());
  xvfb::XvfbDisplay d;
  EXPECT_FALSE(d.started());
  EXPECT_NE(d.error().find("exited before reporting its display"), std::string::npos) << d.error();
  EXPECT_NE(d.error().find("fatal: no screens found"), std::string::npos) << d.error();
}

}  // namespace
