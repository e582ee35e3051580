// The interpreter's one-record instruction log. Markers are the only records
// written to it: code built with marker hooks tags a point of its run with an
// address, a value and a kind, and the debug server reads the newest one.
#include "interp/dirty_ram_interp.h"
#include "interp/fntrace.h"
#include "support/frame_count.h"

extern "C" {

uint64_t g_dirty_ram_insn_log_seq = 0;
DirtyRamInsnLogEntry g_dirty_ram_insn_log = {};

void dirty_ram_log_marker(uint32_t pc, uint32_t value, int kind) {
  if (g_insn_log_frozen != 0) return;
  DirtyRamInsnLogEntry e = {};
  e.seq = g_dirty_ram_insn_log_seq++;
  e.pc = pc;
  e.insn = value;
  e.frame = uint32_t(frame_count());
  // Marker kinds lie above the 0/1 an instruction record carries here.
  e.transferred = uint8_t(kind + 200);
  g_dirty_ram_insn_log = e;
}

}  // extern "C"
