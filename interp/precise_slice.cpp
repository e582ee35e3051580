// Precise slices: compiled blocks hand their work to the interpreter so that
// an interrupt is taken at the exact instruction at which it becomes
// deliverable. Off unless PSX_PRECISE_SLICE begins with "1".
#include "interp/precise_slice.h"

#include <cstdlib>
#include <cstring>

#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_dispatch.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "interp/dirty_ram_interp.h"
#include "interp/interp_internal.h"

extern "C" {
int g_precise_mode = 0;
int g_mixed_depth = 0;
uint64_t g_slice_fired = 0;
uint64_t g_slice_irq_taken = 0;
uint32_t g_slice_exit_pc = 0;
// 1 the slice reached an address that leaves() gives back to the dispatcher, 2 an unsupported
// instruction, 3 a call bail, 4 the iteration cap ran out.
uint32_t g_slice_exit_reason = 0;
uint32_t g_slice_exit_iter = 0;
uint32_t g_slice_exit_dispatchable = 0;
uint32_t g_slice_exit_dirty = 0;
uint32_t g_slice_exit_in_text = 0;
uint32_t g_slice_exit_want = 0;
uint32_t g_slice_last_block = 0;
uint32_t g_slice_last_first_pc = 0;
uint32_t g_slice_last_first_insn = 0;
uint32_t g_slice_last_committed = 0;
uint32_t g_slice_last_istat = 0;
uint32_t g_slice_last_imask = 0;
uint32_t g_slice_last_sr = 0;
uint32_t g_slice_entry_deliverable = 0;
}

namespace {

constexpr uint32_t kIterCap = 200000;
constexpr int kPollSiteSlice = 7;

// -1 until the environment has been read; this and the margin then stay fixed for the run.
int s_always = -1;
uint32_t s_margin = 0;
uint64_t s_async_firings = 0;

void read_settings() {
  if (s_always >= 0) return;
  const char* a = std::getenv("PSX_PRECISE_ALWAYS");
  s_always = (a != nullptr && a[0] == '1') ? 1 : 0;
  const char* m = std::getenv("PSX_PRECISE_MARGIN");
  if (m != nullptr && m[0] != '\0') {
    const long v = std::strtol(m, nullptr, 10);
    s_margin = v > 0 ? uint32_t(v) : 0;
  }
}

// Needs SR bit 0 set and no exception in progress, then either an unmasked software request or a
// common bit of I_STAT and I_MASK with SR bit 10 set. With I_STAT and I_MASK both 1, SR 0x401
// delivers and SR 0x001 does not.
bool deliverable(const CPUState* ctx) {
  const uint32_t sr = ctx->cop0[PSX_COP0_SR];
  const uint32_t soft = sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300u;
  const uint32_t pending = soft | (i_stat & i_mask);
  return pending != 0 && !psx_get_in_exception() && (sr & 1u) != 0 && ((sr & 0x400u) != 0 || soft != 0);
}

// Whether the slice must end at a: code the dispatcher serves elsewhere.
bool leaves(uint32_t a) {
  return !psx_game_address_in_text(a) || dirty_ram_is_dirty(a) || psx_game_is_function_entry(a);
}

}  // namespace

extern "C" {

void psx_precise_slice_init_from_env(void) {
  const char* v = std::getenv("PSX_PRECISE_SLICE");
  g_psx_precise_slice = (v != nullptr && v[0] == '1') ? 1 : 0;
}

// Returns 0 with nothing run when the block can go ahead compiled, or 1 after interpreting, with
// ctx->pc at the address to continue from. A slice never starts inside another one or inside an
// exception.
int psx_slice_block_impl(CPUState* ctx, uint32_t block_pc, uint32_t block_insns, uint32_t force) {
  if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception()) return 0;
  read_settings();
  const bool want = deliverable(ctx);
  if (!want && !s_always && force == 0) {
    uint32_t need = block_insns + s_margin;
    // A sum that wrapped would look like a short block and skip the slice, so it saturates.
    if (need < block_insns) need = 0xFFFFFFFFu;
    if (cycles_to_next_event() > need) return 0;
  }
  ++g_slice_fired;
  g_slice_last_block = block_pc;
  g_slice_entry_deliverable = want ? 1 : 0;
  g_slice_last_first_pc = g_slice_last_first_insn = g_slice_last_committed = 0;
  const int saved_mode = g_precise_mode, saved_active = g_dirty_interp_active, saved_phase = g_exec_phase;
  g_precise_mode = 1;
  g_dirty_interp_active = 1;
  g_exec_phase = 1;
  uint32_t a = block_pc;
  uint32_t reason = 4, iter = 0;
  bool taken = false;
  // Takes a deliverable interrupt before the instruction at a; false when
  // the slice ends at the address the delivery left. The interpreter's poll
  // publishes a as the safe resume address with the slice's site for the
  // check and puts both back afterwards, so neither outlives the delivery.
  auto take = [&]() -> bool {
    ctx->pc = a;
    interp_poll_interrupts(ctx, a, kPollSiteSlice);
    taken = true;
    ++g_slice_irq_taken;
    // A pc of 0 carries no new address, so a stays at the instruction that was about to run.
    if (ctx->pc == 0) {
      ++s_async_firings;
    } else {
      a = ctx->pc;
    }
    if (leaves(a)) {
      reason = 1;
      return false;
    }
    return true;
  };
  for (iter = 0; iter < kIterCap; ++iter) {
    // Catches an interrupt already deliverable at entry, before the first instruction runs. At
    // most one is taken per slice.
    if (!taken && deliverable(ctx) && !take()) break;
    uint32_t word = 0;
    const uint32_t phys = a & 0x1FFFFFFFu;
    // RAM and its mirrors are read directly; other code, such as the BIOS at 0xBFC00000, goes
    // through the CPU's read function.
    if (phys < 0x800000u) std::memcpy(&word, memory_get_ram_ptr() + (phys & g_psx_ram_mask), 4);
    else word = ctx->read_word(a);
    if (iter == 0) {
      g_slice_last_first_pc = a;
      g_slice_last_first_insn = word;
    }
    uint32_t next = a + 4;
    g_unsupported_seen = 0;
    const int transfer = exec_one_fetched(ctx, a, word, &next);
    // Leaves before the records below are updated, so g_slice_last_committed still names the
    // instruction before this one.
    if (g_unsupported_seen) {
      a = transfer ? ctx->pc : next;
      reason = 2;
      break;
    }
    g_slice_last_committed = a;
    g_slice_last_istat = i_stat;
    g_slice_last_imask = i_mask;
    g_slice_last_sr = ctx->cop0[PSX_COP0_SR];
    const uint32_t after = transfer ? ctx->pc : next;
    a = after;
    // Asked after each instruction and ahead of the exit tests, so an interrupt raised by the
    // instruction that leaves the block is still taken within the slice.
    if (!taken && deliverable(ctx)) {
      if (!take()) break;
      ctx->pc = a;
      continue;
    }
    ctx->pc = a;
    if (g_psx_call_bail) {
      reason = 3;
      break;
    }
    // Only a transfer is tested: a loop back into the same function goes on being interpreted,
    // while a jump to a function entry ends the slice.
    if (transfer && leaves(a)) {
      reason = 1;
      break;
    }
  }
  g_slice_exit_pc = a;
  g_slice_exit_reason = reason;
  g_slice_exit_iter = iter;
  g_slice_exit_want = want ? 1 : 0;
  g_slice_exit_dispatchable = psx_game_is_function_entry(a) ? 1 : 0;
  g_slice_exit_dirty = dirty_ram_is_dirty(a) ? 1 : 0;
  g_slice_exit_in_text = psx_game_address_in_text(a) ? 1 : 0;
  g_precise_mode = saved_mode;
  g_dirty_interp_active = saved_active;
  g_exec_phase = saved_phase;
  ctx->pc = a;
  return 1;
}

}  // extern "C"
