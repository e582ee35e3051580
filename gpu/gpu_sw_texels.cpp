#include "gpu/gpu_sw_texels.h"

#include <cstdlib>
#include <cstring>

#include "gpu/gpu_sw_bands.h"

namespace {

constexpr int kVramW = 1024;
constexpr int kVramH = 512;

// Images in turn: a job whose boxes cannot go into the current image (they
// meet boxes that jobs still queued read, and hold other pixels now) takes
// the next one, once the last job that reads that one is drawn.
constexpr int kImages = 4;
// Boxes an image keeps for its jobs before the next image is taken.
constexpr int kMaxHeld = 16;

struct Image {
  uint16_t* px = nullptr;
  uint64_t last_job = 0;  // the last queued job that reads it
  int held = 0;           // boxes[0..held-1]: what its jobs read since it was last taken
  SwTexelBox boxes[kMaxHeld];
};

Image g_images[kImages];
int g_current = 0;

bool meet(const SwTexelBox& a, const SwTexelBox& b) {
  return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

bool within(const SwTexelBox& a, const SwTexelBox& b) {
  return a.x0 >= b.x0 && a.x1 <= b.x1 && a.y0 >= b.y0 && a.y1 <= b.y1;
}

bool same_pixels(const uint16_t* vram, const uint16_t* img, const SwTexelBox& b) {
  const size_t bytes = static_cast<size_t>(b.x1 - b.x0 + 1) * sizeof(uint16_t);
  for (int y = b.y0; y <= b.y1; ++y) {
    const size_t at = static_cast<size_t>(y) * kVramW + b.x0;
    if (std::memcmp(vram + at, img + at, bytes) != 0) return false;
  }
  return true;
}

void copy_pixels(const uint16_t* vram, uint16_t* img, const SwTexelBox& b) {
  const size_t bytes = static_cast<size_t>(b.x1 - b.x0 + 1) * sizeof(uint16_t);
  for (int y = b.y0; y <= b.y1; ++y) {
    const size_t at = static_cast<size_t>(y) * kVramW + b.x0;
    std::memcpy(img + at, vram + at, bytes);
  }
}

void keep(Image* img, const SwTexelBox& b) {
  for (int i = 0; i < img->held; ++i)
    if (within(b, img->boxes[i])) return;
  img->boxes[img->held++] = b;
}

// Whether the boxes can go into img: every box that meets one its jobs
// read already holds the pixels it must hold, and the kept boxes fit.
bool fits(const Image& img, const uint16_t* vram, const SwTexelBox* boxes, int count, bool* same) {
  int added = 0;
  for (int i = 0; i < count; ++i) {
    same[i] = same_pixels(vram, img.px, boxes[i]);
    bool inside = false;
    for (int k = 0; k < img.held; ++k) {
      if (!same[i] && meet(boxes[i], img.boxes[k])) return false;
      inside = inside || within(boxes[i], img.boxes[k]);
    }
    added += inside ? 0 : 1;
  }
  return img.held + added <= kMaxHeld;
}

}  // namespace

const uint16_t* sw_texels_hold(const uint16_t* vram, const SwTexelBox* boxes, int count, uint64_t job) {
  Image* img = &g_images[g_current];
  bool same[4] = {false, false, false, false};
  if (count > 4) return nullptr;
  if (img->px == nullptr || !fits(*img, vram, boxes, count, same)) {
    if (img->px != nullptr) g_current = (g_current + 1) % kImages;
    img = &g_images[g_current];
    if (img->px == nullptr) {
      img->px = static_cast<uint16_t*>(std::calloc(static_cast<size_t>(kVramW) * kVramH, sizeof(uint16_t)));
      if (img->px == nullptr) return nullptr;
    }
    sw_rows_wait(img->last_job);
    img->held = 0;
    for (int i = 0; i < count; ++i) same[i] = false;
  }
  for (int i = 0; i < count; ++i) {
    if (!same[i]) copy_pixels(vram, img->px, boxes[i]);
    keep(img, boxes[i]);
  }
  img->last_job = job;
  return img->px;
}

void sw_texels_release(void) {
  for (Image& img : g_images) {
    std::free(img.px);
    img = Image{};
  }
  g_current = 0;
}
