/*
 * Decides on each host frame whether the game runs faster than real time, because it is loading or
 * a movie is being skipped, and makes that frame's sound and presents follow.
 * load_turbo_frame_step reads the machine through the function table s_in, runs the loading and
 * movie state machines and hands their results to audio_update. The facts it returns go to
 * load_turbo_present_step later in the same frame, which paces and drops presents. The state is
 * kept in file-level variables from frame to frame.
 */
#include "host/load_turbo.h"

#include "core/memory.h"
#include "core/psx_bios_hle.h"
#include "devices/audio_trace.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "host/audio_output.h"
#include "host/frame_diag.h"
#include "host/frame_pacing.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/mod_owned.h"
#include "host/sdl/sdl_adapter.h"
#include "interp/fntrace.h"
#include "state/netplay.h"
#include "state/selfcheck.h"

uint64_t g_turbo_loads_frames = 0;
int g_turbo_audio_sink_active = 0;

namespace {

constexpr int kFadeFrames = 1764;  // one PAL frame at 44,100 Hz
constexpr int kRingSize = 512;

uint32_t mdec_count(void) { return mdec_get_decode_count(); }

// Filled by position, so the order must follow the fields of LoadTurboInputs. Many entries share
// one signature, and a swapped pair would still compile.
const LoadTurboInputs kMachine = {
    fntrace_is_game_started, cdrom_load_in_progress, cdrom_savestate_cd_wait_active, cdrom_data_read_active,
    cdrom_xa_stream_active, psx_bios_hle_boot_turbo_active, mdec_count, cdrom_savestate_boost_vblank,
    psx_netplay_active, psx_netplay_is_resimulating, psx_selfcheck_resim_active, sdl_audio_pump,
};
LoadTurboInputs s_in = kMachine;

// Loading frames in a row, held at 0x100000 so that it cannot overflow.
int s_load_run = 0;
int s_release_run = 0;
int s_turbo_present_skip = 0;
int s_fmv_skip_hold = 0;
uint32_t s_fmv_skip_last_mdec = 0;
int s_fmv_skip_present_skip = 0;
int s_prev_read = 0, s_prev_load = 0, s_prev_turbo = 0;
LoadTransitionRecord s_load_transitions[kRingSize];
uint64_t s_load_transition_total = 0;

// Audio gating (sdl_audio_update's statics).
bool s_muted = false;
int s_hangover = 0;
bool s_sink_was_active = false;

bool update_turbo(bool loading, bool resim, bool netplay) {
  bool turbo = false;
  if (g_turbo_loads_enabled && !netplay && !resim) {
    if (loading) {
      if (s_load_run >= 0x100000) {
        turbo = true;
        s_release_run = g_turbo_load_release_frames;
      } else {
        const int prev = s_load_run;
        s_load_run += 1;
        // The first three loading frames only count, so turbo starts on the fourth and a very
        // short read does not trigger it. While a release is still running, a new load continues
        // turbo at once.
        if (prev > 2 || s_release_run > 0) {
          turbo = true;
          s_release_run = g_turbo_load_release_frames;
        }
      }
    } else {
      s_load_run = 0;
      // Bridges the gaps between reads: with g_turbo_load_release_frames at 10, turbo lasts ten
      // more frames after loading stops.
      if (s_release_run > 0) {
        s_release_run -= 1;
        turbo = true;
      }
    }
  } else {
    s_load_run = 0;
    s_release_run = 0;
  }
  // The BIOS boot turbo applies even with load turbo off or under netplay, where the counters
  // above are cleared.
  if (s_in.boot_turbo_active()) turbo = true;
  return turbo;
}

void note_transition(uint64_t frame, int read, int loading, int turbo) {
  // Only changes are recorded, so a steady state does not push older records out of the ring.
  if (read == s_prev_read && loading == s_prev_load && turbo == s_prev_turbo) return;
  LoadTransitionRecord& r = s_load_transitions[s_load_transition_total % kRingSize];
  r.frame = static_cast<uint32_t>(frame);
  r.time_ms = static_cast<uint32_t>(sdl::GetTicks());
  r.load_run = static_cast<uint16_t>(s_load_run > 0xFFFF ? 0xFFFF : s_load_run);
  r.reading = uint8_t(read);
  r.loading = uint8_t(loading);
  r.turbo = uint8_t(turbo);
  ++s_load_transition_total;
  s_prev_read = read;
  s_prev_load = loading;
  s_prev_turbo = turbo;
}

bool update_fmv_skip(bool resim, bool netplay) {
  if (!g_auto_skip_fmv || netplay || resim) return false;
  const uint32_t count = s_in.mdec_decode_count();
  const bool xa = s_in.xa_stream_active() != 0;
  const bool changed = count != s_fmv_skip_last_mdec;
  s_fmv_skip_last_mdec = count;
  bool skip = false;
  // A changed decode count means the movie is still being decoded. The hold bridges frames without
  // a decode: set to 4, it keeps the skip for three more such frames while XA streams and ends it
  // on the fourth.
  if (changed && (xa || g_fmv_skip_no_xa)) {
    s_fmv_skip_hold = (!xa && g_fmv_skip_no_xa) ? g_fmv_skip_no_xa_hold : 4;
    skip = true;
  } else if (s_fmv_skip_hold > 0) {
    s_fmv_skip_hold -= 1;
    skip = s_fmv_skip_hold > 0 && (xa || g_fmv_skip_no_xa);
  }
  if (skip) {
    // With a table set, the current movie's entry is overwritten with the end total. Entries are
    // two bytes wide, so id 3 writes at the table plus 6.
    if (g_fmv_skip_total_table != 0) {
      const uint32_t id = psx_read_byte(g_fmv_skip_movie_id);
      psx_host_write_half(g_fmv_skip_total_table + 2u * id, g_fmv_skip_end_total & 0xFFFFu);
    } else {
      sio_set_pad_state_slot(0, 0xFFF7);  // Start pressed
    }
  }
  return skip;
}

// The first frame of a skip: one frame's worth of SPU output, faded from
// the current level to silence, goes out so that the sound does not stop
// with a click.
void fade_out_block(void) {
  const int v = host_volume_get();
  const int r = sdl_audio_fadein_left;
  sdl_audio_fadein_left = 0;
  spu_catch_up();
  const int n = spu_output_pop(sdl_audio_buf, kFadeFrames);
  if (n > 0) {
    // Starts from the level now heard, an unfinished fade-in included: volume 80 with 882 of 1764
    // fade frames left gives 0.8 * 0.5 = 0.4.
    const float g0 = (float(v) / 100.0f) * (1.0f - float(r) / float(kFadeFrames));
    const float step = g0 / float(n);
    float g = g0;
    for (int i = 0; i < n; ++i) {
      sdl_audio_buf[2 * i] = int16_t(float(sdl_audio_buf[2 * i]) * g);
      sdl_audio_buf[2 * i + 1] = int16_t(float(sdl_audio_buf[2 * i + 1]) * g);
      g -= step;
      if (g < 0.0f) g = 0.0f;
    }
  }
  audio_trace_event(AUDIO_EV_MUTE, uint32_t(n > 0 ? n : 0), 0);
  if (sdl_audio_device != 0 && n > 0) {
    if (audio_legacy_mode()) {
      audio_trace_pcm(2, sdl_audio_buf, n);
      psx_sdl_audio_queue(sdl_audio_device, sdl_audio_buf, uint32_t(n) * 4u);
    } else if (s_drc_ready) {
      // The lock keeps the audio callback out while the buffer changes.
      psx_sdl_audio_lock(sdl_audio_device);
      rab_push(&s_drc, sdl_audio_buf, n);
      psx_sdl_audio_unlock(sdl_audio_device);
    }
  }
  s_muted = true;
}

void audio_update(uint64_t frame, bool turbo, bool fmv_skipping) {
  audio_trace_note_frame(static_cast<uint32_t>(frame));
  if (!fmv_skipping) {
    if (s_muted) {
      // Each skipped frame sets the hangover to 8, so eight frames after a skip pass without a
      // pump and the ninth starts the fade-in. A skip that resumes within them stays muted without
      // a second fade-out.
      if (s_hangover > 0) {
        s_hangover -= 1;
        return;
      }
      s_muted = false;
      sdl_audio_fadein_left = kFadeFrames;
      audio_trace_event(AUDIO_EV_UNMUTE, kFadeFrames, 0);
      g_audio_unmute_resync = 1;
    }
    const bool sink = turbo && g_turbo_audio_sink_enabled;
    int gate = 0;
    if (sink) {
      gate = 2;
      if (!g_turbo_audio_sink_active) audio_trace_event(AUDIO_EV_MUTE, 0, 2);
      g_turbo_audio_sink_active = 1;
    } else {
      g_turbo_audio_sink_active = 0;
      // Runs on the first frame after the sink ends, since sound that was drained unheard would
      // otherwise return at full level.
      if (s_sink_was_active) {
        sdl_audio_fadein_left = kFadeFrames;
        audio_trace_event(AUDIO_EV_UNMUTE, kFadeFrames, 2);
        g_audio_unmute_resync = 1;
      }
    }
    s_sink_was_active = sink;
    s_audio_gate = gate;
    s_in.audio_pump(sink);
    return;
  }
  if (!s_muted) fade_out_block();
  s_audio_gate = 1;
  s_hangover = 8;
}

}  // namespace

void load_turbo_set_inputs(const LoadTurboInputs* inputs) { s_in = inputs != nullptr ? *inputs : kMachine; }

LoadTurboFacts load_turbo_frame_step(uint64_t frame) {
  const bool netplay = s_in.netplay_active() != 0;
  const bool resim = s_in.netplay_resimulating() != 0 || s_in.selfcheck_resimulating() != 0;
  // A resimulated frame neither boosts VBlank nor moves sound.
  if (!resim) s_in.boost_vblank();
  // The disc is asked only once the game has started, so earlier reads do not count as loading.
  const bool loading = s_in.game_started() && (s_in.load_in_progress() || s_in.savestate_cd_wait());
  const bool turbo = update_turbo(loading, resim, netplay);
  note_transition(frame, s_in.data_read_active() ? 1 : 0, loading ? 1 : 0, turbo ? 1 : 0);
  const bool skipping = update_fmv_skip(resim, netplay);
  if (!resim) audio_update(frame, turbo, skipping);
  return LoadTurboFacts{turbo, skipping};
}

bool load_turbo_present_step(const LoadTurboFacts& facts, double frame_period_ms, uint64_t* pacer_deadline,
                             bool* waited) {
  if (waited != nullptr) *waited = false;
  if (facts.turbo) {
    g_turbo_loads_frames += 1;
    // The multiplier divides the wait: a 20 ms frame at 4 waits on a 5 ms period. Below 2, turbo
    // does not wait here.
    if (g_turbo_load_wall_multiplier >= 2 && frame_period_ms > 0.0 && pacer_deadline != nullptr) {
      runtime_perf_add(&g_runtime_perf.pacer,
                       frame_pacer_wait(pacer_deadline, frame_period_ms / g_turbo_load_wall_multiplier));
      if (waited != nullptr) *waited = true;
    }
    // One turbo frame in 30 goes on. It then meets the movie check too, so with both active
    // throughout, one in 900 is presented.
    s_turbo_present_skip = (s_turbo_present_skip + 1) % 30;
    if (s_turbo_present_skip != 0) return true;
  }
  if (facts.fmv_skipping) {
    s_fmv_skip_present_skip = (s_fmv_skip_present_skip + 1) % 30;
    if (s_fmv_skip_present_skip != 0) return true;
  }
  return false;
}

uint64_t load_transition_total(void) { return s_load_transition_total; }

int load_transition_get(uint64_t seq, LoadTransitionRecord* out) {
  // With 600 records written, 88 to 599 can be read; the slots of older ones have been reused.
  if (out == nullptr || seq >= s_load_transition_total || s_load_transition_total - seq > kRingSize) return 0;
  *out = s_load_transitions[seq % kRingSize];
  return 1;
}

// The transition ring, its total and the installed inputs are kept, so record numbers go on across
// a reset.
void load_turbo_reset(void) {
  s_load_run = s_release_run = 0;
  s_turbo_present_skip = 0;
  s_fmv_skip_hold = 0;
  s_fmv_skip_last_mdec = 0;
  s_fmv_skip_present_skip = 0;
  s_prev_read = s_prev_load = s_prev_turbo = 0;
  s_muted = false;
  s_hangover = 0;
  s_sink_was_active = false;
  g_turbo_audio_sink_active = 0;
  g_turbo_loads_frames = 0;
}
