// The CD-ROM controller's command set: the first response of each command,
// the second response it arms, and the commands that wait for the
// interrupt line to be acknowledged. Commands start and stop the read
// stream (cdrom_read.cpp) and answer through the controller (cdrom.cpp).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "devices/cdrom.h"
#include "devices/cdrom_internal.h"
#include "devices/iso_reader_c.h"
#include "devices/spu.h"
#include "diag/event_ring.h"

using namespace cdrom_detail;

// ---- Commands ----------------------------------------------------------------

namespace {

// Runs guest commands against the shared state in cd. write_command executes at once when no
// interrupt flag is set and otherwise parks the command in cd.queued. exec_command consumes the
// parameters, replaces the response FIFO and, for slow commands, arms a second response with a due
// time. process_pending_due delivers that response once it is due and the line is free.
// acknowledge clears flags and then retries both waiting slots, the armed response before the
// queued command.
int32_t pause_time() {
  int32_t p = -1;
  if (cd.reading)
    p = msf_to_lba(cd.read_min, cd.read_sec, cd.read_sect);
  else if (cd.stat_reg & 0xA0)
    p = cd.last_sector_lba;
  else
    return 5000;
  p = std::max(p, 0);
  // The delay grows with the disc address and doubles when mode bit 0x80 is clear: LBA 45,000
  // gives 425,960 + 1,124,584 = 1,550,544 cycles, or 3,101,088 doubled.
  int64_t t = static_cast<int64_t>(p) * 42596 / 4500 + 1124584;
  if (!(cd.mode_reg & 0x80)) t *= 2;
  return static_cast<int32_t>(std::min<int64_t>(t, 0x7FFFFFFF));
}

}  // namespace

namespace cdrom_detail {

// There is one armed slot, so a second call replaces the first. The due time is absolute on the
// cycle counter, and a negative delay means due now.
void arm(uint8_t cmd, int64_t delay) {
  cd.pending.cmd = cmd;
  cd.pending.active = 1;
  cd.pending.stage = 1;
  cd.pending.due = now_cycles() + static_cast<uint64_t>(std::max<int64_t>(delay, 0));
}

}  // namespace cdrom_detail

namespace {

int32_t seek_target_lba() { return msf_to_lba(cd.seek_min, cd.seek_sec, cd.seek_sect); }

// A nonzero BCD parameter names the track; without one, play starts at the last Setloc target and
// the track is looked up from that address.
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
    // Later matches overwrite earlier ones, so the last track whose pregap begins at or before
    // start wins; an address inside a pregap belongs to the track that follows it.
    for (int32_t t = 1; t <= tracks; ++t)
      if (static_cast<int64_t>(iso_cdda_track_pregap_lba(g_iso, t)) <= start) track = t;
    playable = track >= 1 && iso_cdda_track_is_audio(g_iso, track);
  }
  // This refusal comes before stop_reading, so a bad track number leaves a running read alone.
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

// Reports the last sector handled, or the read position when there is none. The 150 turns an LBA
// into a disc time: LBA 16 becomes 166, which is 00:02:16. The subheader bytes are zero unless a
// raw mode 2 sector was kept.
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
    // Track-relative time carries no 150 offset, unlike the absolute time: a track starting at LBA
    // 1000 and playing 1150 gives 00:02:00 relative and 00:17:25 absolute.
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

// Returns the LBA that GetTD looked up, or -1 for other commands. Callers must first have made
// sure the interrupt line is free, as write_command and run_queued do.
int32_t exec_command(uint8_t command) {
  trace('C', 0, command, 0);
  event_ring_record_aux(9, 17, command);
  // A new command cancels a second response that is still armed, so the earlier command's
  // completion is not delivered.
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
  // The error bit lives only in this local copy; cd.stat_reg does not keep it after the response.
  const uint8_t err = static_cast<uint8_t>(cd.stat_reg | 0x01);
  int32_t td_lba = -1;

  switch (command) {
    case 0x01:  // Getstat
      cd.stat_reg |= disc ? 0x02 : 0x10;
      respond({cd.stat_reg}, 3);
      // The bit is cleared after the response is built, so the first Getstat after the lid closes
      // can still report 0x10 and a later one, with a disc in, does not.
      if (!cd.lid.open && cd.lid.shell_latch) {
        cd.lid.shell_latch = 0;
        cd.stat_reg &= static_cast<uint8_t>(~0x10);
      }
      break;
    case 0x02:  // Setloc
      if (count >= 3) {
        // Must be read before the seek fields change, since the previous target is the fallback.
        // More than 16 sectors away counts as far: from 1000, 1016 is near and 1017 is far.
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
      // A repeated read command leaves the running stream alone unless a new Setloc points
      // somewhere other than the current read position.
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
      // Computed before the stop and the mask below, because pause_time looks at cd.reading and at
      // status bits 0xA0, which that mask clears.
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
      // No parameter, 0 or 0xAA asks for the end of the disc. Only minutes and seconds are
      // returned: LBA 20,000 becomes 20,150, so 0x04 and 0x28.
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
      // The read position moves to the target at once, not when the second response arrives.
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
  // Refused commands reach this point too, so their parameters cannot leak into the next command.
  cd.param_count = 0;
  present_cdrom_irq();
  record_command('C', command, p, count);
  bisect_log("DONE", command, p, count, td_lba);
  return td_lba;
}

}  // namespace

namespace cdrom_detail {

// Call through process_pending, which checks the due time and the line. Unread bytes of the first
// response are dropped here.
void process_pending_due() {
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
      // Swaps the seek bit 0x40 for 0x20, so 0x42 becomes 0x22. The Setloc counts as used from
      // here, so a read command does not treat it as a new target.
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
      // The position advances whether or not a sector was delivered, so a failed one is not
      // retried. On success the newest slot becomes the current one.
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

// exec_command takes its parameters from the FIFO, so the saved ones are put back, replacing
// whatever was written there since.
void run_queued_now() {
  cd.queued.active = 0;
  const int count = std::clamp(cd.queued.count, 0, kFifoBytes);
  std::memcpy(cd.param_fifo, cd.queued.params, static_cast<size_t>(count));
  cd.param_count = count;
  exec_command(cd.queued.cmd);
}

// The queue holds one command: a second write while the line is still busy replaces the first,
// parameters included.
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
  // Only the low five bits can be cleared. Flag 3 written with 0x07 becomes 0; written with 0x01
  // it becomes 2 and still blocks the line.
  cd.irq_flag = static_cast<uint8_t>(old & (~v | 0xE0));
  if ((old & 0x1F) && !(cd.irq_flag & 0x1F)) {
    cd.intc_latched = 0;
    present_lid_open_irq_if_ready();
  }
  if (v & 0x40) cd.param_count = 0;
  // A deferred data interrupt gets its time only if none is set, so repeated acknowledgements do
  // not push it back.
  if (cd.pending_dataready && cd.pending_present_due == 0)
    cd.pending_present_due = now_cycles() + kDeferredInt1Delay;
  // The armed response goes first; if it sets the flag again, the queued command keeps waiting. If
  // it is not yet due, the queued command runs and cancels it.
  process_pending();
  run_queued();
}

}  // namespace cdrom_detail
