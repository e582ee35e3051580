#include "host/startup_messages.h"

#include <cstdio>

#include "host/sdl_adapter.h"
#include "host/startup_state.h"

namespace {

void show_box(uint32_t kind, const char* title, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", title, text.c_str());
  if (g_headless || g_hidden_window) return;
  sdl::ShowSimpleMessageBox(kind, title, text.c_str(), nullptr);
}

}  // namespace

void launcher_warning(const char* title, const std::string& text) {
  show_box(sdl::MESSAGEBOX_WARNING, title, text);
}

void launcher_info(const char* title, const std::string& text) {
  show_box(sdl::MESSAGEBOX_INFORMATION, title, text);
}

void netplay_start_failure(int code, const PsxNetplayConfig& config) {
  char detail[160] = "";
  char reason[192] = "";
  netplay_start_failure_text(code, 0, config.bind, config.peer, -1, 0, detail, reason, sizeof reason);
  std::fprintf(stderr, "velkarion: netplay start failed (%d) \xE2\x80\x94 %s%s%s%s (slot=%d bind=%s peer=%s)\n", code,
               reason, detail[0] != '\0' ? " [system: " : "", detail, detail[0] != '\0' ? "]" : "",
               config.local_slot, config.bind, config.peer);
}
