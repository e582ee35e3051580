// Guest calls, RAM writes, sound and VRAM image upload for mods. Each entry
// fixes one contract with the emulation core: which registers a guest call
// keeps, what it costs in guest time, and which ranges are accepted.
#include "mods/mod_guest_services.h"

#include <cstring>

#include "core/dma.h"
#include "core/memory.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/psx_exceptions.h"
#include "devices/spu.h"
#include "gpu/gpu.h"

namespace {

constexpr uint32_t kSpuTransferAddress = 0x1F801DA6u;
constexpr uint32_t kSpuControl = 0x1F801DAAu;

// The CPU's timing fields: everything after the bus callbacks.
constexpr size_t kTimingOffset = offsetof(CPUState, muldiv_ready_cycle);
// The block runs to the end of CPUState, so a field added behind muldiv_ready_cycle is also rolled
// back after an uncharged call, and one added ahead of it is not.
constexpr size_t kTimingBytes = sizeof(CPUState) - kTimingOffset;

// True when [address, address + length) lies wholly in guest RAM.
bool in_ram(uint32_t address, uint64_t length) {
  // Addresses above KSEG1 are refused before the mask, which would otherwise fold them onto low
  // physical addresses.
  if (address > 0xBFFFFFFFu) return false;
  const uint32_t phys = address & 0x1FFFFFFFu;
  // The first test keeps the subtraction from wrapping. With 0x200000 bytes of RAM, 0x801FFFF0
  // leaves room for 16 bytes: length 16 passes, 17 does not. A zero length still needs an address
  // inside RAM.
  return phys < g_psx_ram_size && length <= uint64_t(g_psx_ram_size - phys);
}

// Saves the registers on the host stack, loads the arguments and dispatches fn until it returns to
// ret. The guest stack pointer is left as it is, so the callee uses the current guest stack. What
// the callee writes to guest memory is not undone.
uint32_t run_guest_call(CPUState* cpu, uint32_t fn, uint32_t ret, uint32_t a0, uint32_t a1, uint32_t a2,
                        uint32_t a3) {
  uint32_t gpr[32];
  std::memcpy(gpr, cpu->gpr, sizeof gpr);
  const uint32_t pc = cpu->pc, hi = cpu->hi, lo = cpu->lo;
  cpu->gpr[4] = a0;
  cpu->gpr[5] = a1;
  cpu->gpr[6] = a2;
  cpu->gpr[7] = a3;
  cpu->gpr[31] = ret;
  psx_snapshot_host_call_begin();
  // The bracket and the registers are put back also when the call ends by
  // an exception.
  struct Restore {
    CPUState* cpu;
    const uint32_t* gpr;
    uint32_t pc, hi, lo;
    ~Restore() {
      std::memcpy(cpu->gpr, gpr, 32 * sizeof(uint32_t));
      cpu->pc = pc;
      cpu->hi = hi;
      cpu->lo = lo;
      psx_snapshot_host_call_end();
    }
  } restore{cpu, gpr, pc, hi, lo};
  psx_dispatch_call(cpu, fn, ret);
  // v0 is copied into the return value before the destructor of restore puts the caller's gpr[2]
  // back.
  return cpu->gpr[2];
}

}  // namespace

extern "C" {

uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t fn, uint32_t ret, uint32_t a0, uint32_t a1, uint32_t a2,
                            uint32_t a3) {
  if (cpu == nullptr) return 0;
  return run_guest_call(cpu, fn, ret, a0, a1, a2, a3);
}

uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t fn, uint32_t ret, uint32_t a0, uint32_t a1,
                                              uint32_t a2, uint32_t a3, uint32_t limit, int* charged,
                                              uint64_t* cycles) {
  // Both results are cleared first, so they hold defined values also when cpu is null or the call
  // throws.
  if (charged != nullptr) *charged = 0;
  if (cycles != nullptr) *cycles = 0;
  if (cpu == nullptr) return 0;
  uint8_t timing[kTimingBytes];
  std::memcpy(timing, reinterpret_cast<const uint8_t*>(cpu) + kTimingOffset, kTimingBytes);
  PsxCycleFreezeState state{};
  // When the window does not open, the call still runs, but nothing is rolled back here and both
  // results stay 0.
  const bool opened = psx_cycle_uncharged_begin(&state, limit) != 0;
  uint32_t v0 = 0;
  try {
    v0 = run_guest_call(cpu, fn, ret, a0, a1, a2, a3);
  } catch (...) {
    // The window is closed before the exception travels on, otherwise guest time would stay
    // frozen. The registers were already put back by run_guest_call.
    if (opened) psx_cycle_uncharged_end(&state);
    throw;
  }
  int was_charged = 0;
  uint64_t spent = 0;
  if (opened) {
    // The count is read while the window is still open.
    spent = psx_cycle_uncharged_counted();
    if (psx_cycle_uncharged_end(&state) != 0) {
      // Time stayed frozen, so the timing fields go back as well; the caller must not wait on
      // work, such as a multiply, that cost no time. If time thawed, the fields keep what the call
      // left in them.
      std::memcpy(reinterpret_cast<uint8_t*>(cpu) + kTimingOffset, timing, kTimingBytes);
    } else {
      was_charged = 1;
    }
  }
  if (charged != nullptr) *charged = was_charged;
  if (cycles != nullptr) *cycles = spent;
  return v0;
}

uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t fn, uint32_t ret, uint32_t a0, uint32_t a1,
                                      uint32_t a2, uint32_t a3, uint32_t limit, int* charged) {
  return psx_mod_call_guest_uncharged_counted(cpu, fn, ret, a0, a1, a2, a3, limit, charged, nullptr);
}

int psx_mod_host_write_ram(uint32_t address, const void* data, uint32_t length) {
  if (data == nullptr && length != 0) return 0;
  if (!in_ram(address, length)) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t a = address, left = length;
  // Single bytes up to the first word boundary. For address 0x80010003 and length 10 this writes
  // one byte, the next loop writes words at 0x80010004 and 0x80010008, and the last loop writes
  // one byte at 0x8001000C.
  while (left > 0 && (a & 3) != 0) {
    psx_host_write_byte(a++, *p++);
    --left;
  }
  while (left >= 4) {
    uint32_t w;
    // The source pointer need not be aligned after the leading bytes, so the word is copied
    // instead of read through a cast.
    std::memcpy(&w, p, 4);
    psx_host_write_word(a, w);
    a += 4;
    p += 4;
    left -= 4;
  }
  while (left > 0) {
    psx_host_write_byte(a++, *p++);
    --left;
  }
  return 1;
}

int psx_mod_dma_write_ram(uint32_t address, const void* data, uint32_t length, int tag) {
  if (address > 0xBFFFFFFFu) return 0;
  return dma_host_cdrom_write(address, data, length, tag);
}

int psx_mod_spu_sample_bank(int bank, const void* data, uint32_t length) {
  // Sample data comes in whole 16-byte ADPCM blocks, at most 512 KiB of them. Bank 0 cannot be
  // registered, though psx_mod_spu_bind_voice_bank accepts it.
  if (bank < 1 || bank > 31 || data == nullptr || length == 0 || length > 524288u || (length % 16) != 0) return 0;
  return spu_register_sample_bank(bank, data, length);
}

int psx_mod_spu_bind_voice_bank(int voice, int bank) {
  if (voice < 0 || voice > 23 || bank < 0 || bank > 31) return 0;
  return spu_bind_next_voice_bank(voice, bank);
}

int psx_mod_spu_private_voice_play(int voice, int bank, const uint16_t* regs, int mode) {
  if (voice < 0 || voice > 23 || bank < 1 || bank > 31 || regs == nullptr || mode < 0 || mode > 3) return 0;
  return spu_private_voice_play(voice, bank, regs, mode);
}

void psx_mod_spu_private_voice_stop(uint32_t mask) { spu_private_voice_stop(mask); }

int psx_mod_spu_private_voice_volume(int voice, uint16_t left, uint16_t right) {
  if (voice < 0 || voice > 23) return 0;
  return spu_private_voice_volume(voice, left, right);
}

uint32_t psx_mod_spu_private_voice_active(void) { return spu_private_voice_active(); }

int psx_mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t bytes, int stop_after) {
  if ((guest_address & 3) != 0 || (spu_address & 7) != 0 || spu_address > 0x7FFFFu || bytes > 0x80000u ||
      (bytes & 3) != 0 || !in_ram(guest_address, bytes)) {
    return 0;
  }
  // The transfer address register counts in units of 8 bytes, which is why spu_address must be a
  // multiple of 8: 0x1010 is written as 0x202.
  spu_write(kSpuTransferAddress, uint16_t(spu_address / 8));
  const uint16_t control = uint16_t(spu_read(kSpuControl) & ~0x30u);
  // Bits 4-5 of the control register select the transfer mode. They are cleared and set to 2
  // before the first word is sent; with stop_after the cleared value is written back, leaving the
  // other bits as they were read.
  spu_write(kSpuControl, uint16_t(control | 0x20u));
  for (uint32_t i = 0; i < bytes; i += 4) spu_dma_write(psx_read_word(guest_address + i));
  if (stop_after != 0) spu_write(kSpuControl, control);
  return 1;
}

int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t guest_address) {
  if ((guest_address & 3) != 0 || guest_address > 0xBFFFFFFFu || x > 1023 || width < 1 || width > 1024 ||
      y > 511 || height < 1 || height > 512) {
    return 0;
  }
  // Two 16-bit pixels travel in each word and an odd count rounds up: 3 x 3 pixels make 5 words,
  // so the range test covers 20 bytes, the last two being padding.
  const uint32_t words = (width * height + 1) / 2;
  if (!in_ram(guest_address, uint64_t(words) * 4)) return 0;
  gpu_set_gp0_source(guest_address);
  gpu_write_gp1(0x04000000u);
  gpu_write_gp0(0x01000000u);
  gpu_write_gp0(0xA0000000u);
  // Position and size are packed with the vertical part in the upper half: x 64, y 256 gives
  // 0x01000040. The GPU takes these two words as parameters of the copy command before it, so the
  // order is fixed.
  gpu_write_gp0(x | (y << 16));
  gpu_write_gp0(width + (height << 16));
  for (uint32_t i = 0; i < words; ++i) {
    const uint32_t a = guest_address + i * 4;
    // The source address is set again for each word, so it matches the data word that follows.
    gpu_set_gp0_source(a);
    gpu_write_gp0(psx_read_word(a));
  }
  // An image of 30 pixels or fewer, such as 5 x 6, leaves the GP1 setting at the 0 written above.
  if (width * height > 30) gpu_write_gp1(0x04000002u);
  return 1;
}

}  // extern "C"
