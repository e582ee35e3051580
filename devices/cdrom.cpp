// The CD-ROM controller: its registers, interrupts and responses, the
// speed rule, warm routes, the lid and disc changes, and the diagnostics the
// debugger reads. The command set is in cdrom_commands.cpp, the read stream
// (sectors, XA and CD-DA) in cdrom_read.cpp; the state they share is in
// cdrom_internal.h.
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
#include "diag/debug_trace.h"
#include "diag/event_ring.h"
#include "support/bytes.h"
#include "support/frame_count.h"

namespace cdrom_detail {

CdromState g_cd;
void* g_iso = nullptr;

// ---- Diagnostics storage -----------------------------------------------------

CdromTraceRecord s_trace[CDROM_TRACE_RECORDS];
// Counts the records written since the last clear. The next one goes to this number modulo
// CDROM_TRACE_RECORDS, so the array is a ring whose newest entry is at the number minus one. The
// command and sector counters work the same way.
uint64_t s_trace_seq = 0;
CdromCommandRecord s_cmd_hist[CDROM_COMMAND_RECORDS];
uint64_t s_cmd_seq = 0;
CdromSectorRecord s_sector_hist[CDROM_SECTOR_RECORDS];
uint64_t s_sector_seq = 0;

CdromTimingRecord s_timing[kTimingRecords];
// Grows by number, not by slot: record n sits at n % kTimingRecords and can still be read while
// s_timing_total - n is at most kTimingRecords.
uint64_t s_timing_total = 0;
// First record number that the statistics cover. A timing reset moves this mark forward and leaves
// the ring and its numbering alone.
uint64_t s_timing_reset_seq = 0;
uint64_t s_timing_reset_cycle = 0;
uint64_t s_stream_starts = 0;
int64_t s_int1_owed_seq = -1;
// Number of the timing record whose INT1 was set up last, or -1 for none. present_cdrom_irq uses
// it to stamp the moment the interrupt is raised.
int64_t s_int1_setup_seq = -1;
DelayPair s_delays[5];

CdromBurst s_bursts[kBursts];
// The newest burst is at (s_burst_total - 1) % kBursts. Zero means there is none, which readers
// must check before subtracting.
uint32_t s_burst_total = 0;

// ---- Warm routes -------------------------------------------------------------

WarmRoute s_routes[16];
// Registered routes, at most 16. cdrom_init sets it back to zero, so routes have to be registered
// after init.
int32_t s_route_count = 0;
RouteState s_route;

// ---- Disc roster -------------------------------------------------------------

char s_disc_roster[8][1024];
int32_t s_disc_roster_count = 0;
// Discs are numbered from 1 to match the public calls, so disc n is s_disc_roster[n - 1] and 0
// means none selected.
int32_t s_disc_selected = 0;
// The save layer's disc scope; null tells nobody.
void (*s_disc_scope_hook)(int n) = nullptr;

PsxEnvSwitch s_env_dma_trace = {"PSX_CD_DMA_TRACE", PSX_ENV_FLAG};
PsxEnvSwitch s_env_post_load = {"PSX_POST_LOAD_PROBE", PSX_ENV_ONE};
PsxEnvSwitch s_env_bisect = {"PSX_RB_CD_BISECT", PSX_ENV_FLAG};

// ---- Interrupts --------------------------------------------------------------

void set_irq(uint8_t type) {
  // Only flags the interrupt. The line is raised later by present_cdrom_irq, once kIrqDelay cycles
  // have passed. Clearing intc_latched is what lets this new interrupt through after an earlier
  // one was already raised.
  cd.irq_flag = type;
  cd.intc_latched = 0;
  ++cd.irq_generation;
  cd.irq_present_due = now_cycles() + kIrqDelay;
  trace('I', 0, type, 0);
  // Records an interrupt that is masked at this moment. The flag stays set, and since presentation
  // tests the enable mask again, a later write that enables the type can still raise it.
  if ((type & cd.irq_enable & 7) == 0) trace('f', 0, type, 0);
  event_ring_record_aux(10, 19, type);
}

// Replaces the whole response, including bytes the guest has not read yet. Bytes beyond kFifoBytes
// are dropped. The interrupt is flagged last so that its trace record already shows the new
// response.
void respond(std::initializer_list<uint8_t> bytes, uint8_t type) {
  cd.response_count = 0;
  cd.response_read = 0;
  for (uint8_t b : bytes)
    if (cd.response_count < kFifoBytes) cd.response_fifo[cd.response_count++] = b;
  set_irq(type);
}

// Raises interrupt 2 at most once for each set_irq: the delay must have run out, the type must be
// enabled, and intc_latched must still be clear. Calling it too early or repeatedly does nothing,
// so it can follow every register write.
void present_cdrom_irq() {
  const uint64_t now = now_cycles();
  if (cd.irq_present_due > now) return;
  if ((cd.irq_flag & cd.irq_enable & 7) == 0 || cd.intc_latched) return;
  psx_irq_raise(2, cd.irq_flag);
  cd.intc_latched = 1;
  cd.intc_latched_generation = cd.irq_generation;
  event_ring_record(3, 2);
  trace('F', 0, cd.irq_flag, 0);
  // Only INT1 is tied to a timing record. The ring may have moved on since the setup, so the
  // record is touched only if it has not been overwritten, and the flag keeps the first raise
  // time.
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

// The lid interrupt must not overwrite a response the guest has yet to acknowledge, so it stays
// pending until no other interrupt is. open_lid tries at once and lid_step keeps trying.
void present_lid_open_irq_if_ready() {
  if (!cd.lid_irq_pending || irq_pending()) return;
  cd.stat_reg = 0x11;
  respond({0x11, 0x08}, 5);
  cd.lid_irq_pending = 0;
}

// Marks the newest timing record as the INT1 just set up.
void note_int1_setup(int64_t seq) {
  // A negative number is stored too: it cuts the link, so that the next INT1 does not stamp an
  // older record.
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
  // A divisor of 1 or more divides the hardware time; 0 ignores it and spreads
  // instant_max_per_frame sectors over a frame. The floor is 500 cycles: 451584 with divisor 2
  // gives 225792, with divisor 1000 it gives 451 and is raised to 500.
  int64_t d;
  if (cd.disc_speed_divisor >= 1)
    d = base / cd.disc_speed_divisor;
  else
    d = kFrameCycles / std::max(1, cd.instant_max_per_frame);
  return static_cast<int32_t>(std::max<int64_t>(d, 500));
}

// Mode bits 0x40 and 0x08, or XA that is already playing, mark a stream whose pace the guest hears
// or depends on, so neither a route nor the speed setting shortens it.
bool read_timing_is_real() { return (cd.mode_reg & 0x48) != 0 || xa_playing(); }

int32_t read_period(bool first) {
  // At 33,868,800 cycles a second and 75 sectors a second, one sector takes 451584 cycles, or
  // 225792 at double speed (mode bit 0x80). The first sector of a read is charged two sector
  // times.
  const bool dbl = (cd.mode_reg & 0x80) != 0;
  const int32_t base = first ? (dbl ? 451584 : 903168) : (dbl ? 225792 : 451584);
  // The order matters: real timing wins over an active route, and a route wins over the speed
  // setting. A route's rate is in sectors per frame, with the same floor of 500 cycles as
  // speed_rule.
  if (read_timing_is_real()) return base;
  if (route_active()) return std::max(500, kFrameCycles / std::max(1, route_rate()));
  return speed_rule(base);
}

// A negative delay adds no cycles but still counts as one occurrence.
void add_delay(int which, int64_t delay) {
  s_delays[which].count++;
  s_delays[which].cycles += static_cast<uint64_t>(std::max<int64_t>(delay, 0));
}

// ---- Warm routes -------------------------------------------------------------

void route_drop() {
  // Forgets the progress through a route but keeps the registered routes, the configured and
  // enabled switches and the match counters, so the next seek to a start sector can arm again.
  s_route.active = 0;
  s_route.armed = 0;
  s_route.active_index = -1;
  s_route.armed_start = -1;
  s_route.next_entry = 0;
  s_route.last_lba = -1;
}

// Follows the guest's seek targets through the registered routes. With start 100 and entries 200,
// 300: a seek to 100 arms, 200 activates with next_entry at 1, a second 200 changes nothing, 300
// moves next_entry to 2, and another target then drops the route.
void route_on_setloc(int32_t lba) {
  if (!s_route.configured || !s_route.enabled) return;
  // Start sectors are tested first, in every state, so seeking to one restarts the match even in
  // the middle of an active route and does not count as a mismatch.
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
    // Setting the same position twice in a row is not a step along the route.
    if (lba == s_route.last_lba) return;
    const int idx = s_route.active_index;
    // next_entry equal to the count means that the entries are used up. The test must come before
    // the array access, and any further new target ends the route here.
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
    // Several routes may share a start sector. The first entry decides between them, and the route
    // registered earliest wins if that is the same too.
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
  // Claims the oldest slot and zeroes it first, so that parameter and response bytes beyond the
  // current counts do not show what an earlier command left there.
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
  // The record keeps at most 16 bytes, so the count is clamped before it serves as the copy
  // length. A null params leaves the bytes zero while the count is still recorded.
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

// Writes the bytes as two-digit hex with commas, such as 01,0a,ff, or a dash for none. At most 16
// are written, which takes 47 characters and fits the 64-byte buffers of bisect_log.
void hex_list(char* out, size_t size, const uint8_t* bytes, int count) {
  if (count <= 0) {
    std::snprintf(out, size, "-");
    return;
  }
  size_t at = 0;
  out[0] = 0;
  // Each further entry needs three characters and the terminator, hence the four bytes that must
  // remain before it is printed.
  for (int i = 0; i < count && i < 16 && at + 4 < size; ++i)
    at += static_cast<size_t>(std::snprintf(out + at, size - at, i ? ",%02x" : "%02x", bytes[i]));
}

void bisect_log(const char* tag, uint8_t command, const uint8_t* params, int count, int32_t td_lba) {
  // Prints only while the netplay CD trace is active. The response is printed from the start of
  // the FIFO, including bytes the guest has already read.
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

// ---- Lid ---------------------------------------------------------------------

void open_lid() {
  // Activity is stopped before the status is set, so the 0x11 is what remains. The interrupt is
  // marked pending before the first attempt, because that attempt returns without effect while
  // another interrupt waits and lid_step must then find the mark.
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
  // The lid stays open past its due time until its interrupt has been delivered, so the guest is
  // told of the opening before the drive reports it closed.
  if (cd.lid.open && !cd.lid_irq_pending && now_cycles() >= cd.lid.close_due) {
    cd.lid.open = 0;
    cd.lid.close_due = 0;
    // Keeps bits 1 to 3, drops the error bit 0 and leaves the lid bit 0x10 set even though the lid
    // is now closed. From 0x11 this gives 0x12 with an image mounted and 0x10 without one.
    cd.stat_reg = static_cast<uint8_t>((cd.stat_reg & 0x0E) | 0x10 | (g_iso != nullptr ? 0x02 : 0));
    trace('w', 0, g_iso != nullptr ? 1 : 0, 0);
  }
}

}  // namespace cdrom_detail

using namespace cdrom_detail;

namespace {

// Pulls the waits for a command, a sector and an interrupt down to at most 4096 cycles from now.
// Waits that are already shorter are left alone, so repeated calls do no harm. XA reads keep their
// own pace.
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
    // read_delay counts down while timing_next_due is an absolute time; both are set so that they
    // keep naming the same moment.
    cd.timing_next_due = now + 4096;
  }
  if (cd.irq_present_due > now + 4096) cd.irq_present_due = now + 4096;
}

// Zeroes the counters and leaves the old contents in the rings. Readers must therefore go by the
// counters and not look for empty records.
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

int slot_has_unread() {
  const Slot& s = current_slot();
  return s.size > 0 && s.pos < s.size ? 1 : 0;
}

// The due time is absolute and is turned into the cycles left. The result is also 0 when no
// command is armed, so it has to be read together with the armed flag.
int32_t armed_delay_now() { return cd.pending.active ? clamp_delay(cd.pending.due, now_cycles()) : 0; }
int32_t irq_delay_now() { return clamp_delay(cd.irq_present_due, now_cycles()); }

// Stores the event with a copy of the controller state at the moment of the call. Whether a record
// shows the state before or after an access therefore depends on where the caller places the call.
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
  r.read_delay = read_delay_now();
}

}  // namespace cdrom_detail

// ---- Public interface --------------------------------------------------------

extern "C" {

// Puts the controller into its power-on state. With a null path the mounted image stays; otherwise
// the old image is closed and the new one opened, and if that fails the drive is left empty with
// status 0x10.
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
  // Starts at the hardware speed. The divisor set for the game takes over when
  // cdrom_notify_game_started is called.
  cd.disc_speed_divisor = 1;
  // The host's rate survives a reset; 32 only replaces a value outside 1 to 4096, such as the zero
  // of a first start.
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
  // Routes do not survive a reset: they are also marked unconfigured and disabled until one is
  // registered again. route_drop then writes the -1 values that stand for no route and no sector.
  s_route_count = 0;
  s_route = RouteState{};
  route_drop();
  spu_cd_audio_reset();
  // Must come before the trace call at the end, or the record of this reset would be lost with the
  // older ones.
  reset_diagnostics();
  if (image_path != nullptr) {
    if (g_iso != nullptr) iso_close(g_iso);
    g_iso = iso_open(image_path);
  }
  cd.stat_reg = g_iso == nullptr ? 0x10 : 0x02;
  trace('N', 0, g_iso != nullptr ? 1 : 0, 0);
}

// An open lid hides the mounted image, so during a disc change this is 0 even though g_iso is set.
int cdrom_has_disc(void) { return g_iso != nullptr && !cd.lid.open ? 1 : 0; }

// Reading has side effects: the response and data ports each consume a byte. A debugger should use
// cdrom_debug_snapshot, which leaves the positions alone.
uint8_t cdrom_read(uint32_t addr) {
  uint8_t v = 0;
  switch (addr) {
    case 0x1F801800:
      // The low two bits return the index. The others report parameters empty, parameters not
      // full, response waiting, data waiting and a queued command. When idle with index 1 the
      // result is 0x01 + 0x08 + 0x10 = 0x19.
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
      // Data flows only while request bit 0x80 is set. Reading past the end of the slot then gives
      // 0 and is noted as a starvation; without the bit it gives 0 and is not noted.
      if ((cd.request_reg & 0x80) && s.pos < s.size)
        v = s.data[s.pos++];
      else if (cd.request_reg & 0x80)
        note_starvation();
      break;
    }
    case 0x1F801803:
      // Odd indexes return the interrupt flag with the top three bits set, so INT1 reads as 0xE1.
      // Even indexes return the enable mask without those bits.
      v = (cd.index_reg & 1) ? static_cast<uint8_t>(cd.irq_flag | 0xE0) : cd.irq_enable;
      break;
    default:
      break;
  }
  // Traced after the access, so the record shows the response or slot position already advanced.
  // Writes are traced before they take effect.
  trace('R', static_cast<int32_t>(addr), v, 1);
  return v;
}

void cdrom_write(uint32_t addr, uint32_t value) {
  const uint8_t v = static_cast<uint8_t>(value);
  trace('W', static_cast<int32_t>(addr), v, 1);
  // The index written earlier selects what the other three ports mean. It is the same register the
  // first port changes, so a new index applies from the next write.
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
        // Parameters beyond kFifoBytes are dropped, and the ones already held stay as they are.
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
        // Clearing the request bit rewinds the current slot, so the same sector can be read again
        // from its first byte. Setting the bit does not move the position.
        if (!(v & 0x80)) current_slot().pos = 0;
      } else if (bank == 1) {
        acknowledge(v);
      } else if (bank == 2) {
        cd.cd_pending_vol[1] = v;
      } else if (v & 0x20) {
        // The four volumes are written one at a time into a pending set. Only this write, with bit
        // 0x20, copies them all at once, so no half-changed mix is heard.
        std::memcpy(cd.cd_decode_vol, cd.cd_pending_vol, 4);
      }
      break;
    default:
      break;
  }
  // This write may have enabled a flagged interrupt or started a new one, so presentation is tried
  // at once and does not wait for the next controller step.
  present_cdrom_irq();
}


// Returns the cycles until the controller next has something to do, not just until an interrupt: 0
// means now and 0xFFFFFFFF means nothing, or that mask leaves out interrupt 2. New kinds of timed
// work need a term here, or they would be noticed late.
uint32_t cdrom_cycles_to_irq(uint32_t mask) {
  if (!(mask & 0x04)) return 0xFFFFFFFFu;
  const uint64_t now = now_cycles();
  uint64_t best = 0xFFFFFFFFull;
  // With now at 1000, a due time of 1500 gives 500 and one of 900 gives 0. The cap keeps a distant
  // event below the value that means none.
  auto until = [&](uint64_t due) { return due > now ? std::min<uint64_t>(due - now, 0x7FFFFFFF) : 0; };
  if (cd.irq_flag != 0 && (cd.irq_flag & cd.irq_enable & 7) && !cd.intc_latched)
    best = std::min(best, until(cd.irq_present_due));
  if (cd.pending.active) {
    const uint64_t t = until(cd.pending.due);
    // A command that is due but blocked by an unacknowledged interrupt is left out. Otherwise the
    // answer would stay 0 while nothing could be done about it.
    if (t > 0 || !irq_pending()) best = std::min(best, t);
  }
  if (cd.pending_present_due != 0) best = std::min(best, until(cd.pending_present_due));
  if (cd.reading) {
    // A delay that is not positive (only a restored section holds one) is due.
    const bool consumer_behind = cd.pending_dataready || (irq_pending() && !dma_cdrom_transfer_active());
    // On an active route the drive waits for the guest to take the sector it has, so the read
    // offers no time of its own until the guest catches up.
    if (!(route_active() && consumer_behind)) {
      int64_t due = std::max(cd.read_delay, 0);
      // An accelerated read that is due but held back waits for what is left of a real sector
      // period. At least 1 cycle is returned so that time moves on.
      if (due == 0 && accel_hold(consumer_behind))
        due = std::max<int64_t>(1, real_sector_period() - cd.accel_block_accum);
      best = std::min<uint64_t>(best, static_cast<uint64_t>(due));
    }
  }
  if (cd.cdda_playing) best = std::min<uint64_t>(best, cd.cdda_delay > 0 ? static_cast<uint64_t>(cd.cdda_delay) : 0);
  // The closing time counts only after the lid interrupt is delivered, the same condition lid_step
  // applies before closing.
  if (cd.lid.open && !cd.lid_irq_pending) best = std::min(best, until(cd.lid.close_due));
  // Work that waits only for the line to be free.
  if (!irq_pending() && (cd.cdda_data_end_pending || cd.xa_data_end_pending || cd.lid_irq_pending || cd.queued.active))
    best = 0;
  return static_cast<uint32_t>(best);
}

int cdrom_registers_quiet(void) { return !cd.cdda_playing && read_steps_only_count_down() ? 1 : 0; }

// Guest time itself belongs to the clock; the tick only steps the controller.
void cdrom_tick(void) { cdrom_advance(33868); }

// The host-side settings below change the controller's timing from outside
// the service loop: each marks the device schedule changed, so the next sync
// asks the controller for its next event again.
void cdrom_set_speed(int32_t divisor) {
  // Takes effect at once. Zero, and any negative value, selects the sectors-per-frame rate in
  // speed_rule.
  cd.disc_speed_divisor = std::max(0, divisor);
  psx_devices_note_changed();
}
void cdrom_set_game_speed(int32_t divisor) {
  // Only stored here. It becomes the active divisor in cdrom_notify_game_started, so what runs
  // before that call keeps its own speed.
  cd.game_divisor = std::max(0, divisor);
  psx_devices_note_changed();
}
void cdrom_notify_game_started(void) {
  cd.disc_speed_divisor = cd.game_divisor;
  psx_devices_note_changed();
}
void cdrom_set_instant_rate(int32_t n) {
  // Used by speed_rule only while the divisor is 0. The lower limit of 1 also keeps that division
  // valid.
  cd.instant_max_per_frame = std::clamp(n, 1, 4096);
  psx_devices_note_changed();
}
int32_t cdrom_get_instant_rate(void) { return cd.instant_max_per_frame; }

void cdrom_register_warm_route(int32_t start, const int32_t* entries, uint32_t count, int32_t rate) {
  // A route that does not fit is ignored without notice. The limit of 64 entries must hold before
  // the copy below. The entries are copied, so the caller's array need not outlive the call.
  if (s_route_count >= 16 || count < 1 || count > 64 || start < 0 || entries == nullptr) return;
  WarmRoute& r = s_routes[s_route_count++];
  r.start = start;
  std::memcpy(r.entries, entries, count * sizeof(int32_t));
  r.count = static_cast<int32_t>(count);
  r.rate = std::clamp(rate, 1, 4096);
  s_route.configured = 1;
  s_route.enabled = 1;
  // Registering enables matching and discards any progress, so the guest has to seek to a start
  // sector again.
  route_drop();
  psx_devices_note_changed();
}

void cdrom_warm_route_set_enabled(int enabled) {
  s_route.enabled = enabled ? 1 : 0;
  // Progress is dropped when switched off. After switching on again, a route arms only at its
  // start sector.
  if (!enabled) route_drop();
  psx_devices_note_changed();
}

void cdrom_accelerate_after_savestate(void) {
  // The boost lasts 180 vertical blanks, about three seconds at 60 Hz. Waits restored with the
  // state are cut here at once; those that arise later are cut at each blank.
  cd.boost_vblanks = 180;
  boost_caps();
  psx_devices_note_changed();
  if (psx_env_switch(&s_env_post_load))
    std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", 180, 4096);
}

void cdrom_savestate_boost_vblank(void) {
  if (cd.boost_vblanks <= 0) return;
  // Caps before counting down, so the last of the 180 blanks still has its effect.
  boost_caps();
  --cd.boost_vblanks;
}

int cdrom_savestate_cd_wait_active(void) {
  return cd.boost_vblanks > 0 && (cd.pending.active || cdrom_data_read_active()) ? 1 : 0;
}

int32_t cdrom_savestate_boost_vblanks_remaining(void) { return cd.boost_vblanks; }

void cdrom_resync_deadlines_after_restore(void) {
  // The deadline is rebuilt from the remaining delay, so call this only when the clock and
  // read_delay hold their restored values. The lid is put back to closed with no interrupt owed,
  // which cancels a disc change in progress.
  cd.timing_next_due = cd.reading && cd.read_delay > 0 ? now_cycles() + static_cast<uint64_t>(cd.read_delay) : 0;
  cd.lid = Lid{};
  cd.lid_irq_pending = 0;
}

// Streaming is not loading, so XA playback answers 0 at once. Between reads the answer stays 1 for
// 30 frames, which bridges short gaps: a last burst at frame 100 counts up to and including frame
// 130.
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
  // A whole word must remain: with 2048 bytes in the slot and the position at 2045, only 3 are
  // left and the transfer is not ready.
  return (cd.request_reg & 0x80) && s.size - s.pos >= 4 ? 1 : 0;
}

// When no word is ready it returns 0 and leaves the position alone. As with the data port, that is
// noted as a starvation only while the guest has requested data.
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
  // Before a sector has arrived, mode bit 0x20 decides the size. Rounded up to words, 2048 bytes
  // give 512 and 2340 bytes give 585.
  const int32_t size = s.size > 0 ? s.size : ((cd.mode_reg & 0x20) ? 2340 : 2048);
  return static_cast<uint32_t>(size + 3) / 4;
}

int cdrom_xa_stream_active(void) { return xa_playing() ? 1 : 0; }
// Tests one mode bit more than read_timing_is_real: 0x20, the larger sector size, is enough here
// for a running read to count as a stream.
int cdrom_fmv_stream_pending(void) { return xa_playing() || (cd.reading && (cd.mode_reg & 0x68)) ? 1 : 0; }
int32_t cdrom_get_delivered_lba(void) { return cd.last_sector_lba; }
int32_t cdrom_get_setloc_lba(void) { return cd.setloc_lba; }

// The lid opens from outside the guest (the key binding, the debugger): the
// close and the lid interrupt are new controller events.
void debug_force_cd_reinsert(void) {
  open_lid();
  psx_devices_note_changed();
}

// Replaces the list without mounting anything. Null paths and paths over 1023 characters are
// skipped and the rest close up: from A, null, B the second disc is B. selected refers to these
// closed-up numbers, and one out of range becomes 0.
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

// A bad number returns 0 and changes nothing. Otherwise the lid is opened before the images are
// exchanged, so the guest sees a disc change. If the new image cannot be opened, the old one is
// already closed and the drive stays empty.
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
  // Sectors, the seek target and route progress belong to the old disc. Without this the guest
  // could still read its buffered data after the change.
  empty_ring();
  cd.last_sector_lba = -1;
  cd.last_sector_size = 0;
  cd.setloc_lba = -1;
  route_drop();
  s_disc_selected = n;
  // The hook gets the disc number only when the roster has at least two discs; a single disc is
  // reported as 0.
  if (s_disc_scope_hook != nullptr) s_disc_scope_hook(s_disc_roster_count >= 2 ? n : 0);
  trace('M', n, 1, 0);
  psx_devices_note_changed();
  return 1;
}

int32_t cdrom_mounted_sector_count(void) {
  // The reader's count is unsigned, so it is capped before the conversion, which could otherwise
  // turn negative.
  return g_iso != nullptr ? static_cast<int32_t>(std::min<uint32_t>(iso_sector_count(g_iso), 0x7FFFFFFF)) : 0;
}
int32_t cdrom_mounted_track_count(void) { return g_iso != nullptr ? iso_track_count(g_iso) : 0; }

// ---- Diagnostics -------------------------------------------------------------

void cdrom_debug_snapshot(CdromDebugSnapshot* out) {
  // Only copies state: it consumes no byte and writes no trace record, so polling it does not
  // disturb the guest.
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
  // Hands out the ring itself, not a copy, so its contents change with later events. The returned
  // total tells the caller where the newest record is and how many are valid.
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
  // Unlike reset_diagnostics this wipes the records too, so a caller still holding the array
  // pointer sees zeros.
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
  // The information is filled in even when no bytes can be copied, so a call with a null dst
  // serves to ask for the size.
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
  // Cuts the length at the end of the sector: with 2048 bytes held, pos 2000 and len 100 copy 48.
  // The check above keeps the subtraction from wrapping.
  const uint32_t n = std::min(len, static_cast<uint32_t>(cd.last_sector_size) - pos);
  std::memcpy(dst, cd.last_sector_buffer + pos, n);
  return n;
}

uint32_t cdrom_get_bursts(CdromBurst* out, uint32_t max) {
  if (out == nullptr) return 0;
  const uint32_t n = std::min({max, kBursts, s_burst_total});
  // Newest first: with three bursts recorded, out[0] comes from index 2 and out[2] from index 0.
  for (uint32_t i = 0; i < n; ++i) out[i] = s_bursts[(s_burst_total - 1 - i) % kBursts];
  return n;
}
uint32_t cdrom_get_burst_total(void) { return s_burst_total; }

uint32_t g_cd_overwrite_count = 0, g_cd_overwrite_first_prev = 0, g_cd_overwrite_first_new = 0,
         g_cd_overwrite_first_frame = 0, g_cd_overwrite_last_prev = 0, g_cd_overwrite_last_new = 0,
         g_cd_overwrite_last_frame = 0;

void cdrom_timing_reset(void) {
  // s_timing_total keeps counting, so record numbers that callers or the INT1 link hold stay
  // valid. Only the start of the statistics moves.
  s_timing_reset_seq = s_timing_total;
  s_timing_reset_cycle = now_cycles();
  s_stream_starts = 0;
  std::memset(s_delays, 0, sizeof s_delays);
}

uint64_t cdrom_timing_total(void) { return s_timing_total; }

int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out) {
  // Refuses numbers not yet written and those overwritten since. The test of the stored number
  // then rejects a slot that holds some other record. A null out only asks whether the record
  // exists.
  if (seq >= s_timing_total || s_timing_total - seq > kTimingRecords) return 0;
  const CdromTimingRecord& r = s_timing[seq % kTimingRecords];
  if (r.seq != seq) return 0;
  if (out != nullptr) *out = r;
  return 1;
}

// Writes JSON members without the enclosing braces, for the caller to embed. The result is the
// full length as snprintf counts it, so a null buf measures the text and a result of size or more
// means it was cut.
int cdrom_timing_stats_json(char* buf, size_t size) {
  const uint64_t records = s_timing_total - s_timing_reset_seq;
  // Only records still in the ring can be examined. If ten more than kTimingRecords were written
  // since the reset, dropped is 10 and the scan starts at the oldest one left.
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
    // The bins are on time or early, up to 64 cycles late, up to 1024, up to 5000, and later than
    // that.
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
      // 451584 cycles is one sector at single speed, so this counts interrupts that reached the
      // guest more than a sector time after the data.
      if (d > 451584) ++exp_over;
    }
    if (r.flags & CDROM_TIMING_DEFERRED) ++pended;
    if (r.flags & CDROM_TIMING_REPLACED) ++lost;
    if (r.flags & CDROM_TIMING_DMA_REFILL) ++refills;
  }
  // Runs from the earliest scheduled time to the latest actual one. It stays 0 without data
  // sectors, when earliest still holds its starting maximum.
  const uint64_t span = data > 0 && latest > earliest ? latest - earliest : 0;
  uint64_t upper = 0;
  // Adds up the delays of all kinds without regard to any overlap between them.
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
  // Describes the active route, or else the first registered one so that its settings can be seen
  // before it matches. With no routes arm_lba stays -1. active_route is printed separately and is
  // -1 unless a route is active.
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
