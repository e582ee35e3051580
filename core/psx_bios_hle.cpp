/*
 * Answers a few BIOS calls in host code and leaves the rest to the compiled BIOS.
 * psx_bios_hle_configure sets the switches and installs bios_hle_dispatch as the hook; a result of
 * 1 means the call is done, 0 means the BIOS code has to run. Served event calls work on the
 * kernel's own table in guest memory, so calls the BIOS handles itself see the same state. What
 * the hook saw goes into a ring that folds near repeats. Switches, shell mark and ring are plain
 * globals without locking.
 */
#include "core/psx_bios_hle.h"

#include "core/interrupts.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/psx_exceptions.h"
#include "interp/fntrace.h"

namespace {

// Where the kernel keeps the event control block table, its size in bytes,
// and the pointer to the current thread's control block address.
constexpr uint32_t kEventTablePtr = 0xA0000120u;
constexpr uint32_t kEventTableSize = 0xA0000124u;
constexpr uint32_t kThreadPtr = 0xA0000108u;

// An event control block: class, status, spec, mode, handler, 8 bytes more.
constexpr uint32_t kBlockBytes = 28;
constexpr uint32_t kClass = 0, kStatus = 4, kSpec = 8, kMode = 12, kHandler = 16;
// The limit is 4,096 * 28 + 27, so the rounding-down division in event_table yields 4,096 at most.
constexpr uint32_t kMaxTableBytes = 114715;  // 4,096 blocks

constexpr uint32_t kStatusFree = 0;
constexpr uint32_t kStatusWaiting = 0x1000;
constexpr uint32_t kStatusEnabled = 0x2000;
constexpr uint32_t kStatusArrived = 0x4000;
constexpr uint32_t kModeCall = 0x1000;
constexpr uint32_t kModeMark = 0x2000;

// The low 16 bits carry the block index: OpenEvent returns 0xF1000003 for block 3, and index_of
// gets 3 back.
constexpr uint32_t kEventDescriptor = 0xF1000000u;

bool s_emulation = false;
bool s_boot_skip = false;
bool s_shell_skipped = false;

PsxHleRecord s_ring[PSX_HLE_RING_SIZE];
// Counts the records written and is also the sequence number of the next one; a folded call does
// not raise it.
uint64_t s_ring_seq = 0;

constexpr int kFoldWindow = 8;

// Either switch alone installs the hook, so with only the boot skip on, B0 calls still reach it
// and are recorded as passed.
void install_hook() { g_psx_bios_hle_hook = (s_emulation || s_boot_skip) ? bios_hle_dispatch : nullptr; }

// Follows two pointers: the word at kThreadPtr, then the word it points to. The first is reduced
// to a physical address and must lie below 8 MiB; 0x8000E000, for example, is read at 0xA000E000.
// A null or out-of-range pointer gives 0.
uint32_t current_thread(CPUState* ctx) {
  const uint32_t p = ctx->read_word(kThreadPtr);
  if (p == 0 || (p & 0x1FFFFFFFu) >= 0x800000u) return 0;
  return ctx->read_word(0xA0000000u | (p & 0x1FFFFFFFu));
}

struct Table {
  uint32_t base;
  uint32_t count;
};

// The kernel's event table, or a count of 0 when it is missing or
// implausible (the call then goes to the compiled BIOS).
Table event_table(CPUState* ctx) {
  const uint32_t base = ctx->read_word(kEventTablePtr);
  const uint32_t size = ctx->read_word(kEventTableSize);
  if (base == 0 || size < kBlockBytes || size > kMaxTableBytes) return {0, 0};
  return {base, size / kBlockBytes};
}

uint32_t block_of(const Table& t, uint32_t index) { return t.base + index * kBlockBytes; }
uint32_t index_of(CPUState* ctx) { return ctx->gpr[PSX_REG_A0] & 0xFFFFu; }

// DeliverEvent's handler call: runs the guest handler synchronously as the
// kernel would, returning to the anchor inside DeliverEvent.
void call_handler(CPUState* ctx, uint32_t handler) {
  // The handler returns to the anchor, so ra has to be put back afterwards: the dispatcher
  // continues at ra once DeliverEvent is reported as served.
  const uint32_t anchor = psx_bios_image.deliver_event_ret;
  const uint32_t saved_ra = ctx->gpr[PSX_REG_RA];
  const int saved_phase = g_exec_phase;
  ctx->gpr[PSX_REG_RA] = anchor;
  g_exec_phase = 3;
  psx_dispatch_call(ctx, handler, anchor);
  g_exec_phase = saved_phase;
  ctx->gpr[PSX_REG_RA] = saved_ra;
}

// Serves event call f on table t: sets v0 and returns the cycles it costs.
uint32_t serve_event_call(CPUState* ctx, uint32_t f, const Table& t) {
  uint32_t* const v0 = &ctx->gpr[PSX_REG_V0];
  switch (f) {
    case 7: {  // DeliverEvent(class, spec)
      // Copied before the scan because a guest handler called in the loop may overwrite a0 and a1.
      const uint32_t cls = ctx->gpr[PSX_REG_A0], spec = ctx->gpr[PSX_REG_A1];
      for (uint32_t i = 0; i < t.count; ++i) {
        const uint32_t b = block_of(t, i);
        // The scan does not stop at a match, so one delivery can reach several blocks. A marked
        // block is no longer enabled and is passed over until TestEvent or EnableEvent enables it
        // again.
        if (ctx->read_word(b + kStatus) != kStatusEnabled || ctx->read_word(b + kClass) != cls ||
            ctx->read_word(b + kSpec) != spec) {
          continue;
        }
        const uint32_t mode = ctx->read_word(b + kMode);
        if (mode == kModeCall) {
          const uint32_t handler = ctx->read_word(b + kHandler);
          if (handler != 0 && psx_bios_image.deliver_event_ret != 0) call_handler(ctx, handler);
        } else if (mode == kModeMark) {
          ctx->write_word(b + kStatus, kStatusArrived);
        }
      }
      *v0 = 0;
      // The cost depends on the table size alone, not on the matches: 16 blocks give 12 * 16 + 36
      // = 228 cycles.
      return 12 * t.count + 36;
    }
    case 8: {  // OpenEvent(class, spec, mode, handler)
      for (uint32_t i = 0; i < t.count; ++i) {
        const uint32_t b = block_of(t, i);
        if (ctx->read_word(b + kStatus) != kStatusFree) continue;
        ctx->write_word(b + kClass, ctx->gpr[PSX_REG_A0]);
        ctx->write_word(b + kSpec, ctx->gpr[PSX_REG_A1]);
        ctx->write_word(b + kMode, ctx->gpr[PSX_REG_A2]);
        ctx->write_word(b + kHandler, ctx->gpr[PSX_REG_A3]);
        // A new event starts out waiting, so DeliverEvent ignores it until EnableEvent is called.
        ctx->write_word(b + kStatus, kStatusWaiting);
        *v0 = kEventDescriptor | i;
        // The cost grows with the blocks looked at: taking block 2 costs 6 * 3 + 40 = 58 cycles.
        return 6 * (i + 1) + 40;
      }
      *v0 = 0xFFFFFFFFu;
      return 6 * t.count + 40;
    }
    case 9:  // CloseEvent(event)
      // Clearing the status is enough to free the block; OpenEvent overwrites the other fields it
      // uses.
      ctx->write_word(block_of(t, index_of(ctx)) + kStatus, kStatusFree);
      *v0 = 1;
      return 36;
    case 11: {  // TestEvent(event)
      const uint32_t b = block_of(t, index_of(ctx));
      const bool arrived = ctx->read_word(b + kStatus) == kStatusArrived;
      // Testing consumes the arrival: a second test gives 0 until the event is delivered again.
      if (arrived) ctx->write_word(b + kStatus, kStatusEnabled);
      *v0 = arrived ? 1 : 0;
      return 40;
    }
    case 12:    // EnableEvent(event)
    case 13: {  // DisableEvent(event)
      const uint32_t b = block_of(t, index_of(ctx));
      // A free block stays free, since any other status would take it away from OpenEvent.
      // Enabling or disabling an arrived event drops the arrival.
      if (ctx->read_word(b + kStatus) != 0) ctx->write_word(b + kStatus, f == 12 ? kStatusEnabled : kStatusWaiting);
      *v0 = 1;
      return 40;
    }
    default:
      return 0;
  }
}

// Must list the same numbers as the switch in serve_event_call; one listed only here would count
// as served with v0 unchanged.
bool served_function(uint32_t f) { return f == 7 || f == 8 || f == 9 || f == 11 || f == 12 || f == 13; }

}  // namespace

extern "C" {

void psx_bios_hle_configure(int emulation, int boot_skip) {
  // The anchors are read at this moment, so a change of the active image needs a new call.
  s_emulation = emulation != 0 && psx_bios_image.deliver_event_ret != 0;
  s_boot_skip = boot_skip != 0 && psx_bios_image.shell_entry_phys != 0;
  s_shell_skipped = false;
  install_hook();
}

int bios_hle_dispatch(CPUState* ctx, uint32_t phys) {
  if (phys == 0xA0u || phys == 0xC0u) {
    hle_record(ctx, phys, ctx->gpr[9], PSX_HLE_PASSED, 0);
    return 0;
  }
  if (phys == 0xB0u) {
    const uint32_t f = ctx->gpr[9];
    if (s_emulation && served_function(f)) {
      const Table t = event_table(ctx);
      if (t.count != 0) {
        const uint32_t cost = serve_event_call(ctx, f, t);
        psx_cpu_charge(cost);
        hle_record(ctx, phys, f, PSX_HLE_SERVED, ctx->gpr[PSX_REG_V0]);
        return 1;
      }
    }
    hle_record(ctx, phys, f, PSX_HLE_PASSED, 0);
    return 0;
  }
  const uint32_t shell = psx_bios_image.shell_entry_phys;
  // Works once per configure and only before the game starts; later calls of the shell entry run
  // normally and are not recorded.
  if (shell != 0 && phys == shell && s_boot_skip && !s_shell_skipped && !fntrace_is_game_started()) {
    s_shell_skipped = true;
    ctx->gpr[PSX_REG_V0] = 0;
    hle_record(ctx, shell, 0, PSX_HLE_BOOT_SKIP, 0);
    return 1;
  }
  return 0;
}

PsxBiosHlePlan psx_bios_hle_plan(int hle_requested, int keep_intro, int fast_boot, int has_kernel_anchor,
                                 int has_shell_anchor, int game_code_present) {
  PsxBiosHlePlan p{0, 0, 0, 0};
  p.kernel_calls = hle_requested && has_kernel_anchor;
  p.warn_no_kernel_anchor = hle_requested && !has_kernel_anchor;
  // fast_boot wins over keep_intro. Without game code there is neither a skip nor a warning about
  // the shell anchor.
  const bool skip_wanted = (hle_requested && !keep_intro) || fast_boot;
  if (skip_wanted && game_code_present) {
    p.boot_skip = has_shell_anchor ? 1 : 0;
    p.warn_no_shell_anchor = has_shell_anchor ? 0 : 1;
  }
  return p;
}

int psx_bios_hle_enabled(void) { return s_emulation ? 1 : 0; }
int psx_bios_hle_boot_skip_enabled(void) { return s_boot_skip ? 1 : 0; }

const char* psx_bios_hle_backend_name(void) { return s_emulation ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)"; }

// Stays 1 after the shell was skipped, until the game starts.
int psx_bios_hle_boot_turbo_active(void) { return s_boot_skip && !fntrace_is_game_started() ? 1 : 0; }

void hle_record(CPUState* ctx, uint32_t vector, uint32_t function, uint8_t how, uint32_t result) {
  PsxHleRecord r{};
  r.vector = vector;
  r.function = function;
  for (int i = 0; i < 4; ++i) r.a[i] = ctx->gpr[PSX_REG_A0 + i];
  r.ra = ctx->gpr[PSX_REG_RA];
  r.result = result;
  r.thread = current_thread(ctx);
  r.how = how;
  r.in_exception = psx_get_in_exception() != 0 ? 1 : 0;
  const uint64_t now = psx_get_cycle_count();
  // Looking back over several records lets a polling loop fold: the calls A, B, A, B leave two
  // records with two repeats each. The second condition keeps the index from going below zero
  // while the ring holds fewer than eight.
  for (int back = 1; back <= kFoldWindow && uint64_t(back) <= s_ring_seq; ++back) {
    PsxHleRecord& old = s_ring[(s_ring_seq - back) % PSX_HLE_RING_SIZE];
    if (old.vector == r.vector && old.function == r.function && old.how == r.how && old.a[0] == r.a[0] &&
        old.a[1] == r.a[1] && old.a[2] == r.a[2] && old.a[3] == r.a[3] && old.ra == r.ra && old.result == r.result &&
        old.thread == r.thread && old.in_exception == r.in_exception) {
      ++old.repeats;
      old.last_cycle = now;
      return;
    }
  }
  r.seq = s_ring_seq;
  r.first_cycle = now;
  r.last_cycle = now;
  r.repeats = 1;
  s_ring[s_ring_seq % PSX_HLE_RING_SIZE] = r;
  ++s_ring_seq;
}

uint64_t psx_hle_ring_seq(void) { return s_ring_seq; }

const PsxHleRecord* psx_hle_ring_entry(uint64_t seq) {
  // With 20,000 records written, 3,616 is the oldest number still held; 3,615 has been overwritten
  // and gives null.
  if (seq >= s_ring_seq || s_ring_seq - seq > PSX_HLE_RING_SIZE) return nullptr;
  return &s_ring[seq % PSX_HLE_RING_SIZE];
}

}  // extern "C"
