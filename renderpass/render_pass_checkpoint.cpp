/*
 * Keeps one snapshot of guest and host execution state, so that what runs after a save can be
 * rolled back. A save fills the single static record and two heap copies (RAM and DMA); a restore
 * writes them back, and the GPU, GTE precision and mod memory modules roll back their own parts. A
 * new save overwrites the previous one, so checkpoints do not nest. The nesting checks compare
 * live values with the saved ones and therefore tell something only before the restore, which
 * makes both equal. The state hash stands apart: it reads live state, including devices the record
 * does not hold.
 */
#include "renderpass/render_pass_checkpoint.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/gte.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/mod_memory.h"
#include "core/psx_cycles.h"
#include "core/psx_dispatch.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "core/psx_icache.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "interp/dirty_ram_interp.h"
#include "interp/overlay_exec.h"
#include "interp/overlay_loader.h"
#include "interp/precise_slice.h"
#include "mods/mod_runtime.h"
#include "support/fnv.h"

namespace {

constexpr uint32_t kScratchBytes = 1024;
// The cache array is copied as 1024 words of 4 bytes, 4096 bytes in all; save, restore and hash
// must use the same size.
constexpr uint32_t kIcacheWords = 1024;

// The host-side values that say how deeply the host is nested in guest
// execution, and the interpreter's and mod runtime's position.
struct HostNesting {
  int32_t call_unit_depth;
  int32_t dma_exec_depth;
  int32_t host_store_depth;
  int32_t interp_active;
  int32_t exec_phase;
  int32_t precise_mode;
  int32_t native_depth;
  uint32_t native_entry;
  // Kept as a plain function pointer: the balance check compares its address and the restore
  // installs it again.
  void (*flush_hook)(void);
  uint32_t span_lo, span_hi;
  FunctionEntryContext mod_entry;
  uint32_t host_call_depth;
  DirtyRamLdDelayRecord ld_delay;
};

// Filled only by a successful save. The *_len fields say how much of the heap copies belongs to
// this checkpoint; the buffers themselves may be larger.
struct Checkpoint {
  CPUState cpu;
  uint32_t ram_len;
  uint8_t scratchpad[kScratchBytes];
  uint32_t icache[kIcacheWords];
  uint32_t i_stat, i_mask;
  uint32_t cycles_since_vblank;
  uint16_t t_counters[3];
  uint32_t t_modes[3];
  uint16_t t_targets[3];
  uint32_t t_toggles[3];
  uint32_t t_fractions[3];
  uint32_t dma_len;
  uint64_t guest_stores;
  uint64_t mmio_accesses;
  uint32_t last_store_pc;
  uint32_t current_function;
  int32_t dispatch_depth;
  int32_t call_bail;
  int32_t dma_ch;
  uint32_t dma_madr, dma_bcr, dma_initiator_pc;
  uint32_t safe_resume_pc;
  HostNesting nesting;
  // Must be as long as what gte_render_pose_get writes, since only the bare array is passed.
  int32_t render_pose[19];
};

Checkpoint s_ck;
// Both copies stay allocated between checkpoints, so later saves of the same size allocate
// nothing.
uint8_t* s_ram_copy = nullptr;
uint32_t s_ram_copy_cap = 0;
uint8_t* s_dma_copy = nullptr;
uint32_t s_dma_copy_cap = 0;

// Device snapshots for the verification hash, grown once.
uint8_t* s_hash_buf = nullptr;
uint32_t s_hash_buf_cap = 0;

// Reads the live values in one place, so that the save and both comparisons see the same set. A
// new nesting value has to be added here, in the restore and in the comparisons.
HostNesting nesting_now() {
  HostNesting n{};
  n.call_unit_depth = g_call_unit_depth;
  n.dma_exec_depth = g_dma_exec_depth;
  n.host_store_depth = g_host_store_depth;
  n.interp_active = g_dirty_interp_active;
  n.exec_phase = g_exec_phase;
  n.precise_mode = g_precise_mode;
  overlay_loader_native_nesting(&n.native_depth, &n.native_entry);
  n.flush_hook = g_overlay_flush_pending_cycles;
  dirty_ram_span_get(&n.span_lo, &n.span_hi);
  mod_runtime_function_entry_context_save(&n.mod_entry);
  n.host_call_depth = psx_snapshot_host_call_depth();
  dirty_ram_ld_delay_save(&n.ld_delay);
  return n;
}

bool same_mod_entry(const FunctionEntryContext& a, const FunctionEntryContext& b) {
  return a.depth == b.depth && a.plugin == b.plugin && a.cpu == b.cpu && a.finish_requested == b.finish_requested;
}

// Never shrinks. When realloc fails the old block and its capacity stay valid, because the pointer
// and the capacity are replaced only on success. A need of 0 succeeds without allocating, so the
// buffer can still be null afterwards.
bool grow(uint8_t** buf, uint32_t* cap, uint32_t need) {
  if (*cap >= need) return true;
  void* p = std::realloc(*buf, need);
  if (p == nullptr) return false;
  *buf = static_cast<uint8_t*>(p);
  *cap = need;
  return true;
}

// FNV-1a over whole 64-bit words, then the remaining bytes one by one.
uint64_t mix(uint64_t h, const void* data, size_t len) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (len >= 8) {
    uint64_t w;
    // memcpy because the data need not be aligned for a 64-bit read.
    std::memcpy(&w, p, 8);
    h ^= w;
    h *= PSX_FNV1A64_PRIME;
    p += 8;
    len -= 8;
  }
  // The tail goes in bytewise: 12 bytes make one word step and four byte steps. The result thus
  // differs from plain bytewise FNV-1a, and splitting a block gives the same hash only if the
  // first part is a multiple of 8 bytes.
  return psx_fnv1a64_update(h, p, len);
}

// Hashes the bytes of the object itself, so it suits scalars; padding in a struct would take part.
template <typename T>
uint64_t mix_value(uint64_t h, const T& v) {
  return mix(h, &v, sizeof v);
}

uint64_t mix_snapshot(uint64_t h, uint32_t bytes, void (*write)(uint8_t*)) {
  // An empty snapshot or a failed allocation leaves the hash as it was.
  if (bytes == 0 || !grow(&s_hash_buf, &s_hash_buf_cap, bytes)) return h;
  // Cleared first, so bytes the writer does not set cannot bring leftovers of the previous device
  // into the hash.
  std::memset(s_hash_buf, 0, bytes);
  write(s_hash_buf);
  return mix(h, s_hash_buf, bytes);
}

// These wrappers give the four device writers the exact pointer type mix_snapshot takes.
void cdrom_write_fn(uint8_t* b) { cdrom_snapshot_write(b); }
void spu_write_fn(uint8_t* b) { spu_snapshot_write(b); }
void sio_write_fn(uint8_t* b) { sio_snapshot_write(b); }
void mdec_write_fn(uint8_t* b) { mdec_snapshot_write(b); }

// Appends one formatted difference to the description.
void append(char* out, size_t cap, size_t* len, const char* fmt, ...) {
  // One byte is kept for the terminator. With cap 192 and len 180, a piece of 20 characters is cut
  // to 11 and len becomes 191; from then on this test drops every further piece.
  if (*len + 1 >= cap) return;
  char piece[96];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(piece, sizeof piece, fmt, ap);
  va_end(ap);
  const char* sep = *len > 0 ? ", " : "";
  const int n = std::snprintf(out + *len, cap - *len, "%s%s", sep, piece);
  if (n < 0) return;
  *len += size_t(n) < cap - *len ? size_t(n) : cap - *len - 1;
}

}  // namespace

// Everything that can fail comes first. On a 0 return the reason is set and s_ck still holds its
// earlier contents.
int render_checkpoint_save(const CPUState* cpu, const char** reason) {
  const uint32_t ram_len = memory_get_ram_bytes();
  // Asks for at least one byte, so success always leaves a real buffer.
  if (!grow(&s_ram_copy, &s_ram_copy_cap, ram_len == 0 ? 1 : ram_len)) {
    *reason = "checkpoint_ram";
    return 0;
  }
  const uint32_t dma_len = dma_snapshot_bytes();
  if (s_dma_copy == nullptr && !grow(&s_dma_copy, &s_dma_copy_cap, dma_len)) {
    *reason = "checkpoint_dma";
    return 0;
  }
  if (!gpu_pass_checkpoint_save()) {
    *reason = "checkpoint_gpu";
    return 0;
  }
  s_ck.cpu = *cpu;
  s_ck.ram_len = ram_len;
  const uint8_t* ram = memory_get_ram_ptr();
  if (ram != nullptr && ram_len != 0) std::memcpy(s_ram_copy, ram, ram_len);
  std::memcpy(s_ck.scratchpad, memory_get_scratchpad_ptr(), kScratchBytes);
  std::memcpy(s_ck.icache, g_psx_icache_tv, sizeof s_ck.icache);
  s_ck.i_stat = i_stat;
  s_ck.i_mask = i_mask;
  s_ck.cycles_since_vblank = interrupts_get_cycles_since_vblank();
  timers_get_snapshot(s_ck.t_counters, s_ck.t_modes, s_ck.t_targets, s_ck.t_toggles, s_ck.t_fractions);
  s_ck.dma_len = dma_len <= s_dma_copy_cap ? dma_len : s_dma_copy_cap;
  // Written only when the whole snapshot fits the buffer.
  if (s_ck.dma_len == dma_len) dma_snapshot_write(s_dma_copy);
  s_ck.guest_stores = g_guest_store_count;
  s_ck.mmio_accesses = g_mmio_access_count;
  s_ck.last_store_pc = g_debug_last_store_pc;
  s_ck.current_function = g_psx_last_fn_entry;
  s_ck.dispatch_depth = g_psx_dispatch_depth;
  s_ck.call_bail = g_psx_call_bail;
  s_ck.dma_ch = g_dma_cur_ch;
  s_ck.dma_madr = g_dma_cur_madr;
  s_ck.dma_bcr = g_dma_cur_bcr;
  s_ck.dma_initiator_pc = g_dma_initiator_pc;
  s_ck.safe_resume_pc = g_dirty_safe_resume_pc;
  s_ck.nesting = nesting_now();
  gte_render_pose_get(s_ck.render_pose);
  // Opened last, after every failure return, so a refused save leaves no precision checkpoint
  // open. The restore closes the pair with its rollback.
  gte_precision_checkpoint_begin();
  return 1;
}

// Call it only after a successful save: the CPU record, scratchpad and counters are written back
// without a check that a checkpoint exists.
void render_checkpoint_restore(CPUState* cpu) {
  gpu_pass_checkpoint_restore();
  if (s_ck.dma_len != 0 && s_ck.dma_len == dma_snapshot_bytes()) dma_snapshot_read(s_dma_copy, s_ck.dma_len);
  timers_set_snapshot(s_ck.t_counters, s_ck.t_modes, s_ck.t_targets, s_ck.t_toggles, s_ck.t_fractions);
  interrupts_set_cycles_since_vblank(s_ck.cycles_since_vblank);
  i_stat = s_ck.i_stat;
  i_mask = s_ck.i_mask;
  uint8_t* ram = memory_get_ram_ptr();
  // The copy goes back only if RAM still has the size it had at the save; otherwise RAM is left
  // alone.
  if (ram != nullptr && s_ck.ram_len != 0 && s_ck.ram_len == memory_get_ram_bytes()) {
    std::memcpy(ram, s_ram_copy, s_ck.ram_len);
    // After the copy, since it reports that the RAM contents were replaced.
    dirty_ram_text_guard_ram_replaced();
  }
  std::memcpy(memory_get_scratchpad_ptr(), s_ck.scratchpad, kScratchBytes);
  std::memcpy(g_psx_icache_tv, s_ck.icache, sizeof s_ck.icache);
  *cpu = s_ck.cpu;
  // The interrupt-pending bit in the CPU's Cause register follows i_stat and i_mask, so it is
  // refreshed once those two and the CPU record are all back.
  psx_irq_refresh_cause_ip2();

  // The counters and depths are set after the memory and device steps, so whatever those steps did
  // to them is overwritten.
  g_guest_store_count = s_ck.guest_stores;
  g_mmio_access_count = s_ck.mmio_accesses;
  g_debug_last_store_pc = s_ck.last_store_pc;
  g_psx_last_fn_entry = s_ck.current_function;
  g_psx_dispatch_depth = s_ck.dispatch_depth;
  g_psx_call_bail = s_ck.call_bail;
  const HostNesting& n = s_ck.nesting;
  g_call_unit_depth = n.call_unit_depth;
  g_dma_exec_depth = n.dma_exec_depth;
  g_host_store_depth = n.host_store_depth;
  g_dma_cur_ch = s_ck.dma_ch;
  g_dma_cur_madr = s_ck.dma_madr;
  g_dma_cur_bcr = s_ck.dma_bcr;
  g_dma_initiator_pc = s_ck.dma_initiator_pc;
  g_dirty_interp_active = n.interp_active;
  g_exec_phase = n.exec_phase;
  g_precise_mode = n.precise_mode;
  g_dirty_safe_resume_pc = s_ck.safe_resume_pc;
  dirty_ram_ld_delay_restore(&n.ld_delay);
  overlay_loader_set_native_nesting(n.native_depth, n.native_entry);
  g_overlay_flush_pending_cycles = n.flush_hook;
  mod_runtime_function_entry_context_restore(&n.mod_entry);
  psx_snapshot_host_call_restore(n.host_call_depth);
  gte_render_pose_set(s_ck.render_pose);
  dirty_ram_span_set(n.span_lo, n.span_hi);
  render_pass_mod_arenas_rollback();
  gte_precision_checkpoint_rollback();
  // The counters, DMA and VBlank clock went back: their next events are
  // asked again.
  psx_devices_note_changed();
}

// Two hashes are equal only if the cycle count and the CD, SPU, SIO and MDEC snapshots agree too.
// The restore writes none of these itself, so a hash taken before the save and one after the
// restore also show whether they moved.
uint64_t render_checkpoint_state_hash(const CPUState* cpu) {
  uint64_t h = PSX_FNV1A64_INIT;
  h = mix(h, cpu->gpr, sizeof cpu->gpr);
  h = mix_value(h, cpu->hi);
  h = mix_value(h, cpu->lo);
  // The rest of the record after the program counter, field by field so no
  // padding byte takes part.
  h = mix(h, cpu->cop0, sizeof cpu->cop0);
  h = mix(h, cpu->cop2_data, sizeof cpu->cop2_data);
  h = mix(h, cpu->cop2_ctrl, sizeof cpu->cop2_ctrl);
  h = mix_value(h, cpu->muldiv_ready_cycle);
  h = mix_value(h, cpu->gte_ready_cycle);
  h = mix(h, cpu->load_countdown, sizeof cpu->load_countdown);
  h = mix_value(h, cpu->absorb_index);
  h = mix_value(h, cpu->last_retired_load);
  h = mix_value(h, cpu->pending_load_reg);
  h = mix_value(h, cpu->pending_load_latency);
  const uint8_t* ram = memory_get_ram_ptr();
  if (ram != nullptr) h = mix(h, ram, memory_get_ram_bytes());
  h = mix(h, memory_get_scratchpad_ptr(), kScratchBytes);
  h = mix_value(h, render_pass_mod_arenas_hash());
  h = mix(h, g_psx_icache_tv, sizeof(uint32_t) * kIcacheWords);
  const uint32_t irq[3] = {i_stat, i_mask, interrupts_get_cycles_since_vblank()};
  // Hashed bytewise, unlike most blocks here; switching to mix would change the value.
  h = psx_fnv1a64_update(h, irq, sizeof irq);
  h = mix_value(h, psx_get_cycle_count());
  uint32_t scale[3] = {};
  psx_guest_cycle_scale_snapshot(&scale[0], &scale[1], &scale[2]);
  h = mix(h, scale, sizeof scale);
  uint16_t counters[3], targets[3];
  uint32_t modes[3], toggles[3], fractions[3];
  timers_get_snapshot(counters, modes, targets, toggles, fractions);
  h = mix(h, counters, sizeof counters);
  h = mix(h, modes, sizeof modes);
  h = mix(h, targets, sizeof targets);
  h = mix(h, toggles, sizeof toggles);
  h = mix(h, fractions, sizeof fractions);
  // Takes part only once a save has allocated the DMA copy, so compare only hashes taken on the
  // same side of the first save.
  if (s_dma_copy != nullptr) h = mix_snapshot(h, dma_snapshot_bytes(), dma_snapshot_write);
  h = mix_value(h, gpu_pass_state_hash());
  h = mix_snapshot(h, cdrom_snapshot_bytes(), cdrom_write_fn);
  h = mix_snapshot(h, spu_snapshot_bytes(), spu_write_fn);
  h = mix_snapshot(h, sio_snapshot_bytes(), sio_write_fn);
  h = mix_snapshot(h, mdec_snapshot_bytes(), mdec_write_fn);
  return h;
}

// Returns 1 when the compared values match the save. The pending load and native_entry are saved
// and restored but not compared here.
int render_checkpoint_nesting_balanced(void) {
  const HostNesting now = nesting_now();
  const HostNesting& was = s_ck.nesting;
  return now.call_unit_depth == was.call_unit_depth && now.dma_exec_depth == was.dma_exec_depth &&
         now.host_store_depth == was.host_store_depth && now.interp_active == was.interp_active &&
         now.exec_phase == was.exec_phase && now.precise_mode == was.precise_mode &&
         now.native_depth == was.native_depth && now.flush_hook == was.flush_hook &&
         now.span_lo == was.span_lo && now.span_hi == was.span_hi &&
         same_mod_entry(now.mod_entry, was.mod_entry) && now.host_call_depth == was.host_call_depth;
}

// Writes the differences as text and returns their number. Saved call unit depth 3 and a live
// depth of 5 give "call unit +2"; a changed interpreter flag as well makes it "call unit +2,
// interpreter flag" and returns 2. Without a buffer it returns 0 with nothing compared.
int render_checkpoint_describe_nesting(const PsxCycleFreezeState* freeze, char* out, size_t cap) {
  if (out == nullptr || cap == 0) return 0;
  // Caps the text at 191 characters and the terminator, however large the caller's buffer is.
  if (cap > 192) cap = 192;
  out[0] = '\0';
  size_t len = 0;
  int count = 0;
  const HostNesting now = nesting_now();
  const HostNesting& was = s_ck.nesting;
  auto note = [&](bool differs, const char* fmt, auto... args) {
    if (!differs) return;
    // Counted before the text is added, so the result includes differences that no longer fit.
    ++count;
    append(out, cap, &len, fmt, args...);
  };
  // The cycle deferral is not part of the checkpoint; it is compared with the caller's freeze
  // record and skipped when that is null.
  if (freeze != nullptr) {
    note(g_psx_cyc_bb_defer != freeze->compiled_depth, "cycle deferral %+d",
         g_psx_cyc_bb_defer - freeze->compiled_depth);
  }
  note(now.call_unit_depth != was.call_unit_depth, "call unit %+d", now.call_unit_depth - was.call_unit_depth);
  note(now.dma_exec_depth != was.dma_exec_depth, "DMA depth %+d", now.dma_exec_depth - was.dma_exec_depth);
  note(now.host_store_depth != was.host_store_depth, "host store depth %+d",
       now.host_store_depth - was.host_store_depth);
  note(now.interp_active != was.interp_active, "interpreter flag");
  note(now.precise_mode != was.precise_mode, "precise flag");
  note(now.exec_phase != was.exec_phase, "exec phase %d->%d", now.exec_phase, was.exec_phase);
  note(now.ld_delay.armed != was.ld_delay.armed || now.ld_delay.target != was.ld_delay.target, "pending load");
  note(now.mod_entry.depth != was.mod_entry.depth, "mod entries %+d",
       int(now.mod_entry.depth) - int(was.mod_entry.depth));
  note(now.mod_entry.plugin != was.mod_entry.plugin, "mod owner");
  note(now.mod_entry.cpu != was.mod_entry.cpu || now.mod_entry.finish_requested != was.mod_entry.finish_requested,
       "mod completion context");
  note(now.host_call_depth != was.host_call_depth, "host adapter depth %u->%u", was.host_call_depth,
       now.host_call_depth);
  note(now.span_lo != was.span_lo || now.span_hi != was.span_hi, "guest span");
  return count;
}

// The allocated size, not the size of the last copy: 0 before the first save, and it never goes
// down.
uint32_t render_checkpoint_ram_capacity(void) { return s_ram_copy_cap; }
