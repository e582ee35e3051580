// Sound processor: registers, catch-up, mixer, voice engine, reverb,
// transfers, the CD-audio ring, the output queue and the mod services.
#include "devices/spu.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "devices/audio_trace.h"
#include "devices/spu_internal.h"
#include "devices/spu_shadow.h"
#include "support/frame_count.h"
#include "support/zero_pages.h"

namespace spu_detail {

SpuCore g_spu;
uint8_t g_spu_ram[kRamBytes];

uint64_t g_clock = 0;
int g_clock_valid = 0;
uint32_t g_clock_carry = 0;

uint64_t g_render_frames = 0;
uint64_t g_nonzero_frames = 0;
uint32_t g_last_peak = 0;
uint32_t g_peak = 0;

int16_t g_cd_ring[kCdRingFrames * 2];
bool g_cd_ring_written = false;
uint32_t g_cd_read_pos = 0, g_cd_write_pos = 0, g_cd_frame_count = 0;
uint64_t g_cd_push_frames = 0, g_cd_overflow_frames = 0, g_cd_underflow_frames = 0;

}  // namespace spu_detail

using namespace spu_detail;

namespace {

// Register word indexes (offset / 2).
enum : int {
  R_MAIN_VOL_L = 0x180 / 2,
  R_MAIN_VOL_R = 0x182 / 2,
  R_REV_VOL_L = 0x184 / 2,
  R_REV_VOL_R = 0x186 / 2,
  R_KON_LO = 0x188 / 2,
  R_KON_HI = 0x18A / 2,
  R_KOFF_LO = 0x18C / 2,
  R_KOFF_HI = 0x18E / 2,
  R_NON_LO = 0x194 / 2,
  R_NON_HI = 0x196 / 2,
  R_EON_LO = 0x198 / 2,
  R_EON_HI = 0x19A / 2,
  R_ENDX_LO = 0x19C / 2,
  R_ENDX_HI = 0x19E / 2,
  R_REV_BASE = 0x1A2 / 2,
  R_IRQ_ADDR = 0x1A4 / 2,
  R_TRANSFER_ADDR = 0x1A6 / 2,
  R_TRANSFER_DATA = 0x1A8 / 2,
  R_SPUCNT = 0x1AA / 2,
  R_SPUSTAT = 0x1AE / 2,
  R_CD_VOL_L = 0x1B0 / 2,
  R_CD_VOL_R = 0x1B2 / 2,
  R_CUR_MAIN_L = 0x1B8 / 2,
  R_CUR_MAIN_R = 0x1BA / 2,
  // Reverb configuration.
  R_dAPF1 = 0x1C0 / 2, R_dAPF2, R_vIIR, R_vCOMB1, R_vCOMB2, R_vCOMB3, R_vCOMB4, R_vWALL,
  R_vAPF1, R_vAPF2, R_mLSAME, R_mRSAME, R_mLCOMB1, R_mRCOMB1, R_mLCOMB2, R_mRCOMB2,
  R_dLSAME, R_dRSAME, R_mLDIFF, R_mRDIFF, R_mLCOMB3, R_mRCOMB3, R_mLCOMB4, R_mRCOMB4,
  R_dLDIFF, R_dRDIFF, R_mLAPF1, R_mRAPF1, R_mLAPF2, R_mRAPF2, R_vLIN, R_vRIN,
};
static_assert(R_vRIN == 0x1FE / 2, "reverb register table");

// Sample banks registered by mods (slots 1-31).
struct SampleBank {
  uint8_t* data;
  uint32_t length;
};
SampleBank s_banks[32];

// Output queue.
int16_t s_out[kOutFrames * 2];
int s_out_head = 0;
int s_out_count = 0;
uint64_t s_out_drops = 0;
SpuOutputGateFn s_output_gate = nullptr;

// Event ring.
SpuEvent s_events[kEventRing];
uint64_t s_event_seq = 0;
uint32_t s_event_idx = 0;
// Events recorded before the last spu_event_reset (their entries are still
// written, up to this many).
uint64_t s_event_stale = 0;

int s_catching_up = 0;

// Render block and the per-frame dry voice sums (tap 3).
int16_t s_block[kBlockFrames * 2];
int16_t s_dry_block[kBlockFrames * 2];

}  // namespace

// The sound processor's Gaussian interpolation weights.
extern "C" const int16_t spu_gauss_table[512] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 3, 3,
    3, 4, 4, 5, 5, 6, 7, 7, 8, 9, 9, 10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 21, 22, 24, 25, 27, 28, 30, 32, 33, 35, 37,
    39, 41, 44, 46, 48, 51, 53, 56, 58, 61, 64, 67, 70, 73, 77, 80,
    84, 87, 91, 95, 99, 103, 107, 111, 116, 120, 125, 130, 135, 140, 145, 150,
    156, 161, 167, 173, 179, 186, 192, 199, 205, 212, 219, 227, 234, 242, 250, 257,
    266, 274, 283, 291, 300, 309, 319, 328, 338, 348, 358, 369, 379, 390, 401, 412,
    424, 436, 448, 460, 473, 485, 498, 512, 525, 539, 553, 567, 582, 597, 612, 627,
    643, 659, 675, 692, 708, 726, 743, 761, 779, 797, 816, 835, 854, 874, 894, 914,
    935, 956, 977, 999, 1020, 1043, 1066, 1089, 1112, 1136, 1160, 1184, 1209, 1234, 1260, 1286,
    1312, 1339, 1366, 1394, 1422, 1450, 1479, 1508, 1537, 1567, 1598, 1628, 1660, 1691, 1723, 1756,
    1789, 1822, 1856, 1890, 1924, 1959, 1995, 2031, 2067, 2104, 2141, 2179, 2217, 2256, 2295, 2334,
    2374, 2415, 2456, 2497, 2539, 2582, 2624, 2668, 2712, 2756, 2801, 2846, 2892, 2938, 2985, 3032,
    3079, 3128, 3176, 3225, 3275, 3325, 3376, 3427, 3479, 3531, 3584, 3637, 3691, 3745, 3799, 3855,
    3910, 3967, 4023, 4081, 4138, 4197, 4255, 4315, 4374, 4435, 4495, 4557, 4619, 4681, 4744, 4807,
    4871, 4935, 5000, 5065, 5131, 5197, 5264, 5332, 5399, 5468, 5536, 5606, 5676, 5746, 5817, 5888,
    5959, 6032, 6104, 6177, 6251, 6325, 6400, 6475, 6550, 6626, 6702, 6779, 6856, 6934, 7012, 7091,
    7170, 7249, 7329, 7409, 7490, 7571, 7653, 7735, 7817, 7900, 7983, 8066, 8150, 8234, 8319, 8404,
    8489, 8575, 8661, 8748, 8834, 8922, 9009, 9097, 9185, 9273, 9362, 9451, 9541, 9630, 9720, 9811,
    9901, 9992, 10083, 10174, 10266, 10358, 10450, 10542, 10635, 10727, 10820, 10913, 11007, 11100, 11194, 11288,
    11382, 11476, 11571, 11665, 11760, 11855, 11950, 12045, 12140, 12236, 12331, 12427, 12522, 12618, 12714, 12809,
    12905, 13001, 13097, 13193, 13289, 13385, 13481, 13577, 13673, 13769, 13865, 13961, 14056, 14152, 14248, 14343,
    14439, 14534, 14630, 14725, 14820, 14915, 15010, 15104, 15199, 15293, 15387, 15481, 15575, 15669, 15762, 15855,
    15948, 16041, 16133, 16226, 16317, 16409, 16500, 16592, 16682, 16773, 16863, 16953, 17042, 17131, 17220, 17308,
    17396, 17484, 17571, 17658, 17744, 17830, 17916, 18001, 18086, 18170, 18254, 18337, 18420, 18502, 18584, 18665,
    18746, 18826, 18905, 18985, 19063, 19141, 19219, 19295, 19372, 19447, 19522, 19597, 19671, 19744, 19816, 19888,
    19959, 20030, 20100, 20169, 20238, 20306, 20373, 20439, 20505, 20570, 20634, 20698, 20760, 20822, 20884, 20944,
    21004, 21063, 21121, 21178, 21235, 21290, 21345, 21399, 21452, 21505, 21556, 21607, 21657, 21706, 21754, 21801,
    21848, 21893, 21938, 21982, 22025, 22066, 22107, 22148, 22187, 22225, 22262, 22299, 22334, 22369, 22402, 22435,
    22467, 22498, 22527, 22556, 22584, 22611, 22637, 22662, 22686, 22709, 22731, 22752, 22772, 22791, 22809, 22826,
    22842, 22857, 22872, 22885, 22897, 22908, 22918, 22927, 22935, 22942, 22948, 22953, 22957, 22960, 22962, 22963,
};

namespace {

const int16_t* const kGauss = spu_gauss_table;

inline uint16_t reg(int index) { return g_spu.regs[index]; }
inline uint16_t spucnt() { return g_spu.regs[R_SPUCNT]; }

inline int16_t clamp16(int64_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// ---- Interrupt address ---------------------------------------------------

void raise_irq(uint32_t addr8) {
  g_spu.irq_flag = 1;
  psx_irq_raise(9, addr8);
  record_event(SPU_EVENT_IRQ, 0xFF, addr8);
}

// An access of n bytes at address a: raises the SPU interrupt when the
// interrupt address register names one of its 8-byte units.
inline void irq_check(uint32_t a, uint32_t n) {
  if ((spucnt() & 0x40) == 0 || g_spu.irq_flag != 0) return;
  const uint32_t lo = (a & 0x7FFFF) / 8;
  const uint32_t hi = ((a & 0x7FFFF) + n - 1) / 8;
  const uint16_t target = reg(R_IRQ_ADDR);
  for (uint32_t k = lo; k <= hi; ++k) {
    if (static_cast<uint16_t>(k) == target) {
      raise_irq((k * 8) & 0x7FFFF);
      return;
    }
  }
}

inline int16_t ram_read16(uint32_t addr) {
  int16_t v;
  std::memcpy(&v, &g_spu_ram[addr & 0x7FFFE], 2);
  return v;
}
inline void ram_write16(uint32_t addr, int16_t v) { std::memcpy(&g_spu_ram[addr & 0x7FFFE], &v, 2); }

// ---- Envelope rate rule --------------------------------------------------

}  // namespace

spu_detail::EnvRate spu_detail::env_rate(int32_t level, int rate, bool decreasing, bool exponential,
                                         int max_rate, bool at_least_one) {
  const int shift = rate >> 2;
  const int s = rate & 3;
  int32_t step = decreasing ? (s - 8) : (7 - s);
  if (rate < 44) step *= (1 << (11 - shift));
  uint32_t inc = rate < 48 ? 0x8000u : (shift - 11 >= 32 ? 0u : (0x8000u >> (shift - 11)));
  if (inc == 0 && (at_least_one || rate != max_rate)) inc = 1;
  if (exponential) {
    if (decreasing) {
      step = (step * level) >> 15;
    } else if (level >= 0x6000) {
      if (rate < 40) {
        step >>= 2;
      } else if (rate < 44) {
        step >>= 1;
        inc = 0x4000;
      } else {
        inc >>= 2;
        if (inc == 0 && rate != 127) inc = 1;
      }
    }
  }
  return {step, inc};
}

namespace {

// The rate and mode of one ADSR phase (0 attack, 1 decay, 2 sustain,
// 3 release) from the ADSR registers.
struct EnvRule {
  int rate;
  bool decreasing;
  bool exponential;
  int max_rate;
  bool at_least_one;
};

EnvRule adsr_rule(int phase, uint16_t lo, uint16_t hi) {
  switch (phase) {
    case 0: return {(lo >> 8) & 0x7F, false, (lo & 0x8000) != 0, 127, false};
    case 1: return {((lo >> 4) & 0xF) * 4, true, true, 127, true};
    case 2: return {(hi >> 6) & 0x7F, (hi & 0x4000) != 0, (hi & 0x8000) != 0, 127, false};
    default: return {(hi & 0x1F) * 4, true, (hi & 0x20) != 0, 124, false};
  }
}

// One tick of the envelope rate rule on `level` (0-0x7FFF magnitude for
// sweeps, the ADSR level for voices). Returns true when a step was taken;
// the new level (unclamped) is left in *level.
inline bool env_tick(int32_t* level, uint32_t* counter, const EnvRule& rule) {
  const EnvRate r = env_rate(*level, rule.rate, rule.decreasing, rule.exponential, rule.max_rate,
                             rule.at_least_one);
  *counter += r.inc;
  if ((*counter & 0x8000) == 0) return false;
  *counter = 0;
  *level += r.step;
  return true;
}

// A write to a volume register: a fixed volume takes effect at once (value x
// 2); a sweep keeps its level. Either way the counter restarts.
void volume_write(SweepEnv* env, uint16_t value) {
  if ((value & 0x8000) == 0) env->level = static_cast<int16_t>(value << 1);
  env->counter = 0;
}

const uint8_t kSilentBlock[16] = {0x00, 0x01};
const int kFilter[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

}  // namespace

// One tick of a volume sweep with its register.
void spu_detail::sweep_step(SweepEnv* env, uint16_t value) {
  if ((value & 0x8000) == 0) return;
  const int rate = value & 0x7F;
  const bool decreasing = (value & 0x2000) != 0;
  const bool exponential = (value & 0x4000) != 0;
  const bool inverted = (value & 0x1000) != 0;
  int32_t mag = inverted ? -static_cast<int32_t>(env->level) : env->level;
  mag = std::clamp(mag, 0, 0x7FFF);
  if (env_tick(&mag, &env->counter, {rate, decreasing, exponential, 127, false})) {
    mag = std::clamp(mag, 0, 0x7FFF);
    env->level = static_cast<int16_t>(inverted ? -mag : mag);
  }
}

void spu_detail::adsr_tick(SpuVoice* v, uint16_t lo, uint16_t hi) {
  int32_t level = v->env_level;
  switch (v->env_phase) {
    case 0:
      if (level < 0x7FFF) {
        if (env_tick(&level, &v->env_counter, adsr_rule(0, lo, hi))) {
          if (level > 0x7FFF) level = 0x7FFF;
          v->env_level = static_cast<uint16_t>(level);
        }
        return;
      }
      // Already at the top: this tick is the first decay tick.
      v->env_phase = 1;
      [[fallthrough]];
    case 1:
      if (env_tick(&level, &v->env_counter, adsr_rule(1, lo, hi))) {
        if (level < 0) level = 0;
        v->env_level = static_cast<uint16_t>(level);
        if (level < ((lo & 0xF) + 1) * 0x800) v->env_phase = 2;
      }
      return;
    case 2:
      if (env_tick(&level, &v->env_counter, adsr_rule(2, lo, hi))) {
        if (level < 0) level = 0;
        if (level > 0x7FFF) level = 0x7FFF;
        v->env_level = static_cast<uint16_t>(level);
      }
      return;
    default:
      if (env_tick(&level, &v->env_counter, adsr_rule(3, lo, hi))) {
        if (level < 0) level = 0;
        v->env_level = static_cast<uint16_t>(level);
      }
      return;
  }
}

int64_t spu_detail::adsr_next_inc(const SpuVoice* v, uint16_t lo, uint16_t hi) {
  if (v->env_phase == 0 && v->env_level >= 0x7FFF) return -1;
  const EnvRule rule = adsr_rule(v->env_phase, lo, hi);
  return env_rate(v->env_level, rule.rate, rule.decreasing, rule.exponential, rule.max_rate,
                  rule.at_least_one)
      .inc;
}

// ---- Voice engine --------------------------------------------------------

int64_t spu_detail::adsr_ramp(const SpuVoice* v, uint16_t lo, uint16_t hi, int32_t* step) {
  const int phase = v->env_phase;
  const int32_t level = v->env_level;
  // Decay is exponential and falling: its step follows the level.
  if (phase == 1 || level > 0x7FFF || (phase == 0 && level == 0x7FFF)) return 0;
  const EnvRule rule = adsr_rule(phase, lo, hi);
  if (rule.exponential && rule.decreasing) return 0;
  const EnvRate r = env_rate(level, rule.rate, rule.decreasing, rule.exponential, rule.max_rate, rule.at_least_one);
  // Only an increment of 0x8000 steps on every tick (from a counter below
  // 0x8000, which each step sets back to 0).
  if (r.inc != 0x8000u || r.step == 0) return 0;
  *step = r.step;
  if (r.step > 0) {
    // Rising to the top without the clamp; an exponential rise keeps its
    // step while the level lies on the same side of 0x6000.
    int64_t ticks = (0x7FFF - level) / r.step;
    if (rule.exponential && level < 0x6000) ticks = std::min<int64_t>(ticks, (0x5FFF - level) / r.step + 1);
    return ticks;
  }
  // Falling to 0 without the clamp; release stops the voice at 0, so its
  // ramp ends at 1.
  const int32_t floor = phase == 3 ? 1 : 0;
  return level <= floor ? 0 : (level - floor) / -r.step;
}

const uint16_t* spu_detail::voice_regs(int vi) {
  return vi < kHwVoices ? &g_spu.regs[vi * 8] : g_spu.private_regs[vi - kHwVoices];
}

int64_t spu_detail::next_block_ram_addr(int vi) {
  const SpuVoice* v = &g_spu.voices[vi];
  if (v->bank != 0) return -1;
  uint32_t a = ((v->block_flags & 0x01) ? v->loop_addr : v->block_addr) & 0x7FFFF;
  if (a >= 0x7FFF1) a = 0;
  return a;
}

void spu_detail::adpcm_decode(const uint8_t* blk, int16_t h1_in, int16_t h2_in, int16_t* out) {
  int shift = blk[0] & 0x0F;
  if (shift > 12) shift = 12;
  int filter = blk[0] >> 4;
  if (filter > 4) filter = 0;
  const int f0 = kFilter[filter][0];
  const int f1 = kFilter[filter][1];
  int32_t h1 = h1_in;
  int32_t h2 = h2_in;
  for (int i = 0; i < 28; ++i) {
    const int nib = (blk[2 + i / 2] >> ((i & 1) * 4)) & 0xF;
    const int32_t sn = static_cast<int16_t>(static_cast<uint16_t>(nib << 12));
    const int32_t s = (sn >> shift) + ((f0 * h1 + f1 * h2 + 32) >> 6);
    const int16_t c = clamp16(s);
    out[i] = c;
    h2 = h1;
    h1 = c;
  }
}

void spu_detail::decode_block(int vi, HeldEvent* held, AdpcmDecodeFn decode) {
  SpuVoice* v = &g_spu.voices[vi];
  const bool hw = vi < kHwVoices;
  if (v->block_flags & 0x01) {
    v->block_addr = v->loop_addr;
    const int kind = (v->block_flags & 0x02) ? SPU_EVENT_END_LOOP : SPU_EVENT_END_STOP;
    if (held != nullptr) *held = {kind, v->block_addr};
    else record_event(kind, vi, v->block_addr);
    if (kind == SPU_EVENT_END_STOP) {
      v->env_phase = 3;
      v->env_counter = 0;
      v->env_level = 0;
    }
  }
  uint32_t a = v->block_addr & 0x7FFFF;
  if (a >= 0x7FFF1) a = 0;
  const uint8_t* blk;
  if (v->bank == 0) {
    irq_check(a, 16);
    blk = &g_spu_ram[a];
  } else if (v->bank > 31 || s_banks[v->bank].data == nullptr || s_banks[v->bank].length < 16 ||
             s_banks[v->bank].length - 16 < a) {
    blk = kSilentBlock;
  } else {
    blk = s_banks[v->bank].data + a;
  }
  v->history[0] = v->samples[25];
  v->history[1] = v->samples[26];
  v->history[2] = v->samples[27];
  decode(blk, v->adpcm_h1, v->adpcm_h2, v->samples);
  v->adpcm_h1 = v->samples[27];
  v->adpcm_h2 = v->samples[26];
  const uint8_t flags = blk[1];
  if (flags & 0x04) {
    v->loop_addr = a;
    if (hw) g_spu.regs[vi * 8 + 7] = static_cast<uint16_t>(a / 8);
  }
  v->block_flags = flags;
  v->position = 0;
  v->block_addr = (a + 16) & 0x7FFFF;
  if ((flags & 0x01) && hw) g_spu.endx_latch |= 1u << vi;
}

void spu_detail::noise_tick(uint16_t cnt) {
  // 64-bit so that any timer a savestate holds steps without overflow.
  int64_t timer = static_cast<int64_t>(g_spu.noise_timer) - (4 + ((cnt >> 8) & 3));
  if (timer < 0) {
    const uint16_t l = g_spu.noise_lfsr;
    const uint16_t bit = ((l >> 15) ^ (l >> 12) ^ (l >> 11) ^ (l >> 10) ^ 1) & 1;
    g_spu.noise_lfsr = static_cast<uint16_t>((l << 1) | bit);
    const int64_t reload = 0x20000 >> ((cnt >> 10) & 0xF);
    timer += reload;
    if (timer < 0) timer += reload;
  }
  g_spu.noise_timer = static_cast<int32_t>(timer);
}

void spu_detail::noise_ticks(uint16_t cnt, int n) {
  // noise_tick n times with the generator in locals.
  const int64_t down = 4 + ((cnt >> 8) & 3);
  const int64_t reload = 0x20000 >> ((cnt >> 10) & 0xF);
  int64_t timer = g_spu.noise_timer;
  uint16_t l = g_spu.noise_lfsr;
  for (int f = 0; f < n; ++f) {
    timer -= down;
    if (timer < 0) {
      const uint16_t bit = ((l >> 15) ^ (l >> 12) ^ (l >> 11) ^ (l >> 10) ^ 1) & 1;
      l = static_cast<uint16_t>((l << 1) | bit);
      timer += reload;
      if (timer < 0) timer += reload;
    }
    timer = static_cast<int32_t>(timer);
  }
  g_spu.noise_lfsr = l;
  g_spu.noise_timer = static_cast<int32_t>(timer);
}

namespace {

inline int32_t block_sample(const SpuVoice* v, int k) {
  return k >= 0 ? v->samples[k] : v->history[3 + k];
}

// Renders one frame of an active voice and returns its output: the
// straightforward frame-by-frame form (render_voices_by_voice in
// spu_voice_run.cpp is its fast twin).
int32_t render_voice(int vi, bool noise, int16_t noise_value, SpuShadowVoiceTap* tap) {
  SpuVoice* v = &g_spu.voices[vi];
  const uint16_t* r = voice_regs(vi);
  if (v->position > 27) decode_block(vi, nullptr);
  const int p = static_cast<int>(v->position);
  int32_t sample;
  if (noise) {
    sample = noise_value;
  } else {
    const int i = (v->pitch_counter >> 4) & 0xFF;
    sample = (kGauss[255 - i] * block_sample(v, p - 3) + kGauss[511 - i] * block_sample(v, p - 2) +
              kGauss[256 + i] * block_sample(v, p - 1) + kGauss[i] * block_sample(v, p)) >>
             15;
  }
  const int32_t out = (sample * static_cast<int32_t>(v->env_level)) >> 15;
  if (tap != nullptr) {
    const int idx[4] = {std::max(p - 1, 0), p, std::min(p + 1, 27), std::min(p + 2, 27)};
    for (int k = 0; k < 4; ++k) tap->s[k] = v->samples[idx[k]];
    tap->frac = static_cast<float>(v->pitch_counter) / 4096.0f;
    tap->env = v->env_level;
    tap->played = 1;
  }
  adsr_tick(v, r[4], r[5]);
  if (v->env_phase == 3 && v->env_level == 0) v->active = 0;
  v->pitch_counter += r[2] & 0x3FFF;
  while (v->pitch_counter >= 4096 && v->position < 28) {
    v->pitch_counter -= 4096;
    ++v->position;
  }
  return out;
}

// ---- Reverb --------------------------------------------------------------

// The reverb's configuration read from its registers once: the volumes and,
// for each of its accesses, the offset from the current address (m * 8 + k)
// reduced into the work area. The registers stay as they are through a
// chunk, so one plan serves every reverb tick of it.
enum ReverbTap : int {
  T_LSAME_OLD, T_LSAME_SRC, T_LSAME, T_RSAME_OLD, T_RSAME_SRC, T_RSAME,
  T_LDIFF_OLD, T_LDIFF_SRC, T_LDIFF, T_RDIFF_OLD, T_RDIFF_SRC, T_RDIFF,
  T_LCOMB1, T_LCOMB2, T_LCOMB3, T_LCOMB4, T_RCOMB1, T_RCOMB2, T_RCOMB3, T_RCOMB4,
  T_LAPF1_SRC, T_LAPF1, T_RAPF1_SRC, T_RAPF1, T_LAPF2_SRC, T_LAPF2, T_RAPF2_SRC, T_RAPF2,
  kReverbTaps
};

struct ReverbPlan {
  uint32_t base, size;        // the work area: base up to the end of sound RAM
  uint32_t tap[kReverbTaps];  // each access's offset, in [0, size)
  int32_t vIIR, vWALL, vLIN, vRIN, vAPF1, vAPF2, vCOMB[4], vol_l, vol_r;
  // The interrupt was armed when the plan was made. Unarmed it stays so for
  // the chunk: only a register write (which ends the chunk) arms it again.
  bool irq;
  // The taps' offsets from the current address for the offsets cur in
  // [win_lo, win_hi): each tap as it is, or one work area back where
  // tap + cur has passed the end. Within that window no tap wraps, so a
  // tick reads and writes at the current address plus these offsets. The
  // window starts empty and is set again whenever the current address
  // leaves it (about once per tap and pass through the work area).
  int32_t win_off[kReverbTaps];
  uint32_t win_lo, win_hi;
};

inline int32_t sreg(int index) { return static_cast<int16_t>(g_spu.regs[index]); }

// x mod size in [0, size).
inline uint32_t wrap(int64_t x, uint32_t size) {
  int64_t r = x % static_cast<int64_t>(size);
  if (r < 0) r += size;
  return static_cast<uint32_t>(r);
}

void reverb_plan(ReverbPlan* p) {
  p->base = static_cast<uint32_t>(reg(R_REV_BASE)) * 8;
  p->size = kRamBytes - p->base;
  const auto at = [p](int m, int32_t k) { return wrap(static_cast<int64_t>(reg(m)) * 8 + k, p->size); };
  const int32_t dAPF1 = reg(R_dAPF1) * 8, dAPF2 = reg(R_dAPF2) * 8;
  // Each reflection reads the old value at m - 2 and the source at d, then
  // writes at m.
  const int reflect[4][2] = {{R_mLSAME, R_dLSAME}, {R_mRSAME, R_dRSAME}, {R_mLDIFF, R_dRDIFF}, {R_mRDIFF, R_dLDIFF}};
  for (int i = 0; i < 4; ++i) {
    p->tap[3 * i] = at(reflect[i][0], -2);
    p->tap[3 * i + 1] = at(reflect[i][1], 0);
    p->tap[3 * i + 2] = at(reflect[i][0], 0);
  }
  const int combs[8] = {R_mLCOMB1, R_mLCOMB2, R_mLCOMB3, R_mLCOMB4, R_mRCOMB1, R_mRCOMB2, R_mRCOMB3, R_mRCOMB4};
  for (int i = 0; i < 8; ++i) p->tap[T_LCOMB1 + i] = at(combs[i], 0);
  // Each all-pass filter reads at m - d, writes at m and reads m - d again.
  const int apf[4] = {R_mLAPF1, R_mRAPF1, R_mLAPF2, R_mRAPF2};
  for (int i = 0; i < 4; ++i) {
    p->tap[T_LAPF1_SRC + 2 * i] = at(apf[i], -(i < 2 ? dAPF1 : dAPF2));
    p->tap[T_LAPF1 + 2 * i] = at(apf[i], 0);
  }
  p->vIIR = sreg(R_vIIR);
  p->vWALL = sreg(R_vWALL);
  p->vLIN = sreg(R_vLIN);
  p->vRIN = sreg(R_vRIN);
  p->vAPF1 = sreg(R_vAPF1);
  p->vAPF2 = sreg(R_vAPF2);
  p->vCOMB[0] = sreg(R_vCOMB1);
  p->vCOMB[1] = sreg(R_vCOMB2);
  p->vCOMB[2] = sreg(R_vCOMB3);
  p->vCOMB[3] = sreg(R_vCOMB4);
  p->vol_l = sreg(R_REV_VOL_L);
  p->vol_r = sreg(R_REV_VOL_R);
  p->irq = (spucnt() & 0x40) != 0 && g_spu.irq_flag == 0;
  p->win_lo = p->win_hi = 0;
}

// Sets p's tap window to the one that holds offset cur (< size).
[[gnu::noinline]] void reverb_window(ReverbPlan* p, uint32_t cur) {
  uint32_t lo = 0, hi = p->size;
  for (int t = 0; t < kReverbTaps; ++t) {
    const uint32_t to_end = p->size - p->tap[t];  // the first cur at which tap t wraps
    if (cur >= to_end) {
      p->win_off[t] = static_cast<int32_t>(p->tap[t]) - static_cast<int32_t>(p->size);
      lo = std::max(lo, to_end);
    } else {
      p->win_off[t] = static_cast<int32_t>(p->tap[t]);
      hi = std::min(hi, to_end);
    }
  }
  p->win_lo = lo;
  p->win_hi = hi;
}

// (a * b) >> 15 for a and b in 16 bits (every reverb volume and every value
// it scales: samples, clamped sums and inputs), whose product fits 32 bits.
inline int32_t mul15(int32_t a, int32_t b) { return (a * b) >> 15; }

// One reverb tick's arithmetic, reading tap t with rd(t) and writing it with
// wr(t, v) (v clamped there) in this order; results in *out_l / *out_r.
template <typename Rd, typename Wr>
inline void reverb_tick(const ReverbPlan& p, int32_t lin, int32_t rin, int write, const Rd& rd, const Wr& wr,
                        int32_t* out_l, int32_t* out_r) {
  const int32_t in[4] = {lin, rin, lin, rin};
  const int32_t vin[4] = {p.vLIN, p.vRIN, p.vLIN, p.vRIN};
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const int32_t a = rd(3 * i);
    const int32_t b = rd(3 * i + 1);
    if (write) {
      const int64_t inner = static_cast<int64_t>(mul15(vin[i], in[i])) + mul15(p.vWALL, b) - a;
      wr(3 * i + 2, a + static_cast<int32_t>((p.vIIR * inner) >> 15));
    }
  }
  int32_t comb[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) comb[i] = rd(T_LCOMB1 + i);
  const int32_t lout = mul15(p.vCOMB[0], comb[0]) + mul15(p.vCOMB[1], comb[1]) + mul15(p.vCOMB[2], comb[2]) +
                       mul15(p.vCOMB[3], comb[3]);
  const int32_t rout = mul15(p.vCOMB[0], comb[4]) + mul15(p.vCOMB[1], comb[5]) + mul15(p.vCOMB[2], comb[6]) +
                       mul15(p.vCOMB[3], comb[7]);

  const int32_t t = clamp16(lout - mul15(p.vAPF1, rd(T_LAPF1_SRC)));
  if (write) wr(T_LAPF1, t);
  const int32_t p1 = rd(T_LAPF1_SRC);
  const int32_t u = clamp16(rout - mul15(p.vAPF1, rd(T_RAPF1_SRC)));
  if (write) wr(T_RAPF1, u);
  const int32_t q1 = rd(T_RAPF1_SRC);
  const int32_t t2 = clamp16(static_cast<int64_t>(p1) + mul15(p.vAPF1, t) - mul15(p.vAPF2, rd(T_LAPF2_SRC)));
  if (write) wr(T_LAPF2, t2);
  const int32_t p2 = rd(T_LAPF2_SRC);
  const int32_t u2 = clamp16(static_cast<int64_t>(q1) + mul15(p.vAPF1, u) - mul15(p.vAPF2, rd(T_RAPF2_SRC)));
  if (write) wr(T_RAPF2, u2);
  const int32_t q2 = rd(T_RAPF2_SRC);

  *out_l = mul15(clamp16(static_cast<int64_t>(p2) + mul15(p.vAPF2, t2)), p.vol_l);
  *out_r = mul15(clamp16(static_cast<int64_t>(q2) + mul15(p.vAPF2, u2)), p.vol_r);
}

// A tick at an even current address inside the work area with the
// interrupt unarmed: every access at the current address plus its tap's
// window offset, which is the address the general form below wraps to
// (the work area lies below the end of sound RAM, so no mask is needed).
[[gnu::noinline]] void reverb_run_window(ReverbPlan& p, uint32_t cur, int32_t lin, int32_t rin, int write) {
  if (cur - p.win_lo >= p.win_hi - p.win_lo) reverb_window(&p, cur);
  uint8_t* const at = g_spu_ram + p.base + cur;
  const int32_t* const off = p.win_off;
  const auto rd = [at, off](int t) {
    int16_t v;
    std::memcpy(&v, at + off[t], 2);
    return static_cast<int32_t>(v);
  };
  const auto wr = [at, off](int t, int32_t v) {
    const int16_t s = clamp16(v);
    std::memcpy(at + off[t], &s, 2);
  };
  reverb_tick(p, lin, rin, write, rd, wr, &g_spu.rev_out_l, &g_spu.rev_out_r);
}

// One reverb tick on inputs clamped to 16 bits with the plan of the current
// registers; results in rev_out_l / rev_out_r.
void reverb_run(ReverbPlan& p, int32_t lin, int32_t rin, int write) {
  const uint32_t rc = g_spu.rev_cur;
  const uint32_t c0 = rc - p.base;
  if (!p.irq && (rc & 1) == 0 && c0 < p.size) {
    reverb_run_window(p, c0, lin, rin, write);
  } else {
    // The current address's offset into the work area (it lies there but
    // after a restored state or a new base).
    const int64_t c = static_cast<int64_t>(rc) - p.base;
    const uint32_t cur = c >= 0 && c < p.size ? static_cast<uint32_t>(c) : wrap(c, p.size);
    const auto addr = [&p, cur](int t) {
      uint32_t x = p.tap[t] + cur;
      if (x >= p.size) x -= p.size;
      return (p.base + x) & 0x7FFFE;
    };
    const auto rd = [&p, &addr](int t) {
      const uint32_t a = addr(t);
      if (p.irq) irq_check(a, 2);
      return static_cast<int32_t>(ram_read16(a));
    };
    const auto wr = [&p, &addr](int t, int32_t v) {
      const uint32_t a = addr(t);
      if (p.irq) irq_check(a, 2);
      ram_write16(a, clamp16(v));
    };
    reverb_tick(p, lin, rin, write, rd, wr, &g_spu.rev_out_l, &g_spu.rev_out_r);
  }
  g_spu.rev_cur = std::max(p.base, (g_spu.rev_cur + 2) & 0x7FFFE);
}

}  // namespace

// One reverb tick on clamped inputs; results in rev_out_l / rev_out_r.
void spu_detail::reverb_step(int32_t lin, int32_t rin, int write) {
  ReverbPlan p;
  reverb_plan(&p);
  reverb_run(p, lin, rin, write);
}

namespace {

inline int32_t rev_avg(int32_t cur, int32_t held) {
  const int64_t s = static_cast<int64_t>(cur) + held;
  if (s < -0xFFFE) return -32768;
  const int64_t r = s >> 1;
  return r > 32766 ? 32767 : static_cast<int32_t>(r);
}

// ---- Key on / key off ----------------------------------------------------

void key_on(int vi) {
  SpuVoice* v = &g_spu.voices[vi];
  const uint32_t next_bank = v->next_bank;
  std::memset(v, 0, sizeof(*v));
  v->bank = next_bank;
  v->active = 1;
  v->block_addr = (reg(vi * 8 + 3) & 0xFFFEu) * 8;
  v->loop_addr = (reg(vi * 8 + 7) & 0xFFFEu) * 8;
  v->position = 28;
  ++g_spu.key_on_count;
  g_spu.endx_latch &= ~(1u << vi);
  record_event(SPU_EVENT_KEYON, vi, v->block_addr);
}

void key_off(int vi) {
  SpuVoice* v = &g_spu.voices[vi];
  if (!v->active) return;
  record_event(SPU_EVENT_KEYOFF, vi, v->block_addr);
  v->env_phase = 3;
  v->env_counter = 0;
}

// A KON or KOFF half: the low register keys voices 0-15, the high one 16-23.
// The half is latched for reading back and every set bit keys its voice.
void key_write(uint32_t* latch, bool hi, uint16_t value, void (*key)(int)) {
  *latch = hi ? ((*latch & 0xFFFF) | (static_cast<uint32_t>(value) << 16)) : ((*latch & 0xFFFF0000u) | value);
  const int base = hi ? 16 : 0;
  const int count = hi ? 8 : 16;
  for (int b = 0; b < count; ++b)
    if (value & (1u << b)) key(base + b);
}

// ---- CD-audio ring -------------------------------------------------------

inline void cd_take(int32_t* l, int32_t* r) {
  if (g_cd_frame_count == 0) {
    *l = *r = 0;
    if ((spucnt() & 0x01) && g_cd_push_frames > 0) ++g_cd_underflow_frames;
    return;
  }
  *l = g_cd_ring[g_cd_read_pos * 2];
  *r = g_cd_ring[g_cd_read_pos * 2 + 1];
  g_cd_read_pos = (g_cd_read_pos + 1) % kCdRingFrames;
  --g_cd_frame_count;
}

// ---- Output queue --------------------------------------------------------

// Frame i of the n lands at ring position (head + count + i) % kOutFrames
// whether or not the queue is full (a full queue first drops its oldest frame,
// moving the head on by one), so the frames go in as at most two copies of
// the last kOutFrames of them, and the drops are the frames past the ring's
// room.
void output_append(const int16_t* frames, int n) {
  if (n <= 0) return;
  const int skip = std::max(0, n - kOutFrames);  // written, then overwritten within the n
  int at = (s_out_head + s_out_count + skip) % kOutFrames;
  for (int i = skip; i < n;) {
    const int run = std::min(n - i, kOutFrames - at);
    std::memcpy(&s_out[at * 2], &frames[i * 2], sizeof(int16_t) * 2 * static_cast<size_t>(run));
    i += run;
    at = (at + run) % kOutFrames;
  }
  const int over = std::max(0, s_out_count + n - kOutFrames);
  s_out_head = (s_out_head + over) % kOutFrames;
  s_out_count += n - over;
  s_out_drops += static_cast<uint64_t>(over);
}

// ---- Mixer ---------------------------------------------------------------

inline bool voice_reverb(int vi) {
  if (vi >= kHwVoices) return (g_spu.private_modes[vi - kHwVoices] & 2) != 0;
  const uint32_t eon = reg(R_EON_LO) | (static_cast<uint32_t>(reg(R_EON_HI)) << 16);
  return (eon >> vi) & 1;
}
inline bool voice_noise(int vi) {
  if (vi >= kHwVoices) return (g_spu.private_modes[vi - kHwVoices] & 1) != 0;
  const uint32_t non = reg(R_NON_LO) | (static_cast<uint32_t>(reg(R_NON_HI)) << 16);
  return (non >> vi) & 1;
}

// The voice stage's results for one frame.
struct FrameVoices {
  int32_t dry_l, dry_r;  // dry sums
  int32_t rev_l, rev_r;  // reverb sums
  int32_t out1, out3;    // outputs of voices 1 and 3, for the capture buffers
};

// Constant state of an enabled chunk's frames.
struct ChunkMix {
  uint16_t cnt;
  int32_t cd_vol_l, cd_vol_r;
  SpuShadowFrameTap* taps;
  SpuShadowWetTap* wet;
  ReverbPlan reverb;
};

// main_volume_in_effect, inlined into the mixer.
inline int16_t main_volume_now(int side) {
  const uint16_t r = reg(side == 0 ? R_MAIN_VOL_L : R_MAIN_VOL_R);
  if (r & 0x8000) return g_spu.sweep_main[side].level;
  return static_cast<int16_t>(r << 1);
}

// The first step of an enabled frame: the main volumes in effect before this
// frame's sweep tick (returned in *l and *r), then the tick.
inline void main_volume_tick(int32_t* l, int32_t* r) {
  *l = main_volume_now(0);
  *r = main_volume_now(1);
  sweep_step(&g_spu.sweep_main[0], reg(R_MAIN_VOL_L));
  sweep_step(&g_spu.sweep_main[1], reg(R_MAIN_VOL_R));
}

// The rest of enabled frame f after the voice stage (steps 3 to 9): CD audio,
// reverb input, capture buffers, noise, reverb, output and statistics.
// Step 7, the reverb at half rate: a frame of one phase holds its input and
// gives the last output again; the next runs the reverb on the mean of the
// two inputs and gives the mean of the last two outputs.
inline void reverb_half_rate(ChunkMix& m, int32_t in_l, int32_t in_r, int64_t* rout_l, int64_t* rout_r) {
  if (g_spu.rev_phase == 0) {
    g_spu.rev_in_hold_l = in_l;
    g_spu.rev_in_hold_r = in_r;
    *rout_l = g_spu.rev_out_l;
    *rout_r = g_spu.rev_out_r;
    g_spu.rev_phase = 1;
  } else {
    const int64_t prev_l = g_spu.rev_out_l, prev_r = g_spu.rev_out_r;
    reverb_run(m.reverb, rev_avg(in_l, g_spu.rev_in_hold_l), rev_avg(in_r, g_spu.rev_in_hold_r), (m.cnt & 0x80) != 0);
    *rout_l = (prev_l + g_spu.rev_out_l) >> 1;
    *rout_r = (prev_r + g_spu.rev_out_r) >> 1;
    g_spu.rev_phase = 0;
  }
}

// Step 8, the output: wet and dry summed and clamped, times the main
// volumes; and the count of frames that are not silent.
inline void output_frame(int64_t wet_l, int64_t wet_r, int32_t dry_l, int32_t dry_r, int32_t main_l, int32_t main_r,
                         int16_t* o) {
  const int32_t prod_l = clamp16(wet_l + dry_l) * main_l;
  const int32_t prod_r = clamp16(wet_r + dry_r) * main_r;
  o[0] = static_cast<int16_t>(prod_l > 0x3FFF7FFF ? 0x7FFF : prod_l >> 15);
  o[1] = static_cast<int16_t>(prod_r > 0x3FFF7FFF ? 0x7FFF : prod_r >> 15);
  if (o[0] != 0 || o[1] != 0) ++g_nonzero_frames;
}

inline void finish_frame(ChunkMix& m, int f, int32_t main_l, int32_t main_r, FrameVoices v,
                         int16_t* out) {
  s_dry_block[f * 2] = clamp16(v.dry_l);
  s_dry_block[f * 2 + 1] = clamp16(v.dry_r);

  // 3. CD audio.
  int32_t cd_l, cd_r;
  cd_take(&cd_l, &cd_r);
  const int32_t cd_term_l = (cd_l * m.cd_vol_l) >> 15;
  const int32_t cd_term_r = (cd_r * m.cd_vol_r) >> 15;

  // 4. Reverb input.
  if ((m.cnt & 0x05) == 0x05) {
    v.rev_l += cd_term_l;
    v.rev_r += cd_term_r;
  }

  // 5. Capture buffers.
  const uint32_t cp = g_spu.capture_pos;
  const int32_t cap[4] = {cd_l, cd_r, v.out1, v.out3};
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const uint32_t a = (cp + 0x400u * k) & 0x7FFFF;
    if (m.reverb.irq) irq_check(a, 2);
    const int16_t s = static_cast<int16_t>(cap[k]);
    std::memcpy(&g_spu_ram[a & 0x7FFFF], &s, 2);
  }
  g_spu.capture_pos = (cp + 2) & 0x3FF;

  // 6. Noise.
  noise_tick(m.cnt);

  // 7. Reverb at half rate.
  int64_t rout_l, rout_r;
  reverb_half_rate(m, v.rev_l, v.rev_r, &rout_l, &rout_r);

  // 8. Output, and 9. statistics and the shadow's view of the frame.
  int64_t wet_l = rout_l, wet_r = rout_r;
  if (m.cnt & 0x01) {
    wet_l += cd_term_l;
    wet_r += cd_term_r;
  }
  output_frame(wet_l, wet_r, v.dry_l, v.dry_r, main_l, main_r, &out[f * 2]);
  if (m.taps != nullptr) {
    SpuShadowFrameTap* tap = &m.taps[f];
    tap->main_l_half = static_cast<int16_t>(main_l / 2);
    tap->main_r_half = static_cast<int16_t>(main_r / 2);
    tap->spu_enabled = 1;
    m.wet[f] = {static_cast<int32_t>(std::clamp<int64_t>(wet_l, INT32_MIN, INT32_MAX)),
                static_cast<int32_t>(std::clamp<int64_t>(wet_r, INT32_MIN, INT32_MAX))};
  }
}

// The voice stage of one frame (step 2), voice after voice: the
// straightforward form of render_voices_by_voice.
FrameVoices render_voices_one_frame(int nvoices, const bool* reverb_sends, const bool* noise_voices,
                                    SpuShadowFrameTap* tap) {
  FrameVoices sums{};
  bool any_active = false;
  for (int vi = 0; vi < nvoices; ++vi) {
    if (g_spu.voices[vi].active) {
      any_active = true;
      break;
    }
  }
  if (!any_active) {
    if (tap != nullptr) {
      for (int vi = 0; vi < nvoices; ++vi) {
        tap->voices[vi].vol_l_half = static_cast<int16_t>(g_spu.sweep_voice[vi][0].level / 2);
        tap->voices[vi].vol_r_half = static_cast<int16_t>(g_spu.sweep_voice[vi][1].level / 2);
      }
    }
    return sums;
  }
  const int16_t noise_value = static_cast<int16_t>(g_spu.noise_lfsr);
  for (int vi = 0; vi < nvoices; ++vi) {
    const uint16_t* r = voice_regs(vi);
    sweep_step(&g_spu.sweep_voice[vi][0], r[0]);
    sweep_step(&g_spu.sweep_voice[vi][1], r[1]);
  }
  for (int vi = 0; vi < nvoices; ++vi) {
    const int32_t vl = g_spu.sweep_voice[vi][0].level;
    const int32_t vr = g_spu.sweep_voice[vi][1].level;
    if (tap != nullptr) {
      tap->voices[vi].vol_l_half = static_cast<int16_t>(vl / 2);
      tap->voices[vi].vol_r_half = static_cast<int16_t>(vr / 2);
    }
    if (!g_spu.voices[vi].active) continue;
    const int32_t o = render_voice(vi, noise_voices[vi], noise_value,
                                   tap != nullptr ? &tap->voices[vi] : nullptr);
    const int32_t pl = (vl * o) >> 15;
    const int32_t pr = (vr * o) >> 15;
    sums.dry_l += pl;
    sums.dry_r += pr;
    if (reverb_sends[vi]) {
      sums.rev_l += pl;
      sums.rev_r += pr;
    }
    if (vi == 1) sums.out1 = o;
    if (vi == 3) sums.out3 = o;
  }
  return sums;
}

int s_render_reference = 0;
VoiceChunk s_chunk;
int32_t s_rout_l[kBlockFrames], s_rout_r[kBlockFrames];

// The loop-end events the chunk's voices met in frame f, from *next on.
void record_chunk_events(const VoiceChunk& c, int f, int* next) {
  for (; *next < c.event_count && c.events[*next].frame == f; ++*next) {
    const VoiceChunk::Event& e = c.events[*next];
    record_event(e.kind, e.voice, e.addr);
  }
}

// finish_frame's steps in passes over a chunk whose voices are rendered,
// where that order gives the same results: no shadow taps, the interrupt
// unarmed (no access checks), the CD-audio ring empty at the start (it takes
// no frames within the chunk, so every CD sample is 0), the capture
// position even and inside the buffers (as it always is but after a crafted
// state), so that the capture writes stay below byte 0x1000, and the reverb
// work area from 0x1000 on, so that those writes meet none of the reverb's
// accesses. Then the steps of a frame wait only on the same step of the frame
// before.
bool mix_by_passes_allowed(const ChunkMix& m) {
  return m.taps == nullptr && !m.reverb.irq && g_cd_frame_count == 0 && m.reverb.base >= 0x1000 &&
         (g_spu.capture_pos & 1) == 0 && g_spu.capture_pos < 0x400;
}

// Step 7 of frames 0 to n - 1 mixed by passes (the interrupt unarmed):
// reverb_half_rate frame after frame into rout_l / rout_r. The frames
// whose ticks meet the conditions of reverb_run_window run as one stretch
// per tap window, with the plan, the window's offsets and the half-rate
// state in locals that the work area's writes cannot touch; a frame that
// leaves the window or the work area takes reverb_half_rate.
template <bool kWrite>
void reverb_half_rate_frames(ChunkMix& m, const int32_t* in_l, const int32_t* in_r, int n, int32_t* rout_l,
                             int32_t* rout_r) {
  ReverbPlan& p = m.reverb;
  int f = 0;
  while (f < n) {
    const uint32_t c0 = g_spu.rev_cur - p.base;
    if (g_spu.rev_phase == 0 || (g_spu.rev_cur & 1) != 0 || c0 >= p.size) {
      int64_t l, r;
      reverb_half_rate(m, in_l[f], in_r[f], &l, &r);
      rout_l[f] = static_cast<int32_t>(l);
      rout_r[f] = static_cast<int32_t>(r);
      ++f;
      continue;
    }
    if (c0 - p.win_lo >= p.win_hi - p.win_lo) reverb_window(&p, c0);
    const ReverbPlan lp = p;
    uint8_t* const area = g_spu_ram + lp.base;
    uint32_t cur = c0;
    int32_t hold_l = g_spu.rev_in_hold_l, hold_r = g_spu.rev_in_hold_r;
    int32_t out_l = g_spu.rev_out_l, out_r = g_spu.rev_out_r;
    bool tick = true;  // rev_phase 1: this frame runs the reverb
    for (; f < n && (!tick || cur < lp.win_hi); ++f) {
      if (tick) {
        uint8_t* const at = area + cur;
        const auto rd = [at, &lp](int t) {
          int16_t v;
          std::memcpy(&v, at + lp.win_off[t], 2);
          return static_cast<int32_t>(v);
        };
        const auto wr = [at, &lp](int t, int32_t v) {
          const int16_t c = clamp16(v);
          std::memcpy(at + lp.win_off[t], &c, 2);
        };
        const int64_t prev_l = out_l, prev_r = out_r;
        reverb_tick(lp, rev_avg(in_l[f], hold_l), rev_avg(in_r[f], hold_r), kWrite, rd, wr, &out_l, &out_r);
        rout_l[f] = static_cast<int32_t>((prev_l + out_l) >> 1);
        rout_r[f] = static_cast<int32_t>((prev_r + out_r) >> 1);
        cur += 2;
      } else {
        hold_l = in_l[f];
        hold_r = in_r[f];
        rout_l[f] = out_l;
        rout_r[f] = out_r;
      }
      tick = !tick;
    }
    g_spu.rev_in_hold_l = hold_l;
    g_spu.rev_in_hold_r = hold_r;
    g_spu.rev_out_l = out_l;
    g_spu.rev_out_r = out_r;
    g_spu.rev_phase = tick ? 1 : 0;
    // As reverb_run moves it: the end of sound RAM wraps to the base.
    g_spu.rev_cur = std::max(lp.base, (lp.base + cur) & 0x7FFFE);
  }
}

void mix_by_passes(ChunkMix& m, int n, int16_t* out) {
  const VoiceChunk& c = s_chunk;
  // Steps 2 to 6: the dry sums for tap 3, CD audio (silent), the capture
  // buffers and the noise generator.
  if ((m.cnt & 0x01) && g_cd_push_frames > 0) g_cd_underflow_frames += static_cast<uint64_t>(n);
  mix_pack_pairs(c.dry_l, c.dry_r, n, s_dry_block);
  noise_ticks(m.cnt, n);
  // Each capture buffer takes a run of consecutive samples up to its end:
  // CD left and right (0 here), voice 1 and voice 3.
  uint32_t cp = g_spu.capture_pos;
  for (int f = 0; f < n;) {
    const int run = std::min(n - f, static_cast<int>(0x400 - cp) / 2);
    std::memset(&g_spu_ram[cp], 0, 2 * static_cast<size_t>(run));
    std::memset(&g_spu_ram[0x400 + cp], 0, 2 * static_cast<size_t>(run));
    for (int i = 0; i < run; ++i) {
      const int16_t s1 = static_cast<int16_t>(c.out1[f + i]);
      const int16_t s3 = static_cast<int16_t>(c.out3[f + i]);
      std::memcpy(&g_spu_ram[0x800 + cp + 2 * i], &s1, 2);
      std::memcpy(&g_spu_ram[0xC00 + cp + 2 * i], &s3, 2);
    }
    f += run;
    cp = (cp + 2 * static_cast<uint32_t>(run)) & 0x3FF;
  }
  g_spu.capture_pos = cp;

  // Step 7: the reverb at half rate, its output for each frame.
  if (m.cnt & 0x80) reverb_half_rate_frames<true>(m, c.rev_l, c.rev_r, n, s_rout_l, s_rout_r);
  else reverb_half_rate_frames<false>(m, c.rev_l, c.rev_r, n, s_rout_l, s_rout_r);

  // Steps 1, 8 and 9: the main volumes, the voices' loop-end events in their
  // frames, the output and the statistics. Fixed main volumes (neither
  // register in sweep mode) stay as they are through the chunk, and their
  // sweep ticks do nothing.
  int next_event = 0;
  const uint16_t main_reg_l = reg(R_MAIN_VOL_L), main_reg_r = reg(R_MAIN_VOL_R);
  if (((main_reg_l | main_reg_r) & 0x8000) == 0) {
    // The events (in frame order already) and the output touch nothing the
    // other reads: one pass each.
    for (int i = 0; i < c.event_count; ++i) record_event(c.events[i].kind, c.events[i].voice, c.events[i].addr);
    const int32_t main_l = static_cast<int16_t>(main_reg_l << 1), main_r = static_cast<int16_t>(main_reg_r << 1);
    g_nonzero_frames += mix_output_fixed(s_rout_l, s_rout_r, c.dry_l, c.dry_r, n, main_l, main_r, out);
    return;
  }
  for (int f = 0; f < n; ++f) {
    int32_t main_l, main_r;
    main_volume_tick(&main_l, &main_r);
    record_chunk_events(c, f, &next_event);
    output_frame(s_rout_l[f], s_rout_r[f], c.dry_l[f], c.dry_r[f], main_l, main_r, &out[f * 2]);
  }
}

void render_block(int16_t* out, int n) {
  const uint16_t cnt = spucnt();
  const uint32_t eon = reg(R_EON_LO) | (static_cast<uint32_t>(reg(R_EON_HI)) << 16);
  const uint32_t non = reg(R_NON_LO) | (static_cast<uint32_t>(reg(R_NON_HI)) << 16);
  const int nvoices = g_spu.private_enabled ? kAllVoices : kHwVoices;
  const bool shadow = spu_shadow_enabled() != 0;
  ChunkMix m{cnt, sreg(R_CD_VOL_L), sreg(R_CD_VOL_R), nullptr, nullptr, {}};
  if (cnt & 0x8000) reverb_plan(&m.reverb);
  if (shadow) {
    spu_shadow_tap_begin(n);
    m.taps = spu_shadow_tap_buffer();
    m.wet = spu_shadow_wet_buffer();
  }
  bool reverb_sends[kAllVoices];
  bool noise_voices[kAllVoices];
  for (int vi = 0; vi < kAllVoices; ++vi) {
    reverb_sends[vi] = vi < kHwVoices ? ((eon >> vi) & 1) : voice_reverb(vi);
    noise_voices[vi] = vi < kHwVoices ? ((non >> vi) & 1) : voice_noise(vi);
  }

  if ((cnt & 0x8000) == 0) {
    // Switched off: silence, and nothing moves.
    for (int f = 0; f < n; ++f) {
      out[f * 2] = out[f * 2 + 1] = 0;
      s_dry_block[f * 2] = s_dry_block[f * 2 + 1] = 0;
      if (m.wet != nullptr) m.wet[f] = {0, 0};
    }
  } else if (s_render_reference == 0 &&
             render_voices_by_voice(n, cnt, nvoices, reverb_sends, noise_voices, m.taps, &s_chunk)) {
    if (mix_by_passes_allowed(m)) {
      mix_by_passes(m, n, out);
    } else {
      // Voices rendered for the whole chunk; the rest frame by frame, with
      // the voices' loop-end events recorded in their frames.
      int next_event = 0;
      for (int f = 0; f < n; ++f) {
        int32_t main_l, main_r;
        main_volume_tick(&main_l, &main_r);
        record_chunk_events(s_chunk, f, &next_event);
        const FrameVoices v{s_chunk.dry_l[f], s_chunk.dry_r[f], s_chunk.rev_l[f],
                            s_chunk.rev_r[f], s_chunk.out1[f],  s_chunk.out3[f]};
        finish_frame(m, f, main_l, main_r, v, out);
      }
    }
  } else {
    // Frame by frame. An abandoned voice-by-voice attempt may have written
    // voice taps: they start again from clear.
    if (shadow && s_render_reference == 0) spu_shadow_tap_begin(n);
    for (int f = 0; f < n; ++f) {
      int32_t main_l, main_r;
      main_volume_tick(&main_l, &main_r);
      const FrameVoices v = render_voices_one_frame(nvoices, reverb_sends, noise_voices,
                                                    m.taps != nullptr ? &m.taps[f] : nullptr);
      finish_frame(m, f, main_l, main_r, v, out);
    }
  }
  if (shadow) spu_shadow_set_tap_count(n);
}

}  // namespace

// ---- spu_detail helpers --------------------------------------------------

namespace spu_detail {

int16_t main_volume_in_effect(int side) { return main_volume_now(side); }

void record_event(int kind, int voice, uint32_t addr) {
  SpuEvent* e = &s_events[s_event_idx % kEventRing];
  *e = SpuEvent{};
  e->seq = s_event_seq++;
  e->frame = static_cast<uint32_t>(frame_count());
  e->kind = static_cast<uint8_t>(kind);
  e->voice = static_cast<uint8_t>(voice);
  e->addr = addr;
  if (kind != SPU_EVENT_IRQ && voice >= 0 && voice < kAllVoices) {
    const uint16_t* r = voice_regs(voice);
    e->pitch = r[2];
    e->adsr_lo = r[4];
    e->adsr_hi = r[5];
    e->vol_l = r[0];
    e->vol_r = r[1];
  }
  s_event_idx = (s_event_idx + 1) % kEventRing;
}

void set_render_reference(int on) { s_render_reference = on != 0 ? 1 : 0; }

// The mixer's passes four frames at a time in 128-bit lanes (SSE2), the
// last one to three frames as one frame is mixed. A saturating pack of
// 32-bit lanes to 16 bits is clamp16 of a sum that fits 32 bits.
void mix_pack_pairs(const int32_t* l, const int32_t* r, int n, int16_t* out) {
  int f = 0;
#if defined(__SSE2__)
  for (; f + 4 <= n; f += 4) {
    const __m128i x = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l + f)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + f)));
    // L0..L3 R0..R3 to L0 R0 L1 R1 ...
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * f), _mm_unpacklo_epi16(x, _mm_unpackhi_epi64(x, x)));
  }
#endif
  for (; f < n; ++f) {
    out[2 * f] = clamp16(l[f]);
    out[2 * f + 1] = clamp16(r[f]);
  }
}

uint64_t mix_output_fixed(const int32_t* wet_l, const int32_t* wet_r, const int32_t* dry_l, const int32_t* dry_r,
                          int n, int32_t main_l, int32_t main_r, int16_t* out) {
  uint64_t nonzero = 0;
  int f = 0;
#if defined(__SSE2__)
  // The clamped sums and the volumes are 16-bit lanes, whose low and high
  // product halves give the exact 32-bit products. A product shifted down
  // by 15 lies in -32767 to 0x8000, and only products past 0x3FFF7FFF reach
  // 0x7FFF or more: the saturating pack holds those at 0x7FFF, which is
  // the rule.
  const int16_t ml = static_cast<int16_t>(main_l), mr = static_cast<int16_t>(main_r);
  const __m128i vol = _mm_setr_epi16(ml, ml, ml, ml, mr, mr, mr, mr);
  const __m128i zero = _mm_setzero_si128();
  // Each lane counts the silent frames among its own (a compare gives -1 for
  // each), summed after the loop.
  __m128i zero_lanes = _mm_setzero_si128();
  for (; f + 4 <= n; f += 4) {
    const __m128i sl = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wet_l + f)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(dry_l + f)));
    const __m128i sr = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wet_r + f)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(dry_r + f)));
    const __m128i c = _mm_packs_epi32(sl, sr);
    const __m128i lo = _mm_mullo_epi16(c, vol), hi = _mm_mulhi_epi16(c, vol);
    const __m128i o = _mm_packs_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 15),
                                      _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 15));
    const __m128i frames = _mm_unpacklo_epi16(o, _mm_unpackhi_epi64(o, o));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * f), frames);
    zero_lanes = _mm_sub_epi32(zero_lanes, _mm_cmpeq_epi32(frames, zero));
  }
  alignas(16) int32_t zeros[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(zeros), zero_lanes);
  nonzero += static_cast<uint64_t>(f - (zeros[0] + zeros[1] + zeros[2] + zeros[3]));
#endif
  for (; f < n; ++f) {
    const int32_t prod_l = clamp16(static_cast<int64_t>(wet_l[f]) + dry_l[f]) * main_l;
    const int32_t prod_r = clamp16(static_cast<int64_t>(wet_r[f]) + dry_r[f]) * main_r;
    int16_t* o = &out[2 * f];
    o[0] = static_cast<int16_t>(prod_l > 0x3FFF7FFF ? 0x7FFF : prod_l >> 15);
    o[1] = static_cast<int16_t>(prod_r > 0x3FFF7FFF ? 0x7FFF : prod_r >> 15);
    if (o[0] != 0 || o[1] != 0) ++nonzero;
  }
  return nonzero;
}

uint32_t mix_peak(const int16_t* samples, int count) {
  int32_t top = 0, bottom = 0;
  int i = 0;
#if defined(__SSE2__)
  if (count >= 8) {
    __m128i hi = _mm_setzero_si128(), lo = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
      hi = _mm_max_epi16(hi, x);
      lo = _mm_min_epi16(lo, x);
    }
    alignas(16) int16_t h[8], l[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(h), hi);
    _mm_store_si128(reinterpret_cast<__m128i*>(l), lo);
    for (int k = 0; k < 8; ++k) {
      top = std::max<int32_t>(top, h[k]);
      bottom = std::min<int32_t>(bottom, l[k]);
    }
  }
#endif
  for (; i < count; ++i) {
    top = std::max<int32_t>(top, samples[i]);
    bottom = std::min<int32_t>(bottom, samples[i]);
  }
  return static_cast<uint32_t>(std::max(top, -bottom));
}


void output_clear() {
  s_out_head = 0;
  s_out_count = 0;
}

void clear_private_voices() {
  for (int v = kHwVoices; v < kAllVoices; ++v) {
    g_spu.voices[v] = SpuVoice{};
    g_spu.sweep_voice[v][0] = SweepEnv{};
    g_spu.sweep_voice[v][1] = SweepEnv{};
  }
  std::memset(g_spu.private_regs, 0, sizeof(g_spu.private_regs));
  std::memset(g_spu.private_modes, 0, sizeof(g_spu.private_modes));
  g_spu.private_enabled = 0;
}

void catch_up_to(uint64_t now) {
  if (!g_clock_valid) {
    g_clock = g_clock_carry > now ? now : now - g_clock_carry;
    g_clock_carry = 0;
    g_clock_valid = 1;
  }
  if (now < g_clock) {
    g_clock = now;
    return;
  }
  if (now - g_clock < static_cast<uint64_t>(kCyclesPerFrame) || s_catching_up) return;
  s_catching_up = 1;
  uint64_t n = (now - g_clock) / kCyclesPerFrame;
  g_clock += n * kCyclesPerFrame;
  const bool queue = s_output_gate == nullptr || s_output_gate() == 0;
  while (n > 0) {
    const int chunk = static_cast<int>(std::min<uint64_t>(n, kBlockFrames));
    render_block(s_block, chunk);
    if (spucnt() & 0x8000) audio_trace_pcm(3, s_dry_block, chunk);
    g_render_frames += chunk;
    const uint32_t peak = mix_peak(s_block, chunk * 2);
    g_last_peak = peak;
    if (peak > g_peak) g_peak = peak;
    spu_shadow_process(s_block, chunk);
    audio_trace_pcm(0, s_block, chunk);
    if (queue) output_append(s_block, chunk);
    n -= chunk;
  }
  s_catching_up = 0;
}

}  // namespace spu_detail

// ---- Public interface ----------------------------------------------------

extern "C" {

void spu_catch_up(void) { catch_up_to(psx_get_cycle_count()); }

uint16_t spu_ctrl_read(void) { return spucnt(); }

uint16_t spu_read(uint32_t address) {
  spu_catch_up();
  if (address >= 0x1F801E00 && address < 0x1F801E60) {
    const uint32_t off = address - 0x1F801E00;
    const int v = static_cast<int>(off / 4);
    if (v >= kHwVoices) return 0;
    return static_cast<uint16_t>(g_spu.sweep_voice[v][(off & 2) ? 1 : 0].level);
  }
  if (address < 0x1F801C00 || address > 0x1F801DFF) return 0;
  const int index = static_cast<int>((address - 0x1F801C00) / 2);
  if (index < 0xC0) {
    const int v = index / 8;
    const int field = index & 7;
    if (field <= 1) {
      const uint16_t r = reg(index);
      return (r & 0x8000) ? static_cast<uint16_t>(g_spu.sweep_voice[v][field].level) : r;
    }
    if (field == 6) return g_spu.voices[v].env_level;
    return reg(index);
  }
  switch (index) {
    case R_MAIN_VOL_L:
    case R_MAIN_VOL_R: {
      const uint16_t r = reg(index);
      return (r & 0x8000) ? static_cast<uint16_t>(g_spu.sweep_main[index - R_MAIN_VOL_L].level) : r;
    }
    case R_ENDX_LO: return static_cast<uint16_t>(g_spu.endx_latch & 0xFFFF);
    case R_ENDX_HI: return static_cast<uint16_t>((g_spu.endx_latch >> 16) & 0xFF);
    case R_SPUSTAT: {
      const uint16_t c = spucnt();
      uint16_t s = c & 0x3F;
      if (g_spu.irq_flag) s |= 0x40;
      if (c & 0x20) s |= 0x80;
      if (g_spu.capture_pos & 0x200) s |= 0x800;
      return s;
    }
    case R_CUR_MAIN_L: return static_cast<uint16_t>(main_volume_in_effect(0));
    case R_CUR_MAIN_R: return static_cast<uint16_t>(main_volume_in_effect(1));
    default: return reg(index);
  }
}

void spu_write(uint32_t address, uint16_t value) {
  spu_catch_up();
  if (address < 0x1F801C00 || address > 0x1F801DFF) return;
  audio_trace_event(AUDIO_EV_SPU_WRITE, address, value);
  const int index = static_cast<int>((address - 0x1F801C00) / 2);
  g_spu.regs[index] = value;
  if (index < 0xC0) {
    const int v = index / 8;
    const int field = index & 7;
    if (field <= 1) volume_write(&g_spu.sweep_voice[v][field], value);
    else if (field == 7) g_spu.voices[v].loop_addr = (static_cast<uint32_t>(value) * 8) & 0x7FFF0;
    return;
  }
  switch (index) {
    case R_MAIN_VOL_L:
    case R_MAIN_VOL_R:
      volume_write(&g_spu.sweep_main[index - R_MAIN_VOL_L], value);
      break;
    case R_KON_LO:
    case R_KON_HI:
      key_write(&g_spu.kon_latch, index == R_KON_HI, value, key_on);
      break;
    case R_KOFF_LO:
    case R_KOFF_HI:
      key_write(&g_spu.koff_latch, index == R_KOFF_HI, value, key_off);
      break;
    case R_REV_BASE:
      g_spu.rev_cur = static_cast<uint32_t>(value) * 8;
      break;
    case R_IRQ_ADDR:
      irq_check(g_spu.transfer_addr, 2);
      break;
    case R_TRANSFER_ADDR:
      g_spu.transfer_addr = static_cast<uint32_t>(value) * 8;
      if ((spucnt() & 0x40) && g_spu.irq_flag == 0 && value == reg(R_IRQ_ADDR))
        raise_irq(g_spu.transfer_addr);
      break;
    case R_TRANSFER_DATA: {
      const uint32_t a = g_spu.transfer_addr;
      irq_check(a, 2);
      if (a + 1 < kRamBytes) {
        g_spu_ram[a] = static_cast<uint8_t>(value);
        g_spu_ram[a + 1] = static_cast<uint8_t>(value >> 8);
      }
      g_spu.transfer_addr = (a + 2) & 0x7FFFF;
      break;
    }
    case R_SPUCNT:
      if ((value & 0x40) == 0) g_spu.irq_flag = 0;
      else irq_check(g_spu.transfer_addr, 2);
      break;
    default:
      break;
  }
}

void spu_init(void) {
  for (auto& b : s_banks) {
    std::free(b.data);
    b = SampleBank{};
  }
  support_zero_pages(g_spu_ram, sizeof(g_spu_ram));
  g_spu = SpuCore{};
  // Only the entries written so far are cleared (events fill the ring from
  // its start): the rest of the ring (tens of MiB) stays unwritten.
  const uint64_t written = std::min<uint64_t>(std::max(s_event_seq, s_event_stale), kEventRing);
  std::memset(s_events, 0, sizeof(s_events[0]) * size_t(written));
  s_event_stale = 0;
  s_event_idx = 0;
  s_event_seq = 0;
  g_render_frames = g_nonzero_frames = 0;
  g_last_peak = g_peak = 0;
  spu_cd_audio_reset();
  spu_shadow_reset();
  g_clock = 0;
  g_clock_valid = 0;
  g_clock_carry = 0;
  s_catching_up = 0;
  output_clear();
}

// ---- Transfers -----------------------------------------------------------

void spu_dma_write(uint32_t word) {
  spu_catch_up();
  const uint32_t a = g_spu.transfer_addr;
  irq_check(a, 4);
  if (a + 3 < kRamBytes) std::memcpy(&g_spu_ram[a], &word, 4);
  g_spu.transfer_addr = (a + 4) & 0x7FFFF;
}

uint32_t spu_dma_read(void) {
  spu_catch_up();
  const uint32_t a = g_spu.transfer_addr;
  irq_check(a, 4);
  uint32_t word = 0;
  if (a + 3 < kRamBytes) std::memcpy(&word, &g_spu_ram[a], 4);
  g_spu.transfer_addr = (a + 4) & 0x7FFFF;
  return word;
}

int spu_dma_ready(void) { return 1; }
uint8_t* spu_get_ram_ptr(void) { return g_spu_ram; }
uint32_t spu_get_ram_bytes(void) { return kRamBytes; }
uint8_t* spu_get_ram(void) { return g_spu_ram; }

// ---- CD-audio input ------------------------------------------------------

void spu_cd_audio_push(const int16_t* frames, int count) {
  spu_catch_up();
  if (frames == nullptr || count <= 0) return;
  const int16_t* src = frames;
  uint32_t n = static_cast<uint32_t>(count);
  if (n > kCdRingFrames) {
    g_cd_overflow_frames += n - kCdRingFrames;
    src += static_cast<size_t>(n - kCdRingFrames) * 2;
    n = kCdRingFrames;
  }
  const uint32_t space = kCdRingFrames - g_cd_frame_count;
  if (n > space) {
    const uint32_t discard = n - space;
    g_cd_read_pos = (g_cd_read_pos + discard) % kCdRingFrames;
    g_cd_frame_count -= discard;
    g_cd_overflow_frames += discard;
  }
  uint32_t done = 0;
  while (done < n) {
    const uint32_t run = std::min(n - done, kCdRingFrames - g_cd_write_pos);
    std::memcpy(&g_cd_ring[g_cd_write_pos * 2], src + static_cast<size_t>(done) * 2,
                static_cast<size_t>(run) * 4);
    g_cd_ring_written = true;
    g_cd_write_pos = (g_cd_write_pos + run) % kCdRingFrames;
    done += run;
  }
  g_cd_frame_count += n;
  g_cd_push_frames += n;
  audio_trace_pcm(1, src, static_cast<int>(n));
  audio_trace_event(AUDIO_EV_CD_PUSH, static_cast<uint32_t>(psx_get_cycle_count()),
                    g_cd_frame_count);
}

void spu_cd_audio_reset(void) {
  if (g_cd_ring_written) support_zero_pages(g_cd_ring, sizeof(g_cd_ring));
  g_cd_ring_written = false;
  g_cd_read_pos = g_cd_write_pos = g_cd_frame_count = 0;
  g_cd_push_frames = g_cd_overflow_frames = g_cd_underflow_frames = 0;
}

// ---- Output queue --------------------------------------------------------

int spu_output_available(void) { return s_out_count; }

int spu_output_pop(int16_t* dst, int n) {
  if (dst == nullptr || n <= 0) return 0;
  const int take = std::min(n, s_out_count);
  const int first = std::min(take, kOutFrames - s_out_head);  // up to the ring's end, then from its start
  std::memcpy(dst, &s_out[s_out_head * 2], sizeof(int16_t) * 2 * static_cast<size_t>(first));
  std::memcpy(dst + first * 2, s_out, sizeof(int16_t) * 2 * static_cast<size_t>(take - first));
  s_out_head = (s_out_head + take) % kOutFrames;
  s_out_count -= take;
  return take;
}

void spu_output_drop(int n) {
  if (n <= 0) return;
  const int take = std::min(n, s_out_count);
  s_out_head = (s_out_head + take) % kOutFrames;
  s_out_count -= take;
}

void spu_output_flush(void) { output_clear(); }
uint64_t spu_output_overflow_drops(void) { return s_out_drops; }
void spu_set_output_gate(SpuOutputGateFn gate) { s_output_gate = gate; }

// ---- Mod services --------------------------------------------------------

int spu_register_sample_bank(int bank, const void* data, uint32_t length) {
  if (bank < 1 || bank > 31 || data == nullptr || length == 0 || length > kRamBytes ||
      (length % 16) != 0)
    return 0;
  SampleBank* b = &s_banks[bank];
  if (b->data != nullptr)
    return (b->length == length && std::memcmp(b->data, data, length) == 0) ? 1 : 0;
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(length));
  if (copy == nullptr) return 0;
  std::memcpy(copy, data, length);
  b->data = copy;
  b->length = length;
  return 1;
}

int spu_bind_next_voice_bank(int voice, int bank) {
  if (voice < 0 || voice >= kHwVoices || bank < 0 || bank > 31) return 0;
  if (bank != 0 && s_banks[bank].data == nullptr) return 0;
  g_spu.voices[voice].next_bank = static_cast<uint32_t>(bank);
  return 1;
}

int spu_private_voice_play(int voice, int bank, const uint16_t* regs, int mode) {
  if (voice < 0 || voice >= kHwVoices || bank < 1 || bank > 31 || s_banks[bank].data == nullptr ||
      mode < 0 || mode > 3 || regs == nullptr)
    return 0;
  g_spu.private_enabled = 1;
  g_spu.private_modes[voice] = static_cast<uint8_t>(mode);
  std::memcpy(g_spu.private_regs[voice], regs, sizeof(g_spu.private_regs[voice]));
  const int vi = kHwVoices + voice;
  SpuVoice* v = &g_spu.voices[vi];
  *v = SpuVoice{};
  v->bank = static_cast<uint32_t>(bank);
  v->active = 1;
  v->block_addr = (regs[3] & 0xFFFEu) * 8;
  v->loop_addr = (regs[7] & 0xFFFEu) * 8;
  v->position = 28;
  for (int side = 0; side < 2; ++side) volume_write(&g_spu.sweep_voice[vi][side], regs[side]);
  ++g_spu.key_on_count;
  record_event(SPU_EVENT_KEYON, vi, v->block_addr);
  return 1;
}

void spu_private_voice_stop(uint32_t mask) {
  for (int v = 0; v < kHwVoices; ++v) {
    if (((mask >> v) & 1) == 0) continue;
    SpuVoice* pv = &g_spu.voices[kHwVoices + v];
    if (!pv->active) continue;
    record_event(SPU_EVENT_KEYOFF, kHwVoices + v, pv->block_addr);
    pv->env_phase = 3;
    pv->env_counter = 0;
  }
}

int spu_private_voice_volume(int voice, uint16_t left, uint16_t right) {
  if (voice < 0 || voice >= kHwVoices) return 0;
  g_spu.private_regs[voice][0] = left;
  g_spu.private_regs[voice][1] = right;
  volume_write(&g_spu.sweep_voice[kHwVoices + voice][0], left);
  volume_write(&g_spu.sweep_voice[kHwVoices + voice][1], right);
  return 1;
}

uint32_t spu_private_voice_active(void) {
  uint32_t mask = 0;
  for (int v = 0; v < kHwVoices; ++v)
    if (g_spu.voices[kHwVoices + v].active) mask |= 1u << v;
  return mask;
}

// ---- Events --------------------------------------------------------------

uint64_t spu_event_total(void) { return s_event_seq; }

uint32_t spu_event_get(SpuEvent* dst, uint32_t n) {
  if (dst == nullptr) return 0;
  const uint64_t avail = std::min<uint64_t>(s_event_seq, kEventRing);
  const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(n, avail));
  const uint64_t first = s_event_seq - take;
  for (uint32_t i = 0; i < take; ++i) dst[i] = s_events[(first + i) % kEventRing];
  return take;
}

void spu_event_reset(void) {
  s_event_stale = std::max(s_event_stale, s_event_seq);
  s_event_idx = 0;
  s_event_seq = 0;
}

const char* spu_event_kind_name(int kind) {
  switch (kind) {
    case SPU_EVENT_KEYON: return "KEYON";
    case SPU_EVENT_KEYOFF: return "KEYOFF";
    case SPU_EVENT_END_STOP: return "END_STOP";
    case SPU_EVENT_END_LOOP: return "END_LOOP";
    case SPU_EVENT_IRQ: return "IRQ";
    default: return "?";
  }
}

}  // extern "C"
