// BIOS modules: identifying a player's BIOS dump, the module cache path,
// loading and checking a module, and acquiring a backend for an image.
#include "core/psx_bios_module.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/dirty_ram.h"
#include "core/known_bios.h"
#include "core/memory.h"
#include "core/psx_bios_hle.h"
#include "core/psx_bios_module_internal.h"
#include "core/psx_bios_registry.h"
#include "core/psx_dispatch.h"
#include "core/psx_exceptions.h"
#include "diag/debug_trace.h"
#include "support/crc32.h"
#include "diag/debug_hooks.h"
#include "interp/dirty_ram_interp.h"
#include "interp/fntrace.h"
#include "interp/overlay_callbacks.h"
#include "interp/overlay_posix.h"
#include "interp/segment_miss.h"
#include "support/frame_count.h"

namespace {

constexpr uint32_t kImageSize = 524288;
// Larger than a valid image on purpose of bounding memory only; the exact size is checked in
// known_image.
constexpr uint64_t kMaxIdentified = 8u << 20;
constexpr size_t kMaxModulePath = 1400;
constexpr size_t kMaxMkdirPath = 1200;

PsxBiosModuleProgress s_progress = nullptr;
void* s_progress_context = nullptr;
char s_last_message[512] = "";

// Cuts the text to fit and always ends it with a zero byte; a null or zero-sized buffer is left
// alone, so callers may pass no reason buffer. The text itself must not be null.
void copy_text(char* out, size_t size, const char* text) {
  if (out == nullptr || size == 0) return;
  std::snprintf(out, size, "%s", text);
}

bool is_regular(const char* p) {
  struct stat st;
  return stat(p, &st) == 0 && S_ISREG(st.st_mode);
}

enum class Read { Ok, Unreadable, TooLarge };

// The whole file, read in one piece, when it holds 1 byte to 8 MiB.
Read read_image(const char* path, std::vector<uint8_t>* bytes) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return Read::Unreadable;
  // An empty file also ends up here, not under Unreadable.
  if (st.st_size <= 0 || uint64_t(st.st_size) > kMaxIdentified) return Read::TooLarge;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return Read::Unreadable;
  bytes->resize(size_t(st.st_size));
  const size_t n = std::fread(bytes->data(), 1, bytes->size(), f);
  // Together with the count check this catches a file that shrank or grew between stat and the
  // read, so the CRC is never taken over a partial image.
  const bool more = std::fgetc(f) != EOF;
  std::fclose(f);
  if (n != bytes->size() || more) return Read::Unreadable;
  return Read::Ok;
}

const PsxKnownBiosImage* known_image(uint32_t crc, uint64_t size) {
  // The size is tested first, so a CRC match on a file of another length cannot identify it.
  if (size != kImageSize) return nullptr;
  for (const PsxKnownBiosImage& k : psx_known_bios_images) {
    if (k.crc32 == crc && k.size == size) return &k;
  }
  return nullptr;
}

// The size, CRC and known entry are filled in only after a complete read. A null known therefore
// covers both a failed read and an unknown image; read tells them apart.
struct Identity {
  Read read = Read::Unreadable;
  uint32_t crc = 0;
  uint64_t size = 0;
  const PsxKnownBiosImage* known = nullptr;
};

Identity identify(const char* path) {
  Identity id;
  std::vector<uint8_t> bytes;
  id.read = read_image(path, &bytes);
  if (id.read != Read::Ok) return id;
  id.size = bytes.size();
  id.crc = crc32_compute(bytes.data(), bytes.size());
  id.known = known_image(id.crc, id.size);
  return id;
}

// Creates each folder of the module's path in turn (mode 0755, whatever the
// umask: a module folder others can write to is refused by the loader).
void make_module_folders(const std::string& module_path) {
  if (module_path.size() >= kMaxMkdirPath) return;
  // Starts at 1 to step over a leading slash. For "/g/cache/x.so" it makes "/g" and then
  // "/g/cache"; the last part is the file and is not created.
  for (size_t at = 1; at < module_path.size(); ++at) {
    if (module_path[at] != '/') continue;
    const std::string dir = module_path.substr(0, at);
    // The mode is set only on folders made here; for one that already exists mkdir fails and its
    // permissions stay as they are.
    if (mkdir(dir.c_str(), 0755) == 0) chmod(dir.c_str(), 0755);
  }
}

// A library runs its constructors when it is opened, before any check: a
// module file or folder that someone else could have written is never
// opened. Owned by this user or root, writable by neither group nor others.
bool trusted(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  return st.st_uid == getuid() || st.st_uid == 0;
}

bool module_trusted(const char* module_path) {
  std::string dir = module_path;
  const size_t slash = dir.rfind('/');
  // Finds the containing folder: "/a/b.so" gives "/a", "b.so" gives "." and "/b.so" gives "/".
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  // The folder counts as well as the file, because write access to a folder is enough to replace a
  // file in it.
  return trusted(module_path) && trusted(dir.c_str());
}

}  // namespace

void bios_module_report(const char* text) {
  // The stored copy is cut to 511 characters, while the printed line is complete.
  copy_text(s_last_message, sizeof s_last_message, text);
  std::printf("psx_bios_module: %s\n", text);
  std::fflush(stdout);
}

void bios_module_progress(const char* text, float fraction) {
  if (s_progress != nullptr) s_progress(s_progress_context, text, fraction);
}

extern "C" {

const char* psx_bios_module_known_id(uint32_t crc32, uint32_t size) {
  const PsxKnownBiosImage* k = known_image(crc32, size);
  return k != nullptr ? k->display_name : nullptr;
}

int psx_bios_module_cache_path(const char* exe_dir, const char* stem, uint32_t crc32, char* out, size_t out_size) {
  if (exe_dir == nullptr || stem == nullptr || out == nullptr || out_size == 0) return 0;
  // The architecture, ABI number and code-generator hash are part of the path, so changing one of
  // them leads to a new file instead of an old module. With folder "/g", stem "X" and CRC 0x1234
  // the result is "/g/cache/bios/linux-x64/bm1_0bea7895_f0/X_00001234.so".
  const int n = std::snprintf(out, out_size, "%s/cache/bios/%s/bm%d_%08x_f%d/%s_%08X.so", exe_dir,
                              PSX_BIOS_MODULE_ARCH, int(PSX_BIOS_MODULE_ABI), PSX_BIOS_MODULE_CODEGEN_HASH, 0, stem,
                              crc32);
  // snprintf returns the length the full text needs, so a cut path is detected and refused rather
  // than used.
  return n > 0 && size_t(n) < out_size && size_t(n) < kMaxModulePath ? 1 : 0;
}

void psx_bios_module_fill_callbacks(PsxBiosModuleHostTable* t) {
  // The slots are matched by position, not by name, so each entry has to keep its place in the
  // struct.
  t->size = sizeof(PsxBiosModuleHostTable);
  t->arith_overflow = psx_arith_overflow;
  t->break_trap = psx_break;
  t->unaligned_access = psx_unaligned_access;
  t->rfe_escape_check = psx_rfe_escape_check;
  t->dirty_ram_dispatch = dirty_ram_dispatch;
  t->dirty_ram_is_dirty = dirty_ram_is_dirty;
  t->dirty_ram_text_native_ok = dirty_ram_text_native_ok;
  t->kernel_bless_dispatchable = psx_kernel_bless_dispatchable;
  t->game_address_in_text = psx_game_address_in_text;
  t->is_game_started = fntrace_is_game_started;
  t->fntrace_record = fntrace_record;
  t->trace_dispatch = debug_server_trace_dispatch;
  t->log_probe = debug_server_log_probe;
  t->segment_miss_record_kind = psx_segment_miss_record_kind;
  // The address of the variable is passed, not its value: the module sees the hook come and go
  // when psx_bios_hle_configure runs, without a new table.
  t->bios_hle_hook = &g_psx_bios_hle_hook;
  t->dispatch_depth = &g_psx_dispatch_depth;
  t->static_hits = &g_dispatch_static_hits;
  t->current_func = &g_debug_current_func_addr;
  t->bail_flattened = &g_psx_bail_flattened;
  t->ram_mask = &g_psx_ram_mask;
  t->frame_count = frame_count_source();
}

void psx_bios_module_set_progress(PsxBiosModuleProgress callback, void* context) {
  s_progress = callback;
  s_progress_context = context;
}

const char* psx_bios_module_last_message(void) { return s_last_message; }

int psx_bios_module_supported(const char* exe_dir) {
  // Without a bundled backend psx_bios_module_acquire refuses at once, so a toolchain would be of
  // no use.
  if (psx_bios_bundled() == nullptr) return 0;
  PsxBiosToolchain tc;
  psx_bios_module_toolchain(exe_dir, &tc);
  return tc.usable;
}

int psx_bios_module_is_cached(const char* bios_path, const char* exe_dir) {
  // Reads and hashes the whole dump on each call. A result of 1 means only that the file exists;
  // its checks run when it is loaded.
  const Identity id = identify(bios_path);
  if (id.known == nullptr) return 0;
  char path[kMaxModulePath + 64];
  if (psx_bios_module_cache_path(exe_dir, id.known->model, id.crc, path, sizeof path) == 0) return 0;
  return is_regular(path) ? 1 : 0;
}

const PsxBiosBackend* psx_bios_module_load(const char* module_path, char* reason, size_t reason_size) {
  if (module_path == nullptr || !is_regular(module_path)) {
    copy_text(reason, reason_size, "module file missing");
    return nullptr;
  }
  // Has to come before the library is opened, since opening it already runs code from the file.
  if (!module_trusted(module_path)) {
    copy_text(reason, reason_size, "module file or folder writable by others or owned by another user");
    return nullptr;
  }
  char error[256];
  void* lib = psx_overlay_posix_library_open(module_path, error, sizeof error);
  if (lib == nullptr) {
    copy_text(reason, reason_size, error);
    return nullptr;
  }
  // Used by the failures after opening. The reason is copied before the library is closed, so the
  // text may still belong to it.
  auto fail = [&](const char* text) -> const PsxBiosBackend* {
    copy_text(reason, reason_size, text);
    psx_overlay_posix_library_close(lib);
    return nullptr;
  };
  using U32Fn = uint32_t (*)(void);
  using InitFn = int (*)(const OverlayCallbacks*, const PsxBiosModuleHostTable*);
  using BackendFn = const PsxBiosBackend* (*)(void);
  const auto abi = reinterpret_cast<U32Fn>(psx_overlay_posix_library_symbol(lib, "psx_bios_module_abi"));
  const auto hash = reinterpret_cast<U32Fn>(psx_overlay_posix_library_symbol(lib, "psx_bios_module_codegen_hash"));
  const auto init = reinterpret_cast<InitFn>(psx_overlay_posix_library_symbol(lib, "psx_bios_module_init"));
  const auto backend_of =
      reinterpret_cast<BackendFn>(psx_overlay_posix_library_symbol(lib, "psx_bios_module_backend"));
  // The exports are looked up before any is called, so a library that lacks one is turned down
  // without running its functions.
  if (abi == nullptr || hash == nullptr || init == nullptr || backend_of == nullptr) {
    return fail("not a BIOS module (exports missing)");
  }
  char text[128];
  // The ABI and hash come before init because the layout of the table passed there is only agreed
  // on when they match.
  if (const uint32_t v = abi(); v != PSX_BIOS_MODULE_ABI) {
    std::snprintf(text, sizeof text, "ABI tag %08x != host %08x", v, PSX_BIOS_MODULE_ABI);
    return fail(text);
  }
  if (const uint32_t v = hash(); v != PSX_BIOS_MODULE_CODEGEN_HASH) {
    std::snprintf(text, sizeof text, "codegen hash %08x != host %08x", v, PSX_BIOS_MODULE_CODEGEN_HASH);
    return fail(text);
  }
  // The table outlives the call: the module keeps its address.
  static PsxBiosModuleHostTable s_host;
  // One table is shared by the modules loaded and is filled again on each load.
  psx_bios_module_fill_callbacks(&s_host);
  if (init(overlay_loader_callbacks(), &s_host) == 0) return fail("module init refused the callback tables");
  const PsxBiosBackend* backend = backend_of();
  if (backend == nullptr || backend->image == nullptr || backend->dispatch == nullptr ||
      backend->dispatch_call == nullptr) {
    return fail("module descriptor incomplete");
  }
  // Registration is the last step that can fail. After it the library stays open, because the
  // backend's descriptor and functions live inside it.
  if (psx_bios_register(backend) == 0) return fail("backend registry full");
  const PsxBiosImage* img = backend->image;
  char msg[2048];
  std::snprintf(msg, sizeof msg, "loaded %s (%s, CRC %08X)", module_path,
                img->image_id != nullptr && img->image_id[0] != '\0' ? img->image_id : "?", img->crc32);
  bios_module_report(msg);
  return backend;
}

const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* exe_dir, int allow_build,
                                              char* reason, size_t reason_size) {
  if (psx_bios_bundled() == nullptr) {
    copy_text(reason, reason_size, "no bundled backend (setup host)");
    return nullptr;
  }
  const Identity id = identify(bios_path);
  // Only Unreadable gets this message; an empty or oversized file has no known entry and falls
  // into the next case.
  if (id.read == Read::Unreadable) {
    copy_text(reason, reason_size, "cannot read the BIOS file");
    return nullptr;
  }
  if (id.known == nullptr) {
    copy_text(reason, reason_size, "no shipped profile matches this image (size/CRC)");
    return nullptr;
  }
  // A backend already registered for this image is returned first, so repeated calls neither load
  // nor build it again.
  for (uint32_t i = 0; i < psx_bios_registry_count(); ++i) {
    const PsxBiosBackend* b = psx_bios_registry(i);
    if (b != nullptr && b->image != nullptr && b->image->crc32 == id.crc && b->image->size == kImageSize) return b;
  }
  // The extra 64 bytes make the 1,400-character limit, not the buffer, decide whether a path fits.
  char path[kMaxModulePath + 64];
  if (psx_bios_module_cache_path(exe_dir, id.known->model, id.crc, path, sizeof path) == 0) {
    copy_text(reason, reason_size, "cache path too long");
    return nullptr;
  }
  char why[512];
  if (is_regular(path)) {
    if (const PsxBiosBackend* b = psx_bios_module_load(path, why, sizeof why)) return b;
    char msg[2048];
    // The buffer holds the longest case: a path below 1,400 characters, a reason of up to 511 and
    // the fixed words.
    std::snprintf(msg, sizeof msg, "cached module %s rejected: %s (rebuilding)", path, why);
    bios_module_report(msg);
    // The rejected file is removed before the build check, so with building off the next call
    // finds no cached module.
    unlink(path);
  }
  PsxBiosToolchain tc;
  psx_bios_module_toolchain(exe_dir, &tc);
  if (allow_build != 0 && tc.usable != 0) {
    make_module_folders(path);
    // On failure the builder has already written the reason, so it is passed on unchanged.
    if (psx_bios_module_build(&tc, bios_path, id.known->model, path, reason, reason_size) != 0) return nullptr;
    // A fresh module goes through the same checks as a cached one. It is built at most once per
    // call: a rejection here ends with a reason instead of another attempt.
    if (const PsxBiosBackend* b = psx_bios_module_load(path, why, sizeof why)) return b;
    char text[640];
    std::snprintf(text, sizeof text, "freshly built module rejected: %s", why);
    copy_text(reason, reason_size, text);
    return nullptr;
  }
  copy_text(reason, reason_size,
            allow_build != 0 ? "no overlay toolchain beside the executable (or no compiler)" : "not built yet");
  return nullptr;
}

}  // extern "C"
