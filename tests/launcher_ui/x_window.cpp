// The launcher's windows on the X server (see x_window.h).
#include "tests/launcher_ui/x_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace x_window {

namespace {

// A failed request (a window that went away meanwhile) is no reason to end
// the test program, which Xlib's own handler would do.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// The top-level window of that title with the largest area, 0 when none.
Window find_window(Display* d, const char* title) {
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr, best = 0;
  unsigned n = 0;
  long best_area = -1;
  if (XQueryTree(d, root, &root, &parent, &children, &n) == 0) return 0;
  for (unsigned i = 0; i < n; ++i) {
    char* name = nullptr;
    XWindowAttributes a;
    if (XFetchName(d, children[i], &name) != 0 && name != nullptr) {
      if (std::string(name) == title && XGetWindowAttributes(d, children[i], &a) != 0 &&
          a.map_state == IsViewable && long(a.width) * a.height > best_area) {
        best = children[i];
        best_area = long(a.width) * a.height;
      }
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return best;
}

// What the launcher's window shows, read from the X server; then the
// window is asked to close, which ends the launcher.
}  // namespace

shot::Image grab_and_close(const std::string& display) {
  shot::Image img;
  XSetErrorHandler(ignore_errors);
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return img;
  const Window w = find_window(d, "Korvalen Recompiled");
  XWindowAttributes a;
  if (w != 0 && XGetWindowAttributes(d, w, &a) != 0) {
    if (XImage* xi = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap)) {
      img.w = a.width;
      img.h = a.height;
      img.px.resize(size_t(a.width) * size_t(a.height));
      for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) img.px[size_t(y) * size_t(a.width) + size_t(x)] = XGetPixel(xi, x, y) & 0xFFFFFF;
      XDestroyImage(xi);
    }
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
  }
  XCloseDisplay(d);
  return img;
}

void answer_message_boxes(const std::string& display, const std::function<bool()>& running, int* answered) {
  XSetErrorHandler(ignore_errors);
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return;
  while (running()) {
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, root, &root, &parent, &children, &n) != 0) {
      for (unsigned i = 0; i < n; ++i) {
        // The box names itself in a way XFetchName does not always read;
        // on this private server every small shown window is the launcher's.
        XWindowAttributes a;
        if (XGetWindowAttributes(d, children[i], &a) != 0 && a.map_state == IsViewable && a.height < 300 &&
            a.width < 1000) {
          const std::string cmd = "DISPLAY=" + display + " xdotool key --window " + std::to_string(children[i]) +
                                  " Return >/dev/null 2>&1";
          if (std::system(cmd.c_str()) == 0) ++*answered;
        }
      }
      if (children != nullptr) XFree(children);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  XCloseDisplay(d);
}

}  // namespace x_window
