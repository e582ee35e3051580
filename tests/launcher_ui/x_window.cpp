// The launcher's windows on the X server (see x_window.h).
#include "tests/launcher_ui/x_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <map>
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

void answer_first_start(const std::string& display, const std::function<bool()>& running,
                        const std::vector<std::string>& paths, int* boxes, int* dialogs) {
  XSetErrorHandler(ignore_errors);
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return;
  const std::string xdo = "DISPLAY=" + display + " xdotool ";
  // When each window was last answered: one still shown a while later is
  // answered again (its first key may have come before it was ready).
  std::map<Window, std::chrono::steady_clock::time_point> answered;
  size_t next_path = 0;
  while (running()) {
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, root, &root, &parent, &children, &n) != 0) {
      const auto now = std::chrono::steady_clock::now();
      // A window that is gone is forgotten: the server hands its id to the
      // next program's window.
      std::map<Window, std::chrono::steady_clock::time_point> shown;
      for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a;
        auto it = answered.find(children[i]);
        if (it != answered.end() && XGetWindowAttributes(d, children[i], &a) != 0 && a.map_state == IsViewable)
          shown.insert(*it);
      }
      answered.swap(shown);
      for (unsigned i = 0; i < n; ++i) {
        const Window w = children[i];
        XWindowAttributes a;
        if (XGetWindowAttributes(d, w, &a) == 0 || a.map_state != IsViewable) continue;
        auto seen = answered.find(w);
        if (seen != answered.end() && now - seen->second < std::chrono::seconds(3)) continue;
        char* name = nullptr;
        std::string title;
        if (XFetchName(d, w, &name) != 0 && name != nullptr) {
          title = name;
          XFree(name);
        }
        const std::string id = std::to_string(w);
        if (title == "zenity" && a.width >= 300) {
          if (seen == answered.end() && next_path < paths.size()) ++next_path, ++*dialogs;
          if (next_path == 0) continue;
          std::this_thread::sleep_for(std::chrono::milliseconds(700));  // GTK draws its widgets first
          const std::string cmd = xdo + "windowfocus --sync " + id + " >/dev/null 2>&1 && " + xdo +
                                  "key ctrl+l >/dev/null 2>&1 && " + xdo + "type --delay 5 '" +
                                  paths[next_path - 1] + "' >/dev/null 2>&1 && " + xdo + "key Return >/dev/null 2>&1";
          std::system(cmd.c_str());
          answered[w] = std::chrono::steady_clock::now();
        } else if (a.height < 300 && a.width < 1000 && a.width > 50) {
          if (seen == answered.end()) ++*boxes;
          std::system((xdo + "key --window " + id + " Return >/dev/null 2>&1").c_str());
          answered[w] = std::chrono::steady_clock::now();
        }
      }
      if (children != nullptr) XFree(children);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  XCloseDisplay(d);
}

}  // namespace x_window
