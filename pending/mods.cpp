// Stand-ins for mod runtime services not built yet: no translation is
// loaded and no title registers a netplay profile.
#include <cstdio>

#include "mods/mod_netplay.h"
#include "mods/mod_runtime.h"

extern "C" {

void text_xlate_on_dispatch(CPUState*, uint32_t) {}
// No translation is loaded, so no translated text is patched.
void text_xlate_vram_upload(int, int, int, int) {}

// No mod asks for an internal resolution, and no title registers a netplay
// profile.
int psx_mod_internal_resolution_request(void) { return 0; }
void psx_mod_internal_resolution_reset(void) {}

}  // extern "C"

// No translation is loaded; no title has a netplay profile.

extern "C" {
void text_xlate_init(const char*, const char*) {}
void text_xlate_set_language(const char*) {}
int text_xlate_debug_json(const char*, char* buf, int size) {
  if (buf == nullptr || size <= 0) return 0;
  const int n = std::snprintf(buf, size_t(size), "{\"loaded\":false,\"entries\":0}");
  return n < 0 ? 0 : (n >= size ? size - 1 : n);
}
}
