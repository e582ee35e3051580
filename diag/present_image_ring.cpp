// The present image ring and its two commands.
#include "diag/present_image_ring.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/command_out_file.h"
#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_hooks.h"
#include "gpu/gpu_render.h"

namespace {

constexpr int kSlots = PRESENT_IMAGE_RING_SLOTS;
constexpr int kH = PRESENT_IMAGE_RING_HEIGHT;
constexpr int kMaxW = PRESENT_IMAGE_RING_MAX_W;
// Every slot reserves the widest thumbnail, 720 x 120 = 86,400 pixels, so a change of width never
// moves a slot.
constexpr size_t kSlotPixels = size_t(kMaxW) * kH;

// The rows in pixels lie width apart, not kMaxW, so width is needed to read a slot back; valid is
// never cleared again once set.
struct PresentImageSlot {
  uint32_t frame;
  uint32_t sequence;
  uint16_t width;
  uint8_t valid;
  uint16_t* pixels;
};

PresentImageSlot s_ring[kSlots];
uint32_t s_head = 0;
// Raised before use, so the first push gets 1.
uint32_t s_sequence = 0;
uint16_t* s_pixels = nullptr;
int s_enabled = -1;
int s_frozen = 0;

// The switch (read once) and the pixel store (allocated once); false when
// the ring is off.
bool ready() {
  if (s_enabled < 0) {
    const char* v = std::getenv("PSX_PRESENT_IMAGE_RING");
    // Only the first character counts: an unset or empty variable leaves the ring on, while "0"
    // and "0ff" switch it off.
    s_enabled = (v != nullptr && v[0] == '0') ? 0 : 1;
  }
  if (s_enabled == 0) return false;
  if (s_pixels == nullptr) {
    s_pixels = static_cast<uint16_t*>(std::calloc(kSlotPixels * kSlots, sizeof(uint16_t)));
    if (s_pixels == nullptr) {
      s_enabled = 0;  // off for good
      return false;
    }
    for (int i = 0; i < kSlots; ++i) s_ring[i].pixels = s_pixels + kSlotPixels * size_t(i);
  }
  return true;
}

// Drops the low bits of each channel: (255, 128, 8) packs to 31, 32, 1 = 0xFC01, which read_back
// returns as (248, 128, 8).
uint16_t rgb565(uint32_t r, uint32_t g, uint32_t b) { return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)); }

// Claims the head slot and marks it valid before it has pixels, so the caller must then fill all
// width x 120 of them. Call it only after ready() has returned true, which sets the pixels
// pointers, and with a width of 1 to 720.
PresentImageSlot* next_slot(uint32_t frame, uint32_t width) {
  PresentImageSlot& s = s_ring[s_head];
  s_head = (s_head + 1) % kSlots;
  s.frame = frame;
  s.sequence = ++s_sequence;
  s.width = uint16_t(width);
  s.valid = 1;
  return &s;
}

// Expands a slot into a malloc buffer that passes to the caller. The bits lost in packing come
// back as zeros, so white reads as (248, 252, 248). When the allocation fails, no output is
// written.
int read_back(const PresentImageSlot& s, uint8_t** rgb, uint32_t* width, uint32_t* height) {
  const size_t n = size_t(s.width) * kH;
  auto* out = static_cast<uint8_t*>(std::malloc(n * 3));
  if (out == nullptr) return 0;
  for (size_t i = 0; i < n; ++i) {
    const uint16_t w = s.pixels[i];
    out[3 * i] = uint8_t((w >> 8) & 0xF8);
    out[3 * i + 1] = uint8_t((w >> 3) & 0xFC);
    out[3 * i + 2] = uint8_t((w << 3) & 0xF8);
  }
  *rgb = out;
  if (width != nullptr) *width = s.width;
  if (height != nullptr) *height = kH;
  return 1;
}

}  // namespace

extern "C" {

int present_image_ring_thumb_w(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  // Adding height / 2 rounds to the nearest width: 1920 x 1080 gives (230,400 + 540) / 1080 = 213.
  const long long t = (static_cast<long long>(width) * kH + height / 2) / height;
  return t < 1 ? 1 : t > kMaxW ? kMaxW : int(t);
}

// Frozen is tested first, so a frozen ring does not allocate the store.
int present_image_ring_accepting(void) { return s_frozen == 0 && ready() ? 1 : 0; }

void present_image_ring_push(uint32_t frame, const uint8_t* rgba, uint32_t width, int stride_bytes, int flip) {
  // All checks come before next_slot, so a refused push uses up neither a slot nor a sequence
  // number.
  if (rgba == nullptr || width < 1 || width > uint32_t(kMaxW) || s_frozen != 0 || !ready()) return;
  PresentImageSlot* s = next_slot(frame, width);
  for (int row = 0; row < kH; ++row) {
    // With flip, row 0 comes from source row 119; the cast to ptrdiff_t keeps the offset signed,
    // so a negative stride also works.
    const uint8_t* src = rgba + ptrdiff_t(flip != 0 ? kH - 1 - row : row) * stride_bytes;
    uint16_t* dst = s->pixels + size_t(row) * width;
    for (uint32_t x = 0; x < width; ++x) dst[x] = rgb565(src[4 * x], src[4 * x + 1], src[4 * x + 2]);
  }
}

void present_image_ring_push_argb(uint32_t frame, const uint32_t* argb, int width, int height, int stride_pixels) {
  if (argb == nullptr || width < 1 || height < 1 || s_frozen != 0 || !ready()) return;
  const int t = present_image_ring_thumb_w(width, height);
  PresentImageSlot* s = next_slot(frame, uint32_t(t));
  for (int i = 0; i < kH; ++i) {
    uint16_t* dst = s->pixels + size_t(i) * size_t(t);
    // Output row i averages source rows y0 up to but not including y1: for a height of 224, row 0
    // takes source row 0 and row 1 takes rows 1 and 2.
    const int y0 = int(static_cast<long long>(height) * i / kH);
    int y1 = int(static_cast<long long>(height) * (i + 1) / kH);
    // A source under 120 rows high would give empty boxes; taking at least one row repeats source
    // rows instead.
    if (y1 < y0 + 1) y1 = y0 + 1;
    if (y1 > height) y1 = height;
    if (y0 >= y1) {
      std::memset(dst, 0, size_t(t) * sizeof(uint16_t));
      continue;
    }
    for (int j = 0; j < t; ++j) {
      const int x0 = int(static_cast<long long>(width) * j / t);
      int x1 = int(static_cast<long long>(width) * (j + 1) / t);
      if (x1 < x0 + 1) x1 = x0 + 1;
      if (x1 > width) x1 = width;
      uint64_t r = 0, g = 0, b = 0, n = 0;
      for (int y = y0; y < y1; ++y) {
        const uint32_t* row = argb + ptrdiff_t(y) * stride_pixels;
        for (int x = x0; x < x1; ++x) {
          r += (row[x] >> 16) & 0xFF;
          g += (row[x] >> 8) & 0xFF;
          b += row[x] & 0xFF;
          ++n;
        }
      }
      if (n == 0) n = 1;
      dst[j] = rgb565(uint32_t(r / n), uint32_t(g / n), uint32_t(b / n));
    }
  }
}

// While frozen, pushes are dropped and sequence numbers stand still, so the stored images remain
// readable.
void present_image_ring_set_frozen(int frozen) { s_frozen = frozen != 0 ? 1 : 0; }
int present_image_ring_frozen(void) { return s_frozen; }

void present_image_ring_span(uint32_t* oldest_frame, uint32_t* newest_frame, uint32_t* count) {
  uint32_t lo = 0, hi = 0, n = 0;
  for (const PresentImageSlot& s : s_ring) {
    if (s.valid == 0) continue;
    if (n == 0 || s.frame < lo) lo = s.frame;
    if (n == 0 || s.frame > hi) hi = s.frame;
    ++n;
  }
  if (oldest_frame != nullptr) *oldest_frame = lo;
  if (newest_frame != nullptr) *newest_frame = hi;
  if (count != nullptr) *count = n;
}

// Sequence numbers rise by one per stored push, so after 700 pushes the span is 101 to 700.
void present_image_ring_sequence_span(uint32_t* oldest_seq, uint32_t* newest_seq) {
  uint32_t lo = 0, hi = 0;
  bool any = false;
  for (const PresentImageSlot& s : s_ring) {
    if (s.valid == 0) continue;
    if (!any || s.sequence < lo) lo = s.sequence;
    if (!any || s.sequence > hi) hi = s.sequence;
    any = true;
  }
  if (oldest_seq != nullptr) *oldest_seq = lo;
  if (newest_seq != nullptr) *newest_seq = hi;
}

// A frame pushed twice has two slots, and only the lower one is found here; the sequence number
// reaches either.
int present_image_ring_get_rgb(uint32_t frame, uint8_t** rgb, uint32_t* width, uint32_t* height) {
  if (s_pixels == nullptr || rgb == nullptr) return 0;
  for (const PresentImageSlot& s : s_ring) {
    if (s.valid != 0 && s.frame == frame) return read_back(s, rgb, width, height);
  }
  return 0;
}

int present_image_ring_get_sequence_rgb(uint32_t sequence, uint8_t** rgb, uint32_t* width, uint32_t* height,
                                        uint32_t* frame) {
  if (s_pixels == nullptr || rgb == nullptr) return 0;
  for (const PresentImageSlot& s : s_ring) {
    if (s.valid != 0 && s.sequence == sequence) {
      if (read_back(s, rgb, width, height) == 0) return 0;
      if (frame != nullptr) *frame = s.frame;
      return 1;
    }
  }
  return 0;
}

}  // extern "C"

void handle_present_image_ring_stats(int id, const char*) {
  gr_render_thread_sync("present_image_ring");
  uint32_t oldest = 0, newest = 0, count = 0, oseq = 0, nseq = 0;
  present_image_ring_span(&oldest, &newest, &count);
  present_image_ring_sequence_span(&oseq, &nseq);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%d,\"oldest_sequence\":%u,\"newest_sequence\":%u,"
      "\"frozen\":%d,\"capacity\":%d,\"height\":%d}",
      id, oldest, newest, int(count), oseq, nseq, s_frozen, kSlots, kH);
}

void handle_present_image_ring_get(int id, const char* req) {
  gr_render_thread_sync("present_image_ring");
  // -1 stands for a field that was not given; with both given, sequence decides.
  int64_t frame = -1, sequence = -1;
  json_get_int(req, "frame", &frame);
  json_get_int(req, "sequence", &sequence);
  char path[512];
  const bool has_path = json_get_str(req, "path", path, sizeof path) != nullptr && path[0] != '\0';
  if ((frame < 0 && sequence < 0) || !has_path) {
    debug_send_error(id, "need frame or sequence and path");
    return;
  }
  if (const char* bad = debug_path_check(path)) {
    debug_send_error(id, bad);
    return;
  }
  uint8_t* rgb = nullptr;
  uint32_t w = 0, h = 0, f = 0;
  int found = 0;
  if (sequence >= 0) {
    found = present_image_ring_get_sequence_rgb(uint32_t(sequence), &rgb, &w, &h, &f);
  } else {
    f = uint32_t(frame < 0 ? 0 : frame);
    found = present_image_ring_get_rgb(f, &rgb, &w, &h);
  }
  if (found == 0) {
    debug_send_error(id, "image not in presented-image ring");
    return;
  }
  const char* err = debug_write_rgb_png(path, rgb, w, h);
  std::free(rgb);
  if (err != nullptr) {
    debug_send_error(id, "png write failed");
    return;
  }
  // A lookup by frame answers with sequence -1; a lookup by sequence reports the frame stored in
  // the slot.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"sequence\":%d,\"width\":%d,\"height\":%d}", id, f,
                        int(sequence < 0 ? -1 : sequence), int(w), int(h));
}
