// The program's window read from the X server (see x_pixels.h).
#include "tests/edges/x_pixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
// A window that goes away while it is read is no reason to end the test.
int ignore_errors(Display*, XErrorEvent*) { return 0; }
}  // namespace

// On each path that returns nothing, *w and *h keep the caller's values, so read them only after
// checking that the result is not empty.
std::vector<uint32_t> window_pixels(const std::string& display, const char* title, int* w, int* h) {
  std::vector<uint32_t> px;
  // The handler holds for the whole process and stays installed after this function returns.
  XSetErrorHandler(ignore_errors);
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return px;
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned n = 0;
  if (XQueryTree(d, root, &root, &parent, &children, &n) != 0) {
    // The search ends at the first window that gave pixels. XQueryTree lists children from the
    // bottom of the stack up, so of two shown windows with the same title the lower one wins.
    for (unsigned i = 0; i < n && px.empty(); ++i) {
      char* name = nullptr;
      XWindowAttributes a;
      if (XFetchName(d, children[i], &name) != 0 && name != nullptr) {
        if (std::string(name) == title && XGetWindowAttributes(d, children[i], &a) != 0 &&
            a.map_state == IsViewable) {
          if (XImage* xi = XGetImage(d, children[i], 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap)) {
            *w = a.width;
            *h = a.height;
            // Pixel (5, 2) of a window 320 wide lands at index 2 * 320 + 5 = 645.
            px.resize(size_t(a.width) * size_t(a.height));
            for (int y = 0; y < a.height; ++y)
              for (int x = 0; x < a.width; ++x)
                px[size_t(y) * size_t(a.width) + size_t(x)] = uint32_t(XGetPixel(xi, x, y) & 0xFFFFFF);
            XDestroyImage(xi);
          }
        }
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(d);
  return px;
}
