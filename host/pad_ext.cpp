/*
 * Lets a mod supply or rewrite the input of player 1's pad and merges the result with the local
 * devices. A controller source provides a state, sampled once per frame and cached; a pad
 * transform then edits the resolved pad. Removing either one leaves a pending release, which
 * delivers one neutral frame so that no button stays held. The resolver takes its devices and mod
 * hooks as callbacks and joins them in a fixed order: source or local capture, transform, then
 * mouse. Invalid data from a mod is replaced by neutral input.
 */
#include "host/pad_ext.h"

#include <cstdio>

namespace {

// 28 is the structure size that state_valid checks. Buttons are active low, so 0xFFFF is none
// pressed, and 128 centres an axis.
constexpr PSXModControllerState kNeutralState = {28, 0xFFFF, 128, 128, 128, 128, 1};

// The installed source and its result for the current frame. The release note survives removal of
// the source, because the neutral frame is delivered later, at the next sample.
struct SourceSlot {
  PSXModControllerSourceFn source = nullptr;
  bool release_pending = false;
  bool cache_valid = false;
  PSXModControllerState cached = kNeutralState;
  int cached_released = 0;
  uint32_t bad = 0;
};

// The type fields are valid only while active is set. allowed_types is a bit mask over pad types 0
// to 3, and initial_type is one of the types it allows.
struct TransformSlot {
  bool active = false;
  bool release_pending = false;
  uint32_t allowed_types = 0;
  uint32_t initial_type = 0;
  PSXModPadTransformFn callback = nullptr;
  uint32_t bad = 0;
};

SourceSlot s_source;
TransformSlot s_transform;

bool state_valid(const PSXModControllerState& s) {
  return s.struct_size == 28 && s.buttons <= 0xFFFF && s.lx <= 255 && s.ly <= 255 && s.rx <= 255 && s.ry <= 255 &&
         s.analog <= 1;
}

PSXModPadOutput neutral_output(uint32_t type) { return PSXModPadOutput{40, 0xFFFF, type, 128, 128, 128, 128, 0, 0, 0}; }

}  // namespace

extern "C" int psx_mod_set_controller_source(uint32_t player, PSXModControllerSourceFn source) {
  if (player != 0) return 0;
  // Removing an installed source asks for a release, and installing one cancels a release still
  // waiting. Passing null with nothing installed leaves a waiting release alone.
  if (s_source.source != nullptr || source != nullptr) s_source.release_pending = source == nullptr && s_source.source != nullptr;
  s_source.source = source;
  s_source.cache_valid = false;
  s_source.bad = 0;
  return 1;
}

void mod_controller_source_reset(void) {
  if (s_source.source != nullptr) s_source.release_pending = true;
  s_source.source = nullptr;
  s_source.cache_valid = false;
  s_source.bad = 0;
}

// Must run once per frame before the first sample; without it the state of the earlier frame would
// be returned again.
void mod_controller_source_begin_frame(void) { s_source.cache_valid = false; }

int mod_controller_source_present(uint32_t player) { return player == 0 && s_source.source != nullptr ? 1 : 0; }

// Returns 0 when there is nothing to deliver, so the caller uses its own devices. The first call
// of a frame asks the source and stores the answer; later calls get the same state and release
// flag, so every reader in a frame sees equal input.
int mod_controller_source_sample(uint32_t player, PSXModControllerState* state, int* released) {
  if (released != nullptr) *released = 0;
  if (player != 0 || state == nullptr) return 0;
  if (s_source.source == nullptr && !s_source.cache_valid && !s_source.release_pending) return 0;
  if (s_source.cache_valid) {
    *state = s_source.cached;
    if (released != nullptr) *released = s_source.cached_released;
    return 1;
  }
  *state = kNeutralState;
  int rel = 0;
  // A waiting release is handled before the source, which may be null by now. When it is not
  // waiting, the early return above guarantees that a source is installed.
  if (s_source.release_pending) {
    s_source.release_pending = false;
    rel = 1;
  } else if (s_source.source(state) != 0) {
    if (!state_valid(*state)) {
      const uint32_t before = s_source.bad++;
      // Logs the first bad state and then every 600th, so a source that fails on each frame does
      // not flood the output.
      if (before % 600 == 0) {
        std::fprintf(stderr,
                     "velkarion: mod controller source (player %u) returned an invalid state (struct_size %u, expected "
                     "%u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral (%u so far)\n",
                     0u, state->struct_size, 28u, state->buttons, state->lx, state->ly, state->rx, state->ry,
                     state->analog, s_source.bad);
      }
      *state = kNeutralState;
    } else if (state->analog == 0) {
      // A digital pad has no sticks, so whatever the source left in the axes is centred.
      state->lx = state->ly = state->rx = state->ry = 128;
    }
  } else {
    *state = kNeutralState;
  }
  if (released != nullptr) *released = rel;
  s_source.cached = *state;
  s_source.cached_released = rel;
  s_source.cache_valid = true;
  return 1;
}

extern "C" int psx_mod_set_pad_transform(uint32_t player, const PSXModPadTransform* t) {
  if (player != 0) return 0;
  if (t == nullptr) {
    if (s_transform.active) s_transform.release_pending = true;
    s_transform.active = false;
    s_transform.allowed_types = s_transform.initial_type = 0;
    s_transform.callback = nullptr;
    return 1;
  }
  // The mask must be 1..15 and contain the initial type. Mask 5 allows types 0 and 2, so an
  // initial type of 2 passes and 1 is refused. A refused transform leaves the installed one
  // unchanged.
  const bool ok = t->struct_size == 24 && t->callback != nullptr && t->allowed_types >= 1 && t->allowed_types <= 15 &&
                  t->initial_type <= 3 && (t->allowed_types & (1u << t->initial_type)) != 0;
  if (!ok) {
    std::fprintf(stderr,
                 "velkarion: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
                 "allowed_types 0x%x, initial_type %u\n",
                 0u, t->struct_size, 24u, t->callback != nullptr ? "set" : "NULL", t->allowed_types, t->initial_type);
    return 0;
  }
  s_transform.allowed_types = t->allowed_types;
  s_transform.initial_type = t->initial_type;
  s_transform.callback = t->callback;
  s_transform.active = true;
  s_transform.release_pending = false;
  s_transform.bad = 0;
  return 1;
}

void mod_pad_transform_reset(void) {
  if (s_transform.active) s_transform.release_pending = true;
  s_transform.active = false;
  s_transform.allowed_types = s_transform.initial_type = 0;
  s_transform.callback = nullptr;
}

int mod_pad_transform_initial_type(int player) {
  return player == 0 && s_transform.active ? static_cast<int>(s_transform.initial_type) : -1;
}

// Returns 1 when *out holds the pad to use, which includes a declined or invalid proposal. It
// returns 0 only for bad arguments or when no transform is active and no release is waiting.
int mod_pad_transform_run(uint32_t player, const PSXModPadFrame* frame, const PSXModPadOutput* def,
                          PSXModPadOutput* out) {
  if (player != 0 || frame == nullptr || out == nullptr) return 0;
  if (!s_transform.active) {
    if (!s_transform.release_pending) return 0;
    // After removal, one neutral frame of the current pad type is delivered; later calls report no
    // transform.
    s_transform.release_pending = false;
    *out = neutral_output(frame->type);
    return 1;
  }
  PSXModPadOutput proposal = def != nullptr ? *def
                                            : PSXModPadOutput{40, frame->buttons, frame->type, frame->lx, frame->ly,
                                                              frame->rx, frame->ry, 0, 0, 0};
  // The callback edits the proposal directly, so the untouched copy is what counts if it returns
  // 0.
  const PSXModPadOutput before = proposal;
  if (s_transform.callback(frame, &proposal) == 0) {
    *out = before;
    return 1;
  }
  // The type limit is tested before the shift, so the shift count stays in 0..3. A type outside
  // the registered mask makes the whole frame invalid.
  const bool ok = proposal.struct_size == 40 && proposal.buttons < 0x10000 && proposal.type <= 3 &&
                  (s_transform.allowed_types & (1u << proposal.type)) != 0 && proposal.lx <= 255 &&
                  proposal.ly <= 255 && proposal.rx <= 255 && proposal.ry <= 255 && proposal.negcon_i <= 255 &&
                  proposal.negcon_ii <= 255 && proposal.negcon_l <= 255;
  if (ok) {
    *out = proposal;
    return 1;
  }
  const uint32_t count_before = s_transform.bad++;
  if (count_before % 600 == 0) {
    std::fprintf(stderr,
                 "velkarion: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, buttons "
                 "0x%x); delivering neutral (%u so far)\n",
                 0u, proposal.struct_size, proposal.type, proposal.buttons, s_transform.bad);
  }
  *out = neutral_output(frame->type);
  return 1;
}

// Mod input is live only if every gate is zero; one nonzero gate or a null pointer turns it off.
int pad_ext_live(const PadExtLiveGates* g) {
  if (g == nullptr) return 0;
  const int v[10] = {g->reserved, g->headless, g->netplay_active, g->netplay_resimulating, g->selfcheck_input_locked,
                     g->selfcheck_resim_active, g->render_pass_active, g->savestate_menu_open, g->rewind_open,
                     g->input_guard_active};
  for (int x : v) {
    if (x != 0) return 0;
  }
  return 1;
}

// Returns 0 when there is no pad to deliver, else 1 with *out filled. The sampling, guard,
// transform and host pad callbacks may be null. capture_local and the mouse callbacks are called
// without a test and must be set, as must source_release and source_resolve when source_sample is
// given.
int pad_ext_resolve(const PadExtCallbacks* cb, int port, PsxNetPad* out) {
  if (cb == nullptr || out == nullptr) return 0;
  void* u = cb->user;
  const int guard = cb->guard_active != nullptr ? cb->guard_active(u) : 0;
  PSXModControllerState state = kNeutralState;
  int released = 0;
  const int delivered = cb->source_sample != nullptr ? cb->source_sample(u, port, &state, &released) : 0;
  bool source_used = false;
  // The release frame skips local capture and the transform, so nothing can press a button again
  // in the frame meant to let go.
  if (delivered != 0 && released != 0) {
    cb->source_release(u, port, out);
    if (port == 0) cb->mouse_reset(u);
    return 1;
  }
  if (delivered != 0) {
    PsxNetPad local{};
    const int captured = cb->capture_local(u, port, &local, guard);
    out->buttons = static_cast<uint16_t>(state.buttons);
    // With active-low buttons, AND joins the presses of both: 0xFFFE from the source and 0xBFFF
    // from the local pad give 0xBFFE, with both buttons down.
    if (captured != 0) out->buttons = static_cast<uint16_t>(out->buttons & local.buttons);
    cb->source_resolve(u, port, &state, guard, out);
    source_used = true;
  } else {
    if (cb->capture_local(u, port, out, guard) == 0) {
      if (port == 0) cb->mouse_reset(u);
      return 0;
    }
    // An active guard is treated like a source here, so the raw host pad is not read for the
    // transform below.
    source_used = guard != 0;
  }

  if (cb->pad_transform != nullptr) {
    const PSXModPadOutput def = {40, out->buttons, out->type, out->lx, out->ly, out->rx, out->ry, 0, 0, 0};
    PSXModPadFrame frame = {44, static_cast<uint32_t>(port), out->buttons, out->lx, out->ly, out->rx, out->ry,
                            out->type, 0, 0, 0};
    // A type 0 result carries no stick positions, so the transform is shown the physical pad's
    // sticks and buttons instead. The default output in def keeps the resolved values.
    if (!source_used && out->type == 0 && cb->host_pad != nullptr) {
      uint16_t buttons = 0xFFFF;
      uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
      if (cb->host_pad(u, port, &buttons, sticks) != 0) {
        frame.buttons = buttons;
        frame.lx = sticks[0];
        frame.ly = sticks[1];
        frame.rx = sticks[2];
        frame.ry = sticks[3];
      }
    }
    if (cb->host_extras != nullptr) {
      cb->host_extras(u, port, &frame.host_flags, &frame.left_trigger, &frame.right_trigger);
      if (guard != 0) frame.left_trigger = frame.right_trigger = 0;
    }
    PSXModPadOutput result = def;
    if (cb->pad_transform(u, port, &frame, &def, &result) != 0) {
      // The guard also overrides the transform's answer: only the pad type survives, while buttons
      // and axes become neutral.
      if (guard != 0) {
        result.lx = result.ly = result.rx = result.ry = 128;
        result.negcon_i = result.negcon_ii = result.negcon_l = 0;
        result.buttons = 0xFFFF;
      }
      out->buttons = static_cast<uint16_t>(result.buttons);
      out->type = static_cast<uint8_t>(result.type);
      if (result.type == 0) {
        out->lx = out->ly = out->rx = out->ry = 0x80;
      } else if (result.type == 3) {
        out->lx = static_cast<uint8_t>(result.lx);
        out->ly = static_cast<uint8_t>(result.negcon_l);
        out->rx = static_cast<uint8_t>(result.negcon_i);
        out->ry = static_cast<uint8_t>(result.negcon_ii);
      } else {
        out->lx = static_cast<uint8_t>(result.lx);
        out->ly = static_cast<uint8_t>(result.ly);
        out->rx = static_cast<uint8_t>(result.rx);
        out->ry = static_cast<uint8_t>(result.ry);
      }
    }
  }
  if (port != 0) return 1;
  // For type 3 the rx and ry bytes hold button values, and folding mouse motion into them would
  // change those. Under the guard the collected motion is reset too, so it is not applied
  // afterwards.
  if (guard != 0 || out->type == 3) {
    cb->mouse_reset(u);
    return 1;
  }
  cb->mouse_fold(u, out->valid, out->type, out->buttons, &out->rx, &out->ry);
  return 1;
}
