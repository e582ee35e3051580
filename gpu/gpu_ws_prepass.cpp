// The UI prepass over the GPU DMA linked list. Before a linked-list transfer
// reaches the GPU, the ordering-table list is walked in guest memory as the
// DMA will walk it: every node is recorded for validation, the axis-aligned
// 2D primitives of the last ordering-table slots become UI items, the ones
// that belong to the scene are ordered out, and the rest are grouped and
// anchored. While the real walk runs, every header and node is checked
// against the record; a list the game edits mid-walk discards the prepass.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/memory.h"
#include "core/mod_memory.h"
#include "enhance/ws_ui_group.h"
#include "gpu/gpu.h"
#include "gpu/gpu_decode_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"
#include "gpu/gpu_ws_ui.h"

using namespace ws_internal;

// The prepass fills WsUiItem records in arrays declared with the plain layouts WsUiPrepassItem and
// raw node bytes. These asserts tie the layouts together; a field added to one side alone would
// make the casts in ws_ui_items and nodes read the wrong bytes.
static_assert(sizeof(WsUiItem) == sizeof(WsUiPrepassItem));
static_assert(offsetof(WsUiItem, src) == offsetof(WsUiPrepassItem, key));
static_assert(offsetof(WsUiItem, centred) == offsetof(WsUiPrepassItem, shared));
static_assert(sizeof(WsUiNode) == WS_UI_PREPASS_NODE_BYTES);

extern "C" {
WsUiPrepassItem ws_ui_prepass[WS_UI_PREPASS_MAX];
uint8_t ws_ui_prepass_nodes[WS_UI_PREPASS_NODES_MAX][WS_UI_PREPASS_NODE_BYTES];
int32_t ws_ui_prepass_count = 0;
int32_t ws_ui_prepass_node_count = 0;
int32_t ws_ui_prepass_rank = 0xFFFF;
int32_t ws_auto_ui_dense = 0;
uint32_t ws_ui_reject[9] = {};
// Counts by reason passed to invalidate. The validators below raise 2 for a node that was not
// recorded, 3 for a changed header, 4 for a changed word count and 5 for changed contents.
uint32_t ws_ui_stale_why[6] = {};
uint32_t ws_ui_stale_addr = 0;
// Bumped on each change to the node records. It starts at 1 while s_order_gen starts at 0, so the
// sorted index begins out of date.
uint32_t ws_ui_prepass_gen = 1;
WsUiRankDrop ws_ui_rankdrop[8] = {};
uint32_t ws_ui_rankdrop_count = 0;
uint32_t gp0_ot_rank = 0xFFFF;
}

namespace {

// Upper bound on nodes visited, because a list that links back into itself never reaches the end
// marker.
constexpr uint32_t kMaxWalk = 0x40001;
constexpr uint16_t kNone = 0xFFFF;

// Indexes ws_ui_reject, so the number of names must match that array. kBacking and kEnclosed count
// items that were kept, and a quad counted under kNotAxis still goes on as a candidate.
enum Reject { kOpcode, kNotAxis, kDegenerate, kTooBig, kCap, kRank, kStale, kBacking, kEnclosed };

// Node indices sorted by key for find_node, valid while s_order_gen and s_order_count match the
// live records. The indices are 16 bits wide, which limits how far the node capacity may grow.
uint16_t s_order[WS_UI_PREPASS_NODES_MAX];
uint32_t s_order_gen = 0;
int32_t s_order_count = -1;

// Work arrays of the prepass (static: DMA may run on a guest fiber stack).
uint8_t s_keep[WS_UI_PREPASS_MAX];
// Copies of each item's top and bottom edge, read while the vertical anchors are being worked out.
int32_t s_run_y0[WS_UI_PREPASS_MAX];
int32_t s_run_y1[WS_UI_PREPASS_MAX];
WsUiGroupBox s_boxes[WS_UI_PREPASS_MAX];
WsUiItem s_tmp[WS_UI_PREPASS_MAX];

WsUiNode* nodes() { return reinterpret_cast<WsUiNode*>(ws_ui_prepass_nodes); }

// The area the items are laid out in: one local viewport when a split layout is active, otherwise
// the whole display with base 0.
struct View {
  int b, w, h;  // base x, width, display height (0 kept)
};

View view() {
  View v{0, 0, 0};
  int x = 0, half = 0;
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  // A height of 0 is passed on. Each user then falls back to a 240-line picture: 60 for a quarter,
  // 120 for a half.
  v.h = info.height;
  if (ws_local_viewport_layout(&x, &half, nullptr, nullptr)) {
    v.b = x;
    v.w = half;
  } else {
    v.w = info.width > 0 ? info.width : 320;
  }
  return v;
}

uint32_t resolve(uint32_t a) { return psx_mod_gpu_dma_resolve_address(a); }

// Drops a prepass that is still being built. The rank and the dense flag were reset at the start
// of the walk, so the counts and the generation are enough here; invalidate does the fuller job
// for a finished prepass.
void discard() {
  ws_ui_prepass_count = 0;
  ws_ui_prepass_node_count = 0;
  ++ws_ui_prepass_gen;
}

// Matches untextured quads, flat or shaded (0x28 to 0x2B and 0x38 to 0x3B), and untextured
// rectangles of variable size (0x60 to 0x63), opaque or semi-transparent.
bool untextured_panel(uint8_t op) { return (op & 0xEC) == 0x28 || (op & 0xFC) == 0x60; }

// Builds the grouping key from how a command looks and not from where it lies in memory or its x,
// so elements of one row that share a palette and texture page get equal keys.
uint32_t role_key(const uint32_t* w, int n, int top, int h) {
  const uint32_t op = w[0] >> 24;
  const bool poly = (op & 0xE0) == 0x20;
  const bool textured = (op & 0x04) != 0;
  uint32_t k = 0;
  if (!(poly && !textured)) {
    k = (n > 2 ? (w[2] >> 16) : 0u) * 0x9E3779B1u;
    if (poly && textured) {
      // The texture page sits in the second vertex's texture word: word 5 when each vertex carries
      // a colour, word 4 when not. The shift and mask keep the low nine bits of the page
      // attribute.
      const int page = (op & 0x10) ? 5 : 4;
      if (page < n) k ^= (w[page] >> 5) & 0xFF800u;
    }
  }
  const int cy = top + static_cast<int16_t>(h) / 2;
  // Multiplying by 0xAAAB and shifting by 17 divides by 3, and the mask drops the low three bits,
  // giving bands of 24 lines. Centres 96 to 119 all yield 32; 120 yields 40.
  if (cy >= 0) k ^= ((static_cast<uint32_t>(cy) * 0xAAABu) >> 17) & 0xF8u;
  k ^= poly ? 1u : 2u;
  // Zero is replaced so that a key is never 0.
  return k == 0 ? 1u : k;
}

struct Box {
  int x0, y0, x1, y1;  // inclusive-exclusive box
  bool not_rect;
};

// The candidate geometry of one command; false when it is dropped.
bool candidate(const uint32_t* w, int n, Box* out) {
  const uint32_t op = w[0] >> 24;
  auto vx = [&](int i, int* x, int* y) { parse_vertex(w[i], x, y); };
  if ((w[0] & 0xE8000000u) == 0x28000000u || (w[0] & 0xE8000000u) == 0x20000000u) {
    const bool quad = (w[0] & 0x08000000u) != 0;
    // Words from one vertex to the next: the position, plus one if textured and one if shaded. A
    // flat textured quad (0x2C) has stride 2 and vertices at words 1, 3, 5 and 7; a shaded
    // textured one (0x3C) has stride 3 and vertices at 1, 4, 7 and 10.
    const int stride = 1 + ((w[0] >> 26) & 1) + ((w[0] >> 28) & 1);
    const int count = quad ? 4 : 3;
    int xs[4], ys[4];
    for (int k = 0; k < count; ++k) {
      const int idx = 1 + k * stride;
      if (idx >= n) return false;
      vx(idx, &xs[k], &ys[k]);
    }
    out->x0 = *std::min_element(xs, xs + count);
    out->x1 = *std::max_element(xs, xs + count);
    out->y0 = *std::min_element(ys, ys + count);
    out->y1 = *std::max_element(ys, ys + count);
    // Triangles and skewed quads stay candidates with their bounding box. They can survive later
    // only if ordering_and_grouping finds them enclosed by kept rectangles.
    out->not_rect = !quad || !ws_axis_aligned_quad(xs, ys);
    if (quad && out->not_rect) ++ws_ui_reject[kNotAxis];
    return true;
  }
  if (op >= 0x60 && op <= 0x7F) {
    int x = 0, y = 0;
    parse_vertex(w[1], &x, &y);
    int width = 0, height = 0;
    switch ((op >> 3) & 3) {
      case 1: width = height = 1; break;
      case 2: width = height = 8; break;
      case 3: width = height = 16; break;
      default:
        // A textured size is masked, so a width of 1024 becomes 0 and the command is dropped as
        // degenerate; an untextured size saturates at 1023 by 511.
        if (op & 0x04) {
          width = static_cast<int>(w[3] & 0x3FF);
          height = static_cast<int>((w[3] >> 16) & 0x1FF);
        } else {
          width = static_cast<int>(std::min<uint32_t>(w[2] & 0xFFFF, 1023));
          height = static_cast<int>(std::min<uint32_t>(w[2] >> 16, 511));
        }
    }
    if (width == 0 || height == 0) {
      ++ws_ui_reject[kDegenerate];
      return false;
    }
    *out = Box{x, y, x + width, y + height, false};
    return true;
  }
  // Lines, fills and drawing-environment commands end here too, so this counter is not limited to
  // odd primitives.
  ++ws_ui_reject[kOpcode];
  return false;
}

// Throws away a finished prepass. With the item count at 0 the validators return at once, so one
// edited list is counted once and not again for each remaining node.
void invalidate(int reason, uint32_t key) {
  ++ws_ui_stale_why[reason];
  ws_ui_stale_addr = key;
  ws_ui_prepass_count = 0;
  ws_ui_prepass_node_count = 0;
  ++ws_ui_prepass_gen;
  ws_ui_prepass_rank = kNone;
  ws_auto_ui_dense = 0;
  ++ws_ui_reject[kStale];
}

// The recorded node of a key through the sorted index (null: none).
const WsUiNode* find_node(uint32_t key) {
  const int n = ws_ui_prepass_node_count;
  // The index is rebuilt on the first lookup after the records change, so the walk itself pays
  // nothing for sorting. Ties go to the lower index, which makes the search return the earliest
  // record of a repeated key.
  if (s_order_gen != ws_ui_prepass_gen || s_order_count != n) {
    for (int i = 0; i < n; ++i) s_order[i] = static_cast<uint16_t>(i);
    std::sort(s_order, s_order + n, [](uint16_t a, uint16_t b) {
      const uint32_t ka = nodes()[a].key, kb = nodes()[b].key;
      return ka != kb ? ka < kb : a < b;
    });
    s_order_gen = ws_ui_prepass_gen;
    s_order_count = n;
  }
  const uint16_t* end = s_order + n;
  const uint16_t* p = std::lower_bound(static_cast<const uint16_t*>(s_order), end, key, [](uint16_t i, uint32_t k) { return nodes()[i].key < k; });
  if (p == end || nodes()[*p].key != key) return nullptr;
  return &nodes()[*p];
}

// Half-open ranges: 0 to 8 and 8 to 16 touch but do not overlap.
bool overlap(int a0, int a1, int b0, int b1) { return a0 < b1 && b0 < a1; }
bool inside(const WsUiItem& in, const WsUiItem& out) {
  return in.x >= out.x && in.x + in.w <= out.x + out.w && in.y >= out.y && in.y + in.h <= out.y + out.h;
}

// Turns the raw candidates into the final items: picks those to keep, compacts the array, then
// sets the group, horizontal anchor and vertical anchor of each. The steps depend on that order,
// since grouping must not see dropped items and both later passes read the roots it assigns.
void ordering_and_grouping(uint16_t top, const View& v) {
  WsUiItem* items = ws_ui_items();
  const int n = ws_ui_prepass_count;
  const int hq = v.h > 0 ? v.h / 4 : 60;
  for (int i = 0; i < n; ++i) s_keep[i] = items[i].rank == top && !items[i].not_rect;
  // The highest slot below the top one that holds a rectangle. It is the one lower slot from which
  // items may be promoted, because panels behind text often sit just beneath it.
  int f = -1;
  for (int i = 0; i < n; ++i)
    if (!items[i].not_rect && items[i].rank < top && static_cast<int>(items[i].rank) > f) f = items[i].rank;
  if (f >= 0) {
    // Repeats until a pass promotes nothing, since a promoted item can in turn support its
    // neighbours. Each repeat needs a new promotion, so the loop ends.
    for (bool promoted = true; promoted;) {
      promoted = false;
      for (int i = 0; i < n; ++i) {
        WsUiItem& c = items[i];
        if (c.rank != f || s_keep[i] || c.not_rect) continue;
        // Small means at most a quarter of the view each way, 80 by 60 on a 320 by 240 view. Small
        // items may join by closeness; larger ones must be untextured panels that fully contain a
        // kept item.
        const bool small = c.w <= v.w / 4 && c.h <= hq;
        const bool panel = untextured_panel(c.op);
        bool promote = false;
        for (int k = 0; k < n && !promote; ++k) {
          if (!s_keep[k]) continue;
          const WsUiItem& l = items[k];
          if (small) {
            const int vgap = overlap(l.y, l.y + l.h, c.y, c.y + c.h) ? 0
                             : (l.y + l.h <= c.y ? c.y - (l.y + l.h) : l.y - (c.y + c.h));
            promote = (panel && inside(l, c)) || (overlap(l.x, l.x + l.w, c.x, c.x + c.w) && vgap <= 4);
          } else if (panel) {
            promote = inside(l, c);
          }
        }
        if (promote) {
          s_keep[i] = 1;
          ++ws_ui_reject[kBacking];
          promoted = true;
        }
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    const WsUiItem& c = items[i];
    if (!c.not_rect || c.rank != top) continue;
    int ux0 = 0, uy0 = 0, ux1 = 0, uy1 = 0;
    bool any = false;
    for (int k = 0; k < n; ++k) {
      const WsUiItem& l = items[k];
      // Kept items that are not rectangles are skipped, so one enclosed shape cannot widen the
      // area for the next and the result does not depend on item order.
      if (!s_keep[k] || l.not_rect) continue;
      if (!overlap(l.x, l.x + l.w, c.x, c.x + c.w) || !overlap(l.y, l.y + l.h, c.y, c.y + c.h)) continue;
      if (!any) {
        ux0 = l.x, uy0 = l.y, ux1 = l.x + l.w, uy1 = l.y + l.h;
        any = true;
      } else {
        ux0 = std::min(ux0, l.x), uy0 = std::min(uy0, l.y);
        ux1 = std::max(ux1, l.x + l.w), uy1 = std::max(uy1, l.y + l.h);
      }
    }
    // The union of the overlapping kept rectangles must contain the whole shape. A skewed piece
    // that sticks out on any side is left with the scene.
    if (any && c.x >= ux0 && c.x + c.w <= ux1 && c.y >= uy0 && c.y + c.h <= uy1) {
      s_keep[i] = 1;
      ++ws_ui_reject[kEnclosed];
    }
  }
  int m = 0;
  for (int i = 0; i < n; ++i) {
    if (s_keep[i]) {
      s_tmp[m++] = items[i];
      continue;
    }
    // Details are stored for the first eight dropped items; the counter below goes on for all of
    // them.
    if (ws_ui_rankdrop_count < 8) {
      WsUiRankDrop& d = ws_ui_rankdrop[ws_ui_rankdrop_count++];
      d = WsUiRankDrop{items[i].x, items[i].y, items[i].w, items[i].h, items[i].rank, items[i].op, {0}};
    }
    ++ws_ui_reject[kRank];
  }
  std::memcpy(items, s_tmp, sizeof(WsUiItem) * static_cast<size_t>(m));
  ws_ui_prepass_count = m;
  ws_auto_ui_dense = m >= 32 && !g_gte_game_mode &&
                             !(ws_local_viewport_cfg && g_local_viewport_native && ws_vertical_split_active())
                         ? 1
                         : 0;
  // Grouping works on x relative to the view, so the view's base is added back to the anchors it
  // returns. The x stored in the items stays relative.
  for (int i = 0; i < m; ++i)
    s_boxes[i] = WsUiGroupBox{items[i].key, items[i].x, items[i].w, items[i].y, items[i].h, 0, 0};
  ws_ui_group_assign(s_boxes, m, v.w, ws_auto_ui_dense, gpu_ws_auto_ui_in_place());
  for (int i = 0; i < m; ++i) {
    items[i].anchor = v.b + s_boxes[i].anchor;
    items[i].root = s_boxes[i].group;
  }
  const int half_h = v.h > 0 ? v.h / 2 : 120;
  for (int i = 0; i < m; ++i) {
    s_run_y0[i] = items[i].y;
    s_run_y1[i] = items[i].y + items[i].h;
  }
  for (int i = 0; i < m; ++i) {
    int t = s_run_y0[i], b = s_run_y1[i];
    for (int k = 0; k < m; ++k) {
      if (items[k].root != items[i].root) continue;
      t = std::min(t, s_run_y0[k]);
      b = std::max(b, s_run_y1[k]);
    }
    // A group is anchored by the edge nearer its side of the screen. On 240 lines, a group from 8
    // to 24 has its middle at 16 and takes its top, 8; one from 200 to 232 takes its bottom, 232.
    items[i].anchor_y = (t + b) / 2 < half_h ? t : b;
  }
  if (ws_local_viewport_cfg && ws_mode != 2 && ws_vertical_split_active()) {
    const int wp = ws_disp_w(), half = wp / 2, quarter = (v.h > 0 ? v.h : 240) / 4;
    for (int i = 0; i < m; ++i) {
      bool all_full = true;
      int gl = items[i].x, gr = items[i].x + items[i].w, gt = items[i].y, gb = items[i].y + items[i].h;
      for (int k = 0; k < m; ++k) {
        if (items[k].root != items[i].root) continue;
        all_full = all_full && items[k].full_width;
        gl = std::min(gl, items[k].x), gr = std::max(gr, items[k].x + items[k].w);
        gt = std::min(gt, items[k].y), gb = std::max(gb, items[k].y + items[k].h);
      }
      // In a scaled vertical split, a compact group drawn with a full-width draw area across the
      // middle belongs to both players. On a 320-wide display, one from 120 to 200 and 20 lines
      // high is anchored at the centre line, not in either half.
      if (all_full && gl < half && gr > half && gr - gl <= half && gb - gt <= quarter) {
        items[i].centred = 1;
        items[i].anchor = v.b + half;
      }
    }
  }
}

}  // namespace

extern "C" {

WsUiItem* ws_ui_items(void) { return reinterpret_cast<WsUiItem*>(ws_ui_prepass); }

void ws_ui_prepass_reset(void) {
  ws_ui_prepass_count = 0;
  ws_ui_prepass_node_count = 0;
  ++ws_ui_prepass_gen;
  ws_ui_prepass_rank = kNone;
  ws_auto_ui_dense = 0;
  std::memset(ws_ui_reject, 0, sizeof ws_ui_reject);
  ws_ui_rankdrop_count = 0;
}

void ws_ui_prepass_invalidate(int reason, uint32_t key) { invalidate(reason, key); }

// Accepts four points in any order as long as each corner of their bounding box is hit exactly
// once. The mask of seen corners rejects repeated points, and zero width or height fails up front.
int ws_axis_aligned_quad(const int* x, const int* y) {
  const int x0 = std::min({x[0], x[1], x[2], x[3]}), x1 = std::max({x[0], x[1], x[2], x[3]});
  const int y0 = std::min({y[0], y[1], y[2], y[3]}), y1 = std::max({y[0], y[1], y[2], y[3]});
  if (x0 == x1 || y0 == y1) return 0;
  int seen = 0;
  for (int i = 0; i < 4; ++i) {
    int corner = -1;
    if (x[i] == x0 && y[i] == y0) corner = 0;
    else if (x[i] == x1 && y[i] == y0) corner = 1;
    else if (x[i] == x0 && y[i] == y1) corner = 2;
    else if (x[i] == x1 && y[i] == y1) corner = 3;
    if (corner < 0 || (seen & (1 << corner))) return 0;
    seen |= 1 << corner;
  }
  return 1;
}

void gpu_ws_begin_linked_list(void) { gp0_ot_rank = kNone; }
void gpu_ws_end_linked_list(void) { gp0_ot_rank = kNone; }
void gpu_ws_restore_linked_list_rank(uint32_t rank) { gp0_ot_rank = rank & 0xFFFF; }
// Counts slots during the real transfer by the same rule as the prepass: an empty node steps the
// rank, and 0xFFFF wraps to 0 at the first one. The two must agree for item ranks to match the
// commands being drawn.
void gpu_set_gp0_linked_list_node(uint32_t, uint32_t words) {
  if (words == 0) gp0_ot_rank = (gp0_ot_rank + 1) & 0xFFFF;
}

// Starts from an empty prepass, so each early return leaves the validators with nothing to check.
// The nodes are all recorded even when they yield no items, because an edit to any of them could
// change the list.
void gpu_ws_prepass_linked_list(uint32_t start) {
  ++ws_ui_prepass_gen;
  ws_ui_prepass_count = 0;
  ws_ui_prepass_node_count = 0;
  ws_ui_prepass_rank = kNone;
  ws_auto_ui_dense = 0;
  std::memset(ws_ui_reject, 0, sizeof ws_ui_reject);
  ws_ui_rankdrop_count = 0;
  if (!gpu_ws_auto_ui_squash() || ws_xnum == ws_xden || gpu_ws_present_native_43()) return;
  const View v = view();
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  // The draw area's horizontal limits as they will stand at each command: the current ones first,
  // then updated by the 0xE3 and 0xE4 commands met in the walk.
  int noted_left = static_cast<int>(draw_area_left), noted_right = static_cast<int>(draw_area_right);
  uint16_t rank = kNone, top = kNone;
  WsUiItem* items = ws_ui_items();
  uint32_t addr = start;
  for (uint32_t walked = 0;; ++walked) {
    if (walked >= kMaxWalk) {
      discard();
      return;
    }
    const uint32_t node = resolve(addr);
    const uint32_t header = psx_read_word(node);
    // Running out of node records discards everything, since an unrecorded node could not be
    // validated. Running out of item slots further down just skips the extra items.
    if (ws_ui_prepass_node_count >= static_cast<int32_t>(WS_UI_PREPASS_NODES_MAX)) {
      ++ws_ui_reject[kCap];
      discard();
      return;
    }
    const uint32_t count = header >> 24;
    uint32_t words[256];
    // The count is eight bits, so at most 255 words are read. Each address is resolved on its own,
    // so the packet need not be contiguous in host terms.
    for (uint32_t i = 0; i < count; ++i) words[i] = psx_read_word(resolve(node + 4 + 4 * i));
    WsUiNode& rec = nodes()[ws_ui_prepass_node_count++];
    rec = WsUiNode{psx_gpu_packet_key(node), header, count, 0, ws_content_hash(words, static_cast<int>(count))};
    ++ws_ui_prepass_gen;
    if (count == 0) {
      rank = static_cast<uint16_t>(rank + 1);
    } else {
      for (uint32_t f = 0; f < count;) {
        const uint32_t w0 = words[f];
        const uint32_t op = w0 >> 24;
        const int n = gp0_command_word_count(op);
        // An unknown length, an image upload or a command running past the node ends the parsing
        // of this node. The node is already recorded, and the walk goes on with the next.
        if (n <= 0 || (op >= 0xA0 && op <= 0xBF) || f + static_cast<uint32_t>(n) > count) break;
        const uint32_t* cmd = words + f;
        // Any polygon, line or rectangle raises the top slot, even one that is later rejected.
        // Opcodes from 0x80 up are negative in the signed comparison and do not count.
        if (rank != kNone && static_cast<int32_t>(w0) >= 0x20000000) top = top == kNone ? rank : std::max(top, rank);
        if (rank != kNone) {
          if (ws_ui_prepass_count >= static_cast<int32_t>(WS_UI_PREPASS_MAX)) {
            ++ws_ui_reject[kCap];
          } else {
            Box b{};
            if (candidate(cmd, n, &b)) {
              const int w = b.x1 - b.x0, h = b.y1 - b.y0;
              const int hq = v.h > 0 ? v.h / 4 : 60;
              // Spanning allows 1/64 of the width at each side: on 320 pixels, a box from 5 or
              // less to 315 or more. Such a box is left out at any height; others must exceed both
              // half the width and a quarter of the height.
              const bool spans = b.x0 <= v.b + v.w / 64 && b.x1 >= v.b + v.w - v.w / 64;
              if (spans || (w > v.w / 2 && h > hq)) {
                ++ws_ui_reject[kTooBig];
              } else {
                WsUiItem& it = items[ws_ui_prepass_count];
                it = WsUiItem{};
                it.src = psx_gpu_packet_key(node + 4 + 4 * f);
                it.key = role_key(cmd, n, b.y0, h);
                it.x = b.x0 - v.b;
                it.w = w;
                it.y = b.y0;
                it.h = h;
                it.root = ws_ui_prepass_count;
                it.rank = rank;
                it.y2 = b.y0;
                it.h2 = h;
                it.op = static_cast<uint8_t>(op);
                it.full_width = noted_right - noted_left + 1 >= (info.width > 0 ? info.width : 320) ? 1 : 0;
                it.not_rect = b.not_rect ? 1 : 0;
                it.word_count = static_cast<uint32_t>(n);
                it.content_hash = ws_content_hash(cmd, n);
                ++ws_ui_prepass_count;
              }
            }
          }
        }
        // Applied after the item is built, so a new limit affects the commands that follow it.
        if (op == 0xE3) noted_left = static_cast<int>(w0 & 0x3FF);
        if (op == 0xE4) noted_right = static_cast<int>(w0 & 0x3FF);
        f += static_cast<uint32_t>(n);
      }
    }
    const uint32_t next = header & 0xFFFFFF;
    if (next == 0xFFFFFF) break;
    addr = next;
  }
  if (ws_ui_prepass_count == 0) return;
  ws_ui_prepass_rank = top;
  ordering_and_grouping(top, v);
}

// The header holds both the link and the word count, so comparing it catches a list that was
// relinked after the prepass as well as a resized packet.
void gpu_ws_validate_linked_list_header(uint32_t node, uint32_t header) {
  if (ws_ui_prepass_count == 0) return;
  const uint32_t key = psx_gpu_packet_key(resolve(node));
  const WsUiNode* n = find_node(key);
  if (n == nullptr) invalidate(2, key);
  else if (n->header != header) invalidate(3, key);
}

void gpu_ws_validate_linked_list_node(uint32_t node, uint32_t words) {
  if (ws_ui_prepass_count == 0) return;
  const uint32_t a = resolve(node);
  const uint32_t key = psx_gpu_packet_key(a);
  const WsUiNode* n = find_node(key);
  if (n == nullptr) {
    invalidate(2, key);
    return;
  }
  // The length is compared before the words are read. Past this point it equals a recorded count,
  // so the words fit the buffer.
  if (n->word_count != words) {
    invalidate(4, key);
    return;
  }
  uint32_t w[256];
  for (uint32_t i = 0; i < words && i < 256; ++i) w[i] = psx_read_word(resolve(a + 4 + 4 * i));
  if (ws_content_hash(w, static_cast<int>(words)) != n->content_hash) invalidate(5, key);
}

}  // extern "C"
