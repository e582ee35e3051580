// Grouping of interface boxes: boxes that touch (overlapping in x and at
// most 4 pixels apart vertically), boxes of one role within 24 pixels, and
// consecutive boxes close in both directions form one group; a group's
// anchor is the view edge or centre nearest its centre, or its own centre.
#include "enhance/ws_ui_group.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kJoinGap = 24;
constexpr int kTouchGap = 4;

int gap(int a0, int a1, int b0, int b1) {
  if (a0 < b1 && b0 < a1) return 0;
  return a1 <= b0 ? b0 - a1 : a0 - b1;
}

int thirds(int64_t s, int w) {
  if (s < 2LL * w) return 0;
  if (s <= 4LL * w) return w / 2;
  return w;
}

int find(int* parent, int i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

}  // namespace

extern "C" {

int ws_ui_anchor_for_bounds(int x, int w, int view_width) {
  const int64_t s = 6LL * x + 3LL * w;
  if (s < 2LL * view_width) return 0;
  if (s > 4LL * view_width) return view_width;
  return view_width / 2;
}

void ws_ui_group_assign(WsUiGroupBox* boxes, int count, int view_width, int dense, int in_place) {
  if (boxes == nullptr || count <= 0 || view_width <= 0) return;
  if (dense) {
    for (int i = 0; i < count; ++i) {
      boxes[i].anchor = view_width / 2;
      boxes[i].group = i;
    }
    return;
  }
  int* parent = static_cast<int*>(std::malloc(sizeof(int) * static_cast<size_t>(count)));
  if (parent == nullptr) {
    for (int i = 0; i < count; ++i) {
      WsUiGroupBox& b = boxes[i];
      b.group = i;
      b.anchor = in_place ? b.x + b.w / 2 : thirds(3LL * (2LL * b.x + b.w), view_width);
    }
    return;
  }
  for (int i = 0; i < count; ++i) parent[i] = i;
  for (int j = 0; j < count; ++j) {
    const WsUiGroupBox& a = boxes[j];
    for (int l = j + 1; l < count; ++l) {
      const WsUiGroupBox& b = boxes[l];
      const bool x_overlap = a.x < b.x + b.w && b.x < a.x + a.w;
      const int vgap = gap(a.y, a.y + a.h, b.y, b.y + b.h);
      const int hgap = gap(a.x, a.x + a.w, b.x, b.x + b.w);
      const bool join = (x_overlap && vgap <= kTouchGap) || (a.key == b.key && hgap <= kJoinGap) ||
                        (l == j + 1 && hgap <= kJoinGap && vgap <= kTouchGap);
      if (!join) continue;
      const int rj = find(parent, j), rl = find(parent, l);
      if (rj != rl) parent[rl] = rj;
    }
  }
  for (int i = 0; i < count; ++i) {
    const int root = find(parent, i);
    int left = boxes[i].x, right = boxes[i].x + boxes[i].w;
    for (int k = 0; k < count; ++k) {
      if (find(parent, k) != root) continue;
      left = std::min(left, boxes[k].x);
      right = std::max(right, boxes[k].x + boxes[k].w);
    }
    boxes[i].group = root;
    boxes[i].anchor = in_place ? left + (right - left) / 2 : thirds(3LL * (left + right), view_width);
  }
  std::free(parent);
}

}  // extern "C"
