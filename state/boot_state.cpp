// The savestate container: writer, header check, validating reader.
#include "state/boot_state.h"

#include <zlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>

#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/gte.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mod_memory.h"
#include "core/psx_cycle_scale.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "core/psx_icache.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_vram_dirty.h"
#include "interp/fntrace.h"
#include "state/state_file.h"
#include "support/bytes.h"

namespace {

// Comes to 1 MiB: 1024 pixels a row, 512 rows, 2 bytes a pixel. The mirror, the save and the size
// check on load all use this figure, so they must keep agreeing on it.
constexpr uint32_t kVramBytes = 1024u * 512u * 2u;
constexpr uint32_t kVramRowBytes = 2048;
// Terms of the memory-layout word: one present only with 8 MiB of RAM, one
// fixed for this build's memory layout.
constexpr uint32_t kLayoutRamTerm = 0x08A50000u;
constexpr uint32_t kLayoutBuildTerm = 0x564C4B31u;
// Written to the header and compared for equality on load, so changing it refuses every state
// written with another value.
constexpr uint32_t kCodegenVersion = 3;
// Bounds the section count read from the header before it sizes the allocation of the section
// table. The writer below needs at most 22.
constexpr uint32_t kMaxSections = 256;

// Serves two paths: raw saves keep a copy of VRAM here and refresh only the changed rows, and a
// load passes its VRAM payload through it to get aligned 16-bit pixels. Because a load overwrites
// it, that path must also set or drop s_vram_mirror_valid.
alignas(64) uint16_t s_vram_mirror[kVramBytes / 2];
// While this is 1, the mirror equals VRAM except in the rows marked dirty since the marks were
// last cleared. Whoever sets it must clear the marks at the same moment, or the next incremental
// copy works from the wrong set of rows.
int s_vram_mirror_valid = 0;
// Describes the latest VRAM save for the two getters near the end. A full copy is reported as 512
// rows with the incremental flag at 0.
uint32_t s_last_vram_dirty_rows = 512;
int s_last_vram_incremental = 0;

// An empty path means that no capture is pending. The checksum and entry address further down have
// meaning only while a path is set.
char s_capture_path[512];
// Why the last load was refused ("" after a load that applied).
char s_reject[160];
// At most 63 printable ASCII characters; empty means no disc is named, and then no identity
// section is written.
char s_disc_identity[64];

// Records and prints the reason a load is refused.
void reject(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 159 characters is cut off by vsnprintf, and stderr gets the same shortened text that
// boot_state_last_reject returns.
void reject(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(s_reject, sizeof s_reject, fmt, ap);
  va_end(ap);
  std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 %s\n", s_reject);
}
uint32_t s_capture_checksum = 0;
uint32_t s_capture_entry_pc = 0;

// Milliseconds from the monotonic clock, so a change of the wall clock cannot distort the
// durations a load prints. Only differences between two calls mean anything.
double mono_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// ---- writing -------------------------------------------------------------

int writer_put(BootStateWriter* w, const void* data, uint64_t len) {
  // Sends bytes to the file if the writer has one, otherwise appends them to its growing buffer. A
  // length of 0 succeeds without touching data, so a null pointer is allowed then. On failure the
  // writer still owns its buffer, and the caller must free it.
  if (len == 0) return 1;
  if (w->file != nullptr) {
    state_file_count_write();
    return std::fwrite(data, 1, size_t(len), w->file) == len ? 1 : 0;
  }
  if (w->used + len < w->used) return 0;
  const uint64_t need = w->used + len;
  if (need > w->cap || w->buf == nullptr) {
    // Capacity doubles until the new total fits: from 262144 with 600000 bytes needed it goes to
    // 524288 and then 1048576. The test before each doubling keeps the value from wrapping round
    // and the loop from running for ever.
    uint64_t cap = w->cap == 0 ? 262144 : w->cap;
    while (cap < need) {
      if (cap > UINT64_MAX / 2) return 0;
      cap *= 2;
    }
    if (cap > SIZE_MAX) return 0;
    // The result goes into a separate pointer because realloc leaves the old block allocated when
    // it fails. Assigning straight to w->buf would lose that block, which the callers free through
    // w.buf.
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(w->buf, size_t(cap)));
    if (grown == nullptr) return 0;
    w->buf = grown;
    w->cap = cap;
  }
  std::memcpy(w->buf + w->used, data, size_t(len));
  w->used += len;
  return 1;
}

// Writes one section: a 16-byte header holding id, flags and stored length in little-endian order,
// then the payload. The length counts the bytes that follow in the stream, so for a compressed
// section it is not the inflated size.
int write_section_raw(BootStateWriter* w, uint32_t id, uint32_t flags, const void* payload, uint64_t len) {
  uint8_t h[16];
  psx_put_le32(h, id);
  psx_put_le32(h + 4, flags);
  psx_put_le64(h + 8, len);
  if (!writer_put(w, h, sizeof h)) return 0;
  return len == 0 ? 1 : writer_put(w, payload, len);
}

// Sections of 256 bytes or more are compressed in file saves; a failed
// allocation or compression stores the section as is.
int write_section(BootStateWriter* w, uint32_t id, const void* payload, uint64_t len, bool may_compress = true) {
  // A missing payload with a nonzero length fails the whole save instead of writing a header whose
  // bytes never follow.
  if (payload == nullptr && len != 0) return 0;
  // The upper limit is there because the inflated size is stored in a 32-bit field. Raw writers
  // skip compression altogether, trading size for speed.
  if (may_compress && !w->raw && len >= 256 && len <= 0xFFFFFFFFu) {
    const uLong bound = compressBound(uLong(len));
    uint8_t* z = static_cast<uint8_t*>(std::malloc(size_t(bound) + 4));
    if (z != nullptr) {
      uLongf zlen = bound;
      if (compress2(z + 4, &zlen, static_cast<const Bytef*>(payload), uLong(len), 1) == Z_OK) {
        // The compressed form is the raw length in 4 bytes followed by the zlib stream. If 1024
        // bytes shrink to 300, the section has flags 1 and length 304, and the reader takes 1024
        // from the first word to size its buffer.
        psx_put_le32(z, uint32_t(len));
        const int ok = write_section_raw(w, id, 1, z, uint64_t(zlen) + 4);
        std::free(z);
        return ok;
      }
      std::free(z);
    }
  }
  return write_section_raw(w, id, 0, payload, len);
}

// A device section produced into a temporary buffer of the stated size.
template <typename SizeFn, typename WriteFn>
int write_device_section(BootStateWriter* w, uint32_t id, SizeFn size_fn, WriteFn write_fn) {
  // The size is asked once and the state written straight afterwards, with no guest code running
  // between them, so the two agree. The buffer is zeroed, so bytes the device does not fill have a
  // fixed value, and at least 1 byte is allocated so that null can only mean failure.
  const uint32_t n = size_fn();
  uint8_t* tmp = static_cast<uint8_t*>(std::calloc(n == 0 ? 1 : n, 1));
  if (tmp == nullptr) return 0;
  if (n != 0) write_fn(tmp);
  const int ok = write_section(w, id, tmp, n);
  std::free(tmp);
  return ok;
}

// Counts how many top bits equal the sign bit. Negative values are inverted first: 0xFFFF0000
// becomes 0x0000FFFF and gives 16. Both 0 and 0xFFFFFFFF end up as 0 and give 32, handled apart
// because __builtin_clz is undefined for 0.
uint32_t lzcr_of(uint32_t lzcs) {
  const uint32_t v = (lzcs & 0x80000000u) ? ~lzcs : lzcs;
  return v == 0 ? 32 : uint32_t(__builtin_clz(v));
}

// The dirty-row mirror stands for VRAM only while the software renderer
// holds it and rows are being tracked: any other renderer draws where the
// marks do not see.
bool mirror_usable() { return gpu_vram_dirty_tracking() != 0 && gr_backend() == 0; }

// Brings the mirror up to date with VRAM at the least cost, then starts a new round of dirty
// marks. Call it only when mirror_usable() holds; otherwise the marks do not cover everything
// drawn. Without a direct VRAM pointer the renderer fills the whole mirror.
void sync_vram_mirror_for_save() {
  const unsigned rows = gpu_vram_dirty_row_count();
  const uint16_t* vram = gpu_get_vram();
  if (vram != nullptr) {
    // With no valid mirror there is nothing to add changes to, and with all 512 rows dirty one
    // large copy replaces 512 small ones.
    if (!s_vram_mirror_valid || rows >= 512) {
      std::memcpy(s_vram_mirror, vram, kVramBytes);
      s_last_vram_dirty_rows = 512;
      s_last_vram_incremental = 0;
    } else {
      const uint64_t* mask = gpu_vram_dirty_mask();
      for (unsigned r = 0; r < 512; ++r) {
        // One bit per row, 64 rows to a word: row 130 is bit 2 of mask[2]. The copy offset r *
        // 1024 counts 16-bit pixels, while the copy length is in bytes.
        if ((mask[r >> 6] >> (r & 63)) & 1u) {
          std::memcpy(s_vram_mirror + r * 1024, vram + r * 1024, kVramRowBytes);
        }
      }
      s_last_vram_dirty_rows = rows;
      s_last_vram_incremental = 1;
    }
    // An optional check that reads VRAM back through the renderer and compares it with the mirror.
    // On a difference the readback replaces the mirror, so the save being written still holds what
    // the renderer reported. If no memory is available the check is skipped and the save goes on.
    if (gpu_vram_dirty_verify_enabled()) {
      uint16_t* check = static_cast<uint16_t*>(std::malloc(kVramBytes));
      if (check != nullptr) {
        gr_vram_transfer_out(0, 0, 1024, 512, check);
        if (std::memcmp(check, s_vram_mirror, kVramBytes) != 0) {
          std::fprintf(stderr, "velkarion: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d \xE2\x80\x94 forcing full mirror\n",
                       s_last_vram_dirty_rows, s_last_vram_incremental);
          std::memcpy(s_vram_mirror, check, kVramBytes);
          s_last_vram_dirty_rows = 512;
          s_last_vram_incremental = 0;
        }
        std::free(check);
      }
    }
  } else {
    gr_vram_transfer_out(0, 0, 1024, 512, s_vram_mirror);
    s_last_vram_dirty_rows = 512;
    s_last_vram_incremental = 0;
  }
  // Marking the mirror valid and clearing the marks belong together: from here on, a marked row is
  // one that changed after this copy.
  s_vram_mirror_valid = 1;
  gpu_vram_dirty_clear();
}

// Only raw saves go through the mirror. File and compressed saves read the full VRAM into a
// temporary buffer and leave both the mirror and the dirty marks as they were, so the next raw
// save can still be incremental.
int write_vram(BootStateWriter* w) {
  if (w->raw && mirror_usable()) {
    sync_vram_mirror_for_save();
    return write_section(w, BS_VRAM, s_vram_mirror, kVramBytes);
  }
  uint16_t* tmp = static_cast<uint16_t*>(std::malloc(kVramBytes));
  if (tmp == nullptr) return 0;
  gr_vram_transfer_out(0, 0, 1024, 512, tmp);
  s_last_vram_dirty_rows = 512;
  s_last_vram_incremental = 0;
  const int ok = write_section(w, BS_VRAM, tmp, kVramBytes);
  std::free(tmp);
  return ok;
}

// Stores the GTE and multiply/divide ready times as distances from the current cycle count, so
// they can be added to whatever count is restored. Ready at 1050 with the count at 1000 is stored
// as 50. A time already past becomes 0, and a distance too large for 32 bits is capped.
int write_cpu_timing(BootStateWriter* w, const CPUState* ctx) {
  uint8_t b[48] = {};
  const uint64_t now = psx_cycle_count;
  const uint64_t gte = ctx->gte_ready_cycle > now ? ctx->gte_ready_cycle - now : 0;
  const uint64_t md = ctx->muldiv_ready_cycle > now ? ctx->muldiv_ready_cycle - now : 0;
  psx_put_le32(b, uint32_t(gte > 0xFFFFFFFFu ? 0xFFFFFFFFu : gte));
  psx_put_le32(b + 4, uint32_t(md > 0xFFFFFFFFu ? 0xFFFFFFFFu : md));
  // The 33 countdown bytes fill offsets 8 to 40, which is why the single-byte fields start at 41.
  // apply_section reads the same offsets, so the two must change together.
  std::memcpy(b + 8, ctx->load_countdown, 33);
  b[41] = ctx->absorb_index;
  b[42] = ctx->last_retired_load;
  b[43] = ctx->pending_load_reg;
  psx_put_le32(b + 44, ctx->pending_load_latency);
  return write_section(w, BS_CPU_TIMING, b, sizeof b, false);
}

// ---- reading -------------------------------------------------------------

struct Section {
  // One parsed section. data points either into the caller's input, for a stored section, or at
  // owned, for an inflated one, so the input must stay alive until the table is freed. owned is
  // null unless this section was inflated.
  uint32_t id;
  const uint8_t* data;
  uint64_t len;
  uint8_t* owned;
};

// The largest raw length an id may declare, checked before inflating so
// that a small stream cannot make the reader allocate without bound.
uint64_t max_raw_len(uint32_t id) {
  switch (id) {
    case BS_CPU: return PSX_CPU_SECTION_BYTES;
    case BS_RAM: return memory_get_ram_bytes();
    case BS_SCRATCHPAD: return 1024;
    case BS_IRQ: return 12;
    case BS_TIMERS: return 48;
    case BS_CYCLES: return 8;
    case BS_GPU: return gpu_snapshot_bytes();
    case BS_VRAM: return kVramBytes;
    case BS_SPU: return 6460;
    case BS_SPU_RAM: return spu_get_ram_bytes();
    case BS_CDROM: return cdrom_snapshot_bytes();
    case BS_DMA: return dma_snapshot_bytes();
    case BS_SIO: return sio_snapshot_bytes();
    case BS_DIRTY_RAM: return uint64_t(dirty_ram_get_bitmap_word_count()) * 4;
    case BS_MDEC: return 16u << 20;
    case BS_ICACHE: return sizeof g_psx_icache_tv;
    case BS_MOD_MEMORY: return psx_mod_memory_snapshot_bytes();
    case BS_GAME_STARTED: return 4;
    case BS_CYCLE_SCALE: return 12;
    case BS_CPU_TIMING: return 48;
    case BS_CD_AUDIO: return 8u << 20;
    case BS_DISC_IDENTITY: return 63;
    default: return 0;
  }
}

// The size rule of each id (and the devices' own validators), checked for
// every section before any is applied.
bool section_valid(const Section& s, CPUState* ctx) {
  const uint64_t n = s.len;
  switch (s.id) {
    case BS_CPU: return n == PSX_CPU_SECTION_BYTES;
    case BS_RAM: return n == memory_get_ram_bytes();
    case BS_SCRATCHPAD: return n == 1024;
    // The 8-byte form has no cycles-since-vblank word; applying it sets that value to 0.
    case BS_IRQ: return n == 12 || n == 8;
    case BS_TIMERS: return n == 48;
    case BS_CYCLES: return n == 8;
    case BS_GPU: return n == gpu_snapshot_bytes();
    case BS_VRAM: return n == kVramBytes;
    case BS_SPU: return n <= 0xFFFFFFFFu && spu_snapshot_len_ok(uint32_t(n)) != 0;
    case BS_SPU_RAM: return n == spu_get_ram_bytes();
    case BS_CDROM: return n == cdrom_snapshot_bytes();
    case BS_DMA: return n == dma_snapshot_bytes();
    case BS_SIO: return n <= 0xFFFFFFFFu && sio_snapshot_validate(s.data, uint32_t(n)) != 0;
    // A bitmap shorter than the running one is accepted; a longer one, or one that is not whole
    // 32-bit words, is refused.
    case BS_DIRTY_RAM: return n % 4 == 0 && n / 4 <= dirty_ram_get_bitmap_word_count();
    case BS_MDEC: return n <= 0xFFFFFFFFu && mdec_snapshot_validate(s.data, uint32_t(n)) != 0;
    case BS_ICACHE: return n == sizeof g_psx_icache_tv;
    case BS_MOD_MEMORY: return n <= 0xFFFFFFFFu && psx_mod_memory_snapshot_validate(s.data, uint32_t(n)) != 0;
    case BS_GAME_STARTED: return n == 4 && s.data[0] <= 1 && s.data[1] == 0 && s.data[2] == 0 && s.data[3] == 0;
    case BS_CYCLE_SCALE: return n == 12;
    // Timing is written into the caller's context, so a state that carries this section cannot be
    // loaded with a null context.
    case BS_CPU_TIMING: return n == 48 && ctx != nullptr;
    // A count word followed by 4 bytes for each entry: a count of 100 needs exactly 404 bytes. The
    // product is computed in 64 bits so that a huge count cannot wrap round to a small length that
    // happens to match.
    case BS_CD_AUDIO: return n >= 4 && n % 4 == 0 && uint64_t(psx_get_le32(s.data)) * 4 + 4 == n;
    case BS_DISC_IDENTITY:
      if (n < 1 || n > 63) return false;
      for (uint64_t i = 0; i < n; ++i)
        if (s.data[i] < 0x20 || s.data[i] > 0x7E) return false;
      return true;
    default: return true;  // unassigned ids are skipped
  }
}

struct ApplyTimes {
  double ram = 0, vram = 0, spuram = 0, other = 0;
};

// Puts one section into the live machine and adds the time taken to the matching total. Lengths
// are not checked again here, so section_valid must have accepted the section first. A return of 0
// means a device refused its data or memory ran out, possibly with earlier sections already
// applied.
int apply_section(const Section& s, CPUState* ctx, ApplyTimes* t) {
  const double t0 = mono_ms();
  const uint8_t* p = s.data;
  const uint32_t n = uint32_t(s.len);
  int ok = 1;
  switch (s.id) {
    case BS_CPU:
      if (ctx != nullptr) {
        // Only the first PSX_CPU_SECTION_BYTES of the context are replaced. What lies beyond them
        // keeps its value unless the CPU timing section sets it.
        std::memcpy(ctx, p, PSX_CPU_SECTION_BYTES);
        gte_canonicalize_cpu_state(ctx);
      }
      break;
    case BS_RAM:
      std::memcpy(memory_get_ram_ptr(), p, n);
      psx_kernel_bless_note_range(0, n);
      break;
    case BS_SCRATCHPAD: std::memcpy(memory_get_scratchpad_ptr(), p, 1024); break;
    case BS_IRQ:
      i_stat = psx_get_le32(p);
      i_mask = psx_get_le32(p + 4);
      psx_irq_refresh_cause_ip2();
      interrupts_set_cycles_since_vblank(n == 12 ? psx_get_le32(p + 8) : 0);
      break;
    case BS_TIMERS: {
      uint16_t counters[3], targets[3];
      uint32_t modes[3], toggles[3], fractions[3];
      for (int i = 0; i < 3; ++i) {
        // The 48 bytes are five arrays of three: counters at 0, modes at 6, targets at 18, toggles
        // at 24 and fractions at 36. The 16-bit arrays put the modes on an offset that is not a
        // multiple of 4, so the values are read bytewise.
        counters[i] = psx_get_le16(p + 2 * i);
        modes[i] = psx_get_le32(p + 6 + 4 * i);
        targets[i] = psx_get_le16(p + 18 + 2 * i);
        toggles[i] = psx_get_le32(p + 24 + 4 * i);
        fractions[i] = psx_get_le32(p + 36 + 4 * i);
      }
      timers_set_snapshot(counters, modes, targets, toggles, fractions);
      break;
    }
    case BS_CYCLES:
      psx_cycle_count = psx_get_le64(p);
      // A state without a cycle-scale section resumes with no leftover fraction. The writer places
      // that section later in the stream, so this reset cannot undo what it restores.
      g_psx_gcs_frac = 0;
      break;
    case BS_GPU: ok = gpu_snapshot_read(p, n); break;
    case BS_VRAM:
      // Through the aligned mirror: the payload may sit at any offset.
      std::memcpy(s_vram_mirror, p, kVramBytes);
      gr_vram_transfer_in(0, 0, 1024, 512, s_vram_mirror);
      // The mirror now equals VRAM, so if the marks can be relied on, the next raw save may be
      // incremental. Otherwise it is dropped and the next save through it copies everything.
      if (mirror_usable()) {
        s_vram_mirror_valid = 1;
        gpu_vram_dirty_clear();
      } else {
        s_vram_mirror_valid = 0;
      }
      break;
    case BS_SPU:
      ok = spu_snapshot_read(p, n);
      // The SPU re-anchors its clock (restored carry) at its next catch-up:
      // do that now, at the restored cycle count, not at whatever cycle the
      // guest first touches the SPU after resuming.
      if (ok) spu_catch_up();
      break;
    case BS_SPU_RAM: std::memcpy(spu_get_ram_ptr(), p, n); break;
    case BS_CDROM: ok = cdrom_snapshot_read(p, n); break;
    case BS_DMA: ok = dma_snapshot_read(p, n); break;
    case BS_SIO: ok = sio_snapshot_read(p, n); break;
    case BS_DIRTY_RAM: {
      const uint32_t words = n / 4;
      // Words are decoded into a buffer of their own because the payload may sit at any offset and
      // is little-endian. A refused allocation fails the section, which makes load_impl restore
      // the machine.
      uint32_t* tmp = static_cast<uint32_t*>(std::malloc(words == 0 ? 4 : size_t(words) * 4));
      if (tmp == nullptr) return 0;
      for (uint32_t i = 0; i < words; ++i) tmp[i] = psx_get_le32(p + 4 * i);
      dirty_ram_set_bitmap_words(tmp, words);
      std::free(tmp);
      break;
    }
    case BS_MDEC: ok = mdec_snapshot_read(p, n); break;
    case BS_ICACHE:
      std::memcpy(g_psx_icache_tv, p, sizeof g_psx_icache_tv);
      // The interpreter's fast path trusts tags it saw at the current generation.
      ++g_psx_fetch_state_gen;
      break;
    case BS_MOD_MEMORY: ok = psx_mod_memory_snapshot_read(p, n); break;
    case BS_GAME_STARTED: fntrace_restore_game_started(p[0]); break;
    case BS_CYCLE_SCALE:
      psx_guest_cycle_scale_restore(psx_get_le32(p), psx_get_le32(p + 4), psx_get_le32(p + 8));
      break;
    case BS_CPU_TIMING:
      if (ctx == nullptr) return 0;
      // The distances are added to the cycle count as it stands now, so the cycles section must
      // already have been applied. With a restored count of 7000, a stored 50 becomes 7050.
      ctx->gte_ready_cycle = psx_cycle_count + psx_get_le32(p);
      ctx->muldiv_ready_cycle = psx_cycle_count + psx_get_le32(p + 4);
      std::memcpy(ctx->load_countdown, p + 8, 33);
      ctx->absorb_index = p[41];
      ctx->last_retired_load = p[42];
      ctx->pending_load_reg = p[43];
      ctx->pending_load_latency = psx_get_le32(p + 44);
      g_boot_state_cpu_timing_restored = 1;
      break;
    case BS_CD_AUDIO: ok = spu_cd_snapshot_read(p, n); break;
    default: break;
  }
  const double dt = mono_ms() - t0;
  if (s.id == BS_RAM) t->ram += dt;
  else if (s.id == BS_VRAM) t->vram += dt;
  else if (s.id == BS_SPU_RAM) t->spuram += dt;
  else t->other += dt;
  return ok;
}

// Takes the full table size, even after a parse that stopped early: the table comes from calloc,
// so entries that were not reached have a null owned pointer.
void free_sections(Section* table, uint32_t count) {
  if (table == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) std::free(table[i].owned);
  std::free(table);
}

// Adds one reason to a comma-separated list. The flag is raised before the buffer is looked at, so
// a caller that passes no buffer still gets the right verdict. With 9 characters used, a text of
// 20 needs a capacity of 31: 9, a comma, 20 and the terminator.
void append_reason(char* reason, size_t cap, size_t* used, bool* any, const char* text) {
  *any = true;
  if (reason == nullptr || cap == 0) return;
  const size_t len = std::strlen(text);
  const size_t sep = *used > 0 ? 1 : 0;
  if (*used + sep + len + 1 > cap) return;  // a reason that no longer fits is dropped
  if (sep) reason[(*used)++] = ',';
  std::memcpy(reason + *used, text, len);
  *used += len;
  reason[*used] = '\0';
}

int load_impl(const uint8_t* data, size_t size, uint32_t bios_checksum, uint32_t entry_pc, CPUState* ctx,
              BootStatePcTest pc_ok, uint32_t* bad_pc, bool take_rollback);

}  // namespace

extern "C" {

uint32_t boot_state_codegen_hash(void) {
  // Identifies the linked generated image by its tables' shape and the
  // game's entry and text span.
  const uint32_t parts[] = {k_psx_game_dispatch_count, k_psx_game_entry, k_psx_game_text_lo,
                            k_psx_game_text_hi,        OpenBIOS_dispatch_table_count, psx_ov_variant_count};
  // 32-bit FNV-1a over the six words, taking each from its lowest byte up, so the result does not
  // depend on the host's byte order. It covers these six values, not the generated code itself.
  uint32_t h = 0x811C9DC5u;
  for (uint32_t v : parts) {
    for (int i = 0; i < 4; ++i) {
      h ^= (v >> (8 * i)) & 0xFFu;
      h *= 0x01000193u;
    }
  }
  return h;
}

// The size of CPUState goes in the upper half and the saved part in the lower: 1024 and 512 would
// give 0x04000200. A layout change that keeps both sizes leaves the tag unchanged.
int32_t boot_state_abi_tag(void) { return int32_t(sizeof(CPUState) << 16 | PSX_CPU_SECTION_BYTES); }

uint32_t boot_state_codegen_version(void) { return kCodegenVersion; }

// The terms are combined with XOR so that the difference of two words shows which term differs.
// boot_state_check_buffer uses this to recognise a state that differs only in RAM size.
uint32_t boot_state_layout_word(void) {
  return psx_mod_memory_layout_cookie() ^ (psx_ram_8mb_active() ? kLayoutRamTerm : 0u) ^ kLayoutBuildTerm;
}

// Writes the header and then the sections in a fixed order that loading relies on. The guest must
// not run during the call. On failure the output is incomplete and the caller must discard it.
int boot_state_save_to(BootStateWriter* w, CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc) {
  if (w == nullptr || ctx == nullptr) return 0;
  // Pending cycles are added to the count first, then the devices and the SPU are brought up to
  // that count. Saving before this would store devices that lag behind the cycle count beside
  // them.
  psx_cyc_batch_flush();
  psx_devices_service_to_now();
  spu_catch_up();

  // These conditions are read once and used both for the section count and for writing the
  // optional sections, so the two cannot disagree.
  const uint32_t mod_bytes = psx_mod_memory_snapshot_bytes();
  const bool scaled = psx_guest_cycle_scale_config() != 1;
  uint8_t h[BOOT_STATE_HEADER_BYTES];
  psx_put_le32(h, BOOT_STATE_MAGIC);
  psx_put_le32(h + 4, BOOT_STATE_VERSION);
  psx_put_le32(h + 8, bios_checksum);
  psx_put_le32(h + 12, entry_pc);
  psx_put_le32(h + 16, boot_state_codegen_hash());
  psx_put_le32(h + 20, uint32_t(boot_state_abi_tag()));
  psx_put_le32(h + 24, kCodegenVersion);
  const size_t disc_len = std::strlen(s_disc_identity);
  // 19 sections are unconditional; mod memory, cycle scale and disc identity add one each. With
  // mod memory and a disc but no scaling this gives 21. A new section must be counted here too,
  // since the reader parses exactly this many.
  psx_put_le32(h + 28, 19u + (mod_bytes != 0 ? 1u : 0u) + (scaled ? 1u : 0u) + (disc_len != 0 ? 1u : 0u));
  psx_put_le32(h + 32, boot_state_layout_word());
  if (!writer_put(w, h, sizeof h)) return 0;

  // Section 1: the CPU with LZCR re-derived from LZCS.
  uint8_t cpu[PSX_CPU_SECTION_BYTES];
  // The LZCR fix goes into a copy, so saving does not alter the running CPU's registers.
  std::memcpy(cpu, ctx, sizeof cpu);
  psx_put_le32(cpu + offsetof(CPUState, cop2_data) + 31 * 4, lzcr_of(ctx->cop2_data[30]));
  if (!write_section(w, BS_CPU, cpu, sizeof cpu)) return 0;
  if (!write_section(w, BS_RAM, memory_get_ram_ptr(), memory_get_ram_bytes())) return 0;
  if (!write_section(w, BS_SCRATCHPAD, memory_get_scratchpad_ptr(), 1024)) return 0;
  if (mod_bytes != 0 &&
      !write_device_section(w, BS_MOD_MEMORY, psx_mod_memory_snapshot_bytes, psx_mod_memory_snapshot_write)) {
    return 0;
  }
  uint8_t irq[12];
  psx_put_le32(irq, i_stat);
  psx_put_le32(irq + 4, i_mask);
  psx_put_le32(irq + 8, interrupts_get_cycles_since_vblank());
  if (!write_section(w, BS_IRQ, irq, sizeof irq, false)) return 0;
  {
    uint16_t counters[3], targets[3];
    uint32_t modes[3], toggles[3], fractions[3];
    timers_get_snapshot(counters, modes, targets, toggles, fractions);
    uint8_t t[48];
    for (int i = 0; i < 3; ++i) {
      psx_put_le16(t + 2 * i, counters[i]);
      psx_put_le32(t + 6 + 4 * i, modes[i]);
      psx_put_le16(t + 18 + 2 * i, targets[i]);
      psx_put_le32(t + 24 + 4 * i, toggles[i]);
      psx_put_le32(t + 36 + 4 * i, fractions[i]);
    }
    if (!write_section(w, BS_TIMERS, t, sizeof t, false)) return 0;
  }
  uint8_t cyc[8];
  psx_put_le64(cyc, psx_cycle_count);
  // This must stay ahead of the SPU and CPU timing sections, because sections are applied in
  // stream order: the SPU catches up to the restored count, and the ready times are added to it.
  if (!write_section(w, BS_CYCLES, cyc, sizeof cyc, false)) return 0;
  if (!write_device_section(w, BS_GPU, gpu_snapshot_bytes, gpu_snapshot_write)) return 0;
  if (!write_vram(w)) return 0;
  if (!write_device_section(w, BS_SPU, spu_snapshot_bytes, spu_snapshot_write)) return 0;
  if (!write_section(w, BS_SPU_RAM, spu_get_ram_ptr(), spu_get_ram_bytes())) return 0;
  if (!write_device_section(w, BS_CDROM, cdrom_snapshot_bytes, cdrom_snapshot_write)) return 0;
  if (!write_device_section(w, BS_DMA, dma_snapshot_bytes, dma_snapshot_write)) return 0;
  if (!write_device_section(w, BS_SIO, sio_snapshot_bytes, sio_snapshot_write)) return 0;
  if (!write_device_section(w, BS_MDEC, mdec_snapshot_bytes, mdec_snapshot_write)) return 0;
  if (!write_section(w, BS_ICACHE, g_psx_icache_tv, sizeof g_psx_icache_tv)) return 0;
  {
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    uint8_t* b = static_cast<uint8_t*>(std::malloc(words == 0 ? 1 : size_t(words) * 4));
    if (b == nullptr) return 0;
    for (uint32_t i = 0; i < words; ++i) psx_put_le32(b + 4 * i, dirty_ram_get_bitmap_word(i));
    const int ok = write_section(w, BS_DIRTY_RAM, b, uint64_t(words) * 4);
    std::free(b);
    if (!ok) return 0;
  }
  uint8_t started[4] = {uint8_t(fntrace_is_game_started() ? 1 : 0), 0, 0, 0};
  if (!write_section(w, BS_GAME_STARTED, started, 4, false)) return 0;
  if (!write_device_section(w, BS_CD_AUDIO, spu_cd_snapshot_bytes, spu_cd_snapshot_write)) return 0;
  if (!write_cpu_timing(w, ctx)) return 0;
  if (scaled) {
    uint32_t frac = 0, gate = 0, ram_gate = 0;
    psx_guest_cycle_scale_snapshot(&frac, &gate, &ram_gate);
    uint8_t s[12];
    psx_put_le32(s, frac);
    psx_put_le32(s + 4, gate);
    psx_put_le32(s + 8, ram_gate);
    if (!write_section(w, BS_CYCLE_SCALE, s, sizeof s, false)) return 0;
  }
  if (disc_len != 0 && !write_section(w, BS_DISC_IDENTITY, s_disc_identity, disc_len, false)) return 0;
  return 1;
}

int boot_state_save(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc, const char* path) {
  if (ctx == nullptr || path == nullptr) return 0;
  StateFile f;
  if (!state_file_begin(&f, path)) return 0;
  BootStateWriter w{f.file, nullptr, 0, 0, 0};
  if (!boot_state_save_to(&w, ctx, bios_checksum, entry_pc)) {
    // Cleaning up the temporary file may change errno, so the value left by the failed save is
    // kept for the caller.
    const int err = errno;
    state_file_abort(&f);
    errno = err;
    return 0;
  }
  return state_file_commit(&f);
}

int boot_state_save_buffer(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out,
                           size_t* out_len) {
  if (out == nullptr || out_len == nullptr) return 0;
  *out = nullptr;
  *out_len = 0;
  BootStateWriter w{nullptr, static_cast<uint8_t*>(std::malloc(2u << 20)), 0, 2u << 20, 0};
  if (w.buf == nullptr) return 0;
  // On success the caller owns *out and releases it with free. On failure w.buf is freed instead
  // of the first pointer, because growth may have moved the block, and *out stays null.
  if (!boot_state_save_to(&w, ctx, bios_checksum, entry_pc)) {
    std::free(w.buf);
    return 0;
  }
  *out = w.buf;
  *out_len = size_t(w.used);
  return 1;
}

int boot_state_save_buffer_raw(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out,
                               size_t* out_len) {
  if (out == nullptr || out_len == nullptr) return 0;
  *out = nullptr;
  *out_len = 0;
  // Starting at 12 MiB leaves 3 MiB for everything else beside 8 MiB of RAM and 1 MiB of VRAM,
  // which avoids repeated growth. A larger state still grows in writer_put.
  BootStateWriter w{nullptr, static_cast<uint8_t*>(std::malloc(12582912)), 0, 12582912, 1};
  if (w.buf == nullptr) return 0;
  if (!boot_state_save_to(&w, ctx, bios_checksum, entry_pc)) {
    std::free(w.buf);
    return 0;
  }
  *out = w.buf;
  *out_len = size_t(w.used);
  return 1;
}

// Judges a state by its header alone, without changing the machine. Most mismatches are collected
// so that the caller sees them together, for instance "bios=...,entry=..."; a bad size or memory
// layout ends the check at once. Returns 1 only if no reason was found.
int boot_state_check_buffer(const uint8_t* data, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                            char* reason, size_t reason_cap) {
  size_t used = 0;
  bool any = false;
  char s[96];
  if (reason != nullptr && reason_cap > 0) reason[0] = '\0';
  if (data == nullptr || size < BOOT_STATE_HEADER_BYTES) {
    append_reason(reason, reason_cap, &used, &any, "missing_or_truncated");
    return 0;
  }
  if (size > BOOT_STATE_MAX_BYTES) {
    append_reason(reason, reason_cap, &used, &any, "too_large");
    return 0;
  }
  const uint32_t magic = psx_get_le32(data);
  if (magic != BOOT_STATE_MAGIC) {
    std::snprintf(s, sizeof s, "magic=%08X(want %08X)", magic, BOOT_STATE_MAGIC);
    append_reason(reason, reason_cap, &used, &any, s);
  }
  const uint32_t layout = psx_get_le32(data + 32);
  const uint32_t want_layout = boot_state_layout_word();
  if (layout != want_layout) {
    // A difference of exactly the RAM term means everything else in the layout agrees. The state
    // then has the size this run does not use, hence 2 when 8 MiB is active and 8 otherwise.
    if ((layout ^ want_layout) == kLayoutRamTerm) {
      const uint32_t running = memory_get_ram_bytes() >> 20;
      std::snprintf(s, sizeof s, "main_ram=%uMiB(want %uMiB)", psx_ram_8mb_active() ? 2u : 8u, running);
      append_reason(reason, reason_cap, &used, &any, s);
    } else {
      append_reason(reason, reason_cap, &used, &any, "enhancement_memory_layout_or_execution_profile");
    }
    return 0;
  }
  const uint32_t version = psx_get_le32(data + 4);
  if (version < BOOT_STATE_VERSION_MIN || version > BOOT_STATE_VERSION) {
    std::snprintf(s, sizeof s, "version=%u(want %u..%u)", version, uint32_t(BOOT_STATE_VERSION_MIN),
                  uint32_t(BOOT_STATE_VERSION));
    append_reason(reason, reason_cap, &used, &any, s);
  }
  const uint32_t bios = psx_get_le32(data + 8);
  if (bios != bios_checksum) {
    std::snprintf(s, sizeof s, "bios=%08X(want %08X)", bios, bios_checksum);
    append_reason(reason, reason_cap, &used, &any, s);
  }
  const uint32_t entry = psx_get_le32(data + 12);
  if (entry != entry_pc) {
    std::snprintf(s, sizeof s, "entry=%08X(want %08X)", entry, entry_pc);
    append_reason(reason, reason_cap, &used, &any, s);
  }
  const uint32_t hash = psx_get_le32(data + 16);
  if (hash != boot_state_codegen_hash()) {
    std::snprintf(s, sizeof s, "codegen_hash=%08X(want %08X)", hash, boot_state_codegen_hash());
    append_reason(reason, reason_cap, &used, &any, s);
  }
  const int32_t abi = int32_t(psx_get_le32(data + 20));
  if (abi != boot_state_abi_tag()) {
    std::snprintf(s, sizeof s, "abi_tag=%d(want %d)", abi, boot_state_abi_tag());
    append_reason(reason, reason_cap, &used, &any, s);
  }
  const uint32_t cver = psx_get_le32(data + 24);
  if (cver != kCodegenVersion) {
    std::snprintf(s, sizeof s, "codegen_ver=%u(want %u)", cver, kCodegenVersion);
    append_reason(reason, reason_cap, &used, &any, s);
  }
  return any ? 0 : 1;
}

int boot_state_load_buffer_checked(const uint8_t* data, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                                   CPUState* ctx, BootStatePcTest pc_ok, uint32_t* bad_pc) {
  return load_impl(data, size, bios_checksum, entry_pc, ctx, pc_ok, bad_pc, true);
}

int boot_state_load_buffer(const uint8_t* data, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                           CPUState* ctx) {
  return load_impl(data, size, bios_checksum, entry_pc, ctx, nullptr, nullptr, true);
}

// Reads the whole file and hands it to load_impl. Returns 1 when applied, 0 when refused with the
// reason in boot_state_last_reject, and -2 when pc_ok turned down the resume address. In that last
// case no reason is recorded and *bad_pc holds the address.
int boot_state_load_checked(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* ctx,
                            BootStatePcTest pc_ok, uint32_t* bad_pc) {
  s_reject[0] = '\0';
  FILE* f = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (f == nullptr) {
    reject("missing %s", path != nullptr ? path : "(null)");
    return 0;
  }
  // A failed seek leaves -1 here, which the lower limit then refuses like any file shorter than a
  // header.
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size < long(BOOT_STATE_HEADER_BYTES) || size > long(BOOT_STATE_MAX_BYTES)) {
    reject("bad size %ld for %s", size, path);
    std::fclose(f);
    return 0;
  }
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(size_t(size)));
  bool ok = buf != nullptr && std::fseek(f, 0, SEEK_SET) == 0 && std::fread(buf, 1, size_t(size), f) == size_t(size);
  std::fclose(f);
  if (!ok) {
    reject("bad size %ld for %s", size, path);
    std::free(buf);
    return 0;
  }
  const int r = load_impl(buf, size_t(size), bios_checksum, entry_pc, ctx, pc_ok, bad_pc, true);
  std::free(buf);
  return r;
}

const char* boot_state_last_reject(void) { return s_reject; }

int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* ctx) {
  return boot_state_load_checked(path, bios_checksum, entry_pc, ctx, nullptr, nullptr);
}

// Arms a single capture. A null path, or one of 512 characters or more, cancels whatever was armed
// before instead of cutting the path short.
void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc) {
  s_capture_path[0] = '\0';
  if (path == nullptr || std::strlen(path) >= sizeof s_capture_path) return;
  std::snprintf(s_capture_path, sizeof s_capture_path, "%s", path);
  s_capture_checksum = bios_checksum;
  s_capture_entry_pc = entry_pc;
}

void boot_state_trigger_capture(CPUState* ctx) {
  if (s_capture_path[0] == '\0') return;
  char path[512];
  // The request is cleared before saving, so each arming gives one attempt and a failed capture is
  // not repeated at the next trigger.
  std::memcpy(path, s_capture_path, sizeof path);
  s_capture_path[0] = '\0';
  // boot_state_save removes only its temporary file on failure.
  boot_state_save(ctx, s_capture_checksum, s_capture_entry_pc, path);
}

// Makes the next raw save that uses the mirror copy all of VRAM. Needed whenever VRAM may have
// changed without the dirty marks recording it.
void boot_state_vram_mirror_reset(void) {
  s_vram_mirror_valid = 0;
  s_last_vram_dirty_rows = 512;
  s_last_vram_incremental = 0;
}

uint32_t boot_state_last_vram_dirty_rows(void) { return s_last_vram_dirty_rows; }
int boot_state_last_vram_incremental(void) { return s_last_vram_incremental; }

}  // extern "C"

namespace {

// Works in two phases: everything is parsed, inflated and checked first, and only then is the
// machine changed, so a damaged state is refused with the guest state intact. If a device still
// refuses while sections are being applied, the raw copy is loaded through this same function with
// take_rollback false, which prevents a second rollback.
int load_impl(const uint8_t* data, size_t size, uint32_t bios_checksum, uint32_t entry_pc, CPUState* ctx,
              BootStatePcTest pc_ok, uint32_t* bad_pc, bool take_rollback) {
  const double t_start = mono_ms();
  // The rollback pass must not clear the text, or the reason for the original refusal would be
  // lost.
  if (take_rollback) s_reject[0] = '\0';
  const uint32_t mod_bytes = psx_mod_memory_snapshot_bytes();
  char reason[256];
  if (!boot_state_check_buffer(data, size, bios_checksum, entry_pc, reason, sizeof reason)) {
    reject("%s", reason[0] != '\0' ? reason : "unknown");
    return 0;
  }
  const uint32_t version = psx_get_le32(data + 4);
  const uint32_t count = psx_get_le32(data + 28);
  if (count < 1 || count > kMaxSections) {
    reject("section count %u out of range", count);
    return 0;
  }
  // Zeroed memory matters here: free_sections walks all entries, including those that parsing did
  // not reach.
  Section* table = static_cast<Section*>(std::calloc(count, sizeof(Section)));
  if (table == nullptr) {
    reject("no memory for the section table");
    return 0;
  }

  // Parse and inflate every section; nothing is applied yet.
  double inflate_ms = 0;
  uint64_t inflated_total = 0;
  size_t at = BOOT_STATE_HEADER_BYTES;
  uint32_t parsed = 0;
  bool ok = true;
  for (; parsed < count && ok; ++parsed) {
    Section& s = table[parsed];
    // at starts at a header size already checked against size and advances only by lengths that
    // fit, so this subtraction cannot go below zero. Comparing with the remainder also avoids the
    // overflow that at + len could have.
    if (size - at < 16) { ok = false; break; }
    const uint32_t id = psx_get_le32(data + at);
    const uint32_t flags = psx_get_le32(data + at + 4);
    const uint64_t len = psx_get_le64(data + at + 8);
    at += 16;
    if (len > BOOT_STATE_MAX_BYTES || len > size - at) { ok = false; break; }
    s.id = id;
    if (flags == 0) {
      s.data = data + at;
      s.len = len;
    } else if (flags == 1) {
      if (len < 4) { ok = false; break; }
      const uint32_t raw = psx_get_le32(data + at);
      if (raw < 1 || raw > BOOT_STATE_MAX_BYTES) { ok = false; break; }
      const uint64_t limit = max_raw_len(id);
      // Only an id outside the known range is skipped. A known id whose limit is 0, such as mod
      // memory in a run without any, falls through and is refused, since raw is at least 1.
      if (limit == 0 && (id == 0 || id > BS_DISC_IDENTITY)) {
        // An unassigned id is skipped when applying: it is not inflated.
        s.data = nullptr;
        s.len = 0;
      } else {
        // The limit per id is not enough, because ids may repeat: 256 RAM sections of 8 MiB would
        // ask for 2 GiB. The running total bounds them together.
        if (raw > limit || inflated_total + raw > BOOT_STATE_MAX_BYTES) { ok = false; break; }
        inflated_total += raw;
        const double t0 = mono_ms();
        s.owned = static_cast<uint8_t*>(std::malloc(raw));
        if (s.owned == nullptr) { ok = false; break; }
        uLongf out_len = raw;
        const int zr = uncompress(s.owned, &out_len, data + at + 4, uLong(len - 4));
        inflate_ms += mono_ms() - t0;
        // The stream must inflate to exactly the declared size. A shorter result would leave
        // uninitialised bytes at the end of the buffer.
        if (zr != Z_OK || out_len != raw) { ok = false; break; }
        s.data = s.owned;
        s.len = raw;
      }
    } else {
      ok = false;
      break;
    }
    at += size_t(len);
  }

  // Size rules, the devices' validators and the required ids.
  uint32_t seen = 0;
  bool seen_started = false;
  uint32_t resume_pc = 0;
  bool have_pc = false;
  for (uint32_t i = 0; ok && i < count; ++i) {
    const Section& s = table[i];
    if (s.id == BS_GAME_STARTED) {
      if (seen_started) { ok = false; break; }
      seen_started = true;
    }
    if (!section_valid(s, ctx)) { ok = false; break; }
    if (s.id == BS_CPU) {
      // If CPU sections repeat, the last one decides, as it does when they are applied in order,
      // so the address tested is the one the guest would resume at.
      resume_pc = psx_get_le32(s.data + offsetof(CPUState, pc));
      have_pc = true;
    }
    // Ids of 32 and above have no bit in the mask, and shifting by that much would be undefined.
    if (s.id < 32) seen |= 1u << s.id;
  }
  if (ok) {
    // Ids 1 to 15 must be present in every state. Mod memory is required only when this run has
    // some, and the game-started section only for version 9, so states of the other accepted
    // versions load without it.
    for (uint32_t id = 1; id <= 15; ++id) ok = ok && (seen & (1u << id)) != 0;
    if (mod_bytes != 0) ok = ok && (seen & (1u << BS_MOD_MEMORY)) != 0;
    if (version == 9) ok = ok && seen_started;
  }
  if (!ok) {
    reject("damaged or incomplete sections");
    free_sections(table, count);
    return 0;
  }
  // The disc: a state that names one must name the mounted one.
  const Section* disc = nullptr;
  for (uint32_t i = 0; i < count; ++i)
    if (table[i].id == BS_DISC_IDENTITY) disc = &table[i];
  if (disc != nullptr) {
    const std::string theirs(reinterpret_cast<const char*>(disc->data), size_t(disc->len));
    if (theirs != s_disc_identity) {
      reject("disc=%s(want %s)", theirs.c_str(), s_disc_identity[0] != '\0' ? s_disc_identity : "none");
      free_sections(table, count);
      return 0;
    }
  } else if (s_disc_identity[0] != '\0' && take_rollback) {
    std::fprintf(stderr, "boot_state: the state names no disc (written before states did); loaded without the disc check\n");
  }
  // Tested before the rollback copy is made and before anything is applied, so on -2 the machine
  // has not been touched.
  if (pc_ok != nullptr && (!have_pc || !pc_ok(resume_pc))) {
    if (bad_pc != nullptr) *bad_pc = resume_pc;
    free_sections(table, count);
    return -2;
  }

  // A raw copy of the machine as it is, to put back should a device reader
  // refuse what its validator accepted. Without one the load is refused.
  uint8_t* rollback = nullptr;
  size_t rollback_len = 0;
  CPUState spare;
  CPUState cpu_before;
  CPUState* cpu_for_rollback = ctx;
  if (take_rollback) {
    if (cpu_for_rollback == nullptr) {
      // Saving needs a context, so when the caller gave none a zeroed one takes its place. The
      // same object receives the CPU section if the copy has to be loaded back.
      std::memset(&spare, 0, sizeof spare);
      cpu_for_rollback = &spare;
    }
    cpu_before = *cpu_for_rollback;
    CPUState before = cpu_before;
    if (!boot_state_save_buffer_raw(&before, bios_checksum, entry_pc, &rollback, &rollback_len)) {
      reject("no memory for the rollback copy");
      free_sections(table, count);
      return 0;
    }
  }

  // Applying the CPU timing section sets this flag, during the rollback too, so its earlier value
  // is kept to be put back after a failure.
  const int timing_flag_before = g_boot_state_cpu_timing_restored;
  ApplyTimes times;
  // Stops at the first refusal. Sections applied before it have already changed the machine, which
  // is why the failure branch loads the rollback copy.
  for (uint32_t i = 0; ok && i < count; ++i) ok = apply_section(table[i], ctx, &times) != 0;
  free_sections(table, count);
  if (!ok) {
    psx_devices_note_changed();
    if (rollback != nullptr) {
      reject("a device refused its section; machine restored");
      CPUState* target = ctx != nullptr ? ctx : &spare;
      load_impl(rollback, rollback_len, bios_checksum, entry_pc, target, nullptr, nullptr, false);
      // The context exactly as it was (the copy stores timing as distances).
      if (ctx != nullptr) *ctx = cpu_before;
      g_boot_state_cpu_timing_restored = timing_flag_before;
      std::free(rollback);
    }
    return 0;
  }
  std::free(rollback);
  overlay_watch_invalidate_after_ram_restore();
  // Every device stands where the file left it: its next event is asked again.
  psx_devices_note_changed();
  std::fprintf(stderr,
               "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
               "apply_other=%.1f total=%.1f ms (file=%zu)\n",
               inflate_ms, times.ram, times.vram, times.spuram, times.other, mono_ms() - t_start, size);
  return 1;
}

}  // namespace

extern "C" {

// Keeps printable ASCII only and at most 63 characters, the same rule section_valid applies, so an
// identity written by this code is accepted when read back. Dropped characters close up: "AB", a
// tab and "C" become "ABC". Null, or nothing printable, leaves no identity.
void boot_state_set_disc_identity(const char* identity) {
  s_disc_identity[0] = '\0';
  if (identity == nullptr) return;
  size_t n = 0;
  for (const char* p = identity; *p != '\0' && n + 1 < sizeof s_disc_identity; ++p) {
    if (*p >= 0x20 && *p <= 0x7E) s_disc_identity[n++] = *p;
  }
  s_disc_identity[n] = '\0';
}

const char* boot_state_disc_identity(void) { return s_disc_identity; }

}  // extern "C"
