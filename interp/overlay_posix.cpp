/*
 * Wraps directory listing and the dl* calls for the overlay system. A folder scan filters file
 * names through the name parser, confirms that each is a regular file and hands it to a visitor;
 * the search for another code-generator folder reuses that scan with a visitor that stops at once.
 * Library handles come from the open function, serve the two symbol lookups, and belong to the
 * caller until closed.
 */
#include "interp/overlay_posix.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

// Characters after the eighth are not looked at. A shorter string fails at its terminator, before
// anything beyond it is read, and value is written only on success.
int parse_hex8(const char* text, uint32_t* value) {
  if (text == nullptr) return 0;
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i) {
    const char c = text[i];
    int h;
    if (c >= '0' && c <= '9') h = c - '0';
    else if (c >= 'a' && c <= 'f') h = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') h = c - 'A' + 10;
    else return 0;
    v = (v << 4) | uint32_t(h);
  }
  if (value != nullptr) *value = v;
  return 1;
}

int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* name2) {
  if (name == nullptr) return 0;
  const size_t n = std::strlen(name);
  // 8+1+8+3 characters make 20, and a third "_xxxxxxxx" group makes 29. Checking the length first
  // keeps the fixed offsets below inside the string.
  if (n != 20 && n != 29) return 0;
  if (name[8] != '_' || std::strcmp(name + n - 3, ".so") != 0) return 0;
  uint32_t a, b, c;
  if (!parse_hex8(name, &a) || !parse_hex8(name + 9, &b)) return 0;
  if (n == 29 && (name[17] != '_' || !parse_hex8(name + 18, &c))) return 0;
  if (region != nullptr) *region = a;
  if (name2 != nullptr) *name2 = b;
  return 1;
}

int psx_overlay_posix_scan_cache_dir(const char* dir, OverlayCacheVisitor visitor, void* data) {
  if (dir == nullptr) return 0;
  DIR* d = opendir(dir);
  if (d == nullptr) return 0;
  int count = 0;
  while (const dirent* de = readdir(d)) {
    OverlayCacheDirEntry e{};
    if (!psx_overlay_cache_name_parse(de->d_name, &e.region, &e.name2)) continue;
    const int n = std::snprintf(e.path, sizeof e.path, "%s/%s", dir, de->d_name);
    // A path that would be cut is skipped, since it would name a different file.
    if (n < 0 || size_t(n) >= sizeof e.path) continue;
    struct stat st;
    // stat follows symbolic links, so a link to a regular file is listed too.
    if (stat(e.path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::snprintf(e.name, sizeof e.name, "%s", de->d_name);
    e.mtime = int64_t(st.st_mtime);
    ++count;
    // Counted before the visit, so the entry that stops the scan is included; the search below
    // relies on getting 1 from its visitor.
    if (visitor != nullptr && visitor(&e, data) != 0) break;
  }
  closedir(d);
  return count;
}

int psx_overlay_posix_find_other_cache_tag(const char* tier_dir, const char* expected_tag, char* name_out,
                                           size_t out_size) {
  if (tier_dir == nullptr) return 0;
  DIR* d = opendir(tier_dir);
  if (d == nullptr) return 0;
  int found = 0;
  while (const dirent* de = readdir(d)) {
    if (std::strncmp(de->d_name, "cg", 2) != 0) continue;
    if (expected_tag != nullptr && std::strcmp(de->d_name, expected_tag) == 0) continue;
    char sub[1024];
    const int n = std::snprintf(sub, sizeof sub, "%s/%s", tier_dir, de->d_name);
    if (n < 0 || size_t(n) >= sizeof sub) continue;
    const auto stop_at_first = [](const OverlayCacheDirEntry*, void*) { return 1; };
    if (psx_overlay_posix_scan_cache_dir(sub, stop_at_first, nullptr) > 0) {
      if (name_out != nullptr && out_size > 0) std::snprintf(name_out, out_size, "%s", de->d_name);
      found = 1;
      break;
    }
  }
  closedir(d);
  return found;
}

void* psx_overlay_posix_library_open(const char* path, char* error_out, size_t out_size) {
  // dlerror keeps its text until read, so a stale message could otherwise be reported for this
  // call.
  dlerror();  // clear a pending error
  void* h = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (h == nullptr && error_out != nullptr && out_size > 0) {
    const char* err = dlerror();
    std::snprintf(error_out, out_size, "%s", err != nullptr ? err : "unknown dlopen error");
  }
  return h;
}

void* psx_overlay_posix_library_symbol(void* handle, const char* name) {
  if (handle == nullptr || name == nullptr) return nullptr;
  return dlsym(handle, name);
}

void* psx_overlay_posix_library_entry(void* handle, uint32_t guest_addr) {
  if (handle == nullptr) return nullptr;
  char name[32];
  std::snprintf(name, sizeof name, "func_%08X", guest_addr);
  return dlsym(handle, name);
}

int psx_overlay_posix_library_close(void* handle) {
  if (handle == nullptr) return 0;
  // Returns dlclose's result, 0 on success; a null handle also gives 0.
  return dlclose(handle);
}
