// Save slots: requests, the poll that carries them out, slot files,
// thumbnails, HD residency companions and the legacy-file migration.
#include "state/savestate.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/psx_exceptions.h"
#include "core/psx_cycles.h"
#include "core/scheduler.h"
#include "devices/cdrom.h"
#include "enhance/hd_textures.h"
#include "gpu/gpu.h"
#include "mods/mod_runtime.h"
#include "state/boot_state.h"
#include "state/netplay.h"
#include "state/safe_points.h"
#include "state/savestate_scope.h"
#include "state/selfcheck.h"
#include "state/slot_files.h"
#include "state/state_file.h"
#include "state/state_frontend.h"
#include "support/clock.h"

namespace {

// Queues at most one save and one load and carries them out later, when savestate_poll is called
// from the guest's interrupt check. The request functions only validate and set the pending
// fields; the poll picks a resume address, writes or reads the slot files, updates the status
// fields and tells the frontend. A queued save is handled before a queued load, and a successful
// load jumps back into the guest instead of returning. Requests, poll and queries share the static
// fields below without a lock, and savestate_configure must have run before slot names can be
// formed.
uint8_t s_configured = 0;
uint32_t s_bios_checksum = 0;
uint32_t s_entry_pc = 0;
char s_root[512];
char s_bios_token[32];
uint32_t s_openbios_wordsum = 0;
char s_dir[512];
char s_disc_token[16];
int s_disc = 0;
int s_title_blocked = 0;
// The pending fields hold -1 for nothing queued, since 0 is a valid slot. A blob load is queued as
// slot 0 too, and a non-null s_load_blob is what tells it from a file load.
int s_save_pending = -1;
// The slot whose wait for a safe resume address is being timed from s_save_defer_t0, or -1 when no
// wait is running.
int s_save_defer_slot = -1;
double s_save_defer_t0 = 0;
int s_load_pending = -1;
uint8_t* s_load_blob = nullptr;
uint64_t s_load_blob_len = 0;
uint8_t s_save_failed = 0, s_load_failed = 0, s_load_completed = 0;
uint32_t s_last_save_pc = 0;
// Grows by one with each finished request, so a reader of the status text can tell a new result
// from an earlier one with the same outcome.
uint32_t s_status_generation = 0;
uint8_t s_status_pending = 0;
int s_status_last_ok = 0;
uint8_t s_status_last_load = 0;
int s_status_last_slot = -1;

// Turns nanoseconds into milliseconds, 2500000 giving 2.5. The save deferral compares against a
// limit in milliseconds, so a clock set through savestate_set_clock must use the same unit.
double default_clock() { return double(support_clock_ns()) / 1e6; }
SavestateClock s_clock = default_clock;

// Creates every folder of the path (mode 0755); existing folders and errors
// are ignored.
void ensure_dir(const char* path) {
  char p[512];
  std::snprintf(p, sizeof p, "%s", path);
  size_t n = std::strlen(p);
  while (n > 1 && (p[n - 1] == '/' || p[n - 1] == '\\')) p[--n] = '\0';
  // Starts at 1 so that a leading slash does not yield an empty name. For /a/b the text is cut at
  // the second slash to create /a, then the separator is put back; the last part is created after
  // the loop.
  for (size_t i = 1; i < n; ++i) {
    if (p[i] == '/' || p[i] == '\\') {
      const char c = p[i];
      p[i] = '\0';
      ::mkdir(p, 0755);
      p[i] = c;
    }
  }
  if (n > 0) ::mkdir(p, 0755);
}

// The scope the slot names are formed from (state/slot_files).
SaveSlotScope scope_now() {
  SaveSlotScope scope;
  scope.root = s_root;
  scope.bios_token = s_bios_token;
  scope.entry = s_entry_pc;
  scope.disc = s_disc;
  return scope;
}

// The slot file with the extension ("pst", "thumb", "hdres"); 0 when it
// cannot be formed or does not fit.
int slot_file(int slot, const char* ext, char* buf, size_t size) {
  if (!s_configured || slot < 0 || slot >= int(SAVESTATE_SLOTS) || buf == nullptr || size == 0) return 0;
  const std::string path = save_slot_file(scope_now(), slot, ext);
  // A path exactly as long as the buffer is refused too, because the terminating zero needs one
  // more byte. The caller's buffer is left untouched on refusal.
  if (path.empty() || path.size() >= size) return 0;
  std::memcpy(buf, path.c_str(), path.size() + 1);
  return 1;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "state_" 1..8 hex digits "_slot" two decimal digits ".pst", nothing more.
bool legacy_name(const char* name) {
  if (std::strncmp(name, "state_", 6) != 0) return false;
  const char* p = name + 6;
  int digits = 0;
  while (is_hex(*p)) {
    ++p;
    ++digits;
  }
  if (digits < 1 || digits > 8) return false;
  // The digits must be followed directly by the slot part: state_1A2B_slot03.pst passes, while a
  // name with a disc part in between fails, so files named per disc are not taken for legacy ones.
  if (std::strncmp(p, "_slot", 5) != 0) return false;
  p += 5;
  // Testing p[0] before p[1] keeps the reads inside the string when the name ends early.
  if (!(p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9')) return false;
  return std::strcmp(p + 2, ".pst") == 0;
}

// A slot file's name: "state_", 1 to 8 hexadecimal digits, an optional
// "_disc" and number, "_slot", two digits, "." and an extension of ours.
int slot_file_name(const char* name) {
  if (std::strncmp(name, "state_", 6) != 0) return 0;
  const char* p = name + 6;
  int digits = 0;
  while (is_hex(*p)) {
    ++p;
    ++digits;
  }
  if (digits < 1 || digits > 8) return 0;
  // The disc part may be absent but needs a digit once it has begun: state_1A_disc2_slot03.pst
  // passes, state_1A_disc_slot03.pst does not.
  if (std::strncmp(p, "_disc", 5) == 0) {
    p += 5;
    if (!(*p >= '0' && *p <= '9')) return 0;
    while (*p >= '0' && *p <= '9') ++p;
  }
  if (std::strncmp(p, "_slot", 5) != 0) return 0;
  p += 5;
  if (!(p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9')) return 0;
  p += 2;
  return std::strcmp(p, ".pst") == 0 || std::strcmp(p, ".thumb") == 0 || std::strcmp(p, ".hdres") == 0;
}

// The slot folders of the root (the root itself and every BIOS folder):
// sets a save left committed are finished, temporaries of saves that never
// committed removed, before anything lists or loads a slot.
void recover_slot_folders(void) {
  if (s_root[0] == '\0') return;
  int n = state_file_recover(s_root, slot_file_name);
  for (const char* token : {"openbios", "scph1001"}) {
    SaveSlotScope scope = scope_now();
    scope.bios_token = token;
    const std::string folder = save_slot_folder(scope);
    // When the scope resolves to the root itself, the scan above has already covered it.
    if (folder != s_root) n += state_file_recover(folder.c_str(), slot_file_name);
  }
  // A token other than the two fixed ones has a folder the loop did not visit. It is taken from
  // s_dir, which the caller must therefore have filled in before this runs.
  if (s_bios_token[0] != '\0' && std::strcmp(s_bios_token, "openbios") != 0 && std::strcmp(s_bios_token, "scph1001") != 0)
    n += state_file_recover(s_dir, slot_file_name);
  if (n > 0) std::fprintf(stderr, "savestate: %d file(s) of interrupted saves finished or removed under %s\n", n, s_root);
}

bool regular_file(const char* path) {
  struct stat st;
  // lstat examines the link itself, so a symbolic link is not a regular file here and the
  // migration leaves it alone.
  return ::lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool exists_no_follow(const char* path) {
  struct stat st;
  // Even a dangling link counts as existing, which keeps the migration from renaming a state over
  // it.
  return ::lstat(path, &st) == 0;
}

// Moves legacy slot files of the root into their BIOS folder, once per root.
void migrate_legacy(void) {
  char marker[560];
  std::snprintf(marker, sizeof marker, "%s/.pst_bios_isolated", s_root);
  if (exists_no_follow(marker)) return;
  ensure_dir(s_root);
  int moved = 0, skipped = 0;
  DIR* d = ::opendir(s_root);
  if (d != nullptr) {
    while (dirent* e = ::readdir(d)) {
      if (!legacy_name(e->d_name)) continue;
      char from[560];
      std::snprintf(from, sizeof from, "%s/%s", s_root, e->d_name);
      if (!regular_file(from)) continue;
      // The fallback folder. A file goes to openbios only when its first twelve bytes can be read,
      // carry the known magic and an accepted version, and hold the configured, nonzero word sum;
      // a file with an unreadable or foreign header ends up here as well.
      const char* token = "scph1001";
      if (FILE* f = std::fopen(from, "rb")) {
        uint8_t h[12];
        if (std::fread(h, 1, 12, f) == 12) {
          // Assembles a little-endian word whatever the host's byte order: bytes 78 56 34 12 give
          // 0x12345678. Widening to uint32_t before the shift keeps a high top byte from
          // overflowing a signed int.
          auto le = [&h](int o) { return uint32_t(h[o]) | uint32_t(h[o + 1]) << 8 | uint32_t(h[o + 2]) << 16 | uint32_t(h[o + 3]) << 24; };
          const uint32_t version = le(4);
          if (le(0) == BOOT_STATE_MAGIC && version >= BOOT_STATE_VERSION_MIN && version <= BOOT_STATE_VERSION &&
              s_openbios_wordsum != 0 && le(8) == s_openbios_wordsum) {
            token = "openbios";
          }
        }
        std::fclose(f);
      }
      char folder[560], to[640];
      std::snprintf(folder, sizeof folder, "%s/%s", s_root, token);
      ensure_dir(folder);
      std::snprintf(to, sizeof to, "%s/%s", folder, e->d_name);
      // A POSIX rename silently replaces its target, so the test before it protects a state
      // already in the BIOS folder. The legacy file then stays in the root and counts as skipped.
      if (!exists_no_follow(to) && std::rename(from, to) == 0) {
        ++moved;
      } else {
        ++skipped;
      }
    }
    ::closedir(d);
  }
  char text[128];
  const int n = std::snprintf(text, sizeof text, "velkarion-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
  // Written even when nothing was moved, so that later starts return at the marker test. Files
  // skipped in this run are therefore not tried again while the marker exists.
  state_file_write_whole(marker, text, size_t(n));
  if (moved > 0 || skipped > 0) {
    std::printf("velkarion: savestate BIOS isolate \xE2\x80\x94 migrated %d legacy .pst (skipped %d) under %s\n", moved,
                skipped, s_root);
  }
}

// States from before per-disc naming cannot be told apart by disc.
void note_undisced_states(void) {
  if (s_disc_token[0] == '\0') return;
  DIR* d = ::opendir(s_dir);
  if (d == nullptr) return;
  int count = 0;
  while (dirent* e = ::readdir(d)) {
    const size_t n = std::strlen(e->d_name);
    // Ten is the length of the prefix plus the extension, so the two comparisons cannot overlap
    // and the pointer to the last four characters stays within the name.
    if (n >= 10 && std::strncmp(e->d_name, "state_", 6) == 0 && std::strcmp(e->d_name + n - 4, ".pst") == 0 &&
        std::strstr(e->d_name, "_disc") == nullptr) {
      ++count;
    }
  }
  ::closedir(d);
  if (count > 0) {
    std::printf("velkarion: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them says "
                "which disc they were taken on, so rename with the disc token to use one.\n",
                count, s_dir);
  }
}

void free_blob(void) {
  std::free(s_load_blob);
  // The null pointer matters beyond avoiding a second free: it is how savestate_poll knows that
  // the next load comes from a slot file.
  s_load_blob = nullptr;
  s_load_blob_len = 0;
}

void refuse(int op, int slot, const char* text) {
  std::fprintf(stderr, "savestate: %s\n", text);
  state_frontend_on_savestate_refused(op, slot, text);
}

// The request rules shared by saves, loads and blob loads (op 0 save, 1 load).
int admit(int op, int slot) {
  if (s_title_blocked) {
    refuse(op, slot, "Save states are unavailable in this game mode");
    return 0;
  }
  if (!psx_mod_netplay_savestates_supported()) {
    refuse(op, slot, "Save states are unavailable in this netplay mode");
    return 0;
  }
  return 1;
}

// Records the request; nothing is written until the poll. A newer request replaces a pending one,
// so only the last slot asked for is saved, and clearing the deferral gives it the full waiting
// time.
int queue_save(int slot) {
  if (!admit(0, slot)) return 0;
  if (!s_configured) {
    std::fprintf(stderr, "savestate: not configured\n");
    state_frontend_on_savestate_refused(0, slot, "Save states are not available yet");
    return 0;
  }
  if (slot < 0 || slot >= int(SAVESTATE_SLOTS)) return 0;
  s_save_failed = 0;
  s_last_save_pc = 0;
  s_save_defer_slot = -1;
  s_save_pending = slot;
  s_status_pending = 1;
  s_status_last_load = 0;
  s_status_last_slot = slot;
  return 1;
}

int queue_load(int slot) {
  if (!admit(1, slot)) return 0;
  if (!s_configured) {
    std::fprintf(stderr, "savestate: not configured\n");
    state_frontend_on_savestate_refused(1, slot, "Save states are not available yet");
    return 0;
  }
  if (slot < 0 || slot >= int(SAVESTATE_SLOTS)) return 0;
  // The tests come before the first assignment, so a refused request leaves an earlier queued load
  // and the status fields as they were.
  if (!psx_hle_scheduler_enabled()) {
    std::fprintf(stderr, "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load states.\n");
    state_frontend_on_savestate_refused(1, slot, "Cannot load: this run uses the legacy thread scheduler");
    return 0;
  }
  s_load_failed = 0;
  s_load_completed = 0;
  s_load_pending = slot;
  s_status_pending = 1;
  s_status_last_load = 1;
  s_status_last_slot = slot;
  return 1;
}

// Accepts an address only if it is nonzero, word aligned as MIPS code must be, none of three
// excluded addresses, and known to the dispatcher. savestate_resume_pc_ok makes the same test for
// loads; keep the two in step, or a state could be saved at an address that its own load then
// refuses.
bool pc_candidate_ok(uint32_t pc) {
  return pc != 0 && (pc & 3) == 0 && pc != 0xBFC00180u && pc != 0x80000000u && pc != 0x80000080u &&
         psx_is_dispatchable(pc);
}

// The thumbnail file's bytes (SAVESTATE_THUMB_BYTES) from the displayed
// picture.
void thumb_bytes(uint8_t* buf) {
  const uint32_t header[3] = {SAVESTATE_THUMB_MAGIC, SAVESTATE_THUMB_W, SAVESTATE_THUMB_H};
  std::memcpy(buf, header, sizeof header);
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  // A display size of zero would make each sample read the same pixel, so 320 by 240 is used in
  // its place.
  const int w = info.width > 0 ? info.width : 320;
  const int h = info.height > 0 ? info.height : 240;
  uint32_t* px = reinterpret_cast<uint32_t*>(buf + 12);
  for (uint32_t y = 0; y < SAVESTATE_THUMB_H; ++y) {
    for (uint32_t x = 0; x < SAVESTATE_THUMB_W; ++x) {
      uint32_t v = 0xFF000000u;
      // Takes the nearest source pixel without filtering: at 320 by 240, x 64 reads column 160 and
      // y 48 reads row 120. The OR makes the pixel opaque, and a disabled display gives plain
      // opaque black.
      if (!info.disabled) v = gpu_display_pixel_argb(&info, int(x * w / 128), int(y * h / 96)) | 0xFF000000u;
      std::memcpy(&px[y * SAVESTATE_THUMB_W + x], &v, 4);
    }
  }
}

// Why the last slot save failed: the file and the system's error text.
char s_save_error_path[560];
char s_save_error[128];

void note_save_error(const char* path, int err) {
  std::snprintf(s_save_error_path, sizeof s_save_error_path, "%s", path);
  // An err of 0 would print as a success text, so EIO is used when the system left no reason.
  std::snprintf(s_save_error, sizeof s_save_error, "%s", std::strerror(err != 0 ? err : EIO));
}

// The state, its thumbnail and its HD residency companion (written, or
// removed when there is nothing to keep) replaced as one unit; 1 on
// success, else 0 with the reason noted and the old files kept.
int save_slot_files(CPUState* copy, int slot) {
  // Emptied first, so that a failure without a noted reason, such as a name that cannot be formed,
  // leaves s_save_error empty and poll_save skips the detailed message.
  s_save_error_path[0] = s_save_error[0] = '\0';
  char pst[560], thumb[560], hdres[560];
  if (!slot_file(slot, "pst", pst, sizeof pst) || !slot_file(slot, "thumb", thumb, sizeof thumb) ||
      !slot_file(slot, "hdres", hdres, sizeof hdres)) {
    return 0;
  }
  StateFileSet set;
  state_file_set_init(&set);
  StateFile* f = state_file_set_begin(&set, pst);
  if (f == nullptr) {
    note_save_error(pst, errno);
    return 0;
  }
  BootStateWriter w{f->file, nullptr, 0, 0, 0};
  if (!boot_state_save_to(&w, copy, s_bios_checksum, s_entry_pc)) {
    // The reason is noted before the abort, since the abort's own file operations could overwrite
    // errno. Every failure between the first begun file and the commit has to abort the set.
    note_save_error(pst, errno);
    state_file_set_abort(&set);
    return 0;
  }
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(SAVESTATE_THUMB_BYTES));
  StateFile* t = buf != nullptr ? state_file_set_begin(&set, thumb) : nullptr;
  if (t == nullptr) {
    note_save_error(thumb, buf != nullptr ? errno : ENOMEM);
    std::free(buf);
    state_file_set_abort(&set);
    return 0;
  }
  thumb_bytes(buf);
  const int thumb_ok = state_file_write(t, buf, SAVESTATE_THUMB_BYTES);
  std::free(buf);
  if (!thumb_ok) {
    note_save_error(thumb, errno);
    state_file_set_abort(&set);
    return 0;
  }
  uint8_t* block = nullptr;
  size_t len = 0;
  if (gpu_hd_textures_residency_save(&block, &len) && block != nullptr) {
    StateFile* h = state_file_set_begin(&set, hdres);
    const int ok = h != nullptr && state_file_write(h, block, len);
    // Copied before std::free, which is allowed to change errno. The value is used only when the
    // begin or the write failed.
    const int err = errno;
    std::free(block);
    if (!ok) {
      note_save_error(hdres, err);
      state_file_set_abort(&set);
      return 0;
    }
  } else {
    // A companion left from an earlier save would describe the textures of another state, so its
    // removal is made part of the same commit.
    state_file_set_drop(&set, hdres);
  }
  if (!state_file_set_commit(&set)) {
    note_save_error(pst, errno);
    return 0;
  }
  return 1;
}

// The OSD line of a failed save: the error and where, the folder cut from
// the left to fit the display's line.
void report_save_error(int slot) {
  std::fprintf(stderr, "savestate: slot %d not saved: %s: %s\n", slot, s_save_error_path, s_save_error);
  const std::string path = s_save_error_path;
  const size_t cut = path.rfind('/');
  // For a file directly under the root folder the last slash is at 0, and keeping one character
  // preserves that slash.
  std::string where = cut == std::string::npos ? std::string(".") : path.substr(0, cut == 0 ? 1 : cut);
  char text[192];
  std::snprintf(text, sizeof text, "Save failed slot %d: %s in ", slot + 1, s_save_error);
  // The whole line is held to 63 characters. With slot 0 and the error text "No space left on
  // device" the beginning takes 47, leaving 16: a folder of 30 characters is shown as three dots
  // and its last 13. When 3 or fewer are left and the folder does not fit, it is omitted.
  const size_t room = 63 > std::strlen(text) ? 63 - std::strlen(text) : 0;
  if (where.size() > room) where = room > 3 ? "..." + where.substr(where.size() - (room - 3)) : std::string();
  std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), "%s", where.c_str());
  state_frontend_on_savestate_refused(0, slot, text);
}

// Restores the optional texture companion after the state itself has been loaded. A missing file,
// a size out of range or a short read ends quietly, and a refused block only gets a message, so
// nothing here can turn the load into a failure.
void read_hdres(int slot) {
  char path[560];
  if (!slot_file(slot, "hdres", path, sizeof path)) return;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return;
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  uint8_t* block = nullptr;
  // A failed seek or tell leaves size at -1, which the lower bound rejects along with an empty
  // file. The upper bound of 64 MiB is tested before memory is requested.
  if (size >= 1 && size <= long(64u << 20) && std::fseek(f, 0, SEEK_SET) == 0) {
    block = static_cast<uint8_t*>(std::malloc(size_t(size)));
    if (block != nullptr && std::fread(block, 1, size_t(size), f) != size_t(size)) {
      std::free(block);
      block = nullptr;
    }
  }
  std::fclose(f);
  if (block == nullptr) return;
  if (!gpu_hd_textures_residency_load(block, size_t(size))) {
    std::fprintf(stderr,
                 "savestate: slot %d HD texture residency not restored (different pack or VRAM); replacements resume "
                 "on new uploads\n",
                 slot);
  }
  std::free(block);
}

void finish_request(int ok) {
  ++s_status_generation;
  // Recomputed instead of cleared, because a load may still be queued when a save finishes.
  // Callers must reset their own pending field first, or the status would keep showing the
  // finished request as pending.
  s_status_pending = (s_save_pending >= 0 || s_load_pending >= 0) ? 1 : 0;
  s_status_last_ok = ok;
}

// Handed to the boot-state loaders as a callback, so that a state with an unusable resume address
// is turned down before it is applied.
int resume_test(uint32_t pc) { return savestate_resume_pc_ok(pc); }

// The save part of the poll; returns 1 when it must wait (deferral).
int poll_save(CPUState* ctx, uint32_t hint) {
  const int slot = s_save_pending;
  const uint32_t site = psx_irq_resume_context_snapshot_site();
  uint32_t cands[7];
  const uint32_t pc = savestate_pick_resume_pc(ctx, hint, cands);
  const int safe = psx_irq_resume_context_snapshot_safe_at(pc) ? 1 : 0;
  // Only the low 29 bits are compared, so mirrored addresses of the same memory count as equal:
  // 0x80012340 and 0x00012340 differ only in the top three bits and match.
  const bool matches = ctx->pc != 0 && ((ctx->pc ^ pc) & 0x1FFFFFFFu) == 0;
  // Without a hint the picked address must be the CPU's own pc. Otherwise an older candidate, such
  // as that of the last interrupt check, could be saved together with registers that belong to
  // another place in the code. With a hint the first usable candidate will do, as long as a
  // snapshot is allowed there.
  if (pc != 0 && psx_is_dispatchable(pc) && (hint != 0 || matches) && safe) {
    s_save_pending = -1;
    s_save_defer_slot = -1;
    if (hint == 0) std::fprintf(stderr, "savestate: slot %d resume_pc was 0 \xE2\x80\x94 using fallback pc=0x%08X\n", slot, pc);
    // The resume address goes into a copy, so the running CPU state keeps its pc and the guest
    // continues unchanged after the save.
    CPUState copy = *ctx;
    copy.pc = pc;
    char path[560];
    path[0] = '\0';
    if (s_dir[0] != '\0') ensure_dir(s_dir);
    slot_file(slot, "pst", path, sizeof path);
    const int ok = save_slot_files(&copy, slot);
    if (ok) {
      s_last_save_pc = pc;
      s_save_failed = 0;
    } else {
      s_last_save_pc = 0;
      s_save_failed = 1;
    }
    finish_request(ok);
    std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED", slot, pc, path);
    // A failure the system reported is told with its reason as well.
    state_frontend_on_savestate_notify(0, slot, ok);
    if (!ok && s_save_error[0] != '\0') report_save_error(slot);
    return 0;
  }
  const double now = s_clock();
  // The first unsuccessful try for this slot starts the timer and logs the candidates once; later
  // polls skip this block, which keeps the log from filling up while the save waits.
  if (s_save_defer_slot != slot) {
    s_save_defer_slot = slot;
    s_save_defer_t0 = now;
    std::fprintf(stderr,
                 "savestate: deferring slot %d \xE2\x80\x94 no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X "
                 "last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                 slot, hint, ctx->pc, cands[3], cands[4], cands[5], cands[6], safe, int(site != 0));
  }
  // A wait begun at 5000 ms is given up at the first poll at or after 7000 ms. Until then the 1
  // also holds back a queued load in savestate_poll, which would otherwise replace the very
  // machine the save is meant to capture.
  if (now - s_save_defer_t0 < 2000.0) return 1;
  s_save_pending = -1;
  s_save_defer_slot = -1;
  s_last_save_pc = 0;
  s_save_failed = 1;
  finish_request(0);
  std::fprintf(stderr,
               "savestate: SAVE FAILED slot %d \xE2\x80\x94 no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X "
               "last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
               slot, hint, ctx->pc, cands[3], cands[4], cands[5], cands[6], safe, int(site != 0));
  state_frontend_on_savestate_notify(0, slot, 0);
  return 0;
}

}  // namespace

extern "C" {

void savestate_set_clock(SavestateClock clock) { s_clock = clock != nullptr ? clock : default_clock; }

void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry, const char* bios_token,
                         uint32_t openbios_wordsum) {
  // Cleared before the length test, so that a root that is too long leaves slot names refused
  // instead of keeping the previous folder in use.
  s_configured = 0;
  s_root[0] = '\0';
  s_dir[0] = '\0';
  if (root != nullptr && std::strlen(root) >= sizeof s_root) {
    std::fprintf(stderr, "savestate: save-state folder path too long (%zu characters, at most %zu); save states off\n",
                 std::strlen(root), sizeof s_root - 1);
    return;
  }
  s_bios_checksum = bios_checksum;
  s_entry_pc = entry;
  s_openbios_wordsum = openbios_wordsum;
  std::snprintf(s_bios_token, sizeof s_bios_token, "%s", bios_token != nullptr ? bios_token : "");
  std::snprintf(s_root, sizeof s_root, "%s", save_slot_root(root != nullptr ? root : "").c_str());
  s_configured = 1;
  if (s_root[0] == '\0') return;
  // Without a token the slots live directly in the root. The migration is left out here, since it
  // would move states away from the folder in which they are looked up.
  if (s_bios_token[0] == '\0') {
    std::snprintf(s_dir, sizeof s_dir, "%s", s_root);
    ensure_dir(s_dir);
    recover_slot_folders();
    return;
  }
  // scope_now reads the static fields, so the root, the token and the entry address must be set
  // before this call.
  std::snprintf(s_dir, sizeof s_dir, "%s", save_slot_folder(scope_now()).c_str());
  recover_slot_folders();
  // Runs after the recovery, so that interrupted saves in the root are settled before its legacy
  // files are moved.
  migrate_legacy();
  ensure_dir(s_dir);
  // Reports nothing while the disc token is empty, so savestate_set_disc_scope has to be called
  // before the configuration for this notice to appear.
  note_undisced_states();
}

void savestate_set_disc_scope(int n) {
  s_disc = n > 0 ? n : 0;
  std::snprintf(s_disc_token, sizeof s_disc_token, "%s", save_slot_disc_token(s_disc).c_str());
}

int savestate_set_title_blocked(int blocked) {
  s_title_blocked = blocked != 0;
  if (s_title_blocked) {
    // Requests cancelled here are flagged as failed so that the take functions report them.
    // Unblocking later changes only the flag and does not bring them back.
    if (s_save_pending >= 0 || s_save_defer_slot >= 0) s_save_failed = 1;
    if (s_load_pending >= 0) s_load_failed = 1;
    s_save_pending = -1;
    s_load_pending = -1;
    s_save_defer_slot = -1;
    s_last_save_pc = 0;
    s_status_pending = 0;
    free_blob();
  }
  return s_title_blocked;
}

int savestate_title_blocked(void) { return s_title_blocked; }

int savestate_slot_path(int slot, char* buf, size_t size) { return slot_file(slot, "pst", buf, size); }

int savestate_slot_exists(int slot) {
  char path[560];
  if (!slot_file(slot, "pst", path, sizeof path)) return 0;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return 0;
  // An empty file counts as no save, the same rule that savestate_slot_mtime applies.
  const int ok = std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) > 0;
  std::fclose(f);
  return ok;
}

int savestate_slot_mtime(int slot, time_t* out_seconds) {
  char path[560];
  if (!slot_file(slot, "pst", path, sizeof path)) return 0;
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
  if (out_seconds != nullptr) *out_seconds = st.st_mtime;
  return 1;
}

int savestate_capture_thumb(int slot) {
  char path[560];
  if (!slot_file(slot, "thumb", path, sizeof path)) return 0;
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(SAVESTATE_THUMB_BYTES));
  if (buf == nullptr) return 0;
  thumb_bytes(buf);
  const int ok = state_file_write_whole(path, buf, SAVESTATE_THUMB_BYTES);
  std::free(buf);
  return ok;
}

int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height) {
  // Nothing is scaled, so the caller's buffer must have exactly the thumbnail's dimensions.
  if (pixels == nullptr || width != int(SAVESTATE_THUMB_W) || height != int(SAVESTATE_THUMB_H)) return 0;
  char path[560];
  if (!slot_file(slot, "thumb", path, sizeof path)) return 0;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return 0;
  SavestateThumbHeader h;
  bool ok = std::fread(&h, 1, sizeof h, f) == sizeof h && h.magic == SAVESTATE_THUMB_MAGIC &&
            h.width == SAVESTATE_THUMB_W && h.height == SAVESTATE_THUMB_H;
  // A short read returns 0 but may already have overwritten part of pixels, so the buffer is only
  // meaningful after a 1.
  ok = ok && std::fread(pixels, 4, SAVESTATE_THUMB_W * SAVESTATE_THUMB_H, f) == SAVESTATE_THUMB_W * SAVESTATE_THUMB_H;
  std::fclose(f);
  return ok ? 1 : 0;
}

// On success the caller owns the buffer and releases it with std::free. On failure a valid pair of
// outputs is left at null and 0.
int savestate_read_slot(int slot, uint8_t** out, size_t* out_len) {
  if (out == nullptr || out_len == nullptr) return 0;
  *out = nullptr;
  *out_len = 0;
  char path[560];
  if (!slot_file(slot, "pst", path, sizeof path)) return 0;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return 0;
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  uint8_t* buf = nullptr;
  if (size >= 1 && size <= long(16u << 20) && std::fseek(f, 0, SEEK_SET) == 0) {
    buf = static_cast<uint8_t*>(std::malloc(size_t(size)));
    if (buf != nullptr && std::fread(buf, 1, size_t(size), f) != size_t(size)) {
      std::free(buf);
      buf = nullptr;
    }
  }
  std::fclose(f);
  if (buf == nullptr) return 0;
  *out = buf;
  *out_len = size_t(size);
  return 1;
}

// Replaces only the pst file and does not inspect the bytes; the slot's thumbnail and residency
// companion are left as they are. The new content goes through begin, write and commit, and a
// failed write is aborted before the target is replaced.
int savestate_write_slot(int slot, const uint8_t* bytes, size_t len) {
  char path[560];
  if (!s_configured || !slot_file(slot, "pst", path, sizeof path)) {
    std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n", slot,
                 s_dir, int(s_configured));
    return 0;
  }
  if (s_dir[0] != '\0') ensure_dir(s_dir);
  StateFile f;
  if (!state_file_begin(&f, path)) {
    std::fprintf(stderr, "savestate: write_slot fopen('%s') failed: %s\n", path, std::strerror(errno));
    return 0;
  }
  if (len > 0 && !state_file_write(&f, bytes, len)) {
    std::fprintf(stderr, "savestate: write_slot fwrite('%s') %zu/%zu failed: %s\n", path, size_t(0), len,
                 std::strerror(errno));
    state_file_abort(&f);
    return 0;
  }
  if (!state_file_commit(&f)) {
    std::fprintf(stderr, "savestate: write_slot flush/close('%s') failed: %s\n", path, std::strerror(errno));
    return 0;
  }
  return 1;
}

const char* savestate_dir(void) { return s_dir; }
const char* savestate_root_dir(void) { return s_root; }
const char* savestate_bios_token(void) { return s_bios_token; }
uint32_t savestate_openbios_wordsum(void) { return s_openbios_wordsum; }
void savestate_get_integrity(uint32_t* checksum, uint32_t* entry) {
  if (checksum != nullptr) *checksum = s_bios_checksum;
  if (entry != nullptr) *entry = s_entry_pc;
}
uint32_t savestate_last_save_pc(void) { return s_last_save_pc; }
int savestate_pending(void) { return s_save_pending >= 0 || s_load_pending >= 0; }
// Reading clears the flag, so an outcome is delivered once and two readers would take it from each
// other. The two functions after this one work the same way.
int savestate_take_load_completed(void) {
  const int v = s_load_completed;
  s_load_completed = 0;
  return v;
}
int savestate_take_load_failed(void) {
  const int v = s_load_failed;
  s_load_failed = 0;
  return v;
}
int savestate_take_save_failed(void) {
  const int v = s_save_failed;
  s_save_failed = 0;
  return v;
}

int savestate_status_json(char* buf, size_t size) {
  if (buf == nullptr || size == 0) return 0;
  // Yields members without enclosing braces, for the caller to embed in an object. As with
  // snprintf itself, a result equal to or above size means that the text was cut.
  return std::snprintf(buf, size, "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d",
                       s_status_generation, int(s_status_pending), s_status_last_ok,
                       s_status_last_load ? "load" : "save", s_status_last_slot);
}

int savestate_slot_compatible(int slot, char* reason, size_t size, int) {
  if (reason != nullptr && size > 0) reason[0] = '\0';
  if (!s_configured) {
    if (reason != nullptr && size > 0) std::snprintf(reason, size, "not_configured");
    return 0;
  }
  uint8_t* data = nullptr;
  size_t len = 0;
  // Whatever keeps the file from being read is reported as missing, including an empty file or one
  // over the reader's size limit.
  if (!savestate_read_slot(slot, &data, &len)) {
    if (reason != nullptr && size > 0) std::snprintf(reason, size, "missing");
    return 0;
  }
  // Uses the same checksum and entry address as a load would, so the answer holds for the current
  // configuration only. From here on the reason text is left to the check.
  const int ok = boot_state_check_buffer(data, len, s_bios_checksum, s_entry_pc, reason, size);
  std::free(data);
  return ok;
}

int savestate_request_save(int slot) {
  // Direct requests are refused on both sides of a netplay session. The protocol variants further
  // down omit this test and go straight to the queue, so they are meant for the synchronised path
  // and not for a plain menu action.
  if (psx_netplay_active()) {
    std::fprintf(stderr, psx_netplay_is_host() ? "savestate: during netplay use host Shift+F / F (synced path)\n"
                                               : "savestate: netplay guest cannot save/load (host-only)\n");
    return 0;
  }
  return queue_save(slot);
}

int savestate_request_load(int slot) {
  if (psx_netplay_active()) {
    std::fprintf(stderr, psx_netplay_is_host() ? "savestate: during netplay use host Shift+F / F (synced path)\n"
                                               : "savestate: netplay guest cannot save/load (host-only)\n");
    return 0;
  }
  return queue_load(slot);
}

int savestate_request_save_protocol(int slot) { return queue_save(slot); }

int savestate_request_load_protocol(int slot) {
  // savestate_poll prefers a waiting blob over the slot file, so an older blob has to go before a
  // slot is queued.
  free_blob();
  return queue_load(slot);
}

int savestate_request_load_blob_protocol(const uint8_t* bytes, size_t len) {
  if (!admit(1, 0)) return 0;
  if (!s_configured) {
    std::fprintf(stderr, "savestate: load_blob \xE2\x80\x94 not configured\n");
    return 0;
  }
  if (bytes == nullptr || len < 1 || len > (64u << 20)) return 0;
  if (!psx_hle_scheduler_enabled()) {
    std::fprintf(stderr, "savestate: load_blob requires the HLE scheduler\n");
    return 0;
  }
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(len));
  if (copy == nullptr) {
    std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", len);
    return 0;
  }
  std::memcpy(copy, bytes, len);
  // The old blob is released only once the new copy exists, so a failed allocation leaves an
  // earlier request intact, and bytes may even point into the old blob.
  free_blob();
  s_load_blob = copy;
  s_load_blob_len = len;
  s_load_failed = 0;
  s_load_completed = 0;
  s_load_pending = 0;
  s_status_pending = 1;
  s_status_last_load = 1;
  s_status_last_slot = 0;
  return 1;
}

uint32_t savestate_pick_resume_pc(const CPUState* ctx, uint32_t hint, uint32_t out_candidates[7]) {
  const uint32_t site = psx_irq_resume_context_snapshot_site();
  // Listed in order of preference, and the first usable one wins. Without a snapshot site the
  // first entry is 0, which fails the test, so the hint comes next. poll_save prints entries 3 to
  // 6 by index, so a change of order must be carried over to its messages.
  const uint32_t cands[7] = {site != 0 ? psx_irq_resume_context_snapshot_pc() : 0u,
                             hint,
                             ctx->pc,
                             psx_compiled_irq_resume_pc(),
                             psx_last_irq_check_pc(),
                             psx_netplay_rb_sticky_bb_pc(),
                             ctx->gpr[PSX_REG_RA]};
  if (out_candidates != nullptr) std::memcpy(out_candidates, cands, sizeof cands);
  for (uint32_t c : cands) {
    if (pc_candidate_ok(c)) return c;
  }
  // No candidate passed; poll_save takes 0 as a reason to wait, not as an address.
  return 0;
}

int savestate_resume_pc_ok(uint32_t pc) {
  return pc != 0 && (pc & 3) == 0 && pc != 0x80000080u && pc != 0xBFC00180u && pc != 0x80000000u &&
         psx_is_dispatchable(pc);
}

// Runs inside the guest's interrupt check; a successful load does not
// return (psx_scheduler_resume_at), so nothing here owns a destructor.
void savestate_poll(CPUState* ctx, uint32_t resume_pc) {
  if (s_save_pending < 0 && s_load_pending < 0) return;
  // Queued requests survive this return and are taken up by a later poll.
  if (psx_mod_function_entry_active() || ctx == nullptr) return;
  const double t_poll = s_clock();
  if (s_save_pending >= 0 && poll_save(ctx, resume_pc)) return;
  if (s_load_pending < 0) return;
  // While the determinism self-check records or replays a window, a load
  // would change the machine under it: the load waits, the self-check sees
  // it pending at the end of the frame and ends the window, and the next
  // poll carries it out.
  if (psx_selfcheck_resim_active()) return;

  const int slot = s_load_pending;
  // Cleared before the load, because finish_request derives the pending status from it and a
  // failed load must not be repeated at the next poll.
  s_load_pending = -1;
  const bool blob = s_load_blob != nullptr;
  const char* suffix = blob ? " [blob]" : "";
  const double t0 = default_clock();
  uint32_t bad_pc = 0;
  int r = 0;
  if (blob) {
    r = boot_state_load_buffer_checked(s_load_blob, size_t(s_load_blob_len), s_bios_checksum, s_entry_pc, ctx,
                                       resume_test, &bad_pc);
    if (r == 0) {
      std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", size_t(s_load_blob_len),
                   s_entry_pc);
    }
    // Freed for both outcomes at this point, since a successful load never comes back to do it.
    free_blob();
  } else {
    char path[560];
    if (!slot_file(slot, "pst", path, sizeof path)) {
      std::fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", slot);
    } else {
      r = boot_state_load_checked(path, s_bios_checksum, s_entry_pc, ctx, resume_test, &bad_pc);
      if (r == 0) std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s\n", slot, path);
    }
  }
  if (r == -2) {
    // Refused before anything was applied: the guest goes on where it was.
    std::fprintf(stderr, "savestate: LOAD FAILED slot %d \xE2\x80\x94 resume pc=0x%08X (null/undispatchable)%s\n", slot,
                 bad_pc, suffix);
  }
  // The loaders give 1 for a restored state and -2 for a resume address that was turned down; the
  // other results count as a general failure. In each of these cases the function returns normally
  // and the guest carries on.
  if (r != 1) {
    s_load_failed = 1;
    finish_request(0);
    // The player sees why: the container's refusal, or the resume address.
    char why[192];
    if (r == -2) {
      std::snprintf(why, sizeof why, "Load failed slot %d: resume pc 0x%08X not dispatchable", slot + 1, bad_pc);
    } else if (boot_state_last_reject()[0] != '\0') {
      std::snprintf(why, sizeof why, "Load failed slot %d: %s", slot + 1, boot_state_last_reject());
    } else {
      why[0] = '\0';
    }
    // One of the two frontend calls is made, not both: the refusal with its text when a reason is
    // known, otherwise the plain failure notice.
    if (why[0] != '\0') {
      state_frontend_on_savestate_refused(1, slot, why);
    } else {
      state_frontend_on_savestate_notify(1, slot, 0);
    }
    return;
  }
  const double boot_ms = default_clock() - t0;
  psx_cycles_resync_after_restore(ctx);
  interrupts_resync_after_restore();
  cdrom_accelerate_after_savestate();
  // Flags, status, messages and companion files must all be dealt with before the final call, as
  // no line after it runs. The completed flag is read later through savestate_take_load_completed.
  s_load_completed = 1;
  finish_request(1);
  const double t1 = default_clock();
  state_frontend_on_savestate_loaded();
  const double frontend_ms = default_clock() - t1;
  // A blob belongs to no slot, and the 0 under which it is queued must not pull in the companion
  // file of slot 0.
  if (!blob) read_hdres(slot);
  std::fprintf(stderr,
               "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n", slot,
               ctx->pc, boot_ms, frontend_ms, s_clock() - t_poll, suffix);
  state_frontend_on_savestate_notify(1, slot, 1);
  psx_scheduler_resume_at(ctx->pc);
}

}  // extern "C"

// Gives other code the same scope that slot_file uses, so that both form identical names. Before
// the configuration it returns false and leaves the output untouched.
bool savestate_slot_scope(SaveSlotScope* out) {
  if (!s_configured || out == nullptr) return false;
  *out = scope_now();
  return true;
}
