// The CD-ROM controller's savestate section: 4,935 bytes, packed,
// little-endian. Deadlines are stored as delays from the current cycle.
#include <algorithm>
#include <cstring>

#include "devices/cdrom.h"
#include "devices/cdrom_internal.h"
#include "support/bytes.h"

using namespace cdrom_detail;

namespace {

// The reader refuses any other size, so a field added or removed must change emit,
// cdrom_snapshot_read and this number together.
constexpr uint32_t kSectionBytes = 4935;
// Offset of the byte that carries setloc_pending (the first of a reserved
// run that older writers leave zero).
constexpr uint32_t kSetlocPendingOffset = 4765;

// Stands in for Writer in emit and adds up lengths without touching the data, so the reported size
// follows the layout by itself.
struct Counter {
  uint32_t n = 0;
  void bytes(const void*, uint32_t len) { n += len; }
};

// The target must have room for cdrom_snapshot_bytes() bytes; the sink does not know where the
// buffer ends.
struct Writer {
  uint8_t* p;
  uint32_t n = 0;
  void bytes(const void* src, uint32_t len) {
    std::memcpy(p + n, src, len);
    n += len;
  }
};

template <class Sink>
void put_u8(Sink& s, uint8_t v) {
  s.bytes(&v, 1);
}
template <class Sink>
void put_i32(Sink& s, int32_t v) {
  uint8_t b[4];
  // Bytes are placed explicitly, so the section is the same on a host of either byte order.
  psx_put_le32(b, static_cast<uint32_t>(v));
  s.bytes(b, 4);
}
template <class Sink>
void put_u32(Sink& s, uint32_t v) {
  put_i32(s, static_cast<int32_t>(v));
}
template <class Sink>
void put_u64(Sink& s, uint64_t v) {
  // The low word goes first, as Reader::u64 expects: 0x100000002 is stored as 02 00 00 00 01 00 00
  // 00.
  put_u32(s, static_cast<uint32_t>(v));
  put_u32(s, static_cast<uint32_t>(v >> 32));
}
template <class Sink>
void put_zero(Sink& s, uint32_t n) {
  // n must not exceed 16, the size of the source array; the largest run in use is 11.
  static const uint8_t zeros[16] = {};
  s.bytes(zeros, n);
}

// The one emitter for both the size and the section.
template <class Sink>
void emit(Sink& s) {
  // Fixes the order of the layout, which cdrom_snapshot_read must follow field by field. It reads
  // g_cd directly and saves just the slot being read from the ring, so sectors waiting in other
  // slots are not kept.
  const CdromState& c = g_cd;
  const Slot& slot = c.ring[c.ring_read & (kSlots - 1)];
  put_u8(s, c.index_reg);
  put_u8(s, c.stat_reg);
  put_u8(s, c.request_reg);
  put_u8(s, c.irq_enable);
  put_u8(s, c.irq_flag);
  put_i32(s, c.intc_latched ? 1 : 0);
  put_u32(s, c.irq_generation);
  put_u32(s, c.intc_latched_generation);
  put_i32(s, irq_delay_now());
  s.bytes(c.param_fifo, kFifoBytes);
  put_i32(s, c.param_count);
  s.bytes(c.response_fifo, kFifoBytes);
  put_i32(s, c.response_read);
  put_i32(s, c.response_count);
  s.bytes(slot.data, kSlotBytes);
  put_i32(s, slot.pos);
  // Written for the layout's sake; the reader skips it, since pos and size already tell whether
  // data are left.
  put_i32(s, slot_has_unread());
  put_i32(s, slot.size);
  s.bytes(c.last_sector_buffer, kSlotBytes);
  put_i32(s, c.last_sector_lba);
  put_i32(s, c.last_sector_size);
  // Lands at kSetlocPendingOffset: 65 bytes of registers and FIFOs, 2340 + 12 for the slot and
  // 2340 + 8 for the last sector make 4765.
  put_u8(s, c.setloc_pending ? 1 : 0);  // first reserved byte
  put_zero(s, 11);
  put_zero(s, 4);
  put_zero(s, 4);  // read back into the last sector's frame number
  put_u8(s, c.last_sector_mode);
  put_u8(s, c.last_sector_have_raw);
  put_u8(s, c.last_sector_raw_mode);
  put_u8(s, c.last_sector_xa_file);
  put_u8(s, c.last_sector_xa_channel);
  put_u8(s, c.last_sector_xa_submode);
  put_u8(s, c.last_sector_xa_coding);
  put_u8(s, c.seek_min);
  put_u8(s, c.seek_sec);
  put_u8(s, c.seek_sect);
  put_i32(s, c.setloc_lba);
  put_i32(s, c.setloc_seek_far);
  put_i32(s, c.reading);
  put_i32(s, c.read_min);
  put_i32(s, c.read_sec);
  put_i32(s, c.read_sect);
  put_u8(s, c.mode_reg);
  put_u8(s, c.read_cmd);
  put_i32(s, c.read_delay);
  put_u8(s, c.filter_file);
  put_u8(s, c.filter_channel);
  put_u8(s, c.cd_muted);
  put_i32(s, c.cdda_playing);
  put_i32(s, c.cdda_track);
  put_i32(s, c.cdda_lba);
  put_i32(s, c.cdda_delay);
  put_i32(s, c.cdda_data_end_pending);
  put_i32(s, c.xa_data_end_pending);
  put_u64(s, c.cdda_sectors_played);
  put_i32(s, c.xa_hist_l[0]);
  put_i32(s, c.xa_hist_l[1]);
  put_i32(s, c.xa_hist_r[0]);
  put_i32(s, c.xa_hist_r[1]);
  put_u8(s, c.xa_stream_file);
  put_u8(s, c.xa_stream_channel);
  put_u8(s, c.xa_stream_coding);
  put_i32(s, c.xa_stream_active);
  put_i32(s, c.disc_speed_divisor);
  put_i32(s, c.game_divisor);
  put_i32(s, c.instant_max_per_frame);
  put_u8(s, c.pending.cmd);
  put_i32(s, c.pending.active);
  put_i32(s, armed_delay_now());
  put_i32(s, c.pending.stage);
  put_u8(s, c.queued.cmd);
  s.bytes(c.queued.params, kFifoBytes);
  put_i32(s, c.queued.count);
  put_i32(s, c.queued.active);
  // The slot of the owed INT1 is not saved, because the reader moves the one saved slot to index 0
  // and points the INT1 there.
  put_u8(s, c.pending_dataready);
  put_u8(s, c.pending_dataready_stat);
}

// Reads without checking bounds, relying on cdrom_snapshot_read having compared the size with
// kSectionBytes first.
struct Reader {
  const uint8_t* p;
  uint32_t n = 0;
  uint8_t u8() { return p[n++]; }
  int32_t i32() {
    const uint32_t v = psx_get_le32(p + n);
    n += 4;
    return static_cast<int32_t>(v);
  }
  uint32_t u32() { return static_cast<uint32_t>(i32()); }
  uint64_t u64() {
    // The low word is read in a statement of its own because C++ does not fix the order in which
    // the operands of | are evaluated; two reads in one expression could swap the halves.
    const uint64_t lo = u32();
    return lo | (static_cast<uint64_t>(u32()) << 32);
  }
  void bytes(void* dst, uint32_t len) {
    std::memcpy(dst, p + n, len);
    n += len;
  }
  void skip(uint32_t len) { n += len; }
};

// Takes 64-bit values, so signed and unsigned fields compare without wrapping.
bool in_range(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

}  // namespace

extern "C" {

uint32_t cdrom_snapshot_bytes(void) {
  Counter c;
  emit(c);
  return c.n;
}

void cdrom_snapshot_write(uint8_t* out) {
  if (out == nullptr) return;
  Writer w{out};
  emit(w);
}

// Returns 1 when the state was loaded. On a null pointer, a wrong size or a value out of range it
// returns 0 and g_cd stays as it was.
int cdrom_snapshot_read(const uint8_t* in, uint32_t size) {
  if (in == nullptr || size != kSectionBytes) return 0;
  // Everything is decoded into a copy first and checked; the controller only
  // changes when the whole section is sound.
  CdromState c = g_cd;
  // Because the copy starts from g_cd, fields that the section does not hold and that are not
  // reset below keep their current values.
  Slot slot{};
  Reader r{in};
  c.index_reg = r.u8();
  c.stat_reg = r.u8();
  c.request_reg = r.u8();
  c.irq_enable = r.u8();
  c.irq_flag = r.u8();
  c.intc_latched = r.i32() != 0 ? 1 : 0;
  c.irq_generation = r.u32();
  c.intc_latched_generation = r.u32();
  const int32_t irq_delay = r.i32();
  r.bytes(c.param_fifo, kFifoBytes);
  c.param_count = r.i32();
  r.bytes(c.response_fifo, kFifoBytes);
  c.response_read = r.i32();
  c.response_count = r.i32();
  r.bytes(slot.data, kSlotBytes);
  slot.pos = r.i32();
  r.skip(4);
  slot.size = r.i32();
  r.bytes(c.last_sector_buffer, kSlotBytes);
  c.last_sector_lba = r.i32();
  c.last_sector_size = r.i32();
  // Fetched by offset because the next line skips the whole reserved run, of which this is the
  // first byte.
  const uint8_t setloc_pending = in[kSetlocPendingOffset];
  r.skip(12 + 4);
  c.last_sector_frame = r.u32();
  c.last_sector_mode = r.u8();
  c.last_sector_have_raw = r.u8();
  c.last_sector_raw_mode = r.u8();
  c.last_sector_xa_file = r.u8();
  c.last_sector_xa_channel = r.u8();
  c.last_sector_xa_submode = r.u8();
  c.last_sector_xa_coding = r.u8();
  c.seek_min = r.u8();
  c.seek_sec = r.u8();
  c.seek_sect = r.u8();
  c.setloc_lba = r.i32();
  c.setloc_seek_far = r.i32() != 0 ? 1 : 0;
  c.reading = r.i32() != 0 ? 1 : 0;
  c.read_min = r.i32();
  c.read_sec = r.i32();
  c.read_sect = r.i32();
  c.mode_reg = r.u8();
  c.read_cmd = r.u8();
  c.read_delay = r.i32();
  c.filter_file = r.u8();
  c.filter_channel = r.u8();
  c.cd_muted = r.u8();
  c.cdda_playing = r.i32() != 0 ? 1 : 0;
  c.cdda_track = r.i32();
  c.cdda_lba = r.i32();
  c.cdda_delay = r.i32();
  c.cdda_data_end_pending = r.i32() != 0 ? 1 : 0;
  c.xa_data_end_pending = r.i32() != 0 ? 1 : 0;
  c.cdda_sectors_played = r.u64();
  c.xa_hist_l[0] = r.i32();
  c.xa_hist_l[1] = r.i32();
  c.xa_hist_r[0] = r.i32();
  c.xa_hist_r[1] = r.i32();
  c.xa_stream_file = r.u8();
  c.xa_stream_channel = r.u8();
  c.xa_stream_coding = r.u8();
  c.xa_stream_active = r.i32() != 0 ? 1 : 0;
  c.disc_speed_divisor = r.i32();
  c.game_divisor = r.i32();
  c.instant_max_per_frame = r.i32();
  c.pending.cmd = r.u8();
  c.pending.active = r.i32() != 0 ? 1 : 0;
  const int32_t armed_delay = r.i32();
  c.pending.stage = r.i32();
  c.queued.cmd = r.u8();
  r.bytes(c.queued.params, kFifoBytes);
  c.queued.count = r.i32();
  c.queued.active = r.i32() != 0 ? 1 : 0;
  c.pending_dataready = r.u8() != 0 ? 1 : 0;
  c.pending_dataready_stat = r.u8();
  // Catches a reader that has drifted from the layout: the fields decoded must add up to exactly
  // the section's size.
  if (r.n != kSectionBytes) return 0;

  // Counts, indices and values that address arrays or enter arithmetic.
  bool ok = c.index_reg <= 3 && in_range(c.param_count, 0, kFifoBytes) &&
            in_range(c.response_read, 0, kFifoBytes) && in_range(c.response_count, 0, kFifoBytes) &&
            in_range(c.queued.count, 0, kFifoBytes) && in_range(c.last_sector_size, 0, kSlotBytes) &&
            in_range(c.cdda_track, 0, 99) && in_range(c.cdda_lba, 0, 0x3FFFFFFF) &&
            in_range(c.read_min, 0, 0xFFFF) && in_range(c.read_sec, 0, 0xFF) && in_range(c.read_sect, 0, 0xFF) &&
            in_range(c.disc_speed_divisor, 0, 0xFFFF) && in_range(c.game_divisor, 0, 0xFFFF) &&
            in_range(c.instant_max_per_frame, 1, 4096) && setloc_pending <= 1 &&
            in_range(c.setloc_lba, -150, 0x3FFFFFFF) && in_range(c.last_sector_lba, -150, 0x3FFFFFFF);
  // The history feeds the ADPCM predictor, whose samples are 16 bits wide, though the fields are
  // stored in 32.
  for (int32_t h : {c.xa_hist_l[0], c.xa_hist_l[1], c.xa_hist_r[0], c.xa_hist_r[1]})
    ok = ok && in_range(h, -32768, 32767);
  // Checked only for an active stream, because xa_reset leaves the coding at 0xFF, which would
  // fail the test and make a valid idle state unloadable.
  if (c.xa_stream_active)
    ok = ok && (c.xa_stream_coding & 0x30) == 0 && ((c.xa_stream_coding >> 2) & 3) <= 1;
  if (!ok) return 0;

  // The current slot becomes slot 0; the others are emptied.
  if (slot.size < 0 || slot.size > kSlotBytes) slot.size = 0;
  // A bad slot is repaired instead of refusing the state. The size is settled first because pos is
  // measured against it: with size 2048, pos 2048 means fully read and is kept, while 2049 becomes
  // 0.
  if (slot.pos < 0 || slot.pos > slot.size) slot.pos = 0;
  for (Slot& s : c.ring) s.size = s.pos = 0;
  c.ring[0] = slot;
  c.ring_read = c.ring_write = 0;
  // An owed INT1 must follow the slot to index 0, or deferred_int1_step would show the game an
  // emptied one.
  c.pending_dataready_slot = 0;
  c.pending_present_due = 0;
  c.setloc_pending = setloc_pending;

  const uint64_t now = now_cycles();
  // Delays become deadlines on the current cycle count, with 0 meaning none: at cycle 1000, a
  // delay of 300 is due at 1300.
  c.irq_present_due = irq_delay > 0 ? now + static_cast<uint64_t>(irq_delay) : 0;
  // A negative delay is raised to 0, making the command due now. Cast to unsigned as it stood, it
  // would not mean an overdue command at all.
  c.pending.due = c.pending.active ? now + static_cast<uint64_t>(std::max(armed_delay, 0)) : 0;
  // An overdue or stopped read gets no deadline, and open_timing_record then takes the current
  // cycle as the scheduled one.
  c.timing_next_due = c.reading && c.read_delay > 0 ? now + static_cast<uint64_t>(c.read_delay) : 0;
  c.accel_block_accum = 0;

  // The section has no lid fields, so the lid is rebuilt from the status byte, and only when a
  // disc image is present.
  c.lid = Lid{};
  c.lid_irq_pending = 0;
  if (g_iso != nullptr) {
    // Status 0x11, shell-open with error, means the lid was still open, so it opens again for a
    // full kLidOpenCycles. Shell-open alone, as in 0x12, means it has closed and just the latched
    // bit remains.
    if ((c.stat_reg & 0x11) == 0x11) {
      c.lid.open = 1;
      c.lid.close_due = now + kLidOpenCycles;
      c.lid.shell_latch = 1;
    } else if (c.stat_reg & 0x10) {
      c.lid.shell_latch = 1;
    }
  }
  g_cd = c;
  return 1;
}

}  // extern "C"
