/*
 * Builds the inputs of the HD-texture tests in memory, moves files to and from disk, and stands in
 * for the renderer's callbacks. Pixels travel as tightly packed RGBA8 vectors: solid and pattern
 * make them, the encoders turn them into PNG, JPEG or WebP bytes, and write_file stores such
 * bytes. libpng_read goes the other way through a different library than the stb writer. The
 * renderer fake hangs on one global pointer, set and cleared by GlFakeScope, so its callbacks need
 * a live scope and scopes must not overlap.
 */
#include "tests/hdtextures/hd_test_util.h"

#include <png.h>
#include <stb_image_write.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <stdexcept>

namespace hdtest {

std::vector<uint8_t> solid(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  // Widening before the multiplication keeps the product from wrapping in 32 bits.
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < out.size(); i += 4) {
    out[i] = r;
    out[i + 1] = g;
    out[i + 2] = b;
    out[i + 3] = a;
  }
  return out;
}

// Pixel (4, 2) of a 5 x 3 pattern starts at byte (2 * 5 + 4) * 4 = 56 and holds 28, 26, 6, 255.
// Alpha stays opaque because default lossless WebP encoding may change the colour under fully
// transparent pixels, which would break exact comparisons.
std::vector<uint8_t> pattern(uint32_t width, uint32_t height) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &out[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = static_cast<uint8_t>(x * 7);
      p[1] = static_cast<uint8_t>(y * 13);
      p[2] = static_cast<uint8_t>(x + y);
      p[3] = 255;
    }
  return out;
}

namespace {
// stb may deliver one image in several pieces, so each call adds to the end of the vector passed
// as context.
void append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}
}  // namespace

std::vector<uint8_t> encode_png(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> out;
  stbi_write_png_to_func(append, &out, static_cast<int>(width), static_cast<int>(height), 4, rgba.data(),
                         static_cast<int>(width * 4));
  return out;
}

std::vector<uint8_t> encode_jpeg(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> out;
  stbi_write_jpg_to_func(append, &out, static_cast<int>(width), static_cast<int>(height), 4, rgba.data(), 95);
  return out;
}

std::vector<uint8_t> encode_webp_lossless(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  uint8_t* data = nullptr;
  const size_t size = WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(width), static_cast<int>(height),
                                             static_cast<int>(width * 4), &data);
  // A failed encode gives size 0 and a null pointer, which makes an empty vector. The bytes are
  // copied before WebPFree releases the library's buffer.
  std::vector<uint8_t> out(data, data + size);
  WebPFree(data);
  return out;
}

std::vector<uint8_t> encode_webp_animated(uint32_t width, uint32_t height) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* enc = WebPAnimEncoderNew(static_cast<int>(width), static_cast<int>(height), &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  for (int frame = 0; frame < 2; ++frame) {
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.use_argb = 1;
    pic.width = static_cast<int>(width);
    pic.height = static_cast<int>(height);
    WebPPictureAlloc(&pic);
    // Frame 0 is blue and frame 1 red; identical frames could be merged by the encoder, leaving no
    // animation.
    const std::vector<uint8_t> px = solid(width, height, frame ? 255 : 0, 0, frame ? 0 : 255, 255);
    WebPPictureImportRGBA(&pic, px.data(), static_cast<int>(width * 4));
    WebPAnimEncoderAdd(enc, &pic, frame * 100, &config);
    WebPPictureFree(&pic);
  }
  // The null frame at 200 ms ends the sequence and so gives the second frame, which starts at 100
  // ms, its duration.
  WebPAnimEncoderAdd(enc, nullptr, 200, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(enc, &data);
  std::vector<uint8_t> out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  return out;
}

std::vector<uint8_t> png_header_only(uint32_t width, uint32_t height) {
  // A real 1x1 PNG with its IHDR size changed: the CRC is not checked by the
  // header readers, which is what a lying file relies on.
  std::vector<uint8_t> png = encode_png(1, 1, solid(1, 1, 1, 2, 3, 255));
  // Writes big-endian, as PNG requires: 8193 becomes 00 00 20 01. The width sits at byte 16, after
  // the 8-byte signature and the chunk's 4-byte length and 4-byte type; the height follows at 20.
  auto put = [&](size_t at, uint32_t v) {
    png[at] = static_cast<uint8_t>(v >> 24);
    png[at + 1] = static_cast<uint8_t>(v >> 16);
    png[at + 2] = static_cast<uint8_t>(v >> 8);
    png[at + 3] = static_cast<uint8_t>(v);
  };
  put(16, width);
  put(20, height);
  return png;
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool libpng_read(const std::filesystem::path& path, uint32_t* width, uint32_t* height, std::vector<uint8_t>* rgba) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  // The format must be set first, since PNG_IMAGE_SIZE derives the byte count from it. A failure
  // in the later read leaves this buffer resized, but width and height untouched.
  rgba->assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  *width = image.width;
  *height = image.height;
  return true;
}

namespace {
// The callbacks receive no context argument, so they reach the recording through this pointer.
GlFake* s_fake = nullptr;
void fake_sync(const char* tag) { s_fake->syncs.push_back(tag); }
void fake_clear() { ++s_fake->clears; }
// Counts the query even on a miss, and leaves w and h unwritten unless both key and generation
// match.
int fake_cached(uint64_t key, uint64_t generation, uint32_t* w, uint32_t* h) {
  ++s_fake->cached_queries;
  if (key != s_fake->cached_key || generation != s_fake->cached_generation) return 0;
  *w = s_fake->cached_width;
  *h = s_fake->cached_height;
  return 1;
}
void fake_mode(int on) { s_fake->modes.push_back(on); }
}  // namespace

GlFakeScope::GlFakeScope() {
  s_fake = new GlFake();
  // Static storage keeps the table valid after the constructor returns.
  static const HdTexturesGlSide side = {fake_sync, fake_clear, fake_cached, fake_mode};
  gpu_hd_textures_set_gl_side(&side);
}

GlFakeScope::~GlFakeScope() {
  // Uninstalling comes before the delete so that the callbacks are unhooked before their target
  // goes away.
  gpu_hd_textures_set_gl_side(nullptr);
  delete s_fake;
  s_fake = nullptr;
}

GlFake& GlFakeScope::fake() { return *s_fake; }

}  // namespace hdtest
