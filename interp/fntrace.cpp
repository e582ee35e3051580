// The per-dispatch hook: mod and translation hooks, a tail of recent
// dispatches, a log of stack changes, the game-start test and the optional
// dispatch trace.
#include "interp/fntrace.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/dirty_ram.h"
#include "core/fn_hooks.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_dispatch.h"
#include "core/psx_env.h"
#include "core/traps.h"
#include "devices/cdrom.h"
#include "diag/debug_trace.h"
#include "diag/parity_trace.h"
#include "support/frame_count.h"

extern "C" {
// Runs on a dispatch to a guest address and keeps the records and state that hang on it.
// fntrace_record calls the hooks, writes the ring buffers, tests whether the target starts the
// game and, when the target is armed, adds a full trace record. A ring is indexed by its running
// sequence number modulo its size, so the newest entry sits at sequence minus one. The game-start
// test needs an entry set first; the started flag then stays up until the range is set again or a
// saved value is restored.
FntraceTailRecord g_disp_tail[FNTRACE_TAIL];
uint64_t g_disp_tail_seq = 0;
FntraceSpdomRecord g_spdom_ring[FNTRACE_SPDOM];
uint64_t g_spdom_seq = 0;
FntraceRecord* g_fntrace_ring = nullptr;
uint64_t g_fntrace_seq = 0;
int g_insn_log_frozen = 0;
}

namespace {

uint32_t s_game_entry_phys = 0;
int s_game_started = 0;
uint32_t s_boot_entry_phys = 0;
int s_boot_entry_reached = 0;
// The save layer's work at the game start; null does nothing more.
void (*s_game_start_hook)(CPUState* ctx) = nullptr;
uint32_t s_spdom_prev_sp = 0;
uint32_t s_arm_targets[FNTRACE_ARM_MAX];
int s_arm_count = 0;
int s_arm_record_all = 0;
uint64_t s_last_bail_flattened = 0;
PsxEnvSwitch s_trace_all = {"PSX_FNTRACE_ALL", PSX_ENV_FLAG};

bool armed(uint32_t t) {
  for (int i = 0; i < s_arm_count; ++i) {
    if (s_arm_targets[i] == t) return true;
  }
  return false;
}

void start_game(CPUState* ctx) {
  // The flag goes up before the other steps, so a game-start test reached from one of them returns
  // at once instead of starting the game twice.
  s_game_started = 1;
  // The pages the BIOS wrote while loading a compiled game's text stop
  // counting as dirty, so its compiled code runs. A game without a compiled
  // text image (a disc run without a game description) runs from those
  // pages interpreted: they stay dirty.
  if (dirty_ram_text_image_registered()) dirty_ram_clear_image_baseline();
  memory_clear_low_boot_scratch();
  cdrom_notify_game_started();
  if (s_game_start_hook != nullptr) s_game_start_hook(ctx);
}

}  // namespace

extern "C" {

void fntrace_maybe_mark_game_started(CPUState* ctx, uint32_t t) {
  // The boot watch is tested before the early return, so it still works when the game has started
  // or no game entry is set.
  if (s_boot_entry_phys != 0 && (t & 0x1FFFFFFFu) == s_boot_entry_phys) s_boot_entry_reached = 1;
  if (s_game_started || s_game_entry_phys == 0) return;
  // A dispatch elsewhere in a registered text image that passes the native check also counts, so a
  // game entered past its entry address is still noticed.
  if ((t & 0x1FFFFFFFu) == s_game_entry_phys ||
      (dirty_ram_text_image_registered() && psx_game_address_in_text(t) && psx_game_text_native_ok(t))) {
    start_game(ctx);
  }
}

void fntrace_set_game_start_hook(void (*hook)(CPUState* ctx)) { s_game_start_hook = hook; }

void fntrace_mark_game_started(CPUState* ctx) {
  if (!s_game_started) start_game(ctx);
}

void fntrace_set_game_range(uint32_t entry, uint32_t) {
  s_game_entry_phys = entry & 0x1FFFFFFFu;
  s_game_started = 0;
}

int fntrace_is_game_started(void) { return s_game_started; }

void fntrace_watch_boot_entry(uint32_t entry) {
  s_boot_entry_phys = entry & 0x1FFFFFFFu;
  s_boot_entry_reached = 0;
}

int fntrace_boot_entry_reached(void) { return s_boot_entry_reached; }
// Sets the flag alone, without the clearing, the CD-ROM notice or the hook of start_game.
void fntrace_restore_game_started(int started) { s_game_started = started != 0 ? 1 : 0; }

void fntrace_record(CPUState* ctx, uint32_t t, uint32_t) {
  if (g_psx_fn_hooks.on_dispatch != nullptr) g_psx_fn_hooks.on_dispatch(t);
  const uint64_t cycle = psx_get_cycle_count();
  const uint32_t ra = ctx->gpr[PSX_REG_RA];
  const uint32_t sp = ctx->gpr[PSX_REG_SP];
  const uint32_t frame = uint32_t(frame_count());
  g_disp_tail[g_disp_tail_seq % FNTRACE_TAIL] = {cycle, t, ra, sp};
  ++g_disp_tail_seq;
  // The XOR reaches 0x10000 when the upper halves differ: 0x801FFF00 to 0x801FF000 is ignored,
  // 0x801FFFF0 to 0x80200010 is logged. The kept value moves only on such a change, and the first
  // one only seeds it.
  if ((sp ^ s_spdom_prev_sp) >= 0x10000u) {
    if (s_spdom_prev_sp != 0) {
      const uint32_t w = psx_read_word(0x108);
      const uint32_t thread = w != 0 ? psx_read_word(w & 0x1FFFFFFFu) : 0;
      g_spdom_ring[g_spdom_seq % FNTRACE_SPDOM] = {g_spdom_seq, cycle, s_spdom_prev_sp, sp, t, ra, thread, frame};
      ++g_spdom_seq;
    }
    s_spdom_prev_sp = sp;
  }
  if (g_psx_fn_hooks.text_on_dispatch != nullptr) g_psx_fn_hooks.text_on_dispatch(ctx, t);
  if (parity_trace_is_armed()) parity_trace_record(0, t, ra, sp, t, parity_rw_cb, ctx);
  if (g_psx_bail_flattened != s_last_bail_flattened) {
    s_last_bail_flattened = g_psx_bail_flattened;
    psx_bail_record(g_debug_current_func_addr, sp, t, ra);
  }
  if ((!s_game_started && s_game_entry_phys != 0) || (s_boot_entry_phys != 0 && s_boot_entry_reached == 0)) {
    fntrace_maybe_mark_game_started(ctx, t);
  }
  // The old value decides below, so the dispatch to a physical address under 0x40 that freezes the
  // log is itself still traced.
  const int was_frozen = g_insn_log_frozen;
  if ((t & 0x1FFFFFC0u) == 0) g_insn_log_frozen = 1;
  const bool traced = psx_env_switch(&s_trace_all) || s_arm_record_all || armed(t);
  if (traced && was_frozen == 0) {
    if (g_fntrace_ring == nullptr) {
      g_fntrace_ring = static_cast<FntraceRecord*>(std::calloc(FNTRACE_RING, sizeof(FntraceRecord)));
      // A failed allocation drops this record only; the next traced dispatch tries again.
      if (g_fntrace_ring == nullptr) return;
    }
    g_fntrace_ring[g_fntrace_seq % FNTRACE_RING] = {frame,        t,            ra,           ctx->gpr[4],
                                                    ctx->gpr[5],  ctx->gpr[6],  ctx->gpr[7],  ctx->gpr[19],
                                                    sp};
    ++g_fntrace_seq;
  }
}

// Targets are compared whole in armed, segment bits included. A duplicate, or a new address once
// 32 are held, is silently ignored.
void fntrace_arm(uint32_t addr) {
  if (addr == 0xFFFFFFFFu) {
    s_arm_record_all = 1;
  } else if (addr == 0) {
    fntrace_arm_clear();
  } else if (!armed(addr) && s_arm_count < FNTRACE_ARM_MAX) {
    s_arm_targets[s_arm_count++] = addr;
  }
}

void fntrace_arm_clear(void) {
  s_arm_count = 0;
  s_arm_record_all = 0;
}

int fntrace_arm_count(void) { return s_arm_count; }
uint32_t fntrace_arm_get(int index) { return index >= 0 && index < s_arm_count ? s_arm_targets[index] : 0; }
int fntrace_arm_is_all(void) { return s_arm_record_all; }

void fntrace_arm_from_env(const char* name) {
  const char* v = name != nullptr ? std::getenv(name) : nullptr;
  if (v == nullptr) return;
  auto is_sep = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';'; };
  const char* p = v;
  while (*p != '\0') {
    if (is_sep(*p)) {
      ++p;
      continue;
    }
    if ((p[0] == 'a' || p[0] == 'A') && (p[1] == 'l' || p[1] == 'L') && (p[2] == 'l' || p[2] == 'L') &&
        (p[3] == '\0' || is_sep(p[3]))) {
      s_arm_record_all = 1;
      p += 3;
      continue;
    }
    // A number, with a C base prefix; a leading minus wraps as in C, so -1
    // arms every dispatch like fntrace_arm(-1).
    const char* digits = (*p == '-' || *p == '+') ? p + 1 : p;
    if (std::isdigit(static_cast<unsigned char>(*digits))) {
      char* end = nullptr;
      // Base 0 reads 0x10 as 16 and 010 as 8. The value goes through fntrace_arm, so a 0 in the
      // list clears what stood before it. Text left on the number up to the next separator is
      // skipped.
      const unsigned long long n = std::strtoull(p, &end, 0);
      fntrace_arm(uint32_t(n));
      p = end;
    }
    while (*p != '\0' && !is_sep(*p)) ++p;
  }
}

// Only the count returns to 0; the ring keeps its memory and old contents, so readers must go by
// the count.
void fntrace_clear(void) { g_fntrace_seq = 0; }

uint32_t parity_host_frame(void) { return uint32_t(frame_count()); }
uint64_t parity_host_cycle(void) { return psx_get_cycle_count(); }
uint32_t parity_rw_cb(CPUState* ctx, uint32_t addr) { return ctx->read_word(addr); }

}  // extern "C"
