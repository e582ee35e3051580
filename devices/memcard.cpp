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
void (*s_notice)(const char* text) = nullptr;

// The last part of a path: the file name the player knows the card by.
const char* file_name_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Tells the player about a card that is refused or could not be saved: the
// full line (with the path) on standard error, and a short one (the file's
// name and the reason) on the screen when the host has a notice to show it.
void tell(const std::string& line, const std::string& short_text) {
  std::fprintf(stderr, "velkarion: %s\n", line.c_str());
  if (s_notice != nullptr) s_notice(short_text.c_str());
}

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
// flush to disk, rename over the old file, then sync the folder so that the
// rename itself is on disk. Returns true only when all of it succeeded; on
// failure the old file is left as it was and *why (when given) says which
// step failed and the system's reason.
bool write_image_file(const char* path, const uint8_t* image, std::string* why = nullptr) {
  auto fail = [&](const char* step, int err) {
    if (why != nullptr) *why = std::string(step) + ": " + std::strerror(err);
    return false;
  };
  // A card that is a symbolic link is replaced at the link's target, so the
  // link itself stays in place; a link whose target is gone is never
  // replaced by a file of its own.
  std::string target(path);
  struct stat st;
  if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    char* real = ::realpath(path, nullptr);
    if (real == nullptr) return fail("the link's target is missing", errno);
    target = real;
    std::free(real);
  }
  path = target.c_str();
  std::string tmp = target + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return fail("cannot create its temporary file", errno);
  int err = 0;
  errno = 0;
  if (std::fwrite(image, 1, MEMCARD_SIZE, f) != MEMCARD_SIZE) err = errno != 0 ? errno : EIO;
  if (std::fflush(f) != 0 && err == 0) err = errno;
  if (err == 0 && ::fsync(::fileno(f)) != 0) err = errno;
  if (std::fclose(f) != 0 && err == 0) err = errno;
  if (err != 0) {
    std::remove(tmp.c_str());
    return fail("cannot write it", err);
  }
  if (s_crash_before_rename) return fail("stopped before the rename", EINTR);  // the temporary file stays, as after a crash
  if (std::rename(tmp.c_str(), path) != 0) {
    err = errno;
    std::remove(tmp.c_str());
    return fail("cannot replace it", err);
  }
  // The folder holds the rename: synced so that the new card survives a
  // power cut as well as a crash.
  std::string folder = target;
  const size_t sep = folder.find_last_of('/');
  folder = sep == std::string::npos ? std::string(".") : sep == 0 ? std::string("/") : folder.substr(0, sep);
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    const bool synced = ::fsync(dfd) == 0;
    err = errno;
    ::close(dfd);
    if (!synced && err != EINVAL) return fail("cannot sync its folder", err);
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

// Refuses a slot's file: the slot stays empty and the file is never
// written. what names the file and says what is wrong with it.
void refuse(uint32_t slot, const std::string& what, const std::string& short_why) {
  MemcardSlot& c = cards[slot];
  char head[48];
  std::snprintf(head, sizeof head, "memory card %u: ", slot + 1);
  tell(std::string(head) + what + "; the slot is left empty and the file untouched",
       "Card " + std::to_string(slot + 1) + " refused: " + file_name_of(c.path) + " " + short_why);
  c.present = 0;
}

void load_slot(uint32_t slot) {
  MemcardSlot& c = cards[slot];
  struct stat ls;
  const bool link = ::lstat(c.path, &ls) == 0 && S_ISLNK(ls.st_mode);
  errno = 0;
  FILE* f = std::fopen(c.path, "rb");
  if (f == nullptr) {
    const int err = errno;
    if (link && err == ENOENT) {
      // A link whose target is gone: a blank card would replace the link
      // (or land where the player did not mean), so the link is kept.
      refuse(slot, std::string(c.path) + " is a symbolic link to a missing file", "links to a missing file");
    } else if (err != ENOENT) {
      // The file is there but cannot be opened: never format over it.
      refuse(slot, std::string("cannot open ") + c.path + " (" + std::strerror(err) + ")",
             std::string("cannot be opened: ") + std::strerror(err));
    } else {
      memcard_format(c.data);
      std::string why;
      c.present = write_image_file(c.path, c.data, &why) ? 1 : 0;
      if (!c.present) {
        char head[48];
        std::snprintf(head, sizeof head, "memory card %u: ", slot + 1);
        tell(std::string(head) + "cannot create " + c.path + " (" + why + "); the slot is left empty",
             "Card " + std::to_string(slot + 1) + " not created: " + file_name_of(c.path));
      }
    }
    return;
  }
  // Only a file of exactly one card's size is a card: a longer one would
  // lose its extra bytes at the first save, a shorter one has no whole card.
  struct stat st;
  const bool regular = ::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  if (!regular || st.st_size != static_cast<off_t>(MEMCARD_SIZE)) {
    std::fclose(f);
    if (!regular) {
      refuse(slot, std::string(c.path) + " is not a regular file", "is not a file");
    } else {
      const std::string size = std::to_string(static_cast<long long>(st.st_size));
      refuse(slot, std::string(c.path) + " is " + size + " bytes, not the " + std::to_string(MEMCARD_SIZE) +
                       " bytes of a card",
             "is " + size + " bytes");
    }
    return;
  }
  const size_t n = std::fread(c.data, 1, MEMCARD_SIZE, f);
  const int err = errno;
  std::fclose(f);
  if (n != MEMCARD_SIZE) {
    refuse(slot, std::string("cannot read ") + c.path + " whole (" + std::strerror(err != 0 ? err : EIO) + ")",
           "cannot be read");
    return;
  }
  c.present = 1;
}

// Writes a slot's image to its file; false (the reason told) when it failed.
bool save_slot(uint32_t slot) {
  MemcardSlot& c = cards[slot];
  std::string why;
  if (write_image_file(c.path, c.data, &why)) {
    c.dirty = 0;
    return true;
  }
  // The part of the reason after the step is the system's own text.
  const size_t colon = why.rfind(": ");
  const std::string reason = colon == std::string::npos ? why : why.substr(colon + 2);
  char head[48];
  std::snprintf(head, sizeof head, "memory card %u: ", slot + 1);
  tell(std::string(head) + "could not save " + c.path + " (" + why + ")",
       "Card " + std::to_string(slot + 1) + " not saved: " + file_name_of(c.path) + ": " + reason);
  return false;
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

int32_t memcard_flush(uint32_t slot) {
  if (slot > 1) return 0;
  MemcardSlot& c = cards[slot];
  if (!c.dirty || c.path[0] == '\0') return 0;
  return save_slot(slot) ? 0 : -1;
}

void memcard_flush_all(void) {
  memcard_flush(0);
  memcard_flush(1);
}

int32_t memcard_save_sector(uint32_t slot, uint32_t frame, const uint8_t in[128]) {
  if (slot > 1 || frame >= MEMCARD_FRAMES || !cards[slot].present) return -1;
  MemcardSlot& c = cards[slot];
  uint8_t old[MEMCARD_FRAME_SIZE];
  uint8_t* at = c.data + frame * MEMCARD_FRAME_SIZE;
  std::memcpy(old, at, MEMCARD_FRAME_SIZE);
  const int32_t was_dirty = c.dirty;
  std::memcpy(at, in, MEMCARD_FRAME_SIZE);
  c.dirty = 1;
  if (c.path[0] == '\0' || save_slot(slot)) return 0;
  // Not on disk: the card in memory goes back to what its file holds, so
  // that the game, told the write failed, reads the old frame back.
  std::memcpy(at, old, MEMCARD_FRAME_SIZE);
  c.dirty = was_dirty;
  return -1;
}

void memcard_set_notice(void (*notice)(const char* text)) { s_notice = notice; }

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
  return save_slot(slot) ? 0 : -1;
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
    save_slot(slot);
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
    // As at start-up, only a file of exactly one card's size is a card.
    struct stat st;
    c.present = n == static_cast<long>(MEMCARD_SIZE) && ::stat(c.path, &st) == 0 &&
                st.st_size == static_cast<off_t>(MEMCARD_SIZE);
  }
  return 0;
}

void memcard_set_crash_before_rename_for_tests(int on) { s_crash_before_rename = on; }

}  // extern "C"
