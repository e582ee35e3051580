// The headless guest-program runner.
//
// It builds the CPU record, activates the bundled BIOS backend of the linked
// image, side-loads the executable (payload to RAM, BSS zeroed, pc, sp and gp
// from the header, ra 0), marks the image as code that arrived at run time
// and runs the guest through the scheduler. The programs reach the host through
// the BIOS call convention: B(3Dh) putchar and A(3Ah) exit are emulated here
// through the dispatcher's BIOS call-emulation hook; every other BIOS call is
// refused with a message, since the runner has no BIOS.
//
// A run on a disc also powers the devices on and mounts the image in the
// CD-ROM drive; the game counts as started at its entry, and every VBlank
// does the host frame's part of the overlay system.
#include "tests/guest/runner/guest_runner.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/ps1_exe_parser.h"
#include "core/psx_cycles.h"
#include "core/psx_bios_hle.h"
#include "core/psx_bios_registry.h"
#include "core/psx_dispatch.h"
#include "core/psx_icache.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "support/png_write.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "interp/dirty_ram_interp.h"
#include "interp/fntrace.h"
#include "interp/overlay_capture.h"
#include "support/frame_count.h"

namespace guest_runner {
namespace {

Result* s_result = nullptr;
bool s_echo = false;
bool s_finished = false;    // exit called, or the run was stopped
bool s_stop_wanted = false; // the cycle budget ran out
uint64_t s_stop_at = 0;
char s_message[256];

// Ends the run: the scheduler returns once the escape is taken.
[[noreturn]] void finish(int code, const char* error) {
  s_result->exit_code = code;
  s_result->error = error;
  s_finished = true;
  g_sched_escape = PsxSchedEscape{3, 0, 0};
  psx_scheduler_escape();
}

// Every dispatch passes through the BIOS call-emulation hook: the program's
// two BIOS calls are served here, other BIOS calls are refused, and a run
// over its cycle budget is stopped at this safe point.
int bios_call(CPUState* ctx, uint32_t phys) {
  if (s_stop_wanted) {
    std::snprintf(s_message, sizeof s_message, "guest did not exit within %llu cycles (pc 0x%08X)",
                  static_cast<unsigned long long>(s_stop_at), phys);
    finish(5, s_message);
  }
  if (phys != 0xA0 && phys != 0xB0 && phys != 0xC0) return 0;
  const uint32_t fn = ctx->gpr[9];
  if (phys == 0xB0 && fn == 0x3D) {
    const char c = char(ctx->gpr[4] & 0xFF);
    s_result->output.push_back(c);
    if (s_echo) std::fputc(c, stdout);
    return 1;
  }
  if (phys == 0xA0 && fn == 0x3A) finish(int(ctx->gpr[4]), "");
  std::snprintf(s_message, sizeof s_message, "unsupported BIOS call %X(%02Xh) from 0x%08X", phys >> 4, fn,
                ctx->gpr[31]);
  finish(3, s_message);
}

uint64_t s_budget_end = 0;
void cycle_sample(uint64_t count, uint32_t) {
  if (count >= s_budget_end) s_stop_wanted = true;
}

// The host frame's part of a VBlank on a disc run, as the program does it:
// the frame count, the auto-capture tick and the code provider's poll.
void disc_vblank(void) {
  frame_count_restore(frame_count() + 1);
  overlay_autocapture_tick();
  code_provider_poll_active();
}

CPUState s_ctx;

// disc: the image mounted for the run, or null for a run without devices
// beyond the timers and interrupts.
Result run_executable(const Velkarion::PS1Executable* exe, uint64_t max_cycles, bool echo, const char* disc) {
  Result result;
  s_result = &result;
  s_echo = echo;
  s_finished = false;
  s_stop_wanted = false;
  s_stop_at = max_cycles;

  memory_init("/dev/zero");  // no BIOS: the ROM reads as zeros
  psx_cycles_reset_for_boot();
  interrupts_init();
  timers_init();
  psx_icache_reset();
  if (disc != nullptr) {
    dma_init();
    mdec_init();
    sio_init();
    spu_init();
    cdrom_init(disc);
  }
  CPUState* ctx = &s_ctx;
  psx_cpu_state_reset(ctx);
  ctx->cop0[PSX_COP0_SR] = 0;
  memory_set_sr_ptr(&ctx->cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&ctx->cop0[PSX_COP0_CAUSE]);
  psx_bios_activate(psx_bios_bundled());

  const Velkarion::PS1ExeHeader& h = exe->header;
  uint8_t* ram = memory_get_ram_ptr();
  const uint32_t load = h.load_address() & 0x7FFFFFu;
  std::memcpy(ram + load, exe->payload.data(), exe->payload.size());
  if (h.bss_size() != 0) {
    const uint32_t bss = h.bss_address() & 0x7FFFFFu;
    const uint32_t n = std::min<uint32_t>(h.bss_size(), g_psx_ram_size - std::min(bss, g_psx_ram_size));
    std::memset(ram + bss, 0, n);
  }
  dirty_ram_mark_executable_range(load, uint32_t(exe->payload.size()));
  // The loaded image is the reference the code-change tracking compares
  // game text against: compiled code of a linked image runs only while RAM
  // still holds these bytes.
  static std::vector<uint8_t> s_text_reference;
  s_text_reference = exe->payload;
  dirty_ram_register_text_image(load, s_text_reference.data(), uint32_t(s_text_reference.size()));
  ctx->pc = h.entry_pc();
  ctx->gpr[28] = h.word(0x14);
  const uint32_t stack_base = h.word(0x30);
  ctx->gpr[PSX_REG_SP] = stack_base != 0 ? stack_base + h.word(0x34) : 0x801FFF00u;
  ctx->gpr[PSX_REG_RA] = 0;
  if (disc != nullptr) {
    // The game starts at its entry, where the run begins. The start drops
    // the loaded image's run-time-code marks (a game's own text is compiled
    // code); the runner has no compiled image, so its text is marked again
    // for the interpreter.
    fntrace_set_game_range(h.entry_pc(), 0);
    fntrace_mark_game_started(ctx);
    dirty_ram_mark_executable_range(load, uint32_t(exe->payload.size()));
    gpu_set_vblank_callback(disc_vblank);
  }

  const PsxBiosHleHook saved_hook = g_psx_bios_hle_hook;
  g_psx_bios_hle_hook = bios_call;
  const uint64_t insns_before = g_dirty_ram_insns_run;
  const uint64_t start = psx_get_cycle_count();
  s_budget_end = start + max_cycles;
  psx_cycle_sample_period = 1u << 16;
  psx_cycle_sample_hook = cycle_sample;
  psx_scheduler_run(ctx);
  psx_cycle_sample_hook = nullptr;
  psx_cycle_sample_period = 0;
  if (disc != nullptr) gpu_set_vblank_callback(nullptr);
  if (!s_finished) {
    result.exit_code = 4;
    result.error = "guest control ended without calling exit";
  }
  g_psx_bios_hle_hook = saved_hook;
  result.cycles = psx_get_cycle_count() - start;
  result.insns = g_dirty_ram_insns_run - insns_before;
  if (echo) std::fflush(stdout);
  s_result = nullptr;
  return result;
}

Result refused(const std::string& error) {
  Result r;
  r.exit_code = 2;
  r.error = error;
  return r;
}

}  // namespace

Result run_buffer(const std::vector<uint8_t>& data, uint64_t max_cycles, bool echo) {
  std::string error;
  const auto exe = Velkarion::PS1ExeParser::parse_buffer(data, error);
  return exe ? run_executable(&*exe, max_cycles, echo, nullptr) : refused(error);
}

const CPUState* last_context() { return &s_ctx; }

bool prepare_pictures(int scale) {
  if (scale < 1 || scale > 4) return false;
  gr_set_backend(0);
  gpu_init();
  gr_set_scale(scale);
  return gr_scale() == scale;
}

namespace {

// Converts rows of 0xFFRRGGBB pixels into the picture.
void to_picture(const std::vector<uint32_t>& px, int width, int height, Picture* out) {
  out->width = width;
  out->height = height;
  out->rgb.resize(px.size() * 3);
  for (size_t i = 0; i < px.size(); ++i) {
    out->rgb[3 * i] = uint8_t(px[i] >> 16);
    out->rgb[3 * i + 1] = uint8_t(px[i] >> 8);
    out->rgb[3 * i + 2] = uint8_t(px[i]);
  }
}

bool picture_error(std::string* error, const char* what) {
  if (error != nullptr) *error = what;
  return false;
}

}  // namespace

bool display_picture(Picture* out, std::string* error) {
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  if (d.disabled != 0 || d.width == 0 || d.height == 0) return picture_error(error, "display disabled");
  if (d.depth24 != 0) return picture_error(error, "24-bit display has no picture at the internal scale");
  const int s = std::max(1, gr_scale());
  const int w = int(d.width), h = int(d.height);
  std::vector<uint32_t> px(size_t(w) * s * size_t(h) * s);
  if (gr_render_display_hires(px.data(), w * s * 4, int(d.display_x), int(d.display_y), w, h) < w * h * s * s)
    return picture_error(error, "no display surface");
  to_picture(px, w * s, h * s, out);
  return true;
}

bool wide_picture(Picture* out, std::string* error) {
  const int extra = ws_nw_extra();
  if (extra < 1) return picture_error(error, "native-wide not engaged");
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  if (d.disabled != 0 || d.width == 0 || d.height == 0) return picture_error(error, "display disabled");
  const int s = std::max(1, gr_scale());
  const int w = int(d.width) + extra, h = int(d.height);
  std::vector<uint32_t> px(size_t(w) * s * size_t(h) * s);
  if (gr_render_wide_display(px.data(), w * s * 4, int(d.display_x), int(d.display_y), h) < w * h * s * s)
    return picture_error(error, "no wide surface for the displayed buffer");
  to_picture(px, w * s, h * s, out);
  return true;
}

bool write_png(const std::string& path, const Picture& picture, std::string* error) {
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.rgb.size() != size_t(picture.width) * size_t(picture.height) * 3)
    return picture_error(error, "empty picture");
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) {
    if (error != nullptr) *error = "cannot write " + tmp;
    return false;
  }
  const bool encoded = png_write_rgb(f, picture.rgb.data(), uint32_t(picture.width), uint32_t(picture.height)) == 1;
  const bool closed = std::fclose(f) == 0;
  if (!encoded || !closed || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    if (error != nullptr) *error = "cannot write " + path;
    return false;
  }
  return true;
}

Result run_file(const std::string& path, uint64_t max_cycles, bool echo) {
  std::string error;
  const auto exe = Velkarion::PS1ExeParser::parse_file(path, error);
  return exe ? run_executable(&*exe, max_cycles, echo, nullptr) : refused(error);
}

Result run_file_on_disc(const std::string& path, const std::string& image, uint64_t max_cycles, bool echo) {
  std::string error;
  const auto exe = Velkarion::PS1ExeParser::parse_file(path, error);
  if (!exe) return refused(error);
  FILE* f = std::fopen(image.c_str(), "rb");
  if (f == nullptr) return refused("cannot open disc image " + image);
  std::fclose(f);
  return run_executable(&*exe, max_cycles, echo, image.c_str());
}

}  // namespace guest_runner
