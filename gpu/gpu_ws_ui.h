// The records of the UI prepass and the automatic UI placement, shared by
// the prepass and the transforms.
#pragma once

#include <cstdint>

#include "enhance/widescreen.h"

extern "C" {

// One UI item of the prepass (overlaid on a WsUiPrepassItem): the packet key
// of the command and the split-screen centring flag first, as the GPU front
// reads them, then the role key, the box (x relative to the view base), the
// anchor (absolute guest x), group id, ordering rank, the copies of y and h,
// opcode and flags, the vertical anchor and the content guard.
struct WsUiItem {
  uint32_t src;
  uint8_t centred;
  uint8_t op;
  uint8_t full_width;
  uint8_t not_rect;
  uint32_t key;
  int32_t x, w, y, h;
  int32_t anchor;
  int32_t root;
  uint16_t rank;
  uint16_t reserved0;
  int32_t y2, h2;
  int32_t anchor_y;
  uint32_t word_count;
  uint32_t reserved1;
  uint64_t content_hash;
};

// One recorded node of the linked list.
struct WsUiNode {
  uint32_t key;
  uint32_t header;
  uint32_t word_count;
  uint32_t reserved;
  uint64_t content_hash;
};

// An item dropped by the ordering pass.
struct WsUiRankDrop {
  int32_t x, y, w, h;
  uint16_t rank;
  uint8_t op;
  uint8_t reserved[1];
};

// Counters: [0] opcode, [1] not_axis, [2] degenerate, [3] too_big, [4] cap,
// [5] rank, [6] stale, [7] backing_panels, [8] enclosed_parts; the stale
// reasons 1..5 and the key that last invalidated.
extern uint32_t ws_ui_reject[9];
extern uint32_t ws_ui_stale_why[6];
extern uint32_t ws_ui_stale_addr;
extern uint32_t ws_ui_prepass_gen;
extern WsUiRankDrop ws_ui_rankdrop[8];
extern uint32_t ws_ui_rankdrop_count;
// The live ordering rank of the DMA walk (0xFFFF outside a walk).
extern uint32_t gp0_ot_rank;

WsUiItem* ws_ui_items(void);
// Clears the prepass (counts, rank, dense flag, counters).
void ws_ui_prepass_reset(void);
// Discards the prepass for the rest of the walk, with a stale reason.
void ws_ui_prepass_invalidate(int reason, uint32_t key);

// Automatic placement (gpu_ws_ui.cpp).
const WsUiItem* ws_auto_ui_find_item(void);
double ws_auto_ui_size(void);
int ws_ui_x(int x, int anchor, double factor);
int ws_shared_ui_delta(void);
int ws_projection_hud_anchor(int* anchor);
void gpu_ws_get_auto_ui_counts(uint64_t* candidates, uint64_t* transforms);
void ws_auto_ui_counts_reset(void);
}
