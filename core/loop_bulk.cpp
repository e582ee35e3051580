#include "core/loop_bulk.h"

#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_env.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "core/ram_store.h"

namespace {

constexpr uint64_t kNever = ~0ull;

// A form's value in round j of the bulk, from the registers at its start.
uint32_t form_at(const PsxLoopShape& s, const PsxLoopForm& f, const uint32_t* r, uint64_t j) {
  const uint32_t base = f.c + (f.a != 0 ? r[f.a] : 0u) + (f.b != 0 ? r[f.b] : 0u);
  const uint32_t step = uint32_t(s.step[f.a]) + uint32_t(s.step[f.b]);
  return base + uint32_t(j) * step;
}

// The first round j >= 0 with base + j * step == 0 (mod 2^32), or kNever.
uint64_t first_zero(uint32_t base, uint32_t step) {
  if (base == 0) return 0;
  if (step == 0) return kNever;
  const int t = __builtin_ctz(step);
  const uint32_t need = 0u - base;
  if (t != 0 && (need & ((1u << t) - 1)) != 0) return kNever;
  const uint32_t odd = step >> t;
  uint32_t inv = odd;  // Newton's iteration: each doubles the correct low bits
  for (int k = 0; k < 5; ++k) inv *= 2u - odd * inv;
  const uint32_t j = (need >> t) * inv;
  return t == 0 ? uint64_t(j) : uint64_t(j & ((1u << (32 - t)) - 1));
}

// Rounds before the one whose branch falls through.
uint64_t rounds_to_exit(const PsxLoopShape& s, const uint32_t* r) {
  const uint32_t base = form_at(s, s.cmp_l, r, 0) - form_at(s, s.cmp_r, r, 0);
  const uint32_t step = (uint32_t(s.step[s.cmp_l.a]) + uint32_t(s.step[s.cmp_l.b])) -
                        (uint32_t(s.step[s.cmp_r.a]) + uint32_t(s.step[s.cmp_r.b]));
  if (s.branch_ne) return first_zero(base, step);
  if (base != 0) return 0;
  return step != 0 ? 1 : kNever;
}

// Rounds of word steps (+4 or -4) from a that stay in a's 4 KiB page.
uint64_t rounds_in_page(uint32_t a, int32_t step) {
  return step > 0 ? (0x1000u - (a & 0xFFFu)) / 4u : (a & 0xFFFu) / 4u + 1u;
}

// Whether the bulk step is on (PSX_LOOP_BULK, on unless it begins with '0').
bool psx_loop_bulk_enabled() {
  static PsxEnvSwitch s_sw = {"PSX_LOOP_BULK", PSX_ENV_ON_UNLESS_ZERO};
  return psx_env_switch(&s_sw) != 0;
}

}  // namespace

// After a call that could do no round, the site's next calls return at
// once for a while: what stopped it (a page not plain as a whole, the loop's
// end, an event close by) mostly holds for the next rounds, which then run
// one by one at the cost of this test alone.
constexpr int8_t kRetryAfter = 64;

namespace {

__attribute__((noinline)) uint32_t site_try(CPUState* ctx, PsxLoopSite* site, uint32_t round_cycles) {
  if (site->state == 0) site->state = psx_loop_shape_read(site->pc, site->words, site->n, &site->shape) ? 1 : -1;
  if (site->state < 0) return 0;
  const uint32_t k = psx_loop_bulk_shape_rounds(ctx, &site->shape, round_cycles);
  if (k == 0) site->state = kRetryAfter;
  return k;
}

}  // namespace

// The wait in front, so that its rounds cost no more than the test.
uint32_t psx_loop_bulk_rounds(CPUState* ctx, PsxLoopSite* site, uint32_t round_cycles) {
  if (site->state > 1) {
    --site->state;
    return 0;
  }
  return site_try(ctx, site, round_cycles);
}

uint32_t psx_loop_bulk_shape_rounds(CPUState* ctx, const PsxLoopShape* shape, uint32_t round_cycles,
                                    uint64_t max_rounds) {
  const PsxLoopShape& s = *shape;
  if (round_cycles == 0 || !psx_loop_bulk_enabled()) return 0;
  // The bounds that do not depend on memory: the loop's exit, the next
  // device service and the polling check.
  uint64_t n = std::min(max_rounds, rounds_to_exit(s, ctx->gpr));
  if (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle) return 0;
  n = std::min<uint64_t>(n, (psx_next_service_cycle - 1 - psx_cycle_count) / round_cycles);
  n = std::min<uint64_t>(n, PSX_CHECK_POLL_PERIOD - 1 - (g_psx_check_fast_count & (PSX_CHECK_POLL_PERIOD - 1)));
  if (n == 0) return 0;
  const int32_t step = s.step[s.store_addr.a] + s.step[s.store_addr.b];
  const uint32_t value = s.kind == PSX_LOOP_FILL ? form_at(s, s.fill, ctx->gpr, 0) : 0u;
  uint8_t* const ram = g_psx_ram;
  uint64_t done = 0;
  uint32_t last = 0;  // the word the last round loaded
  // Page by page: each piece's stores share one page (and its loads one),
  // so one test of its first address stands for all of them.
  while (done < n) {
    const uint32_t sa = form_at(s, s.store_addr, ctx->gpr, done);
    if ((sa & 3u) != 0) break;
    uint64_t k = std::min<uint64_t>(n - done, rounds_in_page(sa, step));
    const uint32_t so = psx_ram_store_plain_at(sa, 4, s.store_pc);
    if (so == UINT32_MAX || !psx_ram_store_page_whole(so)) break;
    // The lowest word offset the piece stores.
    const uint32_t s_lo = step > 0 ? so : so - uint32_t(4 * (k - 1));
    if (s.kind == PSX_LOOP_FILL) {
      uint32_t* p = reinterpret_cast<uint32_t*>(ram + s_lo);
      for (uint64_t i = 0; i < k; ++i) std::memcpy(p + i, &value, 4);
    } else {
      const uint32_t la = form_at(s, s.load_addr, ctx->gpr, done);
      if ((la & 3u) != 0 || (la & 0x1FFFFFFFu) >= 0x800000u) break;
      k = std::min<uint64_t>(k, rounds_in_page(la, step));
      const uint32_t lo = la & 0x1FFFFFFFu & g_psx_ram_mask;
      const uint32_t l_lo = step > 0 ? lo : lo - uint32_t(4 * (k - 1));
      const uint32_t st_lo = step > 0 ? so : so - uint32_t(4 * (k - 1));
      const uint32_t bytes = uint32_t(4 * k);
      // Overlapping ranges copy in one move only when each word is read
      // before a round stores over it: the destination behind the source
      // in the direction of the steps.
      const bool overlap = st_lo < l_lo + bytes && l_lo < st_lo + bytes;
      if (overlap && (step > 0 ? st_lo > l_lo : st_lo < l_lo)) break;
      const uint32_t last_off = step > 0 ? l_lo + bytes - 4 : l_lo;
      std::memcpy(&last, ram + last_off, 4);
      std::memmove(ram + st_lo, ram + l_lo, bytes);
    }
    done += k;
  }
  if (done == 0) return 0;
  // What the rounds leave.
  uint32_t r[32];
  std::memcpy(r, ctx->gpr, sizeof r);
  for (uint32_t q = 1; q < 32; ++q) {
    if ((s.stepped >> q) & 1u) {
      r[q] = ctx->gpr[q] + uint32_t(done) * uint32_t(s.step[q]);
    } else if ((s.loaded >> q) & 1u) {
      r[q] = last;
    } else if ((s.temps >> q) & 1u) {
      r[q] = form_at(s, s.temp_end[q], ctx->gpr, done - 1);
    }
  }
  std::memcpy(ctx->gpr, r, sizeof r);
  psx_cycle_count += done * round_cycles;
  g_psx_check_path[0] += done;
  g_psx_check_path[2] += done;
  g_psx_check_fast_count += done;
  g_guest_store_count += done;
  g_debug_last_store_pc = s.store_pc;
  return uint32_t(done);
}
