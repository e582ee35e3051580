// The CD-ROM read stream: sector reads into the data FIFO, XA-ADPCM and
// CD-DA playback into the SPU's CD input, the per-sector timing, and the
// controller's step (cdrom_advance), which keeps the read stream's stages
// in this one unit so they stay inlined into it.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_env.h"
#include "devices/audio_trace.h"
#include "devices/cdrom.h"
#include "devices/cdrom_internal.h"
#include "devices/iso_reader_c.h"
#include "devices/spu.h"
#include "diag/event_ring.h"

using namespace cdrom_detail;

namespace cdrom_detail {

// ---- Streams -----------------------------------------------------------------

void xa_reset() {
  // The 0xFF identifiers are placeholders. What makes the next decoded sector start afresh is
  // xa_stream_active being 0, because read_sector_at then clears the history whatever its file,
  // channel and coding are.
  cd.xa_stream_active = 0;
  cd.xa_stream_file = cd.xa_stream_channel = cd.xa_stream_coding = 0xFF;
  cd.xa_hist_l[0] = cd.xa_hist_l[1] = cd.xa_hist_r[0] = cd.xa_hist_r[1] = 0;
}

// An INT1 still owed for an earlier sector is forgotten along with the stream. read_sector_at can
// call this in the middle of a sector, so sector_due tests cd.reading again before it arms the
// next one.
void stop_reading() {
  cd.reading = 0;
  cd.timing_next_due = 0;
  cd.pending_dataready = 0;
  cd.pending_present_due = 0;
  s_int1_owed_seq = -1;
}

// The playing bit (0x80) in stat_reg is left alone here; start_read_stream and play_cdda_sector
// clear it themselves.
void stop_cdda() {
  cd.cdda_playing = 0;
  cd.cdda_track = 0;
  cd.cdda_data_end_pending = 0;
}

// Read stream, CD-DA and XA all stop; the CD-audio input ring is emptied.
void stop_all() {
  stop_reading();
  stop_cdda();
  xa_reset();
  cd.xa_data_end_pending = 0;
  spu_cd_audio_reset();
}

}  // namespace cdrom_detail

namespace {

// Groups delivered sectors into bursts. A sector joins the latest burst when it comes within 30
// frames of that burst's last one: after frame 100, frame 130 extends it and frame 131 opens a new
// record, overwriting the oldest once the ring is full. The sum is taken in 64 bits so that it
// cannot wrap near the top of the frame counter.
void extend_burst() {
  const uint32_t frame = frame_now();
  const int32_t budget = route_active() ? route_rate() : cd.instant_max_per_frame;
  const int32_t divisor = route_active() ? 0 : cd.disc_speed_divisor;
  if (s_burst_total > 0) {
    CdromBurst& b = s_bursts[(s_burst_total - 1) % kBursts];
    if (static_cast<uint64_t>(b.last_frame) + 30 >= frame) {
      b.last_frame = frame;
      b.last_ms = host_ms();
      ++b.sectors;
      b.budget = budget;
      b.divisor = divisor;
      return;
    }
  }
  CdromBurst& b = s_bursts[s_burst_total % kBursts];
  b.first_frame = b.last_frame = frame;
  b.first_ms = b.last_ms = host_ms();
  b.sectors = 1;
  b.budget = budget;
  b.divisor = divisor;
  ++s_burst_total;
}

// Logs runs of more than 63 stereo frames that are zero in both channels, so 64 are reported and
// 63 are not. The loop goes one step past the end to flush a run that reaches the last frame; the
// i < count test keeps that step from reading the buffer.
void report_silence(const int16_t* frames, int count, uint32_t stage) {
  int run = 0;
  for (int i = 0; i <= count; ++i) {
    if (i < count && frames[2 * i] == 0 && frames[2 * i + 1] == 0) {
      ++run;
      continue;
    }
    if (run > 63) audio_trace_event(AUDIO_EV_CD_SILENCE, static_cast<uint32_t>(run), stage);
    run = 0;
  }
}

// Accepts 4-bit samples (bits 4-5 clear) at rate code 0 or 1. For example 0x05, stereo at 18900
// Hz, passes, while 0x10 fails on its sample width. cdrom_snapshot_read applies the same test to a
// saved stream, so the two must stay in step.
bool xa_coding_decodable(uint8_t coding) { return (coding & 0x30) == 0 && ((coding >> 2) & 3) <= 1; }

// Decodes, resamples, scales and pushes one XA sector; returns output frames.
int play_xa_sector(const uint8_t* raw) {
  // The buffers are static, so this must not be re-entered. A 4-bit mono sector gives the most
  // frames: 18 groups of 8 units of 28 samples, or 4032.
  static int16_t decoded[4032 * 2];
  static int16_t out[kMaxXaFrames * 2];
  const uint8_t coding = raw[19];
  const bool stereo = (coding & 1) != 0;
  const int rate = ((coding >> 2) & 3) == 1 ? 18900 : 37800;
  // The sound data start after the sync field, header and subheader, at byte 24. The history
  // arrays live in cd because ADPCM prediction runs on from one sector to the next.
  const int n = xa_decode_sector(raw + 24, stereo, cd.xa_hist_l, cd.xa_hist_r, decoded);
  report_silence(decoded, n, 0);
  const int m = xa_resample(decoded, n, rate, out, kMaxXaFrames);
  report_silence(out, m, 1);
  // Volume is applied after both silence reports, so a volume of zero is not mistaken for silence
  // on the disc or from the resampler.
  cd_apply_volume(out, m, cd.cd_decode_vol);
  spu_cd_audio_push(out, m);
  return m;
}

// Takes the sector's mode and subheader from cd.last_sector_*, so read_sector_at must fill those
// in first. The stored pointer must have at least 128 readable bytes.
void record_sector(int32_t lba, const uint8_t* stored, int32_t bytes, bool delivered, bool played, bool dropped) {
  CdromSectorRecord& r = s_sector_hist[s_sector_seq % CDROM_SECTOR_RECORDS];
  r.seq = s_sector_seq++;
  r.lba = lba;
  r.bytes = bytes;
  r.frame = frame_now();
  r.mode_reg = cd.mode_reg;
  r.raw_available = cd.last_sector_have_raw;
  r.raw_mode = cd.last_sector_raw_mode;
  r.file = cd.last_sector_xa_file;
  r.channel = cd.last_sector_xa_channel;
  r.submode = cd.last_sector_xa_submode;
  r.coding = cd.last_sector_xa_coding;
  r.delivered = delivered ? 1 : 0;
  r.played_xa = played ? 1 : 0;
  r.audio_dropped = dropped ? 1 : 0;
  r.sample_bytes = 128;
  std::memcpy(r.sample, stored, 128);
}

// Reads one sector of the read stream and delivers, plays or drops it.
}  // namespace

namespace cdrom_detail {

// Returns true when the sector went into the data ring, and false when it was played as XA or
// dropped. It neither advances the read position nor raises INT1; sector_due does both, using this
// result.
bool read_sector_at(int32_t m, int32_t s, int32_t f) {
  static uint8_t raw[2352];
  uint8_t user[2048];
  const int32_t lba = msf_to_lba(m, s, f);
  bool have_raw = false;
  if (g_iso != nullptr) {
    // The raw sector is tried first, then the user data alone, then zeros. A sector that cannot be
    // read is therefore still delivered, as zeros, and the stream keeps its pace.
    if (iso_read_raw_sector(g_iso, lba, reinterpret_cast<char*>(raw), sizeof raw)) {
      have_raw = true;
      // Mode 2 Form 1 data follow the subheader at 24; a Mode 1 sector (sync
      // field, mode byte 1) has no subheader and its data begin at 16.
      static const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
      const bool mode1 = raw[15] == 1 && std::memcmp(raw, kSync, sizeof kSync) == 0;
      std::memcpy(user, raw + (mode1 ? 16 : 24), 2048);
    } else if (!iso_read_sector(g_iso, lba, reinterpret_cast<char*>(user), sizeof user)) {
      std::memset(user, 0, sizeof user);
    }
  } else {
    std::memset(user, 0, sizeof user);
  }
  trace('S', 0, lba, 0);
  // Without a raw sector, or outside mode 2, the subheader fields stay zero. Such a sector cannot
  // count as audio or end of file, so it is delivered as data.
  const uint8_t raw_mode = have_raw ? raw[15] : 0;
  const bool mode2 = have_raw && raw_mode == 2;
  const uint8_t file = mode2 ? raw[16] : 0, channel = mode2 ? raw[17] : 0;
  const uint8_t submode = mode2 ? raw[18] : 0, coding = mode2 ? raw[19] : 0;
  // Both the audio (0x04) and real-time (0x40) bits must be set: submode 0x64 qualifies, 0x04
  // alone does not.
  const bool audio = mode2 && (submode & 0x44) == 0x44;
  const bool filter_on = (cd.mode_reg & 0x08) != 0;
  const bool filter_match = file == cd.filter_file && channel == cd.filter_channel;

  bool played = false;
  if (audio && (cd.mode_reg & 0x40) && !cd.cd_muted) {
    if (filter_on && !filter_match) {
      trace('a', 0, (file << 16) | (channel << 8) | coding, 0);
    } else if (!xa_coding_decodable(coding)) {
      trace('X', 0, (file << 16) | (channel << 8) | coding, 0);
    } else {
      // A change of file, channel or coding starts a new stream. Its first samples must not be
      // predicted from the last samples of another one, so the history is cleared.
      if (!cd.xa_stream_active || file != cd.xa_stream_file || channel != cd.xa_stream_channel ||
          coding != cd.xa_stream_coding) {
        cd.xa_hist_l[0] = cd.xa_hist_l[1] = cd.xa_hist_r[0] = cd.xa_hist_r[1] = 0;
        cd.xa_stream_active = 1;
        cd.xa_stream_file = file;
        cd.xa_stream_channel = channel;
        cd.xa_stream_coding = coding;
      }
      const int frames = play_xa_sector(raw);
      trace('A', 0, static_cast<int32_t>((uint32_t(file) << 24) | (channel << 16) | (coding << 8) | (frames / 32)), 0);
      played = true;
    }
  }
  // With the filter on, unplayed audio is swallowed, whether it failed the match, was muted or
  // could not be decoded. With the filter off, the same sector goes to the data FIFO instead.
  const bool dropped = !played && audio && filter_on;
  const bool delivered = !played && !dropped;

  // End of file (0x80) on an audio sector (0x04) owes an INT4, even if the sound itself was not
  // played; submode 0xE4 matches. sector_due sends it at once if no interrupt is pending,
  // otherwise deliver_xa_data_end does so later. Mode bit 0x02, auto-pause, also ends the stream
  // here.
  if (mode2 && (submode & 0x84) == 0x84 && (!filter_on || filter_match)) {
    cd.xa_data_end_pending = 1;
    if (cd.mode_reg & 0x02) stop_reading();
  }

  cd.last_sector_mode = cd.mode_reg;
  cd.last_sector_have_raw = have_raw ? 1 : 0;
  cd.last_sector_raw_mode = raw_mode;
  cd.last_sector_xa_file = file;
  cd.last_sector_xa_channel = channel;
  cd.last_sector_xa_submode = submode;
  cd.last_sector_xa_coding = coding;
  cd.last_sector_lba = lba;
  cd.last_sector_frame = frame_now();

  if (delivered) {
    // The index moves before the write, so ring_write names the newest filled slot, which
    // sector_due then copies to ring_read. The mask needs kSlots to be a power of two. Unread data
    // in the slot are counted as dropped and overwritten.
    const int w = (cd.ring_write + 1) & (kSlots - 1);
    Slot& slot = cd.ring[w];
    if (slot.size > 0 && slot.pos < slot.size) {
      ++cd.dropped_slots;
      trace('O', 0, slot.pos, 0);
    }
    // Mode bit 0x20 asks for the whole sector from the header on, without the 12 sync bytes;
    // otherwise the slot holds the 2048 user bytes.
    if (!(cd.mode_reg & 0x20)) {
      std::memcpy(slot.data, user, 2048);
      slot.size = 2048;
    } else if (have_raw) {
      std::memcpy(slot.data, raw + 12, kSlotBytes);
      slot.size = kSlotBytes;
    } else {
      // With no raw sector to copy, a header is rebuilt: BCD minute, second and frame, mode 2 and
      // an empty subheader, making 4 + 8 + 2048 = 2060 bytes.
      slot.data[0] = bcd(m);
      slot.data[1] = bcd(s);
      slot.data[2] = bcd(f);
      slot.data[3] = 2;
      std::memset(slot.data + 4, 0, 8);
      std::memcpy(slot.data + 12, user, 2048);
      slot.size = 2060;
    }
    slot.pos = 0;
    cd.ring_write = w;
    // The copy's tail is zeroed because the savestate writes the full kSlotBytes, which would
    // otherwise carry remains of an earlier, longer sector.
    std::memcpy(cd.last_sector_buffer, slot.data, static_cast<size_t>(slot.size));
    if (slot.size < kSlotBytes) std::memset(cd.last_sector_buffer + slot.size, 0, kSlotBytes - slot.size);
    cd.last_sector_size = slot.size;
    extend_burst();
    if (route_active()) ++s_route.sectors;
    record_sector(lba, slot.data, slot.size, true, false, false);
  } else {
    // A played or dropped sector leaves the ring untouched, so data the game has yet to read
    // survive interleaved audio.
    std::memcpy(cd.last_sector_buffer, user, 2048);
    std::memset(cd.last_sector_buffer + 2048, 0, kSlotBytes - 2048);
    cd.last_sector_size = 2048;
    trace('s', 0, static_cast<int32_t>((uint32_t(file) << 24) | (channel << 16) | (submode << 8) | coding), 0);
    record_sector(lba, user, 2048, false, played, dropped);
  }
  return delivered;
}

// Starts from the seek position and uses up the pending Setloc. CD-DA stops first, with its status
// bit, since a data read and audio play do not run together.
void start_read_stream(uint8_t cmd) {
  cd.cdda_playing = 0;
  cd.cdda_track = 0;
  cd.cdda_data_end_pending = 0;
  cd.stat_reg &= 0x7F;
  empty_ring();
  // The audio queue is flushed only when the new read has XA enabled; otherwise sound already
  // queued is left there.
  if (cd.mode_reg & 0x40) {
    xa_reset();
    spu_cd_audio_reset();
  }
  cd.setloc_pending = 0;
  cd.read_min = cd.seek_min;
  cd.read_sec = cd.seek_sec;
  cd.read_sect = cd.seek_sect;
  cd.read_cmd = cmd;
  cd.read_delay = read_period(true);
  // The same moment is kept twice: read_delay is the countdown that read_step works on, and
  // timing_next_due is the absolute cycle that open_timing_record reports as scheduled.
  cd.timing_next_due = now_cycles() + static_cast<uint64_t>(cd.read_delay);
  cd.accel_block_accum = 0;
  cd.reading = 1;
  cd.stat_reg |= 0x20;
  ++s_stream_starts;
  add_delay(kDelayRead, cd.read_delay);
  event_ring_record_aux(9, 18, static_cast<uint32_t>(cd.read_delay));
  if (psx_env_switch(&s_env_bisect)) {
    std::fprintf(stderr,
                 "velkarion: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                 "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                 static_cast<unsigned long long>(now_cycles()), interrupts_get_cycles_since_vblank(),
                 cd.read_delay, cd.mode_reg, cd.disc_speed_divisor, cmd, cd.setloc_lba, cd.read_min, cd.read_sec,
                 cd.read_sect, cd.irq_flag, irq_delay_now());
  }
}

}  // namespace cdrom_detail

namespace {

// ---- CD-DA -------------------------------------------------------------------

void play_cdda_sector() {
  // A sector that cannot be read plays as silence, so position and timing still move on.
  static int16_t pcm[588 * 2];
  if (g_iso == nullptr || !iso_read_cdda_sector(g_iso, cd.cdda_lba, reinterpret_cast<char*>(pcm), sizeof pcm))
    std::memset(pcm, 0, sizeof pcm);
  trace('d', 0, cd.cdda_lba, static_cast<uint8_t>(cd.cdda_track));
  // Mode bit 0x04 asks for position reports. One that falls due while an interrupt is pending is
  // skipped, not queued.
  if ((cd.mode_reg & 0x04) && !irq_pending()) {
    // Reports come every tenth frame and alternate between disc time and track time. With cdda_lba
    // 4370, the absolute sector is 4520 and the frame 20: 20 / 10 is even, so disc time 01:00:20
    // is sent. Ten sectors later the frame is 30, which gives track time, marked by 0x80 in the
    // seconds.
    const int32_t abs_lba = cd.cdda_lba + 150;
    const int frame = abs_lba % 75;
    if (frame % 10 == 0) {
      const int32_t start = static_cast<int32_t>(iso_cdda_track_start_lba(g_iso, cd.cdda_track));
      const uint8_t index = cd.cdda_lba >= start ? 1 : 0;
      int m, s, f;
      uint8_t sec_flag = 0;
      if ((frame / 10) & 1) {
        // In the pregap, before index 1, the difference is negative; its absolute value makes the
        // track time count down to the start.
        lba_to_msf(std::abs(cd.cdda_lba - start), &m, &s, &f);
        sec_flag = 0x80;
      } else {
        m = abs_lba / 4500;
        s = (abs_lba / 75) % 60;
        f = frame;
      }
      int peak = 0;
      // The peak is that of the left channel, taken before mute and volume. The limit is needed
      // because the absolute value of -32768 is 32768, one more than the 15-bit field holds.
      for (int i = 0; i < 588; ++i) peak = std::max(peak, std::abs(static_cast<int>(pcm[2 * i])));
      peak = std::min(peak, 0x7FFF);
      respond({cd.stat_reg, bcd(cd.cdda_track), index, bcd(m), static_cast<uint8_t>(bcd(s) | sec_flag), bcd(f),
               static_cast<uint8_t>(peak & 0xFF), static_cast<uint8_t>(peak >> 8)},
              1);
    }
  }
  // Muting sends zeros instead of skipping the push, so the SPU input still gets 588 frames for
  // each sector.
  if (cd.cd_muted) std::memset(pcm, 0, sizeof pcm);
  cd_apply_volume(pcm, 588, cd.cd_decode_vol);
  spu_cd_audio_push(pcm, 588);
  ++cd.cdda_sectors_played;
  // The period is added to what is left instead of replacing it, so a sector played 100 cycles
  // late brings the next one 100 cycles sooner and the average rate holds.
  cd.cdda_delay = sat_i32(static_cast<int64_t>(cd.cdda_delay) + kCddaPeriod);
  ++cd.cdda_lba;

  const int32_t count = iso_cdda_track_count(g_iso);
  // A track ends where the next one's pregap begins, so the pregap is played as part of the next
  // track. The last track ends with the disc's sector count.
  const int32_t end = cd.cdda_track < count
                          ? static_cast<int32_t>(iso_cdda_track_pregap_lba(g_iso, cd.cdda_track + 1))
                          : static_cast<int32_t>(iso_cdda_sector_count(g_iso));
  if (cd.cdda_lba >= end) {
    // Auto-pause (0x02), the last track or a following data track ends play and owes an INT4. The
    // playing bit is cleared first because deliver_cdda_data_end sends stat_reg as it then stands.
    // Otherwise play runs on into the next track.
    if ((cd.mode_reg & 0x02) || cd.cdda_track >= count || !iso_cdda_track_is_audio(g_iso, cd.cdda_track + 1)) {
      cd.cdda_playing = 0;
      cd.cdda_track = 0;
      cd.stat_reg &= 0x7F;
      cd.cdda_data_end_pending = 1;
    } else {
      ++cd.cdda_track;
    }
  }
}

void cdda_step(uint32_t n) {
  if (!cd.cdda_playing) return;
  cd.cdda_delay = sat_i32(static_cast<int64_t>(cd.cdda_delay) - n);
  if (cd.cdda_delay > 0) return;
  // A long step is caught up with at most 16 sectors. If that is not enough, the line below drops
  // the remaining lag and starts a full period, which bounds the work of one step.
  for (int i = 0; i < 16 && cd.cdda_delay <= 0 && cd.cdda_playing; ++i) play_cdda_sector();
  if (cd.cdda_playing && cd.cdda_delay <= 0) cd.cdda_delay = kCddaPeriod;
}

// Waits until no interrupt is pending, then sends the INT4. The flag keeps drive_idle false, so
// the test is repeated on each step until it goes out.
void deliver_cdda_data_end() {
  if (!cd.cdda_data_end_pending || irq_pending()) return;
  cd.cdda_data_end_pending = 0;
  respond({cd.stat_reg}, 4);
}

// Sends the INT4 that sector_due could not, because an interrupt was pending when the last audio
// sector was read.
void deliver_xa_data_end() {
  if (!cd.xa_data_end_pending || irq_pending()) return;
  cd.xa_data_end_pending = 0;
  respond({cd.stat_reg}, 4);
}

// ---- Read stream step --------------------------------------------------------

void open_timing_record(int32_t lba, uint64_t* seq_out) {
  // Slots are reused, so the record is cleared before it is filled. With no deadline set,
  // scheduled equals actual and the sector shows no lateness. The sequence number returned lets
  // timing_flag mark this record later.
  CdromTimingRecord& r = s_timing[s_timing_total % kTimingRecords];
  const uint64_t now = now_cycles();
  r = CdromTimingRecord{};
  r.seq = s_timing_total;
  r.scheduled = cd.timing_next_due != 0 ? cd.timing_next_due : now;
  r.actual = now;
  r.frame = frame_now();
  r.lba = lba;
  *seq_out = s_timing_total++;
}

void sector_due() {
  uint64_t seq;
  open_timing_record(msf_to_lba(cd.read_min, cd.read_sec, cd.read_sect), &seq);
  if (current_slot().size > 0 && current_slot().pos < current_slot().size) trace('O', 0, current_slot().pos, 0);
  // An unacknowledged interrupt does not stop the disc: the sector is read all the same, and its
  // INT1 is owed instead of raised.
  if (irq_pending()) {
    const bool delivered = read_sector_at(cd.read_min, cd.read_sec, cd.read_sect);
    advance_read_position();
    if (delivered) {
      cd.ring_read = cd.ring_write;
      // A CD-ROM DMA under way takes the new sector as a refill, so no INT1 is owed for it.
      if (dma_cdrom_transfer_active()) {
        timing_flag(static_cast<int64_t>(seq), CDROM_TIMING_DATA | CDROM_TIMING_DMA_REFILL);
      } else {
        // One INT1 can be owed at a time. If sectors 100 and 101 both arrive before the
        // acknowledge, the one for 100 is counted as lost and the one for 101 takes its place. The
        // read position has already advanced, hence the -1 in the trace.
        if (cd.pending_dataready) {
          ++cd.int1_lost;
          timing_flag(s_int1_owed_seq, CDROM_TIMING_REPLACED);
          trace('P', 0, msf_to_lba(cd.read_min, cd.read_sec, cd.read_sect) - 1, 0);
        }
        cd.pending_dataready = 1;
        cd.pending_dataready_stat = cd.stat_reg;
        cd.pending_dataready_slot = cd.ring_read;
        s_int1_owed_seq = static_cast<int64_t>(seq);
        ++cd.int1_deferred;
        timing_flag(static_cast<int64_t>(seq), CDROM_TIMING_DATA | CDROM_TIMING_DEFERRED);
      }
    }
  } else {
    const bool delivered = read_sector_at(cd.read_min, cd.read_sec, cd.read_sect);
    advance_read_position();
    // A data-end response takes precedence, and no INT1 is raised in the same step.
    if (cd.xa_data_end_pending) {
      cd.xa_data_end_pending = 0;
      respond({cd.stat_reg}, 4);
    } else if (delivered) {
      cd.ring_read = cd.ring_write;
      timing_flag(static_cast<int64_t>(seq), CDROM_TIMING_DATA);
      respond({cd.stat_reg}, 1);
      ++cd.dataready_fires;
      note_int1_setup(static_cast<int64_t>(seq));
    }
  }
  // read_sector_at may have stopped the stream at an end of file; arming again would leave a
  // deadline for a stream that no longer runs.
  if (!cd.reading) return;
  const int32_t period = read_period(false);
  // Lateness carries into the next period: a delay of -200 makes the next sector due 200 cycles
  // early. If more than a whole period was missed, the countdown restarts at a full one, so each
  // step reads at most one sector.
  cd.read_delay = sat_i32(static_cast<int64_t>(cd.read_delay) + period);
  if (cd.read_delay <= 0) cd.read_delay = period;
  cd.timing_next_due = now_cycles() + static_cast<uint64_t>(cd.read_delay);
  cd.accel_block_accum = 0;
}

void read_step(uint32_t n) {
  if (!cd.reading) return;
  // The consumer is behind when an INT1 is owed, or when an interrupt is unacknowledged and no DMA
  // is emptying the FIFO.
  const bool consumer_behind = cd.pending_dataready || (irq_pending() && !dma_cdrom_transfer_active());
  // While a route is active the countdown stands still until the consumer catches up, so its
  // sectors are not overwritten unread.
  if (route_active() && consumer_behind) {
    ++s_route.consumer_waits;
    s_route.consumer_wait_cycles += n;
    return;
  }
  // Held cycles add up in accel_block_accum, which goes back to zero when a sector comes due or a
  // stream starts.
  if (accel_hold(consumer_behind)) {
    cd.accel_block_accum += static_cast<int32_t>(std::min<uint32_t>(n, 0x3FFFFFFF));
    ++cd.accel_waits;
    cd.accel_wait_cycles += n;
    return;
  }
  cd.read_delay = sat_i32(static_cast<int64_t>(cd.read_delay) - n);
  if (cd.read_delay <= 0) sector_due();
}

}  // namespace

namespace cdrom_detail {

// Tells whether read_step would do no more than subtract cycles. It repeats that function's two
// hold tests, so a change to either must be made in both. DMA is ruled out first, which is why
// consumer_behind leaves it out here.
bool read_steps_only_count_down() {
  if (!cd.reading) return true;
  if (dma_cdrom_transfer_active()) return false;
  const bool consumer_behind = cd.pending_dataready || irq_pending();
  return !(route_active() && consumer_behind) && !accel_hold(consumer_behind);
}

// Gives the countdown as it would be if the devices had been stepped up to now: a delay of 5000
// with 1200 cycles outstanding gives 3800. That holds only for plain countdown steps; otherwise
// the stored value is returned. The result can be negative when a sector is overdue.
int32_t read_delay_now() {
  const uint64_t behind = psx_devices_steps_behind();
  if (behind == 0 || !cd.reading || !read_steps_only_count_down()) return cd.read_delay;
  return sat_i32(static_cast<int64_t>(cd.read_delay) - static_cast<int64_t>(std::min<uint64_t>(behind, INT32_MAX)));
}

}  // namespace cdrom_detail

namespace {

// A due time of 0 means nothing is scheduled. The time is cleared before the other tests, so it
// works once; if an interrupt is pending at that moment, the INT1 stays owed in pending_dataready.
void deferred_int1_step() {
  if (cd.pending_present_due == 0 || now_cycles() < cd.pending_present_due) return;
  cd.pending_present_due = 0;
  if (!cd.pending_dataready || irq_pending()) return;
  cd.pending_dataready = 0;
  // Shows the game the slot that this INT1 was recorded for, with the status saved at the same
  // time.
  cd.ring_read = cd.pending_dataready_slot & (kSlots - 1);
  respond({cd.pending_dataready_stat}, 1);
  ++cd.dataready_fires;
  note_int1_setup(s_int1_owed_seq);
  s_int1_owed_seq = -1;
}

}  // namespace

extern "C" {

namespace {

// Whether a step of the controller would change nothing: the lid is shut
// with no lid interrupt owed, no interrupt waits to be presented, and no
// command, queued command, deferred INT1, read, CD-DA play or data-end
// response is under way. Each part of a step below then returns at its
// first test, so the parts before it cannot wake a later one.
inline bool drive_idle() {
  // An owed INT1 without a due time does not count as work, because deferred_int1_step returns
  // until pending_present_due is set.
  return !cd.lid.open && !cd.lid_irq_pending && ((cd.irq_flag & cd.irq_enable & 7) == 0 || cd.intc_latched) &&
         !cd.pending.active && !cd.queued.active && cd.pending_present_due == 0 && !cd.reading &&
         !cd.cdda_playing && !cd.cdda_data_end_pending && !cd.xa_data_end_pending;
}

// The order matters. The owed INT1 goes out before read_step can replace it with a newer sector,
// and the data-end responses come after the steps that raise them. The lid and the interrupt line
// are handled again at the end, so what this step raised need not wait for the next call.
[[gnu::noinline]] void advance_busy(uint32_t n) {
  lid_step();
  present_cdrom_irq();
  process_pending();
  run_queued();
  deferred_int1_step();
  read_step(n);
  cdda_step(n);
  deliver_cdda_data_end();
  deliver_xa_data_end();
  lid_step();
  present_cdrom_irq();
}

}  // namespace

void cdrom_advance(uint32_t n) {
  if (!drive_idle()) advance_busy(n);
}

}  // extern "C"
