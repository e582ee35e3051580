#include "tests/recomp/harness.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"

HarnessLog g_harness;

namespace {

const PsxGameDispatchRow* find_row(uint32_t a) {
  if (a & 3) return nullptr;
  const uint32_t i = (a - k_psx_game_dispatch_index_base) / 4;
  if (a < k_psx_game_dispatch_index_base || i >= k_psx_game_dispatch_index_count) return nullptr;
  const uint16_t r = k_psx_game_dispatch_index[i];
  if (r == 0) return nullptr;
  const PsxGameDispatchRow* row = &k_psx_game_dispatch[r - 1];
  return row->guest_addr == a ? row : nullptr;
}

uint32_t rd32(const std::vector<uint8_t>& b, size_t o) {
  return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24;
}

}  // namespace

extern "C" {
int psx_game_text_native_ok(uint32_t addr) { return g_harness.native_ok && find_row(addr) != nullptr; }
int psx_syscall(CPUState*, uint32_t code) {
  g_harness.syscalls.push_back(code);
  return 0;
}
void psx_break(CPUState*, uint32_t code, uint32_t pc) {
  std::fprintf(stderr, "BREAK %X at %08X\n", code, pc);
  std::exit(3);
}
void psx_arith_overflow(CPUState*) {
  std::fprintf(stderr, "overflow\n");
  std::exit(4);
}
void psx_unaligned_access(CPUState*, uint32_t, uint32_t) {}
void psx_rfe_mark_escape(void) {}
void psx_native_bad_entry(CPUState*, uint32_t, uint32_t token) { g_harness.bad_entries.push_back(token); }
void psx_unknown_dispatch(CPUState*, uint32_t pc, uint32_t) { g_harness.unknown.push_back(pc); }
int psx_mod_function_entry(CPUState*, uint32_t entry) {
  g_harness.mod_entries.push_back(entry);
  return g_harness.mod_entry_result;
}
void psx_mod_instruction(CPUState*, uint32_t pc, uint32_t) { g_harness.mod_insns.push_back(pc); }
int psx_slice_block_impl(CPUState*, uint32_t, uint32_t, uint32_t) { return 0; }
}

void harness_reset(CPUState* ctx) {
  std::memset(memory_get_ram_ptr(), 0, memory_get_ram_bytes());
  psx_cycles_reset_for_boot();
  psx_devices_service_to_now();
  g_psx_load_delay = 1;
  g_psx_cyc_bb_defer = 0;
  std::memset(ctx, 0, sizeof *ctx);
  ctx->pending_load_reg = PSX_LOAD_SLOT_NONE;
  ctx->last_retired_load = PSX_LOAD_SLOT_NONE;
  ctx->read_word = psx_read_word;
  ctx->write_word = psx_write_word;
  ctx->read_half = psx_read_half;
  ctx->write_half = psx_write_half;
  ctx->read_byte = psx_read_byte;
  ctx->write_byte = psx_write_byte;
  g_harness = HarnessLog{};
}

RunResult harness_run_exe(const std::string& exe_path, CPUState* ctx, uint64_t max_dispatches) {
  RunResult res;
  std::ifstream in(exe_path, std::ios::binary);
  std::vector<uint8_t> exe((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (exe.size() < 0x800) {
    res.error = "cannot read " + exe_path;
    return res;
  }
  const uint32_t load = rd32(exe, 0x18), size = rd32(exe, 0x1C);
  std::memcpy(memory_get_ram_ptr() + (load & 0x1FFFFFu), exe.data() + 0x800, size);
  const uint32_t bss = rd32(exe, 0x28), bss_size = rd32(exe, 0x2C);
  if (bss_size) std::memset(memory_get_ram_ptr() + (bss & 0x1FFFFFu), 0, bss_size);
  ctx->gpr[28] = rd32(exe, 0x14);
  ctx->gpr[29] = rd32(exe, 0x30) ? rd32(exe, 0x30) : 0x801FFF00u;
  uint32_t a = rd32(exe, 0x10);
  const uint64_t start = psx_get_cycle_count();
  while (res.dispatches < max_dispatches) {
    ++res.dispatches;
    const uint32_t p = a & 0x1FFFFFFFu;
    if (p == 0xA0 || p == 0xB0) {
      const uint32_t fn = ctx->gpr[9];
      if (p == 0xB0 && fn == 0x3D) {
        res.tty += char(ctx->gpr[4]);
      } else if (p == 0xA0 && fn == 0x3A) {
        res.exited = true;
        res.exit_code = ctx->gpr[4];
        break;
      } else {
        char buf[64];
        std::snprintf(buf, sizeof buf, "BIOS call %X(%Xh)", p, fn);
        res.error = buf;
        break;
      }
      a = ctx->gpr[31];
      continue;
    }
    const PsxGameDispatchRow* row = find_row(a);
    if (row == nullptr) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "no compiled code at %08X", a);
      res.error = buf;
      break;
    }
    ctx->pc = row->resume_token;
    row->fn(ctx);
    a = ctx->pc;
  }
  psx_cyc_batch_flush();
  res.cycles = psx_get_cycle_count() - start;
  return res;
}
