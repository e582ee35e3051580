// The CD-ROM controller: registers, commands, interrupts, timing, sector
// delivery, CD audio, the lid and disc changes.
#include "devices/cdrom.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_env.h"
#include "core/psx_generated.h"
#include "core/run_mode.h"
#include "devices/audio_trace.h"
#include "devices/cdrom_internal.h"
#include "devices/iso_reader_c.h"
#include "devices/spu.h"
#include "diag/debug_server.h"
#include "diag/event_ring.h"
#include "support/bytes.h"
#include "support/frame_count.h"

namespace cdrom_detail {

CdromState g_cd;
void* g_iso = nullptr;

}  // namespace cdrom_detail

using namespace cdrom_detail;

namespace {

// ---- Diagnostics storage -----------------------------------------------------

CdromTraceRecord s_trace[CDROM_TRACE_RECORDS];
uint64_t s_trace_seq = 0;
CdromCommandRecord s_cmd_hist[CDROM_COMMAND_RECORDS];
uint64_t s_cmd_seq = 0;
CdromSectorRecord s_sector_hist[CDROM_SECTOR_RECORDS];
uint64_t s_sector_seq = 0;

constexpr uint32_t kTimingRecords = 4096;
CdromTimingRecord s_timing[kTimingRecords];
uint64_t s_timing_total = 0;
uint64_t s_timing_reset_seq = 0;
uint64_t s_timing_reset_cycle = 0;
uint64_t s_stream_starts = 0;
int64_t s_int1_owed_seq = -1;
int64_t s_int1_setup_seq = -1;
struct DelayPair {
  uint64_t count, cycles;
};
enum { kDelayRead = 0, kDelayPause, kDelaySeek, kDelayMotor, kDelayStop };
DelayPair s_delays[5];

constexpr uint32_t kBursts = 128;
CdromBurst s_bursts[kBursts];
uint32_t s_burst_total = 0;

// ---- Warm routes -------------------------------------------------------------

struct WarmRoute {
  int32_t start;
  int32_t entries[64];
  int32_t count;
  int32_t rate;
};
WarmRoute s_routes[16];
int32_t s_route_count = 0;
struct RouteState {
  uint8_t configured;
  int32_t enabled;
  uint8_t armed;
  int32_t armed_start;
  uint8_t active;
  int32_t active_index;
  int32_t next_entry;
  int32_t last_lba;
  uint64_t matches, mismatches, sectors, consumer_waits, consumer_wait_cycles;
};
RouteState s_route;

// ---- Disc roster -------------------------------------------------------------

char s_disc_roster[8][1024];
int32_t s_disc_roster_count = 0;
int32_t s_disc_selected = 0;
// The save layer's disc scope; null tells nobody.
void (*s_disc_scope_hook)(int n) = nullptr;

PsxEnvSwitch s_env_dma_trace = {"PSX_CD_DMA_TRACE", PSX_ENV_FLAG};
PsxEnvSwitch s_env_post_load = {"PSX_POST_LOAD_PROBE", PSX_ENV_ONE};
PsxEnvSwitch s_env_bisect = {"PSX_RB_CD_BISECT", PSX_ENV_FLAG};

CdromState& cd = g_cd;

uint8_t bcd(int v) {
  if (v < 0) v = 0;
  v %= 100;
  return static_cast<uint8_t>((v / 10) * 16 + v % 10);
}
int unbcd(uint8_t b) { return b - (b >> 4) * 6; }
int32_t msf_to_lba(int32_t m, int32_t s, int32_t f) { return m * 4500 + s * 75 + f - 150; }
void lba_to_msf(int32_t lba, int* m, int* s, int* f) {
  if (lba < 0) lba = 0;
  *m = lba / 4500;
  *s = (lba / 75) % 60;
  *f = lba % 75;
}
uint32_t frame_now() { return static_cast<uint32_t>(frame_count()); }
uint64_t host_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}
int32_t clamp_delay(uint64_t due, uint64_t now) {
  if (due == 0 || due <= now) return 0;
  const uint64_t d = due - now;
  return d > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(d);
}

// Delays are i32 (a restored section may hold any value); sums saturate.
int32_t sat_i32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

bool irq_pending() { return cd.irq_flag != 0; }
bool xa_playing() { return cd.xa_stream_active != 0; }
bool route_active() { return s_route.active != 0; }
int32_t route_rate() {
  if (s_route.active_index < 0 || s_route.active_index >= s_route_count) return 32;
  return s_routes[s_route.active_index].rate;
}

// ---- Interrupts --------------------------------------------------------------

void timing_flag(int64_t seq, uint8_t flag) {
  if (seq < 0) return;
  const uint64_t s = static_cast<uint64_t>(seq);
  if (s >= s_timing_total || s_timing_total - s > kTimingRecords) return;
  s_timing[s % kTimingRecords].flags |= flag;
}

void set_irq(uint8_t type) {
  cd.irq_flag = type;
  cd.intc_latched = 0;
  ++cd.irq_generation;
  cd.irq_present_due = now_cycles() + kIrqDelay;
  trace('I', 0, type, 0);
  if ((type & cd.irq_enable & 7) == 0) trace('f', 0, type, 0);
  event_ring_record_aux(10, 19, type);
}

void respond(std::initializer_list<uint8_t> bytes, uint8_t type) {
  cd.response_count = 0;
  cd.response_read = 0;
  for (uint8_t b : bytes)
    if (cd.response_count < kFifoBytes) cd.response_fifo[cd.response_count++] = b;
  set_irq(type);
}

void present_cdrom_irq() {
  const uint64_t now = now_cycles();
  if (cd.irq_present_due > now) return;
  if ((cd.irq_flag & cd.irq_enable & 7) == 0 || cd.intc_latched) return;
  psx_irq_raise(2, cd.irq_flag);
  cd.intc_latched = 1;
  cd.intc_latched_generation = cd.irq_generation;
  event_ring_record(3, 2);
  trace('F', 0, cd.irq_flag, 0);
  if (cd.irq_flag == 1 && s_int1_setup_seq >= 0) {
    const uint64_t s = static_cast<uint64_t>(s_int1_setup_seq);
    if (s < s_timing_total && s_timing_total - s <= kTimingRecords) {
      CdromTimingRecord& r = s_timing[s % kTimingRecords];
      if (!(r.flags & CDROM_TIMING_INT1_RAISED)) {
        r.flags |= CDROM_TIMING_INT1_RAISED;
        r.int1_raised = now;
      }
    }
  }
}

void present_lid_open_irq_if_ready() {
  if (!cd.lid_irq_pending || irq_pending()) return;
  cd.stat_reg = 0x11;
  respond({0x11, 0x08}, 5);
  cd.lid_irq_pending = 0;
}

// Marks the newest timing record as the INT1 just set up.
void note_int1_setup(int64_t seq) {
  s_int1_setup_seq = seq;
  if (seq < 0) return;
  const uint64_t s = static_cast<uint64_t>(seq);
  if (s >= s_timing_total || s_timing_total - s > kTimingRecords) return;
  CdromTimingRecord& r = s_timing[s % kTimingRecords];
  r.flags |= CDROM_TIMING_INT1_SETUP;
  r.int1_setup = now_cycles();
}

// ---- Speed -------------------------------------------------------------------

int32_t speed_rule(int64_t base) {
  int64_t d;
  if (cd.disc_speed_divisor >= 1)
    d = base / cd.disc_speed_divisor;
  else
    d = kFrameCycles / std::max(1, cd.instant_max_per_frame);
  return static_cast<int32_t>(std::max<int64_t>(d, 500));
}

bool read_timing_is_real() { return (cd.mode_reg & 0x48) != 0 || xa_playing(); }

int32_t read_period(bool first) {
  const bool dbl = (cd.mode_reg & 0x80) != 0;
  const int32_t base = first ? (dbl ? 451584 : 903168) : (dbl ? 225792 : 451584);
  if (read_timing_is_real()) return base;
  if (route_active()) return std::max(500, kFrameCycles / std::max(1, route_rate()));
  return speed_rule(base);
}

int32_t real_sector_period() { return (cd.mode_reg & 0x80) ? 225792 : 451584; }

void add_delay(int which, int64_t delay) {
  s_delays[which].count++;
  s_delays[which].cycles += static_cast<uint64_t>(std::max<int64_t>(delay, 0));
}

// ---- Warm routes -------------------------------------------------------------

void route_drop() {
  s_route.active = 0;
  s_route.armed = 0;
  s_route.active_index = -1;
  s_route.armed_start = -1;
  s_route.next_entry = 0;
  s_route.last_lba = -1;
}

void route_on_setloc(int32_t lba) {
  if (!s_route.configured || !s_route.enabled) return;
  for (int i = 0; i < s_route_count; ++i) {
    if (s_routes[i].start == lba) {
      s_route.armed = 1;
      s_route.armed_start = lba;
      s_route.active = 0;
      s_route.active_index = -1;
      s_route.next_entry = 0;
      s_route.last_lba = lba;
      return;
    }
  }
  if (s_route.active) {
    if (lba == s_route.last_lba) return;
    const int idx = s_route.active_index;
    if (idx < 0 || idx >= s_route_count || s_route.next_entry >= s_routes[idx].count ||
        lba != s_routes[idx].entries[s_route.next_entry]) {
      route_drop();
      ++s_route.mismatches;
      return;
    }
    s_route.last_lba = lba;
    ++s_route.next_entry;
    return;
  }
  if (s_route.armed) {
    for (int i = 0; i < s_route_count; ++i) {
      if (s_routes[i].start == s_route.armed_start && s_routes[i].count > 0 && s_routes[i].entries[0] == lba) {
        s_route.active = 1;
        s_route.active_index = i;
        s_route.next_entry = 1;
        s_route.last_lba = lba;
        s_route.armed = 0;
        ++s_route.matches;
        return;
      }
    }
    route_drop();
    ++s_route.mismatches;
  }
}

// ---- Histories ---------------------------------------------------------------

void record_command(char kind, uint8_t command, const uint8_t* params, int count) {
  CdromCommandRecord& r = s_cmd_hist[s_cmd_seq % CDROM_COMMAND_RECORDS];
  std::memset(&r, 0, sizeof r);
  r.seq = s_cmd_seq++;
  r.cycle = now_cycles();
  r.frame = frame_now();
  r.func = g_debug_current_func_addr;
  r.store_pc = g_debug_last_store_pc;
  r.i_stat = i_stat;
  r.kind = static_cast<uint8_t>(kind);
  r.command = command;
  r.param_count = static_cast<uint8_t>(std::clamp(count, 0, 16));
  if (params != nullptr) std::memcpy(r.params, params, r.param_count);
  r.stat_reg = cd.stat_reg;
  r.request_reg = cd.request_reg;
  r.irq_enable = cd.irq_enable;
  r.irq_flag = cd.irq_flag;
  r.mode_reg = cd.mode_reg;
  r.seek_minute = cd.seek_min;
  r.seek_second = cd.seek_sec;
  r.seek_sector = cd.seek_sect;
  r.read_minute = static_cast<uint8_t>(cd.read_min);
  r.read_second = static_cast<uint8_t>(cd.read_sec);
  r.read_sector = static_cast<uint8_t>(cd.read_sect);
  r.read_cmd = cd.read_cmd;
  r.reading = cd.reading ? 1 : 0;
  r.armed_command = cd.pending.cmd;
  r.armed = cd.pending.active ? 1 : 0;
  r.queued_command = cd.queued.cmd;
  r.queued = cd.queued.active ? 1 : 0;
  r.response_count = static_cast<uint8_t>(std::clamp(cd.response_count, 0, 16));
  std::memcpy(r.response, cd.response_fifo, r.response_count);
}

void hex_list(char* out, size_t size, const uint8_t* bytes, int count) {
  if (count <= 0) {
    std::snprintf(out, size, "-");
    return;
  }
  size_t at = 0;
  out[0] = 0;
  for (int i = 0; i < count && i < 16 && at + 4 < size; ++i)
    at += static_cast<size_t>(std::snprintf(out + at, size - at, i ? ",%02x" : "%02x", bytes[i]));
}

void bisect_log(const char* tag, uint8_t command, const uint8_t* params, int count, int32_t td_lba) {
  if (!psx_run_mode_netplay_cd_trace_active()) return;
  char p[64], r[64];
  hex_list(p, sizeof p, params, count);
  hex_list(r, sizeof r, cd.response_fifo, cd.response_count);
  std::fprintf(stderr,
               "velkarion: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s "
               "irq_f=%02x mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d "
               "rMSF=%02d:%02d:%02d tracks=%d td_lba=%d resim=%d\n",
               tag, psx_run_mode_netplay_sim_tick(), static_cast<unsigned long long>(now_cycles()),
               interrupts_get_cycles_since_vblank(), command, count, p, cd.stat_reg, cd.response_count, r,
               cd.irq_flag, cd.mode_reg, cd.reading, cd.pending.active, cd.pending.stage, cd.pending.cmd,
               cd.seek_min, cd.seek_sec, cd.seek_sect, cd.setloc_lba, cd.read_min, cd.read_sec, cd.read_sect,
               cdrom_mounted_track_count(), td_lba, psx_run_mode_netplay_resimulating());
}

// ---- Data FIFO ---------------------------------------------------------------

Slot& current_slot() { return cd.ring[cd.ring_read & (kSlots - 1)]; }

void empty_ring() {
  for (Slot& s : cd.ring) s.size = s.pos = 0;
  cd.ring_write = cd.ring_read = 0;
  cd.request_reg &= 0x7F;
  cd.pending_dataready = 0;
  cd.pending_present_due = 0;
  s_int1_owed_seq = -1;
}

bool newer_slot_exists() {
  if (cd.ring_write == cd.ring_read) return false;
  const Slot& s = cd.ring[cd.ring_write & (kSlots - 1)];
  return s.size > 0 && s.pos < s.size;
}

void note_starvation() {
  if (newer_slot_exists()) ++cd.starvations;
}

// ---- Streams -----------------------------------------------------------------

void xa_reset() {
  cd.xa_stream_active = 0;
  cd.xa_stream_file = cd.xa_stream_channel = cd.xa_stream_coding = 0xFF;
  cd.xa_hist_l[0] = cd.xa_hist_l[1] = cd.xa_hist_r[0] = cd.xa_hist_r[1] = 0;
}

void stop_reading() {
  cd.reading = 0;
  cd.timing_next_due = 0;
  cd.pending_dataready = 0;
  cd.pending_present_due = 0;
  s_int1_owed_seq = -1;
}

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

void advance_read_position() {
  if (++cd.read_sect >= 75) {
    cd.read_sect = 0;
    if (++cd.read_sec >= 60) {
      cd.read_sec = 0;
      ++cd.read_min;
    }
  }
}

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

bool xa_coding_decodable(uint8_t coding) { return (coding & 0x30) == 0 && ((coding >> 2) & 3) <= 1; }

// Decodes, resamples, scales and pushes one XA sector; returns output frames.
int play_xa_sector(const uint8_t* raw) {
  static int16_t decoded[4032 * 2];
  static int16_t out[kMaxXaFrames * 2];
  const uint8_t coding = raw[19];
  const bool stereo = (coding & 1) != 0;
  const int rate = ((coding >> 2) & 3) == 1 ? 18900 : 37800;
  const int n = xa_decode_sector(raw + 24, stereo, cd.xa_hist_l, cd.xa_hist_r, decoded);
  report_silence(decoded, n, 0);
  const int m = xa_resample(decoded, n, rate, out, kMaxXaFrames);
  report_silence(out, m, 1);
  cd_apply_volume(out, m, cd.cd_decode_vol);
  spu_cd_audio_push(out, m);
  return m;
}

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
bool read_sector_at(int32_t m, int32_t s, int32_t f) {
  static uint8_t raw[2352];
  uint8_t user[2048];
  const int32_t lba = msf_to_lba(m, s, f);
  bool have_raw = false;
  if (g_iso != nullptr) {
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
  const uint8_t raw_mode = have_raw ? raw[15] : 0;
  const bool mode2 = have_raw && raw_mode == 2;
  const uint8_t file = mode2 ? raw[16] : 0, channel = mode2 ? raw[17] : 0;
  const uint8_t submode = mode2 ? raw[18] : 0, coding = mode2 ? raw[19] : 0;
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
  const bool dropped = !played && audio && filter_on;
  const bool delivered = !played && !dropped;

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
    const int w = (cd.ring_write + 1) & (kSlots - 1);
    Slot& slot = cd.ring[w];
    if (slot.size > 0 && slot.pos < slot.size) {
      ++cd.dropped_slots;
      trace('O', 0, slot.pos, 0);
    }
    if (!(cd.mode_reg & 0x20)) {
      std::memcpy(slot.data, user, 2048);
      slot.size = 2048;
    } else if (have_raw) {
      std::memcpy(slot.data, raw + 12, kSlotBytes);
      slot.size = kSlotBytes;
    } else {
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
    std::memcpy(cd.last_sector_buffer, slot.data, static_cast<size_t>(slot.size));
    if (slot.size < kSlotBytes) std::memset(cd.last_sector_buffer + slot.size, 0, kSlotBytes - slot.size);
    cd.last_sector_size = slot.size;
    extend_burst();
    if (route_active()) ++s_route.sectors;
    record_sector(lba, slot.data, slot.size, true, false, false);
  } else {
    std::memcpy(cd.last_sector_buffer, user, 2048);
    std::memset(cd.last_sector_buffer + 2048, 0, kSlotBytes - 2048);
    cd.last_sector_size = 2048;
    trace('s', 0, static_cast<int32_t>((uint32_t(file) << 24) | (channel << 16) | (submode << 8) | coding), 0);
    record_sector(lba, user, 2048, false, played, dropped);
  }
  return delivered;
}

void start_read_stream(uint8_t cmd) {
  cd.cdda_playing = 0;
  cd.cdda_track = 0;
  cd.cdda_data_end_pending = 0;
  cd.stat_reg &= 0x7F;
  empty_ring();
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

// ---- CD-DA -------------------------------------------------------------------

void play_cdda_sector() {
  static int16_t pcm[588 * 2];
  if (g_iso == nullptr || !iso_read_cdda_sector(g_iso, cd.cdda_lba, reinterpret_cast<char*>(pcm), sizeof pcm))
    std::memset(pcm, 0, sizeof pcm);
  trace('d', 0, cd.cdda_lba, static_cast<uint8_t>(cd.cdda_track));
  if ((cd.mode_reg & 0x04) && !irq_pending()) {
    const int32_t abs_lba = cd.cdda_lba + 150;
    const int frame = abs_lba % 75;
    if (frame % 10 == 0) {
      const int32_t start = static_cast<int32_t>(iso_cdda_track_start_lba(g_iso, cd.cdda_track));
      const uint8_t index = cd.cdda_lba >= start ? 1 : 0;
      int m, s, f;
      uint8_t sec_flag = 0;
      if ((frame / 10) & 1) {
        lba_to_msf(std::abs(cd.cdda_lba - start), &m, &s, &f);
        sec_flag = 0x80;
      } else {
        m = abs_lba / 4500;
        s = (abs_lba / 75) % 60;
        f = frame;
      }
      int peak = 0;
      for (int i = 0; i < 588; ++i) peak = std::max(peak, std::abs(static_cast<int>(pcm[2 * i])));
      peak = std::min(peak, 0x7FFF);
      respond({cd.stat_reg, bcd(cd.cdda_track), index, bcd(m), static_cast<uint8_t>(bcd(s) | sec_flag), bcd(f),
               static_cast<uint8_t>(peak & 0xFF), static_cast<uint8_t>(peak >> 8)},
              1);
    }
  }
  if (cd.cd_muted) std::memset(pcm, 0, sizeof pcm);
  cd_apply_volume(pcm, 588, cd.cd_decode_vol);
  spu_cd_audio_push(pcm, 588);
  ++cd.cdda_sectors_played;
  cd.cdda_delay = sat_i32(static_cast<int64_t>(cd.cdda_delay) + kCddaPeriod);
  ++cd.cdda_lba;

  const int32_t count = iso_cdda_track_count(g_iso);
  const int32_t end = cd.cdda_track < count
                          ? static_cast<int32_t>(iso_cdda_track_pregap_lba(g_iso, cd.cdda_track + 1))
                          : static_cast<int32_t>(iso_cdda_sector_count(g_iso));
  if (cd.cdda_lba >= end) {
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
  for (int i = 0; i < 16 && cd.cdda_delay <= 0 && cd.cdda_playing; ++i) play_cdda_sector();
  if (cd.cdda_playing && cd.cdda_delay <= 0) cd.cdda_delay = kCddaPeriod;
}

void deliver_cdda_data_end() {
  if (!cd.cdda_data_end_pending || irq_pending()) return;
  cd.cdda_data_end_pending = 0;
  respond({cd.stat_reg}, 4);
}

void deliver_xa_data_end() {
  if (!cd.xa_data_end_pending || irq_pending()) return;
  cd.xa_data_end_pending = 0;
  respond({cd.stat_reg}, 4);
}

// ---- Lid ---------------------------------------------------------------------

void open_lid() {
  stop_all();
  cd.stat_reg = 0x11;
  cd.lid.open = 1;
  cd.lid.close_due = now_cycles() + kLidOpenCycles;
  cd.lid.shell_latch = 1;
  cd.lid_irq_pending = 1;
  trace('O', 0, static_cast<int32_t>(kLidOpenCycles), 0);
  present_lid_open_irq_if_ready();
}

void lid_step() {
  present_lid_open_irq_if_ready();
  if (cd.lid.open && !cd.lid_irq_pending && now_cycles() >= cd.lid.close_due) {
    cd.lid.open = 0;
    cd.lid.close_due = 0;
    cd.stat_reg = static_cast<uint8_t>((cd.stat_reg & 0x0E) | 0x10 | (g_iso != nullptr ? 0x02 : 0));
    trace('w', 0, g_iso != nullptr ? 1 : 0, 0);
  }
}

// ---- Commands ----------------------------------------------------------------

int32_t pause_time() {
  int32_t p = -1;
  if (cd.reading)
    p = msf_to_lba(cd.read_min, cd.read_sec, cd.read_sect);
  else if (cd.stat_reg & 0xA0)
    p = cd.last_sector_lba;
  else
    return 5000;
  p = std::max(p, 0);
  int64_t t = static_cast<int64_t>(p) * 42596 / 4500 + 1124584;
  if (!(cd.mode_reg & 0x80)) t *= 2;
  return static_cast<int32_t>(std::min<int64_t>(t, 0x7FFFFFFF));
}

void arm(uint8_t cmd, int64_t delay) {
  cd.pending.cmd = cmd;
  cd.pending.active = 1;
  cd.pending.stage = 1;
  cd.pending.due = now_cycles() + static_cast<uint64_t>(std::max<int64_t>(delay, 0));
}

int32_t seek_target_lba() { return msf_to_lba(cd.seek_min, cd.seek_sec, cd.seek_sect); }

void cmd_play(const uint8_t* p, int count) {
  const int32_t tracks = iso_cdda_track_count(g_iso);
  int32_t track = 0;
  int32_t start = 0;
  bool explicit_track = count >= 1 && unbcd(p[0]) != 0;
  bool playable = false;
  if (explicit_track) {
    track = unbcd(p[0]);
    start = static_cast<int32_t>(iso_cdda_track_start_lba(g_iso, track));
    playable = track <= tracks && iso_cdda_track_is_audio(g_iso, track);
  } else {
    start = cd.setloc_lba >= 0 ? cd.setloc_lba : std::max(seek_target_lba(), 0);
    for (int32_t t = 1; t <= tracks; ++t)
      if (static_cast<int64_t>(iso_cdda_track_pregap_lba(g_iso, t)) <= start) track = t;
    playable = track >= 1 && iso_cdda_track_is_audio(g_iso, track);
  }
  if (!playable && explicit_track) {
    respond({static_cast<uint8_t>(cd.stat_reg | 0x01), 0x10}, 5);
    return;
  }
  stop_reading();
  if (playable) {
    xa_reset();
    spu_cd_audio_reset();
    cd.cdda_playing = 1;
    cd.cdda_track = track;
    cd.cdda_lba = start;
    cd.cdda_delay = kCddaPeriod;
    cd.cdda_data_end_pending = 0;
  }
  cd.stat_reg = static_cast<uint8_t>((cd.stat_reg & 0x1D) | 0x82);
  respond({cd.stat_reg}, 3);
}

void cmd_getloc_l() {
  int32_t lba = cd.last_sector_lba;
  if (lba < 0) lba = msf_to_lba(cd.read_min, cd.read_sec, cd.read_sect);
  const int32_t a = std::max(lba + 150, 0);
  const bool raw = cd.last_sector_lba >= 0 && cd.last_sector_have_raw;
  const bool mode2 = raw && cd.last_sector_raw_mode == 2;
  respond({bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75), static_cast<uint8_t>(raw ? cd.last_sector_raw_mode : 2),
           mode2 ? cd.last_sector_xa_file : uint8_t(0), mode2 ? cd.last_sector_xa_channel : uint8_t(0),
           mode2 ? cd.last_sector_xa_submode : uint8_t(0), mode2 ? cd.last_sector_xa_coding : uint8_t(0)},
          3);
}

void cmd_getloc_p() {
  int32_t track = 1, rel, abs_lba;
  if (cd.cdda_playing) {
    track = cd.cdda_track;
    abs_lba = cd.cdda_lba;
    rel = std::max(0, cd.cdda_lba - static_cast<int32_t>(iso_cdda_track_start_lba(g_iso, track)));
  } else {
    abs_lba = msf_to_lba(cd.read_min, cd.read_sec, cd.read_sect);
    rel = std::max(abs_lba, 0);
  }
  int rm, rs, rf;
  lba_to_msf(rel, &rm, &rs, &rf);
  const int32_t a = std::max(abs_lba + 150, 0);
  respond({bcd(track), 0x01, bcd(rm), bcd(rs), bcd(rf), bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)}, 3);
}

int32_t exec_command(uint8_t command) {
  trace('C', 0, command, 0);
  event_ring_record_aux(9, 17, command);
  if (cd.pending.active) {
    trace('X', 0, cd.pending.cmd, 0);
    cd.pending.active = 0;
  }
  uint8_t p[kFifoBytes];
  const int count = std::clamp(cd.param_count, 0, kFifoBytes);
  std::memcpy(p, cd.param_fifo, static_cast<size_t>(count));
  cd.response_count = cd.response_read = 0;
  bisect_log("ISSUE", command, p, count, -1);
  const bool disc = cdrom_has_disc() != 0;
  const uint8_t err = static_cast<uint8_t>(cd.stat_reg | 0x01);
  int32_t td_lba = -1;

  switch (command) {
    case 0x01:  // Getstat
      cd.stat_reg |= disc ? 0x02 : 0x10;
      respond({cd.stat_reg}, 3);
      if (!cd.lid.open && cd.lid.shell_latch) {
        cd.lid.shell_latch = 0;
        cd.stat_reg &= static_cast<uint8_t>(~0x10);
      }
      break;
    case 0x02:  // Setloc
      if (count >= 3) {
        const int32_t reference = cd.last_sector_lba >= 0 ? cd.last_sector_lba : seek_target_lba();
        cd.seek_min = static_cast<uint8_t>(unbcd(p[0]));
        cd.seek_sec = static_cast<uint8_t>(unbcd(p[1]));
        cd.seek_sect = static_cast<uint8_t>(unbcd(p[2]));
        cd.setloc_lba = seek_target_lba();
        cd.setloc_pending = 1;
        cd.setloc_seek_far = std::abs(cd.setloc_lba - reference) > 16 ? 1 : 0;
        route_on_setloc(cd.setloc_lba);
      }
      respond({cd.stat_reg}, 3);
      break;
    case 0x03:  // Play
      if (!disc)
        respond({err}, 5);
      else
        cmd_play(p, count);
      break;
    case 0x06:  // ReadN
    case 0x1B:  // ReadS
      if (!disc) {
        respond({err}, 5);
        break;
      }
      if (!cd.reading || (cd.setloc_pending && (cd.read_min != cd.seek_min || cd.read_sec != cd.seek_sec ||
                                                cd.read_sect != cd.seek_sect)))
        start_read_stream(command);
      else
        cd.setloc_pending = 0;
      respond({cd.stat_reg}, 3);
      break;
    case 0x07: {  // MotorOn
      if (cd.stat_reg & 0x02) {
        respond({err, 0x20}, 5);
        break;
      }
      respond({cd.stat_reg}, 3);
      const int32_t d = xa_playing() ? 30000 : speed_rule(30000);
      arm(command, d);
      add_delay(kDelayMotor, d);
      break;
    }
    case 0x08: {  // Stop
      stop_all();
      cd.stat_reg &= 0x1F;
      respond({cd.stat_reg}, 3);
      const int32_t d = speed_rule(30000);
      arm(command, d);
      add_delay(kDelayStop, d);
      break;
    }
    case 0x09: {  // Pause
      const int32_t t = pause_time();
      stop_all();
      cd.stat_reg &= 0x5F;
      respond({cd.stat_reg}, 3);
      arm(command, t);
      add_delay(kDelayPause, t);
      break;
    }
    case 0x0A:  // Init
      stop_all();
      cd.stat_reg = disc ? 0x02 : 0x10;
      respond({cd.stat_reg}, 3);
      arm(command, 131072);
      break;
    case 0x0B:
      cd.cd_muted = 1;
      respond({cd.stat_reg}, 3);
      break;
    case 0x0C:
      cd.cd_muted = 0;
      respond({cd.stat_reg}, 3);
      break;
    case 0x0D:  // Setfilter
      if (count >= 2) {
        cd.filter_file = p[0];
        cd.filter_channel = p[1];
        xa_reset();
      }
      respond({cd.stat_reg}, 3);
      break;
    case 0x0E:  // Setmode
      if (count >= 1) {
        cd.mode_reg = p[0];
        if (!(cd.mode_reg & 0x40)) {
          xa_reset();
          spu_cd_audio_reset();
        }
      }
      respond({cd.stat_reg}, 3);
      break;
    case 0x0F:
      respond({cd.stat_reg, cd.mode_reg, 0x00, cd.filter_file, cd.filter_channel}, 3);
      break;
    case 0x10:
      cmd_getloc_l();
      break;
    case 0x11:
      cmd_getloc_p();
      break;
    case 0x13: {  // GetTN
      const int32_t tracks = g_iso != nullptr ? std::max(1, cdrom_mounted_track_count()) : 1;
      respond({cd.stat_reg, 0x01, bcd(tracks)}, 3);
      break;
    }
    case 0x14: {  // GetTD
      if (!disc) {
        respond({err, 0x80}, 5);
        break;
      }
      if (count == 0 || p[0] == 0 || p[0] == 0xAA)
        td_lba = static_cast<int32_t>(iso_sector_count(g_iso));
      else
        td_lba = static_cast<int32_t>(iso_track_start_lba(g_iso, unbcd(p[0])));
      const int32_t a = td_lba + 150;
      respond({cd.stat_reg, bcd(a / 4500), bcd((a / 75) % 60)}, 3);
      break;
    }
    case 0x15:  // SeekL
    case 0x16: {  // SeekP
      if (!disc) {
        respond({static_cast<uint8_t>(cd.stat_reg | 0x05)}, 5);
        break;
      }
      stop_all();
      cd.read_min = cd.seek_min;
      cd.read_sec = cd.seek_sec;
      cd.read_sect = cd.seek_sect;
      cd.stat_reg = static_cast<uint8_t>((cd.stat_reg & 0x3F) | 0x40);
      respond({cd.stat_reg}, 3);
      const int32_t d = speed_rule(cd.setloc_seek_far ? 1806336 : 2048);
      arm(command, d);
      add_delay(kDelaySeek, d);
      break;
    }
    case 0x19:  // Test
      if (count >= 1 && p[0] == 0x20)
        respond({0x94, 0x09, 0x19, 0xC0}, 3);
      else
        respond({cd.stat_reg}, 3);
      break;
    case 0x1A:  // GetID
      respond({cd.stat_reg}, 3);
      arm(command, 33868);
      break;
    case 0x1E:  // ReadTOC
      respond({cd.stat_reg}, 3);
      arm(command, 30000000);
      break;
    default:
      respond({err}, 5);
      break;
  }
  cd.param_count = 0;
  present_cdrom_irq();
  record_command('C', command, p, count);
  bisect_log("DONE", command, p, count, td_lba);
  return td_lba;
}

void process_pending() {
  if (!cd.pending.active || now_cycles() < cd.pending.due || irq_pending()) return;
  cd.pending.active = 0;
  cd.response_count = cd.response_read = 0;
  switch (cd.pending.cmd) {
    case 0x07:
      cd.stat_reg |= 0x02;
      respond({cd.stat_reg}, 2);
      break;
    case 0x08:
      cd.stat_reg &= 0x1D;
      respond({cd.stat_reg}, 2);
      break;
    case 0x09:
      cd.stat_reg &= 0xDF;
      respond({cd.stat_reg}, 2);
      break;
    case 0x0A:
    case 0x1E:
      respond({cd.stat_reg}, 2);
      break;
    case 0x15:
    case 0x16:
      cd.stat_reg = static_cast<uint8_t>((cd.stat_reg & 0x9F) | 0x20);
      cd.setloc_seek_far = 0;
      cd.setloc_pending = 0;
      respond({cd.stat_reg}, 2);
      break;
    case 0x1A:
      if (!cdrom_has_disc())
        respond({static_cast<uint8_t>(cd.stat_reg | 0x08), 0x80}, 5);
      else
        // A licensed PAL console: the region string follows the flags.
        respond({cd.stat_reg, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'E'}, 2);
      break;
    case 0x06:
    case 0x1B:
      if (read_sector_at(cd.read_min, cd.read_sec, cd.read_sect)) {
        advance_read_position();
        cd.ring_read = cd.ring_write;
        respond({cd.stat_reg}, 1);
      } else {
        advance_read_position();
      }
      break;
    default:
      break;
  }
}

void run_queued() {
  if (!cd.queued.active || irq_pending()) return;
  cd.queued.active = 0;
  const int count = std::clamp(cd.queued.count, 0, kFifoBytes);
  std::memcpy(cd.param_fifo, cd.queued.params, static_cast<size_t>(count));
  cd.param_count = count;
  exec_command(cd.queued.cmd);
}

void write_command(uint8_t command) {
  if (!irq_pending()) {
    exec_command(command);
    return;
  }
  cd.queued.cmd = command;
  cd.queued.count = std::clamp(cd.param_count, 0, kFifoBytes);
  std::memcpy(cd.queued.params, cd.param_fifo, static_cast<size_t>(cd.queued.count));
  cd.queued.active = 1;
  cd.param_count = 0;
  trace('Q', 0, command, 0);
  record_command('Q', command, cd.queued.params, cd.queued.count);
  bisect_log("QUEUE", command, cd.queued.params, cd.queued.count, -1);
}

void acknowledge(uint8_t v) {
  const uint8_t old = cd.irq_flag;
  cd.irq_flag = static_cast<uint8_t>(old & (~v | 0xE0));
  if ((old & 0x1F) && !(cd.irq_flag & 0x1F)) {
    cd.intc_latched = 0;
    present_lid_open_irq_if_ready();
  }
  if (v & 0x40) cd.param_count = 0;
  if (cd.pending_dataready && cd.pending_present_due == 0)
    cd.pending_present_due = now_cycles() + kDeferredInt1Delay;
  process_pending();
  run_queued();
}

// ---- Read stream step --------------------------------------------------------

void open_timing_record(int32_t lba, uint64_t* seq_out) {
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
  if (irq_pending()) {
    const bool delivered = read_sector_at(cd.read_min, cd.read_sec, cd.read_sect);
    advance_read_position();
    if (delivered) {
      cd.ring_read = cd.ring_write;
      if (dma_cdrom_transfer_active()) {
        timing_flag(static_cast<int64_t>(seq), CDROM_TIMING_DATA | CDROM_TIMING_DMA_REFILL);
      } else {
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
  if (!cd.reading) return;
  const int32_t period = read_period(false);
  cd.read_delay = sat_i32(static_cast<int64_t>(cd.read_delay) + period);
  if (cd.read_delay <= 0) cd.read_delay = period;
  cd.timing_next_due = now_cycles() + static_cast<uint64_t>(cd.read_delay);
  cd.accel_block_accum = 0;
}

// Faster than real speed, a sector the guest has not taken holds the
// countdown back for at most one real-speed period.
bool accel_hold(bool consumer_behind) {
  return !xa_playing() && !(cd.mode_reg & 0x68) && cd.disc_speed_divisor != 1 && consumer_behind &&
         cd.accel_block_accum < real_sector_period();
}

void read_step(uint32_t n) {
  if (!cd.reading) return;
  const bool consumer_behind = cd.pending_dataready || (irq_pending() && !dma_cdrom_transfer_active());
  if (route_active() && consumer_behind) {
    ++s_route.consumer_waits;
    s_route.consumer_wait_cycles += n;
    return;
  }
  if (accel_hold(consumer_behind)) {
    cd.accel_block_accum += static_cast<int32_t>(std::min<uint32_t>(n, 0x3FFFFFFF));
    ++cd.accel_waits;
    cd.accel_wait_cycles += n;
    return;
  }
  cd.read_delay = sat_i32(static_cast<int64_t>(cd.read_delay) - n);
  if (cd.read_delay <= 0) sector_due();
}

void deferred_int1_step() {
  if (cd.pending_present_due == 0 || now_cycles() < cd.pending_present_due) return;
  cd.pending_present_due = 0;
  if (!cd.pending_dataready || irq_pending()) return;
  cd.pending_dataready = 0;
  cd.ring_read = cd.pending_dataready_slot & (kSlots - 1);
  respond({cd.pending_dataready_stat}, 1);
  ++cd.dataready_fires;
  note_int1_setup(s_int1_owed_seq);
  s_int1_owed_seq = -1;
}

void boost_caps() {
  const uint64_t now = now_cycles();
  const bool log = psx_env_switch(&s_env_post_load) != 0;
  if (cd.pending.active && cd.pending.due > now + 4096) {
    if (log)
      std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", cd.pending.cmd,
                   clamp_delay(cd.pending.due, now), 4096);
    cd.pending.due = now + 4096;
  }
  if (cd.reading && !xa_playing() && cd.read_delay > 4096) {
    if (log) std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", cd.read_delay, 4096);
    cd.read_delay = 4096;
    cd.timing_next_due = now + 4096;
  }
  if (cd.irq_present_due > now + 4096) cd.irq_present_due = now + 4096;
}

void reset_diagnostics() {
  s_trace_seq = s_cmd_seq = s_sector_seq = 0;
  s_timing_total = s_timing_reset_seq = 0;
  s_timing_reset_cycle = now_cycles();
  s_stream_starts = 0;
  s_int1_owed_seq = s_int1_setup_seq = -1;
  std::memset(s_delays, 0, sizeof s_delays);
  s_burst_total = 0;
}

}  // namespace

// ---- Shared helpers ----------------------------------------------------------

namespace cdrom_detail {

uint64_t now_cycles() { return psx_cycle_count; }

int slot_has_unread() {
  const Slot& s = current_slot();
  return s.size > 0 && s.pos < s.size ? 1 : 0;
}

int32_t armed_delay_now() { return cd.pending.active ? clamp_delay(cd.pending.due, now_cycles()) : 0; }
int32_t irq_delay_now() { return clamp_delay(cd.irq_present_due, now_cycles()); }

void trace(char kind, int32_t a, int32_t b, uint8_t c) {
  CdromTraceRecord& r = s_trace[s_trace_seq % CDROM_TRACE_RECORDS];
  r.seq = s_trace_seq++;
  r.a = a;
  r.b = b;
  r.func = g_debug_current_func_addr;
  r.store_pc = g_debug_last_store_pc;
  r.frame = frame_now();
  r.i_stat = i_stat;
  r.kind = static_cast<uint8_t>(kind);
  r.c = c;
  r.index_reg = cd.index_reg;
  r.stat_reg = cd.stat_reg;
  r.irq_enable = cd.irq_enable;
  r.irq_flag = cd.irq_flag;
  r.param_count = static_cast<uint8_t>(cd.param_count);
  r.response_pos = static_cast<uint8_t>(cd.response_read);
  r.response_count = static_cast<uint8_t>(cd.response_count);
  r.slot_has_unread = static_cast<uint8_t>(slot_has_unread());
  r.request_reg = cd.request_reg;
  r.mode_reg = cd.mode_reg;
  r.armed_command = cd.pending.cmd;
  r.armed = cd.pending.active ? 1 : 0;
  r.reading = cd.reading ? 1 : 0;
  r.read_cmd = cd.read_cmd;
  r.slot_pos = current_slot().pos;
  r.slot_size = current_slot().size;
  r.armed_delay = armed_delay_now();
  r.read_delay = cd.read_delay;
}

}  // namespace cdrom_detail

// ---- Public interface --------------------------------------------------------

extern "C" {

void cdrom_init(const char* image_path) {
  std::memset(cd.param_fifo, 0, sizeof cd.param_fifo);
  std::memset(cd.response_fifo, 0, sizeof cd.response_fifo);
  cd.param_count = cd.response_read = cd.response_count = 0;
  for (Slot& s : cd.ring) {
    std::memset(s.data, 0, sizeof s.data);
    s.size = s.pos = 0;
  }
  cd.ring_write = cd.ring_read = 0;
  cd.pending_dataready = cd.pending_dataready_stat = 0;
  cd.pending_dataready_slot = 0;
  cd.pending_present_due = 0;
  std::memset(cd.last_sector_buffer, 0, sizeof cd.last_sector_buffer);
  cd.last_sector_lba = -1;
  cd.last_sector_size = 0;
  cd.last_sector_frame = 0;
  cd.last_sector_mode = cd.last_sector_have_raw = cd.last_sector_raw_mode = 0;
  cd.last_sector_xa_file = cd.last_sector_xa_channel = cd.last_sector_xa_submode = cd.last_sector_xa_coding = 0;
  cd.disc_speed_divisor = 1;
  if (cd.instant_max_per_frame < 1 || cd.instant_max_per_frame > 4096) cd.instant_max_per_frame = 32;
  cd.index_reg = 0;
  cd.request_reg = 0;
  cd.irq_enable = 0x1F;
  cd.irq_flag = 0;
  cd.lid = Lid{};
  cd.lid_irq_pending = 0;
  cd.intc_latched = 0;
  cd.irq_generation = cd.intc_latched_generation = 0;
  cd.irq_present_due = 0;
  cd.reading = 0;
  cd.read_cmd = 0;
  cd.read_delay = 0;
  cd.read_min = cd.read_sec = cd.read_sect = 0;
  cd.timing_next_due = 0;
  cd.accel_block_accum = 0;
  cd.boost_vblanks = 0;
  stop_cdda();
  cd.cdda_lba = cd.cdda_delay = 0;
  cd.cdda_sectors_played = 0;
  xa_reset();
  cd.xa_data_end_pending = 0;
  cd.mode_reg = cd.filter_file = cd.filter_channel = cd.cd_muted = 0;
  cd.pending = Armed{};
  cd.queued = Queued{};
  cd.seek_min = cd.seek_sec = cd.seek_sect = 0;
  cd.setloc_lba = -1;
  cd.setloc_pending = 0;
  cd.setloc_seek_far = 0;
  cd.int1_deferred = cd.int1_lost = cd.starvations = cd.dropped_slots = cd.accel_waits = cd.accel_wait_cycles = 0;
  cd.dataready_fires = 0;
  s_route_count = 0;
  s_route = RouteState{};
  route_drop();
  spu_cd_audio_reset();
  reset_diagnostics();
  if (image_path != nullptr) {
    if (g_iso != nullptr) iso_close(g_iso);
    g_iso = iso_open(image_path);
  }
  cd.stat_reg = g_iso == nullptr ? 0x10 : 0x02;
  trace('N', 0, g_iso != nullptr ? 1 : 0, 0);
}

int cdrom_has_disc(void) { return g_iso != nullptr && !cd.lid.open ? 1 : 0; }

uint8_t cdrom_read(uint32_t addr) {
  uint8_t v = 0;
  switch (addr) {
    case 0x1F801800:
      v = static_cast<uint8_t>(cd.index_reg & 3);
      if (cd.param_count == 0) v |= 0x08;
      if (cd.param_count < kFifoBytes) v |= 0x10;
      if (cd.response_read < cd.response_count) v |= 0x20;
      if ((cd.request_reg & 0x80) && slot_has_unread()) v |= 0x40;
      if (cd.queued.active) v |= 0x80;
      break;
    case 0x1F801801:
      if (cd.response_read < cd.response_count) v = cd.response_fifo[cd.response_read++];
      break;
    case 0x1F801802: {
      Slot& s = current_slot();
      if ((cd.request_reg & 0x80) && s.pos < s.size)
        v = s.data[s.pos++];
      else if (cd.request_reg & 0x80)
        note_starvation();
      break;
    }
    case 0x1F801803:
      v = (cd.index_reg & 1) ? static_cast<uint8_t>(cd.irq_flag | 0xE0) : cd.irq_enable;
      break;
    default:
      break;
  }
  trace('R', static_cast<int32_t>(addr), v, 1);
  return v;
}

void cdrom_write(uint32_t addr, uint32_t value) {
  const uint8_t v = static_cast<uint8_t>(value);
  trace('W', static_cast<int32_t>(addr), v, 1);
  const int bank = cd.index_reg & 3;
  switch (addr) {
    case 0x1F801800:
      cd.index_reg = v & 3;
      break;
    case 0x1F801801:
      if (bank == 0)
        write_command(v);
      else if (bank == 3)
        cd.cd_pending_vol[3] = v;
      break;
    case 0x1F801802:
      if (bank == 0) {
        if (cd.param_count < kFifoBytes) cd.param_fifo[cd.param_count++] = v;
      } else if (bank == 1) {
        cd.irq_enable = v & 0x1F;
      } else if (bank == 2) {
        cd.cd_pending_vol[0] = v;
      } else {
        cd.cd_pending_vol[2] = v;
      }
      break;
    case 0x1F801803:
      if (bank == 0) {
        cd.request_reg = v;
        if (!(v & 0x80)) current_slot().pos = 0;
      } else if (bank == 1) {
        acknowledge(v);
      } else if (bank == 2) {
        cd.cd_pending_vol[1] = v;
      } else if (v & 0x20) {
        std::memcpy(cd.cd_decode_vol, cd.cd_pending_vol, 4);
      }
      break;
    default:
      break;
  }
  present_cdrom_irq();
}

namespace {

// Whether a step of the controller would change nothing: the lid is shut
// with no lid interrupt owed, no interrupt waits to be presented, and no
// command, queued command, deferred INT1, read, CD-DA play or data-end
// response is under way. Each part of a step below then returns at its
// first test, so the parts before it cannot wake a later one.
inline bool drive_idle() {
  return !cd.lid.open && !cd.lid_irq_pending && ((cd.irq_flag & cd.irq_enable & 7) == 0 || cd.intc_latched) &&
         !cd.pending.active && !cd.queued.active && cd.pending_present_due == 0 && !cd.reading &&
         !cd.cdda_playing && !cd.cdda_data_end_pending && !cd.xa_data_end_pending;
}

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

uint32_t cdrom_cycles_to_irq(uint32_t mask) {
  if (!(mask & 0x04)) return 0xFFFFFFFFu;
  const uint64_t now = now_cycles();
  uint64_t best = 0xFFFFFFFFull;
  auto until = [&](uint64_t due) { return due > now ? std::min<uint64_t>(due - now, 0x7FFFFFFF) : 0; };
  if (cd.irq_flag != 0 && (cd.irq_flag & cd.irq_enable & 7) && !cd.intc_latched)
    best = std::min(best, until(cd.irq_present_due));
  if (cd.pending.active) {
    const uint64_t t = until(cd.pending.due);
    if (t > 0 || !irq_pending()) best = std::min(best, t);
  }
  if (cd.pending_present_due != 0) best = std::min(best, until(cd.pending_present_due));
  if (cd.reading) {
    // A delay that is not positive (only a restored section holds one) is due.
    const bool consumer_behind = cd.pending_dataready || (irq_pending() && !dma_cdrom_transfer_active());
    if (!(route_active() && consumer_behind)) {
      int64_t due = std::max(cd.read_delay, 0);
      if (due == 0 && accel_hold(consumer_behind))
        due = std::max<int64_t>(1, real_sector_period() - cd.accel_block_accum);
      best = std::min<uint64_t>(best, static_cast<uint64_t>(due));
    }
  }
  if (cd.cdda_playing) best = std::min<uint64_t>(best, cd.cdda_delay > 0 ? static_cast<uint64_t>(cd.cdda_delay) : 0);
  if (cd.lid.open && !cd.lid_irq_pending) best = std::min(best, until(cd.lid.close_due));
  // Work that waits only for the line to be free.
  if (!irq_pending() && (cd.cdda_data_end_pending || cd.xa_data_end_pending || cd.lid_irq_pending || cd.queued.active))
    best = 0;
  return static_cast<uint32_t>(best);
}

int cdrom_registers_quiet(void) { return !cd.reading && !cd.cdda_playing ? 1 : 0; }

// Guest time itself belongs to the clock; the tick only steps the controller.
void cdrom_tick(void) { cdrom_advance(33868); }

// The host-side settings below change the controller's timing from outside
// the service loop: each marks the device schedule changed, so the next sync
// asks the controller for its next event again.
void cdrom_set_speed(int32_t divisor) {
  cd.disc_speed_divisor = std::max(0, divisor);
  psx_devices_note_changed();
}
void cdrom_set_game_speed(int32_t divisor) {
  cd.game_divisor = std::max(0, divisor);
  psx_devices_note_changed();
}
void cdrom_notify_game_started(void) {
  cd.disc_speed_divisor = cd.game_divisor;
  psx_devices_note_changed();
}
void cdrom_set_instant_rate(int32_t n) {
  cd.instant_max_per_frame = std::clamp(n, 1, 4096);
  psx_devices_note_changed();
}
int32_t cdrom_get_instant_rate(void) { return cd.instant_max_per_frame; }

void cdrom_register_warm_route(int32_t start, const int32_t* entries, uint32_t count, int32_t rate) {
  if (s_route_count >= 16 || count < 1 || count > 64 || start < 0 || entries == nullptr) return;
  WarmRoute& r = s_routes[s_route_count++];
  r.start = start;
  std::memcpy(r.entries, entries, count * sizeof(int32_t));
  r.count = static_cast<int32_t>(count);
  r.rate = std::clamp(rate, 1, 4096);
  s_route.configured = 1;
  s_route.enabled = 1;
  route_drop();
  psx_devices_note_changed();
}

void cdrom_warm_route_set_enabled(int enabled) {
  s_route.enabled = enabled ? 1 : 0;
  if (!enabled) route_drop();
  psx_devices_note_changed();
}

void cdrom_accelerate_after_savestate(void) {
  cd.boost_vblanks = 180;
  boost_caps();
  psx_devices_note_changed();
  if (psx_env_switch(&s_env_post_load))
    std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", 180, 4096);
}

void cdrom_savestate_boost_vblank(void) {
  if (cd.boost_vblanks <= 0) return;
  boost_caps();
  --cd.boost_vblanks;
}

int cdrom_savestate_cd_wait_active(void) {
  return cd.boost_vblanks > 0 && (cd.pending.active || cdrom_data_read_active()) ? 1 : 0;
}

int32_t cdrom_savestate_boost_vblanks_remaining(void) { return cd.boost_vblanks; }

void cdrom_resync_deadlines_after_restore(void) {
  cd.timing_next_due = cd.reading && cd.read_delay > 0 ? now_cycles() + static_cast<uint64_t>(cd.read_delay) : 0;
  cd.lid = Lid{};
  cd.lid_irq_pending = 0;
}

int cdrom_load_in_progress(void) {
  if (xa_playing()) return 0;
  if (cd.reading) return 1;
  if (s_burst_total == 0) return 0;
  const CdromBurst& b = s_bursts[(s_burst_total - 1) % kBursts];
  return static_cast<uint64_t>(b.last_frame) + 30 >= frame_now() ? 1 : 0;
}

int cdrom_data_read_active(void) { return cd.reading && !xa_playing() ? 1 : 0; }

int cdrom_dma_ready(void) {
  const Slot& s = current_slot();
  return (cd.request_reg & 0x80) && s.size - s.pos >= 4 ? 1 : 0;
}

uint32_t cdrom_dma_read(void) {
  Slot& s = current_slot();
  if (!cdrom_dma_ready()) {
    if (cd.request_reg & 0x80) note_starvation();
    return 0;
  }
  const uint32_t w = psx_get_le32(s.data + s.pos);
  s.pos += 4;
  if (psx_env_switch(&s_env_dma_trace)) trace('D', 0, static_cast<int32_t>(w), 4);
  return w;
}

uint32_t cdrom_dma_sector_word_count(void) {
  const Slot& s = current_slot();
  const int32_t size = s.size > 0 ? s.size : ((cd.mode_reg & 0x20) ? 2340 : 2048);
  return static_cast<uint32_t>(size + 3) / 4;
}

int cdrom_xa_stream_active(void) { return xa_playing() ? 1 : 0; }
int cdrom_fmv_stream_pending(void) { return xa_playing() || (cd.reading && (cd.mode_reg & 0x68)) ? 1 : 0; }
int32_t cdrom_get_delivered_lba(void) { return cd.last_sector_lba; }
int32_t cdrom_get_setloc_lba(void) { return cd.setloc_lba; }

// The lid opens from outside the guest (the key binding, the debugger): the
// close and the lid interrupt are new controller events.
void debug_force_cd_reinsert(void) {
  open_lid();
  psx_devices_note_changed();
}

void cdrom_disc_roster_set(const char** paths, uint32_t count, int32_t selected) {
  s_disc_roster_count = 0;
  for (auto& p : s_disc_roster) p[0] = 0;
  for (uint32_t i = 0; paths != nullptr && i < count && i < 8; ++i) {
    if (paths[i] == nullptr) continue;
    const size_t len = std::strlen(paths[i]);
    if (len > 1023) continue;
    std::memcpy(s_disc_roster[s_disc_roster_count], paths[i], len + 1);
    ++s_disc_roster_count;
  }
  s_disc_selected = selected >= 1 && selected <= s_disc_roster_count ? selected : 0;
}

int32_t cdrom_disc_roster_count(void) { return s_disc_roster_count; }
void cdrom_set_disc_scope_hook(void (*hook)(int n)) { s_disc_scope_hook = hook; }
int32_t cdrom_disc_selected(void) { return s_disc_selected; }
const char* cdrom_disc_roster_path(int32_t n) {
  return n >= 1 && n <= s_disc_roster_count ? s_disc_roster[n - 1] : nullptr;
}

int cdrom_disc_select(int32_t n) {
  if (n < 1 || n > s_disc_roster_count || s_disc_roster[n - 1][0] == 0) return 0;
  open_lid();
  if (g_iso != nullptr) iso_close(g_iso);
  g_iso = iso_open(s_disc_roster[n - 1]);
  if (g_iso == nullptr) {
    s_disc_selected = 0;
    psx_devices_note_changed();
    return 0;
  }
  empty_ring();
  cd.last_sector_lba = -1;
  cd.last_sector_size = 0;
  cd.setloc_lba = -1;
  route_drop();
  s_disc_selected = n;
  if (s_disc_scope_hook != nullptr) s_disc_scope_hook(s_disc_roster_count >= 2 ? n : 0);
  trace('M', n, 1, 0);
  psx_devices_note_changed();
  return 1;
}

int32_t cdrom_mounted_sector_count(void) {
  return g_iso != nullptr ? static_cast<int32_t>(std::min<uint32_t>(iso_sector_count(g_iso), 0x7FFFFFFF)) : 0;
}
int32_t cdrom_mounted_track_count(void) { return g_iso != nullptr ? iso_track_count(g_iso) : 0; }

// ---- Diagnostics -------------------------------------------------------------

void cdrom_debug_snapshot(CdromDebugSnapshot* out) {
  if (out == nullptr) return;
  *out = CdromDebugSnapshot{};
  const Slot& s = current_slot();
  out->trace_seq = s_trace_seq;
  out->index_reg = cd.index_reg;
  out->stat_reg = cd.stat_reg;
  out->request_reg = cd.request_reg;
  out->irq_enable = cd.irq_enable;
  out->irq_flag = cd.irq_flag;
  out->mode_reg = cd.mode_reg;
  out->seek_minute = cd.seek_min;
  out->seek_second = cd.seek_sec;
  out->seek_sector = cd.seek_sect;
  out->armed_command = cd.pending.cmd;
  out->queued_command = cd.queued.cmd;
  out->queued_active = cd.queued.active ? 1 : 0;
  out->queued_count = static_cast<uint8_t>(cd.queued.count);
  out->disc_present = cdrom_has_disc();
  out->param_count = cd.param_count;
  out->response_pos = cd.response_read;
  out->response_count = cd.response_count;
  out->slot_pos = s.pos;
  out->slot_has_unread = slot_has_unread();
  out->slot_size = s.size;
  out->reading = cd.reading;
  out->read_minute = cd.read_min;
  out->read_second = cd.read_sec;
  out->read_sector = cd.read_sect;
  out->read_cmd = cd.read_cmd;
  out->filter_file = cd.filter_file;
  out->filter_channel = cd.filter_channel;
  out->cd_muted = cd.cd_muted;
  out->read_delay = cd.read_delay;
  out->irq_delay = irq_delay_now();
  out->armed = cd.pending.active;
  out->armed_delay = armed_delay_now();
  out->armed_stage = cd.pending.stage;
  out->divisor = cd.disc_speed_divisor;
  out->i_stat = static_cast<int32_t>(i_stat);
  out->last_lba = cd.last_sector_lba;
  out->last_size = cd.last_sector_size;
  out->last_frame = static_cast<int32_t>(cd.last_sector_frame);
  out->last_mode = cd.last_sector_mode;
  out->last_raw_available = cd.last_sector_have_raw;
  out->int1_deferred = cd.int1_deferred;
  out->int1_lost = cd.int1_lost;
  out->starvations = cd.starvations;
  out->dropped_slots = cd.dropped_slots;
  out->accel_waits = cd.accel_waits;
  out->accel_wait_cycles = cd.accel_wait_cycles;
  out->int1_owed = cd.pending_dataready;
}

uint64_t cdrom_debug_get_trace(const CdromTraceRecord** out) {
  if (out != nullptr) *out = s_trace;
  return s_trace_seq;
}
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** out) {
  if (out != nullptr) *out = s_cmd_hist;
  return s_cmd_seq;
}
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** out) {
  if (out != nullptr) *out = s_sector_hist;
  return s_sector_seq;
}
void cdrom_debug_clear_trace(void) {
  std::memset(s_trace, 0, sizeof s_trace);
  s_trace_seq = 0;
}
void cdrom_debug_clear_command_history(void) {
  std::memset(s_cmd_hist, 0, sizeof s_cmd_hist);
  s_cmd_seq = 0;
}
void cdrom_debug_clear_sector_history(void) {
  std::memset(s_sector_hist, 0, sizeof s_sector_hist);
  s_sector_seq = 0;
}

uint32_t cdrom_debug_copy_last_sector(uint32_t pos, uint32_t len, uint8_t* dst, CdromLastSectorInfo* info) {
  if (info != nullptr) {
    *info = CdromLastSectorInfo{};
    info->slot_has_unread = slot_has_unread();
    info->slot_pos = current_slot().pos;
    info->slot_size = current_slot().size;
    info->last_lba = cd.last_sector_lba;
    info->last_size = cd.last_sector_size;
    info->last_frame = static_cast<int32_t>(cd.last_sector_frame);
    info->last_mode = cd.last_sector_mode;
    info->last_raw_available = cd.last_sector_have_raw;
  }
  if (dst == nullptr || cd.last_sector_size <= 0 || pos >= static_cast<uint32_t>(cd.last_sector_size)) return 0;
  const uint32_t n = std::min(len, static_cast<uint32_t>(cd.last_sector_size) - pos);
  std::memcpy(dst, cd.last_sector_buffer + pos, n);
  return n;
}

uint32_t cdrom_get_bursts(CdromBurst* out, uint32_t max) {
  if (out == nullptr) return 0;
  const uint32_t n = std::min({max, kBursts, s_burst_total});
  for (uint32_t i = 0; i < n; ++i) out[i] = s_bursts[(s_burst_total - 1 - i) % kBursts];
  return n;
}
uint32_t cdrom_get_burst_total(void) { return s_burst_total; }

uint32_t g_cd_overwrite_count = 0, g_cd_overwrite_first_prev = 0, g_cd_overwrite_first_new = 0,
         g_cd_overwrite_first_frame = 0, g_cd_overwrite_last_prev = 0, g_cd_overwrite_last_new = 0,
         g_cd_overwrite_last_frame = 0;

void cdrom_timing_reset(void) {
  s_timing_reset_seq = s_timing_total;
  s_timing_reset_cycle = now_cycles();
  s_stream_starts = 0;
  std::memset(s_delays, 0, sizeof s_delays);
}

uint64_t cdrom_timing_total(void) { return s_timing_total; }

int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out) {
  if (seq >= s_timing_total || s_timing_total - seq > kTimingRecords) return 0;
  const CdromTimingRecord& r = s_timing[seq % kTimingRecords];
  if (r.seq != seq) return 0;
  if (out != nullptr) *out = r;
  return 1;
}

int cdrom_timing_stats_json(char* buf, size_t size) {
  const uint64_t records = s_timing_total - s_timing_reset_seq;
  const uint64_t dropped = records > kTimingRecords ? records - kTimingRecords : 0;
  const uint64_t first = s_timing_total - std::min<uint64_t>(records, kTimingRecords);
  uint64_t data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {};
  uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, exp_over = 0;
  uint64_t pended = 0, lost = 0, refills = 0, earliest = UINT64_MAX, latest = 0;
  for (uint64_t s = first; s < s_timing_total; ++s) {
    const CdromTimingRecord& r = s_timing[s % kTimingRecords];
    if (!(r.flags & CDROM_TIMING_DATA)) continue;
    ++data;
    earliest = std::min(earliest, r.scheduled);
    latest = std::max(latest, r.actual);
    if (r.actual == r.scheduled) {
      ++exact;
    } else if (r.actual < r.scheduled) {
      ++early;
    } else {
      ++late;
      const uint64_t l = r.actual - r.scheduled;
      late_sum += l;
      late_max = std::max(late_max, l);
    }
    const uint64_t l = r.actual > r.scheduled ? r.actual - r.scheduled : 0;
    bins[l == 0 ? 0 : l <= 64 ? 1 : l <= 1024 ? 2 : l <= 5000 ? 3 : 4]++;
    if (r.flags & CDROM_TIMING_INT1_SETUP) {
      ++armed;
      const uint64_t d = r.int1_setup > r.actual ? r.int1_setup - r.actual : 0;
      arm_sum += d;
      arm_max = std::max(arm_max, d);
    }
    if (r.flags & CDROM_TIMING_INT1_RAISED) {
      ++exposed;
      const uint64_t d = r.int1_raised > r.actual ? r.int1_raised - r.actual : 0;
      exp_sum += d;
      exp_max = std::max(exp_max, d);
      if (d > 451584) ++exp_over;
    }
    if (r.flags & CDROM_TIMING_DEFERRED) ++pended;
    if (r.flags & CDROM_TIMING_REPLACED) ++lost;
    if (r.flags & CDROM_TIMING_DMA_REFILL) ++refills;
  }
  const uint64_t span = data > 0 && latest > earliest ? latest - earliest : 0;
  uint64_t upper = 0;
  for (const DelayPair& d : s_delays) upper += d.cycles;
  auto ull = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  return std::snprintf(
      buf, buf != nullptr ? size : 0,
      "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
      "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
      "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
      "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
      "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
      "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,\"read_start_cycles\":%llu,"
      "\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,\"seek_cycles\":%llu,\"motor_count\":%llu,"
      "\"motor_cycles\":%llu,\"stop_count\":%llu,\"stop_cycles\":%llu,\"latency_upper_cycles\":%llu",
      ull(s_stream_starts), ull(records), ull(dropped), ull(data), ull(exact), ull(early), ull(late),
      ull(late ? late_sum / late : 0), ull(late_max), ull(bins[0]), ull(bins[1]), ull(bins[2]), ull(bins[3]),
      ull(bins[4]), ull(armed), ull(armed ? arm_sum / armed : 0), ull(arm_max), ull(exposed),
      ull(exposed ? exp_sum / exposed : 0), ull(exp_max), ull(exp_over), ull(pended), ull(lost), ull(refills),
      ull(span), ull(now_cycles() - std::min(now_cycles(), s_timing_reset_cycle)), ull(s_delays[kDelayRead].count),
      ull(s_delays[kDelayRead].cycles), ull(s_delays[kDelayPause].count), ull(s_delays[kDelayPause].cycles),
      ull(s_delays[kDelaySeek].count), ull(s_delays[kDelaySeek].cycles), ull(s_delays[kDelayMotor].count),
      ull(s_delays[kDelayMotor].cycles), ull(s_delays[kDelayStop].count), ull(s_delays[kDelayStop].cycles),
      ull(upper));
}

uint64_t cdrom_get_dataready_fires(void) { return cd.dataready_fires; }

int cdrom_warm_route_stats_json(char* buf, size_t size) {
  if (buf == nullptr || size == 0) return 0;
  int32_t arm_lba = -1, entries = 0, rate = 0;
  const int idx = s_route.active && s_route.active_index >= 0 && s_route.active_index < s_route_count
                      ? s_route.active_index
                      : (s_route_count > 0 ? 0 : -1);
  if (idx >= 0) {
    arm_lba = s_routes[idx].start;
    entries = s_routes[idx].count;
    rate = s_routes[idx].rate;
  }
  auto ull = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  return std::snprintf(buf, size,
                       "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,"
                       "\"active_route\":%d,\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,"
                       "\"matches\":%llu,\"mismatches\":%llu,\"sectors\":%llu,\"consumer_waits\":%llu,"
                       "\"consumer_wait_cycles\":%llu",
                       s_route.configured, s_route.enabled, s_route.armed, s_route.active, s_route_count,
                       s_route.active ? s_route.active_index : -1, arm_lba, entries, s_route.next_entry, rate,
                       ull(s_route.matches), ull(s_route.mismatches), ull(s_route.sectors),
                       ull(s_route.consumer_waits), ull(s_route.consumer_wait_cycles));
}

}  // extern "C"
