// SPU savestate sections (the SPU state image and the CD-audio ring) and the
// read-only debug queries.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/psx_cycles.h"
#include "support/crc32.h"
#include "devices/spu.h"
#include "devices/spu_internal.h"

using namespace spu_detail;

namespace {

// Packs the SPU core state into a fixed, unpadded byte layout, restores it, and answers read-only
// queries. The image runs registers, 24 hardware voices, global fields, optional private voices,
// then a clock remainder. Writing catches the SPU up first; reading fills a scratch copy and
// commits it only after all checks pass. The CD-audio ring has its own section, while sound RAM is
// in neither. The writer and reader must keep the same field order.
constexpr uint32_t kVoiceRecord = 114;
// 512 register bytes, 24 voice records of 114 (2,736) and 64 bytes of global fields.
constexpr uint32_t kBaseBytes = 3312;
constexpr uint32_t kPrivateBytes = 24 * (16 + 1 + kVoiceRecord);  // 3,144
constexpr uint32_t kClockBytes = 4;
static_assert(512 + 24 * kVoiceRecord == 3248, "hardware voices end at 3,248");
static_assert(kBaseBytes + kClockBytes == 3316 && kBaseBytes + kPrivateBytes == 6456,
              "section sizes");

// Does no bounds check: the buffer must hold the full spu_snapshot_bytes() length.
struct Writer {
  uint8_t* p;
  template <typename T>
  void put(T v) {
    // Fields are packed without padding, so many are unaligned: in a voice record env_level starts
    // at byte 95. Copying bytes avoids an unaligned store.
    std::memcpy(p, &v, sizeof(T));
    p += sizeof(T);
  }
};

// A read past the end returns zero and clears ok, which is never set again. Callers can therefore
// read a run of fields and test ok once at the end.
struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  bool ok = true;
  template <typename T>
  T get() {
    T v{};
    if (static_cast<size_t>(end - p) < sizeof(T)) {
      ok = false;
      return v;
    }
    std::memcpy(&v, p, sizeof(T));
    p += sizeof(T);
    return v;
  }
};

// Emits exactly kVoiceRecord bytes: 102 for the voice and 6 for each of its two sweeps. Any change
// here has to be mirrored in read_voice and in that constant.
void write_voice(Writer* w, const SpuVoice& v, const SweepEnv sweep[2]) {
  w->put<uint32_t>(static_cast<uint32_t>(v.active));
  w->put<uint32_t>(v.block_addr);
  w->put<uint32_t>(v.loop_addr);
  w->put<uint32_t>(v.bank);
  w->put<uint32_t>(v.next_bank);
  for (int16_t s : v.samples) w->put<int16_t>(s);
  for (int16_t s : v.history) w->put<int16_t>(s);
  w->put<uint32_t>(v.position);
  w->put<uint32_t>(v.pitch_counter);
  w->put<int16_t>(v.adpcm_h1);
  w->put<int16_t>(v.adpcm_h2);
  w->put<uint8_t>(v.block_flags);
  w->put<uint16_t>(v.env_level);
  w->put<uint32_t>(v.env_counter);
  w->put<uint8_t>(v.env_phase);
  w->put<int16_t>(sweep[0].level);
  w->put<uint32_t>(sweep[0].counter);
  w->put<int16_t>(sweep[1].level);
  w->put<uint32_t>(sweep[1].counter);
}

// Reads one voice record; false when it is short or holds a value the
// engine cannot play from (bank above 31, position above 28, phase above 3).
bool read_voice(Reader* r, SpuVoice* v, SweepEnv sweep[2]) {
  v->active = static_cast<int32_t>(r->get<uint32_t>());
  v->block_addr = r->get<uint32_t>();
  v->loop_addr = r->get<uint32_t>();
  v->bank = r->get<uint32_t>();
  v->next_bank = r->get<uint32_t>();
  for (int16_t& s : v->samples) s = r->get<int16_t>();
  for (int16_t& s : v->history) s = r->get<int16_t>();
  v->position = r->get<uint32_t>();
  v->pitch_counter = r->get<uint32_t>();
  v->adpcm_h1 = r->get<int16_t>();
  v->adpcm_h2 = r->get<int16_t>();
  v->block_flags = r->get<uint8_t>();
  v->env_level = r->get<uint16_t>();
  v->env_counter = r->get<uint32_t>();
  v->env_phase = r->get<uint8_t>();
  sweep[0].level = r->get<int16_t>();
  sweep[0].counter = r->get<uint32_t>();
  sweep[1].level = r->get<int16_t>();
  sweep[1].counter = r->get<uint32_t>();
  // Position 28, one past the last of the 28 decoded samples, is accepted.
  return r->ok && v->bank <= 31 && v->next_bank <= 31 && v->position <= 28 && v->env_phase <= 3;
}

uint32_t active_hw_mask() {
  uint32_t mask = 0;
  for (int v = 0; v < kHwVoices; ++v)
    if (g_spu.voices[v].active) mask |= 1u << v;
  return mask;
}

// The image without catching up first.
void write_image(uint8_t* buffer) {
  Writer w{buffer};
  for (uint16_t r : g_spu.regs) w.put<uint16_t>(r);
  for (int v = 0; v < kHwVoices; ++v) write_voice(&w, g_spu.voices[v], g_spu.sweep_voice[v]);
  w.put<uint32_t>(g_spu.transfer_addr);
  w.put<uint32_t>(g_spu.key_on_count);
  w.put<uint32_t>(g_spu.endx_latch);
  w.put<uint32_t>(g_spu.kon_latch);
  w.put<uint32_t>(g_spu.koff_latch);
  w.put<uint8_t>(g_spu.irq_flag);
  w.put<uint16_t>(g_spu.noise_lfsr);
  w.put<int32_t>(g_spu.noise_timer);
  w.put<uint32_t>(g_spu.rev_cur);
  w.put<uint8_t>(g_spu.rev_phase);
  w.put<int32_t>(g_spu.rev_in_hold_l);
  w.put<int32_t>(g_spu.rev_in_hold_r);
  w.put<int32_t>(g_spu.rev_out_l);
  w.put<int32_t>(g_spu.rev_out_r);
  w.put<uint32_t>(g_spu.capture_pos);
  for (const SweepEnv& s : g_spu.sweep_main) {
    w.put<int16_t>(s.level);
    w.put<uint32_t>(s.counter);
  }
  // Private voices sit between the global fields and the clock, so the clock remainder is the last
  // four bytes in either layout.
  if (g_spu.private_enabled) {
    for (int v = 0; v < kHwVoices; ++v) {
      for (uint16_t r : g_spu.private_regs[v]) w.put<uint16_t>(r);
      w.put<uint8_t>(g_spu.private_modes[v]);
      write_voice(&w, g_spu.voices[kHwVoices + v], g_spu.sweep_voice[kHwVoices + v]);
    }
  }
  // Stores how many guest cycles the SPU clock is behind, not an absolute time, so the state can
  // be loaded at a different cycle count.
  w.put<uint32_t>(static_cast<uint32_t>(psx_get_cycle_count() - g_clock));
}

// Grows to the largest image needed and is then reused by later digests.
std::vector<uint8_t> s_digest_buffer;

}  // namespace

extern "C" {

uint32_t spu_snapshot_bytes(void) {
  return g_spu.private_enabled ? kBaseBytes + kPrivateBytes + kClockBytes : kBaseBytes + kClockBytes;
}

// The base and private layouts, each with or without the four clock bytes.
int spu_snapshot_len_ok(uint32_t length) {
  return length == 3312 || length == 3316 || length == 6456 || length == 6460;
}

// Catching up first makes the image describe the SPU at the current guest cycle. The caller sizes
// the buffer with spu_snapshot_bytes().
void spu_snapshot_write(uint8_t* buffer) {
  spu_catch_up();
  write_image(buffer);
}

// The whole section is read and checked into a scratch copy first; the live
// state changes only when every field is acceptable, so a bad section leaves
// the running SPU exactly as it was.
int spu_snapshot_read(const uint8_t* buffer, uint32_t length) {
  if (buffer == nullptr || !spu_snapshot_len_ok(length)) return 0;
  // Static because the structure, with 48 voices and their samples, is large for a stack frame.
  static SpuCore scratch;
  scratch = g_spu;
  const bool with_private = length >= 6456;
  // The scratch copy began as the live state, so without this clearing a section that has no
  // private voices would leave the running ones in place.
  if (!with_private) {
    for (int v = kHwVoices; v < kAllVoices; ++v) {
      scratch.voices[v] = SpuVoice{};
      scratch.sweep_voice[v][0] = SweepEnv{};
      scratch.sweep_voice[v][1] = SweepEnv{};
    }
    std::memset(scratch.private_regs, 0, sizeof(scratch.private_regs));
    std::memset(scratch.private_modes, 0, sizeof(scratch.private_modes));
  }
  scratch.private_enabled = with_private ? 1 : 0;

  Reader r{buffer, buffer + length};
  for (uint16_t& reg : scratch.regs) reg = r.get<uint16_t>();
  for (int v = 0; v < kHwVoices; ++v)
    if (!read_voice(&r, &scratch.voices[v], scratch.sweep_voice[v])) return 0;
  scratch.transfer_addr = r.get<uint32_t>();
  scratch.key_on_count = r.get<uint32_t>();
  scratch.endx_latch = r.get<uint32_t>();
  scratch.kon_latch = r.get<uint32_t>();
  scratch.koff_latch = r.get<uint32_t>();
  scratch.irq_flag = r.get<uint8_t>();
  scratch.noise_lfsr = r.get<uint16_t>();
  scratch.noise_timer = r.get<int32_t>();
  scratch.rev_cur = r.get<uint32_t>();
  scratch.rev_phase = r.get<uint8_t>();
  scratch.rev_in_hold_l = r.get<int32_t>();
  scratch.rev_in_hold_r = r.get<int32_t>();
  scratch.rev_out_l = r.get<int32_t>();
  scratch.rev_out_r = r.get<int32_t>();
  scratch.capture_pos = r.get<uint32_t>();
  for (SweepEnv& s : scratch.sweep_main) {
    s.level = r.get<int16_t>();
    s.counter = r.get<uint32_t>();
  }
  // One test of ok covers all the global fields read above. The transfer address must lie within
  // the 0x80000 bytes of sound RAM.
  if (!r.ok || scratch.transfer_addr > 0x7FFFF || scratch.capture_pos > 0x3FE) return 0;
  if (with_private) {
    for (int v = 0; v < kHwVoices; ++v) {
      for (uint16_t& reg : scratch.private_regs[v]) reg = r.get<uint16_t>();
      scratch.private_modes[v] = r.get<uint8_t>();
      if (!r.ok || scratch.private_modes[v] > 3) return 0;
      if (!read_voice(&r, &scratch.voices[kHwVoices + v], scratch.sweep_voice[kHwVoices + v]))
        return 0;
    }
  }
  uint32_t carry = 0;
  if (length == 3316 || length == 6460) {
    // Reduced to less than one frame of 768 cycles: a stored 800 gives a carry of 32. Sections
    // without the clock field start with a carry of 0.
    carry = r.get<uint32_t>() % kCyclesPerFrame;
    if (!r.ok) return 0;
  }

  // Nothing can fail from here on. The clock is marked invalid because its old value belongs to
  // the replaced state, and queued output is dropped because it was rendered from that state.
  g_spu = scratch;
  g_clock_carry = carry;
  g_clock_valid = 0;
  output_clear();
  return 1;
}

// Gives separate checksums for the registers, the hardware voices and everything after them, so a
// mismatch between two states points to the part that differs. The third also covers private
// voices and the clock remainder.
void spu_snapshot_part_digests(uint32_t out[3]) {
  if (out == nullptr) return;
  out[0] = out[1] = out[2] = 0;
  const uint32_t n = spu_snapshot_bytes();
  spu_catch_up();
  try {
    // An allocation failure is caught here so that no exception leaves this C interface; the three
    // digests then stay 0.
    if (s_digest_buffer.size() < n) s_digest_buffer.resize(n);
  } catch (...) {
    return;
  }
  write_image(s_digest_buffer.data());
  out[0] = crc32_compute(s_digest_buffer.data(), 512);
  out[1] = crc32_compute(s_digest_buffer.data() + 512, 3248 - 512);
  out[2] = crc32_compute(s_digest_buffer.data() + 3248, n - 3248);
}

uint32_t spu_cd_snapshot_bytes(void) { return 4 + 4 * g_cd_frame_count; }

void spu_cd_snapshot_write(uint8_t* buffer) {
  std::memcpy(buffer, &g_cd_frame_count, 4);
  uint8_t* p = buffer + 4;
  uint32_t pos = g_cd_read_pos;
  uint32_t left = g_cd_frame_count;
  while (left > 0) {
    // Copies up to the end of the ring, then goes on from its start. With the read position at
    // 352,000 and 1,000 frames queued, the runs are 800 and 200 frames, so the section holds them
    // oldest first.
    const uint32_t run = std::min(left, kCdRingFrames - pos);
    std::memcpy(p, &g_cd_ring[pos * 2], static_cast<size_t>(run) * 4);
    p += static_cast<size_t>(run) * 4;
    left -= run;
    pos = (pos + run) % kCdRingFrames;
  }
}

int spu_cd_snapshot_read(const uint8_t* buffer, uint32_t length) {
  if (buffer == nullptr || length < 4) return 0;
  uint32_t count;
  std::memcpy(&count, buffer, 4);
  // The count is bounded before anything is copied, so a rejected section leaves the ring
  // untouched. The 64-bit product cannot wrap.
  if (count > kCdRingFrames || length != 4 + 4ull * count) return 0;
  std::memcpy(g_cd_ring, buffer + 4, static_cast<size_t>(count) * 4);
  // Tells a later reset that the ring holds data to clear. An empty section leaves the flag as it
  // was, since older data may still be there.
  if (count != 0) g_cd_ring_written = true;
  g_cd_read_pos = 0;
  // A full ring wraps the write position to 0, equal to the read position; only the frame count
  // tells full from empty.
  g_cd_write_pos = count == kCdRingFrames ? 0 : count;
  g_cd_frame_count = count;
  return 1;
}

// ---- Debug queries -------------------------------------------------------

void spu_debug_info(SpuDebugInfo* out) {
  if (out == nullptr) return;
  *out = SpuDebugInfo{};
  // Registers are indexed by byte offset divided by two. These queries do not catch up, so they
  // show the state as last rendered.
  out->ctrl = g_spu.regs[0x1AA / 2];
  out->active_mask = active_hw_mask();
  // Halved to get back to register scale, since the volume in effect is twice the register value.
  out->main_l = main_volume_in_effect(0) / 2;
  out->main_r = main_volume_in_effect(1) / 2;
  out->cd_l = static_cast<int16_t>(g_spu.regs[0x1B0 / 2]);
  out->cd_r = static_cast<int16_t>(g_spu.regs[0x1B2 / 2]);
  out->key_on_count = g_spu.key_on_count;
  out->render_frames = g_render_frames;
  out->nonzero_frames = g_nonzero_frames;
  out->last_peak = g_last_peak;
  out->peak = g_peak;
  out->cd_frames = g_cd_frame_count;
  out->cd_push_frames = g_cd_push_frames;
  out->cd_overflow_frames = g_cd_overflow_frames;
  out->cd_underflow_frames = g_cd_underflow_frames;
}

void spu_get_global_state(SpuGlobalState* out) {
  if (out == nullptr) return;
  *out = SpuGlobalState{};
  const uint16_t* r = g_spu.regs;
  // Joins two neighbouring 16-bit registers, low half first: 0x1234 followed by 0x0056 gives
  // 0x00561234.
  auto pair = [&](int off) { return r[off / 2] | (static_cast<uint32_t>(r[off / 2 + 1]) << 16); };
  out->ctrl = r[0x1AA / 2];
  out->main_vol_l = r[0x180 / 2];
  out->main_vol_r = r[0x182 / 2];
  out->kon = g_spu.kon_latch & 0xFFFFFF;
  out->koff = g_spu.koff_latch & 0xFFFFFF;
  out->pmon = pair(0x190);
  out->non = pair(0x194);
  out->eon = pair(0x198);
  out->endx = g_spu.endx_latch & 0xFFFFFF;
  out->active_mask = active_hw_mask();
  out->irq_flag = g_spu.irq_flag;
  out->reverb_on = (r[0x1AA / 2] >> 7) & 1;
  // Address registers count units of 8 bytes, so 0x1000 means byte address 0x8000.
  out->reverb_mbase = static_cast<uint32_t>(r[0x1A2 / 2]) * 8;
  out->irq_addr = static_cast<uint32_t>(r[0x1A4 / 2]) * 8;
  out->reverb_cur = g_spu.rev_cur;
  out->capture_pos = g_spu.capture_pos;
  out->noise_lfsr = g_spu.noise_lfsr;
  for (int v = 0; v < kHwVoices; ++v) {
    // Each voice has eight registers, the first two being its left and right volumes; bit 15
    // selects sweep mode.
    if (r[v * 8] & 0x8000) out->sweep_l_mask |= 1u << v;
    if (r[v * 8 + 1] & 0x8000) out->sweep_r_mask |= 1u << v;
  }
  // Bit 0 is the left side and bit 1 the right, so 2 means that only the right main volume sweeps.
  out->sweep_main = ((r[0x180 / 2] >> 15) & 1) | (((r[0x182 / 2] >> 15) & 1) << 1);
}

void spu_get_voice_state(int voice, SpuVoiceState* out) {
  if (out == nullptr) return;
  *out = SpuVoiceState{};
  // The record is already zeroed, so an index outside the 24 hardware voices yields all zeros.
  if (voice < 0 || voice >= kHwVoices) return;
  const uint16_t* r = &g_spu.regs[voice * 8];
  const SpuVoice& v = g_spu.voices[voice];
  out->active = static_cast<uint32_t>(v.active);
  out->vol_l = r[0];
  out->vol_r = r[1];
  out->pitch = r[2];
  out->start_addr = r[3];
  out->adsr_lo = r[4];
  out->adsr_hi = r[5];
  out->repeat_addr = r[7];
  out->block_addr = v.block_addr;
  out->loop_addr = v.loop_addr;
  out->block_flags = v.block_flags;
  out->sample_idx = v.position;
  out->phase = v.pitch_counter & 0xFFFF;
  out->env = v.env_level;
  out->env_phase = v.env_phase;
  // Taken from the sweep state rather than the registers, which are reported separately in vol_l
  // and vol_r.
  out->vol_cur_l = g_spu.sweep_voice[voice][0].level;
  out->vol_cur_r = g_spu.sweep_voice[voice][1].level;
}

uint32_t spu_ram_peek(uint32_t address, uint8_t* dst, uint32_t length) {
  if (dst == nullptr || address > 0x7FFFF) return 0;
  // Clips at the end of RAM: 64 bytes asked for at 0x7FFF0 return 16. The address test above keeps
  // the subtraction from wrapping.
  const uint32_t n = std::min(length, kRamBytes - address);
  std::memcpy(dst, &g_spu_ram[address], n);
  return n;
}

}  // extern "C"
