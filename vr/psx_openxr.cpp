/*
 * Keeps one input, one hands and one statistics record in file-level state, which the C functions
 * below reset and copy out to callers. Enable, shutdown, recenter and an accepted input request
 * all go through reset_hands, so the hands sequence rises with each of them. The same functions
 * reach the renderer as a table of pointers, installed by a static initialiser at the end.
 */
#include "vr/psx_openxr.h"

#include "render/gl/gl_openxr.h"

namespace {

PsxOpenXrInput s_input{};
PsxOpenXrHands s_hands{};
PsxOpenXrStats s_stats{};
// Held outside s_hands because reset_hands zeroes that whole record; numbering therefore continues
// across resets, and the first reset yields 1.
uint64_t s_hands_sequence = 0;

// No hand is tracked: a zeroed record with a new sequence number and no
// sample age.
void reset_hands() {
  s_hands = PsxOpenXrHands{};
  s_hands.size = sizeof(PsxOpenXrHands);
  s_hands.sequence = ++s_hands_sequence;
  s_hands.age_ms = -1;
}

}  // namespace

extern "C" {

int psx_openxr_enable(int enable) {
  // This also zeroes the input sequence, so the next accepted psx_openxr_input call reports 1.
  s_input = PsxOpenXrInput{};
  reset_hands();
  s_stats = PsxOpenXrStats{};
  s_stats.stage = "not_compiled";
  return enable == 0 ? 1 : 0;
}

void psx_openxr_shutdown(void) {
  s_stats.enabled = 0;
  s_input = PsxOpenXrInput{};
  reset_hands();
}

int psx_openxr_recenter(void) {
  reset_hands();
  return 0;
}

int psx_openxr_session_active(void) {
  return s_stats.compiled != 0 || s_stats.enabled != 0 || s_stats.initialized != 0 || s_stats.running != 0 ? 1 : 0;
}

void psx_openxr_stats(PsxOpenXrStats* out) {
  if (out != nullptr) *out = s_stats;
}

int psx_openxr_input(PsxOpenXrInput* rec) {
  if (rec == nullptr || rec->size != sizeof(PsxOpenXrInput)) return 0;
  // Read before the record is cleared, so the number survives the reset: after 4 comes 5.
  const uint64_t sequence = s_input.sequence + 1;
  s_input = PsxOpenXrInput{};
  s_input.size = sizeof(PsxOpenXrInput);
  s_input.sequence = sequence;
  reset_hands();
  *rec = s_input;
  return 1;
}

void psx_openxr_input_snapshot(PsxOpenXrInput* out) {
  if (out != nullptr) *out = s_input;
}

int psx_openxr_hands(PsxOpenXrHands* rec) {
  if (rec == nullptr || rec->size != sizeof(PsxOpenXrHands)) return 0;
  *rec = s_hands;
  // Before the first reset s_hands is all zero, so size and age are set on the copy; the caller
  // can then pass the same record again.
  rec->size = sizeof(PsxOpenXrHands);
  rec->age_ms = -1;
  return 1;
}

int psx_openxr_interp_gate(int a, int b, int c, int d) { return a != 0 && b != 0 && c != 0 && d != 0 ? 1 : 0; }

int psx_openxr_view(int, PsxOpenXrEye*) { return 0; }
int psx_openxr_begin(uint32_t, uint32_t, double) { return 0; }
int psx_openxr_quad(double, double, double) { return 0; }
int psx_openxr_end(PsxOpenXrCopyFn) { return 0; }
void psx_openxr_pair_metadata(uint64_t, uint64_t) {}
void psx_openxr_native_metadata(uint64_t) {}

void psx_openxr_register_renderer(void) {
  // Static storage keeps the table valid after the return, and repeated calls pass the same
  // address.
  static const GlOpenXrHost kHost = {
      {psx_openxr_stats, psx_openxr_begin, psx_openxr_quad, psx_openxr_end, psx_openxr_pair_metadata,
       psx_openxr_native_metadata},
      psx_openxr_session_active,
      psx_openxr_enable,
      psx_openxr_recenter,
      psx_openxr_view,
      psx_openxr_input,
      psx_openxr_hands,
      psx_openxr_shutdown,
  };
  gl_openxr_install_host(&kHost);
}

}  // extern "C"

namespace {
// The renderer reaches the service from the program's load, before any
// start-up step or a tool that drives the renderer without start-up.
const bool s_registered_at_load = (psx_openxr_register_renderer(), true);
}  // namespace
