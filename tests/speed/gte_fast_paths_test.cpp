// The GTE's quick paths against its exact ones, through the entry points
// the interpreter and compiled code call.
//
// Register writes: a write to a register file in read form changes only its
// register and the words derived from it; the same write to the same file
// marked as not in read form (LZCR 0) first repairs the whole file. Both
// must leave the same 64 words.
//
// Projection (RTPS, RTPT): without host adjustments the vertices are worked
// out by the quick projection (with the real services and precise geometry
// off, straight on the register file); with the dome probe on (its threshold above
// every SZ3, so it never records) the same command takes the exact,
// adjusting projection. On a file in read form a projection moves only the
// registers it reads and writes; on one that is not, the whole file. All
// must leave the same registers and hand the precision hooks the same
// values in the same order.
//
// The entries of a projection whose command compiled code knows must do
// what the general execution of the command does, in every state that
// makes them hand it over.
#include <gtest/gtest.h>

#include <vector>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/cpu_state.h"
#include "core/gte.h"
#include "core/gte_internal.h"
#include "core/gte_services.h"
#include "enhance/pgxp.h"
#include "enhance/widescreen.h"

namespace {

// Values at the edges of every register's form: sign and zero extension of
// 16 bits, the ORGB clamp, LZCS with either sign and zero.
constexpr uint32_t kEdgeValues[] = {
    0x00000000u, 0x00000001u, 0x00007FFFu, 0x00008000u, 0x0000FFFFu, 0x00010000u, 0x00000F7Fu,
    0x00000F80u, 0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0xFFFF8000u, 0x12345678u, 0xEDCBA987u,
};

// A register file in read form with a different word in every register,
// made by writes through the entry points from a cleared record.
CPUState read_form_file(uint32_t seed) {
  CPUState ctx{};
  uint32_t x = seed;
  for (uint8_t r = 0; r < 32; ++r) {
    x = x * 1103515245u + 12345u;
    gte_write_ctrl(&ctx, r, x ^ (x >> 7));
  }
  for (uint8_t r = 0; r < 32; ++r) {
    x = x * 1103515245u + 12345u;
    gte_write_data(&ctx, r, x ^ (x >> 11));
  }
  return ctx;
}

std::string first_difference(const CPUState& got, const CPUState& want) {
  for (int i = 0; i < 32; ++i) {
    if (got.cop2_data[i] != want.cop2_data[i]) return "data " + std::to_string(i);
    if (got.cop2_ctrl[i] != want.cop2_ctrl[i]) return "control " + std::to_string(i);
  }
  return "";
}

TEST(GteQuickWrites, EveryRegisterWrittenQuicklyEqualsTheWriteAfterAFullRepair) {
  for (const uint32_t seed : {1u, 77u, 0xBEEFu}) {
    const CPUState base = read_form_file(seed);
    ASSERT_NE(base.cop2_data[31], 0u);
    for (const bool ctrl : {false, true}) {
      for (uint8_t r = 0; r < 32; ++r) {
        for (const uint32_t v : kEdgeValues) {
          CPUState quick = base;
          CPUState exact = base;
          exact.cop2_data[31] = 0;  // not in read form: the full repair runs first
          if (ctrl) {
            gte_write_ctrl(&quick, r, v);
            gte_write_ctrl(&exact, r, v);
          } else {
            gte_write_data(&quick, r, v);
            gte_write_data(&exact, r, v);
          }
          EXPECT_EQ(first_difference(quick, exact), "")
              << (ctrl ? "CTC2 " : "MTC2 ") << int(r) << " = 0x" << std::hex << v << " seed " << seed;
          for (uint8_t k = 0; k < 32; ++k) {
            ASSERT_EQ(gte_read_data(&quick, k), gte_read_data(&exact, k)) << "MFC2 " << int(k);
            ASSERT_EQ(gte_read_ctrl(&quick, k), gte_read_ctrl(&exact, k)) << "CFC2 " << int(k);
          }
        }
      }
    }
  }
}

// Every value the projection hands the precision services, in call order.
std::vector<int64_t> g_hook_log;

int hook_on() { return 1; }
void hook_push_sxy(int32_t x, int32_t y, uint16_t z, uint32_t word) {
  g_hook_log.insert(g_hook_log.end(), {1, x, y, z, word});
}
int hook_project_precise(int64_t s1, int64_t s2, int64_t s3, int shift, int ir1, int ir2, uint16_t sz3,
                         uint32_t h, int32_t ofx, int32_t ofy, int64_t num, int64_t den, int32_t*, int32_t*) {
  g_hook_log.insert(g_hook_log.end(), {2, s1, s2, s3, shift, ir1, ir2, sz3, h, ofx, ofy, num, den});
  return 0;
}
void hook_set_projection(const PGXPProjection* p) {
  g_hook_log.insert(g_hook_log.end(), {3, int64_t(p->x * 1024.0f), int64_t(p->y * 1024.0f), int64_t(p->w),
                                       int64_t(p->half_h * 2.0f)});
}

// Values drawn for the projection's inputs: zero, small, the accumulator's
// and the quick sums' bounds (translation 2^30 and beyond), the 16-bit
// edges of the vertices, matrix, H, DQA and the 32-bit edges of the offsets
// and DQB.
constexpr int32_t kTranslations[] = {0, 40, -30, 2000, (1 << 30) - 1, -(1 << 30), 1 << 30, -(1 << 30) - 1,
                                     0x7FFFFFFF, int32_t(0x80000000u), 0x3FFFFFFF, 0x12345678};
constexpr int32_t kShorts[] = {0, 1, -1, 300, -600, 4000, 4096, 0x7FFF, -0x8000, 0x1234, -0x2345};
constexpr uint32_t kHeights[] = {0, 1, 300, 0x7FFF, 0x8000, 0xFFFF, 0x155};
constexpr int32_t kOffsets[] = {0, 160 << 16, 120 << 16, 0x7FFFFFFF, int32_t(0x80000000u), -(0x400 << 16),
                                0x3FF << 16};
constexpr int32_t kDqb[] = {0, 0x1000000, -0x1000000, 0x7FFFFFFF, int32_t(0x80000000u), 0x01400000};

struct Picker {
  uint32_t x;
  template <typename T, size_t N>
  T pick(const T (&a)[N]) {
    x = x * 1103515245u + 12345u;
    return a[(x >> 16) % N];
  }
};

// Runs command on ctx with the exact projection forced or not; returns the
// hook log.
std::vector<int64_t> run(CPUState* ctx, uint32_t command, bool exact) {
  g_hook_log.clear();
  gte_dome_probe(exact ? 1 : 0, 0x10000);
  gte_execute(ctx, command);
  gte_dome_probe(0, 4000);
  return g_hook_log;
}

// The real services with every precise-geometry hook listening: every
// projected vertex is handed to the hooks.
GteServices listening_services() {
  GteServices services = *gte_services_default();
  services.pgxp_active = hook_on;
  services.pgxp_preserve_projection = hook_on;
  services.pgxp_projection_tracking = hook_on;
  services.pgxp_gte_push_sxy = hook_push_sxy;
  services.pgxp_project_precise = hook_project_precise;
  services.pgxp_gte_set_projection = hook_set_projection;
  return services;
}

TEST(GteQuickProjection, EqualsTheExactProjectionOverEdgeInputs) {
  const GteServices services = listening_services();
  // With hooks that listen, every vertex is handed over; with the real
  // services and precise geometry off, none is, and RTPT stores its
  // vertices at once.
  for (const bool listening : {true, false}) {
    gte_services_set(listening ? &services : nullptr);
    ASSERT_EQ(pgxp_active(), 0);

    Picker p{12345};
    uint32_t flags_seen = 0;
    for (int c = 0; c < 6000; ++c) {
      CPUState base{};
      for (uint8_t r = 0; r < 5; ++r) {
        const int32_t lo = p.pick(kShorts), hi = p.pick(kShorts);
        gte_write_ctrl(&base, r, uint32_t(uint16_t(lo)) | (uint32_t(uint16_t(hi)) << 16));
      }
      for (uint8_t r = 5; r < 8; ++r) gte_write_ctrl(&base, r, uint32_t(p.pick(kTranslations)));
      gte_write_ctrl(&base, 24, uint32_t(p.pick(kOffsets)));
      gte_write_ctrl(&base, 25, uint32_t(p.pick(kOffsets)));
      gte_write_ctrl(&base, 26, p.pick(kHeights));
      gte_write_ctrl(&base, 27, uint32_t(p.pick(kShorts)));
      gte_write_ctrl(&base, 28, uint32_t(p.pick(kDqb)));
      for (uint8_t r = 0; r < 6; r += 2) {
        gte_write_data(&base, r, uint32_t(uint16_t(p.pick(kShorts))) | (uint32_t(uint16_t(p.pick(kShorts))) << 16));
        gte_write_data(&base, uint8_t(r + 1), uint32_t(p.pick(kShorts)));
      }
      // Earlier FIFO contents, which the projections push along.
      for (uint8_t r = 12; r < 20; ++r) gte_write_data(&base, r, uint32_t(p.pick(kTranslations)));
      const uint32_t function = (c & 1) != 0 ? 0x30u : 0x01u;
      const uint32_t command = function | ((c & 2) != 0 ? 1u << 19 : 0u) | ((c & 4) != 0 ? 1u << 10 : 0u);
      CPUState quick = base, exact = base, whole = base;
      whole.cop2_data[31] = 0;  // not in read form: the whole file is unpacked and packed
      const std::vector<int64_t> quick_log = run(&quick, command, false);
      const std::vector<int64_t> exact_log = run(&exact, command, true);
      const std::vector<int64_t> whole_log = run(&whole, command, false);
      ASSERT_EQ(first_difference(quick, exact), "")
          << "case " << c << " command 0x" << std::hex << command << (listening ? " hooks" : " real services");
      ASSERT_EQ(first_difference(quick, whole), "") << "whole file, case " << c << " command 0x" << std::hex
                                                    << command;
      ASSERT_EQ(quick_log, exact_log) << "precision hooks, case " << c;
      ASSERT_EQ(quick_log, whole_log) << "precision hooks, whole file, case " << c;
      flags_seen |= quick.cop2_ctrl[31];
    }
    gte_services_set(nullptr);
    // The table reaches every FLAG bit a projection can set: MAC1..3 over
    // and under, IR1..3, SZ3, the division, MAC0 both ways, SX2, SY2, IR0.
    EXPECT_EQ(flags_seen & 0xFFFFF000u, 0xFFC7F000u) << std::hex << flags_seen;
  }
}

}  // namespace

namespace {

// A render-pass projection hook that logs the command and rewrites the
// translation for it (the GTE restores the control words afterwards).
int hook_projection_command(CPUState* ctx, uint32_t command) {
  g_hook_log.insert(g_hook_log.end(), {4, command});
  ctx->cop2_ctrl[5] += 7;
  return 1;
}

// The states a known projection's entry must tell apart: the real services
// (it runs the command itself) and every one in which it hands the command
// to the general execution (with precise geometry on, the tracker takes
// every projected vertex).
enum class KnownState { kReal, kListening, kSandbox, kNotReadForm, kRenderHook, kDomeProbe, kPrecise };

// The vertices the precise-geometry tracker has taken so far.
uint64_t precise_vertices() {
  PGXPStats stats{};
  pgxp_get_stats(&stats);
  return stats.produced;
}

// Inputs of the in-range cases.
constexpr int32_t kTiny[] = {0, 1, -1, 3, -7, 12, -30, 50};
constexpr int32_t kDepths[] = {40, 300, 2000, 0x7000};
constexpr int32_t kScreenOffsets[] = {0, 160 << 16, -(100 << 16)};

}  // namespace

// The entries compiled code calls for an RTPS or RTPT whose command word it
// knows (gte_projection_known_N, N = 4 * RTPT + 2 * sf + lm) against
// psx_hle_gte_execute of that word, for every entry, in every state: the
// same registers, the same hook calls in the same order, the same vertices
// handed to the precise-geometry tracker and counted by the widescreen note.
TEST(GteKnownProjection, EveryEntryEqualsTheExecutionOfItsCommand) {
  using Entry = void (*)(CPUState*, uint32_t);
  constexpr Entry kEntries[8] = {gte_projection_known_0, gte_projection_known_1, gte_projection_known_2,
                                 gte_projection_known_3, gte_projection_known_4, gte_projection_known_5,
                                 gte_projection_known_6, gte_projection_known_7};
  const GteServices services = listening_services();
  for (const KnownState state : {KnownState::kReal, KnownState::kListening, KnownState::kSandbox,
                                 KnownState::kNotReadForm, KnownState::kRenderHook, KnownState::kDomeProbe,
                                 KnownState::kPrecise}) {
    gte_services_set(state == KnownState::kListening ? &services : nullptr);
    if (state == KnownState::kPrecise) {
      ASSERT_EQ(pgxp_set_enabled(1), 1);
    }
    if (state == KnownState::kSandbox) {
      ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    }
    g_psx_projection_command = state == KnownState::kRenderHook ? hook_projection_command : nullptr;
    gte_dome_probe(state == KnownState::kDomeProbe ? 1 : 0, 0x10000);
    Picker p{777u + static_cast<uint32_t>(state)};
    for (int c = 0; c < 1600; ++c) {
      // Every other case keeps every limiter quiet for either shift most of
      // the time (a small matrix, a small translation with the depth in
      // front, screen-sized offsets), so that the in-range projection runs
      // for every entry, IR's lower limit deciding now and then; the rest
      // draw from the edges.
      const bool in_range = (c & 8) != 0;
      CPUState base{};
      for (uint8_t r = 0; r < 5; ++r) {
        const uint32_t lo = uint16_t(in_range ? p.pick(kTiny) : p.pick(kShorts));
        const uint32_t hi = uint16_t(in_range ? p.pick(kTiny) : p.pick(kShorts));
        gte_write_ctrl(&base, r, lo | (hi << 16));
      }
      for (uint8_t r = 5; r < 8; ++r) {
        gte_write_ctrl(&base, r, uint32_t(!in_range ? p.pick(kTranslations) : r == 7 ? p.pick(kDepths) : p.pick(kTiny) / 8));
      }
      gte_write_ctrl(&base, 24, uint32_t(in_range ? p.pick(kScreenOffsets) : p.pick(kOffsets)));
      gte_write_ctrl(&base, 25, uint32_t(in_range ? p.pick(kScreenOffsets) : p.pick(kOffsets)));
      gte_write_ctrl(&base, 26, p.pick(kHeights));
      gte_write_ctrl(&base, 27, uint32_t(p.pick(kShorts)));
      gte_write_ctrl(&base, 28, uint32_t(p.pick(kDqb)));
      for (uint8_t r = 0; r < 6; r += 2) {
        const uint32_t x = uint16_t(in_range ? p.pick(kTiny) : p.pick(kShorts));
        const uint32_t y = uint16_t(in_range ? p.pick(kTiny) : p.pick(kShorts));
        gte_write_data(&base, r, x | (y << 16));
        gte_write_data(&base, uint8_t(r + 1), uint32_t(in_range ? p.pick(kTiny) : p.pick(kShorts)));
      }
      for (uint8_t r = 12; r < 20; ++r) gte_write_data(&base, r, uint32_t(p.pick(kTranslations)));
      if (state == KnownState::kNotReadForm) base.cop2_data[31] = 0;
      const unsigned n = static_cast<unsigned>(c) & 7u;
      // The word's other bits (MVMVA's operand fields) now and then set:
      // a projection ignores them.
      const uint32_t command = ((n & 4) != 0 ? 0x30u : 0x01u) | ((n & 2) != 0 ? 1u << 19 : 0u) |
                               ((n & 1) != 0 ? 1u << 10 : 0u) | ((c & 16) != 0 ? 0x1400000u : 0u);
      CPUState known = base, general = base;
      g_hook_log.clear();
      const uint64_t before = precise_vertices();
      const int32_t noted = ws_gte_count;
      kEntries[n](&known, command);
      const uint64_t known_vertices = precise_vertices() - before;
      const int32_t known_noted = ws_gte_count - noted;
      const std::vector<int64_t> known_log = g_hook_log;
      g_hook_log.clear();
      psx_hle_gte_execute(&general, command);
      ASSERT_EQ(known_vertices, precise_vertices() - before - known_vertices)
          << "precise vertices, entry " << n << " state " << int(state) << " case " << c;
      ASSERT_EQ(known_noted, ws_gte_count - noted - known_noted)
          << "noted vertices, entry " << n << " state " << int(state) << " case " << c;
      ASSERT_EQ(first_difference(known, general), "")
          << "entry " << n << " state " << int(state) << " case " << c << " command 0x" << std::hex << command;
      ASSERT_EQ(known_log, g_hook_log) << "hook calls, entry " << n << " state " << int(state) << " case " << c;
      ASSERT_EQ(known.gte_ready_cycle, general.gte_ready_cycle);
    }
    gte_dome_probe(0, 4000);
    g_psx_projection_command = nullptr;
    if (state == KnownState::kSandbox) gte_replay_side_effects_end();
    if (state == KnownState::kPrecise) pgxp_set_enabled(0);
    gte_services_set(nullptr);
  }
}

// A known projection's entry after every kind of change between two
// commands, one at a time on the same register file: each word of the
// matrix, each translation term (one of them out of 16 bits and back), the
// render view, the vertices alone. Every step must leave what the general
// execution of the command leaves.
TEST(GteKnownProjection, EachChangeOfMatrixTranslationOrViewIsTaken) {
  struct Step {
    int kind;  // 0: control word, 1: render view, 2: vertex word
    uint8_t reg;
    uint32_t value;
  };
  constexpr Step kSteps[] = {
      {2, 0, 0x00200010u},  {0, 0, 0x00300FF0u}, {0, 1, 0x0020FFF0u}, {0, 2, 0x0FF00010u}, {0, 3, 0xFFF00020u},
      {0, 4, 0x00000FE0u},  {0, 5, 25u},         {0, 6, 0xFFFFFFF0u}, {0, 7, 900u},        {0, 7, 0x12000u},
      {0, 7, 700u},         {1, 0, 0},           {1, 1, 0},           {1, 2, 0},           {0, 5, 0u},
      {2, 3, 0x0000FFA0u},  {1, 3, 0},
  };
  CPUState base{};
  const int32_t rows[5] = {0x00000FF0, 0x00100000, 0x0FF00000, 0x00000000, 0x00000FF0};
  for (uint8_t r = 0; r < 5; ++r) gte_write_ctrl(&base, r, uint32_t(rows[r]));
  gte_write_ctrl(&base, 7, 800u);
  gte_write_ctrl(&base, 24, 160u << 16);
  gte_write_ctrl(&base, 25, 120u << 16);
  gte_write_ctrl(&base, 26, 300u);
  gte_write_ctrl(&base, 27, 0xFFFFEF9Eu);
  gte_write_ctrl(&base, 28, 0x01400000u);
  for (uint8_t r = 0; r < 6; r += 2) {
    gte_write_data(&base, r, uint32_t(0x00100020u * (r + 1)));
    gte_write_data(&base, uint8_t(r + 1), uint32_t(40 * r));
  }
  for (size_t i = 0; i < std::size(kSteps); ++i) {
    const Step& st = kSteps[i];
    if (st.kind == 0) gte_write_ctrl(&base, st.reg, st.value);
    if (st.kind == 2) gte_write_data(&base, st.reg, st.value);
    if (st.kind == 1) {
      int32_t view[3] = {0, 0, 0};
      if (st.reg < 3) view[st.reg] = 30 - 25 * st.reg;
      gte_render_view_set(view);
    }
    // Twice each: the first command after a change and one that repeats it.
    for (int again = 0; again < 2; ++again) {
      for (const bool three : {true, false}) {
        CPUState known = base, general = base;
        const uint32_t command = (three ? 0x30u : 0x01u) | (1u << 19);
        (three ? gte_projection_known_6 : gte_projection_known_2)(&known, command);
        psx_hle_gte_execute(&general, command);
        ASSERT_EQ(first_difference(known, general), "") << "step " << i << (three ? " RTPT" : " RTPS");
      }
    }
  }
  const int32_t none[3] = {0, 0, 0};
  gte_render_view_set(none);
}

// The settings word the projections read once (detail::g_in_place) against
// the settings it stands for (projection_in_place_ok), after every change
// of a random walk over the setters of those settings: the services, the
// replay sandbox, speculative sections and checkpoints, geometry
// correction, frame-generation sources and a projection adjustment.
TEST(GteKnownProjection, TheSettingsWordFollowsEverySetter) {
  using namespace Velkarion::GTE::detail;
  GteServices services = *gte_services_default();
  services.pgxp_gte_push_sxy = hook_push_sxy;
  int speculative = 0, checkpoints = 0;
  const auto expected = [] {
    bool in_sandbox = false;
    if (!projection_in_place_ok(&in_sandbox)) return uint32_t{kInPlaceClosed};
    return in_sandbox ? uint32_t{kInPlaceSandbox} : uint32_t{kInPlaceOpen};
  };
  ASSERT_EQ(pgxp_active(), 0);
  ASSERT_EQ(g_in_place, expected());
  Picker p{4242};
  constexpr int kSteps[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  for (int i = 0; i < 400; ++i) {
    const int step = p.pick(kSteps);
    switch (step) {
      case 0: gte_services_set(&services); break;
      case 1: gte_services_set(nullptr); break;
      case 2: gte_replay_side_effects_begin(); break;
      case 3: gte_replay_side_effects_end(); break;
      case 4: gte_precision_speculative_begin(); ++speculative; break;
      case 5: gte_precision_speculative_end(); speculative -= speculative > 0 ? 1 : 0; break;
      case 6: gte_precision_checkpoint_begin(); ++checkpoints; break;
      case 7: gte_precision_checkpoint_rollback(); checkpoints -= checkpoints > 0 ? 1 : 0; break;
      case 8: gte_geometry_correction_set(1); break;
      case 9: gte_geometry_correction_set(0); break;
      case 10: gte_fg_source_set(static_cast<int>(i & 1)); break;
      default: gte_dome_probe(static_cast<int>(i & 1), 0x10000); break;
    }
    ASSERT_EQ(g_in_place, expected()) << "step " << i << " (setter " << step << ")";
  }
  while (checkpoints-- > 0) gte_precision_checkpoint_rollback();
  while (speculative-- > 0) gte_precision_speculative_end();
  gte_replay_side_effects_end();
  gte_geometry_correction_set(0);
  gte_fg_source_set(0);
  gte_dome_probe(0, 4000);
  gte_services_set(nullptr);
  EXPECT_EQ(g_in_place, uint32_t{kInPlaceOpen});
}
