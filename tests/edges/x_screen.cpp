// The program's windows on the X server (see x_screen.h).
#include "tests/edges/x_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace x_screen {

namespace {

// A request about a window that went away meanwhile is no reason to end
// the test program, which Xlib's own handler would do.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Opened anew by each Screen method that talks to the server directly, and closed on every way out
// of it. A failed open leaves d null, which the methods test before any request.
struct Connection {
  Display* d = nullptr;
  explicit Connection(const std::string& name) {
    XSetErrorHandler(ignore_errors);
    d = XOpenDisplay(name.c_str());
  }
  ~Connection() {
    if (d != nullptr) XCloseDisplay(d);
  }
};

// Returns what the command wrote to its standard output. A command that could not be started gives
// the same empty string as one that printed nothing.
std::string shell(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    // pclose waits for the command to end, so consecutive xdo calls run strictly one after the
    // other.
    pclose(p);
  }
  return out;
}

}  // namespace

// Looks at the direct children of the root only: a window that a window manager has put inside a
// frame of its own is not found. The ids come in stacking order, bottom first.
std::vector<unsigned long> Screen::windows(const std::string& title) const {
  std::vector<unsigned long> out;
  Connection c(display_);
  if (c.d == nullptr) return out;
  Window root = DefaultRootWindow(c.d), parent = 0, *children = nullptr;
  unsigned n = 0;
  if (XQueryTree(c.d, root, &root, &parent, &children, &n) == 0) return out;
  for (unsigned i = 0; i < n; ++i) {
    char* name = nullptr;
    XWindowAttributes a;
    if (XFetchName(c.d, children[i], &name) != 0 && name != nullptr) {
      // The title is compared first, which spares a round trip to the server for the attributes of
      // every other window.
      if (title == name && XGetWindowAttributes(c.d, children[i], &a) != 0 && a.map_state == IsViewable)
        out.push_back(children[i]);
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return out;
}

// 1200 tries with 50 ms between them make 60 seconds of sleep, plus the time of the queries. The
// default `other` of 0 excludes nothing, since no window has the id 0.
unsigned long Screen::wait_window(const std::string& title, unsigned long other) const {
  for (int i = 0; i < 1200; ++i) {
    for (unsigned long w : windows(title))
      if (w != other) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

Picture Screen::grab(unsigned long window) const {
  Picture pic;
  Connection c(display_);
  if (c.d == nullptr) return pic;
  XWindowAttributes a;
  // Window 0 is what wait_window returns when it gives up, so its result can be passed in directly
  // and yields an empty picture.
  if (window == 0 || XGetWindowAttributes(c.d, window, &a) == 0 || a.map_state != IsViewable) return pic;
  XImage* xi = XGetImage(c.d, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  // The window can go away between the attribute query and this read; the ignored error then shows
  // as a null image.
  if (xi == nullptr) return pic;
  pic.w = a.width;
  pic.h = a.height;
  pic.px.resize(size_t(a.width) * size_t(a.height));
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) pic.px[size_t(y) * size_t(a.width) + size_t(x)] = XGetPixel(xi, x, y) & 0xFFFFFF;
  XDestroyImage(xi);
  return pic;
}

int Screen::pid_of(unsigned long window) const {
  Connection c(display_);
  if (c.d == nullptr) return -1;
  // True asks only for an atom that already exists. If no client has ever named it on this server,
  // no window can carry the property.
  const Atom prop = XInternAtom(c.d, "_NET_WM_PID", True);
  if (prop == None) return -1;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  int pid = -1;
  // Asks for a single CARDINAL item. Xlib delivers format 32 data as an array of longs, also where
  // a long has 64 bits, hence the cast to unsigned long below.
  if (XGetWindowProperty(c.d, window, prop, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
          Success &&
      data != nullptr && items == 1 && format == 32)
    pid = int(*reinterpret_cast<unsigned long*>(data));
  if (data != nullptr) XFree(data);
  return pid;
}

std::string Screen::xdo(const std::string& args) const {
  // DISPLAY is set for this one command, so the test's own environment stays as it is. Error
  // output is discarded, and a failed xdotool run is not reported to the caller.
  return shell("DISPLAY=" + display_ + " xdotool " + args + " 2>/dev/null");
}

void Screen::key(unsigned long window, const std::string& key) const {
  const std::string w = std::to_string(window);
  // --sync waits until the window has the focus, before the key goes down.
  xdo("windowfocus --sync " + w);
  // Down, a moment held, up: one xdotool run, so the hold stays short
  // however long a loaded machine takes to start a process.
  xdo("keydown --window " + w + " " + key + " sleep 0.1 keyup --window " + w + " " + key);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
}

void Screen::pointer(unsigned long window, int x, int y) const {
  xdo("mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " + std::to_string(y));
}

void Screen::hide_and_show(unsigned long window) const {
  const std::string w = std::to_string(window);
  // Waiting for the unmap to take effect makes the second step start from a window that is really
  // hidden.
  xdo("windowunmap --sync " + w);
  xdo("windowmap --sync " + w);
}

void Screen::close(unsigned long window) const {
  Connection c(display_);
  if (c.d == nullptr) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(c.d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  // Format 32 means data.l is used: the first long names the protocol, the second carries the
  // time.
  e.xclient.data.l[0] = long(XInternAtom(c.d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server sends the event to the client that created the window. It
  // is a request only: that program decides whether and when to close.
  XSendEvent(c.d, window, False, NoEventMask, &e);
  XFlush(c.d);
}

// An unknown pid of -1, as pid_of returns it, names no /proc entry, so the text stays empty and
// the result is -1 as well.
double cpu_seconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks: the fields follow
  // the last ")". utime and stime are fields 14 and 15, in clock ticks.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // Fields 1 and 2 are the pid and the name, so the first field read here is number 3, where the
  // loop starts counting.
  std::istringstream f(text.substr(close + 1));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && (f >> field); ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  // With 100 ticks a second, a utime of 250 and a stime of 50 give 3.0 seconds.
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace x_screen
