// The GPU's histories: the last 128 CPU-to-VRAM uploads (rectangle, first
// words, word count, the guest function, registers and stack that sent them)
// and a ring of the last 256 VRAM-to-CPU reads, for the debug server; and the
// entry points of the GP0 word ring, which is not kept and answers as empty.
// The per-word notes are inline in gpu/gpu_internal.h: they run on the GP0
// and GPUREAD word paths.
#include "gpu/gpu.h"

#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "diag/debug_trace.h"
#include "gpu/gpu_internal.h"
#include "support/bytes.h"
#include "support/frame_count.h"

using namespace gpu_internal;

// ---- histories ----

namespace gpu_internal {

// Records where each GPU transfer came from and serves the records to readers by index. Opening a
// transfer fills in the rectangle and the guest context and selects a slot; the inline note
// functions then add data words to that slot. Uploads fill a table that stops when full, while
// reads go into a ring that overwrites its oldest entry. The getters return 0 for an index out of
// range and skip null output pointers.
A0Record s_a0[128];
int a0_history_count = 0;
// Slot that a0_note_word writes to; -1 makes it drop words. No last-word signal exists for
// uploads, so the slot stays selected until the next a0_open.
int a0_capture_slot = -1;
C0Record s_c0[256];
// Counts every read opened, not the entries held: modulo 256 it gives the next slot to write, and
// c0_entry finds the oldest entry from it.
uint64_t c0_history_count_fwd = 0;
int c0_capture_slot_fwd = -1;

void a0_open(int x, int y, int w, int h) {
  // Must come before the full check: otherwise the words of a 129th upload would be added to
  // record 127.
  a0_capture_slot = -1;
  if (a0_history_count >= 128) return;
  uint8_t* r = s_a0[a0_history_count].bytes;
  // Clears the word count at offset 24, which a0_note_word increments, and leaves the register and
  // stack fields zero when there is no CPU state.
  std::memset(r, 0, sizeof s_a0[0].bytes);
  psx_put_le16(r + 0, static_cast<uint32_t>(x));
  psx_put_le16(r + 2, static_cast<uint32_t>(y));
  psx_put_le16(r + 4, static_cast<uint32_t>(w));
  psx_put_le16(r + 6, static_cast<uint32_t>(h));
  psx_put_le32(r + 28, g_debug_current_func_addr);
  if (const CPUState* cpu = debug_cpu_ptr) {
    const uint32_t sp = cpu->gpr[29];
    psx_put_le32(r + 32, sp);
    psx_put_le32(r + 36, cpu->gpr[31]);
    psx_put_le32(r + 40, cpu->gpr[17]);
    psx_put_le32(r + 44, cpu->gpr[18]);
    psx_put_le32(r + 48, cpu->gpr[4]);
    psx_put_le32(r + 52, cpu->gpr[5]);
    // Ten stack words fill offsets 60 to 99, the end of the 100-byte record. ram_word gives 0 for
    // any that lie outside main RAM.
    for (int i = 0; i < 10; ++i) psx_put_le32(r + 60 + 4 * i, ram_word(sp + 4 * i));
  }
  psx_put_le32(r + 56, static_cast<uint32_t>(frame_count()));
  a0_capture_slot = a0_history_count++;
}

void c0_open(int x, int y, int w, int h) {
  const int slot = static_cast<int>(c0_history_count_fwd % 256);
  C0Record& r = s_c0[slot];
  // A reused slot still holds an older read; its count must return to 0 or c0_note_word would
  // store no new words.
  r = C0Record{};
  r.x = static_cast<uint16_t>(x);
  r.y = static_cast<uint16_t>(y);
  r.w = static_cast<uint16_t>(w);
  r.h = static_cast<uint16_t>(h);
  r.func = g_debug_current_func_addr;
  if (const CPUState* cpu = debug_cpu_ptr) {
    r.sp = cpu->gpr[29];
    r.s1 = cpu->gpr[17];
  }
  r.frame = static_cast<uint32_t>(frame_count());
  ++c0_history_count_fwd;
  c0_capture_slot_fwd = slot;
}

}  // namespace gpu_internal

namespace {

// Entry i of the C0 history, oldest first.
const C0Record* c0_entry(int i) {
  const uint64_t total = c0_history_count_fwd;
  const int count = static_cast<int>(std::min<uint64_t>(total, 256));
  if (i < 0 || i >= count) return nullptr;
  // Once the ring has wrapped, the oldest entry sits in the slot to be written next. With total
  // 300, i = 0 gives slot 44 and i = 255 gives 555 % 256 = 43, the newest.
  const uint64_t slot = total <= 256 ? static_cast<uint64_t>(i) : (total + static_cast<uint64_t>(i)) % 256;
  return &s_c0[slot];
}

}  // namespace

int gpu_get_a0_count(void) { return a0_history_count; }

// Index 0 is the oldest upload. count covers all words noted so far, though only the first four
// are stored, and a word that has not arrived reads as 0.
int gpu_get_a0_history(int i, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h, uint32_t* word0,
                       uint32_t* word1, uint32_t* count) {
  if (i < 0 || i >= a0_history_count) return 0;
  const uint8_t* r = s_a0[i].bytes;
  if (x) *x = psx_get_le16(r);
  if (y) *y = psx_get_le16(r + 2);
  if (w) *w = psx_get_le16(r + 4);
  if (h) *h = psx_get_le16(r + 6);
  if (word0) *word0 = psx_get_le32(r + 8);
  if (word1) *word1 = psx_get_le32(r + 12);
  if (count) *count = psx_get_le32(r + 24);
  return 1;
}

// A non-null stack must have room for ten words.
int gpu_get_a0_extra(int i, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1, uint32_t stack[10]) {
  if (i < 0 || i >= a0_history_count) return 0;
  const uint8_t* r = s_a0[i].bytes;
  if (func) *func = psx_get_le32(r + 28);
  if (sp) *sp = psx_get_le32(r + 32);
  if (ra) *ra = psx_get_le32(r + 36);
  if (s1) *s1 = psx_get_le32(r + 40);
  if (stack)
    for (int k = 0; k < 10; ++k) stack[k] = psx_get_le32(r + 60 + 4 * k);
  return 1;
}

int gpu_get_a0_src(int i, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame) {
  if (i < 0 || i >= a0_history_count) return 0;
  const uint8_t* r = s_a0[i].bytes;
  if (s2) *s2 = psx_get_le32(r + 44);
  if (a0) *a0 = psx_get_le32(r + 48);
  if (a1) *a1 = psx_get_le32(r + 52);
  if (frame) *frame = psx_get_le32(r + 56);
  return 1;
}

uint64_t gpu_get_c0_total(void) { return c0_history_count_fwd; }
int gpu_get_c0_count(void) { return static_cast<int>(std::min<uint64_t>(c0_history_count_fwd, 256)); }

int gpu_get_c0_history(int i, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h, uint32_t* func,
                       uint32_t* sp, uint32_t* s1, uint32_t* word0, uint32_t* word1, uint32_t* words) {
  const C0Record* r = c0_entry(i);
  if (r == nullptr) return 0;
  if (x) *x = r->x;
  if (y) *y = r->y;
  if (w) *w = r->w;
  if (h) *h = r->h;
  if (func) *func = r->func;
  if (sp) *sp = r->sp;
  if (s1) *s1 = r->s1;
  if (word0) *word0 = r->words[0];
  if (word1) *word1 = r->words[1];
  if (words) *words = r->count;
  return 1;
}

// Returns 0 for an index out of range, which looks the same as a read recorded in frame 0.
uint32_t gpu_get_c0_frame(int i) {
  const C0Record* r = c0_entry(i);
  return r != nullptr ? r->frame : 0;
}

// The GP0 word ring is not kept; its entry points answer as an empty ring.
void gpu_gp0_ring_set_frozen(int) {}
uint32_t gpu_gp0_ring_total(void) { return 0; }
uint32_t gpu_gp0_ring_capacity(void) { return 0; }
uint32_t gpu_gp0_ring_max_words(void) { return 12; }
int gpu_gp0_ring_dump_frame(uint32_t, uint32_t*, int) { return 0; }
void gpu_gp0_ring_frame_span(uint32_t* oldest, uint32_t* newest) {
  if (oldest) *oldest = 0;
  if (newest) *newest = 0;
}
