/*
 * Turns finger events into gamepad input and draws the on-screen controls. An event is scaled to
 * window pixels, matched against the cached layout and stored in a finger slot; the slots are then
 * folded into one 14-bit mask, which drives an SDL virtual gamepad and the port word that
 * touch_pad_psx_buttons returns. Drawing uses the same layout and mask to build a triangle list,
 * and it also releases everything while the menu is open or another gamepad is present. The state
 * is file-level data without locks, so callers have to serialise events, polling and drawing.
 */
#include "host/touch_pad.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/game_menu.h"
#include "host/host_osd.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr int kFingers = 10;
// Room for the fullest picture: with all face buttons pressed the shapes take 3000 vertices, and
// the 19 label characters at most 19 * 64 * 6 = 7296 more, 10296 in total. Recount when adding
// shapes, since tri drops what does not fit.
constexpr int kMaxVertices = 16384;
// Lies outside the mask bits 0 to 13, so a D-pad hit cannot be mistaken for a button; its
// directions are worked out later from the finger's position.
constexpr int kDpadHit = 100;

// Touch mask bits.
enum : int { kUp, kDown, kLeft, kRight, kCross, kCircle, kSquare, kTriangle, kL1, kR1, kL2, kR2, kSelect, kStart };

// The port's button bits and the SDL gamepad buttons of the mask bits (L2
// and R2 are the trigger axes).
constexpr uint16_t kPortBits[14] = {0x0010, 0x0040, 0x0080, 0x0020, 0x4000, 0x2000, 0x8000,
                                    0x1000, 0x0400, 0x0800, 0x0100, 0x0200, 0x0001, 0x0008};
// Indexed by mask bit, so it has to keep the order of the enum. The -1 entries are skipped by
// push_state, which writes axes 4 and 5 for them.
constexpr int kPadButtons[14] = {11, 12, 13, 14, 0, 1, 2, 3, 9, 10, -1, -1, 4, 6};

bool s_show = true;
float s_scale = 1.0f;
float s_alpha = 1.0f;
bool s_mid = false;
// Set by touch_pad_configure; from then on read_env leaves the settings alone, so explicit values
// win over the environment.
bool s_configured = false;
bool s_env_read = false;
// -1 means not asked yet. The first query stores 0 or 1, so a later change of PSX_TOUCH_PAD has no
// effect.
int s_enabled = -1;

// Geometry for one surface size and one set of settings; layout_for rebuilds it when the size
// differs.
TouchPadLayout s_lay;

// One tracked touch. The field hit holds -1 for nothing, a mask bit from 0 to 13, or kDpadHit; x
// and y are window pixels and matter for the D-pad, whose direction follows them.
struct Finger {
  uint64_t id = 0;
  bool active = false;
  int hit = -1;
  float x = 0, y = 0;
};
Finger s_fingers[kFingers];

uint16_t s_pressed = 0;
// Tick of the latest press of each mask bit, kept after release so that short taps can still be
// reported.
uint64_t s_press_ms[14] = {};

bool s_pad_started = false;
uint32_t s_pad_id = 0;
sdl::Joystick* s_pad = nullptr;

sdl::Vertex s_v[kMaxVertices];
int s_nv = 0;

bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' && v[0] != '0';
}

bool enabled(void) {
  if (s_enabled < 0) s_enabled = env_on("PSX_TOUCH_PAD") ? 1 : 0;
  return s_enabled == 1;
}

// Reads the variables once. An unset or empty one keeps the default, and atoi gives 0 for text, so
// a size of "abc" is clamped to 50 and becomes 0.5. An alpha of 70 is the neutral 1.0 and 140
// doubles it. Any position other than exactly "mid" selects the lower placement.
void read_env(void) {
  if (s_configured || s_env_read) return;
  s_env_read = true;
  const char* show = std::getenv("PSX_TOUCH_SHOW");
  if (show != nullptr && show[0] != '\0') s_show = show[0] != '0';
  const char* size = std::getenv("PSX_TOUCH_SIZE");
  if (size != nullptr && size[0] != '\0') s_scale = static_cast<float>(std::clamp(std::atoi(size), 50, 200)) / 100.0f;
  const char* alpha = std::getenv("PSX_TOUCH_ALPHA");
  if (alpha != nullptr && alpha[0] != '\0') s_alpha = static_cast<float>(std::clamp(std::atoi(alpha), 10, 140)) / 70.0f;
  const char* pos = std::getenv("PSX_TOUCH_POS");
  if (pos != nullptr && pos[0] != '\0') s_mid = std::strcmp(pos, "mid") == 0;
}

bool shown(void) {
  read_env();
  return enabled() && s_show;
}

// Sizes derive from the height and the user scale, and horizontal places are measured from the
// nearer edge, so a wider window just moves the two halves apart. For 2000x1000 at scale 1 the
// D-pad radius is 190 and its centre 240,640. At scale 2 the radius is 380, and the max and min
// terms move the centre to 457,525 to keep it inside the window.
void compute_layout(int w, int h) {
  TouchPadLayout l;
  l.w = w;
  l.h = h;
  const float W = static_cast<float>(w), H = static_cast<float>(h), s = s_scale;
  l.dpad_r = 0.19f * H * s;
  l.dpad_x = std::max(0.24f * H, 1.15f * l.dpad_r + 0.02f * H);
  l.dpad_y = std::min((s_mid ? 0.5f : 0.64f) * H, H - 1.25f * l.dpad_r);
  l.face_b = 0.068f * H * s;
  l.face_o = 0.125f * H * s;
  l.face_x = W - std::max(0.24f * H, l.face_o + 1.45f * l.face_b + 0.02f * H);
  const float sw = 0.17f * H * s, k = 0.085f * H * s;
  const float top = 0.06f * H, lower = 0.06f * H + k + 0.03f * H;
  const float r_l1[4] = {0.05f * H, top, sw, k};
  const float r_r1[4] = {W - 0.05f * H - sw, top, sw, k};
  const float r_l2[4] = {0.05f * H, lower, sw, k};
  const float r_r2[4] = {W - 0.05f * H - sw, lower, sw, k};
  // The order L1, R1, L2, R2, Select, Start repeats the enum from kL1 on; hit and build both rely
  // on it by adding the index to kL1.
  std::memcpy(l.rects[0], r_l1, sizeof r_l1);
  std::memcpy(l.rects[1], r_r1, sizeof r_r1);
  std::memcpy(l.rects[2], r_l2, sizeof r_l2);
  std::memcpy(l.rects[3], r_r2, sizeof r_r2);
  const float bw = 0.15f * H * s, bh = 0.065f * H * s;
  const float below_l2 = lower + k + 0.02f * H;
  const float pads_top = std::min(l.dpad_y - 1.12f * l.dpad_r, l.dpad_y - l.face_o - 1.45f * l.face_b);
  // Select and Start go between L2/R2 and the pads when there is room. At 2000x1000 and scale 1
  // the gap is 416.4 - 280 = 136.4 against the 85 needed, so they fit. In the middle position the
  // pads rise by 140, the gap turns negative and the other branch is taken.
  if (pads_top - below_l2 >= bh + 0.02f * H) {
    const float y = 0.06f * H + 2.0f * k + 0.05f * H;
    const float sel[4] = {l.dpad_x - bw / 2, y, bw, bh};
    const float st[4] = {l.face_x - bw / 2, y, bw, bh};
    std::memcpy(l.rects[4], sel, sizeof sel);
    std::memcpy(l.rects[5], st, sizeof st);
  } else {
    // Places the pair between the D-pad and the face buttons. The last term is half the button
    // height, which centres both on the Triangle button's row.
    const float y = l.dpad_y - l.face_o - 0.0325f * H * s;
    const float sel[4] = {l.dpad_x + 1.12f * l.dpad_r + 0.02f * H, y, bw, bh};
    const float st[4] = {l.face_x - l.face_o - 1.45f * l.face_b - 0.02f * H - bw, y, bw, bh};
    std::memcpy(l.rects[4], sel, sizeof sel);
    std::memcpy(l.rects[5], st, sizeof st);
  }
  s_lay = l;
}

void layout_for(int w, int h) {
  if (w != s_lay.w || h != s_lay.h) compute_layout(w, h);
}

// The index is the offset from kCross. The group shares the D-pad's centre height, and y grows
// downwards, so Cross is at plus o.
void face_centre(int which, float* x, float* y) {
  const float fx = s_lay.face_x, cy = s_lay.dpad_y, o = s_lay.face_o;
  switch (which) {
    case 0: *x = fx; *y = cy + o; break;      // Cross
    case 1: *x = fx + o; *y = cy; break;      // Circle
    case 2: *x = fx - o; *y = cy; break;      // Square
    default: *x = fx; *y = cy - o; break;     // Triangle
  }
}

// Tests the D-pad first, then the face buttons, then the rectangles, and returns the first match.
// Touch areas are larger than the drawn shapes. Neighbouring face areas overlap: at height 1000
// and scale 1 their centres are 177 apart but each reaches 98.6, so the nearest centre decides.
int hit(float x, float y) {
  const float dx = x - s_lay.dpad_x, dy = y - s_lay.dpad_y;
  if (std::sqrt(dx * dx + dy * dy) <= 1.35f * s_lay.dpad_r) return kDpadHit;
  int best = -1;
  float best_d = 0;
  for (int i = 0; i < 4; ++i) {
    float fx, fy;
    face_centre(i, &fx, &fy);
    const float d = std::sqrt((x - fx) * (x - fx) + (y - fy) * (y - fy));
    if (d <= 1.45f * s_lay.face_b && (best < 0 || d < best_d)) {
      best = i;
      best_d = d;
    }
  }
  if (best >= 0) return kCross + best;
  const float m = 0.02f * static_cast<float>(s_lay.h);
  for (int i = 0; i < 6; ++i) {
    const float* r = s_lay.rects[i];
    if (x >= r[0] - m && x <= r[0] + r[2] + m && y >= r[1] - m && y <= r[1] + r[3] + m) return kL1 + i;
  }
  return -1;
}

void start_pad(void) {
  if (s_pad_started) return;
  // Set before the attempt, so a failure is logged once and not retried each frame. Touches still
  // reach the port word without the virtual gamepad.
  s_pad_started = true;
  // Keeps SDL from also producing mouse events for each touch.
  sdl::SetHint("SDL_TOUCH_MOUSE_EVENTS", "0");
  if (sdl::WasInit(sdl::INIT_GAMEPAD) == 0 && !sdl::InitSubSystem(sdl::INIT_GAMEPAD)) {
    sdl::Log("touch_pad: no virtual gamepad: %s", sdl::GetError());
    return;
  }
  sdl::VirtualJoystickDesc d{};
  d.type = sdl::JOYSTICK_TYPE_GAMEPAD;
  d.naxes = 6;
  d.nbuttons = 26;
  d.button_mask = (1u << 26) - 1u;
  d.axis_mask = 0x3F;
  d.name = "Touch controls";
  s_pad_id = sdl::AttachVirtualJoystick(&d);
  s_pad = s_pad_id != 0 ? sdl::OpenJoystick(s_pad_id) : nullptr;
  if (s_pad == nullptr) {
    sdl::Log("touch_pad: no virtual gamepad: %s", sdl::GetError());
    return;
  }
  // A trigger at rest is the low end of the axis; an axis left at 0 would read as half pulled.
  sdl::SetJoystickVirtualAxis(s_pad, 4, -32768);
  sdl::SetJoystickVirtualAxis(s_pad, 5, -32768);
}

// Stamps newly pressed bits before s_pressed is replaced, because the comparison needs the old
// mask; a held button keeps its first time. The gamepad is written just when the mask changed.
void push_state(uint16_t mask) {
  const uint64_t now = std::max<uint64_t>(sdl::GetTicks(), 1);  // a stored time of 0 means never
  for (int b = 0; b < 14; ++b) {
    if ((mask & (1u << b)) != 0 && (s_pressed & (1u << b)) == 0) s_press_ms[b] = now;
  }
  const bool changed = mask != s_pressed;
  s_pressed = mask;
  if (!changed || s_pad == nullptr) return;
  for (int b = 0; b < 14; ++b) {
    if (kPadButtons[b] >= 0) sdl::SetJoystickVirtualButton(s_pad, kPadButtons[b], (mask & (1u << b)) != 0);
  }
  sdl::SetJoystickVirtualAxis(s_pad, 4, (mask & (1u << kL2)) != 0 ? 32767 : -32768);
  sdl::SetJoystickVirtualAxis(s_pad, 5, (mask & (1u << kR2)) != 0 ? 32767 : -32768);
}

// Empties the slots before pushing a zero mask, so the gamepad sees the releases and later motion
// of a finger still down finds no slot. Press times stay, so a fresh tap can be reported a little
// longer.
void release_all(void) {
  for (Finger& f : s_fingers) f = Finger{};
  if (s_pressed != 0) push_state(0);
}

uint16_t mask_of_fingers(void) {
  uint16_t mask = 0;
  for (const Finger& f : s_fingers) {
    if (!f.active || f.hit < 0) continue;
    if (f.hit != kDpadHit) {
      mask = static_cast<uint16_t>(mask | (1u << f.hit));
      continue;
    }
    const float dx = f.x - s_lay.dpad_x, dy = f.y - s_lay.dpad_y;
    // Dead zone around the centre: the finger stays bound to the D-pad but adds no direction.
    if (std::sqrt(dx * dx + dy * dy) < 0.22f * s_lay.dpad_r) continue;
    // Rounds the angle to the nearest of eight 45-degree sectors, counted from left. Straight up
    // is -pi/2, which gives 2 and kUp; right is 0, which gives 4. Exactly left can come out as
    // +pi, hence 8, and the modulo folds it to 0.
    const int sector = static_cast<int>(std::floor((std::atan2(dy, dx) + kPi) / (kPi / 4) + 0.5f)) % 8;
    static const uint16_t kSectors[8] = {1u << kLeft, (1u << kUp) | (1u << kLeft), 1u << kUp,
                                         (1u << kUp) | (1u << kRight), 1u << kRight, (1u << kDown) | (1u << kRight),
                                         1u << kDown, (1u << kDown) | (1u << kLeft)};
    mask = static_cast<uint16_t>(mask | kSectors[sector]);
  }
  return mask;
}

bool menu_visible(void) { return g_game_menu != nullptr && g_game_menu->is_open != nullptr && g_game_menu->is_open(); }

// Compares against the virtual pad's own id, so start_pad has to run first. The list may be longer
// than the array, hence the second bound of 64.
bool other_gamepad(void) {
  uint32_t ids[64];
  const int n = sdl::GetGamepads(ids, 64);
  for (int i = 0; i < n && i < 64; ++i) {
    if (ids[i] != s_pad_id) return true;
  }
  return false;
}

// ---- Drawing ----------------------------------------------------------------

struct Colour {
  float r, g, b, a;
};

void tri(float x0, float y0, float x1, float y1, float x2, float y2, Colour c) {
  if (s_nv + 3 > kMaxVertices) return;  // whole triangles only
  const sdl::FColor fc{c.r, c.g, c.b, c.a};
  s_v[s_nv++] = sdl::Vertex{{x0, y0}, fc, {0, 0}};
  s_v[s_nv++] = sdl::Vertex{{x1, y1}, fc, {0, 0}};
  s_v[s_nv++] = sdl::Vertex{{x2, y2}, fc, {0, 0}};
}

void rect(float x, float y, float w, float h, Colour c) {
  tri(x, y, x + w, y, x + w, y + h, c);
  tri(x, y, x + w, y + h, x, y + h, c);
}

void disc(float cx, float cy, float r, Colour c) {
  for (int i = 0; i < 40; ++i) {
    const float a0 = 2 * kPi * i / 40, a1 = 2 * kPi * (i + 1) / 40;
    tri(cx, cy, cx + r * std::cos(a0), cy + r * std::sin(a0), cx + r * std::cos(a1), cy + r * std::sin(a1), c);
  }
}

// r is the outer radius; the band grows inwards by width.
void ring(float cx, float cy, float r, float width, Colour c) {
  const float ri = r - width;
  for (int i = 0; i < 40; ++i) {
    const float a0 = 2 * kPi * i / 40, a1 = 2 * kPi * (i + 1) / 40;
    const float c0 = std::cos(a0), s0 = std::sin(a0), c1 = std::cos(a1), s1 = std::sin(a1);
    tri(cx + r * c0, cy + r * s0, cx + r * c1, cy + r * s1, cx + ri * c1, cy + ri * s1, c);
    tri(cx + r * c0, cy + r * s0, cx + ri * c1, cy + ri * s1, cx + ri * c0, cy + ri * s0, c);
  }
}

void line(float x0, float y0, float x1, float y1, float width, Colour c) {
  const float dx = x1 - x0, dy = y1 - y0, len = std::sqrt(dx * dx + dy * dy);
  // Also keeps the division by len below from dividing by zero.
  if (len <= 0.0f) return;
  const float nx = -dy / len * width / 2, ny = dx / len * width / 2;
  tri(x0 + nx, y0 + ny, x1 + nx, y1 + ny, x1 - nx, y1 - ny, c);
  tri(x0 + nx, y0 + ny, x1 - nx, y1 - ny, x0 - nx, y0 - ny, c);
}

// Centres the text on cx, cy; px is the side of one glyph dot. Bit 0 of a glyph row is its
// leftmost dot, and a character without a glyph leaves a gap.
void label(const char* text, float cx, float cy, float px, Colour c) {
  const int n = static_cast<int>(std::strlen(text));
  const float x0 = cx - n * 8 * px / 2, y0 = cy - 8 * px / 2;
  for (int i = 0; i < n; ++i) {
    const uint8_t* g = host_osd_glyph(static_cast<unsigned char>(text[i]));
    if (g == nullptr) continue;
    for (int j = 0; j < 8; ++j) {
      for (int k = 0; k < 8; ++k) {
        if ((g[j] & (1u << k)) != 0) rect(x0 + (i * 8 + k) * px, y0 + j * px, px, px, c);
      }
    }
  }
}

bool pressed(int bit) { return (s_pressed & (1u << bit)) != 0; }

int build(int w, int h) {
  s_nv = 0;
  if (!shown()) return 0;
  // The in-game menu and a physical gamepad hide the touch gamepad.
  bool hide = menu_visible();
  if (!hide) {
    start_pad();
    hide = other_gamepad();
  }
  // Releases before leaving, so a button held when the menu opens or a gamepad appears does not
  // stay down. This comes ahead of the size check, so it works for an empty surface too.
  if (hide) {
    release_all();
    return 0;
  }
  if (w < 1 || h < 1) return 0;
  layout_for(w, h);
  const float a = s_alpha, u = static_cast<float>(h) / 100.0f;
  const Colour fill{1, 1, 1, std::min(0.16f * a, 0.6f)};
  const Colour hot{1.0f, 0.85f, 0.35f, 0.55f};
  const Colour face_hot{1, 1, 1, std::min(0.42f * a + 0.1f, 0.85f)};
  const Colour outline{1, 1, 1, std::min(0.38f * a, 0.9f)};
  const Colour text{1, 1, 1, std::min(0.75f * a, 1.0f)};
  // D-pad: a centre square, four arms, an outline ring.
  const float cx = s_lay.dpad_x, cy = s_lay.dpad_y, r = s_lay.dpad_r, arm = 0.36f * r;
  rect(cx - arm / 2, cy - arm / 2, arm, arm, fill);
  // Each arm stops at the edge of the centre square, since overlapping translucent areas would
  // look brighter. With r = 190 the square is 68.4 wide and an arm is 190 - 34.2 = 155.8 long.
  rect(cx - arm / 2, cy - r, arm, r - arm / 2, pressed(kUp) ? hot : fill);
  rect(cx - arm / 2, cy + arm / 2, arm, r - arm / 2, pressed(kDown) ? hot : fill);
  rect(cx - r, cy - arm / 2, r - arm / 2, arm, pressed(kLeft) ? hot : fill);
  rect(cx + arm / 2, cy - arm / 2, r - arm / 2, arm, pressed(kRight) ? hot : fill);
  ring(cx, cy, 1.08f * r, 0.35f * u, outline);
  // Face buttons with their symbols.
  const Colour symbol[4] = {{0.55f, 0.7f, 1.0f, 0.85f}, {1.0f, 0.45f, 0.5f, 0.85f}, {1.0f, 0.6f, 0.85f, 0.85f},
                            {0.4f, 0.9f, 0.7f, 0.85f}};
  const float b = s_lay.face_b, hh = 0.45f * b;
  for (int i = 0; i < 4; ++i) {
    float x, y;
    face_centre(i, &x, &y);
    if (pressed(kCross + i)) {
      disc(x, y, 1.08f * b, face_hot);
      ring(x, y, 1.08f * 1.08f * b, 0.3f * u, outline);
      ring(x, y, 1.32f * b, 0.6f * u, symbol[i]);
    } else {
      disc(x, y, b, fill);
      ring(x, y, b, 0.3f * u, outline);
    }
    const float lw = 0.55f * u;
    switch (i) {
      case 0:
        line(x - hh, y - hh, x + hh, y + hh, lw, symbol[i]);
        line(x - hh, y + hh, x + hh, y - hh, lw, symbol[i]);
        break;
      case 1: ring(x, y, 1.1f * hh, lw, symbol[i]); break;
      case 2:
        line(x - hh, y - hh, x + hh, y - hh, lw, symbol[i]);
        line(x + hh, y - hh, x + hh, y + hh, lw, symbol[i]);
        line(x + hh, y + hh, x - hh, y + hh, lw, symbol[i]);
        line(x - hh, y + hh, x - hh, y - hh, lw, symbol[i]);
        break;
      default: {
        const float t = 1.15f * hh;
        line(x, y - t, x + t, y + 0.7f * t, lw, symbol[i]);
        line(x + t, y + 0.7f * t, x - t, y + 0.7f * t, lw, symbol[i]);
        line(x - t, y + 0.7f * t, x, y - t, lw, symbol[i]);
        break;
      }
    }
  }
  // Shoulders, Select and Start.
  static const char* const kLabels[6] = {"L1", "R1", "L2", "R2", "SELECT", "START"};
  for (int i = 0; i < 6; ++i) {
    const float* rr = s_lay.rects[i];
    rect(rr[0], rr[1], rr[2], rr[3], pressed(kL1 + i) ? hot : fill);
    label(kLabels[i], rr[0] + rr[2] / 2, rr[1] + rr[3] / 2, (i < 4 ? 0.45f : 0.28f) * u, text);
  }
  return s_nv;
}

}  // namespace

void touch_pad_configure(bool show, int size_percent, int alpha, bool middle) {
  s_configured = true;
  s_show = show;
  s_scale = static_cast<float>(std::clamp(size_percent, 50, 200)) / 100.0f;
  s_alpha = static_cast<float>(std::clamp(alpha, 10, 140)) / 70.0f;
  s_mid = middle;
  // Discards the cached geometry, because layout_for compares just width and height and would miss
  // a new scale or position.
  s_lay = TouchPadLayout{};
  // Once hidden, touch_pad_event ignores finger events, so a later lift could not clear a held
  // button.
  if (!show) release_all();
}

bool touch_pad_takes_touches(void) { return shown(); }

bool touch_pad_enabled(void) { return enabled(); }

// Returns true when the event belongs to the touch pad, even if it changes nothing, and false to
// leave it to others.
bool touch_pad_event(const sdl::Event* e) {
  if (e == nullptr || !shown()) return false;
  if (e->type != sdl::EVENT_FINGER_DOWN && e->type != sdl::EVENT_FINGER_UP && e->type != sdl::EVENT_FINGER_MOTION &&
      e->type != sdl::EVENT_FINGER_CANCELED)
    return false;
  start_pad();
  sdl::Window* window = sdl::GetWindowFromID(e->window_id);
  int w = 0, h = 0;
  if (window == nullptr || !sdl::GetWindowSizeInPixels(window, &w, &h) || w <= 0 || h <= 0) return true;
  layout_for(w, h);
  // SDL reports finger positions as fractions of the window, so 0.25 across 2000 pixels becomes
  // 500.
  const float x = e->tfinger.x * static_cast<float>(w), y = e->tfinger.y * static_cast<float>(h);
  Finger* slot = nullptr;
  for (Finger& f : s_fingers) {
    if (f.active && f.id == e->tfinger.finger_id) slot = &f;
  }
  if (e->type == sdl::EVENT_FINGER_DOWN) {
    if (slot == nullptr) {
      for (Finger& f : s_fingers) {
        if (!f.active) {
          slot = &f;
          break;
        }
      }
    }
    // With all ten slots taken, a further finger is consumed without effect.
    if (slot == nullptr) return true;
    slot->active = true;
    slot->id = e->tfinger.finger_id;
    slot->hit = hit(x, y);
    sdl::Log("touch_pad: finger down at %.0f,%.0f of %dx%d -> %d", x, y, w, h, slot->hit);
  } else {
    if (slot == nullptr) return true;
    if (e->type == sdl::EVENT_FINGER_MOTION) {
      // A finger that began on the D-pad stays bound to it wherever it moves. Others may slide
      // from button to button, but sliding onto the D-pad presses nothing.
      if (slot->hit != kDpadHit) {
        const int now = hit(x, y);
        slot->hit = now == kDpadHit ? -1 : now;
      }
    } else {
      slot->active = false;
    }
  }
  // The position is stored before the mask is built, which needs it for the D-pad. The mask is
  // rebuilt from all slots, so a button held by two fingers stays down until both have left it.
  slot->x = x;
  slot->y = y;
  push_state(mask_of_fingers());
  return true;
}

// Adds buttons pressed within the last 50 ms, so a tap that starts and ends between two polls is
// not lost: pressed at tick 1000 and lifted at 1010, it is reported at 1049 but not at 1050. A set
// bit means pressed.
uint16_t touch_pad_psx_buttons(void) {
  if (!s_pad_started || !shown()) return 0;
  const uint64_t now = sdl::GetTicks();
  uint16_t bits = 0;
  for (int b = 0; b < 14; ++b) {
    const bool recent = s_press_ms[b] != 0 && now - s_press_ms[b] < 50;
    if (pressed(b) || recent) bits = static_cast<uint16_t>(bits | kPortBits[b]);
  }
  return bits;
}

// The returned pointer refers to the shared vertex buffer, so its contents last until the next
// build; it is null when nothing is drawn.
int touch_pad_triangles(int width, int height, const sdl::Vertex** out) {
  const int n = build(width, height);
  if (out != nullptr) *out = n > 0 ? s_v : nullptr;
  return n;
}

void touch_pad_draw_sdl(sdl::Renderer* renderer) {
  int w = 0, h = 0;
  if (renderer == nullptr || !sdl::GetRenderOutputSize(renderer, &w, &h)) return;
  if (build(w, h) == 0) return;
  int lw = 0, lh = 0;
  sdl::LogicalPresentation mode = sdl::LOGICAL_PRESENTATION_DISABLED;
  sdl::Rect viewport{};
  float sx = 1, sy = 1;
  sdl::BlendMode blend = sdl::BLENDMODE_NONE;
  sdl::GetRenderLogicalPresentation(renderer, &lw, &lh, &mode);
  sdl::GetRenderViewport(renderer, &viewport);
  sdl::GetRenderScale(renderer, &sx, &sy);
  sdl::GetRenderDrawBlendMode(renderer, &blend);
  // The vertices are in output pixels, so presentation, viewport and scale are neutralised for the
  // draw and put back afterwards for the caller.
  sdl::SetRenderLogicalPresentation(renderer, 0, 0, sdl::LOGICAL_PRESENTATION_DISABLED);
  sdl::SetRenderViewport(renderer, nullptr);
  sdl::SetRenderScale(renderer, 1.0f, 1.0f);
  sdl::SetRenderDrawBlendMode(renderer, sdl::BLENDMODE_BLEND);
  sdl::RenderGeometry(renderer, nullptr, s_v, s_nv, nullptr, 0);
  sdl::SetRenderLogicalPresentation(renderer, lw, lh, mode);
  sdl::SetRenderViewport(renderer, &viewport);
  sdl::SetRenderScale(renderer, sx, sy);
  sdl::SetRenderDrawBlendMode(renderer, blend);
}

// Reads the environment itself, so the result has the right scale even before anything was shown.
TouchPadLayout touch_pad_layout(int width, int height) {
  read_env();
  layout_for(width, height);
  return s_lay;
}

// Accepts the call and does nothing.
extern "C" void psx_android_haptic(int) {}
