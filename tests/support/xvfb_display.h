// Test-support virtual X display: an Xvfb server of its own for the tests
// that open real windows. The constructor starts Xvfb on a free display
// (Xvfb picks it and reports it through -displayfd), waits until the server
// answers an X11 connection, and points DISPLAY (and SDL's video driver) at
// it; the destructor stops the server, puts the environment back and
// removes every file the server or the fixture left. Nothing here keeps
// Mesa's llvmpipe from serving OpenGL on the display.
//
// A test that needs the display asserts started() with error() as the
// message, so a missing or broken Xvfb fails the test instead of skipping it.
#pragma once

#include <string>
#include <sys/types.h>

namespace xvfb {

class XvfbDisplay {
 public:
  // A 24-bit screen of width x height pixels.
  XvfbDisplay(int width = 1024, int height = 768);
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool started() const { return started_; }
  // Why the server did not start (with the end of its log), empty when it did.
  const std::string& error() const { return error_; }
  // The display name, ":<number>".
  const std::string& name() const { return name_; }
  // The server's process id while it runs, -1 otherwise.
  pid_t pid() const { return pid_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  struct SavedEnv {
    std::string name;
    bool was_set = false;
    std::string value;
  };

  void start();
  void fail(const std::string& why);
  void stop_server();
  void set_env(const char* name, const char* value);

  int width_, height_;
  bool started_ = false;
  std::string error_;
  std::string name_;
  int number_ = -1;
  pid_t pid_ = -1;
  std::string log_dir_;
  SavedEnv saved_[3];
  int saved_count_ = 0;
};

}  // namespace xvfb
