// A render pass as the host's driver runs it, with the guest's drawing sent
// through the GPU's GP0 port to the OpenGL backend: the GPU is checkpointed,
// a pass opens, the guest moves its drawing area and offset, fills outside
// the pass rectangle and draws inside it, the leaks are read, the pass ends
// and the GPU is restored. The colour surface, the raw surface, the CPU copy
// and the GPU's registers are then exactly as before, and the pass picture
// joined the generation.
#include <initializer_list>

#include "tests/glpass/gen_fixture.h"

namespace {

using gentest::GenFixture;

void gp0(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) gpu_write_gp0(w);
}

// The guest's frame: the whole drawing area, no offset, a fill of the
// displayed picture.
void guest_frame(uint32_t bgr) {
  gp0({0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u});
  gp0({0x02000000u | bgr, 0u, (240u << 16) | 320u});
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
}

// The fake driver's transaction; returns the leak-count change.
uint32_t guest_pass(uint32_t alpha, int open, int reuse, void (*draw)(void)) {
  EXPECT_EQ(gpu_pass_checkpoint_save(), 1);
  EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, open, 1, reuse), 1) << gentest::diag_reason();
  const uint32_t before = gl_renderer_pass_leaks();
  draw();
  const uint32_t leaks = gl_renderer_pass_leaks() - before;
  gl_renderer_pass_end(leaks == 0 ? alpha : 0, leaks == 0 ? 1 : 0);
  gpu_pass_checkpoint_restore();
  return leaks;
}

TEST_F(GenFixture, GuestDrawingThroughGp0IsRolledBackExactly) {
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    start_interp_on_gpu(scale);
    ASSERT_EQ(gl_backend_get(), gr_current_table());
    guest_frame(0x404040u);
    ASSERT_EQ(gl_renderer_pass_unavailable(), 0);
    pass_flush_all();
    const passtest::Surfaces before = passtest::read_surfaces();
    const uint64_t gpu_before = gpu_pass_state_hash();
    const uint64_t journaled = gl_renderer_pass_journaled();
    const uint32_t leaks = guest_pass(20000, 1, 0, [] {
      // A drawing area and offset of the guest's own.
      gp0({0xE3000000u | (16u << 10) | 16u, 0xE4000000u | (479u << 10) | 639u, 0xE5000000u | (8u << 11) | 8u});
      // A fill outside the pass rectangle (fills ignore the area).
      gp0({0x020000FFu, (300u << 16) | 400u, (32u << 16) | 64u});
      // A flat rectangle and a flat triangle inside it.
      gp0({0x6000FF00u, (40u << 16) | 40u, (50u << 16) | 50u});
      gp0({0x20FF0000u, (100u << 16) | 100u, (100u << 16) | 200u, (180u << 16) | 150u});
      // The guest's picture is on the colour surface while the pass runs.
      pass_flush_all();
      EXPECT_EQ(passtest::colour_at(60, 60), 0x00F800u);
      EXPECT_EQ(passtest::colour_at(158, 140), 0x0000F8u);
      EXPECT_EQ(passtest::colour_at(420, 310), 0xF80000u);
    });
    EXPECT_EQ(leaks, 0u);
    EXPECT_EQ(gl_renderer_pass_journaled(), journaled + 1);  // the fill outside
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
    pass_flush_all();
    const passtest::Surfaces after = passtest::read_surfaces();
    EXPECT_TRUE(after.colour == before.colour);
    EXPECT_TRUE(after.raw == before.raw);
    EXPECT_TRUE(after.cpu == before.cpu);
    EXPECT_EQ(gpu_pass_state_hash(), gpu_before);
    // The pass picture joined the generation beside its base picture.
    EXPECT_EQ(gl_renderer_pass_image_textures(nullptr), 2u);
    // A second pass of the plan from the same checkpoint reuses the backup
    // and is rolled back as exactly.
    const uint64_t reused = gl_renderer_pass_backups_reused();
    EXPECT_EQ(guest_pass(40000, 0, 1, [] { gp0({0x020000FFu, (300u << 16) | 400u, (32u << 16) | 64u}); }), 0u);
    EXPECT_EQ(gl_renderer_pass_backups_reused(), reused + 1);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
    pass_flush_all();
    EXPECT_TRUE(passtest::read_surfaces() == before);
    EXPECT_EQ(gl_renderer_pass_image_textures(nullptr), 3u);
    gl_renderer_shutdown();
  }
}

}  // namespace
