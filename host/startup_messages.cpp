/*
 * Sends start-up messages to standard error and, for runs with a visible window, to a modal box
 * too; warnings and information share one routine and differ in the kind passed on.
 */
#include "host/startup_messages.h"

#include <cstdio>

#include "host/sdl/sdl_adapter.h"
#include "host/shutdown.h"
#include "host/startup_state.h"

namespace {

void show_box(uint32_t kind, const char* title, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", title, text.c_str());
  if (g_headless || g_hidden_window) return;
  // The box blocks, so buffered output is pushed out first and can be read while it is open.
  std::fflush(stdout);
  std::fflush(stderr);
  sdl::ShowSimpleMessageBox(kind, title, text.c_str(), nullptr);
  // A quit signal ended the box (or came while it was open): start-up ends
  // here, as it would between its steps.
  host_exit_if_soft_exit_pending();
}

}  // namespace

void launcher_warning(const char* title, const std::string& text) {
  show_box(sdl::MESSAGEBOX_WARNING, title, text);
}

void launcher_info(const char* title, const std::string& text) {
  show_box(sdl::MESSAGEBOX_INFORMATION, title, text);
}

void report_no_display(void) {
  std::fprintf(stderr, "velkarion: no display: %s; --headless runs without a window\n", sdl::GetError());
}

void netplay_start_failure(int code, const PsxNetplayConfig& config) {
  char detail[160] = "";
  char reason[192] = "";
  netplay_start_failure_text(code, 0, config.bind, config.peer, -1, 0, detail, reason, sizeof reason);
  // The escaped bytes are a dash in UTF-8. An empty detail drops the whole bracketed part, as its
  // opening and closing strings test the same first character.
  std::fprintf(stderr, "velkarion: netplay start failed (%d) \xE2\x80\x94 %s%s%s%s (slot=%d bind=%s peer=%s)\n", code,
               reason, detail[0] != '\0' ? " [system: " : "", detail, detail[0] != '\0' ? "]" : "",
               config.local_slot, config.bind, config.peer);
}
