// Debug commands that read the guest CPU's registers, read and write guest
// memory through the bus, read VRAM pixels and report the GPU's state.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_exceptions.h"
#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_hooks.h"
#include "diag/debug_server_internal.h"
#include "enhance/widescreen.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "support/frame_count.h"

namespace {

// An integer field by the integer rule, else the default.
}  // namespace

// The registers; pc is where the guest stands now (psx_guest_pc_now), since
// compiled code keeps the context's pc 0 while it runs.
void handle_get_registers(int id, const char*) {
  // The CPU pointer can be null, so it is tested before any register is read, and the client gets
  // an error instead of a dump.
  const CPUState* cpu = debug_server_cpu();
  if (cpu == nullptr) {
    debug_send_error(id, "no cpu");
    return;
  }
  // The reply is built whole in one heap block and freed after sending. Its largest part, the
  // register array, takes 32 quoted values of 12 characters plus 31 commas, 415 characters in all,
  // so 4096 bytes leave ample room for the rest.
  char* buf = static_cast<char*>(std::malloc(4096));
  if (buf == nullptr) {
    debug_send_error(id, "alloc failed");
    return;
  }
  // n is the count of characters written so far. Each later append starts at buf + n and is
  // limited to 4096 - n, so n has to grow with every append that another one follows.
  int n = std::snprintf(buf, 4096, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", id,
                        static_cast<unsigned long long>(frame_count()));
  // The values go out as strings because JSON has no hexadecimal numbers. The comma is written
  // before each value except the first.
  for (int r = 0; r < 32; ++r) n += std::snprintf(buf + n, 4096 - size_t(n), "%s\"0x%08X\"", r ? "," : "", cpu->gpr[r]);
  // In the MIPS numbering, COP0 registers 12, 13 and 14 are Status, Cause and EPC. i_stat and
  // i_mask do not come from the CPU context but are read as globals.
  std::snprintf(buf + n, 4096 - size_t(n),
                "],\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\","
                "\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                cpu->hi, cpu->lo, cpu->cop0[12], cpu->cop0[13], cpu->cop0[14], i_stat, i_mask,
                psx_guest_pc_now(cpu));
  debug_server_send_line(buf);
  std::free(buf);
}

// Reads len bytes one by one, starting at addr, and returns them as two hex digits each in address
// order. Only addr is required; without len a single byte is read.
void handle_read_ram(int id, const char* req) {
  uint32_t addr = 0;
  if (!json_get_hex(req, "addr", &addr)) {
    debug_send_error(id, "missing addr");
    return;
  }
  long long len = json_get_int_or(req, "len", 1);
  // A zero or negative length becomes 1 and an oversized one becomes the RAM size. The reply's len
  // field shows the adjusted value, so a client should trust that and not its own request.
  if (len < 2) len = 1;
  if (len > static_cast<long long>(g_psx_ram_size)) len = g_psx_ram_size;
  // Two digits per byte, with 256 spare bytes for the JSON prefix, the closing quote and brace,
  // and the terminator. A length of 16 gives 16 * 2 + 256 = 288 bytes. The digit loop below does
  // no bounds check of its own and relies on this size.
  const size_t cap = size_t(len) * 2 + 256;
  char* buf = static_cast<char*>(std::malloc(cap));
  if (buf == nullptr) {
    debug_send_error(id, "alloc failed");
    return;
  }
  int n = std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id, addr, int(len));
  static const char kHex[] = "0123456789abcdef";
  char* p = buf + n;
  for (long long i = 0; i < len; ++i) {
    // The mask keeps b >> 4 within 0..15, the range of kHex. Byte 0x3C gives digits 3 and 12,
    // written as "3c". The address is computed in 32 bits, so a range running past 0xFFFFFFFF
    // continues at 0.
    const uint32_t b = psx_read_byte(addr + uint32_t(i)) & 0xFF;
    *p++ = kHex[b >> 4];
    *p++ = kHex[b & 15];
  }
  *p++ = '"';
  *p++ = '}';
  *p = '\0';
  debug_server_send_line(buf);
  std::free(buf);
}

// Writes one byte. Both fields are checked before the write, so a request lacking either of them
// leaves guest memory untouched.
void handle_write_ram(int id, const char* req) {
  uint32_t addr = 0;
  uint32_t val = 0;
  if (!json_get_hex(req, "addr", &addr)) {
    debug_send_error(id, "missing addr");
    return;
  }
  if (!json_get_hex(req, "val", &val)) {
    debug_send_error(id, "missing val");
    return;
  }
  // Only the low eight bits are stored: a val of 0x1234 writes 0x34.
  psx_host_write_byte(addr, val & 0xFF);
  send_ok(id);
}

// Returns count 32-bit words as an array of hex strings, 16 words if no count is given. The count
// is brought into 1..256 rather than refused, and the length of the array tells the client how
// many words it got.
void handle_mem_words(int id, const char* req) {
  uint32_t addr = 0;
  if (!json_get_hex(req, "addr", &addr)) {
    debug_send_error(id, "missing addr");
    return;
  }
  long long count = json_get_int_or(req, "count", 16);
  if (count < 2) count = 1;
  if (count > 256) count = 256;
  // One entry takes at most 13 characters, a comma and a quoted 10-character value, so 32 bytes
  // per word is generous. The default of 16 words allocates 16 * 32 + 256 = 768 bytes.
  const size_t cap = size_t(count) * 32 + 256;
  char* buf = static_cast<char*>(std::malloc(cap));
  if (buf == nullptr) {
    debug_send_error(id, "oom");
    return;
  }
  int n = std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, addr);
  for (long long i = 0; i < count; ++i) {
    // Words lie four bytes apart: from 0x80010000 a count of 3 reads 0x80010000, 0x80010004 and
    // 0x80010008.
    n += std::snprintf(buf + n, cap - size_t(n), "%s\"0x%08X\"", i ? "," : "", psx_read_word(addr + uint32_t(4 * i)));
  }
  std::snprintf(buf + n, cap - size_t(n), "]}");
  debug_server_send_line(buf);
  std::free(buf);
}

// Returns a w by h rectangle of 16-bit VRAM pixels as one unbroken hex string, row after row, four
// digits per pixel. Pixel (col, row) of the rectangle therefore starts at character (row * w +
// col) * 4, using the w from the reply.
void handle_vram_peek(int id, const char* req) {
  const int x = int(json_get_int_or(req, "x", 0));
  const int y = int(json_get_int_or(req, "y", 0));
  long long w = json_get_int_or(req, "w", 8);
  long long h = json_get_int_or(req, "h", 1);
  // Both sides are brought into 1..128, which bounds the buffer below at 128 * 128 * 4 + 1 = 65537
  // bytes.
  if (w < 2) w = 1;
  if (w > 128) w = 128;
  if (h < 2) h = 1;
  if (h > 128) h = 128;
  const size_t cap = size_t(w * h * 4 + 1);
  char* hex = static_cast<char*>(std::malloc(cap));
  if (hex == nullptr) {
    debug_send_error(id, "alloc failed");
    return;
  }
  size_t n = 0;
  for (long long row = 0; row < h; ++row) {
    for (long long col = 0; col < w; ++col) {
      // The sum is made in 64 bits, so an x or y near the int limit cannot overflow before the
      // range test.
      const long long px = x + col;
      const long long py = y + row;
      // Coordinates outside the 1024 by 512 VRAM are not passed to the GPU and read as zero; they
      // do not wrap. With x = 1020 and w = 8, the last four pixels of each row come back as 0000.
      const uint16_t v =
          (px >= 0 && px < 1024 && py >= 0 && py < 512) ? gpu_vram_peek(uint32_t(px), uint32_t(py)) : uint16_t(0);
      // The limit of 5 covers four digits and a terminator. n advances by 4, so the next pixel
      // overwrites that terminator.
      std::snprintf(hex + n, 5, "%04x", v);
      n += 4;
    }
  }
  hex[n] = '\0';
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"%s\"}", id, x, y, int(w),
                        int(h), hex);
  std::free(hex);
}

// The eight counters are identified only by their index in s. The order of the names in the format
// string must match the order in which psx_kernel_bless_stats fills the array.
void handle_kernel_bless(int id, const char*) {
  uint64_t s[8];
  psx_kernel_bless_stats(s);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,"
      "\"verifies\":%llu,\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}",
      id, (unsigned long long)s[0], (unsigned long long)s[1], (unsigned long long)s[2], (unsigned long long)s[3],
      (unsigned long long)s[4], (unsigned long long)s[5], (unsigned long long)s[6], (unsigned long long)s[7]);
}

// Gathers display, CRTC, GP0, draw area and widescreen values through separate getters, then sends
// them as one nested JSON object.
void handle_gpu_state(int id, const char*) {
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  int x1 = 0, x2 = 0, y1 = 0, y2 = 0, hres1 = 0, hres2 = 0;
  gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &hres1, &hres2);
  const uint32_t gpustat = gpu_read_gpustat();
  uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
  gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
  GpuDrawArea area;
  gpu_get_draw_area(&area);
  WidescreenDebugInfo ws{};
  gpu_ws_get_debug(&ws);
  // The conditional applies to the whole "or" expression: the result is 1 when either side of
  // split_trace_this is nonzero, and 0 when both are zero.
  const int split_active = split_trace_this.left != 0 || split_trace_this.right != 0 ? 1 : 0;
  using ull = unsigned long long;
  // Arguments are matched to the format by position alone, so a new field must be added at the
  // same place in both lists. The casts to ull make 64-bit counters fit %llu on platforms where
  // uint64_t is unsigned long. depth is derived from depth24, as 24 or 15, and aspect_cone[0] to
  // [7] supply the eight counters from calls to queue_reject.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,\"screen_offset_y\":%d,"
      "\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%u,%u],\"v_display\":[%u,%u],\"hres1\":%u,"
      "\"hres2\":%u,\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,"
      "\"gp0_env\":%llu,\"gp0_copy\":%llu,\"draw_area\":[%u,%u,%u,%u],\"draw_offset\":[%d,%d],"
      "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},"
      "\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
      "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,\"view_left\":%d,"
      "\"view_right\":%d,\"view_shift\":%d,\"view_padding\":[%d,%d],\"bg2d_generations\":%u,\"cur_frame\":%llu,"
      "\"last_tag_frame\":%u,\"last_3d_frame\":%u,\"gte_verts\":%u,\"last_world3d_frame\":%u,\"ovh_prims\":%u,"
      "\"last_ovh_frame\":%u,\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%u,"
      "\"candidates\":%llu,\"transforms\":%llu},\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,"
      "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
      "\"outside_reject\":%llu,\"queue_reject\":%llu,\"queue_highwater\":[%u,%u,%u]},\"terrain_angle\":{"
      "\"calls\":%llu,\"identity_43\":%llu,\"max_vanilla\":%u,\"max_widened\":%u},\"backdrop\":{\"veto\":%d,"
      "\"eval_frame\":%u,\"rects\":%u,\"full\":%d,\"short\":%d,\"x\":[%d,%d],\"reveal\":%d,\"canon_pct\":%u,"
      "\"left_pct\":%u,\"right_pct\":%u,\"last_short\":%u,\"evaluations\":%llu,\"short_frames\":%llu}}}",
      id, d.display_x, d.display_y, d.width, d.height, d.screen_offset_y, d.depth24 ? 24 : 15, d.depth24, d.disabled,
      unsigned(x1), unsigned(x2), unsigned(y1), unsigned(y2), unsigned(hres1), unsigned(hres2), gpustat,
      ull(gpu_get_gp0_count()), ull(nop), ull(fill), ull(draw), ull(env), ull(copy), unsigned(area.left),
      unsigned(area.top), unsigned(area.right), unsigned(area.bottom), area.offset_x, area.offset_y, split_active,
      int(split_recent_left_age), int(split_recent_right_age), ws.configured, ws.active, ws.game_mode,
      ws.present_native_43, ws.x_margin, ws.activation_margin, ws.xnum, ws.xden, ws.mode, ws.nw_extra,
      ws.view_anchor, ws.view.x0, ws.view.x1, ws.view.shift, ws.view.pad_left, ws.view.pad_right,
      ws.bg2d_generations, ull(ws.cur_frame), ws.last_tag_frame, ws.last_3d_frame, ws.gte_verts,
      ws.last_world3d_frame, ws.ovh_prims, ws.last_ovh_frame, ws.auto_ui_configured, ws.auto_ui_in_place,
      ws.auto_ui_dense, unsigned(ws.auto_ui_ot_rank), ull(ws.auto_ui_candidates), ull(ws.auto_ui_transforms),
      ull(ws.aspect_cone[0]), ull(ws.aspect_cone[1]), ull(ws.aspect_cone[2]), ull(ws.aspect_cone[3]),
      ull(ws.aspect_cone[4]), ull(ws.aspect_cone[5]), ull(ws.aspect_cone[6]), ull(ws.aspect_cone[7]),
      ws.aspect_cone_queue_highwater[0], ws.aspect_cone_queue_highwater[1], ws.aspect_cone_queue_highwater[2],
      ull(ws.angle_calls), ull(ws.angle_identity_43), ws.angle_max_vanilla, ws.angle_max_widened, ws.backdrop_veto,
      ws.backdrop_eval_frame, ws.backdrop_rects, ws.backdrop_full, ws.backdrop_short, ws.backdrop_x_min,
      ws.backdrop_x_max, ws.backdrop_reveal, ws.backdrop_canon_pct, ws.backdrop_left_pct, ws.backdrop_right_pct,
      ws.backdrop_last_short, ull(ws.backdrop_evaluations), ull(ws.backdrop_short_frames));
}
