// The top-level windows a private X server shows now, read with Xlib (kept
// out of the tests' own files: Xlib's macros clash with GoogleTest's).
#pragma once

#include <string>
#include <vector>

namespace shown {

struct ShownWindow {
  unsigned long id = 0;
  std::string title;
  int width = 0, height = 0;
};

// Empty when nothing is shown or the display cannot be opened.
std::vector<ShownWindow> shown_windows(const std::string& display);

}  // namespace shown
