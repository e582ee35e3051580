// Shared between the interpreter step and the dispatch fallback.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_overlay_static.h"
#include "interp/dirty_ram_interp.h"

// Reads an instruction word: RAM (mask applied) below 8 MiB, else the bus
// without side effects.
uint32_t interp_fetch_word_slow(uint32_t addr);
inline uint32_t interp_fetch_word(uint32_t addr) {
  const uint32_t phys = addr & 0x1FFFFFFFu;
  if (phys < 0x800000u) {
    uint32_t w;
    std::memcpy(&w, g_psx_ram + (phys & g_psx_ram_mask & ~3u), 4);
    return w;
  }
  return interp_fetch_word_slow(addr);
}

// The interpreter's load-delay slot (kernel and ROM code only).
struct InterpLoadDelay {
  uint32_t target;
  uint32_t value;
  uint32_t age;
  uint32_t armed;
};
extern InterpLoadDelay g_interp_ld;

// The delay slot being run: the branch's address (0 = none), so that an
// exception raised in the slot names the branch as EPC with BD set, and
// whether the slot's instruction raised one.
struct InterpSlotState {
  uint32_t branch_pc;
  int exception;
};
extern InterpSlotState g_interp_slot;

// The step the dispatch fallback runs: 1 the decoded step (the default),
// 0 the reference step word by word. The equivalence tests run guest
// programs both ways.
extern int g_interp_decoded_step;

// Loads executed here use the load-delay slot: the kernel area (first 64 KiB
// of physical memory) and the BIOS ROM.
inline bool interp_in_delayed_load_area(uint32_t pc) {
  const uint32_t phys = pc & 0x1FFFFFFFu;
  return phys < 0x10000u || (phys >= 0x1FC00000u && phys < 0x1FC80000u);
}

// Fills the unsupported-instruction report.
void interp_unsupported(uint32_t pc, uint32_t word, const char* reason);

// Pieces of the reference step the decoded step shares: the address-error
// exception (code 4 load or jump, 5 store; result 1) and the cycle step
// during lockstep replay.
int interp_address_error(CPUState* ctx, uint32_t pc, uint32_t bad, uint32_t code);
void interp_cycle_step_replay(CPUState* ctx, uint32_t mask);

// The chain loop's view for the decoded step: whether it goes on to the
// next word by itself (outside the game text, on a page known dirty),
// whether it may go on at a taken branch's target (neither one block only
// nor game text), its stop address and the instruction guard's limit; and,
// set by interp_run, whether the run went on at a branch target (the chain
// loop's current page is then that of the last word run, known dirty).
struct InterpChain {
  bool on;
  bool branches;
  uint32_t stop_pc;
  uint32_t guard;
  bool moved;
};

// The decoded step of the dispatch fallback's chain loop. It runs the
// instruction at *pc like exec_one_fetched (from the decode cache when *pc
// lies in RAM) and, while the loop would only go on to the next word (chain
// on, next word on the same page, outside the kernel area, not the stop
// address, *n + 1 below the guard) and that word is decoded to a kind run
// without the reference step, the following ones, counting each in
// g_dirty_ram_insns_run and *n as the loop does. After a taken branch it
// goes on at the target while the loop would do nothing there but count
// the branch, poll quietly and miss the overlay lookup of an address without
// a row (interp_chain_goes_on). It returns the result of the last
// instruction run, with its address in *pc, its word in *word and its next
// address in *next, for the loop to finish.
int interp_run(CPUState* ctx, InterpChain& chain, uint32_t* pc, uint32_t* word, uint32_t* next, uint32_t* n);

// g_dirty_ram_insns_run at the chain loop's last interrupt poll.
extern uint64_t g_interp_last_poll_insns;

// Moves the open cycle batch into the count, as psx_cyc_batch_flush does,
// when that brings no device service due: no exact stepping or replay, and
// the count stays below the next service cycle (or a service is already
// running). Then nothing but the count and the batch changes. False, with
// nothing changed, when the flush must go through psx_cyc_batch_flush.
inline bool interp_flush_batch_without_service() {
  const uint32_t b = g_psx_cyc_batch;
  if (b == 0) return true;
  if ((g_event_step_conservative | g_ls_replay_active) != 0) return false;
  const uint64_t count = psx_cycle_count + b;
  if (psx_in_device_service == 0 && (psx_next_service_cycle == 0 || count >= psx_next_service_cycle)) return false;
  psx_cycle_count = count;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  return true;
}

// Branch targets that start no row of the static overlay table. The table
// is constant, so psx_overlay_static_can_dispatch answers such an address
// with nothing but one more address miss, always. An address enters the
// memo when a lookup answered it so: no variant, and exactly one address
// miss counted. Direct-mapped by word address; 0 is never a target.
constexpr uint32_t kInterpUnlistedSlots = 256;
extern uint32_t g_interp_overlay_unlisted[kInterpUnlistedSlots];
inline bool interp_overlay_unlisted(uint32_t pc) {
  return g_interp_overlay_unlisted[(pc >> 2) & (kInterpUnlistedSlots - 1)] == pc;
}

// The dirty answer for one 4 KiB page of RAM, kept while nothing it depends
// on changed: the dirty bitmap (its code generation), the overlay region
// floor and the text image start. A loop branching between blocks on one
// page asks the bitmap once.
struct InterpDirtyMemo {
  uint32_t key = 0xFFFFFFFFu;
  uint32_t gen = 0;
  uint32_t floor = 0;
  uint32_t text_lo = 0;
  bool dirty = false;
  bool whole_page = false;  // key is the page's (its last offset), not one offset's
};

// What the memo is kept for: the page (its last offset) when the answer is
// the same for every offset on it, else the offset alone. dirty_ram_is_dirty
// answers by page, apart from the ranges that are always dirty, whose
// bounds are page-aligned except the overlay region floor and the text image
// start: a page with one of those inside it (past its first byte) is
// answered offset by offset.
inline uint32_t interp_dirty_memo_key(uint32_t off) {
  const uint32_t page = off & ~0xFFFu;
  const auto splits = [page](uint32_t bound) { return (bound & ~0xFFFu) == page && (bound & 0xFFFu) != 0; };
  return splits(g_overlay_region_floor) || splits(g_text_image_lo) ? off : (page | 0xFFFu);
}

inline bool interp_page_dirty_memo(InterpDirtyMemo* memo, uint32_t addr, uint32_t off) {
  const bool same_state = memo->gen == g_dirty_ram_code_gen && memo->floor == g_overlay_region_floor &&
                          memo->text_lo == g_text_image_lo;
  // A page the bounds did not split stays unsplit while they stay: any
  // offset on it has the page's key, without working the key out again.
  if (same_state && memo->whole_page && memo->key == (off | 0xFFFu)) return memo->dirty;
  const uint32_t key = interp_dirty_memo_key(off);
  if (memo->key != key || !same_state) {
    *memo = {key, g_dirty_ram_code_gen, g_overlay_region_floor, g_text_image_lo, dirty_ram_is_dirty(addr) != 0,
             key == (off | 0xFFFu) && key != off};
  }
  return memo->dirty;
}
// One interpreter interrupt poll: publishes the resume address and site
// around psx_check_interrupts and records the poll mark.
void interp_poll_interrupts(CPUState* ctx, uint32_t resume_pc, int site);

// The fixed-site records.
enum DirtySite { DIRTY_SITE_INTERP = 0, DIRTY_SITE_DD954 = 1, DIRTY_SITE_DD264 = 2 };
void dirty_ram_site_note(int site);

// Counts a fingerprinted native-candidate dispatch at phys against the
// armed instruction-log freeze address.
void dirty_ram_insn_freeze_note(uint32_t phys);
