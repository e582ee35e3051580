// 2D background layer streaming: hooks that widen a guest streamer of tiled
// background layers (a ring of 16-pixel tile columns per layer, a new column
// streamed in at the screen edge) by the extra columns that the camera view
// allows, and the refill of the widened columns from the layer's tile map
// for the title variant that needs it. Generated code calls them at the
// sites a title's configuration names.
#include <algorithm>

#include "core/memory.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"

using namespace ws_internal;

extern "C" {
// While this is nonzero, left_cols, right_cols, the refill and the margin clear stand down, and
// layer_view may describe a picture wider than the map section by padding it.
uint32_t g_bg2d_host_size = 0;
uint32_t g_bg2d_host_generation = 0;
}

namespace {

// gpu_ws_bg2d_configure fills this struct by position, so the field order has to match its
// argument order.
struct Bg2dConfig {
  uint32_t layer_base = 0x800971F8;
  uint32_t ring_base = 0x800A21B8;
  uint32_t map_size_addr = 0x800CD338;
  uint32_t layer_stride_addr = 0x8008EC10;
  // Has to be a power of two, because ring_cols - 1 serves as the column mask; a layer's ring is
  // 32 rows of halfwords, which makes 4096 bytes at 64 columns.
  uint32_t ring_cols = 64;
  uint32_t layer_count = 3;
  uint32_t layer_struct_stride = 84;
  uint32_t packet_cap = 1000;
};
Bg2dConfig s_cfg;
int s_parent_links = 1;
int s_native_cols = 21;
int s_freshfix = 1;
int s_refill_cols = 0;
uint32_t s_arena_base = 0;
uint32_t s_sample_frame = 0xFFFFFFFFu;

struct BgLayerView {
  uint32_t start, end, frame;
  WsView view;
};
BgLayerView s_layers[8];
int s_view_layer = -1;
uint32_t s_independent_mask = 0;

int width_w() {
  int x = 0, half = 0;
  if (ws_local_viewport_layout(&x, &half, nullptr, nullptr) && half > 0) return half;
  return display_width();
}

bool widened() { return ws_mode == 2 && !gpu_ws_present_native_43() && width_w() <= 384; }

uint32_t layer_addr(int layer) { return s_cfg.layer_base + static_cast<uint32_t>(layer) * s_cfg.layer_struct_stride; }
int32_t scroll_x(int layer) { return static_cast<int16_t>(psx_read_half(layer_addr(layer) + 10)); }
int32_t scroll_y(int layer) { return static_cast<int16_t>(psx_read_half(layer_addr(layer) + 14)); }
int parent_of(int layer) {
  const uint32_t p = psx_read_byte(layer_addr(layer) + 82) & 0xFF;
  return (p & 0x80) != 0 ? -1 : static_cast<int>(p);
}

int ceil16(int v) { return v > 0 ? (v + 15) / 16 : 0; }

// The view of a background layer (the camera view, refined by the layer's
// own scroll position within its map).
WsView layer_view(int layer) {
  WsView v{};
  ws_view_current(&v);
  // The range tests come before the shift and the guest read, so current_view can pass -1 to get
  // the plain camera view; a layer with a parent also keeps it.
  if (!camera_view_usable() || layer < 0 || layer > 7 || !(s_independent_mask & (1u << layer)) ||
      parent_of(layer) >= 0)
    return v;
  const int x = scroll_x(layer);
  const uint32_t rec = layer_addr(layer);
  const int lo = static_cast<int>(psx_read_byte(rec + 77) & 0xFF) * 256;
  // The section's last page is inclusive, hence the + 1: pages 2 to 4 span pixels 512 up to, not
  // including, 1280.
  const int hi = (static_cast<int>(psx_read_byte(rec + 78) & 0xFF) + 1) * 256;
  const int b = ws_nw_configured_offset(), w = width_w(), wv = w + 2 * b;
  if (wv <= hi - lo && x >= lo && x + w <= hi) {
    // Slides the wide window so that it stays inside the section while x0 + x1 remains 2 * b. With
    // w 320, b 53, v.shift 0 and a section of 0 to 1024, x 20 gives x0 20, x1 86 and shift -33; x
    // 700 gives x0 102 and x1 4, ending exactly at 1024.
    const int left = std::max(std::min(v.shift + b, x - lo), wv + x - hi);
    v.x0 = left;
    v.x1 = 2 * b - left;
    v.shift = left - b;
    return v;
  }
  const int map_w = static_cast<int>(psx_read_byte(s_cfg.map_size_addr) & 0xFF);
  if (g_bg2d_host_size == 0 || map_w <= 0) return v;
  const int excess = wv - (hi - lo);
  const int pad_left = excess / 2;
  v.pad_left = pad_left;
  v.pad_right = excess - pad_left;
  v.x0 = std::max(x - lo, 0);
  v.x1 = std::max(hi - x - w, 0);
  v.shift = (x - lo) - b + pad_left;
  return v;
}

WsView current_view() { return s_view_layer >= 0 ? layer_view(s_view_layer) : layer_view(-1); }

int left_cols() {
  if (!widened() || g_bg2d_host_size != 0) return 0;
  return ceil16(current_view().x0);
}
int right_cols() {
  if (!widened() || g_bg2d_host_size != 0) return 0;
  return ceil16(current_view().x1);
}

// Fills (write) or compares one ring column from the tile map: 1 done (or
// equal), 0 missing data or a mismatch, 2 outside the map.
// In compare mode, *compared and *mismatched (when given) grow by the ring
// entries compared and the ones that differ from the map.
int fill_column(int layer, int x, int y, int sx, bool write, int* compared = nullptr, int* mismatched = nullptr) {
  // A negative x has to be refused here, since the divisions and masks below expect map positions;
  // vorn4_refill blanks such columns itself.
  if (x < 0) return 0;
  const uint32_t rec = layer_addr(layer);
  const int first = static_cast<int>(psx_read_byte(rec + 77) & 0xFF);
  const int last = static_cast<int>(psx_read_byte(rec + 78) & 0xFF);
  const int map_w = static_cast<int>(psx_read_byte(s_cfg.map_size_addr) & 0xFF);
  const uint32_t maps = psx_read_word(0x1F800004), tiles = psx_read_word(0x1F800008);
  if (map_w == 0 || maps == 0 || tiles == 0) return 0;
  int col = x / 16;
  if (x < first * 256) return 2;
  // Past the section's end the column wraps back by the map width, provided the screen position sx
  // is still inside. With map_w 4, last 3, sx 800 and x 1040, column 65 becomes column 1.
  if (x >= (last + 1) * 256) {
    if (sx >= (last + 1) * 256) return 2;
    col -= map_w * 16;
    if (col < 0) return 2;
  }
  const uint32_t stride = psx_read_half(s_cfg.layer_stride_addr) & 0xFFFF;
  const uint32_t map = maps + static_cast<uint32_t>(layer) * stride;
  const uint32_t ring = s_cfg.ring_base + static_cast<uint32_t>(layer) * s_cfg.ring_cols * 64;
  const int rows = y < 0 ? 17 : 18;
  int ok = 1;
  for (int r = 0; r < rows; ++r) {
    const int py = y + r * 16;
    if (py < 0) continue;
    // The map holds one byte per 256-pixel block, and a block is 16 by 16 halfwords, 512 bytes.
    // For map_w 4, py 300 and col 37 that is map byte 6 and offset 74 in the block.
    const uint32_t block =
        psx_read_byte(map + static_cast<uint32_t>((py / 256) * map_w + col / 16)) & 0xFF;
    const uint32_t entry = tiles + block * 512 + static_cast<uint32_t>(((py / 16) & 15) * 32 + (col & 15) * 2);
    const uint32_t tile = psx_read_half(entry) & 0xFFFF;
    // Both ring indices wrap: row 18 and column 37 of a 64-column ring land at byte 2378, and map
    // row 50 would reuse the same ring row.
    const uint32_t slot = ring + static_cast<uint32_t>(((py / 16) & 31) * static_cast<int>(s_cfg.ring_cols) * 2 +
                                                       (col & static_cast<int>(s_cfg.ring_cols - 1)) * 2);
    if (write) {
      psx_host_write_half(slot, static_cast<uint16_t>(tile));
      continue;
    }
    if (compared != nullptr) ++*compared;
    if ((psx_read_half(slot) & 0xFFFF) != tile) {
      ok = 0;
      if (mismatched != nullptr) ++*mismatched;
    }
  }
  return ok;
}

void vorn4_refill() {
  s_refill_cols = 0;
  if (!s_freshfix || g_bg2d_host_size != 0 || !widened() || ws_nw_configured_offset() < 1) return;
  const int layers = static_cast<int>(std::min<uint32_t>(s_cfg.layer_count, 8));
  for (int l = 0; l < layers; ++l) {
    int x = scroll_x(l), y = scroll_y(l);
    const int p = parent_of(l);
    // A child's scroll is relative to its parent, so one parent level is added; the p < layers
    // test keeps the read within the configured records.
    if (s_parent_links && p >= 0 && p < layers) {
      x += scroll_x(p);
      y += scroll_y(p);
    }
    const WsView v = layer_view(l);
    const int base = x / 16;
    // Covers the native columns as well as the widened ones: x0 20, x1 86 and 21 native columns
    // run c from -2 to 26, 29 columns in total.
    for (int c = -ceil16(v.x0); c < ceil16(v.x1) + s_native_cols; ++c) {
      const int cx = (base + c) * 16;
      // Columns left of the map have no source data, so zero entries replace what the ring last
      // held there. Masking also works for a negative column: -1 & 63 is 63.
      if (cx < 0) {
        const uint32_t ring = s_cfg.ring_base + static_cast<uint32_t>(l) * s_cfg.ring_cols * 64;
        const int rows = y < 16 ? 17 : 18;
        const int top = std::max(y - 16, 0) / 16;
        const int colr = (base + c) & static_cast<int>(s_cfg.ring_cols - 1);
        for (int r = 0; r < rows; ++r)
          psx_host_write_half(ring + static_cast<uint32_t>(((top + r) & 31) * static_cast<int>(s_cfg.ring_cols) * 2 +
                                                            colr * 2),
                              0);
        continue;
      }
      if (fill_column(l, cx, y - 16, x, true) == 1) ++s_refill_cols;
    }
  }
}

// Both the column-count and start-column hooks come through here, and the first one in a frame
// does the work. If the start column is asked for first, the refill uses the native count kept
// from an earlier call.
void sample_once_per_frame() {
  const uint32_t f = frame32();
  if (s_sample_frame == f) return;
  s_sample_frame = f;
  ws_view_sample();
  vorn4_refill();
}

}  // namespace

extern "C" {

void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                           uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap) {
  s_cfg = Bg2dConfig{layer_base,  ring_base,           map_size_addr, layer_stride_addr,
                     ring_cols == 0 ? 64 : ring_cols, layer_count, layer_struct_stride, packet_cap};
}

void gpu_ws_bg2d_set_parent_links(int on) { s_parent_links = on ? 1 : 0; }

void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size) {
  // Drops the segment bits and aligns down to 32 bytes: 0x80012345 becomes 0x00012340.
  s_arena_base = base & 0x1FFFFFE0u;
  g_bg2d_host_size = size;
}

uint32_t gpu_ws_bg2d_host_arena_base(void) { return s_arena_base; }

int psx_ws_bg2d_cols(int native) {
  s_native_cols = native;
  sample_once_per_frame();
  return native + left_cols() + right_cols();
}
int psx_ws_vorn4_bg_cols(int native) { return psx_ws_bg2d_cols(native); }

int psx_ws_bg2d_startcol(int column, int mask) {
  sample_once_per_frame();
  // The mask wraps the start within the ring: column 1 with two extra left columns and mask 63
  // starts at 63.
  return (column - left_cols()) & mask;
}
int psx_ws_vorn4_bg_startcol(int column) { return psx_ws_bg2d_startcol(column, 63); }

int psx_ws_bg2d_startx(int x) { return x - 16 * left_cols(); }
int psx_ws_bg2d_stream_left(int x) { return x - 16 * left_cols(); }
int psx_ws_vorn4_bg_startx(int x) { return psx_ws_bg2d_startx(x); }
int psx_ws_vorn4_bg_stream_left(int x) { return psx_ws_bg2d_stream_left(x); }

int psx_ws_bg2d_stream_right(int x) {
  if (!widened() || g_bg2d_host_size != 0) return x;
  return x + 16 * ceil16(current_view().x1);
}
int psx_ws_vorn4_bg_stream_right(int x) { return psx_ws_bg2d_stream_right(x); }

int psx_ws_bg2d_undercap(int count, int cap) {
  if (left_cols() + right_cols() != 0) cap = static_cast<int>(s_cfg.packet_cap);
  return count < cap ? 1 : 0;
}
int psx_ws_vorn4_bg_undercap(int count) { return psx_ws_bg2d_undercap(count, 1000); }
int psx_ws_vorn4_bg_bufbase(int x) { return x; }

void psx_ws_vorn4_bg_stage_init(void) {
  static uint32_t cleared_frame = 0xFFFFFFFFu;
  if (!ws_clear_reveal || ws_mode != 2 || g_bg2d_host_size != 0) return;
  const uint32_t f = frame32();
  if (cleared_frame == f) return;
  cleared_frame = f;
  for (int i = 0; i < ws_fb_n && i < 4; ++i) gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
}

// Until the matching end call, the column hooks use this layer's view instead of the camera's.
// Start and end are set equal, so an unfinished layer records an empty packet range.
void gpu_ws_bg2d_begin_view_layer(int layer, uint32_t packet, uint32_t independent_mask) {
  if (g_bg2d_host_size != 0) {
    ws_view_sample();
    if (layer == 0) ++g_bg2d_host_generation;
  }
  if (!camera_view_usable() || layer < 0 || layer > 7) return;
  s_independent_mask = independent_mask;
  s_view_layer = layer;
  s_layers[layer].start = packet;
  s_layers[layer].end = packet;
  s_layers[layer].frame = frame32();
}

void gpu_ws_bg2d_end_view_layer(int layer, uint32_t packet) {
  if (!camera_view_usable() || layer < 0 || layer > 7) return;
  s_layers[layer].end = packet;
  s_layers[layer].view = layer_view(layer);
  s_view_layer = -1;
}

// Hands out the view stored by the last gpu_ws_bg2d_end_view_layer, not a fresh one; a zero result
// leaves *out untouched.
int gpu_ws_bg2d_get_view(int layer, WsView* out) {
  if (!widened() || layer < 0 || layer > 7) return 0;
  if (out != nullptr) *out = s_layers[layer].view;
  return width_w();
}

int gpu_ws_bg2d_view_layer_record(int layer, uint32_t* start, uint32_t* end, uint32_t* frame) {
  if (layer < 0 || layer > 7) return 0;
  if (start) *start = s_layers[layer].start;
  if (end) *end = s_layers[layer].end;
  if (frame) *frame = s_layers[layer].frame;
  return 1;
}

void gpu_ws_vorn4_set_freshfix(int on) { s_freshfix = on ? 1 : 0; }
int gpu_ws_vorn4_freshfix_get(void) { return s_freshfix; }
int gpu_ws_vorn4_refill_cols(void) { return s_refill_cols; }

// Compares the native columns of the ring with the map and writes nothing. The return value is the
// number of entries compared, so zero in *bad proves something only when the total is above zero.
int gpu_ws_vorn4_validate(int* bad) {
  int total = 0, mismatches = 0;
  const int layers = static_cast<int>(std::min<uint32_t>(s_cfg.layer_count, 8));
  for (int l = 0; l < layers; ++l) {
    const int x = scroll_x(l), y = scroll_y(l);
    for (int c = 0; c < s_native_cols; ++c) fill_column(l, (x / 16 + c) * 16, y - 16, x, false, &total, &mismatches);
  }
  if (bad != nullptr) *bad = mismatches;
  return total;
}

}  // extern "C"
