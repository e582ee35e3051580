// Memory-card image files (see memcard.h).
#include "devices/memcard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct MemcardSlot {
  uint8_t data[MEMCARD_SIZE];
  char path[MEMCARD_PATH_MAX];
  int32_t present;
  int32_t dirty;
};

MemcardSlot cards[2];
int s_crash_before_rename = 0;

// Copies path into the slot's buffer, refusing (with a message) a path that
// does not fit: a cut path would name another file, which would then be read
// and overwritten.
bool set_slot_path(uint32_t slot, const char* path) {
  size_t len = std::strlen(path);
  if (len >= MEMCARD_PATH_MAX) {
    std::fprintf(stderr,
                 "velkarion: memory card %u: path too long (%zu bytes, at most %u): %s; the slot "
                 "is left empty\n",
                 slot + 1, len, MEMCARD_PATH_MAX - 1, path);
    return false;
  }
  std::memcpy(cards[slot].path, path, len + 1);
  return true;
}

// "<dir>/card<N>.mcd"; trailing separators of dir are dropped, as for the
// folder itself, so a folder given with a trailing backslash holds the cards.
std::string card_path_in_dir(const char* dir, uint32_t slot) {
  std::string d(dir);
  while (d.size() > 1 && (d.back() == '/' || d.back() == '\\')) d.pop_back();
  char buf[32];
  std::snprintf(buf, sizeof buf, "/card%u.mcd", slot + 1);
  return d + buf;
}

void make_dir(const std::string& p) {
  if (!p.empty()) (void)::mkdir(p.c_str(), 0755);
}

// Creates dir and its parents (mode 0755). Trailing separators are dropped;
// errors such as an existing folder are ignored. A path too long for a card
// path is skipped: the cards inside it are refused anyway.
void memcard_ensure_dir(const char* dir) {
  if (dir == nullptr || dir[0] == '\0') return;
  std::string p(dir);
  if (p.size() >= MEMCARD_PATH_MAX) return;
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  for (size_t i = 1; i < p.size(); ++i) {
    if (p[i] == '/' || p[i] == '\\') make_dir(p.substr(0, i));
  }
  make_dir(p);
}

// Writes a whole image to path through a temporary file beside it: write,
// flush to disk, then rename over the old file. Returns true only when all of
// it succeeded; on failure the old file is left as it was.
bool write_image_file(const char* path, const uint8_t* image) {
  // A card that is a symbolic link is replaced at the link's target, so the
  // link itself stays in place.
  std::string target(path);
  struct stat st;
  if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    char* real = ::realpath(path, nullptr);
    if (real != nullptr) {
      target = real;
      std::free(real);
    }
  }
  path = target.c_str();
  std::string tmp = target + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(image, 1, MEMCARD_SIZE, f) == MEMCARD_SIZE;
  ok = (std::fflush(f) == 0) && ok;
  ok = ok && ::fsync(::fileno(f)) == 0;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) {
    std::remove(tmp.c_str());
    return false;
  }
  if (s_crash_before_rename) return false;  // the temporary file stays, as after a crash
  if (std::rename(tmp.c_str(), path) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

// Reads up to a full image; returns the byte count, or -1 (errno set) when
// the file does not open.
long read_image_file(const char* path, uint8_t* image) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return -1;
  size_t n = std::fread(image, 1, MEMCARD_SIZE, f);
  std::fclose(f);
  return static_cast<long>(n);
}

uint8_t frame_xor(const uint8_t* frame) {
  uint8_t x = 0;
  for (int i = 0; i < 127; ++i) x ^= frame[i];
  return x;
}

void load_slot(uint32_t slot) {
  MemcardSlot& c = cards[slot];
  errno = 0;
  long n = read_image_file(c.path, c.data);
  if (n >= 0) {
    c.present = n == static_cast<long>(MEMCARD_SIZE);
    return;
  }
  if (errno != ENOENT) {
    // The file is there but cannot be opened: never format over it.
    std::fprintf(stderr,
                 "velkarion: memory card %u: cannot open %s (%s); the slot is left empty and the "
                 "file untouched\n",
                 slot + 1, c.path, std::strerror(errno));
    c.present = 0;
    return;
  }
  memcard_format(c.data);
  c.present = write_image_file(c.path, c.data) ? 1 : 0;
}

}  // namespace

extern "C" {

void memcard_format(uint8_t* image) {
  std::memset(image, 0, MEMCARD_SIZE);
  std::memset(image + 128, 0xFF, MEMCARD_SIZE - 128);
  // Frame 0: the card header.
  uint8_t* f0 = image;
  f0[0] = 'M';
  f0[1] = 'C';
  f0[127] = frame_xor(f0);
  // Frames 1-15: the directory, every block free.
  for (int i = 1; i <= 15; ++i) {
    uint8_t* f = image + i * 128;
    std::memset(f, 0, 128);
    f[0] = 0xA0;
    f[8] = 0xFF;
    f[9] = 0xFF;
    f[127] = frame_xor(f);
  }
  // Frames 16-35: the broken-frame list, empty.
  for (int i = 16; i <= 35; ++i) {
    uint8_t* f = image + i * 128;
    std::memset(f, 0, 128);
    std::memset(f, 0xFF, 4);
    f[8] = 0xFF;
    f[9] = 0xFF;
    f[127] = frame_xor(f);
  }
  std::memset(image + 36 * 128, 0, 27 * 128);
  std::memcpy(image + 63 * 128, image, 128);
}

void memcard_init_slots(const char* dir, const MemcardSlotConfig* config) {
  for (auto& c : cards) {
    std::memset(c.data, 0, sizeof c.data);
    c.path[0] = '\0';
    c.present = 0;
    c.dirty = 0;
  }
  memcard_ensure_dir(dir);
  for (uint32_t slot = 0; slot < 2; ++slot) {
    if (config != nullptr && (slot == 0 ? config->card1_enabled : config->card2_enabled) == 0)
      continue;
    const char* explicit_path =
        config == nullptr ? nullptr : (slot == 0 ? config->card1_path : config->card2_path);
    bool bound;
    if (explicit_path != nullptr && explicit_path[0] != '\0') {
      bound = set_slot_path(slot, explicit_path);
    } else if (dir != nullptr && dir[0] != '\0') {
      bound = set_slot_path(slot, card_path_in_dir(dir, slot).c_str());
    } else {
      bound = false;
    }
    if (!bound) continue;
    load_slot(slot);
    cards[slot].dirty = 0;
  }
}

void memcard_init(const char* dir) {
  MemcardSlotConfig cfg = {nullptr, 1, nullptr, 1};
  memcard_init_slots(dir, &cfg);
}

int32_t memcard_read_sector(uint32_t slot, uint32_t frame, uint8_t out[128]) {
  if (slot > 1 || frame >= MEMCARD_FRAMES || !cards[slot].present) return -1;
  std::memcpy(out, cards[slot].data + frame * MEMCARD_FRAME_SIZE, MEMCARD_FRAME_SIZE);
  return 0;
}

int32_t memcard_write_sector(uint32_t slot, uint32_t frame, const uint8_t in[128]) {
  if (slot > 1 || frame >= MEMCARD_FRAMES || !cards[slot].present) return -1;
  std::memcpy(cards[slot].data + frame * MEMCARD_FRAME_SIZE, in, MEMCARD_FRAME_SIZE);
  cards[slot].dirty = 1;
  return 0;
}

void memcard_flush(uint32_t slot) {
  if (slot > 1) return;
  MemcardSlot& c = cards[slot];
  if (!c.dirty || c.path[0] == '\0') return;
  if (write_image_file(c.path, c.data)) c.dirty = 0;
}

void memcard_flush_all(void) {
  memcard_flush(0);
  memcard_flush(1);
}

int32_t memcard_is_present(uint32_t slot) { return slot > 1 ? 0 : cards[slot].present; }

int32_t memcard_debug_info(uint32_t slot, const char** path, uint8_t magic[2], int32_t* present,
                           int32_t* dirty) {
  if (slot > 1) return -1;
  const MemcardSlot& c = cards[slot];
  if (path != nullptr) *path = c.path;
  if (magic != nullptr) {
    magic[0] = c.data[0];
    magic[1] = c.data[1];
  }
  if (present != nullptr) *present = c.present;
  if (dirty != nullptr) *dirty = c.dirty;
  return 0;
}

uint32_t memcard_debug_read_buffer(uint32_t slot, uint32_t offset, uint32_t len, uint8_t* out) {
  if (slot >= 2 || !cards[slot].present || offset > MEMCARD_SIZE - 1 || len == 0 || out == nullptr)
    return 0;
  uint32_t n = len < MEMCARD_SIZE - offset ? len : MEMCARD_SIZE - offset;
  std::memcpy(out, cards[slot].data + offset, n);
  return n;
}

int32_t memcard_format_file(const char* path) {
  if (path == nullptr || path[0] == '\0') return -1;
  static uint8_t image[MEMCARD_SIZE];
  memcard_format(image);
  return write_image_file(path, image) ? 0 : -1;
}

int32_t memcard_summary_path(const char* path, MemcardSummary* out) {
  if (out == nullptr) return -1;
  std::memset(out, 0, sizeof *out);
  out->total_blocks = 15;
  if (path == nullptr || path[0] == '\0') return 0;
  static uint8_t image[MEMCARD_SIZE];
  long n = read_image_file(path, image);
  if (n < 0) return 0;
  out->exists = 1;
  out->bytes_read = static_cast<uint64_t>(n);
  if (n == static_cast<long>(MEMCARD_SIZE) && image[0] == 'M' && image[1] == 'C') {
    out->formatted = 1;
    for (int i = 0; i < 15; ++i) {
      uint8_t state = image[(i + 1) * 128];
      out->block_used[i] = (state >> 4) == 0x5 ? 1 : 0;
      out->used_blocks += out->block_used[i];
    }
  }
  struct stat st;
  if (::stat(path, &st) == 0) out->mtime = static_cast<int64_t>(st.st_mtime);
  return 0;
}

int32_t memcard_export_raw(uint32_t slot, void* out) {
  if (slot > 1 || out == nullptr || !cards[slot].present) return -1;
  std::memcpy(out, cards[slot].data, MEMCARD_SIZE);
  return 0;
}

int32_t memcard_import_raw(uint32_t slot, const void* in) {
  if (slot >= 2 || in == nullptr || cards[slot].path[0] == '\0') return -1;
  MemcardSlot& c = cards[slot];
  std::memcpy(c.data, in, MEMCARD_SIZE);
  c.present = 1;
  c.dirty = 1;
  if (!write_image_file(c.path, c.data)) return -1;
  c.dirty = 0;
  return 0;
}

int32_t memcard_rebind_dir(const char* dir) {
  if (dir == nullptr || dir[0] == '\0') return -1;
  for (uint32_t slot = 0; slot < 2; ++slot) {
    std::string p = card_path_in_dir(dir, slot);
    if (p.size() >= MEMCARD_PATH_MAX) {
      std::fprintf(stderr, "velkarion: memory cards: folder path too long (at most %u bytes): %s\n",
                   MEMCARD_PATH_MAX - 1, dir);
      return -1;
    }
  }
  memcard_ensure_dir(dir);
  for (uint32_t slot = 0; slot < 2; ++slot) {
    MemcardSlot& c = cards[slot];
    if (!c.present && c.path[0] == '\0') continue;
    set_slot_path(slot, card_path_in_dir(dir, slot).c_str());
    // Only an inserted card has an image worth writing; a slot whose card
    // could not be read must not replace a card already in the new folder.
    if (!c.present) continue;
    c.dirty = 1;
    if (write_image_file(c.path, c.data)) c.dirty = 0;
  }
  return 0;
}

long memcard_rebind_paths(const char* card1, const char* card2) {
  long rc = 0;
  const char* paths[2] = {card1, card2};
  for (uint32_t slot = 0; slot < 2; ++slot) {
    if (paths[slot] == nullptr || paths[slot][0] == '\0') continue;
    if (!set_slot_path(slot, paths[slot])) rc = -1;
  }
  return rc;
}

int32_t memcard_rebind_path(uint32_t slot, const char* path) {
  if (slot > 1) return -1;
  MemcardSlot& c = cards[slot];
  if (path == nullptr || path[0] == '\0') {
    c.path[0] = '\0';
    c.present = 0;
    c.dirty = 0;
    return 0;
  }
  if (!set_slot_path(slot, path)) return -1;
  std::string p(path);
  size_t sep = p.find_last_of("/\\");
  if (sep != std::string::npos && sep != 0) memcard_ensure_dir(p.substr(0, sep).c_str());
  return 0;
}

long memcard_reload_bound(void) {
  for (auto& c : cards) {
    c.dirty = 0;
    if (c.path[0] == '\0') {
      c.present = 0;
      continue;
    }
    long n = read_image_file(c.path, c.data);
    c.present = n == static_cast<long>(MEMCARD_SIZE);
  }
  return 0;
}

void memcard_set_crash_before_rename_for_tests(int on) { s_crash_before_rename = on; }

}  // extern "C"
