// PNG writer on libpng (see png_write.h).
#include "support/png_write.h"

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <csetjmp>
#include <string>

namespace {

// libpng's error path: back to the setjmp in png_write_rgb, silently (the
// caller reports the failure; libpng's default handler would print it).
[[noreturn]] void png_write_on_error(png_structp png, png_const_charp /*message*/) { png_longjmp(png, 1); }

void png_write_on_warning(png_structp /*png*/, png_const_charp /*message*/) {}

}  // namespace

extern "C" {

// Only plain values live in this frame: a longjmp out of libpng skips no
// destructor. The locals written after setjmp are not read after a longjmp.
int png_write_rgb(FILE* file, const uint8_t* rgb, uint32_t width, uint32_t height) {
  if (file == nullptr || rgb == nullptr || width == 0 || height == 0) return 0;
  // The sizes one image can have here: each side below 2^31 (the PNG limit),
  // and the rows as stored deflate blocks within 2^31 - 1 bytes.
  const uint64_t row = uint64_t(width) * 3 + 1;
  const uint64_t raw_len = row * height;
  const uint64_t blocks = (raw_len + 65534) / 65535;
  const uint64_t z_len = 2 + raw_len + blocks * 5 + 4;
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || z_len > 0x7FFFFFFFull) return 0;

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_write_on_error, png_write_on_warning);
  if (png == nullptr) return 0;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return 0;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  png_init_io(png, file);
  png_set_user_limits(png, 0x7FFFFFFFu, 0x7FFFFFFFu);
  png_set_compression_level(png, Z_NO_COMPRESSION);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, rgb + uint64_t(y) * width * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::ferror(file) == 0 ? 1 : 0;
}

}  // extern "C"

int png_write_file(const char* path, const uint8_t* rgb, int width, int height) {
  if (path == nullptr || path[0] == '\0') return 0;
  const std::string tmp = std::string(path) + ".tmp." + std::to_string(getpid());
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return 0;
  int ok = width > 0 && height > 0 ? png_write_rgb(f, rgb, uint32_t(width), uint32_t(height)) : 0;
  if (std::fflush(f) != 0) ok = 0;
  if (std::fclose(f) != 0) ok = 0;
  if (ok && std::rename(tmp.c_str(), path) != 0) ok = 0;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}
