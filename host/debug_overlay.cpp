// The in-game debug overlay: the stats panel and the draw inspector. The GPU
// reports every textured draw of a frame; the inspector finds the draws
// under the pointer, describes the topmost (or the one stepped to), asks the
// HD-texture code about its texture and keeps marks in "texture_marks.txt".
// Selection, panel and image belong to the main thread; the presenter (maybe
// on the render thread) sets the geometry, counts presents and runs the
// service under s_lock.
#include "host/debug_overlay.h"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "enhance/hd_textures.h"
#include "gpu/draw_observer.h"
#include "host/host_osd.h"
#include "host/sdl/sdl_adapter.h"

namespace {

// One recorded draw. With n == 2 the points are two opposite corners of a sprite. uv holds u_min,
// v_min, u_max, v_max. Unused vertices stay zero, which the byte comparisons below rely on.
struct DbgovDraw {
  int16_t x[4];
  int16_t y[4];
  uint8_t n;
  uint8_t semi;
  int16_t uv[4];
  uint16_t clut_x, clut_y;
  uint16_t texpage;
  uint32_t texwin;
};

// An object the user marked. answered stays 0 until the texture code has described its texture;
// until then the marks file shows a placeholder.
struct Mark {
  DbgovDraw d;
  int32_t answered;
  char answer[512];
};

struct Answer {
  int32_t valid;
  DbgovDraw d;
  char answer[512];
};

struct Geometry {
  int guest_w, guest_h, vp_x, vp_y, vp_w, vp_h, win_h;
  bool valid;
};

// Draws past this count in a frame are not recorded for the inspector, though the statistics still
// count them.
constexpr int kMaxDraws = 8192;
constexpr int kMaxMarks = 64;
constexpr int kAnswers = 8;
constexpr int kLines = 30;
constexpr int kLineChars = 80;
constexpr int kStatLines = 12;
// Sized for a full panel: 80 characters of 8 pixels plus 8 makes 648, and 30 lines of 10 pixels
// plus 8 makes 308. Raise these with kLineChars or kLines, or render_image writes past s_img.
constexpr int kImgW = 648, kImgH = 308;
const char* const kMarksFile = "texture_marks.txt";

pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;
// Holds s_lock for a scope. The mutex is not recursive, so a function that takes a Lock must not
// be called while one is held.
struct Lock {
  Lock() { pthread_mutex_lock(&s_lock); }
  ~Lock() { pthread_mutex_unlock(&s_lock); }
};

// s_frozen pins the current selection while the game runs on; s_paused stops the picture and lets
// the user step through stacked draws. set_paused clears s_frozen, since a pinned selection could
// not be stepped.
bool s_stats = false, s_inspect = false, s_frozen = false, s_paused = false;
DbgovDraw s_draws[2][kMaxDraws];
int s_count[2] = {0, 0};
// Index of the list being filled. The other one, s_cur ^ 1, is the last finished list, which
// selection and hit tests read.
int s_cur = 0;
int s_mouse_x = -1, s_mouse_y = -1;
// Set when a guest point was given before any geometry was known; the pointer then comes from
// s_direct_x and s_direct_y instead of the mouse position.
bool s_direct = false;
int s_direct_x = 0, s_direct_y = 0;
Geometry s_geo{};
DbgovDraw s_sel{};
bool s_sel_valid = false, s_ptr_valid = false;
// s_stack_n is the number of draws under the pointer, s_stack_i the one chosen (0 is topmost), and
// s_depth the raw step count, which may be negative or exceed the stack.
int s_ptr_x = 0, s_ptr_y = 0, s_stack_n = 0, s_stack_i = 0, s_depth = 0;
int s_last_gx = -1, s_last_gy = -1;
char s_lines[kLines][kLineChars + 1];
int s_nlines = 0;
char s_stat_lines[kStatLines][kLineChars + 1];
int s_nstat = 0;
uint32_t s_img[kImgW * kImgH];
int s_img_w = 0, s_img_h = 0;
bool s_img_valid = false;
char s_marks_note[160] = "";
Mark s_marks[kMaxMarks];
int s_nmarks = 0;
// Ring of the latest answers; s_answer_next is the slot written next, so the oldest entry is the
// one replaced.
Answer s_answers[kAnswers];
int s_answer_next = 0;
// Single-slot request from select_draw to psx_dbgov_service. It is pending while asked differs
// from served, and a newer question replaces one not yet served.
struct Question {
  int32_t asked, served;
  DbgovDraw d;
} s_ask{};
// Stats window.
uint64_t s_win_start_ns = 0, s_win_frames = 0, s_win_draws = 0, s_win_max_gap_ns = 0, s_last_frame_ns = 0;
uint64_t s_win_presents = 0;
double s_win_thread_cpu = 0.0, s_win_process_cpu = 0.0;
HdTextureDiag s_win_hd{};
uint64_t s_frame_draws = 0;
uint64_t s_presents = 0, s_services = 0;
char s_tracking[640] = "";
double s_render_cpu_pct = 0.0;
uint64_t s_tracking_ns = 0;
double s_tracking_cpu = -1.0;
std::string s_sys_root;
int s_gpu_card = -2;  // -2 not searched, -1 none

uint64_t now_ns(void) {
  const uint64_t f = std::max<uint64_t>(1, sdl::GetPerformanceFrequency());
  // The 128-bit product is needed because a counter above about 18.4e9 ticks, times 1e9, no longer
  // fits in 64 bits.
  const unsigned __int128 t = static_cast<unsigned __int128>(sdl::GetPerformanceCounter()) * 1000000000u;
  return uint64_t(t / f);
}

double cpu_seconds(clockid_t clock) {
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return 0.0;
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Compares texture state only, not position, so the same texture drawn elsewhere on the screen
// shares one answer.
bool same_key(const DbgovDraw& a, const DbgovDraw& b) {
  return a.texpage == b.texpage && a.clut_x == b.clut_x && a.clut_y == b.clut_y && a.texwin == b.texwin &&
         a.semi == b.semi && std::memcmp(a.uv, b.uv, sizeof a.uv) == 0;
}

// Adds the vertices to the key, so two objects with the same texture are marked separately. An
// object that moves no longer matches its mark.
bool same_identity(const DbgovDraw& a, const DbgovDraw& b) {
  return same_key(a, b) && a.n == b.n && std::memcmp(a.x, b.x, sizeof a.x) == 0 &&
         std::memcmp(a.y, b.y, sizeof a.y) == 0;
}

void box_of(const DbgovDraw& d, int* x0, int* y0, int* x1, int* y1) {
  *x0 = *x1 = d.x[0];
  *y0 = *y1 = d.y[0];
  for (int i = 1; i < d.n; ++i) {
    *x0 = std::min<int>(*x0, d.x[i]);
    *x1 = std::max<int>(*x1, d.x[i]);
    *y0 = std::min<int>(*y0, d.y[i]);
    *y1 = std::max<int>(*y1, d.y[i]);
  }
}

// Sprites are half-open: one from 10 to 26 covers pixels 10 to 25, so adjoining sprites do not
// both claim the shared edge.
bool hit(const DbgovDraw& d, int px, int py) {
  if (d.n == 2) return d.x[0] <= px && px < d.x[1] && d.y[0] <= py && py < d.y[1];
  if (d.n < 3) return false;
  int64_t e[3];
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    // Cross product of each edge with the vector to the point, in 64 bits so that large
    // coordinates cannot overflow the products.
    e[i] = int64_t(d.x[j] - d.x[i]) * (py - d.y[i]) - int64_t(d.y[j] - d.y[i]) * (px - d.x[i]);
  }
  // Accepts both signs because triangles arrive in either winding order. Zero counts as inside, so
  // edges and corners hit.
  return (e[0] >= 0 && e[1] >= 0 && e[2] >= 0) || (e[0] <= 0 && e[1] <= 0 && e[2] <= 0);
}

// Guest box to window pixels (top-left origin).
bool window_box(const DbgovDraw& d, int* x, int* y, int* w, int* h) {
  // Callers hold s_lock, since the presenter may replace s_geo on another thread.
  if (!s_geo.valid) return false;
  int x0, y0, x1, y1;
  box_of(d, &x0, &y0, &x1, &y1);
  // The viewport's origin is at the bottom left, hence the flip in y. For a 320x240 guest in a
  // 960x720 viewport at 0,0 of a window 720 high, a box from 10,20 to 26,36 becomes x 30, y 60, 48
  // by 48.
  const Geometry& g = s_geo;
  *x = x0 * g.vp_w / g.guest_w + g.vp_x;
  *y = g.win_h + y0 * g.vp_h / g.guest_h - g.vp_h - g.vp_y;
  *w = g.vp_w * (x1 - x0) / g.guest_w;
  *h = g.vp_h * (y1 - y0) / g.guest_h;
  return true;
}

// Inverse of window_box for the mouse position: with the same 320x240 guest and 960x720 viewport,
// window pixel 30,60 gives guest pixel 10,20. Takes s_lock itself. Outside the viewport the
// pointer is invalid.
void compute_pointer(void) {
  Lock lock;
  if (s_direct) {
    s_ptr_valid = true;
    s_ptr_x = s_direct_x;
    s_ptr_y = s_direct_y;
    return;
  }
  s_ptr_valid = false;
  const Geometry& g = s_geo;
  if (!g.valid || g.vp_w <= 0 || g.vp_h <= 0 || s_mouse_x < 0 || s_mouse_y < 0) return;
  const int mx = s_mouse_x - g.vp_x;
  const int my = s_mouse_y - (g.win_h - g.vp_y - g.vp_h);
  if (mx < 0 || mx >= g.vp_w || my < 0 || my >= g.vp_h) return;
  s_ptr_valid = true;
  s_ptr_x = mx * g.guest_w / g.vp_w;
  s_ptr_y = my * g.guest_h / g.vp_h;
}

// Searches from the newest answer backwards: with s_answer_next at 2 it reads slots 1, 0, 7 and so
// on. The caller holds s_lock, and the returned text may be overwritten once the lock is released.
const char* answer_for(const DbgovDraw& d) {
  for (int k = 1; k <= kAnswers; ++k) {
    const Answer& a = s_answers[(s_answer_next - k + kAnswers) % kAnswers];
    if (a.valid && same_key(a.d, d)) return a.answer;
  }
  return nullptr;
}

void select_draw(void) {
  // Leaving early keeps s_sel as it was, which is all that freezing the selection does.
  if (s_frozen) return;
  compute_pointer();
  if (!s_ptr_valid) {
    s_sel_valid = false;
    s_stack_n = 0;
    return;
  }
  // Moving to another guest pixel starts again at the topmost draw, because the old depth counted
  // through a different stack.
  if (s_ptr_x != s_last_gx || s_ptr_y != s_last_gy) s_depth = 0;
  s_last_gx = s_ptr_x;
  s_last_gy = s_ptr_y;
  const int last = s_cur ^ 1;
  const DbgovDraw* draws = s_draws[last];
  int hits = 0;
  // Later draws cover earlier ones, so both passes run from the end of the list and number the
  // hits from the top down.
  for (int i = s_count[last] - 1; i >= 0; --i)
    if (hit(draws[i], s_ptr_x, s_ptr_y)) ++hits;
  s_stack_n = hits;
  if (hits == 0) {
    s_sel_valid = false;
    return;
  }
  if (!s_paused) s_depth = 0;
  // The double modulo wraps steps in both directions: with 3 hits, depth 3 gives 0 and depth -1
  // gives 2, the bottom draw.
  const int chosen = ((s_depth % hits) + hits) % hits;
  s_stack_i = chosen;
  int seen = 0;
  for (int i = s_count[last] - 1; i >= 0; --i) {
    if (!hit(draws[i], s_ptr_x, s_ptr_y)) continue;
    if (seen++ == chosen) {
      s_sel = draws[i];
      break;
    }
  }
  s_sel_valid = true;
  Lock lock;
  // Asks only when the texture differs from the last question and has no stored answer. Without
  // the first test, each frame would raise asked again while the answer is still on its way.
  if (!same_key(s_sel, s_ask.d) && answer_for(s_sel) == nullptr) {
    s_ask.d = s_sel;
    s_ask.asked += 1;
  }
}

// Decodes the texture page word: the low four bits give x in steps of 64, bit 4 gives y 0 or 256,
// and bits 7 and 8 the colour depth. For example 0x95 reads as page 320,256 with 8-bit texels.
void describe_draw(const DbgovDraw& d, char* out, size_t size) {
  int x0, y0, x1, y1;
  box_of(d, &x0, &y0, &x1, &y1);
  static const char* const kDepth[4] = {"4-bit", "8-bit", "15-bit", "?"};
  std::snprintf(out, size, "%s at %d,%d size %dx%d%s\npage %d,%d %s  clut %u,%u\nuv %d..%d, %d..%d",
                d.n == 2 ? "Sprite" : "Triangle", x0, y0, x1 - x0, y1 - y0, d.semi ? "  semi-transparent" : "",
                (d.texpage & 0xF) * 64, (d.texpage & 0x10) * 16, kDepth[(d.texpage >> 7) & 3], unsigned(d.clut_x),
                unsigned(d.clut_y), d.uv[0], d.uv[2], d.uv[1], d.uv[3]);
}

// Rewrites the marks file whole under a temporary name, renamed over the old
// one (a link of that name is replaced, never followed).
void write_marks(void) {
  std::string text = "# objects marked in the F4 inspector (F5 = frozen picture, click = mark)\n";
  for (int i = 0; i < s_nmarks; ++i) {
    char desc[256];
    describe_draw(s_marks[i].d, desc, sizeof desc);
    char entry[1024];
    std::snprintf(entry, sizeof entry, "\n[%d] %s\n%s\n", i + 1, desc,
                  s_marks[i].answered ? s_marks[i].answer : "(asking the texture pack...)");
    text += entry;
  }
  const std::string tmp = std::string(kMarksFile) + ".tmp";
  bool ok = false;
  ::unlink(tmp.c_str());
  // O_EXCL refuses an existing file, so a leftover temporary file must be unlinked first or the
  // open would fail.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) {
    size_t done = 0;
    // write may accept only part of the text, so it continues from done. An error or a zero result
    // ends the loop short, which the size check below turns into a failure.
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    // close comes first in the chain so the descriptor is released even after a short write. The
    // rename runs only when all the text was written, so a failed save leaves the previous marks
    // file in place.
    ok = ::close(fd) == 0 && done == text.size() && std::rename(tmp.c_str(), kMarksFile) == 0;
    if (!ok) ::unlink(tmp.c_str());
  }
  if (ok) {
    std::snprintf(s_marks_note, sizeof s_marks_note, "%d marked, saved to %s", s_nmarks, kMarksFile);
  } else {
    std::snprintf(s_marks_note, sizeof s_marks_note, "could not write %s", kMarksFile);
  }
}

void mark_toggle(void) {
  if (!s_sel_valid) return;
  for (int i = 0; i < s_nmarks; ++i) {
    if (!same_identity(s_marks[i].d, s_sel)) continue;
    {
      Lock lock;
      // Shifting the later marks down keeps them in order and without gaps; their numbers in the
      // file drop by one.
      for (int j = i; j + 1 < s_nmarks; ++j) s_marks[j] = s_marks[j + 1];
      s_nmarks -= 1;
    }
    write_marks();
    host_osd_push("Unmarked", 1000);
    return;
  }
  if (s_nmarks >= kMaxMarks) {
    host_osd_push("At most 64 marks", 1500);
    return;
  }
  {
    Lock lock;
    Mark& m = s_marks[s_nmarks++];
    m = Mark{};
    m.d = s_sel;
    // With a stored answer the mark is complete at once. Otherwise psx_dbgov_service fills it in
    // when it answers a question with the same key.
    if (const char* a = answer_for(s_sel)) {
      m.answered = 1;
      std::snprintf(m.answer, sizeof m.answer, "%s", a);
    }
  }
  write_marks();
  host_osd_push("Marked", 1000);
}

// len must be at most kLineChars, as it is not checked here. Lines past kLines are dropped.
void add_line(const char* text, int len) {
  if (s_nlines >= kLines) return;
  std::memcpy(s_lines[s_nlines], text, size_t(len));
  s_lines[s_nlines][len] = '\0';
  s_nlines += 1;
}

std::string path_of(const char* path) { return s_sys_root + path; }

// Takes the baselines that build_stats subtracts from. Both must run on the same thread, because
// the emulation figure comes from the calling thread's CPU clock.
void restart_window(uint64_t now) {
  s_win_start_ns = now;
  // Zero tells the next frame end that there is no earlier frame, so the gap across the restart is
  // left out of the maximum.
  s_last_frame_ns = 0;
  s_win_frames = s_win_draws = s_win_max_gap_ns = 0;
  {
    Lock lock;
    s_win_presents = s_presents;
  }
  s_win_thread_cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
  s_win_process_cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  gpu_hd_textures_get_diag(&s_win_hd);
}

void add_stat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void add_stat(const char* fmt, ...) {
  if (s_nstat >= kStatLines) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(s_stat_lines[s_nstat], kLineChars + 1, fmt, ap);
  va_end(ap);
  s_nstat += 1;
}

// Needs at least one frame and a non-zero time span, which psx_dbgov_frame_end checks first. As an
// example, 30 frames in 0.5 s show as 60.0 fps and 16.7 ms.
void build_stats(uint64_t now) {
  const double secs = double(now - s_win_start_ns) * 1e-9;
  const double frames = double(s_win_frames);
  uint64_t presents;
  double render_pct;
  char tracking[640];
  {
    Lock lock;
    presents = s_presents - s_win_presents;
    render_pct = s_render_cpu_pct;
    std::snprintf(tracking, sizeof tracking, "%s", s_tracking);
  }
  HdTextureDiag hd{};
  gpu_hd_textures_get_diag(&hd);
  s_nstat = 0;
  add_stat("Game %.1f fps  frame %.1f ms (max %.1f)  Display %.1f fps", frames / secs, secs * 1000.0 / frames,
           double(s_win_max_gap_ns) * 1e-6, double(presents) / secs);
  add_stat("CPU emu %.0f%%  render %.0f%%  process %.0f%% of a core",
           (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - s_win_thread_cpu) * 100.0 / secs, render_pct,
           (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - s_win_process_cpu) * 100.0 / secs);
  char gpu[32];
  dbgov_gpu_busy_text(gpu, sizeof gpu);
  add_stat("GPU busy %s  RAM %ld MB", gpu, dbgov_resident_mb());
  // The texture counters are running totals, so the difference from the window's baseline gives
  // this window's share.
  const double queries = double(hd.draw_queries - s_win_hd.draw_queries);
  const double matched = double(hd.matched_draws - s_win_hd.matched_draws);
  add_stat("Draws %.0f/frame  HD queries %.0f  matched %.0f%%  applied %.0f", double(s_win_draws) / frames,
           queries / frames, queries > 0 ? matched * 100.0 / queries : 0.0,
           double(hd.applied_draws - s_win_hd.applied_draws) / frames);
  const char* p = tracking;
  // Four lines are used above, which leaves room for up to eight lines of the tracking summary.
  while (*p != '\0' && s_nstat < kStatLines) {
    const char* nl = std::strchr(p, '\n');
    const int len = int(nl != nullptr ? nl - p : std::strlen(p));
    add_stat("%.*s", std::min(len, kLineChars), p);
    if (nl == nullptr) break;
    p = nl + 1;
  }
}

// Rebuilds the text from scratch out of the current state, so select_draw must run before it for
// the selection shown to be current.
void build_panel(void) {
  dbgov_panel_clear();
  if (s_stats) {
    if (s_nstat == 0) dbgov_panel_add("measuring...");
    for (int i = 0; i < s_nstat; ++i) dbgov_panel_add(s_stat_lines[i]);
  }
  if (!s_inspect) return;
  if (s_stats) dbgov_panel_add("");
  char text[256];
  if (s_paused && s_ptr_valid) {
    std::snprintf(text, sizeof text, "FROZEN at %d,%d: object %d of %d here (wheel/Tab), click = mark", s_ptr_x,
                  s_ptr_y, s_sel_valid ? s_stack_i + 1 : 0, s_stack_n);
  } else if (s_ptr_valid) {
    std::snprintf(text, sizeof text, "Inspector at %d,%d, %d draws%s", s_ptr_x, s_ptr_y, s_count[s_cur ^ 1],
                  s_frozen ? " (frozen, click)" : " (click to freeze, F5 = freeze picture)");
  } else {
    std::snprintf(text, sizeof text, "Inspector: pointer outside the picture");
  }
  dbgov_panel_add(text);
  if (s_sel_valid) {
    describe_draw(s_sel, text, sizeof text);
    dbgov_panel_add(text);
    char answer[512];
    {
      // The answer is copied under the lock because the service may reuse its ring slot as soon as
      // the lock is free.
      Lock lock;
      const char* a = answer_for(s_sel);
      std::snprintf(answer, sizeof answer, "%s", a != nullptr ? a : "asking the texture pack...");
    }
    dbgov_panel_add(answer);
  } else {
    dbgov_panel_add("no textured object under the mouse");
  }
  if (s_nmarks > 0 || s_paused) dbgov_panel_add(s_marks_note[0] != '\0' ? s_marks_note : "no marks yet");
}

void render_image(void) {
  if (s_nlines == 0) {
    s_img_valid = false;
    return;
  }
  int longest = 0;
  for (int i = 0; i < s_nlines; ++i) longest = std::max(longest, int(std::strlen(s_lines[i])));
  // The image is only as large as the text needs, and w is also the row stride. 20 characters at
  // the longest on 3 lines give 168 by 38 pixels.
  const int w = 8 * longest + 8, h = 10 * s_nlines + 8;
  std::fill(s_img, s_img + w * h, 0xFF101418u);
  for (int i = 0; i < s_nlines; ++i) {
    const char* line = s_lines[i];
    // The colour follows the line's prefix, so the texture code's answers stand out by how their
    // text begins.
    const uint32_t colour = std::strncmp(line, "HD ", 3) == 0   ? 0xFF60FF60u
                            : std::strncmp(line, "SD ", 3) == 0 ? 0xFFFF7060u
                                                                 : 0xFFE8E8E8u;
    for (int c = 0; line[c] != '\0'; ++c) {
      const uint8_t* glyph = host_osd_glyph(static_cast<unsigned char>(line[c]));
      for (int row = 0; row < 8; ++row) {
        for (int bit = 0; bit < 8; ++bit) {
          if ((glyph[row] >> bit) & 1) s_img[(4 + 10 * i + row) * w + 4 + 8 * c + bit] = colour;
        }
      }
    }
  }
  s_img_w = w;
  s_img_h = h;
  s_img_valid = true;
}

void set_stats(bool on) {
  if (on == s_stats) return;
  s_stats = on;
  // Zero makes the next frame end open a new window; until that one completes, the panel shows
  // "measuring...".
  s_win_start_ns = 0;
  s_nstat = 0;
  host_osd_push(on ? "Debug stats on (F3)" : "Debug stats off", 1200);
}

void set_inspect(bool on) {
  if (on == s_inspect) return;
  s_inspect = on;
  s_frozen = false;
  s_paused = false;
  s_sel_valid = false;
  // Emptying both lists keeps draws from an earlier inspector session from being hit before a new
  // frame is recorded.
  s_count[0] = s_count[1] = 0;
  host_osd_push(on ? "Inspector on (F4): mouse over an object, click to freeze" : "Inspector off", 2000);
}

void set_paused(bool on) {
  if (!s_inspect) {
    host_osd_push("F5 freezes the picture with the inspector on (F4)", 2000);
    return;
  }
  if (on == s_paused) return;
  s_paused = on;
  s_frozen = false;
  s_depth = 0;
  host_osd_push(on ? "Frozen (F5): wheel/Tab = next object below, click = mark, F5/Esc = go on" : "Running again", 2500);
}

}  // namespace

// ---- Panel lines ---------------------------------------------------------------------

void dbgov_panel_clear(void) { s_nlines = 0; }

// Splits at newlines and wraps: 200 characters become lines of 80, 2+78 and 2+42. Text beyond 1023
// characters is cut.
void dbgov_panel_add(const char* text) {
  if (text == nullptr) return;
  const int total = int(std::min<size_t>(std::strlen(text), 1023));
  int start = 0;
  // The test is <= so that an empty string still adds one blank line, and a trailing newline does
  // too.
  while (start <= total && s_nlines < kLines) {
    int end = start;
    while (end < total && text[end] != '\n') ++end;
    // One piece: 80 characters, then continuation lines of two spaces and 78.
    const char* p = text + start;
    int left = end - start;
    int take = std::min(left, kLineChars);
    add_line(p, take);
    p += take;
    left -= take;
    while (left > 0 && s_nlines < kLines) {
      char line[kLineChars + 1] = "  ";
      take = std::min(left, kLineChars - 2);
      std::memcpy(line + 2, p, size_t(take));
      add_line(line, take + 2);
      p += take;
      left -= take;
    }
    if (end >= total) break;
    start = end + 1;
  }
}

void dbgov_set_system_root(const char* root) {
  s_sys_root = root != nullptr ? root : "";
  // Forces a new search for the card, as the one found belongs to the previous root.
  s_gpu_card = -2;
}

void dbgov_gpu_busy_text(char* buf, int size) {
  long value = 0;
  bool found = false;
  auto read = [&](int card) {
    char path[96];
    std::snprintf(path, sizeof path, "/sys/class/drm/card%d/device/gpu_busy_percent", card);
    std::FILE* f = std::fopen(path_of(path).c_str(), "r");
    if (f == nullptr) return false;
    const bool ok = std::fscanf(f, "%ld", &value) == 1;
    std::fclose(f);
    return ok;
  };
  // The search runs once. A failed search is stored as -1, so later calls do not probe eight paths
  // again, and a card that is found stays chosen even if a later read fails.
  if (s_gpu_card == -2) {
    s_gpu_card = -1;
    for (int card = 0; card < 8; ++card) {
      if (read(card)) {
        s_gpu_card = card;
        found = true;
        break;
      }
    }
  } else if (s_gpu_card >= 0) {
    found = read(s_gpu_card);
  }
  if (found) {
    std::snprintf(buf, size_t(size), "%ld%%", value);
  } else {
    std::snprintf(buf, size_t(size), "n/a");
  }
}

long dbgov_resident_mb(void) {
  std::FILE* f = std::fopen(path_of("/proc/self/statm").c_str(), "r");
  if (f == nullptr) return -1;
  long size = 0, resident = 0;
  const bool ok = std::fscanf(f, "%ld %ld", &size, &resident) == 2;
  std::fclose(f);
  // The second field of statm counts resident pages; 256 pages of 4 KiB are one MB, so 25600 pages
  // give 100.
  return ok ? resident / 256 : -1;
}

// The system root, the card found and the count of draws in the current frame are left as they
// are.
void dbgov_reset(void) {
  s_stats = s_inspect = s_frozen = s_paused = false;
  s_count[0] = s_count[1] = 0;
  s_cur = 0;
  s_mouse_x = s_mouse_y = -1;
  s_direct = false;
  s_geo = Geometry{};
  s_sel_valid = s_ptr_valid = false;
  s_stack_n = s_stack_i = s_depth = 0;
  s_last_gx = s_last_gy = -1;
  s_nlines = s_nstat = 0;
  s_img_valid = false;
  s_marks_note[0] = '\0';
  s_nmarks = 0;
  for (Answer& a : s_answers) a.valid = 0;
  s_answer_next = 0;
  s_ask = Question{};
  s_win_start_ns = 0;
  s_presents = s_services = 0;
  s_tracking[0] = '\0';
  s_tracking_ns = 0;
  s_tracking_cpu = -1.0;
}

// ---- The overlay's functions ---------------------------------------------------------

extern "C" {

void psx_dbgov_register(void) {
  const GpuDrawObserver observer = {psx_dbgov_wants_draws, psx_dbgov_note_draw, psx_dbgov_service};
  gpu_set_draw_observer(&observer);
}

// Statistics alone also ask for draws, because psx_dbgov_note_draw counts them before it checks
// the inspector.
int psx_dbgov_wants_draws(void) { return s_stats || (s_inspect && !s_frozen) ? 1 : 0; }

void psx_dbgov_note_draw(const int* xs, const int* ys, int count, const int* texel_box, int clut_x, int clut_y,
                         int texpage, uint32_t texture_window, int semi) {
  s_frame_draws += 1;
  if (!s_inspect || s_frozen || xs == nullptr || ys == nullptr || count <= 0) return;
  if (s_count[s_cur] >= kMaxDraws) return;
  DbgovDraw& d = s_draws[s_cur][s_count[s_cur]++];
  // Clearing the reused slot matters: same_identity compares all four vertices, and leftovers from
  // an older draw would make equal objects differ.
  d = DbgovDraw{};
  d.n = uint8_t(std::min(count, 4));
  for (int i = 0; i < d.n; ++i) {
    // Keeps the low 16 bits as a signed value, so 0xFFF0 becomes -16.
    d.x[i] = int16_t(xs[i] & 0xFFFF);
    d.y[i] = int16_t(ys[i] & 0xFFFF);
  }
  d.semi = semi != 0 ? 1 : 0;
  if (texel_box != nullptr)
    for (int i = 0; i < 4; ++i) d.uv[i] = int16_t(texel_box[i]);
  d.clut_x = uint16_t(clut_x);
  d.clut_y = uint16_t(clut_y);
  d.texpage = uint16_t(texpage);
  d.texwin = texture_window;
}

void psx_dbgov_service(void) {
  if (!s_stats && !s_inspect) return;
  Question q;
  {
    Lock lock;
    s_services += 1;
    // Works on a copy so that the lock is not held during the texture lookup, and the main thread
    // can post a new question meanwhile.
    q = s_ask;
  }
  if (q.asked != q.served) {
    char text[512] = "";
    const int box[4] = {q.d.uv[0], q.d.uv[1], q.d.uv[2], q.d.uv[3]};
    if (!gpu_hd_textures_describe(q.d.texpage, q.d.clut_x, q.d.clut_y, box, q.d.texwin, q.d.semi, text,
                                  sizeof text) ||
        text[0] == '\0') {
      std::snprintf(text, sizeof text, "HD textures inactive");
    }
    bool changed = false;
    {
      Lock lock;
      Answer& a = s_answers[s_answer_next];
      s_answer_next = (s_answer_next + 1) % kAnswers;
      a.valid = 1;
      a.d = q.d;
      std::snprintf(a.answer, sizeof a.answer, "%s", text);
      // Stores the number that was copied, not the current s_ask.asked, so a question posted
      // during the lookup stays pending for the next call.
      s_ask.served = q.asked;
      // Every waiting mark with this texture takes the answer, wherever its object lies on the
      // screen.
      for (int i = 0; i < s_nmarks; ++i) {
        if (!s_marks[i].answered && same_key(s_marks[i].d, q.d)) {
          s_marks[i].answered = 1;
          std::snprintf(s_marks[i].answer, sizeof s_marks[i].answer, "%s", text);
          changed = true;
        }
      }
    }
    if (changed) write_marks();
  }
  const uint64_t now = now_ns();
  if (s_tracking_ns == 0 || now - s_tracking_ns >= 500000000ull) {
    char tracking[640] = "";
    if (!gpu_hd_textures_tracking_summary(tracking, sizeof tracking) || tracking[0] == '\0') {
      std::snprintf(tracking, sizeof tracking, "HD textures inactive");
    }
    const double cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    // Share of one core used by the calling thread since the last sample: 0.1 s of CPU time in 0.5
    // s gives 20. The first sample has nothing to compare with and reports 0.
    const double pct = s_tracking_cpu < 0.0 || s_tracking_ns == 0
                           ? 0.0
                           : (cpu - s_tracking_cpu) * 100.0 / (double(now - s_tracking_ns) * 1e-9);
    s_tracking_cpu = cpu;
    s_tracking_ns = now;
    Lock lock;
    std::snprintf(s_tracking, sizeof s_tracking, "%s", tracking);
    s_render_cpu_pct = pct;
  }
}

// Closes a frame in a fixed order: swap the lists, select, refresh the statistics, then build the
// panel and draw it, since each step reads what the one before produced.
void psx_dbgov_frame_end(void) {
  if (!s_stats && !s_inspect) {
    s_img_valid = false;
    s_frame_draws = 0;
    return;
  }
  const uint64_t now = now_ns();
  if (s_last_frame_ns != 0) s_win_max_gap_ns = std::max(s_win_max_gap_ns, now - s_last_frame_ns);
  s_last_frame_ns = now;
  s_win_frames += 1;
  s_win_draws += s_frame_draws;
  s_frame_draws = 0;
  if (s_inspect && !s_frozen) {
    // A frame without draws does not swap, so the last list with content stays available and the
    // selection does not flicker when the game draws less often than the host shows frames.
    if (s_count[s_cur] > 0) {
      s_cur ^= 1;
      s_count[s_cur] = 0;
    }
    select_draw();
  } else if (s_inspect) {
    select_draw();
  }
  if (s_stats) {
    if (s_win_start_ns == 0) {
      restart_window(now);
    } else if (now - s_win_start_ns > 499999999ull && s_win_frames > 0) {
      build_stats(now);
      restart_window(now);
    }
  }
  build_panel();
  render_image();
}

int psx_dbgov_paused(void) { return s_paused && s_inspect ? 1 : 0; }
int psx_dbgov_inspect_active(void) { return s_inspect ? 1 : 0; }
void psx_dbgov_toggle_stats(void) { set_stats(!s_stats); }
void psx_dbgov_toggle_inspect(void) { set_inspect(!s_inspect); }
void psx_dbgov_toggle_pause(void) { set_paused(!s_paused); }

void psx_dbgov_mouse_motion(int x, int y) {
  Lock lock;
  s_mouse_x = x;
  s_mouse_y = y;
  // Real mouse movement takes over from a point set by psx_dbgov_point_guest.
  s_direct = false;
}

// While the picture is paused a click marks or unmarks the selection; otherwise it pins or
// releases it.
void psx_dbgov_mouse_click(void) {
  if (!s_inspect) return;
  if (s_paused) {
    mark_toggle();
  } else {
    s_frozen = !s_frozen;
  }
}

void psx_dbgov_cycle(int direction) {
  // Steps count only while paused, as select_draw sets the depth back to 0 in a running game.
  if (s_paused) s_depth += direction;
}

void psx_dbgov_set_modes(int stats, int inspect, int freeze_selection) {
  if (stats >= 0) set_stats(stats != 0);
  if (inspect >= 0) set_inspect(inspect != 0);
  // Must follow set_inspect, which clears s_frozen when the mode changes.
  if (freeze_selection >= 0 && s_inspect) s_frozen = freeze_selection != 0;
}

void psx_dbgov_set_pause(int freeze, int steps, int mark) {
  if (freeze >= 0 && (freeze != 0) != s_paused) set_paused(freeze != 0);
  if (s_paused) s_depth += steps;
  if (mark && s_paused && s_inspect) {
    // Selects again first, so the mark lands on the draw reached by the steps just added and not
    // on the earlier selection.
    select_draw();
    build_panel();
    mark_toggle();
  }
}

// Stands in for the frame end while the game is stopped: the lists are not swapped, so the frozen
// frame's draws remain selectable.
void psx_dbgov_paused_tick(void) {
  if (!s_inspect) return;
  select_draw();
  build_panel();
  render_image();
}

void psx_dbgov_point_guest(uint32_t ux, uint32_t uy) {
  const int gx = int(ux & 0x7FFFFFFF), gy = int(uy & 0x7FFFFFFF);
  Lock lock;
  const Geometry& g = s_geo;
  if (g.valid && g.guest_w > 0 && g.guest_h > 0) {
    s_direct = false;
    // Aims at the middle of the guest pixel so rounding leads back to it: guest x 10 of 320 in a
    // 960-wide viewport gives window x 31, and 31 * 320 / 960 is 10 again.
    s_mouse_x = (2 * gx + 1) * g.vp_w / (2 * g.guest_w) + g.vp_x;
    s_mouse_y = g.win_h - g.vp_y - g.vp_h + (2 * gy + 1) * g.vp_h / (2 * g.guest_h);
  } else {
    s_direct = true;
    s_direct_x = gx;
    s_direct_y = gy;
  }
}

void psx_dbgov_panel_text(char* buf, size_t size) {
  if (buf == nullptr || size == 0) return;
  std::string text;
  for (int i = 0; i < s_nlines; ++i) {
    if (i > 0) text += '\n';
    text += s_lines[i];
  }
  std::snprintf(buf, size, "%s", text.c_str());
}

int psx_dbgov_draws_near(int gx, int gy, char* buf, size_t size) {
  if (buf == nullptr || size < 97) return 0;
  buf[0] = '\0';
  size_t len = 0;
  const int last = s_cur ^ 1;
  for (int i = 0; i < s_count[last]; ++i) {
    // One line is always shorter than 96 characters, so with this much room snprintf cannot
    // truncate and len stays the true length.
    if (size - len < 96) break;
    const DbgovDraw& d = s_draws[last][i];
    int x0, y0, x1, y1;
    box_of(d, &x0, &y0, &x1, &y1);
    // The box is widened by 4 pixels on each side, so near misses are listed too; the "in" field
    // tells whether the point really hits.
    if (gx < x0 - 4 || gx > x1 + 4 || gy < y0 - 4 || gy > y1 + 4) continue;
    len += size_t(std::snprintf(buf + len, size - len, "#%d n%d bbox %d,%d-%d,%d in %d tp %04X\n", i, d.n, x0, y0,
                         x1, y1, hit(d, gx, gy) ? 1 : 0, unsigned(d.texpage)));
  }
  return int(len);
}

void psx_dbgov_set_present_geometry(int, int, int guest_w, int guest_h, int vp_x, int vp_y, int vp_w, int vp_h, int,
                                    int win_h) {
  if (!s_stats && !s_inspect) return;
  Lock lock;
  // Geometry is valid only with a positive guest size, because window_box and compute_pointer
  // divide by it.
  s_geo = Geometry{guest_w, guest_h, vp_x, vp_y, vp_w, vp_h, win_h, guest_w > 0 && guest_h > 0};
}

void psx_dbgov_render_tick(void) {
  if (!s_stats && !s_inspect) return;
  {
    // The scope ends before the service is called, which takes the same lock and would otherwise
    // deadlock.
    Lock lock;
    s_presents += 1;
  }
  psx_dbgov_service();
}

// The pixels point into s_img, which the next render_image overwrites. Rows are w pixels wide
// without padding.
int psx_dbgov_overlay_image(const uint32_t** pixels, int* w, int* h) {
  const bool ok = s_img_valid;
  if (pixels != nullptr) *pixels = ok ? s_img : nullptr;
  if (w != nullptr) *w = ok ? s_img_w : 0;
  if (h != nullptr) *h = ok ? s_img_h : 0;
  return ok ? 1 : 0;
}

int psx_dbgov_needs_present(const uint32_t** pixels, int* w, int* h) { return psx_dbgov_overlay_image(pixels, w, h); }

int psx_dbgov_mark_rect(int index, int* x, int* y, int* w, int* h) {
  if (!s_inspect || !s_paused || index < 0 || index >= s_nmarks) return 0;
  Lock lock;
  int bx = 0, by = 0, bw = 0, bh = 0;
  if (!window_box(s_marks[index].d, &bx, &by, &bw, &bh)) return -1;
  if (x != nullptr) *x = bx;
  if (y != nullptr) *y = by;
  if (w != nullptr) *w = bw;
  if (h != nullptr) *h = bh;
  // A box that rounds to nothing gives -1, not 0, so a caller counting index upwards skips this
  // mark instead of stopping.
  return bw >= 1 && bh >= 1 ? 1 : -1;
}

int psx_dbgov_highlight(int* x, int* y, int* w, int* h, uint32_t* colour) {
  if (!s_inspect || !s_sel_valid) return 0;
  Lock lock;
  int bx = 0, by = 0, bw = 0, bh = 0;
  if (!window_box(s_sel, &bx, &by, &bw, &bh) || bw <= 0 || bh <= 0) return 0;
  const char* a = answer_for(s_sel);
  if (x != nullptr) *x = bx;
  if (y != nullptr) *y = by;
  if (w != nullptr) *w = bw;
  if (h != nullptr) *h = bh;
  // The first colour needs an answer that starts with "HD "; a texture still waiting for its
  // answer gets the second.
  if (colour != nullptr) *colour = a != nullptr && std::strncmp(a, "HD ", 3) == 0 ? 0xFF40FF40u : 0xFFFF4040u;
  return 1;
}

}  // extern "C"

namespace {
// The recorder observes draws from the program's load, before any start-up
// step or a tool that drives the GPU without start-up reaches them.
const bool s_registered_at_load = (psx_dbgov_register(), true);
}  // namespace
