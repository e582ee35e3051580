/*
 * Ends the program in two stages: the background services stop first, while the renderers, windows
 * and SDL still exist, and the graphics side is torn down after them. An orderly quit runs both
 * stages through host_quit_process. The soft-exit poll joins that path at most once, whereas the
 * start-up check leaves directly and runs neither stage. The exit trace stands apart: it builds
 * its whole JSON text in memory and hands it to the report writer in one call.
 */
#include "host/shutdown.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "devices/memcard.h"
#include "diag/crash_trace.h"
#include "diag/debug_link.h"
#include "diag/report_file.h"
#include "host/audio_output.h"
#include "host/host_objects.h"
#include "host/input_host.h"
#include "host/input_types.h"
#include "host/player_devices.h"
#include "host/window_setup.h"
#include "interp/fntrace.h"
#include "interp/overlay_capture.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "state/netplay.h"
#include "state/psx_rewind.h"

namespace {

void append(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// vsnprintf returns the length the full text needs, so a result of 300 appends the 255 characters
// that fit and a negative one appends nothing. Keep each formatted piece below 256 characters, or
// the JSON is cut.
void append(std::string& out, const char* fmt, ...) {
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (n > 0) out.append(line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
}

}  // namespace

void shutdown_runtime(void) {
  psx_local_mouse_clear();
  psx_netplay_shutdown();
  psx_rewind_shutdown();
  memcard_flush_all();
  autocompile_shutdown();
  overlay_autocapture_shutdown();
  overlay_capture_wait_pending();
  overlay_capture_write_json();
  psx_sdl_audio_shutdown();
  player_close_gamepad(&g_players[0]);
  debug_server_shutdown();
}

void write_exit_trace(const CPUState* cpu) {
  std::string out;
  const uint32_t sp = cpu->gpr[29];
  append(out, "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n",
         cpu->pc, cpu->gpr[31], sp);
  const uint64_t total = g_fntrace_seq;
  append(out, "  \"fntrace_seq\": %llu,\n  \"tail\": [\n", static_cast<unsigned long long>(total));
  // The newest 128 records at most: a total of 1000 lists 872 to 999, a total of 5 lists 0 to 4.
  // As count never exceeds total, the unsigned subtraction below cannot wrap. A null ring leaves
  // an empty array, which is still valid JSON.
  const uint64_t count = total < 128 ? total : 128;
  for (uint64_t seq = total - count; seq < total && g_fntrace_ring != nullptr; ++seq) {
    const FntraceRecord& r = g_fntrace_ring[seq % FNTRACE_RING];
    append(out,
           "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
           "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
           static_cast<unsigned long long>(seq), r.frame, r.target, r.ra, r.sp, r.a0, r.a1,
           seq + 1 < total ? "," : "");
  }
  out += "  ],\n  \"stack\": [\n";
  // Rounds down to a word and starts 64 bytes below it: sp 0x801FFF02 gives 0x801FFEC0, and the 40
  // words end with the one at 0x801FFF5C.
  const uint32_t base = (sp & ~3u) - 64;
  for (int i = 0; i < 40; ++i) {
    const uint32_t addr = base + uint32_t(i) * 4;
    const uint32_t val = cpu->read_word != nullptr ? cpu->read_word(addr) : 0;
    append(out, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, val, i + 1 < 40 ? "," : "");
  }
  out += "  ]\n}\n";
  char target[kReportPathMax];
  if (report_file_path("psx_cps_exit_trace.json", target, sizeof target)) report_file_write(target, out.data(), out.size());
}

void host_teardown(void) {
  if (g_gl_active) gl_renderer_shutdown();
  if (g_vk_active) vk_renderer_shutdown();
  g_gl_active = false;
  g_vk_active = false;
  // The texture goes before its renderer, because SDL frees a renderer's remaining textures with
  // it. Each pointer is nulled after use, so a second call skips the objects already destroyed.
  if (sdl_texture != nullptr) sdl::DestroyTexture(sdl_texture);
  sdl_texture = nullptr;
  host_objects_forget_texture();
  if (sdl_renderer != nullptr) sdl::DestroyRenderer(sdl_renderer);
  sdl_renderer = nullptr;
  if (sdl_window != nullptr) sdl::DestroyWindow(sdl_window);
  sdl_window = nullptr;
  if (s_headless_gl_window != nullptr) sdl::DestroyWindow(s_headless_gl_window);
  s_headless_gl_window = nullptr;
  sdl::Quit();
}

void host_quit_process(const char* origin) {
  psx_crash_trace_set_exit_origin(origin);
  shutdown_runtime();
  host_teardown();
  // std::exit does not unwind the stack: destructors of locals in the callers do not run, those of
  // static objects do.
  std::exit(0);
}

void host_poll_soft_exit(void) {
  // Taken once: whatever the shut-down runs meanwhile leaves it to finish.
  static bool taken = false;
  if (taken || psx_crash_trace_soft_exit_pending() == 0) return;
  taken = true;
  host_quit_process(nullptr);
}

void host_exit_if_soft_exit_pending(void) {
  if (psx_crash_trace_soft_exit_pending() != 0) std::exit(0);
}
