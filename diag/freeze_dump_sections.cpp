/*
 * Writes the sections of the dump as JSON arrays, straight to the given stream. Most providers
 * have nothing to report and emit an empty array, so their keys still get a valid value. The frame
 * history walks a ring from oldest to newest, and the dirty-block section prints the single entry
 * the interpreter keeps.
 */
#include "diag/freeze_dump_sections.h"

#include "interp/dirty_ram_interp.h"

namespace {

void empty_array(FILE* file) {
  if (file != nullptr) std::fputs("[]", file);
}

}  // namespace

extern "C" {

void debug_server_freeze_dump_wtrace_all_json(FILE* file, unsigned) { empty_array(file); }
void debug_server_freeze_dump_wtrace_json(FILE* file, unsigned) { empty_array(file); }
void debug_server_freeze_dump_sio_pc_json(FILE* file, unsigned) { empty_array(file); }
void debug_server_freeze_dump_thread_trace_json(FILE* file, unsigned) { empty_array(file); }
void debug_server_freeze_dump_restore_trace_json(FILE* file, unsigned) { empty_array(file); }
void debug_server_freeze_dump_fn_entry_json(FILE* file, unsigned) { empty_array(file); }

void freeze_dump_frame_history_write(FILE* file, unsigned cap, const DebugFrameRecord* ring, uint64_t count) {
  if (file == nullptr) return;
  if (ring == nullptr || cap == 0 || count == 0) {
    empty_array(file);
    return;
  }
  // The cap is applied first, then the ring size. With count 40000 and cap 3600 the walk starts at
  // 36400; with cap 50000 it would start at 0, so the next test raises it to 4000, the oldest
  // frame a slot can still hold.
  uint64_t first = count > cap ? count - cap : 0;
  if (count > DEBUG_FRAME_HISTORY_FRAMES && count - DEBUG_FRAME_HISTORY_FRAMES > first) {
    first = count - DEBUG_FRAME_HISTORY_FRAMES;
  }
  std::fputc('[', file);
  bool any = false;
  for (uint64_t i = first; i < count; ++i) {
    const DebugFrameRecord& r = ring[i % DEBUG_FRAME_HISTORY_FRAMES];
    // The record keeps only the low 32 bits of the frame number, hence the cast before comparing.
    if (r.frame != uint32_t(i)) continue;  // the slot was already reused
    // The precision on last_func stops the read at 32 bytes even if no NUL is found.
    std::fprintf(file,
                 "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\","
                 "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\","
                 "\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                 "\"disp\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"off\":%u},\"last_func\":\"%.*s\"}",
                 any ? "," : "", r.frame, r.verify_pass, r.sr, r.cause, r.epc, r.i_stat, r.i_mask,
                 unsigned(r.pad_buttons), unsigned(r.sio_stat), unsigned(r.sio_ctrl), r.dispatch_count,
                 static_cast<unsigned long long>(r.total_dispatches), unsigned(r.x), unsigned(r.y), unsigned(r.w),
                 unsigned(r.h), unsigned(r.disabled), int(sizeof r.last_func), r.last_func);
    // Commas depend on what was printed, not on i, because the first slots may be skipped.
    any = true;
  }
  std::fputc(']', file);
}

void debug_server_freeze_dump_frame_history_json(FILE* file, unsigned cap) {
  uint64_t count = 0;
  const DebugFrameRecord* ring = debug_frame_history(&count);
  freeze_dump_frame_history_write(file, cap, ring, count);
}

void debug_server_freeze_dump_dirty_block_json(FILE* file, unsigned cap) {
  if (file == nullptr) return;
  std::fputc('[', file);
  const uint64_t count = g_dirty_ram_block_log_seq;
  const DirtyRamBlockLogEntry& e = g_dirty_ram_block_log;
  // The sequence counter is one past the newest entry, so the entry is printed only when its own
  // number is count - 1.
  if (count != 0 && cap >= 1 && e.seq == count - 1) {
    std::fprintf(file,
                 "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                 "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"sp\":\"0x%08X\","
                 "\"frame\":%u}",
                 static_cast<unsigned long long>(e.seq), e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.sp,
                 e.frame);
  }
  std::fputc(']', file);
}

}  // extern "C"
