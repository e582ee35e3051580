// The render-pass tests' fixture: the OpenGL renderer on llvmpipe under a
// private Xvfb server (the VRAM tests' fixture) and a small fake of the
// host's render-pass driver that begins a transaction, draws through the
// backend table as the guest would, reads the leak count and ends it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

// The fixture first: the SDL adapter's names must come before the GL headers.
#include "tests/glvram/gl_fixture.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_stereo.h"
#include "tests/support/disc_builder.h"

namespace passtest {

// What a surface holds: the colour surface (RGBA bytes at the scale), the
// raw surface (16-bit words) and the CPU copy.
struct Surfaces {
  std::vector<uint8_t> colour;
  std::vector<uint16_t> raw;
  std::vector<uint16_t> cpu;
  bool operator==(const Surfaces&) const = default;
};

inline Surfaces read_surfaces(void) {
  Surfaces s;
  const int S = s_gl.hr_scale;
  s.colour.resize(size_t(1024) * 512 * size_t(S) * size_t(S) * 4);
  s.raw.resize(size_t(1024) * 512);
  GLint pack = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_gl.hr_fbo);
  glReadPixels(0, 0, 1024 * S, 512 * S, GL_RGBA, GL_UNSIGNED_BYTE, s.colour.data());
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_gl.raw_fbo);
  glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, s.raw.data());
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, pack);
  s.cpu.assign(s_gl.vram, s_gl.vram + 1024 * 512);
  return s;
}

// The colour-surface pixel at VRAM (x, y) as 0xRRGGBB.
inline uint32_t colour_at(int x, int y) {
  const int S = s_gl.hr_scale;
  uint8_t px[4] = {0, 0, 0, 0};
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_gl.hr_fbo);
  glReadPixels(S * x, S * y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
}

class PassFixture : public gltest::GlFixture {
 protected:
  void SetUp() override {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    unsetenv("PSX_RENDER_PASS_REFUSE");
    GlFixture::SetUp();
  }
  void start(int scale) {
    start_gl(scale);
    b_ = gl_backend_get();
    // A picture to protect: colour bands over the whole VRAM.
    for (int i = 0; i < 8; ++i) b_->fill_rect(i * 128, 0, 128, 512, uint16_t(0x1F << (i % 3 * 5)) | uint16_t(i));
    std::vector<uint16_t> words(64 * 16);
    for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(i * 37);
    b_->vram_transfer_in(300, 300, 64, 16, words.data());
    pass_flush_all();
  }

  // The fake driver's guest run: a transaction of `kind` over the
  // rectangle, the guest's drawing, the leak check and the end. Returns the
  // leak-count change.
  template <class Draw>
  uint32_t run(int kind, int x, int y, int w, int h, Draw&& draw, int reuse = 0) {
    int ok = 0;
    if (kind == kGlPassStereo) ok = gl_renderer_stereo_begin(x, y, w, h, reuse);
    if (kind == kGlPassLocal) ok = gl_renderer_local_view_begin(x, y, w, h);
    EXPECT_EQ(ok, 1);
    const uint32_t before = gl_renderer_pass_leaks();
    draw();
    const uint32_t leaks = gl_renderer_pass_leaks() - before;
    if (kind == kGlPassStereo) gl_renderer_stereo_end(0, leaks == 0 ? 1 : 0);
    if (kind == kGlPassLocal) gl_renderer_local_view_end(leaks == 0 ? 1 : 0);
    return leaks;
  }

  GpuBackend* b_ = nullptr;
};

// Runs a test body in a folder of its own (dumps land below it).
class InTempDir {
 public:
  InTempDir() : old_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  ~InTempDir() { std::filesystem::current_path(old_); }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  disc_builder::TempDir dir_;
  std::filesystem::path old_;
};

}  // namespace passtest
