// What the screens share: the clock of their animations and the drawing of
// a picture over a unit rectangle.
#include <cmath>

#include "host/sdl/sdl_adapter.h"
#include "launcher/kr_screens.h"
#include "support/clock.h"

namespace kr {

namespace {

uint64_t (*s_clock)() = nullptr;

}  // namespace

uint64_t screens_ticks() { return s_clock != nullptr ? s_clock() : support_clock_ms(); }

void screens_set_clock(uint64_t (*now)()) { s_clock = now; }

uint64_t next_frame_at(size_t frames, float fps, uint64_t t) {
  // The negated test also turns away a NaN rate, and no division by zero follows.
  if (frames < 2 || !(fps > 0)) return kStill;
  auto index = [fps](uint64_t at) { return int64_t(double(fps) * double(at) / 1000.0); };
  const int64_t now = index(t);
  // The start of the next frame, rounded up to a whole millisecond: at 15 fps and t = 100 the
  // index is 1, and 2000 / 15 gives 134. The two loops then correct floating-point rounding
  // against index itself, and the result is always later than t.
  uint64_t at = uint64_t(std::ceil(double(now + 1) * 1000.0 / double(fps)));
  while (at > t + 1 && index(at - 1) > now) --at;
  while (index(at) <= now) ++at;
  return at;
}

void draw_image(App& app, const Image& image, float x, float y, float w, float h, bool mirrored) {
  if (image.w < 1 || image.h < 1) return;
  // One unit is four render coordinates.
  const sdl::FRect dst{4 * x, 4 * y, 4 * w, 4 * h};
  sdl::Texture* tex = app.texture(image);
  if (mirrored) sdl::RenderTextureRotated(app.renderer, tex, nullptr, &dst, 0.0, nullptr, sdl::FLIP_HORIZONTAL);
  else sdl::RenderTexture(app.renderer, tex, nullptr, &dst);
}

}  // namespace kr
