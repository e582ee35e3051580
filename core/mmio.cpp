// MMIO dispatch.
#include "core/mmio.h"

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "core/read_digest.h"
#include "core/run_digests.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "diag/debug_trace.h"
#include "gpu/gpu.h"

extern "C" {
uint64_t g_mmio_access_count = 0;
uint64_t g_io_openbus_reads = 0;
uint64_t g_io_openbus_writes = 0;
uint64_t g_vblank_ack_count = 0;
int g_mmio_last_read_quick = 0;
}

namespace {

constexpr uint32_t kTraceSize = 4096;
constexpr uint32_t kDuartTxA = 0x1F802023u;
constexpr uint32_t kExitPort = 0x1F802082u;
ImaskTraceEntry s_imask_trace[kTraceSize];
uint32_t s_imask_trace_idx = 0;
uint64_t s_imask_trace_count = 0;
uint64_t s_imask_bit7_set_count = 0;
uint64_t s_imask_bit7_clear_count = 0;
// The number of device register reads folded into their digest
// (core/read_digest); 0 while the run digests are off.
uint64_t s_read_count = 0;
// The render-pass layer's read gate; null lets every read through.
MmioRenderPassReadGate s_render_pass_read_gate = nullptr;

inline uint32_t lane_shift(uint32_t addr, uint32_t width) {
  return width == 2 ? ((addr & 2) ? 16 : 0) : (width == 1 ? 8 * (addr & 3) : 0);
}
inline uint32_t lane_mask(uint32_t width) { return width == 2 ? 0xFFFFu : (width == 1 ? 0xFFu : 0xFFFFFFFFu); }

// A store that changes only its own lane of a 32-bit register.
inline uint32_t merge_lane(uint32_t old, uint32_t addr, uint32_t value, uint32_t width) {
  const uint32_t sh = lane_shift(addr, width);
  const uint32_t m = lane_mask(width) << sh;
  return (old & ~m) | ((value << sh) & m);
}
inline uint32_t read_lane(uint32_t word, uint32_t addr, uint32_t width) {
  return (word >> lane_shift(addr, width)) & lane_mask(width);
}

// What a byte or halfword store puts on the 32-bit bus of the on-die
// registers: the whole source register (a store hands it over whole)
// shifted to the store's lane, its top bits shifted out and zeros below.
// These registers ignore the byte enables and latch the whole bus word, so
// no lane keeps its old content.
inline uint32_t bus_word(uint32_t addr, uint32_t value, uint32_t width) {
  return width == 4 ? value : value << lane_shift(addr, width);
}

uint32_t open_read() {
  ++g_io_openbus_reads;
  return 0;
}
void open_write() { ++g_io_openbus_writes; }

void istat_ack(uint32_t addr, uint32_t value, uint32_t width) {
  const uint32_t v = bus_word(addr, value, width);
  const uint32_t old = i_stat;
  i_stat = old & (v | ~0x7FFu);
  if ((old & 1u) && !(i_stat & 1u)) ++g_vblank_ack_count;
  psx_irq_refresh_cause_ip2();
}

// The GP0 source: the port itself, except where this title's BIOS shell
// sends a packet word by word from an intact copy of its routine.
uint32_t gp0_source() {
  if (debug_cpu_ptr != nullptr && g_debug_last_store_pc == 0x80050B1Cu && psx_bios_image.crc32 == 0x37157331u) {
    uint32_t ram = 0, rom = 0;
    if (psx_peek_word(0x80050B1Cu, &ram) && psx_peek_word(0xBFC38B1Cu, &rom) && ram == rom) {
      return psx_gpu_packet_key(debug_cpu_ptr->gpr[PSX_REG_A0] - 4);
    }
  }
  return 0x1F801810u;
}

// The registers whose reads neither depend on a device nor move one: memory
// control, RAM size and the second expansion area.
inline bool device_free_reg(uint32_t addr) {
  return (addr >= 0x1F801000u && addr <= 0x1F80103Fu) || (addr >= 0x1F801060u && addr <= 0x1F801063u) ||
         (addr >= 0x1F802000u && addr <= 0x1F802FFFu);
}

uint32_t dispatch_read(uint32_t addr, uint32_t width) {
  if (addr < 0x1F801000u || addr > 0x1F803FFFu) return open_read();
  if (addr <= 0x1F80103Fu) return read_lane(mem_ctrl[(addr - 0x1F801000u) >> 2], addr, width);
  if (addr >= 0x1F801040u && addr <= 0x1F80105Fu) {
    if (width != 1) return sio_read(addr);
    return addr <= 0x1F80104Fu ? sio_read(addr & ~3u) : open_read();
  }
  if (addr >= 0x1F801060u && addr <= 0x1F801063u) return read_lane(ram_size_reg, addr, width);
  if (addr >= 0x1F801070u && addr <= 0x1F801073u) {
    if (!g_psx_render_pass_active) sio_tick(0);
    return read_lane(i_stat, addr, width);
  }
  if (addr >= 0x1F801074u && addr <= 0x1F801077u) return read_lane(i_mask, addr, width);
  if (addr >= 0x1F801080u && addr <= 0x1F8010FFu) {
    if (width == 4) return dma_read(addr);
    return read_lane(dma_read(addr & 0x1F8010FCu), addr, width);
  }
  if (addr >= 0x1F801100u && addr <= 0x1F80112Fu) {
    if (width != 1) return timers_read(addr);
    return read_lane(timers_read(addr & 0x1F80113Cu), addr, 1);
  }
  if (addr >= 0x1F801800u && addr <= 0x1F801803u) return width == 2 ? open_read() : cdrom_read(addr);
  if (addr == 0x1F801810u) return width == 4 ? gpu_read_gpuread() : open_read();
  if (addr >= 0x1F801814u && addr <= 0x1F801817u) {
    if (width == 4) return addr == 0x1F801814u ? gpu_read_gpustat() : open_read();
    return read_lane(gpu_read_gpustat(), addr, width);
  }
  if (addr == 0x1F801820u || addr == 0x1F801824u || (width != 4 && addr >= 0x1F801820u && addr <= 0x1F801827u)) {
    if (width == 4) return mdec_read(addr);
    return read_lane(mdec_read(addr & 0x1F801824u), addr, width);
  }
  if (addr >= 0x1F801C00u && addr <= 0x1F801FFFu) {
    // The SPU's 16-bit bus: a word read is two halfword reads.
    if (width == 4) return spu_read(addr) | uint32_t(spu_read(addr + 2)) << 16;
    if (width == 2) return spu_read(addr);
    return (spu_read(addr & ~1u) >> (8 * (addr & 1u))) & 0xFFu;
  }
  if (addr >= 0x1F802000u && addr <= 0x1F802FFFu) {
    // The second expansion port: the debug serial port's registers
    // (0x1F802020..0x1F80202F, whose first channel carries the console's
    // text to the host) read 0, no character ever waiting; nothing else
    // drives the port's 8-bit bus, which reads all ones.
    if (width == 2) open_read();
    return (addr & ~0xFu) == 0x1F802020u ? 0 : 0xFFFFFFFFu;
  }
  return open_read();
}

// The expansion port's debug registers the BIOS uses: the transmit register
// of the first serial channel carries the console's text to the host, the
// exit register ends the run with the byte written as its status.
void expansion2_write(uint32_t addr, uint32_t value) {
  if (addr == kDuartTxA) psx_guest_tty_putchar(int(value & 0xFFu));
  else if (addr == kExitPort) psx_guest_exit(value & 0xFFu);
}

void dispatch_write(uint32_t addr, uint32_t value, uint32_t width) {
  if (addr < 0x1F801000u || addr > 0x1F803FFFu) {
    open_write();
    return;
  }
  if (addr <= 0x1F80103Fu) {
    mem_ctrl[(addr - 0x1F801000u) >> 2] = bus_word(addr, value, width);
    return;
  }
  if (addr >= 0x1F801040u && addr <= 0x1F80105Fu) {
    sio_write(width == 1 ? (addr & 0x1F80105Cu) : addr, value);
    return;
  }
  if (addr >= 0x1F801060u && addr <= 0x1F801063u) {
    ram_size_reg = bus_word(addr, value, width);
    return;
  }
  if (addr >= 0x1F801070u && addr <= 0x1F801073u) {
    istat_ack(addr, value, width);
    return;
  }
  if (addr >= 0x1F801074u && addr <= 0x1F801077u) {
    interrupt_write_mask_masked(bus_word(addr, value, width), 0xFFFFFFFFu, width * 8);
    return;
  }
  if (addr >= 0x1F801080u && addr <= 0x1F8010FFu) {
    if (width == 4) {
      dma_write(addr, value);
    } else if ((addr & 0xCu) == 4u && addr < 0x1F8010F0u) {
      // The block control registers take byte and halfword stores into
      // their lane.
      const uint32_t sh = lane_shift(addr, width);
      dma_write_masked(addr & 0x1F8010FCu, (value & lane_mask(width)) << sh, lane_mask(width) << sh);
    } else {
      dma_write_masked(addr & 0x1F8010FCu, bus_word(addr, value, width), 0xFFFFFFFFu);
    }
    return;
  }
  if (addr >= 0x1F801100u && addr <= 0x1F80112Fu) {
    timers_write(addr & 0x1F80113Cu, bus_word(addr, value, width));
    return;
  }
  if (addr >= 0x1F801800u && addr <= 0x1F801803u) {
    if (width == 2) {
      open_write();
    } else {
      cdrom_write(addr, value);
    }
    return;
  }
  if (addr == 0x1F801810u && width == 4) {
    gpu_set_gp0_source(gp0_source());
    gpu_write_gp0(value);
    return;
  }
  if (addr == 0x1F801814u && width == 4) {
    gpu_write_gp1(value);
    return;
  }
  if (addr == 0x1F801820u || addr == 0x1F801824u || (width != 4 && addr >= 0x1F801820u && addr <= 0x1F801827u)) {
    if (width == 4) {
      mdec_write(addr, value);
    } else {
      const uint32_t reg = addr & 0x1F801824u;
      mdec_write(reg, merge_lane(mdec_read(reg), addr, value, width));
    }
    return;
  }
  if (addr >= 0x1F801C00u && addr <= 0x1F801FFFu) {
    // The SPU sits on a 16-bit bus and latches the bus halfword (the low
    // half of the source register) on the strobe of the low byte: a byte
    // store at an even address writes its register whole, one at an odd
    // address writes nothing, and a word store is two halfword stores, the
    // second one to the neighbouring register.
    if (width == 1 && (addr & 1u)) {
      open_write();
    } else if (width == 4) {
      spu_write(addr, uint16_t(value));
      spu_write(addr + 2, uint16_t(value >> 16));
    } else {
      spu_write(addr, uint16_t(value));
    }
    return;
  }
  if (addr >= 0x1F802000u && addr <= 0x1F802FFFu) {
    if (width == 2) {
      open_write();
    } else if (width == 1) {
      expansion2_write(addr, value);
    }
    return;
  }
  open_write();
}

// A CD-ROM register access that neither depends on the controller's
// advances since its last event nor changes its next one: with the drive
// neither reading nor playing, the controller's state moves only at the
// events it reports (a command's response, an interrupt presented), so a
// read of the index/status register (0x1F801800) or of the interrupt
// register (0x1F801803) sees what the advances would leave, and a write of
// the index register (0x1F801800) sets a latch no event depends on. Such an
// access needs the devices stepped only when an event is due, as a read of
// the interrupt controller does (psx_devices_irq_read_sync).
inline bool cd_quiet_reg(uint32_t width) {
  return width != 2 && !g_psx_render_pass_active && cdrom_registers_quiet() != 0;
}

// Notes a device register read in the debugger's trace and, when the run
// digests are on, in the read digest.
inline uint32_t read_done(uint32_t addr, uint32_t v, uint32_t width) {
  debug_server_trace_mmio_read(addr, v, width);
  if (run_digests_on()) {
    read_digest_add(uint64_t(addr) << 32 | v, psx_cycle_count);
    ++s_read_count;
  }
  return v;
}

__attribute__((noinline)) uint32_t mmio_read_synced(uint32_t addr, uint32_t width) {
  g_mmio_last_read_quick = 0;
  if (g_psx_render_pass_active && s_render_pass_read_gate != nullptr && !s_render_pass_read_gate(addr, width)) return 0;
  // The interrupt controller's registers change only at device events, the
  // memory-control and RAM-size registers and the expansion area never with
  // a device, and reading any of them changes nothing: such a read needs the
  // devices stepped only when an event is due. Every other access may read
  // or move a device's state, so the devices are brought up to date first
  // and asked for their next event again afterwards.
  // (An I_STAT read also moves the serial port's interrupt countdown on.)
  // A root counter read moves no device's next event either (a mode read
  // clears only the reached flags): the counters alone are brought up to
  // date where they depend on no other device.
  // The CD-ROM's index, status and interrupt registers likewise, while the
  // controller's advances between its events change nothing (see
  // cd_quiet_reg).
  const bool timer_reg = addr >= 0x1F801100u && addr <= 0x1F80112Fu;
  const bool irq_reg = (addr & ~7u) == 0x1F801070u ? ((addr & 4) != 0 || !sio_read_tick_pending())
                                                   : timer_reg || device_free_reg(addr);
  const bool cd_quiet = !irq_reg && (addr == 0x1F801800u || addr == 0x1F801803u) && cd_quiet_reg(width);
  if (timer_reg) {
    psx_devices_timer_read_sync();
  } else if (irq_reg || cd_quiet) {
    psx_devices_irq_read_sync();
  } else {
    psx_devices_mmio_sync();
  }
  ++g_mmio_access_count;
  // A DMA register read changes nothing, and a GPUSTAT read nothing but what
  // the VBlank poll hack does when it fires (it raises the VBlank line):
  // after either (the devices were brought up to date for it) every
  // device's next event stays as it was.
  const bool dma_reg = addr >= 0x1F801080u && addr <= 0x1F8010FFu;
  const bool gpustat = addr >= 0x1F801814u && addr <= 0x1F801817u;
  uint64_t raises_before = 0;
  if (gpustat) interrupts_raise_digest(&raises_before);
  const uint32_t v = dispatch_read(addr, width) & lane_mask(width);
  bool keeps_events = dma_reg;
  if (gpustat) {
    uint64_t raises_after = 0;
    interrupts_raise_digest(&raises_after);
    keeps_events = raises_after == raises_before;
  }
  if (!irq_reg && !cd_quiet && !keeps_events) psx_devices_note_changed();
  if (irq_reg && !timer_reg && (addr & ~7u) == 0x1F801070u) {
    // A read whose sync fell on the deadline (the service there stepped the
    // devices and set the next one) leaves the schedule as the quick route
    // finds it: offered to the poll fast-forward as a quick read is.
    const PsxDeviceSchedule& sch = g_psx_device_schedule;
    g_mmio_last_read_quick = sch.valid != 0 && sch.eager == 0 && g_psx_cyc_batch == 0 &&
                             psx_cycle_count < psx_next_service_cycle &&
                             psx_next_service_cycle <= sch.next_event_cycle && psx_cycle_count >= sch.deferred_cycle;
  }
  return read_done(addr, v, width);
}

inline uint32_t mmio_read(uint32_t addr, uint32_t width) {
  // The polled registers first: an I_STAT or I_MASK read between device
  // events, outside a render pass and with no serial-port interrupt
  // counting down (the only thing an I_STAT read moves), reads the
  // register as it stands, with no call (see mmio_read_synced).
  if ((addr & ~7u) == 0x1F801070u && !g_psx_render_pass_active && ((addr & 4) != 0 || !sio_read_tick_pending()) &&
      psx_devices_irq_read_quick()) {
    ++g_mmio_access_count;
    g_mmio_last_read_quick = 1;
    return read_done(addr, read_lane((addr & 4) != 0 ? i_mask : i_stat, addr, width), width);
  }
  return mmio_read_synced(addr, width);
}

void mmio_write(uint32_t addr, uint32_t value, uint32_t width) {
  // The guest store under way while a device takes it (its pc is the last
  // store pc), for whoever asks for the guest pc meanwhile.
  const uint32_t outer_store_pc = g_mmio_store_pc;
  g_mmio_store_pc = g_host_store_depth > 0 ? 0 : g_debug_last_store_pc;
  struct Restore {
    uint32_t pc;
    ~Restore() { g_mmio_store_pc = pc; }
  } restore{outer_store_pc};
  // The CD-ROM's index latch (see cd_quiet_reg): after a write there every
  // device's next event stays as it was, so the devices are stepped only
  // when an event is due.
  const bool cd_index = addr == 0x1F801800u && cd_quiet_reg(width);
  if (cd_index) {
    psx_devices_irq_read_sync();
  } else {
    psx_devices_mmio_sync();
  }
  ++g_mmio_access_count;
  debug_server_trace_mmio_write(addr, value & lane_mask(width), width);
  if (cd_index) {
    cdrom_write(addr, value);
    return;
  }
  dispatch_write(addr, value, width);
  psx_devices_note_changed();
}

}  // namespace

extern "C" {

uint32_t g_mmio_store_pc = 0;

uint32_t mmio_read32(uint32_t addr) { return mmio_read(addr, 4); }
uint32_t mmio_read16(uint32_t addr) { return mmio_read(addr, 2); }
uint32_t mmio_read8(uint32_t addr) { return mmio_read(addr, 1); }
void mmio_write32(uint32_t addr, uint32_t value) { mmio_write(addr, value, 4); }
void mmio_write16(uint32_t addr, uint32_t value) { mmio_write(addr, value, 2); }
void mmio_write8(uint32_t addr, uint32_t value) { mmio_write(addr, value, 1); }

void interrupt_write_mask_masked(uint32_t value, uint32_t lanes, uint32_t width) {
  const uint32_t old = i_mask;
  const uint32_t now = (old ^ (lanes & (value ^ old))) & 0x7FFu;
  i_mask = now;
  ImaskTraceEntry& e = s_imask_trace[s_imask_trace_idx];
  e.old_mask = old;
  e.new_mask = now;
  e.func_addr = g_debug_current_func_addr;
  e.store_pc = g_debug_last_store_pc;
  e.width = uint8_t(width);
  e.bit7_set = uint8_t(!(old & 0x80u) && (now & 0x80u));
  e.bit7_cleared = uint8_t((old & 0x80u) && !(now & 0x80u));
  e.in_exception = uint8_t(psx_get_in_exception() ? 1 : 0);
  if (e.bit7_set) ++s_imask_bit7_set_count;
  if (e.bit7_cleared) ++s_imask_bit7_clear_count;
  s_imask_trace_idx = (s_imask_trace_idx + 1) % kTraceSize;
  ++s_imask_trace_count;
  sio_card_handoff_on_imask(old, now);
  psx_irq_refresh_cause_ip2();
}

void mmio_read_digest_repeat(uint32_t addr, uint32_t value, uint64_t first, uint64_t period, uint64_t n) {
  if (!run_digests_on()) return;
  read_digest_repeat(uint64_t(addr) << 32 | value, first, period, n);
  s_read_count += n;
}

void mmio_set_render_pass_read_gate(MmioRenderPassReadGate gate) { s_render_pass_read_gate = gate; }

uint64_t mmio_read_digest(uint64_t* reads) {
  if (reads != nullptr) *reads = s_read_count;
  return read_digest_value();
}

uint64_t memory_get_imask_bit7_set_count(void) { return s_imask_bit7_set_count; }
uint64_t memory_get_imask_bit7_clear_count(void) { return s_imask_bit7_clear_count; }

const ImaskTraceEntry* memory_get_imask_trace(uint32_t* index_out, uint64_t* count_out) {
  if (index_out != nullptr) *index_out = s_imask_trace_idx;
  if (count_out != nullptr) *count_out = s_imask_trace_count;
  return s_imask_trace;
}

}  // extern "C"
