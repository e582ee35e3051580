/*
 * Recognises PNG, JPEG and WebP data by its leading bytes and turns it into RGBA8 pixels, using
 * libwebp for WebP and stb_image for the other two. Probe and decode share one header check, so
 * both refuse the same inputs with the same messages. Decoding relies on the size that check
 * accepted: it fixes the byte count, the row stride and what the decoder's result is compared
 * with. The output image is emptied first and filled only after the last step that can fail.
 */
#include "enhance/texture_image.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include <stb_image.h>
#include <webp/decode.h>

namespace {

const uint8_t png_magic[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

enum Format : uint32_t { kPng = 0, kJpeg = 1, kWebp = 2 };

// Returns false so that a caller can store the reason and leave in one statement; a null error
// just drops the text.
bool fail(std::string* error, const char* text) {
  if (error != nullptr) *error = text;
  return false;
}

// Format recognition, width, height and every size limit, from the header.
bool check_header(const uint8_t* data, size_t length, uint64_t byte_budget, TextureImageProbe* out,
                  std::string* error) {
  if (data == nullptr || length == 0) return fail(error, "texture image is empty");
  if (length > kTextureImageMaxEncoded) return fail(error, "texture image exceeds 64 MiB encoded limit");
  uint32_t format;
  // Each length test comes before the bytes it guards are read. For WebP, bytes 4 to 7 hold the
  // RIFF chunk size, so they are skipped.
  if (length >= 8 && std::memcmp(data, png_magic, 8) == 0)
    format = kPng;
  else if (length >= 2 && data[0] == 0xFF && data[1] == 0xD8)
    format = kJpeg;
  else if (length >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0)
    format = kWebp;
  else
    return fail(error, "texture image must be PNG, JPEG, or WebP");

  uint64_t width = 0, height = 0;
  if (format == kWebp) {
    WebPBitstreamFeatures features;
    std::memset(&features, 0, sizeof features);
    if (WebPGetFeatures(data, length, &features) != VP8_STATUS_OK)
      return fail(error, "malformed WebP texture image header");
    if (features.has_animation) return fail(error, "animated WebP texture images are unsupported");
    // A negative size becomes 0 here and is then refused by the range check below, instead of
    // wrapping to a huge unsigned value.
    width = features.width < 0 ? 0 : static_cast<uint64_t>(features.width);
    height = features.height < 0 ? 0 : static_cast<uint64_t>(features.height);
  } else {
    // stb takes an int length; the 64 MiB limit above keeps it in range.
    int w = 0, h = 0, channels = 0;
    if (stbi_info_from_memory(data, static_cast<int>(length), &w, &h, &channels) == 0)
      return fail(error, format == kPng ? "malformed PNG texture image header"
                                        : "malformed JPEG texture image header");
    width = w < 0 ? 0 : static_cast<uint64_t>(w);
    height = h < 0 ? 0 : static_cast<uint64_t>(h);
  }
  if (width < 1 || width > kTextureImageMaxSide || height < 1 || height > kTextureImageMaxSide)
    return fail(error, "texture image dimensions exceed 8192 pixels per side");
  // Both limits apply: 4096 x 4096 is exactly 16777216 pixels and passes with a budget of 64 MiB,
  // while 8192 x 8192 passes the side check but fails here.
  const uint64_t pixels = width * height;
  if (pixels > kTextureImageMaxPixels || pixels * 4 > byte_budget)
    return fail(error, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
  out->width = static_cast<uint32_t>(width);
  out->height = static_cast<uint32_t>(height);
  out->format = format;
  return true;
}

}  // namespace

bool texture_image_probe(const uint8_t* data, size_t length, uint64_t byte_budget,
                         TextureImageProbe* probe, std::string* error) {
  if (error != nullptr) error->clear();
  TextureImageProbe found{0, 0, 0};
  if (probe != nullptr) *probe = found;
  if (!check_header(data, length, byte_budget, &found, error)) return false;
  if (probe != nullptr) *probe = found;
  return true;
}

bool texture_image_decode(const uint8_t* data, size_t length, uint64_t byte_budget,
                          DecodedTextureImage* image, std::string* error) {
  if (error != nullptr) error->clear();
  if (image == nullptr) return fail(error, "texture image allocation failed");
  image->width = 0;
  image->height = 0;
  // Swapping with an empty vector releases the old pixel memory before the new allocation; clear()
  // would keep the capacity.
  std::vector<uint8_t>().swap(image->pixels);
  TextureImageProbe probe{0, 0, 0};
  if (!check_header(data, length, byte_budget, &probe, error)) return false;
  const size_t bytes = static_cast<size_t>(probe.width) * probe.height * 4;
  std::vector<uint8_t> pixels;
  try {
    if (probe.format == kWebp) {
      pixels.assign(bytes, 0);
      if (WebPDecodeRGBAInto(data, length, pixels.data(), bytes, static_cast<int>(probe.width * 4)) ==
          nullptr)
        return fail(error, "malformed WebP texture image payload");
    } else {
      int w = 0, h = 0, channels = 0;
      // The final 4 makes stb expand to RGBA whatever the file stores; channels receives the
      // file's own count and is not used.
      stbi_uc* decoded = stbi_load_from_memory(data, static_cast<int>(length), &w, &h, &channels, 4);
      if (decoded == nullptr) return fail(error, "malformed PNG/JPEG texture image payload");
      // The copy below reads a byte count taken from the header, so a smaller decoded picture
      // would be read past its end.
      if (w != static_cast<int>(probe.width) || h != static_cast<int>(probe.height)) {
        stbi_image_free(decoded);
        return fail(error, "texture dimensions changed during decode");
      }
      // The stb buffer has no owner that frees it on unwinding, so it is freed here before the
      // exception goes on to the outer handlers.
      try {
        pixels.assign(decoded, decoded + bytes);
      } catch (...) {
        stbi_image_free(decoded);
        throw;
      }
      stbi_image_free(decoded);
    }
  } catch (const std::bad_alloc&) {
    return fail(error, "texture image allocation failed");
  } catch (const std::length_error&) {
    return fail(error, "texture image allocation failed");
  }
  image->width = probe.width;
  image->height = probe.height;
  image->pixels = std::move(pixels);
  return true;
}
