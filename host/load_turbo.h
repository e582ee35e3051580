// Load turbo, movie skipping and the frame's audio: whether this host frame
// runs faster than real time because the game is loading from disc or a
// movie is being skipped, the record of loading-state changes, and how the
// frame's sound moves (pumped, drained unheard, faded out and muted, faded
// back in). Main thread only, inside the host frame.
#pragma once

#include <cstdint>

// What the step reads of the machine; tests put fakes in place.
struct LoadTurboInputs {
  int (*game_started)(void);
  int (*load_in_progress)(void);
  int (*savestate_cd_wait)(void);
  int (*data_read_active)(void);
  int (*xa_stream_active)(void);
  int (*boot_turbo_active)(void);
  uint32_t (*mdec_decode_count)(void);
  void (*boost_vblank)(void);
  int (*netplay_active)(void);
  int (*netplay_resimulating)(void);
  int (*selfcheck_resimulating)(void);
  void (*audio_pump)(bool sink);
};
// Null: the machine's own services.
void load_turbo_set_inputs(const LoadTurboInputs* inputs);

// The two facts the rest of the frame uses.
struct LoadTurboFacts {
  bool turbo;         // load turbo (or the BIOS boot turbo) active
  bool fmv_skipping;  // a movie is being skipped: audio not live
};

// Step 12 of the frame: the loading and movie state machines and the
// frame's audio. frame is the host frame counter.
LoadTurboFacts load_turbo_frame_step(uint64_t frame);
// Later in the frame: load-turbo pacing and present thinning, then movie
// present thinning. Returns true when the frame ends here, speed-skipped;
// *waited is set when the turbo step waited for the frame period / the
// load multiplier.
bool load_turbo_present_step(const LoadTurboFacts& facts, double frame_period_ms, uint64_t* pacer_deadline,
                             bool* waited);

// Load-transition records (written when read, loading or turbo changes).
struct LoadTransitionRecord {
  uint32_t frame;
  uint32_t time_ms;
  uint16_t load_run;
  uint8_t reading;
  uint8_t loading;
  uint8_t turbo;
};
uint64_t load_transition_total(void);
// 1 and a copy of record seq while it is among the last 512; else 0.
int load_transition_get(uint64_t seq, LoadTransitionRecord* out);

extern uint64_t g_turbo_loads_frames;
extern int g_turbo_audio_sink_active;

// Forgets every machine's state (a new run; tests).
void load_turbo_reset(void);
