#include "tests/edges/shown_windows.h"

#include <X11/Xlib.h>

namespace shown {

namespace {

// A window that went away while it was looked at is no reason to end the
// test program, which Xlib's own handler would do.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::vector<ShownWindow> shown_windows(const std::string& display) {
  std::vector<ShownWindow> out;
  XSetErrorHandler(ignore_errors);
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return out;
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned n = 0;
  if (XQueryTree(d, root, &root, &parent, &children, &n) != 0) {
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, children[i], &a) == 0 || a.map_state != IsViewable) continue;
      ShownWindow w;
      w.id = children[i];
      w.width = a.width;
      w.height = a.height;
      char* name = nullptr;
      if (XFetchName(d, children[i], &name) != 0 && name != nullptr) {
        w.title = name;
        XFree(name);
      }
      out.push_back(w);
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(d);
  return out;
}

}  // namespace shown
