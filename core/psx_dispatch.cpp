#include "core/psx_dispatch.h"

#include "core/dirty_ram.h"
#include "core/dispatch_ending.h"
#include "core/fn_hooks.h"
#include "core/memory.h"
#include "core/psx_bios_hle.h"
#include "core/psx_cycles.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "core/psx_vsync_query.h"
#include "diag/debug_trace.h"
#include "interp/dirty_ram_interp.h"
#include "interp/fntrace.h"
#include "interp/segment_miss.h"
#include "support/frame_count.h"

namespace {

constexpr uint32_t kMaskT0 = 1u << PSX_REG_T0;
constexpr uint32_t kMaskR0 = 1u;

// The kernel's ROM source window and its RAM home, and the shell's RAM
// window and its ROM home, as the compiled image describes them.
struct Windows {
  uint32_t kernel_rom_lo, kernel_span, kernel_ram_lo, kernel_ram_hi;
  uint32_t shell_ram_lo, shell_size, shell_rom_lo;
};

inline Windows windows() {
  const PsxBiosImage& img = OpenBIOS_bios_image;
  Windows w;
  w.kernel_ram_lo = img.kbless_ram_lo;
  w.kernel_ram_hi = img.kbless_ram_hi;
  w.kernel_span = img.kbless_ram_hi > img.kbless_ram_lo ? img.kbless_ram_hi - img.kbless_ram_lo : 0;
  w.kernel_rom_lo = 0x1FC00000u + img.kbless_rom_off;
  w.shell_ram_lo = img.shell_entry_phys;
  w.shell_size = OpenBIOS_shell_size;
  w.shell_rom_lo = OpenBIOS_shell_rom_phys;
  return w;
}

inline bool in_shell_ram(const Windows& w, uint32_t v) { return w.shell_size != 0 && v - w.shell_ram_lo < w.shell_size; }

// The game table row for a, or null (exact address match, segment included).
const PsxGameDispatchRow* game_row(uint32_t a) {
  if ((a & 3u) != 0) return nullptr;
  const uint32_t off = (a & 0x1FFFFFFFu) - (k_psx_game_dispatch_index_base & 0x1FFFFFFFu);
  const uint32_t word = off / 4;
  if (off > 0x1FFFFFFFu || word >= k_psx_game_dispatch_index_count) return nullptr;
  const uint32_t row = k_psx_game_dispatch_index[word];
  if (row == 0 || row > k_psx_game_dispatch_count) return nullptr;
  const PsxGameDispatchRow* r = &k_psx_game_dispatch[row - 1];
  return r->guest_addr == a ? r : nullptr;
}

const PsxGameDispatchRow* game_row_usable(uint32_t a, bool full) {
  const PsxGameDispatchRow* r = game_row(a);
  if (r == nullptr || r->range_count == 0) return nullptr;
  if (uint64_t(r->first_range) + r->range_count > k_psx_game_code_range_count) return nullptr;
  const PsxCodeRange* ranges = &k_psx_game_code_ranges[r->first_range];
  const int ok = full ? dirty_ram_text_native_ok_ranges(ranges, r->range_count)
                      : dirty_ram_text_native_ok_ranges_from(ranges, r->range_count);
  return ok ? r : nullptr;
}

// Emulates the BIOS call vectors at 0xA0, 0xB0 and 0xC0 when they hold the
// kernel's jump stubs; true when served.
bool emulate_vector(CPUState* ctx, uint32_t a) {
  const uint32_t phys = a & 0x1FFFFFFFu;
  if (phys != 0xA0u && phys != 0xB0u && phys != 0xC0u) return false;
  const uint32_t w0 = ctx->read_word(a), w1 = ctx->read_word(a + 4), w2 = ctx->read_word(a + 8),
                 w3 = ctx->read_word(a + 12);
  uint32_t target;
  if ((w0 & 0xFFFF0000u) == 0x3C080000u && (w1 & 0xFFFF0000u) == 0x25080000u && w2 == 0x01000008u && w3 == 0) {
    target = ((w0 & 0xFFFFu) << 16) + uint32_t(int32_t(int16_t(w1 & 0xFFFFu)));
    const uint32_t masks[4] = {kMaskT0, kMaskT0, kMaskT0 | kMaskR0, kMaskR0};
    for (uint32_t i = 0; i < 4; ++i) {
      psx_icache_fetch(ctx, a + 4 * i);
      psx_cyc_step(ctx, masks[i]);
    }
  } else if ((w0 & 0xFFFF0000u) == 0x24080000u && w1 == 0x01000008u && w2 == 0 && w3 == 0) {
    target = uint32_t(int32_t(int16_t(w0 & 0xFFFFu)));
    const uint32_t masks[3] = {kMaskT0 | kMaskR0, kMaskT0 | kMaskR0, kMaskR0};
    for (uint32_t i = 0; i < 3; ++i) {
      psx_icache_fetch(ctx, a + 4 * i);
      psx_cyc_step(ctx, masks[i]);
    }
  } else {
    return false;
  }
  ctx->gpr[PSX_REG_T0] = target;
  ctx->pc = target;
  return true;
}

// Halving search of the BIOS table; null on a miss.
const PsxBiosDispatchEntry* bios_row_search(uint32_t key) {
  const uint32_t n = OpenBIOS_dispatch_table_count;
  if (n == 0) return nullptr;
  int64_t lo = 0, hi = int64_t(n) - 1;
  while (lo <= hi) {
    const int64_t mid = (lo + hi) / 2;
    const uint32_t k = OpenBIOS_dispatch_table[mid].key;
    if (k == key) return &OpenBIOS_dispatch_table[mid];
    if (k < key) lo = mid + 1;
    else hi = mid - 1;
  }
  return nullptr;
}

// The rows of the keys looked up last, by the key's low word-address bits:
// the table is constant, so a kept row stays the search's answer. A BIOS
// dispatches a few entries (its exception handler, its event and pad
// services) over and over.
struct BiosRowMemo {
  uint32_t key;
  uint32_t found;  // 0 never looked up, 1 the row below, 2 no row
  const PsxBiosDispatchEntry* row;
};
constexpr uint32_t kBiosRowMemo = 64;
BiosRowMemo s_bios_row_memo[kBiosRowMemo];

const PsxBiosDispatchEntry* bios_row(uint32_t key) {
  BiosRowMemo& m = s_bios_row_memo[(key >> 2) & (kBiosRowMemo - 1)];
  if (m.found != 0 && m.key == key) return m.row;
  const PsxBiosDispatchEntry* row = bios_row_search(key);
  m = {key, row != nullptr ? 1u : 2u, row};
  return row;
}

inline bool kernel_key_of(const Windows& w, uint32_t key) {
  return w.kernel_span != 0 && key >= w.kernel_ram_lo && key < w.kernel_ram_hi;
}

// The row the dispatcher runs for key: a kernel row only while the kernel
// code it was compiled from is intact in RAM.
const PsxBiosDispatchEntry* usable_bios_row(const Windows& w, uint32_t key) {
  const PsxBiosDispatchEntry* row = bios_row(key);
  if (row != nullptr && kernel_key_of(w, key) && !psx_kernel_bless_dispatchable(key)) return nullptr;
  return row;
}

// Runs a table row or hands the address on; the BIOS lookup of step 6.
void dispatch_table_or_fallback(CPUState* ctx, uint32_t a, uint32_t bail_ra) {
  const Windows w = windows();
  const uint32_t key = psx_dispatch_key(a);
  const PsxBiosDispatchEntry* row = usable_bios_row(w, key);
  const bool kernel_key = kernel_key_of(w, key);
  if (row == nullptr) {
    if (dirty_ram_dispatch(ctx, a, bail_ra) == 0) psx_unknown_dispatch(ctx, a, key);
    return;
  }
  g_debug_current_func_addr = key;
  debug_server_trace_dispatch(key);
  uint32_t canon = 0;
  bool have_canon = true;
  if (kernel_key) {
    canon = key;
  } else if (w.shell_size != 0 && key - w.shell_rom_lo < w.shell_size) {
    canon = 0x80000000u + w.shell_ram_lo + (key - w.shell_rom_lo);
  } else if (key >= 0x1FC00000u && key <= 0x1FC7FFFFu) {
    canon = key | 0xA0000000u;
  } else {
    have_canon = false;
  }
  if (have_canon && (canon >> 29) != (a >> 29)) {
    psx_segment_miss_record_kind(a, canon, ctx->gpr[PSX_REG_RA], ctx->gpr[PSX_REG_SP], uint32_t(frame_count()), 1);
  }
  row->fn(ctx);
  ++g_dispatch_static_hits;
}

}  // namespace

extern "C" {

int g_psx_dispatch_depth = 0;
int g_psx_call_bail = 0;
uint64_t g_psx_bail_first = 0;
uint64_t g_psx_bail_resolved = 0;
uint64_t g_psx_bail_flattened = 0;
uint64_t g_dispatch_static_hits = 0;
uint64_t g_psx_game_compiled_entries = 0;
// The ring of recently entered functions and the recursion guard's function
// are read by the exit report; no path of this system records into them.
uint32_t g_psx_recent_fn[64] = {};
uint32_t g_psx_recent_fn_i = 0;
uint32_t g_psx_recursion_func = 0;
PsxBiosHleHook g_psx_bios_hle_hook = nullptr;

uint32_t psx_dispatch_key(uint32_t addr) {
  uint32_t m = addr & 0x1FFFFFFFu;
  if (m < 0x800000u) m &= g_psx_ram_mask;
  const Windows w = windows();
  if (w.kernel_span != 0 && m - w.kernel_rom_lo < w.kernel_span) m = m - w.kernel_rom_lo + w.kernel_ram_lo;
  if (in_shell_ram(w, m)) return m - w.shell_ram_lo + w.shell_rom_lo;
  return m;
}

// Asked for the words of code the interpreter runs one after the other: the
// search itself, so that they do not push the dispatcher's entries out of
// the memo.
int psx_bios_compiled_at(uint32_t addr) {
  const Windows w = windows();
  const uint32_t key = psx_dispatch_key(addr);
  if (bios_row_search(key) == nullptr) return 0;
  return !kernel_key_of(w, key) || psx_kernel_bless_dispatchable(key) ? 1 : 0;
}

int psx_game_address_in_text(uint32_t addr) {
  const uint32_t page = addr & 0x1FFFF000u;
  return (page >= k_psx_game_text_lo && page < k_psx_game_text_hi) ? 1 : 0;
}

int psx_game_text_native_ok(uint32_t addr) { return game_row_usable(addr, false) != nullptr ? 1 : 0; }
int psx_game_text_native_ok_full(uint32_t addr) { return game_row_usable(addr, true) != nullptr ? 1 : 0; }
int psx_game_is_function_entry(uint32_t addr) { return game_row(addr) != nullptr ? 1 : 0; }

int psx_dispatch_game_compiled(CPUState* ctx, uint32_t addr) {
  const PsxGameDispatchRow* r = game_row_usable(addr, false);
  if (r == nullptr) return 0;
  psx_check_interrupts_dispatch_entry(ctx, addr);
  ctx->pc = r->resume_token;
  if (psx_vsync_query_hle_try(ctx, addr)) return 1;
  ++g_psx_game_compiled_entries;
  r->fn(ctx);
  return 1;
}

void psx_dispatch_impl(CPUState* ctx, uint32_t addr, uint32_t bail_ra) {
  const int entry_depth = g_psx_dispatch_depth++;
  const PsxDispatchFrame frame = {bail_ra, ctx->gpr[PSX_REG_SP], entry_depth, &g_psx_call_bail,
                                 &g_psx_bail_first, &g_psx_bail_resolved, &g_psx_bail_flattened};
  const Windows w = windows();
  uint32_t a = addr;

  auto finish = [&]() {
    ctx->pc = 0;
    --g_psx_dispatch_depth;
    if (entry_depth == 0) {
      psx_check_interrupts_at(ctx, bail_ra);
      if (bail_ra != 0 && ctx->pc == bail_ra) ctx->pc = 0;
    }
  };

  for (;;) {
    fntrace_record(ctx, a, bail_ra);
    ctx->pc = 0;
    bool served = g_psx_mod_guest_functions && psx_fn_hook_dispatch_guest_function(ctx, a) != 0;
    if (!served && g_psx_bios_hle_hook != nullptr && g_psx_bios_hle_hook(ctx, a & 0x1FFFFFFFu) != 0) {
      ctx->pc = ctx->gpr[PSX_REG_RA];
      served = true;
    }
    if (!served) served = emulate_vector(ctx, a);
    if (!served) {
      const uint32_t phys = a & 0x1FFFFFFFu;
      const bool in_shell = in_shell_ram(w, phys);
      const bool in_text = psx_game_address_in_text(a) != 0;
      const bool try_fallback = (in_shell && fntrace_is_game_started()) ||
                                (in_shell && in_text && dirty_ram_text_native_ok(a & 0x1FFFFFFFu)) ||
                                (in_text && dirty_ram_is_dirty(a));
      if (try_fallback && dirty_ram_dispatch(ctx, a, bail_ra) != 0) served = true;
    }
    if (!served) dispatch_table_or_fallback(ctx, a, bail_ra);

    psx_rfe_escape_check(ctx);

    switch (psx_dispatch_next(ctx, frame, &a)) {
      case PSX_DISPATCH_GO_ON:
        continue;
      case PSX_DISPATCH_FINISH:
        finish();
        return;
      case PSX_DISPATCH_LEAVE:
        --g_psx_dispatch_depth;
        return;
      case PSX_DISPATCH_FELL_OFF:
        --g_psx_dispatch_depth;
        if (entry_depth == 0) psx_check_interrupts(ctx);
        return;
    }
  }
}

void OpenBIOS_psx_dispatch(CPUState* ctx, uint32_t addr) { psx_dispatch_impl(ctx, addr, 0); }
void OpenBIOS_psx_dispatch_call(CPUState* ctx, uint32_t addr, uint32_t ret_addr) {
  psx_dispatch_impl(ctx, addr, ret_addr);
}

}  // extern "C"
