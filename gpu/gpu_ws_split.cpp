// Vertical split-screen detection and the census dump. The detector notes,
// at every draw-area command, whether the draw area is the display's left or
// right half (the GPU front ages the notes once per VBlank); a split is
// reported while both halves were seen within the last 8 frames, optionally
// confirmed by a guest word. The census of draw commands that the GPU front
// records is written to a CSV file for a range of frames.
#include <cstdio>
#include <string>

#include <unistd.h>

#include "gpu/gpu.h"
#include "gpu/gpu_decode_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"

using namespace ws_internal;

extern "C" {

void split_trace_note_draw_area(void) {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  const int x0 = info.display_x, y0 = info.display_y, w = info.width, h = info.height;
  if (info.depth24 || info.disabled || w < 256 || h < 128 || (w & 1) != 0 || x0 + w > 1024 || y0 + h > 512) return;
  const int left = static_cast<int>(draw_area_left), right = static_cast<int>(draw_area_right);
  const int top = static_cast<int>(draw_area_top), bottom = static_cast<int>(draw_area_bottom);
  if (right <= left || bottom <= top) return;
  const int f = w < 288 ? 8 : w / 32;
  const int c = x0 + w / 2;
  GpuSplitTrace& t = split_trace_this;
  if ((t.disp_w != 0 || t.disp_h != 0) && (t.disp_w != w || t.disp_h != h)) t.left = t.right = 0;
  t.disp_w = static_cast<uint16_t>(w);
  t.disp_h = static_cast<uint16_t>(h);
  if (left <= x0 + f && right >= c - f - 1 && right <= c + f - 1) t.left = 1;
  if (left >= c - f && left <= c + f && right >= x0 + w - f - 1) t.right = 1;
}

int gpu_last_frame_vertical_split_screen(void) { return split_showing() ? 1 : 0; }

void gpu_vertical_split_debug(int* active, int* left_age, int* right_age) {
  if (active) *active = gpu_last_frame_vertical_split_screen();
  if (left_age) *left_age = split_recent_left_age;
  if (right_age) *right_age = split_recent_right_age;
}

uint64_t gpu_ws_census_seq(void) {
  uint64_t total = 0;
  gpu_ws_census_ring(&total);
  return total;
}

int gpu_ws_census_dump(uint32_t first, uint32_t last, const char* path) {
  uint64_t total = 0;
  const GpuWsCensusRecord* ring = gpu_ws_census_ring(&total);
  if (ring == nullptr) return 0;
  if (path == nullptr || path[0] == '\0') return -1;
  // Written to a temporary name and renamed over the target, so a failed
  // dump never leaves half a file.
  const std::string tmp = std::string(path) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return -1;
  bool ok = std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", f) >= 0;
  const uint64_t n = total < GPU_WS_CENSUS_RECORDS ? total : GPU_WS_CENSUS_RECORDS;
  int rows = 0;
  for (uint64_t s = total - n; s < total && ok; ++s) {
    const GpuWsCensusRecord& r = ring[s & (GPU_WS_CENSUS_RECORDS - 1)];
    if (r.frame < first || r.frame > last) continue;
    ok = std::fprintf(f, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", r.frame, r.source,
                      static_cast<int16_t>(r.scratch_176), static_cast<int16_t>(r.scratch_186), r.x, r.y, r.xmin, r.xmax,
                      static_cast<int16_t>(r.draw_area_left), r.opcode, r.tagged) >= 0;
    ++rows;
  }
  ok = std::fflush(f) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), path) != 0) {
    ::unlink(tmp.c_str());
    return -1;
  }
  return rows;
}

}  // extern "C"
