// Automatic UI placement in scaled widescreen: 2D interface primitives do
// not pass through the narrowed projection, so the GPU front squashes them
// by the same factor, each about an anchor (an explicit HUD anchor a mod set,
// or the anchor the UI prepass gave the item's group).
#include <algorithm>
#include <cmath>

#include "core/memory.h"
#include "gpu/gpu.h"
#include "gpu/gpu_decode_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"
#include "gpu/gpu_ws_ui.h"

using namespace ws_internal;

namespace {

uint64_t s_candidates = 0;
uint64_t s_transforms = 0;

// The item of the drawing command being decoded. The front brackets each
// drawing command; inside the bracket the first lookup answers every later
// one, so a command counts one candidate however many of its transforms (and
// shared-UI copies) ask for its item.
struct CommandItem {
  bool open = false;
  bool looked = false;
  const WsUiItem* item = nullptr;
};
CommandItem s_command;

int squash(int d) {
  const int64_t half = ws_xden / 2;
  const int64_t v = static_cast<int64_t>(d) * ws_xnum + (d > 0 ? half : (d < 0 ? -half : 0));
  return static_cast<int>(v / ws_xden);
}

int round_away(double v) { return static_cast<int>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }

void view(int* b, int* w, int* h) {
  int x = 0, half = 0;
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  *h = info.height > 0 ? info.height : 240;
  if (ws_local_viewport_layout(&x, &half, nullptr, nullptr)) {
    *b = x;
    *w = half;
  } else {
    *b = 0;
    *w = info.width > 0 ? info.width : 320;
  }
}

bool explicit_native_wide() {
  int a = 0;
  return ws_native_wide_active() && ws_explicit_hud_anchor(&a);
}

// The whole view, or wider than half and taller than a quarter of it.
bool too_big(int x0, int y0, int x1, int y1) {
  int b = 0, w = 0, h = 0;
  view(&b, &w, &h);
  if (x0 <= b && x1 >= b + w && y0 <= 0 && y1 >= h) return true;
  return x1 - x0 > w / 2 && y1 - y0 > h / 4;
}

int placed_y(int y, const WsUiItem& it, double f) {
  return f < 1 ? it.anchor_y + round_away((y - it.anchor_y) * f) : y;
}

// Places the vertices about the item's anchor; true when one of them moved.
bool place_vertices(int* x, int* y, int n, const WsUiItem& it) {
  const double f = ws_auto_ui_size();
  const int shift = ws_shared_ui_delta();
  bool moved = false;
  for (int i = 0; i < n; ++i) {
    const int nx = ws_ui_x(x[i], it.anchor, f) + shift, ny = placed_y(y[i], it, f);
    moved = moved || nx != x[i] || ny != y[i];
    x[i] = nx;
    y[i] = ny;
  }
  ++s_transforms;
  return moved;
}

// Squashes every x about a projection HUD anchor; true when one moved.
bool squash_about(int* x, int n, int a) {
  bool moved = false;
  for (int i = 0; i < n; ++i) {
    const int nx = a + squash(x[i] - a);
    moved = moved || nx != x[i];
    x[i] = nx;
  }
  return moved;
}

const WsUiItem* find_item_uncached(void) {
  if (!gpu_ws_auto_ui_squash() || ws_xnum == ws_xden || gpu_ws_present_native_43() ||
      gp0_cmd_source_addr == 0xFFFFFFFFu)
    return nullptr;
  const uint32_t key = psx_gpu_packet_key(gp0_cmd_source_addr);
  const WsUiItem* items = ws_ui_items();
  for (int i = 0; i < ws_ui_prepass_count; ++i) {
    const WsUiItem& it = items[i];
    if (it.src != key) continue;
    uint32_t w[16];
    const int n = std::clamp(gp0_words_needed, 0, 16);
    for (int k = 0; k < n; ++k) w[k] = gp0_cmd_buf[k];
    if (it.word_count == static_cast<uint32_t>(gp0_words_needed) && it.content_hash == ws_content_hash(w, n)) {
      ++s_candidates;
      return &it;
    }
    ws_ui_prepass_invalidate(1, key);
    return nullptr;
  }
  return nullptr;
}

}  // namespace

extern "C" {

void gpu_ws_get_auto_ui_counts(uint64_t* candidates, uint64_t* transforms) {
  if (candidates) *candidates = s_candidates;
  if (transforms) *transforms = s_transforms;
}

void ws_auto_ui_counts_reset(void) { s_candidates = s_transforms = 0; }

void ws_auto_ui_command_begin(void) { s_command = CommandItem{true, false, nullptr}; }

void ws_auto_ui_command_end(void) { s_command = CommandItem{}; }

const WsUiItem* ws_auto_ui_find_item(void) {
  if (!s_command.open) return find_item_uncached();
  if (!s_command.looked) {
    s_command.item = find_item_uncached();
    s_command.looked = true;
  }
  return s_command.item;
}

int ws_auto_ui_item(void) { return ws_auto_ui_find_item() != nullptr ? 1 : 0; }

double ws_auto_ui_size(void) {
  if (!gpu_ws_auto_ui_proportional() || ws_mode == 2 || ws_xden <= 0) return 1.0;
  const double r = ws_xnum * 4.0 / 3.0 / ws_xden;
  return r >= 1 ? 1.0 : std::sqrt(r);
}

int ws_ui_x(int x, int anchor, double f) {
  if (f >= 1) return anchor + squash(x - anchor);
  return anchor + round_away(f * (static_cast<double>(ws_xnum) * (x - anchor) / ws_xden));
}

int ws_shared_ui_delta(void) {
  if (ws_shared_ui_copy < 0) return 0;
  int b = 0, w = 0, h = 0;
  view(&b, &w, &h);
  return (ws_shared_ui_copy == 1 ? 3 * w : w) / 4 - w / 2;
}

int ws_projection_hud_anchor(int* anchor) {
  if (ws_xnum == ws_xden || gpu_ws_present_native_43()) return 0;
  int sign = 0;
  if (!ws_explicit_hud_anchor(&sign)) return 0;
  int b = 0, w = 0, h = 0;
  view(&b, &w, &h);
  if (anchor) *anchor = sign < 0 ? b : (sign == 0 ? b + w / 2 : b + w);
  return 1;
}

int ws_auto_ui_transform_part(int* x, int* y, int n) {
  int a = 0;
  if (ws_projection_hud_anchor(&a)) return squash_about(x, n, a) ? 1 : 0;
  if (explicit_native_wide() || psx_ws_prim_is_tagged()) return 0;
  const WsUiItem* it = ws_auto_ui_find_item();
  if (it == nullptr) return 0;
  return place_vertices(x, y, n, *it) ? 1 : 0;
}

int ws_auto_ui_transform_quad(int* x, int* y) {
  int a = 0;
  if (ws_projection_hud_anchor(&a)) return squash_about(x, 4, a) ? 1 : 0;
  if (explicit_native_wide() || psx_ws_prim_is_tagged()) return 0;
  if (!ws_axis_aligned_quad(x, y)) return ws_auto_ui_transform_part(x, y, 4);
  const int x0 = *std::min_element(x, x + 4), x1 = *std::max_element(x, x + 4);
  const int y0 = *std::min_element(y, y + 4), y1 = *std::max_element(y, y + 4);
  if (too_big(x0, y0, x1, y1)) return 0;
  const WsUiItem* it = ws_auto_ui_find_item();
  if (it == nullptr) return 0;
  return place_vertices(x, y, 4, *it) ? 1 : 0;
}

int ws_auto_ui_transform_rect(int* x, int* y, int* w, int* h) {
  if (*w <= 0) return 0;
  int a = 0;
  if (ws_projection_hud_anchor(&a)) {
    *x = a + squash(*x - a);
    *w = std::max(1, (*w * ws_xnum + ws_xden / 2) / ws_xden);
    return 1;
  }
  if (explicit_native_wide() || psx_ws_prim_is_tagged()) return 0;
  if (too_big(*x, *y, *x + *w, *y + *h)) return 0;
  const WsUiItem* it = ws_auto_ui_find_item();
  if (it == nullptr) return 0;
  const double f = ws_auto_ui_size();
  const int shift = ws_shared_ui_delta();
  if (f >= 1) {
    *x = it->anchor + squash(*x - it->anchor) + shift;
    *w = std::max(1, (*w * ws_xnum + ws_xden / 2) / ws_xden);
  } else {
    const int left = ws_ui_x(*x, it->anchor, f), right = ws_ui_x(*x + *w, it->anchor, f);
    const int top = round_away((*y - it->anchor_y) * f), bottom = round_away((*y + *h - it->anchor_y) * f);
    *x = left + shift;
    *w = std::max(1, right - left);
    *y = it->anchor_y + top;
    *h = std::max(1, bottom - top);
  }
  ++s_transforms;
  return 1;
}

}  // extern "C"
