// Test support: the windows of a private X server (xvfb_display.h) seen and
// driven from outside, as a player would: the shown top-level windows and
// what each shows (read from the server), keys, pointer moves and close
// requests (xdotool, and the close message a window manager sends), the
// process that owns a window; the launcher's message boxes and file dialogs
// answered as a player answers them; and the CPU time a process has used
// (from /proc). Xlib stays inside x_screen.cpp: its macros clash with
// GoogleTest's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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

// A viewable top-level window.
struct ShownWindow {
  unsigned long id = 0;
  std::string title;
  int width = 0, height = 0;
};

// The viewable top-level windows; empty when nothing is shown or the
// display cannot be opened.
std::vector<ShownWindow> shown_windows(const std::string& display);

// Runs a shell command; its standard output without trailing newlines and
// blanks.
std::string shell(const std::string& cmd);

class Screen {
 public:
  // wait_limit: how long wait_window and wait_shown wait for a window.
  explicit Screen(std::string display, std::chrono::milliseconds wait_limit = std::chrono::seconds(60))
      : display_(std::move(display)), wait_limit_(wait_limit) {}

  // The ids of the viewable top-level windows of exactly that title.
  std::vector<unsigned long> windows(const std::string& title) const;
  // The largest of them; 0 when there is none.
  unsigned long largest_window(const std::string& title) const;
  // A viewable window of that title other than `other`, once one is shown;
  // 0 when none comes within the wait limit.
  unsigned long wait_window(const std::string& title, unsigned long other = 0) const;
  // True once the window w of that title is viewable, within the wait limit.
  bool wait_shown(const std::string& title, unsigned long w) const;
  // The first viewable window of the process (xdotool search --pid); 0 when
  // it shows none.
  unsigned long window_of(int pid) const;
  // What the window shows; empty when it cannot be read.
  Picture grab(unsigned long window) const;
  // Polls what the window shows (300 times, 100 ms apart) until done holds
  // for it; the last picture.
  Picture wait_picture(unsigned long window, const std::function<bool(const Picture&)>& done) const;
  // The process that owns the window (its _NET_WM_PID), -1 when unknown.
  int pid_of(unsigned long window) const;

  // Gives the window the keyboard focus; false when xdotool failed.
  bool focus(unsigned long window) const;
  // A key pressed into the window (focused first, held a moment).
  void key(unsigned long window, const std::string& key) const;
  // A key pressed on the display, to the window that has the focus, held
  // for hold_ms. The press, the hold and the release are one xdotool run,
  // so the hold lasts hold_ms however long a loaded machine takes to start
  // a process (two runs could stretch it past the program's own key
  // repeat); then waits 120 ms for the program to read the release.
  void press(const std::string& key, int hold_ms = 120) const;
  // A key sent to the window without focusing it (xdotool key --window);
  // false when xdotool failed.
  bool send_key(unsigned long window, const std::string& key) const;
  // The pointer moved to a point of the window.
  void pointer(unsigned long window, int x, int y) const;
  // The window unmapped and mapped again (as when a program hides its
  // window and shows it again).
  void hide_and_show(unsigned long window) const;
  // Asks the window to close, as a window manager's close button does.
  void close(unsigned long window) const;

  const std::string& display() const { return display_; }

 private:
  // Runs xdotool with args on the display; false when it failed.
  bool xdo(const std::string& args) const;
  std::string display_;
  std::chrono::milliseconds wait_limit_;
};

// What the largest shown window of that title shows, read from the X
// server; then the window is asked to close. Empty when no such window is
// shown.
Picture grab_and_close(const std::string& display, const std::string& title);

// Presses Return in every message box of the launcher (a small shown
// window) while running() holds; *answered counts the presses.
void answer_message_boxes(const std::string& display, const std::function<bool()>& running, int* answered);

// Plays the player at a first start while running() holds: presses Return
// in every message box and answers each file dialog (zenity) with the next
// of paths, typed into its location field. Counts both.
void answer_first_start(const std::string& display, const std::function<bool()>& running,
                        const std::vector<std::string>& paths, int* boxes, int* dialogs);

// User and system CPU seconds the process has used so far; -1 when it is
// not there.
double cpu_seconds(int pid);

}  // namespace x_screen
