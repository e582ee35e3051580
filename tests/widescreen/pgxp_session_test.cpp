// The precision session (settings, the mod's request and the environment,
// each combination in a child process), the switches, suppression with its
// deferred invalidation, checkpoints and their rollback, word capture and
// restore, and the triangle ring.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/gte.h"
#include "core/memory.h"
#include "enhance/pgxp.h"
#include "enhance/pgxp_session.h"
#include "gpu/gpu.h"
#include "tests/interp/child_run.h"
#include "tests/widescreen/pgxp_test_util.h"

using namespace pgxp_test;

namespace {

// ---------------------------------------------------------------------------
// Session arm
// ---------------------------------------------------------------------------

struct EnvCase {
  // Also becomes the test name suffix through INSTANTIATE_TEST_SUITE_P, so each row needs a unique
  // name made of letters, digits and underscores.
  const char* name;
  // Settings: geometry, perspective, cpu, mod_only, netplay.
  int geom, persp, cpu, mod_only, netplay;
  // The mod's request: -1 none, else (cpu, culling) with enable 1.
  int mod_cpu, mod_cull;
  // Environment values, nullptr unset.
  const char* env_geom;
  // nullptr makes arm_in_child unset the variable, and the result then shows -1. For a set
  // variable the first character counts: "0x" reads as 0 and "yes" as 1.
  const char* env_persp;
  const char* env_cpu;
  const char* env_cull;
  const char* want;  // "geom persp cpu cull | env geom persp cpu cull | mod req cpu cull"
};

// Reading a row: cpu_env_0_beats_setting_and_mod has geometry on and perspective off in the
// settings, yet wants "1 1 0 1". The mod's request turns perspective on, the environment's "0"
// overrides both wishes for CPU mode, and culling comes from the request. The middle group shows
// the raw environment, the last one the raw request.
const EnvCase kEnv[] = {
    {"all_off", 0, 0, 0, 0, 0, -1, 0, nullptr, nullptr, nullptr, nullptr, "0 0 0 0 | -1 -1 -1 -1 | 0 0 0"},
    {"settings_on", 1, 1, 1, 0, 0, -1, 0, nullptr, nullptr, nullptr, nullptr, "1 1 1 0 | -1 -1 -1 -1 | 0 0 0"},
    {"cpu_env_0_beats_setting_and_mod", 1, 0, 1, 0, 0, 1, 1, nullptr, nullptr, "0", nullptr,
     "1 1 0 1 | -1 -1 0 -1 | 1 1 1"},
    {"empty_geometry_is_0_not_unset", 1, 0, 0, 0, 0, -1, 0, "", nullptr, nullptr, nullptr,
     "0 0 0 0 | 0 -1 -1 -1 | 0 0 0"},
    {"first_character_decides", 0, 0, 0, 0, 0, -1, 0, "1abc", "0x", "yes", nullptr, "1 0 1 0 | 1 0 1 -1 | 0 0 0"},
    {"mod_only_without_request", 1, 1, 1, 1, 0, -1, 0, nullptr, nullptr, nullptr, nullptr,
     "0 0 0 0 | -1 -1 -1 -1 | 0 0 0"},
    {"mod_only_env_still_counts", 0, 0, 0, 1, 0, -1, 0, "1", "1", nullptr, nullptr, "1 1 0 0 | 1 1 -1 -1 | 0 0 0"},
    {"mod_only_with_request", 0, 0, 1, 1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr,
     "1 1 0 0 | -1 -1 -1 -1 | 1 0 0"},
    {"mod_request_wants_cpu_and_culling", 0, 0, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr,
     "1 1 1 1 | -1 -1 -1 -1 | 1 1 1"},
    {"netplay_turns_culling_off", 1, 0, 0, 0, 1, 1, 1, nullptr, nullptr, nullptr, "1", "1 1 1 0 | -1 -1 -1 1 | 1 1 1"},
    {"culling_needs_geometry", 0, 0, 0, 0, 0, -1, 0, nullptr, nullptr, nullptr, "1", "0 0 0 0 | -1 -1 -1 1 | 0 0 0"},
    {"culling_env_with_geometry", 1, 0, 0, 0, 0, -1, 0, nullptr, nullptr, nullptr, "1", "1 0 0 1 | -1 -1 -1 1 | 0 0 0"},
};

// Runs inside the child, because it changes the environment and process-wide switches that would
// otherwise leak into the next row. The outcome is flattened into a string, so one comparison with
// want covers the decision, the inputs and whether the switches were really set.
std::string arm_in_child(const EnvCase& c) {
  // Paired with values by index, so both arrays must keep the same order.
  const char* names[] = {"PSX_GEOMETRY_CORRECTION", "PSX_PERSPECTIVE_TEXTURING", "PSX_PGXP_CPU_MODE",
                         "PSX_PGXP_CULLING"};
  const char* values[] = {c.env_geom, c.env_persp, c.env_cpu, c.env_cull};
  for (int i = 0; i < 4; ++i) {
    // The overwrite flag replaces an inherited value. The unsetenv branch matters as much: a
    // variable exported in the shell that runs the tests would otherwise show up where the row
    // expects -1.
    if (values[i] != nullptr) setenv(names[i], values[i], 1);
    else unsetenv(names[i]);
  }
  memory_init("/dev/zero");
  psx_pgxp_session_reset();
  // The request has to be in place before the arm, which consumes it; the applied check expects
  // pgxp_mod_requested to answer 0 afterwards. With mod_cpu at -1 no request is made and mod_cull
  // is ignored.
  if (c.mod_cpu >= 0) pgxp_mod_request(1, c.mod_cpu, c.mod_cull);
  // Zero initialisation leaves tolerance_set and position_fallback_set at 0, so these rows don't
  // configure either value.
  PGXPSessionSettings st{};
  st.geometry_correction = c.geom;
  st.perspective_texturing = c.persp;
  st.cpu_mode = c.cpu;
  st.mod_only = c.mod_only;
  st.netplay_session = c.netplay;
  PGXPSessionInputs in{};
  const PGXPSessionResult r = psx_pgxp_session_arm(&st, &in);
  // The switches really are as decided, tracking follows them, and the
  // request was taken.
  const bool applied = pgxp_cpu_mode() == r.cpu_mode && pgxp_culling() == r.culling &&
                       gte_geometry_correction_enabled() == r.geometry_correction &&
                       gpu_texture_correction_enabled() == r.perspective_texturing &&
                       pgxp_enabled() == (r.geometry_correction || r.perspective_texturing ? 1 : 0) &&
                       pgxp_mod_requested(nullptr, nullptr) == 0;
  char buf[160];
  // No want string contains the " (not applied)" suffix, so a switch that differs from the
  // reported decision fails the row even when all the numbers match.
  std::snprintf(buf, sizeof buf, "%d %d %d %d | %d %d %d %d | %d %d %d%s", r.geometry_correction,
                r.perspective_texturing, r.cpu_mode, r.culling, in.env_geometry_correction,
                in.env_perspective_texturing, in.env_cpu_mode, in.env_culling, in.mod_requested, in.mod_cpu_mode,
                in.mod_culling, applied ? "" : " (not applied)");
  return buf;
}

class SessionEnv : public ::testing::TestWithParam<EnvCase> {};

TEST_P(SessionEnv, ArmCombinesSettingsRequestAndEnvironment) {
  const EnvCase& c = GetParam();
  EXPECT_EQ(in_child(1, [&] { return arm_in_child(c); }), c.want);
}

INSTANTIATE_TEST_SUITE_P(Matrix, SessionEnv, ::testing::ValuesIn(kEnv),
                         [](const ::testing::TestParamInfo<EnvCase>& i) { return std::string(i.param.name); });

// tolerance and position_fallback each have a _set flag, and without it the value in the record is
// ignored: 3.0 is passed but 0.5 is read back. preserve_projection has no such flag and takes
// effect on the first arm.
TEST(Session, ToleranceAndFallbackApplyOnlyWhenConfigured) {
  unsetenv("PSX_GEOMETRY_CORRECTION");
  memory_init("/dev/zero");
  PGXPSessionSettings st{};
  st.tolerance = 3.0f;
  st.position_fallback = 0;
  st.preserve_projection = 1;
  // The second argument is optional; null means that the caller doesn't want the raw inputs
  // reported.
  psx_pgxp_session_arm(&st, nullptr);
  EXPECT_FLOAT_EQ(pgxp_tolerance(), 0.5f);
  EXPECT_EQ(pgxp_position_fallback(), 1);
  EXPECT_EQ(pgxp_preserve_projection(), 1);
  st.tolerance_set = 1;
  st.position_fallback_set = 1;
  psx_pgxp_session_arm(&st, nullptr);
  EXPECT_FLOAT_EQ(pgxp_tolerance(), 3.0f);
  EXPECT_EQ(pgxp_position_fallback(), 0);
  // A null settings record arms everything off.
  psx_pgxp_session_arm(nullptr, nullptr);
  EXPECT_EQ(pgxp_cpu_mode(), 0);
}

TEST(Session, ModRequestTakeHandsOutAndClears) {
  pgxp_mod_request(1, 1, 0);
  int cpu = -1, cull = -1;
  EXPECT_EQ(pgxp_mod_requested(&cpu, &cull), 1);
  EXPECT_EQ(cpu, 1);
  EXPECT_EQ(cull, 0);
  // A null output is accepted and the request is still consumed, as the next take shows by
  // returning 0. That second take also writes its outputs: cpu held 1 from the earlier query and
  // must now be 0.
  EXPECT_EQ(pgxp_mod_request_take(nullptr, &cull), 1);
  EXPECT_EQ(pgxp_mod_request_take(&cpu, &cull), 0);
  EXPECT_EQ(cpu, 0);
  // CPU mode and culling wishes need the request itself.
  pgxp_mod_request(0, 1, 1);
  EXPECT_EQ(pgxp_mod_requested(&cpu, &cull), 0);
  EXPECT_EQ(cpu, 0);
  EXPECT_EQ(cull, 0);
}

// ---------------------------------------------------------------------------
// Suppression and checkpoints
// ---------------------------------------------------------------------------

class Tracking : public ::testing::Test {
 protected:
  // Memory is set up first, then tracking is switched on. The ASSERT ends a test early if enabling
  // fails, since the checks on shadow entries would mean nothing then.
  void SetUp() override {
    memory_init("/dev/zero");
    ASSERT_EQ(pgxp_set_enabled(1), 1);
  }
};

// The depth goes 1, 2, then back to 1 and 0. Both invalidations arrive at depth 2 and are only
// remembered: the generation is still g at depth 1 and becomes g + 1 at depth 0, where tracking is
// active again.
TEST_F(Tracking, NestedSuppressionDefersOneInvalidation) {
  const uint32_t g = pgxp_test_generation();
  EXPECT_EQ(pgxp_suppress_begin(), 0);
  EXPECT_EQ(pgxp_suppress_begin(), 0);
  EXPECT_EQ(pgxp_test_suppress_depth(), 2);
  pgxp_invalidate_all();
  pgxp_invalidate_all();
  EXPECT_EQ(pgxp_test_generation(), g);
  pgxp_suppress_end();
  EXPECT_EQ(pgxp_test_generation(), g);
  EXPECT_EQ(pgxp_test_active(), 0);
  pgxp_suppress_end();
  EXPECT_EQ(pgxp_test_generation(), g + 1) << "once, when the outer suppression ends";
  EXPECT_EQ(pgxp_test_active(), 1);
  pgxp_suppress_end();  // at depth 0: nothing
  EXPECT_EQ(pgxp_test_suppress_depth(), 0);
  // While suppressed, word invalidation and the CPU hooks do nothing, but the
  // readers still answer.
  seed_word(0x80001000, xy(1, 2), 65536, 2 * 65536, 0);
  pgxp_suppress_begin();
  pgxp_invalidate_word(0x80001000);
  // A result of 2 shows that the entry survived the invalidation made under suppression. The same
  // call after the suppression ends does take effect, and the probe drops to 0.
  EXPECT_EQ(pgxp_probe_precise_vertex(0x80001000, xy(1, 2), 1, 2), 2);
  pgxp_suppress_end();
  pgxp_invalidate_word(0x80001000);
  EXPECT_EQ(pgxp_probe_precise_vertex(0x80001000, xy(1, 2), 1, 2), 0);
}

TEST_F(Tracking, RollbackRestoresExactlyTheWordsWrittenSinceBegin) {
  // Values before the begin.
  seed_word(0x80100000, xy(1, 1), 65536 + 1, 65536, 0);
  // A scratchpad word, a RAM word and a FIFO slot are all seeded, so the rollback is checked on
  // each kind of storage. The small fractions (+1, +2, +3) tell these originals from the
  // whole-pixel values written over them later.
  seed_word(0x1F800008, xy(2, 2), 2 * 65536 + 2, 2 * 65536, 0);
  pgxp_test_seed_gte_sxy(2, xy(3, 3), 3 * 65536 + 3, 3 * 65536, 9, 1);
  const uint32_t g = pgxp_test_generation();
  pgxp_checkpoint_begin();
  // These words had no entry before the checkpoint, so rolling back must leave them not live
  // rather than give them an older value. The check below samples every 111th one, from 0 to 999.
  for (uint32_t i = 0; i < 1000; ++i) seed_word(0x80200000 + 4 * i, xy(5, 5), 5 * 65536 + static_cast<int32_t>(i), 5 * 65536, 0);
  seed_word(0x80100000, xy(7, 7), 7 * 65536, 7 * 65536, 0);
  seed_word(0x1F800008, xy(7, 7), 7 * 65536, 7 * 65536, 0);
  pgxp_test_seed_gte_sxy(2, xy(8, 8), 8 * 65536, 8 * 65536, 0, 1);
  pgxp_invalidate_all();  // a bump inside: rolled back as well
  EXPECT_EQ(pgxp_checkpoint_rollback(), 1);
  // The old generation has to return together with the entries, because values stamped with g
  // would stay stale under a bumped one.
  EXPECT_EQ(pgxp_test_generation(), g);
  for (uint32_t i = 0; i < 1000; i += 111) EXPECT_FALSE(live(*entry(0x80200000 + 4 * i))) << i;
  EXPECT_EQ(pgxp_probe_precise_vertex(0x80100000, xy(1, 1), 1, 1), 2);
  EXPECT_EQ(entry(0x80100000)->x, 65536 + 1);
  EXPECT_EQ(entry(0x1F800008)->x, 2 * 65536 + 2);
  uint32_t w = 0;
  int32_t x = 0;
  pgxp_test_get_gte_sxy(2, &w, &x, nullptr, nullptr, nullptr);
  EXPECT_EQ(w, xy(3, 3));
  EXPECT_EQ(x, 3 * 65536 + 3);
  EXPECT_EQ(pgxp_checkpoint_rollback(), 0) << "no checkpoint open";

  // Nested: only the outermost rollback acts.
  pgxp_checkpoint_begin();
  pgxp_checkpoint_begin();
  seed_word(0x80100000, xy(9, 9), 9 * 65536, 9 * 65536, 0);
  // The inner rollback returns 1 but only closes its level, so the word is still 9,9. The outer
  // one then brings back 1,1.
  EXPECT_EQ(pgxp_checkpoint_rollback(), 1);
  EXPECT_EQ(entry(0x80100000)->word, xy(9, 9));
  EXPECT_EQ(pgxp_checkpoint_rollback(), 1);
  EXPECT_EQ(entry(0x80100000)->word, xy(1, 1));
}

// Restoring the generation after a wrap could make entries from both sides of it look current. The
// rollback therefore ends with a further bump, and both the word seeded before the wrap and the
// one seeded after it must be refused.
TEST_F(Tracking, AGenerationWrapInsideACheckpointInvalidatesEverything) {
  seed_word(0x80100000, xy(1, 1), 65536, 65536, 0);
  pgxp_test_set_generation(0xFFFFFFFFu);
  seed_word(0x80100004, xy(1, 1), 65536, 65536, 0);
  pgxp_checkpoint_begin();
  pgxp_invalidate_all();  // wraps
  seed_word(0x80100008, xy(1, 1), 65536, 65536, 0);
  EXPECT_EQ(pgxp_checkpoint_rollback(), 1);
  EXPECT_EQ(pgxp_probe_precise_vertex(0x80100004, xy(1, 1), 1, 1), 0);
  EXPECT_EQ(pgxp_probe_precise_vertex(0x80100008, xy(1, 1), 1, 1), 0);
  // The bump from 0xFFFFFFFF lands on 1 and skips 0, the generation that a cleared entry carries.
  EXPECT_EQ(pgxp_test_generation(), 1u) << "restored 0xFFFFFFFF, then one bump";
}

TEST_F(Tracking, WordCaptureRestoresOnlyInsideTheSameCheckpoint) {
  seed_word(0x80300000, xy(4, 4), 4 * 65536 + 9, 4 * 65536, 12);
  PGXPWordCapture cap{};
  EXPECT_EQ(pgxp_capture_word_shadow(0x80300002, xy(4, 4), &cap), 0) << "unaligned";
  EXPECT_EQ(pgxp_capture_word_shadow(0xBFC00000, xy(4, 4), &cap), 0) << "BIOS";
  EXPECT_EQ(pgxp_capture_word_shadow(0xC0000000, xy(4, 4), &cap), 0) << "above KSEG1";
  // Outside a checkpoint a capture is taken but not restored.
  ASSERT_EQ(pgxp_capture_word_shadow(0x80300000, xy(4, 4), &cap), 1);
  EXPECT_EQ(cap.present, 1);
  EXPECT_EQ(pgxp_restore_word_shadow(0x80300000, xy(4, 4), &cap), 0);
  pgxp_checkpoint_begin();
  // Captured again inside the checkpoint, since a restore is refused outside one.
  ASSERT_EQ(pgxp_capture_word_shadow(0x80300000, xy(4, 4), &cap), 1);
  seed_word(0x80300000, xy(6, 6), 6 * 65536, 6 * 65536, 0);
  EXPECT_EQ(pgxp_restore_word_shadow(0x80300000, xy(5, 5), &cap), 0) << "another word";
  EXPECT_EQ(pgxp_restore_word_shadow(0x80300004, xy(4, 4), &cap), 0) << "another address";
  // The relocated form takes the same capture to a different address, which the plain restore has
  // just refused. The word must still match, and the fraction of 9 travels along.
  EXPECT_EQ(pgxp_restore_relocated_word_shadow(0x80300040, xy(4, 4), &cap), 1);
  EXPECT_EQ(entry(0x80300040)->x, 4 * 65536 + 9);
  EXPECT_EQ(pgxp_restore_word_shadow(0x80300000, xy(4, 4), &cap), 1);
  // Depth 12 is from the first seed; the overwriting seed had set it to 0.
  EXPECT_EQ(entry(0x80300000)->z, 12);
  // A capture with nothing present clears the entry.
  PGXPWordCapture none{};
  // The return value 1 means that the address could be captured, not that a value was found there;
  // present tells that.
  ASSERT_EQ(pgxp_capture_word_shadow(0x80300008, 0x1234, &none), 1);
  EXPECT_EQ(none.present, 0);
  seed_word(0x80300008, 0x1234, 0x1234 << 16, 0, 0);
  EXPECT_EQ(pgxp_restore_word_shadow(0x80300008, 0x1234, &none), 1);
  EXPECT_EQ(entry(0x80300008)->generation, 0u);
  // Closes the checkpoint so that it doesn't stay open for tests that run later in the same
  // process.
  pgxp_checkpoint_rollback();
}

TEST_F(Tracking, TriangleRingNotesEveryPreparedTriangle) {
  uint64_t frame = 42;
  pgxp_set_trace_sources(nullptr, &frame);
  const PGXPTriangleRecord* ring = nullptr;
  uint32_t cap = 0;
  // The count runs on across tests, so all the checks are relative to n0. Masking with 0xFFFF
  // gives the slot because the capacity is 65536.
  const uint64_t n0 = pgxp_tri_ring(&ring, &cap);
  EXPECT_EQ(cap, 65536u);
  PGXPTriangleRecord rec{};
  // seq and pass are filled with wrong values on purpose: the ring must replace them with its own
  // number and with 0 or 1 for a triangle noted outside or inside a checkpoint. The rollback
  // doesn't remove the second record, hence n0 + 2.
  rec.seq = 99;
  rec.pass = 7;
  rec.precise_vertices = 3;
  rec.x[2] = 3;
  pgxp_note_triangle_detail(&rec);
  pgxp_checkpoint_begin();
  rec.precise_vertices = 1;
  pgxp_note_triangle_detail(&rec);
  pgxp_checkpoint_rollback();
  EXPECT_EQ(pgxp_tri_ring(&ring, &cap), n0 + 2);
  EXPECT_EQ(ring[n0 & 0xFFFF].seq, n0) << "the ring numbers the copy";
  EXPECT_EQ(ring[n0 & 0xFFFF].frame, 42u);
  EXPECT_EQ(ring[n0 & 0xFFFF].pass, 0);
  EXPECT_EQ(ring[n0 & 0xFFFF].x[2], 3);
  EXPECT_EQ(ring[(n0 + 1) & 0xFFFF].pass, 1);
  EXPECT_EQ(ring[(n0 + 1) & 0xFFFF].precise_vertices, 1);
  // Drops the pointer to the local frame counter before it goes out of scope.
  pgxp_set_trace_sources(nullptr, nullptr);
  // The debug shadow reader refuses bad kinds and keys.
  EXPECT_EQ(pgxp_debug_shadow(3, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  // Key 34 is refused for kind 1, while kind 2, the GTE registers, accepts 31. The last address
  // lies in the I/O area, which is neither RAM nor scratchpad.
  EXPECT_EQ(pgxp_debug_shadow(1, 34, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(pgxp_debug_shadow(2, 31, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(pgxp_debug_shadow(0, 0x1F801000, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(Switches, SettersStoreZeroOrOne) {
  pgxp_set_cpu_mode(5);
  EXPECT_EQ(pgxp_cpu_mode(), 1);
  pgxp_set_culling(-1);
  EXPECT_EQ(pgxp_culling(), 1);
  pgxp_set_preserve_projection(0);
  EXPECT_EQ(pgxp_preserve_projection(), 0);
  // Unlike the switches, the tolerance is stored as given, even when negative.
  pgxp_set_tolerance(-2.5f);
  EXPECT_FLOAT_EQ(pgxp_tolerance(), -2.5f);
  const uint32_t g = pgxp_test_generation();
  // 7 is stored as 1, so the following call with 1 is a repeat and the generation moves once. This
  // needs projection tracking to be off beforehand.
  pgxp_set_projection_tracking(7);
  EXPECT_EQ(pgxp_projection_tracking(), 1);
  pgxp_set_projection_tracking(1);
  EXPECT_EQ(pgxp_test_generation(), g + 1) << "a change bumps, a repeat does not";
  // Before the first enable the store ring does not exist.
  const PGXPStoreRecord* ring = nullptr;
  // Starts at 1 so that the 0 read back shows the call wrote it.
  uint32_t cap = 1;
  EXPECT_EQ(pgxp_store_ring(&ring, &cap), 0u);
  EXPECT_EQ(cap, 0u);
  EXPECT_EQ(ring, nullptr);
}

}  // namespace
