// The windows of the X server seen and driven from outside (see x_screen.h).
#include "tests/support/x_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace x_screen {

namespace {

// A request about a window that went away meanwhile is no reason to end
// the test program, which Xlib's own handler would do.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// A connection that lasts for one call: the functions here that talk to Xlib directly open their
// own, so no Display is shared between calls or threads, and each early return closes it. When the
// server cannot be reached d stays null, which callers must check before any request.
struct Connection {
  Display* d = nullptr;
  explicit Connection(const std::string& name) {
    // The handler belongs to the whole process, not to one connection. With it in place a request
    // about a vanished window comes back as a failed status or a null result, which the callers
    // below test for.
    XSetErrorHandler(ignore_errors);
    d = XOpenDisplay(name.c_str());
  }
  ~Connection() {
    if (d != nullptr) XCloseDisplay(d);
  }
};

// The polls of a wait of that length, one every 50 ms.
int polls(std::chrono::milliseconds limit) { return int(limit / std::chrono::milliseconds(50)); }

}  // namespace

std::vector<ShownWindow> shown_windows(const std::string& display) {
  std::vector<ShownWindow> out;
  Connection c(display);
  if (c.d == nullptr) return out;
  Window root = DefaultRootWindow(c.d), parent = 0, *children = nullptr;
  unsigned n = 0;
  // The children of the root are the top-level windows. The call needs somewhere to store the
  // root, so it writes the same value back.
  if (XQueryTree(c.d, root, &root, &parent, &children, &n) == 0) return out;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    // A window may be destroyed between the tree query and this request; the zero status then
    // skips it, just as an unmapped one is skipped.
    if (XGetWindowAttributes(c.d, children[i], &a) == 0 || a.map_state != IsViewable) continue;
    ShownWindow w;
    w.id = children[i];
    w.width = a.width;
    w.height = a.height;
    char* name = nullptr;
    // A window whose name cannot be read is still listed, with an empty title, so callers can pick
    // it by its size.
    if (XFetchName(c.d, children[i], &name) != 0 && name != nullptr) {
      w.title = name;
      XFree(name);
    }
    out.push_back(w);
  }
  if (children != nullptr) XFree(children);
  return out;
}

std::string shell(const std::string& cmd) {
  std::string out;
  // A command that cannot be started gives the same empty string as one that prints nothing; the
  // exit status is not passed on.
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::vector<unsigned long> Screen::windows(const std::string& title) const {
  std::vector<unsigned long> out;
  for (const ShownWindow& w : shown_windows(display_))
    if (w.title == title) out.push_back(w.id);
  return out;
}

unsigned long Screen::largest_window(const std::string& title) const {
  unsigned long best = 0;
  // Starting below zero lets the first match win whatever its area. Of equal areas the first
  // listed stays, since only a strictly larger one replaces it.
  long best_area = -1;
  for (const ShownWindow& w : shown_windows(display_)) {
    if (w.title == title && long(w.width) * w.height > best_area) {
      best = w.id;
      best_area = long(w.width) * w.height;
    }
  }
  return best;
}

// The default limit of 60 s makes 60000 / 50 = 1200 looks. The time each look takes comes on top
// of the pauses, so the wait can run longer than the limit; a limit under 50 ms makes no look at
// all.
unsigned long Screen::wait_window(const std::string& title, unsigned long other) const {
  for (int i = 0; i < polls(wait_limit_); ++i) {
    for (unsigned long w : windows(title))
      if (w != other) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

bool Screen::wait_shown(const std::string& title, unsigned long w) const {
  for (int i = 0; i < polls(wait_limit_); ++i) {
    for (unsigned long v : windows(title))
      if (v == w) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// xdotool prints one decimal id per line; head keeps the first, and no output becomes 0.
unsigned long Screen::window_of(int pid) const {
  const std::string id = shell("DISPLAY=" + display_ + " xdotool search --onlyvisible --pid " + std::to_string(pid) +
                               " 2>/dev/null | head -n 1");
  return id.empty() ? 0 : std::strtoul(id.c_str(), nullptr, 10);
}

// An empty picture stands for every failure: no display, window 0, a window gone or not viewable,
// or an image the server would not give.
Picture Screen::grab(unsigned long window) const {
  Picture pic;
  Connection c(display_);
  if (c.d == nullptr) return pic;
  XWindowAttributes a;
  if (window == 0 || XGetWindowAttributes(c.d, window, &a) == 0 || a.map_state != IsViewable) return pic;
  XImage* xi = XGetImage(c.d, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  if (xi == nullptr) return pic;
  pic.w = a.width;
  pic.h = a.height;
  // Rows lie one after another, as Picture::at expects: in a window 640 wide, the pixel x = 10, y
  // = 2 is at 2 * 640 + 10 = 1290. The mask below keeps the 24 colour bits.
  pic.px.resize(size_t(a.width) * size_t(a.height));
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) pic.px[size_t(y) * size_t(a.width) + size_t(x)] = XGetPixel(xi, x, y) & 0xFFFFFF;
  XDestroyImage(xi);
  return pic;
}

// The wait is fixed at about 30 s plus the time of the grabs, whatever wait_limit_ says. The
// result alone does not tell whether done held, and it may be empty, so the caller has to check
// it.
Picture Screen::wait_picture(unsigned long window, const std::function<bool(const Picture&)>& done) const {
  Picture p;
  for (int i = 0; i < 300; ++i) {
    p = grab(window);
    if (!p.empty() && done(p)) return p;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return p;
}

int Screen::pid_of(unsigned long window) const {
  Connection c(display_);
  if (c.d == nullptr) return -1;
  // True asks only for an atom that already exists: if no client has ever named it, no window can
  // carry the property.
  const Atom prop = XInternAtom(c.d, "_NET_WM_PID", True);
  if (prop == None) return -1;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  int pid = -1;
  // Xlib hands over 32-bit format items as an array of unsigned long, 8 bytes each on 64-bit
  // Linux, hence the type of the cast.
  if (XGetWindowProperty(c.d, window, prop, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
          Success &&
      data != nullptr && items == 1 && format == 32)
    pid = int(*reinterpret_cast<unsigned long*>(data));
  if (data != nullptr) XFree(data);
  return pid;
}

bool Screen::xdo(const std::string& args) const {
  return std::system(("DISPLAY=" + display_ + " xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
}

bool Screen::focus(unsigned long window) const { return xdo("windowfocus --sync " + std::to_string(window)); }

void Screen::key(unsigned long window, const std::string& key) const {
  const std::string w = std::to_string(window);
  focus(window);
  // Down, a moment held, up: one xdotool run, so the hold stays short
  // however long a loaded machine takes to start a process.
  xdo("keydown --window " + w + " " + key + " sleep 0.1 keyup --window " + w + " " + key);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
}

void Screen::press(const std::string& key, int hold_ms) const {
  char hold[32];
  // The milliseconds need their leading zeros: 1050 becomes "1.050", where "1.50" would hold the
  // key for a second and a half.
  std::snprintf(hold, sizeof hold, "%d.%03d", hold_ms / 1000, hold_ms % 1000);
  if (!xdo("keydown " + key + " sleep " + hold + " keyup " + key)) {
    // The release must not be lost, or the program would see the key held.
    xdo("keyup " + key);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
}

bool Screen::send_key(unsigned long window, const std::string& key) const {
  return xdo("key --window " + std::to_string(window) + " " + key);
}

void Screen::pointer(unsigned long window, int x, int y) const {
  xdo("mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " + std::to_string(y));
}

void Screen::hide_and_show(unsigned long window) const {
  const std::string w = std::to_string(window);
  // Waiting for the unmap to take effect keeps the two changes apart, so the program sees its
  // window really go before it returns.
  xdo("windowunmap --sync " + w);
  xdo("windowmap --sync " + w);
}

// This is a request, not a kill: the program that owns the window decides what to do, and nothing
// here waits for it.
void Screen::close(unsigned long window) const {
  Connection c(display_);
  if (c.d == nullptr) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(c.d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(c.d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(c.d, window, False, NoEventMask, &e);
  XFlush(c.d);
}

Picture grab_and_close(const std::string& display, const std::string& title) {
  const Screen screen(display);
  const unsigned long w = screen.largest_window(title);
  if (w == 0) return Picture{};
  const Picture pic = screen.grab(w);
  // The pixels were copied out of the server by then, so the picture outlives the window.
  screen.close(w);
  return pic;
}

void answer_message_boxes(const std::string& display, const std::function<bool()>& running, int* answered) {
  const Screen screen(display);
  // running() is asked once per round, so the loop ends up to one round after it turns false.
  while (running()) {
    // The box names itself in a way XFetchName does not always read; on
    // this private server every small shown window is the launcher's.
    for (const ShownWindow& w : shown_windows(display))
      if (w.height < 300 && w.width < 1000 && screen.send_key(w.id, "Return")) ++*answered;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

void answer_first_start(const std::string& display, const std::function<bool()>& running,
                        const std::vector<std::string>& paths, int* boxes, int* dialogs) {
  const Screen screen(display);
  const std::string xdo = "DISPLAY=" + display + " xdotool ";
  // When each window was last answered: one still shown a while later is
  // answered again (its first key may have come before it was ready).
  std::map<unsigned long, std::chrono::steady_clock::time_point> answered;
  // The number of paths handed out so far; the current dialog gets paths[next_path - 1].
  size_t next_path = 0;
  while (running()) {
    const std::vector<ShownWindow> shown = shown_windows(display);
    const auto now = std::chrono::steady_clock::now();
    // A window that is gone is forgotten: the server hands its id to the
    // next program's window.
    std::map<unsigned long, std::chrono::steady_clock::time_point> still;
    for (const ShownWindow& w : shown) {
      auto it = answered.find(w.id);
      if (it != answered.end()) still.insert(*it);
    }
    answered.swap(still);
    for (const ShownWindow& w : shown) {
      auto seen = answered.find(w.id);
      // A window answered at 10.0 s is left alone until 13.0 s, then answered again if it is still
      // shown.
      if (seen != answered.end() && now - seen->second < std::chrono::seconds(3)) continue;
      const std::string id = std::to_string(w.id);
      if (w.title == "zenity" && w.width >= 300) {
        // Only a window not seen before moves on to the next path; a repeated answer types the
        // same one. With two paths, the first dialog gets paths[0], the second paths[1], and a
        // third gets paths[1] again without being counted.
        if (seen == answered.end() && next_path < paths.size()) ++next_path, ++*dialogs;
        // With no paths at all the dialog stays unanswered; this also keeps the index below from
        // going under zero.
        if (next_path == 0) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(700));  // GTK draws its widgets first
        // Ctrl+L opens the location field of the GTK file chooser. The && chain stops at the first
        // failing step, so a path is not typed after a failed focus.
        const std::string cmd = xdo + "windowfocus --sync " + id + " >/dev/null 2>&1 && " + xdo +
                                "key ctrl+l >/dev/null 2>&1 && " + xdo + "type --delay 5 '" + paths[next_path - 1] +
                                "' >/dev/null 2>&1 && " + xdo + "key Return >/dev/null 2>&1";
        std::system(cmd.c_str());
        // The clock is read afresh because the pause and the typing take time; counting from the
        // start of the round would shorten the three seconds.
        answered[w.id] = std::chrono::steady_clock::now();
      } else if (w.height < 300 && w.width < 1000 && w.width > 50) {
        // Counts boxes, not presses: a repeated Return to the same window adds nothing.
        if (seen == answered.end()) ++*boxes;
        screen.send_key(w.id, "Return");
        answered[w.id] = std::chrono::steady_clock::now();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

double cpu_seconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks: the fields follow
  // the last ")". utime and stime are fields 14 and 15, in clock ticks.
  const size_t close = text.rfind(')');
  // A process that is gone leaves the text empty, so the missing parenthesis is what gives -1.
  if (close == std::string::npos) return -1;
  std::istringstream f(text.substr(close + 1));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // The first field after the parenthesis is number 3, the state, so the count starts there.
  for (int i = 3; i <= 15 && (f >> field); ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  // At 100 ticks per second, utime 250 and stime 50 give 3.0 seconds.
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace x_screen
