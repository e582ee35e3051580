/*
 * Runs a guest executable under the interpreter, through compiled code or in a separate digest
 * tool, and turns the outcome into a GuestRun that can be compared or passed on as one line of
 * text. The compiled path has its own dispatch loop unless VELK_REAL_DISPATCH sends it to the
 * interpreted path. Code deep inside that loop ends the run by filling the GuestRun behind s_run
 * and jumping through s_exit. RAM and the cycle, store and interrupt counters belong to the
 * process, so counters are taken as differences and state is captured before another run starts.
 */
#include "tests/recomp/harness.h"

#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_hle.h"
#include "core/psx_cycles.h"
#include "core/psx_dispatch.h"
#include "core/psx_generated.h"
#include "core/timers.h"
#include "support/crc32.h"
#include "interp/dirty_ram_interp.h"
#include "tests/guest/runner/guest_runner.h"

namespace {

// Static, so the SR and Cause pointers handed out during set-up still point at live storage after
// the run returns.
CPUState s_ctx;
GuestRun* s_run = nullptr;
std::jmp_buf s_exit;

uint32_t rd32(const std::vector<uint8_t>& b, size_t o) {
  return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24;
}

// Ends the compiled run from any call depth by jumping back to the setjmp in harness_run_compiled.
// Call it only while that function is in its loop with s_run set, since the jump needs its frame.
[[noreturn]] void finish(int code, const std::string& error) {
  s_run->exit_code = code;
  s_run->error = error;
  std::longjmp(s_exit, 1);
}

// Returns 0 for an address that is no BIOS vector, so the loop goes on looking for code, and 1
// once a call is served. The function number comes in t1 (gpr[9]) and the argument in a0 (gpr[4]).
// The exit call and unsupported calls leave through finish; function 3Ch at A0h, for instance,
// ends the run with code 3 and "unsupported BIOS call A(3Ch)".
int bios_call(CPUState* ctx, uint32_t phys) {
  if (phys != 0xA0 && phys != 0xB0 && phys != 0xC0) return 0;
  const uint32_t fn = ctx->gpr[9];
  if (phys == 0xB0 && fn == 0x3D) {
    s_run->tty += char(ctx->gpr[4]);
    return 1;
  }
  if (phys == 0xA0 && fn == 0x3A) finish(int(ctx->gpr[4]), "");
  char buf[80];
  std::snprintf(buf, sizeof buf, "unsupported BIOS call %X(%02Xh)", phys >> 4, fn);
  finish(3, buf);
}

// Index entries are row numbers plus one, so that 0 can mean no row. With a base of 0x80010000,
// address 0x80010010 gives i = 4, and an entry of 2 there selects row 1. Addresses below the base
// are refused first because the unsigned subtraction would wrap.
const PsxGameDispatchRow* find_row(uint32_t a) {
  if ((a & 3) || a < k_psx_game_dispatch_index_base) return nullptr;
  const uint32_t i = (a - k_psx_game_dispatch_index_base) / 4;
  if (i >= k_psx_game_dispatch_index_count || k_psx_game_dispatch_index[i] == 0) return nullptr;
  const PsxGameDispatchRow* row = &k_psx_game_dispatch[k_psx_game_dispatch_index[i] - 1];
  return row->guest_addr == a ? row : nullptr;
}

void capture(GuestRun* run, const CPUState* ctx) {
  std::memcpy(run->regs, ctx->gpr, sizeof ctx->gpr);
  run->regs[32] = ctx->hi;
  run->regs[33] = ctx->lo;
  run->ram_crc = crc32_compute(memory_get_ram_ptr(), memory_get_ram_bytes());
  // One CRC over three arrays, which holds only while cop0, cop2_data and cop2_ctrl lie back to
  // back in CPUState. The second update runs from muldiv_ready_cycle to the end of the struct, so
  // a field added after it changes cpu_crc.
  uint32_t crc = crc32_update(0xFFFFFFFFu, ctx->cop0, sizeof ctx->cop0 + sizeof ctx->cop2_data + sizeof ctx->cop2_ctrl);
  crc = crc32_update(crc, &ctx->muldiv_ready_cycle, sizeof(CPUState) - offsetof(CPUState, muldiv_ready_cycle));
  run->cpu_crc = ~crc;
}

// The raise digest is kept only on request; the comparisons of compiled
// against interpreted runs ask for it before anything is raised.
const bool s_run_digests_asked = setenv("PSX_RUN_DIGESTS", "1", 1) == 0;

// The raise digest of a run that began with none raised in this process.
uint64_t raise_digest_since(uint64_t raises_before) {
  // The digest accumulates over the whole process, so after earlier raises it can't describe this
  // run alone; the 0 makes harness_compare skip it.
  if (raises_before != 0) return 0;
  uint64_t raises = 0;
  const uint64_t digest = interrupts_raise_digest(&raises);
  return raises != 0 ? digest : 0;
}

}  // namespace

GuestRun harness_run_interpreted(const std::string& exe_path, uint64_t max_cycles, bool want_state) {
  GuestRun run;
  uint64_t raises_before = 0;
  interrupts_raise_digest(&raises_before);
  const uint64_t stores_before = g_guest_store_count;
  const guest_runner::Result r = guest_runner::run_file(exe_path, max_cycles, false);
  run.stores = g_guest_store_count - stores_before;
  run.irq_digest = raise_digest_since(raises_before);
  run.exit_code = r.exit_code;
  run.tty = r.output;
  run.error = r.error;
  run.cycles = r.cycles;
  run.interpreted = r.insns;
  if (want_state) capture(&run, guest_runner::last_context());
  return run;
}

GuestRun harness_run_compiled(const std::string& exe_path, uint64_t max_cycles, bool want_state) {
#ifdef VELK_REAL_DISPATCH
  // The dispatch fallback hands every address with a usable row of the
  // linked game table to its compiled code: the runner is the compiled run.
  return harness_run_interpreted(exe_path, max_cycles, want_state);
#endif
  GuestRun run;
  s_run = &run;
  std::ifstream in(exe_path, std::ios::binary);
  const std::vector<uint8_t> exe((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The 0x800-byte header is checked first, so that rd32 stays inside the buffer and the
  // subtraction can't wrap.
  if (exe.size() < 0x800 || rd32(exe, 0x1C) > exe.size() - 0x800) {
    run.error = "cannot read " + exe_path;
    return run;
  }
  // The runner's set-up.
  memory_init("/dev/zero");
  psx_cycles_reset_for_boot();
  interrupts_init();
  timers_init();
  CPUState* ctx = &s_ctx;
  psx_cpu_state_reset(ctx);
  memory_set_sr_ptr(&ctx->cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&ctx->cop0[PSX_COP0_CAUSE]);
  // The mask turns a guest address into a RAM offset: 0x80010000 becomes 0x10000.
  const uint32_t load = rd32(exe, 0x18) & 0x7FFFFFu, size = rd32(exe, 0x1C);
  std::memcpy(memory_get_ram_ptr() + load, exe.data() + 0x800, size);
  const uint32_t bss = rd32(exe, 0x28) & 0x7FFFFFu, bss_size = rd32(exe, 0x2C);
  // A clear that would run past the end of RAM is cut off there, and one that starts beyond it is
  // skipped.
  if (bss_size != 0 && bss < g_psx_ram_size) {
    std::memset(memory_get_ram_ptr() + bss, 0, std::min(bss_size, g_psx_ram_size - bss));
  }
  dirty_ram_mark_executable_range(load, size);
  ctx->pc = rd32(exe, 0x10);
  ctx->gpr[28] = rd32(exe, 0x14);
  ctx->gpr[PSX_REG_SP] = rd32(exe, 0x30) != 0 ? rd32(exe, 0x30) + rd32(exe, 0x34) : 0x801FFF00u;

  const PsxBiosHleHook saved_hook = g_psx_bios_hle_hook;
  // The hook is global, so the previous one is put back after the loop.
  g_psx_bios_hle_hook = bios_call;
  const uint64_t insns_before = g_dirty_ram_insns_run;
  uint64_t raises_before = 0;
  interrupts_raise_digest(&raises_before);
  const uint64_t stores_before = g_guest_store_count;
  const uint64_t start = psx_get_cycle_count();
  // The first return is 0 and enters the loop; finish makes setjmp return 1, which skips it. The
  // loop has no other exit, so the hook is restored and the counters are read whichever code ends
  // the run.
  if (setjmp(s_exit) == 0) {
    for (;;) {
      const uint32_t a = ctx->pc;
      if (a == 0) finish(4, "guest control ended without calling exit");
      // The budget is checked between dispatches only, so a run can overshoot max_cycles by the
      // length of one dispatch.
      if (psx_get_cycle_count() - start > max_cycles) finish(5, "guest did not exit in time");
      // Cleared so that code which comes back without naming a next address is caught by the zero
      // test on the next pass.
      ctx->pc = 0;
      if (g_psx_bios_hle_hook(ctx, a & 0x1FFFFFFFu)) {
        ctx->pc = ctx->gpr[PSX_REG_RA];
        continue;
      }
      if (const PsxGameDispatchRow* row = find_row(a)) {
        ++run.compiled_calls;
        // The token tells the function where to start: 0 means its beginning, while a row for an
        // address inside it, such as a call's return point, carries that address.
        ctx->pc = row->resume_token;
        row->fn(ctx);
        continue;
      }
      if (!dirty_ram_dispatch(ctx, a, 0)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "no code to run at 0x%08X", a);
        finish(6, buf);
      }
    }
  }
  g_psx_bios_hle_hook = saved_hook;
  run.cycles = psx_get_cycle_count() - start;
  run.stores = g_guest_store_count - stores_before;
  run.interpreted = g_dirty_ram_insns_run - insns_before;
  run.irq_digest = raise_digest_since(raises_before);
  if (want_state) capture(&run, ctx);
  s_run = nullptr;
  return run;
}

std::string harness_compare(const GuestRun& a, const GuestRun& b) {
  std::string out;
  char buf[160];
  for (int i = 0; i < 34; ++i) {
    if (a.regs[i] != b.regs[i]) {
      std::snprintf(buf, sizeof buf, "%s%d %08X != %08X\n", i < 32 ? "r" : (i == 32 ? "hi" : "lo"), i < 32 ? i : 0,
                    a.regs[i], b.regs[i]);
      out += buf;
    }
  }
  if (a.ram_crc != b.ram_crc) {
    std::snprintf(buf, sizeof buf, "RAM CRC %08X != %08X\n", a.ram_crc, b.ram_crc);
    out += buf;
  }
  if (a.cpu_crc != b.cpu_crc) {
    std::snprintf(buf, sizeof buf, "COP0/GTE/timing state CRC %08X != %08X\n", a.cpu_crc, b.cpu_crc);
    out += buf;
  }
  // A 0 on either side means not measured or nothing raised, so the digests count only when both
  // runs have one. The interpreted, compiled_calls and stores fields aren't compared at all.
  if (a.irq_digest != 0 && b.irq_digest != 0 && a.irq_digest != b.irq_digest) {
    std::snprintf(buf, sizeof buf, "interrupt raise digest %016llX != %016llX\n",
                  static_cast<unsigned long long>(a.irq_digest), static_cast<unsigned long long>(b.irq_digest));
    out += buf;
  }
  if (a.tty != b.tty) out += "TTY \"" + a.tty + "\" != \"" + b.tty + "\"\n";
  if (a.cycles != b.cycles) {
    std::snprintf(buf, sizeof buf, "cycles %llu != %llu\n", static_cast<unsigned long long>(a.cycles),
                  static_cast<unsigned long long>(b.cycles));
    out += buf;
  }
  if (a.exit_code != b.exit_code || a.error != b.error) {
    std::snprintf(buf, sizeof buf, "exit %d \"%s\" != %d \"%s\"\n", a.exit_code, a.error.c_str(), b.exit_code,
                  b.error.c_str());
    out += buf;
  }
  return out;
}

std::string harness_format(const GuestRun& r) {
  std::string out;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d %llu %llu %08X %08X %016llX %llu", r.exit_code,
                static_cast<unsigned long long>(r.cycles), static_cast<unsigned long long>(r.interpreted), r.ram_crc,
                r.cpu_crc, static_cast<unsigned long long>(r.irq_digest), static_cast<unsigned long long>(r.stores));
  out += buf;
  for (uint32_t v : r.regs) {
    std::snprintf(buf, sizeof buf, " %08X", v);
    out += buf;
  }
  out += " ";
  // Hex keeps spaces and newlines in the text from breaking the line into extra fields; an empty
  // text becomes an empty field.
  for (unsigned char c : r.tty) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    out += buf;
  }
  out += " ";
  for (unsigned char c : r.error) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    out += buf;
  }
  return out;
}

namespace {
bool unhex(const std::string& h, std::string* out) {
  // Two digits make one byte, so "4F4B" gives "OK"; an empty string is valid and gives an empty
  // result.
  if (h.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < h.size(); i += 2) {
    unsigned v = 0;
    if (std::sscanf(h.c_str() + i, "%2X", &v) != 1) return false;
    out->push_back(char(v));
  }
  return true;
}
}  // namespace

bool harness_parse(const std::string& line, GuestRun* r) {
  std::vector<std::string> f;
  size_t pos = 0;
  // Empty fields must survive the split. A run without an error ends its line in a space, which
  // leaves pos equal to line.size(); the <= lets that pass add the empty last field.
  while (pos <= line.size()) {
    const size_t sp = line.find(' ', pos);
    f.push_back(line.substr(pos, sp == std::string::npos ? std::string::npos : sp - pos));
    if (sp == std::string::npos) break;
    pos = sp + 1;
  }
  // Seven numbers (0 to 6), 34 registers (7 to 40), then the TTY text (41) and the error (42), in
  // the order harness_format writes them. A false return further down can leave *r partly filled.
  if (f.size() != 7 + 34 + 2) return false;
  unsigned long long cycles = 0, insns = 0, irq = 0, stores = 0;
  if (std::sscanf(f[0].c_str(), "%d", &r->exit_code) != 1 || std::sscanf(f[1].c_str(), "%llu", &cycles) != 1 ||
      std::sscanf(f[2].c_str(), "%llu", &insns) != 1 || std::sscanf(f[3].c_str(), "%X", &r->ram_crc) != 1 ||
      std::sscanf(f[4].c_str(), "%X", &r->cpu_crc) != 1 || std::sscanf(f[5].c_str(), "%llX", &irq) != 1 ||
      std::sscanf(f[6].c_str(), "%llu", &stores) != 1) {
    return false;
  }
  r->cycles = cycles;
  r->interpreted = insns;
  r->irq_digest = irq;
  r->stores = stores;
  for (int i = 0; i < 34; ++i) {
    if (std::sscanf(f[7 + i].c_str(), "%X", &r->regs[i]) != 1) return false;
  }
  std::string tty = f[41];
  while (!tty.empty() && (tty.back() == '\n' || tty.back() == '\r')) tty.pop_back();
  std::string err = f[42];
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
  return unhex(tty, &r->tty) && unhex(err, &r->error);
}

GuestRun harness_run_reference(const std::string& tool, const std::string& exe_path, int repeats,
                                double* best_seconds) {
  GuestRun r;
  std::string cmd = "'" + tool + "' '" + exe_path + "'";
  if (repeats > 0) cmd += " " + std::to_string(repeats);
  std::FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    r.error = "cannot run " + tool;
    return r;
  }
  std::string line;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p) != nullptr) line += buf;
  const int rc = pclose(p);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  // The timed form prints the best time as its last line. It is cut off here so that harness_parse
  // sees the digest line alone.
  if (repeats > 0) {
    const size_t nl = line.rfind('\n');
    if (nl != std::string::npos && best_seconds != nullptr) *best_seconds = std::atof(line.c_str() + nl + 1);
    if (nl != std::string::npos) line.resize(nl);
  }
  // A non-zero exit status skips the parse, and either failure replaces the error with the tool's
  // output.
  if (rc != 0 || !harness_parse(line, &r)) r.error = "digest tool failed: " + line;
  return r;
}
