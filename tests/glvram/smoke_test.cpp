/*
 * Sends one upload, one fill and one flat rectangle through the GL backend at scale 2 and checks
 * them in a full VRAM read-back.
 */
#include "tests/glvram/gl_fixture.h"

namespace {
using gltest::GlFixture;

TEST_F(GlFixture, Smoke) {
  start_gl(2);
  GpuBackend* b = gl_backend_get();
  std::vector<uint16_t> data(64 * 32);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint16_t>(i * 7919u);
  b->vram_transfer_in(100, 50, 64, 32, data.data());
  b->fill_rect(0, 0, 16, 16, 0x7C1F);
  b->draw_flat_rect(200, 200, 10, 10, 0x03E0);
  std::vector<uint16_t> v = gltest::read_all(b);
  EXPECT_EQ(v[50 * 1024 + 100], data[0]);
  // Second row, fourth pixel: 1 * 64 + 3 = 67.
  EXPECT_EQ(v[51 * 1024 + 103], data[67]);
  EXPECT_EQ(v[0], 0x7C1F);
  EXPECT_EQ(v[200 * 1024 + 200], 0x03E0);
  EXPECT_EQ(v[209 * 1024 + 209], 0x03E0);
  EXPECT_EQ(v[210 * 1024 + 210], 0);
}
}  // namespace
