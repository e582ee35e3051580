// Translation while the guest runs. The dispatch hook looks at the four
// argument registers; a register that points at a string in guest RAM is
// recorded for translators (capture) and, when the table knows the string,
// pointed at a translated copy written to a scratch area below the guest
// stack. Every 512th call it retries the fixed-address texts (labels,
// in-place messages, separators). The VRAM hook replaces known pictures
// after a CPU-to-VRAM upload.
#include <cstdlib>
#include <cstring>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "gpu/gpu_render.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "mods/text_xlate_internal.h"

namespace text_xlate {
namespace {

// Each dispatch call first checks the switches, then scans the four argument registers for
// strings. A hit is recorded by capture, and apply looks it up, writes the converted text into
// guest RAM and redirects the register. Fixed-address texts wait until RAM holds their source
// bytes and are then written once, while VRAM patches can apply again after each matching upload.
// The tables and captured strings are used under g_mtx; the scans and the scratch writes run
// without it.
constexpr uint32_t kScratchRing = 32;
constexpr uint32_t kScratchSpan = 516;  // a copy and its terminator lie inside
constexpr uint32_t kScanLimit = 511;    // bytes before the ending
constexpr uint32_t kRetryEvery = 512;

// Start addresses of the latest scratch copies, 0 for an unused slot. Scans use them to recognise
// the hook's own output.
uint32_t g_scratch_ring[kScratchRing] = {};
std::atomic<uint32_t> g_scratch_pos{0};

// The switches read once, at first use.
bool env_switch(const char* name, int& cache) {
  // -1 means not read yet; after that 0 or 1 stays for the life of the process, so later changes
  // to the environment have no effect.
  if (cache < 0) {
    const char* v = std::getenv(name);
    cache = v != nullptr && v[0] == '1' ? 1 : 0;
  }
  return cache == 1;
}
int s_le = -1;
int s_allow_nul = -1;

// ---- Guest RAM through the host copy ----

bool in_window(uint32_t a) { return (a & 0x1F800000u) == 0; }
// A range lies in the window when its first and last address do (n >= 1,
// no wrap-around).
bool range_in_window(uint32_t a, uint32_t n) {
  const uint64_t last = uint64_t(a) + n - 1;
  return n != 0 && last <= 0xFFFFFFFFull && in_window(a) && in_window(uint32_t(last));
}
// Drops the segment bits and folds the address into the host copy. It does no window test, so
// callers make that first.
uint32_t host_offset(uint32_t a) { return (a & 0x1FFFFFFFu) & g_psx_ram_mask; }
// Outside the window this reads 0, which callers see as the end of a string.
uint8_t read_byte(const uint8_t* ram, uint32_t a) { return in_window(a) ? ram[host_offset(a)] : 0; }
// Bytes outside the window are dropped. Each stored byte is reported to the dirty-RAM guard, so
// guest writes here should go through this function.
void write_byte(uint8_t* ram, uint32_t a, uint8_t v) {
  if (!in_window(a)) return;
  ram[host_offset(a)] = v;
  dirty_ram_text_guard_ram_written(host_offset(a), 1);
}
// Indexes RAM without a window test, so callers put range_in_window before it in the same
// condition.
bool bytes_equal(const uint8_t* ram, uint32_t a, const std::vector<uint8_t>& src) {
  for (size_t i = 0; i < src.size(); ++i) {
    if (ram[host_offset(a + uint32_t(i))] != src[i]) return false;
  }
  return true;
}
void write_bytes(uint8_t* ram, uint32_t a, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) write_byte(ram, a + uint32_t(i), bytes[i]);
}
// Passes a pointer to the bytes now in RAM, so it is called after the writes.
void bless(uint8_t* ram, uint32_t a, uint32_t n) { dirty_ram_text_bless(a & 0x1FFFFFFFu, ram + host_offset(a), n); }

bool is_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool is_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
bool is_printable(uint8_t b) { return b >= 0x20 && b <= 0x7E; }
// Half-width katakana. The range lies between the two lead ranges, so such a byte never starts a
// pair.
bool is_katakana(uint8_t b) { return b >= 0xA1 && b <= 0xDF; }

// With low_first, 0x8260 is stored as 0x60, 0x82; otherwise as 0x82, 0x60.
void push_code(std::vector<uint8_t>& out, uint16_t code, bool low_first) {
  if (low_first) {
    out.push_back(uint8_t(code & 0xFF));
    out.push_back(uint8_t(code >> 8));
  } else {
    out.push_back(uint8_t(code >> 8));
    out.push_back(uint8_t(code & 0xFF));
  }
}

// ---- Fixed-address texts (g_mtx held) ----

void glyph_labels_patch_locked(uint8_t* ram) {
  int32_t pending = 0;
  for (GlyphLabel& g : g_glyph_labels) {
    if (g.patched || g.text.empty() || g.width == 0) continue;
    // The bytes may not be loaded yet, or something else may occupy the address. Such a label
    // counts as pending and is tried again.
    if (!range_in_window(g.addr, g.width) || g.width < g.src.size() || !bytes_equal(ram, g.addr, g.src)) {
      ++pending;
      continue;
    }
    // Whole two-byte codes: a width of 9 gives 8 bytes, so "Items" is cut to "Item" and the ninth
    // byte stays as it was. Shorter text is filled up with full-width spaces to cover the old
    // label.
    const size_t w = g.width & ~1u;
    std::vector<uint8_t> out;
    size_t p = 0;
    while (out.size() + 2 <= w && p < g.text.size()) {
      push_code(out, fw_sjis_for_ascii(normalise_code(utf8_next(g.text, p))), true);
    }
    while (out.size() + 2 <= w) push_code(out, 0x8140, true);
    if (out.empty()) {
      ++pending;
      continue;
    }
    write_bytes(ram, g.addr, out);
    bless(ram, g.addr, uint32_t(out.size()));
    g.patched = true;
  }
  // At 0 the dispatch hook no longer takes the lock for labels.
  g_glyph_pending = pending;
}

void msg_inplace_patch_locked(uint8_t* ram) {
  int32_t pending = 0;
  for (MsgInplace& m : g_msg_inplace) {
    if (m.patched || m.text.empty() || m.src.empty()) continue;
    const uint32_t n = uint32_t(m.src.size());
    if (!range_in_window(m.addr, n) || !bytes_equal(ram, m.addr, m.src)) {
      ++pending;
      continue;
    }
    std::vector<uint8_t> out;
    for (size_t p = 0; p < m.text.size();) {
      const uint32_t c = utf8_next(m.text, p);
      if (c == 0x0D) {
        out.insert(out.end(), {0x10, 0xFC});
      } else if (c == 0x0C) {
        out.insert(out.end(), {0x30, 0xFC});
      } else if (c == 0x0A) {
        out.insert(out.end(), {0xFE, 0xFF});
      } else {
        push_code(out, fw_sjis_for_ascii(normalise_code(c)), true);
      }
    }
    while (out.size() > n) out.resize(out.size() - 2);
    if (m.term != kTermNone) {
      while (out.size() + 2 <= n) push_code(out, 0x8140, true);
    }
    // Set before the empty test: a one-byte source has no room for a code, and retrying would not
    // change that.
    m.patched = true;
    if (out.empty()) continue;
    const uint32_t len = uint32_t(out.size());
    write_bytes(ram, m.addr, out);
    // After padding, an even n is filled completely, so the ending goes into the one or two bytes
    // right after the source bytes.
    if (m.term == kTermNul && in_window(m.addr + len)) write_byte(ram, m.addr + len, 0x00);
    if (m.term == kTermFfff && in_window(m.addr + len + 1)) {
      write_byte(ram, m.addr + len, 0xFF);
      write_byte(ram, m.addr + len + 1, 0xFF);
    }
    bless(ram, m.addr, len + 2);
  }
  g_msg_inplace_pending = pending;
}

}  // namespace

// Full-width spaces (0x40, 0x81) at the separators become 0xFF, 0xFF.
void msg_seps_patch_locked(uint8_t* ram) {
  int32_t pending = 0;
  for (NulSep& s : g_msg_seps) {
    if (s.patched) continue;
    if (!range_in_window(s.addr, 2) || ram[host_offset(s.addr)] != 0x40 || ram[host_offset(s.addr + 1)] != 0x81) {
      ++pending;
      continue;
    }
    write_byte(ram, s.addr, 0xFF);
    write_byte(ram, s.addr + 1, 0xFF);
    bless(ram, s.addr, 2);
    s.patched = true;
  }
  g_msg_sep_pending = pending;
}

int vram_patches_apply_locked(int x, int y, int w, int h, bool force) {
  int written = 0;
  for (VramPatch& p : g_vram_patches) {
    // The patch must lie wholly inside the uploaded rectangle: x 100 with w 32 fits an upload at x
    // 96 with w 64, since 132 <= 160. The 64-bit sums cannot overflow.
    if (!force && (p.x < x || p.y < y || int64_t(p.x) + p.w > int64_t(x) + w || int64_t(p.y) + p.h > int64_t(y) + h)) {
      continue;
    }
    // One differing pixel rejects the patch, so another picture at the same place is left alone.
    // Once replaced, the area no longer matches unless source and replacement are equal.
    bool same = true;
    for (int i = 0; i < p.h && same; ++i) {
      for (int j = 0; j < p.w; ++j) {
        if (gr_vram_read(p.x + j, p.y + i) != p.src[size_t(i) * p.w + j]) {
          same = false;
          break;
        }
      }
    }
    if (!same) continue;
    for (int i = 0; i < p.h; ++i) {
      for (int j = 0; j < p.w; ++j) gr_vram_write(p.x + j, p.y + i, p.dst[size_t(i) * p.w + j]);
    }
    ++p.applied;
    ++written;
  }
  return written;
}

namespace {

// ---- Strings at dispatch ----

struct Scan {
  // The limit is tested before each character, so a pair starting at index 511 still writes index
  // 512 before the scan gives up.
  uint8_t bytes[kScanLimit + 3];
  uint32_t n = 0;
  int term = kTermNul;
  uint64_t key = 0;
};

// Without this, a copy passed on to a further call would be captured or looked up as if it were
// text of the game.
bool in_scratch_copy(uint32_t a) {
  for (uint32_t s : g_scratch_ring) {
    if (s != 0 && a >= s && a - s < kScratchSpan) return true;
  }
  return false;
}

// True when the register value a points at a string worth a look.
bool scan_string(const uint8_t* ram, uint32_t a, Scan& out) {
  if (!in_window(a)) return false;
  const uint8_t first = ram[host_offset(a)];
  // A cheap test on the first byte, since most of the work below is wasted on registers that hold
  // numbers or other pointers.
  if (!is_printable(first) && !is_katakana(first) && !is_lead(first)) return false;
  if (in_scratch_copy(a)) return false;
  uint32_t i = 0, chars = 0, pairs = 0;
  for (;;) {
    // A string without an ending in the first 511 bytes is refused, not cut, because its key would
    // belong to just a part of it.
    if (i > kScanLimit) return false;
    const uint32_t at = a + i;
    if (!in_window(at)) break;
    const uint8_t b = ram[host_offset(at)];
    if (b == 0x00) break;
    const uint8_t next = read_byte(ram, at + 1);
    if (b == 0xFF && next == 0xFF) {
      out.term = kTermFfff;
      break;
    }
    // Pairs are tested before single bytes because a trail byte can look like ASCII: in 0x83, 0x41
    // the second byte is not an "A".
    if (is_lead(b) && is_trail(next)) {
      out.bytes[i] = b;
      out.bytes[i + 1] = next;
      i += 2;
      ++chars;
      ++pairs;
      continue;
    }
    out.bytes[i++] = b;
    if (is_printable(b) || is_katakana(b)) ++chars;
  }
  // Two pairs are enough, otherwise three characters are needed: "OK" is refused, "Yes" passes.
  if (pairs < 2 && chars < 3) return false;
  out.n = i;
  out.key = xlate_source_key(out.bytes, i);
  return true;
}

void capture(const uint8_t* ram, uint32_t a, const Scan& s, CPUState* cpu, uint32_t pc) {
  const uint32_t before = a - 1;
  const uint8_t prev = read_byte(ram, before);
  // A string should start after a zero byte, after 0xFF, 0xFF or at the window's edge, and have at
  // least 4 bytes.
  if (!in_window(before) || prev == 0x00) {
    if (s.n < 4) return;
  } else if (prev == 0xFF) {
    if (!in_window(a - 2) || read_byte(ram, a - 2) != 0xFF || s.n < 4) return;
  } else {
    return;  // the tail of a longer string
  }
  uint32_t pairs = 0, common = 0, kana = 0;
  for (uint32_t i = 0; i + 1 < s.n;) {
    const uint8_t lead = s.bytes[i], trail = s.bytes[i + 1];
    if (is_lead(lead) && is_trail(trail)) {
      ++pairs;
      // Lead bytes of the symbol, Latin and kana rows and of the usual kanji rows. Random data
      // tends to hit others too.
      if ((lead >= 0x81 && lead <= 0x83) || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA)) ++common;
      // Wider than the name says: 0x82 with a trail from 0x4F also covers full-width digits and
      // Latin letters.
      if (lead == 0x83 || (lead == 0x82 && trail >= 0x4F)) ++kana;
      i += 2;
    } else {
      i += 1;
    }
  }
  // At least 80 percent of the pairs must be common, and these must fill half the bytes: 10 pairs
  // need 8 common ones, and 20 bytes need 5. The lock is taken after this filter, so rejected data
  // never waits for it.
  if (kana < 2 || pairs == 0 || 5 * common < 4 * pairs || 4 * common < s.n) return;
  std::lock_guard<std::mutex> lock(g_mtx);
  const auto it = g_inv.find(s.key);
  if (it != g_inv.end()) {
    ++it->second.count;
    // The count adds up, while address, pc and return address describe the latest sighting.
    it->second.addr = a;
    it->second.pc = pc;
    it->second.ra = cpu->gpr[31];
    return;
  }
  // When the list is full, new strings are dropped but known ones are still counted above.
  if (g_inv.size() >= kMaxCaptured) return;
  CapRec r;
  // The count is one byte wide, so the array in CapRec must not exceed 255 bytes. The full length
  // is kept in len.
  r.stored = uint8_t(s.n < sizeof r.bytes ? s.n : sizeof r.bytes);
  std::memcpy(r.bytes, s.bytes, r.stored);
  r.len = uint16_t(s.n);
  r.addr = a;
  r.pc = pc;
  r.ra = cpu->gpr[31];
  r.count = 1;
  r.term = uint32_t(s.term);
  r.xl = g_table.count(s.key) != 0;
  g_inv.emplace(s.key, r);
}

// The translation as the game's text routines read it: two-byte codes high
// byte first (low first with PSX_XLATE_LE), line breaks as control codes.
std::vector<uint8_t> sj_transcode(const std::string& text, int term) {
  const bool low_first = env_switch("PSX_XLATE_LE", s_le);
  std::vector<uint8_t> out;
  for (size_t p = 0; p < text.size();) {
    const uint32_t c = utf8_next(text, p);
    if (c == 0x0D) {
      out.insert(out.end(), {0x10, 0xFC});
    } else if (c == 0x0C) {
      out.insert(out.end(), {0x30, 0xFC});
    } else if (c == 0x0A) {
      // A line feed is written just for text ending in 0xFFFF and otherwise dropped: "A", line
      // feed, "B" becomes 82 60 FE FF 82 61 there and 82 60 82 61 elsewhere.
      if (term == kTermFfff) out.insert(out.end(), {0xFE, 0xFF});
    } else {
      push_code(out, fw_sjis_for_ascii(normalise_code(c)), low_first);
    }
  }
  return out;
}

// Control bytes outside Shift-JIS pairs (other than line feed and 0x10)
// mark data that only looks like text.
bool has_control_bytes(const Scan& s) {
  for (uint32_t i = 0; i < s.n;) {
    if (i + 1 < s.n && is_lead(s.bytes[i]) && is_trail(s.bytes[i + 1])) {
      i += 2;
      continue;
    }
    const uint8_t b = s.bytes[i++];
    if (b < 0x20 && b != 0x0A && b != 0x10) return true;
  }
  return false;
}

void apply(uint8_t* ram, CPUState* cpu, int reg, const Scan& s, uint32_t scratch) {
  std::string text;
  int term = kTermNul;
  {
    // The text is copied under the lock, so a reload on another thread cannot free it during the
    // conversion.
    std::lock_guard<std::mutex> lock(g_mtx);
    const auto it = g_table.find(s.key);
    if (it == g_table.end()) return;
    text = it->second.text;
    term = it->second.term;
  }
  // Strings ending in 0xFFFF skip this test, and PSX_XLATE_ALLOW_NUL set to 1 turns it off for the
  // rest.
  if (s.term != kTermFfff && !env_switch("PSX_XLATE_ALLOW_NUL", s_allow_nul) && has_control_bytes(s)) return;
  if (text.empty()) return;
  // A zero ending is also the table's default, so it gives way to the ending found in RAM. An
  // entry marked "none" gets a zero byte here.
  if (term == kTermNul) term = s.term;
  const std::vector<uint8_t> out = sj_transcode(text, term);
  const uint32_t len = uint32_t(out.size());
  const uint32_t sp = cpu->gpr[29];
  // On refusal the register keeps the untranslated string. 512 bytes are 256 characters. The end
  // lies at most 514 bytes past scratch, so leaving the 8 MiB window would show in bit 23.
  if (out.empty() || !in_window(scratch) || sp < 0x80001000u || len > 512 ||
      ((scratch + len + 2) & 0x1800000u) != 0) {
    return;
  }
  write_bytes(ram, scratch, out);
  if (term == kTermFfff) {
    write_byte(ram, scratch + len, 0xFF);
    write_byte(ram, scratch + len + 1, 0xFF);
  } else {
    write_byte(ram, scratch + len, 0x00);
  }
  g_scratch_ring[g_scratch_pos.fetch_add(1) % kScratchRing] = scratch;
  cpu->gpr[reg] = scratch;
  g_hits.fetch_add(1);
}

}  // namespace
}  // namespace text_xlate

using namespace text_xlate;

extern "C" {

void text_xlate_on_dispatch(CPUState* cpu, uint32_t pc) {
  const bool capturing = g_capture_on.load(std::memory_order_relaxed);
  const bool applying = g_apply_armed.load(std::memory_order_relaxed);
  if (!capturing && !applying) return;
  uint8_t* ram = memory_get_ram_ptr();
  if (ram == nullptr) return;
  // Counts just the calls made while capture or translation is on.
  const uint64_t call = g_calls.fetch_add(1, std::memory_order_relaxed);
  if (applying && call % kRetryEvery == 0) {
    // Read without the lock to skip finished work; the pass itself decides again under the lock.
    if (g_glyph_pending.load() > 0) {
      std::lock_guard<std::mutex> lock(g_mtx);
      glyph_labels_patch_locked(ram);
    }
    if (g_msg_inplace_pending.load() > 0) {
      std::lock_guard<std::mutex> lock(g_mtx);
      msg_inplace_patch_locked(ram);
    }
    if (g_msg_sep_pending.load() > 0) {
      std::lock_guard<std::mutex> lock(g_mtx);
      msg_seps_patch_locked(ram);
    }
  }
  const uint32_t scratch = (cpu->gpr[29] & ~7u) - 0x900u;
  for (int reg = 4; reg <= 7; ++reg) {
    Scan s;
    if (!scan_string(ram, cpu->gpr[reg], s)) continue;
    // Capture comes first because apply changes the register, and the record needs the address of
    // the game's own string.
    if (capturing) capture(ram, cpu->gpr[reg], s, cpu, pc);
    if (applying) apply(ram, cpu, reg, s, scratch);
  }
}

void text_xlate_vram_upload(int x, int y, int w, int h) {
  // Runs for each upload, so the usual case of no patches leaves before taking the lock.
  if (g_vram_patch_n.load(std::memory_order_relaxed) <= 0 || !g_apply_armed.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(g_mtx);
  vram_patches_apply_locked(x, y, w, h, false);
}

}  // extern "C"
