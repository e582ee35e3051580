// The program's windows on a private X server, seen and driven from
// outside as a player would: the visible windows of a title, what a window
// shows (read from the server), keys and pointer moves with xdotool, and
// the CPU time a process has used (from /proc).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace x_screen {

// A picture as the X server holds it: 0xRRGGBB pixels, rows top down.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  bool empty() const { return px.empty(); }
  uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

class Screen {
 public:
  explicit Screen(std::string display) : display_(std::move(display)) {}

  // The ids of the viewable top-level windows of exactly that title.
  std::vector<unsigned long> windows(const std::string& title) const;
  // A viewable window of that title other than `other`, once one is shown;
  // 0 when none comes within a generous while.
  unsigned long wait_window(const std::string& title, unsigned long other = 0) const;
  // What the window shows; empty when it cannot be read.
  Picture grab(unsigned long window) const;
  // The process that owns the window (its _NET_WM_PID), -1 when unknown.
  int pid_of(unsigned long window) const;

  // xdotool: a key pressed into the window (held a moment), the pointer
  // moved to a point of the window, the window unmapped and mapped again
  // (as when a program hides its window and shows it again).
  void key(unsigned long window, const std::string& key) const;
  void pointer(unsigned long window, int x, int y) const;
  void hide_and_show(unsigned long window) const;
  // Asks the window to close, as a window manager's close button does.
  void close(unsigned long window) const;

 private:
  std::string xdo(const std::string& args) const;
  std::string display_;
};

// User and system CPU seconds the process has used so far; -1 when it is
// not there.
double cpu_seconds(int pid);

}  // namespace x_screen
