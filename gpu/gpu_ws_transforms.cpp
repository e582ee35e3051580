// Per-primitive widescreen rules applied while the GPU front decodes GP0
// commands: the native-wide HUD shift to the new screen edges, widened
// full-view rectangles and backdrop quads, scaled radial masks, the redraw
// of clamped textured polygons from their projection records, the scaled-mode
// sprite and screen-tag squash, and the per-frame coverage grid of sprite
// backdrops that tells when a backdrop falls short of the wide picture.
#include <algorithm>
#include <cmath>

#include "core/memory.h"
#include "enhance/pgxp.h"
#include "gpu/gpu.h"
#include "gpu/gpu_decode_state.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"

using namespace ws_internal;

extern int s_native_wide_projection_correction;

extern "C" {
int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;
}

namespace {

// The renderer's projected-triangle calls, installed by the OpenGL renderer
// while it is up; without them the redraw is not made.
const GpuWsProjectiveOps* s_projective = nullptr;

// Native-wide work applies only in mode 2, and stops while the picture is being presented as 4:3.
bool wide_shown() { return ws_mode == 2 && !gpu_ws_present_native_43(); }

int sign_of(int v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Scales a distance by ws_xnum/ws_xden, rounding halves away from zero. Adding half with the sign
// of d keeps both sides of an anchor symmetric: at 3/4, 10 gives 32/4 = 8 and -10 gives -32/4 =
// -8.
int squash(int d) {
  const int64_t half = ws_xden / 2;
  return static_cast<int>((static_cast<int64_t>(d) * ws_xnum + sign_of(d) * half) / ws_xden);
}

// Width never drops to 0, so a one-pixel sprite stays visible however strong the squash.
int squashed_width(int w) { return std::max(1, (w * ws_xnum + ws_xden / 2) / ws_xden); }

// Returns the view's left edge, width and height; a height that is not positive falls back to 240
// so later tests have a usable size.
void view(int* b, int* w, int* h) {
  *b = ws_disp_x();
  *w = ws_disp_w();
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  *h = info.height > 0 ? info.height : 240;
}

// -1 left, 0 centre, +1 right by the thirds rule on x..x+w.
int thirds(int x, int w) {
  int b = 0, vw = 0, h = 0;
  view(&b, &vw, &h);
  // e is six times the distance from the view's left edge to the rectangle's centre, which keeps
  // the test in integers. With a 320-wide view at 0, x=100 and w=10 give 630, below 640, so left;
  // x=102 gives 642, so centre. A centre exactly on a third counts as centre.
  const int64_t e = 6LL * (x - b) + 3LL * w;
  if (e < 2LL * vw) return -1;
  if (e > 4LL * vw) return 1;
  return 0;
}

// Rounds halves away from zero and needs a positive den: -5/2 becomes -(12/4) = -3.
int64_t round_div(int64_t num, int64_t den) {
  const int64_t q = (2 * (num < 0 ? -num : num) + den) / (2 * den);
  return num < 0 ? -q : q;
}

int round_away(double v) { return static_cast<int>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }

constexpr uint32_t kMarker = (uint32_t{'N'} << 24) | (uint32_t{'4'} << 16) | (uint32_t{'B'} << 8) | uint32_t{'G'};

// The top bit is ignored, and two neighbouring marker values are accepted; ws_view_packet reads
// the shift differently for each.
bool host_marker(uint32_t w) {
  const uint32_t v = w & 0x7FFFFFFFu;
  return v == (kMarker & 0x7FFFFFFFu) || v == ((kMarker + 1) & 0x7FFFFFFFu);
}

}  // namespace

extern "C" {

// Only the pointer is kept, so the table must outlive its use here. Passing null switches the
// projective redraw off.
void gpu_ws_set_projective_ops(const GpuWsProjectiveOps* ops) { s_projective = ops; }

// Returns -offset, 0 or +offset. The sources are tried from most to least specific: the packet's
// own sign, an explicit anchor, then the position on screen.
int ws_nw_hud_shift(int x, int width) {
  if (!wide_shown()) return 0;
  if (g_bg2d_host_size != 0 && ws_tagged_world_primitive()) return 0;
  const int offset = ws_nw_configured_offset();
  if (offset <= 0) return 0;
  if (gp0_cmd_source_addr != 0xFFFFFFFFu) {
    const int sign = ws_hud_primitive_sign();
    if (sign != 0) return offset * sign;
  }
  int anchor = 0;
  if (ws_explicit_hud_anchor(&anchor)) return offset * sign_of(anchor);
  const uint32_t a = gp0_cmd_source_addr & 0x1FFFFFFFu;
  const bool in_range = ws_nw_left_hud_packet_lo < ws_nw_left_hud_packet_hi && gp0_cmd_source_addr != 0xFFFFFFFFu &&
                        a >= ws_nw_left_hud_packet_lo && a < ws_nw_left_hud_packet_hi;
  // Guessing from position needs either the corner option or a packet address inside the half-open
  // left-HUD range; other primitives stay where they are.
  if (!gpu_ws_nw_hud_corners() && !in_range) return 0;
  if (psx_ws_prim_is_tagged() && gpu_ws_hud_anchor_addr() != 0 && !gpu_ws_nw_hud_tag_rects()) return 0;
  return offset * thirds(x, width);
}

// Moves all vertices by one common shift so the shape is kept. Any n other than 2 or 3 is taken as
// 4, so x must then hold four entries.
void ws_nw_hud_shift_vertices(int* x, int n) {
  if (n != 2 && n != 3) n = 4;
  int shift = 0;
  int anchor = 0;
  if (wide_shown() && ws_explicit_hud_anchor(&anchor)) {
    const int offset = ws_nw_configured_offset();
    if (offset < 1 || sign_of(anchor) == 0) return;
    shift = offset * sign_of(anchor);
  } else {
    // When an anchor address is configured, a primitive that did not get an explicit anchor above
    // is left alone rather than placed by thirds.
    if (gpu_ws_hud_anchor_addr() != 0) return;
    const int lo = *std::min_element(x, x + n), hi = *std::max_element(x, x + n);
    shift = ws_nw_hud_shift(lo, hi - lo);
  }
  for (int i = 0; i < n; ++i) x[i] += shift;
}

// Returns the new width, or 0 when no transform applies. The tagged anchor wins over the automatic
// UI transform, and the thirds rule is the last resort, used only with ws_hud_sprt set.
int ws_sprt_fixed_transform(int* x, int* y, int size, int* h) {
  if (ws_xnum == ws_xden || gpu_ws_present_native_43()) return 0;
  int a = 0;
  if (ws_tagged_anchor(&a)) {
    *x = a + squash(*x - a);
    return squashed_width(size);
  }
  int w = size;
  if (ws_auto_ui_transform_rect(x, y, &w, h)) return w;
  if (!ws_hud_sprt) return 0;
  int b = 0, vw = 0, vh = 0;
  view(&b, &vw, &vh);
  // The anchor is the view edge or centre nearest the sprite, so its gap to that edge shrinks in
  // proportion. At 3/4 in a 320-wide view, x=280 with size 16 anchors at 320 and becomes x = 320 -
  // 30 = 290, width 12.
  const int t = thirds(*x, size);
  a = t < 0 ? b : (t == 0 ? b + vw / 2 : b + vw);
  *x = a + squash(*x - a);
  return squashed_width(size);
}

void ws_screen_transform_quad(int* x, int*) {
  int anchor = 0, period = 0, tile = 0;
  if (!ws_screen_tag(&anchor, &period, &tile)) return;
  int lo = 0, hi = 0, alo = 0, ahi = 0;
  ws_screen_tag_stretch(&lo, &hi, &alo, &ahi);
  // Each end of lo..hi is squashed about its own anchor, and the vertices are mapped linearly
  // between the results. At 3/4, lo=20, hi=300 with anchors 0 and 320 gives 15..305, so a wide
  // panel keeps its span while its margins shrink. The lo < hi test also keeps the divisor
  // positive.
  if (lo < hi) {
    const int c = alo + squash(lo - alo);
    const int len = ahi + squash(hi - ahi) - c;
    const int64_t range = hi - lo;
    for (int i = 0; i < 4; ++i)
      x[i] = c + static_cast<int>(round_div(static_cast<int64_t>(x[i] - lo) * len, range));
    return;
  }
  for (int i = 0; i < 4; ++i) x[i] = anchor + squash(x[i] - anchor);
}

// Widens only a rectangle that covers the view on all four sides. With offset 53, a 320-wide one
// at x=0 becomes x=-53, w=426; the width grows by two offsets because the left edge moved by one.
void ws_expand_fullscreen_rect(int* x, int* y, int* w, int* h) {
  if (!wide_shown()) return;
  int b = 0, vw = 0, vh = 0;
  view(&b, &vw, &vh);
  if (*x <= b && *y <= 0 && *x + *w >= b + vw && *y + *h >= vh) {
    const int offset = ws_nw_configured_offset();
    *x -= offset;
    *w += 2 * offset;
  }
}

// Returns 1 once a radial tag is found, even if its scale fails the range test and the vertices
// stay as they were.
int ws_nw_radial_mask_transform(int* x, int* y) {
  if (ws_mode != 2 || gpu_ws_present_native_43()) return 0;
  if (g_local_view_only && !g_local_view_scope) return 0;
  if (psx_ws_x_margin() <= 0 || gp0_cmd_source_addr == 0xFFFFFFFFu) return 0;
  float s = 0;
  if (!ws_radial_tag_scale(&s)) return 0;
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  const int wv = ws_disp_w();
  const int hv = info.height > 0 ? info.height : 240;
  // The bounds reject NaN and infinity, and keep the results well inside int range before the
  // cast. Scaling is about the picture centre: width 320 and s=1.5 move x=0 to -80 and x=320 to
  // 400.
  if (wv > 0 && info.height >= 0 && std::isfinite(s) && s >= 1.0f && s <= 64.0f) {
    for (int i = 0; i < 4; ++i) {
      x[i] = round_away((x[i] - wv / 2.0) * s + wv / 2.0);
      y[i] = round_away((y[i] - hv / 2.0) * s + hv / 2.0);
    }
  }
  return 1;
}

// Stretches a backdrop quad in x to the wide picture. Quads with an explicit HUD anchor are left
// out because they are shifted instead.
void ws_nw_backdrop_stretch_quad(int* x, int* y) {
  int anchor = 0;
  if (!gpu_ws_nw_backdrop_enabled() || !wide_shown() || ws_explicit_hud_anchor(&anchor)) return;
  const int offset = ws_nw_configured_offset();
  if (offset < 1) return;
  int b = 0, w = 0, h = 0;
  view(&b, &w, &h);
  const int x0 = *std::min_element(x, x + 4), x1 = *std::max_element(x, x + 4);
  const int y0 = *std::min_element(y, y + 4), y1 = *std::max_element(y, y + 4);
  // The quad must come within 24 pixels of both side edges and be at least 64 tall to count as a
  // backdrop.
  if (x0 > b + 24 || x1 < b + w - 24 || y1 - y0 < 64) return;
  // Each vertex must also lie near an edge of the bounding box in both axes, which rejects rotated
  // or skewed quads.
  for (int i = 0; i < 4; ++i) {
    if (std::abs(x[i] - x0) > 24 && std::abs(x[i] - x1) > 24) return;
    if (std::abs(y[i] - y0) > 24 && std::abs(y[i] - y1) > 24) return;
  }
  // Scales about the view centre by wide/w, with rounding. For w=320 and offset 53, x=0 has d=-160
  // and lands on 160 - 213 = -53, exactly the new left edge.
  const int c = b + w / 2, wide = w + 2 * offset;
  for (int i = 0; i < 4; ++i) {
    const int64_t d = x[i] - c;
    x[i] = c + static_cast<int>((d * wide + sign_of(static_cast<int>(d)) * (w / 2)) / w);
  }
}

// Returns 1 if the polygon was drawn here and 0 if not. Every vertex needs a projection record,
// and the draw state is written only after all tests pass, so a 0 return leaves that state
// untouched.
int native_wide_projective_draw(void) {
  if (!pgxp_projection_tracking() || !s_native_wide_projection_correction || !wide_shown()) return 0;
  if (ws_nw_configured_offset() <= 0 || gr_backend() != 1 || s_projective == nullptr ||
      s_projective->supported() == 0 || gp0_cmd_source_addr == 0xFFFFFFFFu)
    return 0;
  const uint32_t w0 = gp0_cmd_buf[0];
  const int n = (w0 & 0x08000000u) ? 4 : 3;
  const bool gouraud = (w0 & 0x10000000u) != 0;
  const int stride = gouraud ? 3 : 2;
  double v[4][8];
  bool needed = false;
  for (int i = 0; i < n; ++i) {
    const int vi = 1 + i * stride;
    if (vi + 1 >= 16) return 0;
    const uint32_t word = gp0_cmd_buf[vi];
    PGXPProjection p{};
    if (!pgxp_load_projection(gp0_cmd_source_addr + 4u * static_cast<uint32_t>(vi), word, &p)) return 0;
    const uint32_t tex = gp0_cmd_buf[vi + 1];
    const uint32_t col = gouraud ? gp0_cmd_buf[vi - 1] : w0;
    // The coordinates are still multiplied by w, so the draw offset is too; after the divide it
    // becomes a plain pixel offset.
    v[i][0] = p.x + static_cast<double>(p.w) * draw_offset_x;
    v[i][1] = p.y + static_cast<double>(p.w) * draw_offset_y;
    v[i][2] = p.w;
    v[i][3] = tex & 0xFF;
    v[i][4] = (tex >> 8) & 0xFF;
    v[i][5] = (col & 0xFF) / 255.0;
    v[i][6] = ((col >> 8) & 0xFF) / 255.0;
    v[i][7] = ((col >> 16) & 0xFF) / 255.0;
    int px = 0, py = 0;
    parse_vertex(word, &px, &py);
    // Sign-extends the 11-bit y field straight from the packet word: 0x400 becomes -1024.
    const int wy = static_cast<int32_t>((word >> 16 & 0x7FF) << 21) >> 21;
    // One vertex nearer than half_h, or sitting on an 11-bit coordinate limit, is enough to redraw
    // the whole polygon.
    if (p.w < p.half_h || px == 1023 || px == -1024 || wy == 1023 || wy == -1024) needed = true;
  }
  if (!needed) return 0;
  // The texture page is in the upper half of the second vertex's texture word, while the palette
  // position is in the first's. The globals are updated as the polygon's own page attribute
  // requires.
  const uint32_t tw = gp0_cmd_buf[1 + stride + 1];
  texpage_x = static_cast<int32_t>((tw >> 16) & 15);
  texpage_y = static_cast<int32_t>((tw >> 20) & 1);
  semi_transparency = static_cast<int32_t>((tw >> 21) & 3);
  texpage_colors = static_cast<int32_t>((tw >> 23) & 3);
  const int clut_x = static_cast<int>((gp0_cmd_buf[2] >> 12) & 0x3F0);
  const int clut_y = static_cast<int>((gp0_cmd_buf[2] >> 22) & 0x1FF);
  const int page = static_cast<int>((tw >> 16) & 0x1FF);
  const int raw = static_cast<int>((w0 >> 24) & 1);
  const int semi = (w0 & 0x02000000u) ? static_cast<int>((tw >> 21) & 3) : -1;
  const int correction = gpu_texture_correction_enabled();
  s_projective->draw(v[0], v[1], v[2], page, clut_x, clut_y, raw, semi, correction);
  // The second triangle shares edge 1-2 with the first, and the order 2, 1, 3 keeps the same
  // winding.
  if (n == 4) s_projective->draw(v[2], v[1], v[3], page, clut_x, clut_y, raw, semi, correction);
  return 1;
}

// Returns the extra x margin for the current draw area, or 0 when it matches no picture, as with
// an off-screen target. The local viewport, the displayed area and the known buffer bases are
// tried in turn.
int draw_area_wide_x_margin(void) {
  if (!wide_shown()) return 0;
  const int offset = ws_nw_configured_offset();
  const int left = static_cast<int>(draw_area_left), right = static_cast<int>(draw_area_right);
  const int top = static_cast<int>(draw_area_top), bottom = static_cast<int>(draw_area_bottom);
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  int bx = 0, half = 0;
  if (ws_local_viewport_layout(&bx, &half, nullptr, nullptr) && half > 0 && info.height > 0 && right >= bx &&
      left < bx + half && bottom >= top)
    return offset;
  if (!info.depth24 && !info.disabled && info.width > 0 && info.height > 0 && right >= info.display_x &&
      left < info.display_x + info.width && bottom >= info.display_y && top < info.display_y + info.height)
    return offset;
  // A draw area that misses the displayed area still qualifies if its left edge equals a recorded
  // frame-buffer base; at most four are read.
  for (int i = 0; i < ws_fb_n && i < 4; ++i)
    if (ws_fb_base[i] == left) return offset;
  return 0;
}

void prim_sx_extent(uint32_t opcode, int* xmin, int* xmax) {
  int x = 0, y = 0;
  if ((opcode & 0xE0) == 0x20) {
    const int n = (opcode & 0x08) ? 4 : 3;
    // Words per vertex: position, plus one for shading and one for texture. Opcode 0x3C has four
    // vertices and stride 3, so positions are at words 1, 4, 7 and 10.
    const int stride = ((opcode & 0x10) ? 2 : 1) + ((opcode & 0x04) ? 1 : 0);
    int lo = 0, hi = 0;
    for (int i = 0; i < n; ++i) {
      const int idx = 1 + i * stride;
      if (idx >= 16) break;
      parse_vertex(gp0_cmd_buf[idx], &x, &y);
      lo = i == 0 ? x : std::min(lo, x);
      hi = i == 0 ? x : std::max(hi, x);
    }
    *xmin = lo;
    *xmax = hi;
    return;
  }
  // For anything but a polygon both outputs are the first vertex's x; the width is not included.
  parse_vertex(gp0_cmd_buf[1], &x, &y);
  *xmin = *xmax = x;
}

// ---- Coverage grid ----

void ws_bdx_rect(int x0, int y0, int x1, int y1) {
  WsBdxRecord& g = ws_bdx;
  if (x0 >= x1 || y0 >= y1 || !g.active || !g.pending) return;
  ++g.count;
  g.min_x = std::min(g.min_x, x0);
  g.max_x = std::max(g.max_x, x1);
  uint32_t* cols = reinterpret_cast<uint32_t*>(g.map);
  auto floor8 = [](int v) { return v >= 0 ? v / 8 : -((-v + 7) / 8); };
  // Columns are 8 pixels wide, and adding 3 marks a column only if the rectangle covers its pixel
  // 4. Offsets 4..12 from start_x give k0=0 and k1=1, so just column 0. floor8 rounds down for
  // negatives too, so parts left of the grid are clipped correctly.
  const int k0 = std::max(0, floor8(x0 - g.start_x + 3)), k1 = std::min(g.columns, floor8(x1 - g.start_x + 3));
  uint32_t mask = 0;
  // A band is one bit in the column's mask, set when the band's middle line is inside the
  // rectangle; hence the limit of 32 bands.
  for (int r = 0; r < g.bands && r < 32; ++r) {
    const int c = r * g.band_h + g.band_h / 2;
    if (c >= y0 && c < y1) mask |= 1u << r;
  }
  for (int k = k0; k < k1 && k < 1024; ++k) cols[k] |= mask;
}

// Judges the collected grid in stages: the normal picture must be well covered first, and only
// then are the side margins checked.
void ws_bdx_evaluate(void) {
  WsBdxRecord& g = ws_bdx;
  WsBdxResult* r = ws_bdx_result();
  if (!g.active || g.count == 0 || g.offset < 1 || g.disp_w < 1 || g.disp_h < 1) return;
  const uint32_t* cols = reinterpret_cast<const uint32_t*>(g.map);
  auto floor8 = [](int v) { return v >= 0 ? v / 8 : -((-v + 7) / 8); };
  const int rows = std::min(g.bands, 32);
  // Columns c0..c1 are the normal picture, and those outside are the margins. With start_x=-56 and
  // disp_w=320 they are 7..47, 40 columns, using the same rounding as ws_bdx_rect.
  const int c0 = std::max(0, floor8(3 - g.start_x)), c1 = std::min(std::min(g.columns, 1024), floor8(g.disp_w - g.start_x + 3));
  ++r->evaluations;
  r->eval_frame = g.frame;
  r->rects = static_cast<uint32_t>(g.count);
  r->min_x = g.min_x;
  r->max_x = g.max_x;
  r->reveal = g.offset;
  const int canon = std::max(0, c1 - c0);
  const int64_t cells = static_cast<int64_t>(rows) * canon;
  if (cells == 0) {
    r->full = r->short_flag = 0;
    r->canon_pct = r->left_pct = r->right_pct = 0;
    return;
  }
  int64_t covered = 0;
  int row_cover[32] = {};
  for (int k = c0; k < c1; ++k)
    for (int row = 0; row < rows; ++row)
      if (cols[k] & (1u << row)) {
        ++covered;
        ++row_cover[row];
      }
  r->canon_pct = static_cast<uint32_t>(100 * covered / cells);
  // Below 90 percent cover the sprites are not taken as a full backdrop, so no shortfall is
  // reported.
  r->full = 100 * covered >= 90 * cells ? 1 : 0;
  r->short_flag = 0;
  r->left_pct = r->right_pct = 0;
  if (!r->full) return;
  // Only rows at least 90 percent covered in the normal picture are expected to continue into the
  // margins; with 40 columns that means 36.
  uint32_t full_rows = 0;
  for (int row = 0; row < rows; ++row)
    if (10 * row_cover[row] >= 9 * canon) full_rows |= 1u << row;
  auto side = [&](int from, int to, bool* miss) {
    int64_t present = 0, expected = 0;
    for (int k = from; k < to; ++k)
      for (int row = 0; row < rows; ++row) {
        if (!(full_rows & (1u << row))) continue;
        ++expected;
        if (cols[k] & (1u << row)) ++present;
      }
    *miss = present < expected;
    // With no margin columns or no full rows nothing is expected, so the side counts as complete
    // and the division by zero is avoided.
    return expected == 0 ? 100u : static_cast<uint32_t>(100 * present / expected);
  };
  bool miss_left = false, miss_right = false;
  r->left_pct = side(0, c0, &miss_left);
  r->right_pct = side(c1, std::min(g.columns, 1024), &miss_right);
  if (miss_left || miss_right) {
    r->short_flag = 1;
  } else {
    // The margin cells are all covered, but the grid itself may stop early. A side is short only
    // if both the grid and the rectangles end before the wide edge: with offset 53, both starting
    // at -48 is short.
    const int o = g.offset;
    r->short_flag = ((-o < g.start_x && -o < g.min_x) || (g.start_x + 8 * g.columns < g.disp_w + o && g.max_x < g.disp_w + o))
                        ? 1
                        : 0;
  }
  if (!r->short_flag) return;
  ++r->short_frames;
  // One short frame is not enough; a second within 6 frames confirms it. last_short must be
  // updated after this test, or the gap would always be 0.
  if (r->short_seen && r->eval_frame - r->last_short <= 6) {
    r->confirmed = 1;
    r->confirmed_frame = r->eval_frame;
  }
  r->last_short = r->eval_frame;
  r->short_seen = 1;
}

// ---- Host background packets and packet views ----

uint32_t ws_bg2d_host_packet(void) {
  if (g_bg2d_host_size == 0 || gp0_cmd_source_addr == 0xFFFFFFFFu) return 0;
  const uint32_t base = gpu_ws_bg2d_host_arena_base();
  const uint32_t a = gp0_cmd_source_addr & 0x1FFFFFFFu;
  // Records are 32 bytes and the source address points 4 bytes into one. The size check comes
  // before the subtraction because unsigned arithmetic would wrap on an arena smaller than 32.
  if (a < base + 4 || (a - base - 4) % 32 != 0 || g_bg2d_host_size < 32 || a - base - 4 > g_bg2d_host_size - 32) return 0;
  if (!host_marker(psx_read_word(a + 24))) return 0;
  return a - 4;
}

// Picks the view for the current packet: values stored in a host record, then a layer whose
// address range holds the packet, then the current view.
void ws_view_packet(WsView* out) {
  if (out == nullptr) return;
  const uint32_t s = gp0_cmd_source_addr;
  if (ws_bg2d_host_packet() != 0) {
    ws_view_current(out);
    const uint32_t a = s & 0x1FFFFFFFu;
    const uint32_t marker = psx_read_word(a + 24) & 0x7FFFFFFFu;
    const uint32_t raw = psx_read_word(a + 12);
    // The second marker value means only the low 16 bits hold the signed shift: 0x0001FFF0 reads
    // as -16.
    const int shift = marker == ((kMarker + 1) & 0x7FFFFFFFu) ? static_cast<int16_t>(raw & 0xFFFF) : static_cast<int32_t>(raw);
    out->shift = shift;
    out->pad_left = static_cast<int32_t>(psx_read_word(a + 16));
    out->pad_right = static_cast<int32_t>(psx_read_word(a + 20));
    const int offset = ws_nw_configured_offset();
    const int shifted = wide_shown() ? shift + offset : shift;
    // x0 and x1 are the left and right extents to fill. In wide mode with offset 53, shift 10 and
    // no padding, they are 63 and 106 - 63 = 43, which together make up both margins.
    out->x0 = shifted - out->pad_left;
    out->x1 = (wide_shown() ? 2 * offset : 0) - out->pad_right - shifted;
    return;
  }
  if (camera_view_usable() && s != 0xFFFFFFFFu) {
    const uint32_t now = frame32(), a = s & 0x1FFFFFFFu;
    for (int l = 0; l < 8; ++l) {
      uint32_t start = 0, end = 0, frame = 0;
      gpu_ws_bg2d_view_layer_record(l, &start, &end, &frame);
      // Layer records from this frame or the one before are accepted; older ones may describe
      // memory since reused for other packets.
      if ((frame == now || frame + 1 == now) && a >= (start & 0x1FFFFFFFu) && a < (end & 0x1FFFFFFFu)) {
        gpu_ws_bg2d_get_view(l, out);
        return;
      }
    }
  }
  ws_view_current(out);
}

}  // extern "C"
