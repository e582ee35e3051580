// Grouping of 2D interface boxes into clusters that move together, and the
// anchor each cluster keeps in scaled widescreen.
#pragma once

#include <cstdint>

extern "C" {

// One interface item of a UI prepass: its role key and box (x relative to
// the view base), and the anchor (relative to the view base) and group id
// the grouping assigns.
struct WsUiGroupBox {
  uint32_t key;
  int32_t x;
  int32_t w;
  int32_t y;
  int32_t h;
  int32_t anchor;
  int32_t group;
};

// Fills anchor and group of count boxes for a view width; a dense screen
// anchors every box at the view centre on its own; in-place groups keep
// their own centre, others go to the nearest edge or the centre by thirds.
void ws_ui_group_assign(WsUiGroupBox* boxes, int count, int view_width, int dense, int in_place);
// The thirds rule for one box: 0, view_width / 2 or view_width.
int ws_ui_anchor_for_bounds(int x, int w, int view_width);

}  // extern "C"
