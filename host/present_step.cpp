/*
 * Takes one finished guest frame to the screen. Early gates may drop or hold it, and a display
 * that is off gets a blank picture. Otherwise the frame's facts are gathered, present_route picks
 * a path from them, and the installed renderer table shows the picture directly if it can. If not,
 * the picture is built in the shared CPU pixel buffer, cropped for netplay, perhaps smoothed or
 * blended, and given to OpenGL's CPU present or to SDL. present_step_reset clears the state that
 * links one frame to the next.
 */
#include "host/present_step.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/mdec.h"
#include "diag/gpu_timeline.h"
#include "diag/latency_ring.h"
#include "diag/present_counters.h"
#include "enhance/widescreen.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "host/host_frame.h"
#include "host/host_objects.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/netplay_glue.h"
#include "host/netplay_present_switch.h"
#include "host/present_records.h"
#include "host/present_shot.h"
#include "host/present_staging.h"
#include "host/startup_state.h"
#include "host/sdl/sdl_adapter.h"
#include "state/netplay.h"

HostRect s_sw_hold_src = {0, 0, 0, 0};
HostRect s_sw_hold_dst = {0, 0, 0, 0};
bool s_sw_hold_valid = false;
bool s_disabled_frame_presented = false;
bool s_force_present_after_load = false;
uint64_t g_present_blank_count = 0;

namespace {

uint64_t sdl_counter(void) { return sdl::GetPerformanceCounter(); }

int s_sw_scale_nearest = -1;
int s_blend_cfg = -1;
constexpr size_t kBlendMax = 0x50000;
uint32_t* s_prev_buf = nullptr;
size_t s_prev_px = 0;
std::vector<uint32_t> s_black_pad;

bool netplay_flags(void) { return s_netplay_sw_gpu_locked || s_netplay_gl_present || s_netplay_sim_native_scale; }

bool blend_enabled(void) {
  if (s_blend_cfg < 0) {
    const char* v = std::getenv("PSX_FRAME_BLEND");
    s_blend_cfg = (v != nullptr && v[0] == '1') ? 1 : 0;
  }
  return s_blend_cfg == 1;
}

void frame_blend(uint32_t* px, size_t n) {
  if (n > kBlendMax) return;
  if (s_prev_buf == nullptr) {
    s_prev_buf = static_cast<uint32_t*>(std::malloc(kBlendMax * sizeof(uint32_t)));
    if (s_prev_buf == nullptr) return;
  }
  // A picture of a new size has no partner, so it is only stored. present_step_reset zeroes
  // s_prev_px to force this path, which keeps a frame from before the reset out of the blend.
  if (n != s_prev_px) {
    std::memcpy(s_prev_buf, px, n * 4);
    s_prev_px = n;
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    const uint32_t cur = px[i];
    px[i] = ((cur >> 1) & 0x7F7F7Fu) + ((s_prev_buf[i] >> 1) & 0x7F7F7Fu) + 0xFF000000u;
    // Store the unblended pixel; keeping the blend would let old frames trail on through later
    // ones.
    s_prev_buf[i] = cur;
  }
}

// The blank picture of a display-off period.
void present_blank(void) {
  ++g_present_blank_count;
  const GpuBackend* const table = gr_current_table();
  if ((g_gl_active || g_vk_active) && table->present_blank != nullptr) {
    table->present_blank();
    return;
  }
  if (sdl_renderer == nullptr && ensure_sw_sdl_present() != 0) return;
  sdl::SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
  sdl::RenderClear(sdl_renderer);
  host_osd_draw_sdl(sdl_renderer);
  sdl::RenderPresent(sdl_renderer);
  host_osd_present_done();
}

// Shows a frame on the route's renderer through the installed table; false
// when the route is the CPU picture, or the table lacks the present the
// route needs (the CPU picture then follows).
bool present_by_renderer(const GpuBackend* table, const PresentRoute& route, const GpuDisplayInfo& info,
                         int width, int picture_h) {
  switch (route.kind) {
    case PresentRouteKind::kGlVram:
    case PresentRouteKind::kVkVram:
      if (table->present_vram == nullptr) return false;
      table->present_vram(route.x, route.y, route.w, route.h, g_video_aa, route.flag43);
      return true;
    case PresentRouteKind::kGlWide:
      return table->present_wide != nullptr && table->present_wide(route.x, route.y, route.h, g_video_aa) != 0;
    case PresentRouteKind::kVkCpu24:
      if (table->present_cpu == nullptr) return false;
      // Staging writes full_height rows into the shared buffer, so its capacity must have been
      // ensured first; host_present_frame does that before routing.
      depth24_stage_scanout(&info, sdl_pixel_buf, width);
      table->present_cpu(sdl_pixel_buf, width, picture_h, 0, route.flag43, 0, 0);
      return true;
    case PresentRouteKind::kVkWide:
      if (table->present_vram == nullptr) return false;
      // Unlike the OpenGL wide route, a failed wide present is answered here with the plain VRAM
      // present at the same width, so the frame does not go on to the CPU picture.
      if (table->present_wide == nullptr || table->present_wide(route.x, route.y, route.h, g_video_aa) == 0)
        table->present_vram(route.x, route.y, width, info.height, g_video_aa, route.flag43);
      return true;
    case PresentRouteKind::kCpu:
      break;
  }
  return false;
}

void upload_rows(const uint32_t* px, int w, int h, int dst_row) {
  const sdl::Rect r{0, dst_row, w, h};
  sdl::UpdateTexture(sdl_texture, &r, px, w * 4);
}

// The SDL presenter's part of a CPU picture.
bool present_sdl(const uint32_t* px, int wp, int hp, int picture_h, bool is_43, bool depth24, const GpuDisplayInfo& info) {
  if ((sdl_renderer == nullptr || sdl_texture == nullptr) && ensure_sw_sdl_present() != 0) return false;
  if (!ensure_sdl_present_texture(std::max(wp, 1), std::max(hp, 1))) return false;
  if (wp > 0 && hp > 0) upload_rows(px, wp, hp, 0);
  gpu_timeline_note(6, 3, uint32_t(info.display_y) << 16 | uint32_t(info.display_x & 0xFFFF));
  const int p = netplay_flags() ? 1 : std::max(1, g_video_scale);
  // The texture may be taller than the picture and still hold rows of an earlier one; a black row
  // below keeps linear filtering from drawing them into the bottom edge.
  if (wp > 0 && hp > 0 && hp < p * 576) {
    if (s_black_pad.size() < size_t(wp)) s_black_pad.assign(size_t(wp), 0xFF000000u);
    upload_rows(s_black_pad.data(), wp, 1, hp);
  }
  const int L = is_43 ? p * 640 : g_logical_w;
  // With a logical width of 854 and p = 1, a 4:3 picture is 640 wide and starts at x = 107.
  HostRect dst{(g_logical_w - L) / 2, 0, L, p * 480};
  if (is_43 && picture_h >= 1 && picture_h <= 239) {
    // Short pictures keep their proportion to 240 lines: 224 lines at p = 1 become 448 rows, with
    // 16 black rows above and below.
    dst.h = std::max(1, picture_h * p * 480 / 240);
    dst.y = (p * 480 - dst.h) / 2;
  }
  const int nearest = (depth24 || !g_video_aa) ? 1 : 0;
  if (nearest != s_sw_scale_nearest) {
    sdl::SetTextureScaleMode(sdl_texture, nearest ? sdl::SCALEMODE_NEAREST : sdl::SCALEMODE_LINEAR);
    s_sw_scale_nearest = nearest;
  }
  sdl::SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
  sdl::RenderClear(sdl_renderer);
  const HostRect src{0, 0, wp, hp};
  const sdl::FRect fs{float(src.x), float(src.y), float(src.w), float(src.h)};
  const sdl::FRect fd{float(dst.x), float(dst.y), float(dst.w), float(dst.h)};
  sdl::RenderTexture(sdl_renderer, sdl_texture, &fs, &fd);
  host_osd_draw_sdl(sdl_renderer);
  // Read back after the OSD is drawn, so it is in the shot, and before RenderPresent, after which
  // SDL no longer guarantees the back buffer's contents.
  present_take_sdl_screenshot(sdl_renderer);
  s_sw_hold_src = src;
  s_sw_hold_dst = dst;
  s_sw_hold_valid = true;
  latency_ring_mark(2);
  const uint64_t t0 = g_present_counter();
  sdl::RenderPresent(sdl_renderer);
  const uint64_t t1 = g_present_counter();
  latency_ring_mark(3);
  netplay_note_present();
  host_osd_present_done();
  // Slow-present guard: three presents slower than 250 ms drop vsync.
  const uint64_t freq = sdl::GetPerformanceFrequency();
  const uint64_t ms = freq != 0 ? (t1 - t0) * 1000u / freq : 0;
  // Whole milliseconds are compared, so 250.9 ms does not count. A fast present does not clear the
  // count, so the three need not be consecutive; if switching vsync off fails, the next slow
  // present tries again.
  if (ms >= 251 && !g_present_vsync_disabled) {
    g_present_slow_count += 1;
    if (g_present_slow_count >= 3 && sdl::SetRenderVSync(sdl_renderer, 0)) g_present_vsync_disabled = 1;
  }
  return true;
}

}  // namespace

// Differences are divided by SDL's performance frequency, so a replacement must count at that rate
// for the slow-present times to hold.
uint64_t (*g_present_counter)(void) = sdl_counter;

void present_take_sdl_screenshot(sdl::Renderer* renderer) {
  char path[512];
  // Taking the request clears it, so from here on each path must end in present_shot_done, with ok
  // left at 0 on failure, or the requester sees no sequence change.
  if (!present_shot_take(path, int(sizeof path))) return;
  int ok = 0;
  sdl::Surface* shot = sdl::RenderReadPixels(renderer, nullptr);
  sdl::Surface* rgb = shot != nullptr ? sdl::ConvertSurface(shot, sdl::PIXELFORMAT_RGB24) : nullptr;
  int w = 0, h = 0, pitch = 0;
  void* pixels = nullptr;
  if (rgb != nullptr && sdl::GetSurfaceData(rgb, &w, &h, &pitch, &pixels) && w > 0 && h > 0) {
    std::vector<uint8_t> packed;
    try {
      packed.resize(size_t(w) * size_t(h) * 3);
    } catch (...) {
      packed.clear();
    }
    if (!packed.empty()) {
      for (int y = 0; y < h; ++y) {
        std::memcpy(packed.data() + size_t(y) * size_t(w) * 3, static_cast<const uint8_t*>(pixels) + size_t(y) * size_t(pitch),
                    size_t(w) * 3);
      }
      ok = png_write_file(path, packed.data(), w, h);
    }
  }
  sdl::DestroySurface(rgb);
  sdl::DestroySurface(shot);
  present_shot_done(ok);
}

// Depends on its argument alone, so the order of the tests is the whole policy: with OpenGL
// presenting from VRAM, a game's local view wins, then a split-screen half, then the wide surface,
// then the plain picture.
PresentRoute present_route(const PresentFacts& f) {
  const GpuDisplayInfo& info = f.info;
  const int flag43 = (f.native43 || f.projection) ? 1 : 0;
  const bool gl_vram = f.gl_active && !f.gl_fbo_present;
  if (gl_vram && f.local) {
    return {PresentRouteKind::kGlVram, info.display_x + f.view.x, info.display_y + f.view.y, f.view.w, f.view.h, 1};
  }
  if (gl_vram && !f.depth24) {
    if (f.slot >= 0 && !f.wide_split) {
      // The local half straight from VRAM; the right half starts where a
      // left half of width / 2 would end on an odd width.
      const int x = info.display_x + (f.slot == 1 ? f.width - f.width / 2 : 0);
      // A width of 641 gives two halves of 320; the right one starts at column 321, so it ends on
      // the picture's last column.
      return {PresentRouteKind::kGlVram, x, info.display_y, f.width / 2, info.height, 0};
    }
    if (f.wide) {
      const int x = f.wide_split ? f.split_base_x : info.display_x;
      return {PresentRouteKind::kGlWide, x, info.display_y, f.width, info.height, 0};
    }
    return {PresentRouteKind::kGlVram, info.display_x, info.display_y, f.width, info.height, flag43};
  }
  if (f.vk_active && !f.gl_active && f.slot < 0) {
    if (f.depth24) return {PresentRouteKind::kVkCpu24, 0, 0, f.width, f.picture_h, f.native43 ? 1 : 0};
    if (f.wide) return {PresentRouteKind::kVkWide, info.display_x, info.display_y, f.width, info.height, flag43};
    return {PresentRouteKind::kVkVram, info.display_x, info.display_y, f.width, info.height, flag43};
  }
  return {PresentRouteKind::kCpu, 0, 0, 0, 0, 0};
}

namespace {

// Highest valid simulation tick let through so far; it only rises until present_step_reset.
uint32_t s_netplay_present_sim_watermark = 0;

bool sim_tick_valid(uint32_t tick) { return tick != 0 && tick != 0xFFFFFFFFu; }

// While netplay resimulates, a frame is shown live only when it moves past
// the last presented simulation tick (or a replay catch-up asks for it);
// otherwise the last picture is held. Returns true when the frame goes on.
bool netplay_resim_gate(void) {
  if (psx_netplay_is_resimulating()) {
    const int remaining = psx_netplay_rb_confirmed_remaining();
    const uint32_t tick = psx_netplay_sim_tick();
    if (psx_netplay_rb_fmv_media_active()) {
      netplay_hold_last_present_tick();
      return false;
    }
    // With a watermark of 100, replayed ticks up to 100 are held unless the catch-up asks for
    // them, and tick 101 goes out.
    const bool live = (sim_tick_valid(tick) && tick > s_netplay_present_sim_watermark) ||
                      netplay_replay_catchup_should_live_present(uint32_t(remaining));
    if (!live) {
      netplay_hold_last_present_tick();
      return false;
    }
  }
  const uint32_t tick = psx_netplay_sim_tick();
  if (sim_tick_valid(tick) && tick > s_netplay_present_sim_watermark) s_netplay_present_sim_watermark = tick;
  return true;
}

// Moves the rectangle (x, y, w, h) of a picture with rows of `stride`
// pixels to the start of the buffer, rows packed.
void pack_local_view(uint32_t* px, int stride, const HostRect& r) {
  // Packing in place relies on going top to bottom: each destination row ends no later than the
  // next source row starts, so rows still to be moved stay intact. memmove is needed because a
  // row's source and destination can overlap.
  for (int row = 0; row < r.h; ++row) {
    std::memmove(px + size_t(row) * size_t(r.w), px + size_t(r.y + row) * size_t(stride) + size_t(r.x),
                 size_t(r.w) * sizeof(uint32_t));
  }
}

}  // namespace

bool host_present_frame(void) {
  // Frames stopped by either gate return before the flags below are cleared, so a present forced
  // by a state load carries over to the next frame that passes.
  if (gpu_depth24_present_hold_tick()) return false;
  if (!netplay_resim_gate()) return false;
  const GpuBackend* const table = gr_current_table();
  if (s_force_present_after_load && g_gl_active && table->flush_cpu_uploads != nullptr) table->flush_cpu_uploads();

  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  // Runs before the display-off exit, so a frame with 24-bit off re-arms the movie blank even when
  // no picture is shown.
  depth24_cutover_tick(info.depth24);

  if (info.disabled || info.width == 0 || info.height == 0) {
    if (g_smooth_60_state.valid) smooth_60_reset();
    present_ring_commit(0, info.width, info.height, 0);
    // One blank serves a whole off period; later off frames only leave a ring record and still
    // return true. A state load forces another, since the screen may still show the picture from
    // before it.
    if (!s_disabled_frame_presented || s_force_present_after_load) {
      s_disabled_frame_presented = true;
      s_force_present_after_load = false;
      present_blank();
    }
    return true;
  }

  s_disabled_frame_presented = false;
  s_force_present_after_load = false;
  PresentFacts f{};
  f.info = info;
  f.gl_active = g_gl_active;
  f.gl_fbo_present = g_gl_fbo_present;
  f.vk_active = g_vk_active;
  f.depth24 = info.depth24 != 0;
  f.picture_h = (f.depth24 && info.full_height != 0) ? info.full_height : info.height;
  f.native43 = f.depth24 || g_ws_engaged == 1 || gpu_ws_present_native_43();
  const bool depth24 = f.depth24;
  const bool native43 = f.native43;
  const int H = f.picture_h;
  if (g_gl_active && table->set_interpolation_suspended != nullptr)
    table->set_interpolation_suspended((native43 || mdec_recently_active(2)) ? 1 : 0);

  // Netplay views: a game's own local view, or one half of a split screen.
  const bool can_wide = g_ws_engaged != 1 && ws_native_wide_active() && gr_wide_supported();
  f.local = netplay_game_local_view(&info, &f.view.x, &f.view.y, &f.view.w, &f.view.h);
  f.slot = f.local ? -1 : netplay_local_viewport_slot();
  f.wide_split = f.slot >= 0 && can_wide && gpu_ws_netplay_local_viewport_width() > 0;
  if (f.wide_split) f.split_base_x = gpu_ws_netplay_local_viewport_base_x();
  // A split view is wide only if the widescreen layer gives that half its own width; otherwise the
  // normal picture is built and cropped.
  f.wide = !native43 && can_wide && !f.local && (f.slot < 0 || f.wide_split);
  f.width = f.wide ? (f.wide_split ? gpu_ws_netplay_local_viewport_width() : info.width + ws_nw_extra()) : info.width;
  const bool wide = f.wide;
  const int width = f.width;

  const int s = std::clamp(std::max(gr_scale(), g_video_scale), 1, 4);
  // Room for the scaled picture: 640 x 480 at scale 2 needs 1228800 pixels. The greater height
  // counts because the branches below use either.
  const size_t need = size_t(width) * size_t(std::max(H, info.height)) * size_t(s) * size_t(s);
  if (!ensure_sdl_pixel_buf_capacity(need)) return false;

  if (g_ws_engaged == 1) {
    f.projection = false;
  } else if (!g_netplay_local_viewport || g_netplay_local_viewport_projection) {
    f.projection = g_ws_native_wide != 0;
  } else {
    f.projection = g_ws_projection_mode == 2;
  }
  const bool projection = f.projection;
  // The kind is a forecast made before presenting; rec is kept so that a failed wide render can
  // correct it.
  PresentRingRecord* rec = present_ring_commit(native43 ? 1 : (wide ? 2 : 3), info.width, H, width);

  const PresentRoute route = present_route(f);
  if (present_by_renderer(table, route, info, width, H)) {
    netplay_note_present();
    return true;
  }
  // The CPU copy of VRAM must be current before OpenGL's picture is built
  // from it.
  if (g_gl_active && !depth24 && table->sync_cpu != nullptr) table->sync_cpu();

  // The CPU picture.
  int f_scale = 1;
  // Under OpenGL this stays 1 unless the wide surface is rendered below at the renderer's own
  // scale; otherwise a setting of 2 to 4 is used as it is, and 6 is cut to 4.
  if (netplay_flags() && !netplay_gl_dual_quality()) {
    f_scale = 1;
  } else if (!g_gl_active) {
    f_scale = (depth24 || g_video_scale < 2) ? 1 : std::min(g_video_scale, 4);
  }
  bool pic_wide = false;
  int wp = width;
  if (wide) {
    const int ws = gr_scale();
    const int x = f.wide_split ? f.split_base_x : info.display_x;
    // gr_scale() is not capped here, whereas the buffer was sized for at most 4, so the fit is
    // tested before rendering.
    const size_t fits = size_t(width) * size_t(ws) * size_t(info.height) * size_t(ws);
    if (fits <= sdl_pixel_buf_capacity &&
        gr_render_wide_display(sdl_pixel_buf, width * ws * 4, x, info.display_y, info.height) > 0) {
      pic_wide = true;
      f_scale = ws;
    } else {
      rec->kind = 3;
      rec->fallback = 1;
      rec->present_width = uint16_t(info.width);
      f.wide_split = false;
    }
  }
  if (!pic_wide) {
    wp = info.width;
    // 24-bit frames have f_scale 1 at this point, so they pass on to the staging branch.
    if (f_scale >= 2 && !netplay_flags()) {
      gr_render_display_hires(sdl_pixel_buf, wp * f_scale * 4, info.display_x, info.display_y, wp, info.height);
    } else if (depth24) {
      depth24_stage_scanout(&info, sdl_pixel_buf, wp);
    } else {
      for (int y = 0; y < info.height; ++y) {
        for (int x = 0; x < wp; ++x) sdl_pixel_buf[size_t(y) * size_t(wp) + size_t(x)] = gpu_display_pixel_argb(&info, x, y);
      }
    }
  }
  bool is_43 = native43 || (!pic_wide && projection);
  int Wp = wp * f_scale;
  int Hp = H * f_scale;
  if (f.local) {
    const HostRect r{f.view.x * f_scale, f.view.y * f_scale, f.view.w * f_scale, f.view.h * f_scale};
    pack_local_view(sdl_pixel_buf, Wp, r);
    Wp = r.w;
    Hp = r.h;
  } else if (crop_present_to_netplay_local_viewport(sdl_pixel_buf, &Wp, Hp)) {
    is_43 = false;
  }
  const bool sdl_presenter = !g_gl_active && !g_vk_active;
  // Comes after cropping so the stored picture has the size shown. It is called for ineligible
  // frames too, because that drops the stored picture.
  smooth_60_present(sdl_pixel_buf, Wp, Hp, sdl_presenter && !native43 && !depth24);
  // Left out while smoothing is on, as both would average the picture with its predecessor.
  if (sdl_presenter && blend_enabled() && !pic_wide && !depth24 && f_scale == 1 && !g_smooth_60fps) {
    frame_blend(sdl_pixel_buf, size_t(Wp) * size_t(Hp));
  }
  if (g_gl_active && table->present_cpu != nullptr) {
    table->present_cpu(sdl_pixel_buf, Wp, Hp, g_video_aa, is_43 ? 1 : 0, g_video_fmv_filter, depth24 ? 1 : 0);
    netplay_note_present();
    return true;
  }
  return present_sdl(sdl_pixel_buf, Wp, Hp, H, is_43, depth24, info);
}

// Makes the next frame start afresh: any valid tick passes the watermark, a display that is off is
// blanked again, and the scale mode is reapplied. The blend buffer and the cached PSX_FRAME_BLEND
// setting stay.
void present_step_reset(void) {
  s_netplay_present_sim_watermark = 0;
  s_sw_hold_valid = false;
  s_disabled_frame_presented = false;
  s_force_present_after_load = false;
  s_prev_px = 0;
  s_sw_scale_nearest = -1;
}
