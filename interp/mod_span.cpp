// Mod spans: a stretch of guest code run through the interpreter for a mod
// (render passes), confined to a physical address range. Control may leave
// the span only by a call from inside it that returns into it.
#include <cstring>

#include "core/memory.h"
#include "core/psx_bios_registry.h"
#include "core/psx_dispatch.h"
#include "core/psx_generated.h"
#include "interp/dirty_ram_interp.h"
#include "interp/precise_slice.h"

namespace {

uint32_t s_span_lo = 0, s_span_hi = 0;
DirtyRamSpanFailure s_last_failure = {};

bool in_span(uint32_t addr) {
  const uint32_t phys = addr & 0x1FFFFFFFu;
  return phys >= s_span_lo && phys < s_span_hi;
}

bool is_call(uint32_t word) {
  const uint32_t op = word >> 26;
  return op == 3 || (op == 0 && (word & 63) == 9);  // JAL, JALR
}

}  // namespace

extern "C" {

void dirty_ram_span_get(uint32_t* lo, uint32_t* hi) {
  if (lo != nullptr) *lo = s_span_lo;
  if (hi != nullptr) *hi = s_span_hi;
}

void dirty_ram_span_set(uint32_t lo, uint32_t hi) {
  s_span_lo = lo;
  s_span_hi = hi;
}

void dirty_ram_span_last_failure(DirtyRamSpanFailure* out) {
  if (out != nullptr) *out = s_last_failure;
}

bool dirty_ram_run_span(CPUState* ctx, uint32_t start, uint32_t end, uint64_t max_insns) {
  const uint32_t ps = start & 0x1FFFFFFFu, pe = end & 0x1FFFFFFFu;
  // A span must lie in main RAM: anything else would run I/O or ROM code
  // as a mod's span.
  if (ctx == nullptr || s_span_hi != 0 || (start ^ end) > 0x1FFFFFFFu || (start & 3) != 0 || (end & 3) != 0 ||
      ps >= pe || pe > 0x800000u) {
    s_last_failure = {6, start, start, end, ctx != nullptr ? ctx->gpr[31] : 0u, ctx != nullptr ? ctx->pc : 0u, 0};
    return false;
  }
  s_span_lo = ps;
  s_span_hi = pe;
  const uint64_t insns0 = g_dirty_ram_insns_run;
  ctx->pc = start;
  uint32_t code = 0;
  uint32_t a = start;
  for (;;) {
    a = ctx->pc;
    if (a == end) break;
    if (a == 0) {
      code = 1;
      break;
    }
    if (g_psx_call_bail) {
      code = 3;
      break;
    }
    if (!in_span(a)) {
      const uint32_t ra = ctx->gpr[31];
      uint32_t word = 0;
      const uint32_t site = ra - 8;
      if (in_span(site) && (site & 0x1FFFFFFFu) < 0x800000u) {
        std::memcpy(&word, memory_get_ram_ptr() + ((site & 0x1FFFFFFFu) & g_psx_ram_mask), 4);
      }
      if (!in_span(site) || !is_call(word) || !(ra == end || in_span(ra))) {
        code = 2;
        break;
      }
      ctx->pc = 0;
      psx_dispatch_call(ctx, a, ra);
      if (g_psx_call_bail) {
        code = 3;
        break;
      }
      if (ctx->pc != 0 && ctx->pc != ra) {
        code = 7;
        break;
      }
      ctx->pc = ra;
      continue;
    }
    if (g_dirty_ram_insns_run - insns0 > max_insns) {
      code = 4;
      break;
    }
    if (!dirty_ram_dispatch(ctx, a, end)) {
      code = 5;
      break;
    }
  }
  s_span_lo = s_span_hi = 0;
  dirty_ram_ld_delay_complete(ctx);
  if (code != 0) {
    s_last_failure = {code, a, start, end, ctx->gpr[31], ctx->pc, g_dirty_ram_insns_run - insns0};
    return false;
  }
  return true;
}

}  // extern "C"
