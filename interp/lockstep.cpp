#include "interp/lockstep.h"

#include "core/psx_generated.h"
#include "interp/dirty_ram_interp.h"

extern "C" {
int g_ls_mode = 0;
int g_ls_replay_active = 0;
int g_ls_suppress_record = 0;
}

namespace {

constexpr int kTraceCap = 65536;

struct TraceEntry {
  uint8_t kind;  // 0 read, 1 write
  uint8_t width;
  uint32_t addr;
  uint32_t value;
};

TraceEntry s_trace[kTraceCap];
int s_count = 0;
int s_replay_index = 0;
bool s_overflow = false;
bool s_unreplayable = false;
bool s_saw_exception = false;
bool s_overrun = false;
bool s_mismatch = false;
int s_mm_kind = 0, s_mm_pc = 0, s_mm_addr = 0, s_mm_expected = 0, s_mm_actual = 0;
int s_owner = 0;  // 0 none, 1 recording, 2 replaying
bool s_complete = false;

void mismatch(int kind, uint32_t addr, uint32_t expected, uint32_t actual) {
  if (s_mismatch) return;
  s_mismatch = true;
  s_mm_kind = kind;
  s_mm_pc = int(g_debug_last_store_pc);
  s_mm_addr = int(addr);
  s_mm_expected = int(expected);
  s_mm_actual = int(actual);
}

}  // namespace

extern "C" {

uint32_t ls_read_hook(uint32_t addr, int width, uint32_t value) {
  if (g_ls_mode == 1) {
    if (s_count < kTraceCap) s_trace[s_count++] = {0, uint8_t(width), addr, value};
    else s_overflow = true;
    return value;
  }
  if (g_ls_mode == 2) {
    if (s_replay_index >= s_count) {
      s_overrun = true;
      return 0;
    }
    const TraceEntry& e = s_trace[s_replay_index];
    if (e.kind != 0 || e.width != width || e.addr != addr) {
      mismatch(1, addr, e.addr, addr);
      return 0;
    }
    ++s_replay_index;
    return e.value;
  }
  return value;
}

void ls_write_hook(uint32_t addr, int width, uint32_t value) {
  if (g_ls_mode == 1) {
    if (s_count < kTraceCap) s_trace[s_count++] = {1, uint8_t(width), addr, value};
    else s_overflow = true;
    return;
  }
  if (g_ls_mode == 2) {
    if (s_replay_index >= s_count) {
      s_overrun = true;
      return;
    }
    const TraceEntry& e = s_trace[s_replay_index];
    if (e.kind != 1 || e.width != width || e.addr != addr) {
      mismatch(2, addr, e.addr, addr);
      return;
    }
    ++s_replay_index;
    if (e.value != value) mismatch(3, addr, e.value, value);
  }
}

void ls_shadow_record_unreplayable(void) {
  if (g_ls_mode == 1) s_unreplayable = true;
}

void ls_note_exception_entry(void) {
  if (g_ls_mode == 1 && s_owner == 1) s_saw_exception = true;
}

int ls_shadow_record_begin(void) {
  if (s_owner != 0 || g_ls_mode != 0 || g_ls_replay_active != 0) return 0;
  s_count = 0;
  s_replay_index = 0;
  s_overflow = s_unreplayable = s_saw_exception = s_overrun = s_mismatch = false;
  s_complete = false;
  s_owner = 1;
  g_ls_mode = 1;
  return 1;
}

int ls_shadow_record_end(int* ops, int* saw_exception) {
  if (ops != nullptr) *ops = s_count;
  if (saw_exception != nullptr) *saw_exception = s_saw_exception ? 1 : 0;
  if (s_owner != 1) return 0;
  g_ls_mode = 0;
  s_owner = 0;
  s_complete = true;
  return (!s_overflow && !s_unreplayable) ? 1 : 0;
}

int ls_shadow_replay_begin(void) {
  if (s_owner != 0 || g_ls_mode != 0 || g_ls_replay_active != 0) return 0;
  if (!s_complete || s_overflow || s_unreplayable) return 0;
  s_replay_index = 0;
  s_overrun = s_mismatch = false;
  s_owner = 2;
  g_ls_mode = 2;
  g_ls_replay_active = 1;
  return 1;
}

int ls_shadow_replay_end(int* index, int* kind, int* pc, int* addr, int* expected, int* actual) {
  if (index != nullptr) *index = s_replay_index;
  if (kind != nullptr) *kind = s_mismatch ? s_mm_kind : 0;
  if (pc != nullptr) *pc = s_mismatch ? s_mm_pc : 0;
  if (addr != nullptr) *addr = s_mismatch ? s_mm_addr : 0;
  if (expected != nullptr) *expected = s_mismatch ? s_mm_expected : 0;
  if (actual != nullptr) *actual = s_mismatch ? s_mm_actual : 0;
  if (s_owner != 2) return 0;
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  s_owner = 0;
  return (!s_overrun && !s_mismatch && s_replay_index == s_count) ? 1 : 0;
}

void ls_shadow_abort(void) {
  if (s_owner == 0) return;
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  s_owner = 0;
}

void ls_suppress_begin(void) { ++g_ls_suppress_record; }
void ls_suppress_end(void) {
  if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}

}  // extern "C"
