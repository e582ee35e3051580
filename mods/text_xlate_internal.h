// The translator's state and helpers shared by the table loader
// (text_xlate.cpp) and the guest-side writers (text_xlate_apply.cpp). The
// maps, vectors and strings are guarded by g_mtx; the flags, pending counts
// and counters are atomics the hooks read without it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace text_xlate {

// Terminator kinds.
constexpr int kTermNone = 0;
constexpr int kTermNul = 1;
constexpr int kTermFfff = 2;

struct TableEntry {
  std::string text;  // UTF-8, as the file gives it
  int term = kTermNul;
};

struct GlyphLabel {
  uint32_t addr = 0;
  uint32_t width = 0;
  std::vector<uint8_t> src;
  std::string text;
  bool patched = false;
};

struct MsgInplace {
  uint32_t addr = 0;
  std::vector<uint8_t> src;
  std::string text;
  int term = kTermNul;
  bool patched = false;
};

struct NulSep {
  uint32_t addr = 0;
  bool patched = false;
};

struct VramPatch {
  int32_t x = 0, y = 0, w = 0, h = 0;
  std::vector<uint16_t> src;
  std::vector<uint16_t> dst;
  uint64_t applied = 0;
};

// One string seen at dispatch.
struct CapRec {
  uint8_t bytes[96] = {};
  uint8_t stored = 0;
  uint16_t len = 0;
  uint32_t addr = 0;
  uint32_t pc = 0;
  uint32_t ra = 0;
  uint64_t count = 0;
  uint32_t term = kTermNul;
  bool xl = false;
};

constexpr size_t kMaxCaptured = 60000;

extern std::mutex g_mtx;
extern std::string g_lang;
extern std::string g_dir;
extern std::unordered_map<uint64_t, TableEntry> g_table;
extern std::vector<GlyphLabel> g_glyph_labels;
extern std::vector<MsgInplace> g_msg_inplace;
extern std::vector<NulSep> g_msg_seps;
extern std::vector<VramPatch> g_vram_patches;
extern std::unordered_map<uint64_t, CapRec> g_inv;
extern std::atomic<bool> g_capture_on;
extern std::atomic<bool> g_apply_armed;
extern std::atomic<uint64_t> g_calls;
extern std::atomic<uint64_t> g_hits;
extern std::atomic<int32_t> g_glyph_pending;
extern std::atomic<int32_t> g_msg_inplace_pending;
extern std::atomic<int32_t> g_msg_sep_pending;
extern std::atomic<int32_t> g_vram_patch_n;

// The 64-bit key of a string's untranslated bytes: FNV-1a over the bytes
// (terminator excluded) from its own start value, unlike the customary one.
constexpr uint64_t kXlateKeySeed = 0x14650FB0739D0383ull;
constexpr uint64_t kXlateKeyPrime = 0x100000001B3ull;
inline uint64_t xlate_source_key(const uint8_t* bytes, size_t n) {
  uint64_t key = kXlateKeySeed;
  for (size_t i = 0; i < n; ++i) key = (key ^ bytes[i]) * kXlateKeyPrime;
  return key;
}

// Two hex digits per byte, nothing else; a final unpaired digit is ignored
// and any other character empties the result.
std::vector<uint8_t> hex_to_bytes(std::string_view hex);
// Little-endian 16-bit pixels from hex_to_bytes; empty for an odd count.
std::vector<uint16_t> hex_to_halfwords(std::string_view hex);

// The next character of a UTF-8 translation at p (p advances); bytes that
// do not start a 1-, 2- or 3-byte sequence give a space.
uint32_t utf8_next(std::string_view text, size_t& p);
// Full-width forms to ASCII, the ideographic space to a space, and every
// other code of 0x7F or more to a space.
uint32_t normalise_code(uint32_t code);
// The full-width Shift-JIS code of an ASCII character (0x8140, the
// full-width space, for what has none).
uint16_t fw_sjis_for_ascii(uint32_t code);

// Rebuilds every table from the translation files; the caller holds g_mtx.
// Throws when an element of one of the four arrays is not a table.
void load_tables_locked();
// The VRAM patch pass over the rectangle (force: every patch); returns the
// number written. The caller holds g_mtx.
int vram_patches_apply_locked(int x, int y, int w, int h, bool force);
// Turns the separators' full-width spaces into 0xFF, 0xFF once they are in
// RAM (host pointer to guest main RAM). The caller holds g_mtx.
void msg_seps_patch_locked(uint8_t* ram);

}  // namespace text_xlate
