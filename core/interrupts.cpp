// The interrupt controller, VBlank and the sound sample events.
#include "core/interrupts.h"

#include <cstdlib>
#include <cstring>

#include "core/dma.h"
#include "core/psx_cycles.h"
#include "core/psx_exceptions.h"
#include "core/psx_video_timing.h"
#include "core/run_digests.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "diag/device_trace.h"
#include "diag/event_ring.h"
#include "gpu/gpu.h"

extern "C" {
uint32_t i_stat = 0;
uint32_t i_mask = 0;
uint64_t g_vblank_raise_count = 0;
}

namespace {
// Digest of every interrupt raised: the line and the guest cycle.
uint64_t s_raise_digest = 0xCBF29CE484222325ull;
uint64_t s_raise_count = 0;

// The count is kept always (the GPU list walker stops at a raise); the
// digest only while the run digests are on.
void note_raise(uint32_t line) {
  ++s_raise_count;
  if (!run_digests_on()) return;
  constexpr uint64_t kPrime = 0x100000001B3ull;
  s_raise_digest = (s_raise_digest ^ line) * kPrime;
  s_raise_digest = (s_raise_digest ^ psx_get_cycle_count()) * kPrime;
}
}  // namespace

namespace {

constexpr uint32_t kNever = 0xFFFFFFFFu;
constexpr uint32_t kSampleCycles = 768;
constexpr uint32_t kCardHoldFrames = 10;

uint32_t* s_cause_ptr = nullptr;
uint32_t s_cycles_since_vblank = 0;
uint32_t s_last_sio_seq_seen = 0;
uint64_t s_last_sio_progress_cycle = 0;
PsxAudioPumpFn s_midframe_audio_pump = nullptr;
// Full interrupt checks since the last VBlank outside handlers; the VBlank
// step restarts the count.

// Sound sample events are on unless PSX_SPU_SAMPLE_EVENTS is exactly "0".
int s_sample_events = -1;
bool sample_events_on() {
  if (s_sample_events < 0) {
    const char* v = std::getenv("PSX_SPU_SAMPLE_EVENTS");
    s_sample_events = (v != nullptr && std::strcmp(v, "0") == 0) ? 0 : 1;
  }
  return s_sample_events != 0;
}

bool sample_events_active() {
  return sample_events_on() && s_midframe_audio_pump != nullptr && (spu_ctrl_read() & 0x40) != 0;
}

// The memory-card rule: while a transfer is open and the port made progress
// within the last 10 frames, a due VBlank waits.
bool card_holds_vblank(uint64_t now) {
  return sio_card_protocol_active() &&
         now - s_last_sio_progress_cycle < uint64_t(kCardHoldFrames) * g_psx_vblank_cycles;
}

// A due VBlank waits while a delivered handler runs, so that the game's
// handlers are never entered again mid-way. A handler still running ten
// frames after the VBlank fell due (a program stuck in its own handler)
// holds it no longer: from then on VBlanks come one frame apart, ten frames
// late, so frames, the host and its events keep going.
constexpr uint32_t kHandlerHoldFrames = 10;

uint32_t handler_hold_end() { return (kHandlerHoldFrames + 1) * g_psx_vblank_cycles; }

bool handler_holds_vblank() { return psx_get_in_exception() && s_cycles_since_vblank < handler_hold_end(); }

void note_sio_progress() {
  const uint32_t seq = sio_get_seq();
  if (seq != s_last_sio_seq_seen) {
    s_last_sio_seq_seen = seq;
    s_last_sio_progress_cycle = psx_get_cycle_count();
  }
}

}  // namespace

extern "C" {

void psx_irq_refresh_cause_ip2(void) {
  if (s_cause_ptr == nullptr) return;
  const uint32_t pending = (i_stat & i_mask & 0x7FFu) != 0 ? 0x400u : 0u;
  *s_cause_ptr = (*s_cause_ptr & ~0x400u) | pending;
}

uint64_t interrupts_raise_digest(uint64_t* raises) {
  if (raises != nullptr) *raises = s_raise_count;
  return s_raise_digest;
}

void psx_irq_raise(uint32_t line, uint32_t detail) {
  note_raise(line & 31);
  i_stat |= 1u << (line & 31);
  psx_irq_refresh_cause_ip2();
  device_trace_note(line, detail);
}

void psx_irq_set_cause_ptr(uint32_t* cause) {
  s_cause_ptr = cause;
  psx_irq_refresh_cause_ip2();
}

void psx_set_midframe_audio_pump(PsxAudioPumpFn pump) {
  s_midframe_audio_pump = pump;
  psx_devices_note_changed();
}

void interrupts_service_scheduled_events(void) {
  note_sio_progress();
  while (s_cycles_since_vblank >= g_psx_vblank_cycles) {
    if (handler_holds_vblank()) return;
    const uint64_t now = psx_get_cycle_count();
    if (card_holds_vblank(now)) return;
    s_cycles_since_vblank -= g_psx_vblank_cycles;
    g_irq_dispatch_count = 0;
    event_ring_record_aux(10, 16, uint32_t(now));
    event_ring_record_aux(9, 16, uint32_t(now + (g_psx_vblank_cycles - s_cycles_since_vblank)));
    note_raise(0);
    i_stat |= 1u;
    psx_irq_refresh_cause_ip2();
    device_trace_note(0, 0);
    ++g_vblank_raise_count;
    event_ring_record(3, 0);
    gpu_vblank_tick();
    psx_guest_cycle_scale_vblank();
    if (s_midframe_audio_pump != nullptr) s_midframe_audio_pump();
  }
}

void interrupts_advance_cycles(uint32_t n) {
  s_cycles_since_vblank += n;
  interrupts_service_scheduled_events();
}

uint32_t interrupts_cycles_to_vblank(void) {
  if (s_cycles_since_vblank >= g_psx_vblank_cycles) return 0;
  return g_psx_vblank_cycles - s_cycles_since_vblank;
}

uint32_t interrupts_vblank_service_distance(int for_deadline) {
  const uint32_t d = interrupts_cycles_to_vblank();
  if (d != 0) return d;
  // Due. Held by a running handler: nothing inside the service loop ends
  // that hold but its limit, so the loop steps to the next other event or
  // to the limit; the deadline stays at the next cycle so the VBlank comes
  // as soon as the handler has ended.
  if (handler_holds_vblank()) return for_deadline ? 1 : handler_hold_end() - s_cycles_since_vblank;
  // Held by the memory-card rule: the hold ends at a serial-port event (a
  // device event of its own) or when 10 frames pass without progress.
  const uint64_t now = psx_get_cycle_count();
  if (sio_card_protocol_active()) {
    const uint64_t expiry = s_last_sio_progress_cycle + uint64_t(kCardHoldFrames) * g_psx_vblank_cycles;
    if (expiry > now) {
      const uint64_t left = expiry - now;
      return left >= kNever ? kNever - 1 : uint32_t(left);
    }
  }
  return 0;
}

uint32_t interrupts_get_cycles_since_vblank(void) { return s_cycles_since_vblank; }
void interrupts_set_cycles_since_vblank(uint32_t cycles) { s_cycles_since_vblank = cycles; }

uint32_t psx_spu_sample_event_cycles_to_next(void) {
  if (!sample_events_active()) return kNever;
  return kSampleCycles - uint32_t(psx_get_cycle_count() % kSampleCycles);
}

void psx_spu_sample_event_service(void) {
  if (!sample_events_active()) return;
  if (psx_get_cycle_count() % kSampleCycles == 0) s_midframe_audio_pump();
}

uint32_t cycles_to_next_event(void) {
  psx_devices_settle();
  uint32_t next = kNever;
  auto take = [&next](uint32_t v) {
    if (v < next) next = v;
  };
  if (i_mask & 1u) take(interrupts_cycles_to_vblank());
  take(timers_cycles_to_irq(i_mask));
  take(cdrom_cycles_to_irq(i_mask));
  take(dma_cycles_to_irq(i_mask));
  take(sio_cycles_to_irq(i_mask));
  return next;
}

void interrupts_note_sio_now(void) {
  s_last_sio_seq_seen = sio_get_seq();
  s_last_sio_progress_cycle = psx_get_cycle_count();
}

void interrupts_init(void) {
  i_stat = 0;
  i_mask = 0;
  s_cycles_since_vblank = 0;
  g_vblank_raise_count = 0;
  g_irq_dispatch_count = 0;
  interrupts_delivery_reset();
  s_last_sio_seq_seen = sio_get_seq();
  s_last_sio_progress_cycle = psx_get_cycle_count();
  psx_irq_refresh_cause_ip2();
}

}  // extern "C"
