// A guest poll loop's register reads, taken through the bus once with the
// devices' steps deferred and once with the reference that steps every
// device at every sync, compared read by read.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "core/timers.h"
#include "devices/cdrom.h"

namespace poll_trace {

struct Read {
  uint32_t value;
  uint64_t cycle;
  bool operator==(const Read&) const = default;
};

// RAM, the cycle count, the interrupt controller and the root counters (and
// the CD-ROM controller, with `cdrom`) at power-on, the CPU context cleared.
inline void reset_machine(CPUState* ctx, bool cdrom) {
  memory_init("/dev/zero");
  psx_cycles_reset_for_boot();
  interrupts_init();
  timers_init();
  if (cdrom) cdrom_init(nullptr);
  psx_devices_service_to_now();
  std::memset(ctx, 0, sizeof *ctx);
  ctx->pending_load_reg = PSX_LOAD_SLOT_NONE;
  ctx->last_retired_load = PSX_LOAD_SLOT_NONE;
  g_psx_load_delay = 1;
}

// Every read of `fast` has the value and the cycle of the same read of `ref`.
inline void expect_same_reads(const std::vector<Read>& fast, const std::vector<Read>& ref) {
  ASSERT_EQ(fast.size(), ref.size());
  for (size_t i = 0; i < ref.size(); ++i) {
    ASSERT_EQ(fast[i].value, ref[i].value) << "read " << i << " at cycle " << ref[i].cycle;
    ASSERT_EQ(fast[i].cycle, ref[i].cycle) << "read " << i;
  }
}

}  // namespace poll_trace
