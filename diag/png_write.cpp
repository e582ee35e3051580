// PNG writer (see png_write.h).
#include "diag/png_write.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes RGB pixels as a PNG whose image data is stored, not compressed, so its size is known
// before encoding. png_write_rgb builds the stream in memory and emits each part through
// png_chunk, which adds length and checksum. png_write_file wraps this in a temporary file that
// replaces the target only after success.
uint32_t s_crc_table[256];
bool s_crc_ready = false;

uint32_t crc_update(uint32_t crc, const uint8_t* data, size_t len) {
  if (!s_crc_ready) {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      s_crc_table[n] = c;
    }
    s_crc_ready = true;
  }
  // Works on the raw register: the caller starts with all ones and inverts the result, so a
  // checksum can continue over several buffers.
  for (size_t i = 0; i < len; ++i) crc = s_crc_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace

extern "C" {

void png_chunk(FILE* file, const char type[4], const uint8_t* data, uint32_t len) {
  uint8_t head[8];
  put_be32(head, len);
  std::memcpy(head + 4, type, 4);
  std::fwrite(head, 1, 8, file);
  if (len != 0) std::fwrite(data, 1, len, file);
  // The checksum covers the type and the data but not the length field.
  uint32_t crc = crc_update(0xFFFFFFFFu, head + 4, 4);
  if (len != 0) crc = crc_update(crc, data, len);
  uint8_t tail[4];
  put_be32(tail, crc ^ 0xFFFFFFFFu);
  std::fwrite(tail, 1, 4, file);
}

int png_write_rgb(FILE* file, const uint8_t* rgb, uint32_t width, uint32_t height) {
  if (file == nullptr || rgb == nullptr || width == 0 || height == 0) return 0;
  // The extra byte is each row's filter type. For 320 x 240, row is 961, raw_len 230640, blocks 4
  // and z_len 230666.
  const uint64_t row = uint64_t(width) * 3 + 1;
  const uint64_t raw_len = row * height;
  const uint64_t blocks = (raw_len + 65534) / 65535;
  const uint64_t z_len = 2 + raw_len + blocks * 5 + 4;
  // PNG limits these values to 31 bits; checking here means a refused image writes nothing.
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || z_len > 0x7FFFFFFFull) return 0;

  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::fwrite(kSignature, 1, 8, file);
  uint8_t ihdr[13];
  put_be32(ihdr, width);
  put_be32(ihdr + 4, height);
  ihdr[8] = 8;   // bit depth
  ihdr[9] = 2;   // RGB
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // filter method
  ihdr[12] = 0;  // no interlace
  png_chunk(file, "IHDR", ihdr, 13);

  uint8_t* z = static_cast<uint8_t*>(std::malloc(size_t(z_len)));
  // The signature and header are already written here, so a failed call can leave a partial file;
  // png_write_file then removes it.
  if (z == nullptr) return 0;
  size_t at = 0;
  z[at++] = 0x78;
  z[at++] = 0x01;
  // Adler-32 over the raw rows, reduced every 5,552 bytes.
  uint32_t a = 1;
  uint32_t b = 0;
  uint32_t since_reduce = 0;
  uint64_t raw_pos = 0;        // position in the filtered image data
  uint32_t block_left = 0;     // bytes left in the current stored block
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = rgb + uint64_t(y) * width * 3;
    for (uint64_t i = 0; i < row; ++i) {
      if (block_left == 0) {
        const uint64_t remain = raw_len - raw_pos;
        const uint32_t len = remain > 65535 ? 65535u : uint32_t(remain);
        // The flag marks the final block; the length and its complement follow, low byte first.
        // The last block of the 320 x 240 example has 34035 bytes and starts 01 F3 84 0C 7B.
        z[at++] = remain <= 65535 ? 1 : 0;
        z[at++] = uint8_t(len);
        z[at++] = uint8_t(len >> 8);
        z[at++] = uint8_t(~len);
        z[at++] = uint8_t(~len >> 8);
        block_left = len;
      }
      const uint8_t byte = i == 0 ? 0 : src[i - 1];
      z[at++] = byte;
      --block_left;
      ++raw_pos;
      a += byte;
      b += a;
      // 5552 is the longest run for which b cannot overflow 32 bits.
      if (++since_reduce == 5552) {
        a %= 65521;
        b %= 65521;
        since_reduce = 0;
      }
    }
  }
  a %= 65521;
  b %= 65521;
  put_be32(z + at, (b << 16) | a);
  at += 4;
  png_chunk(file, "IDAT", z, uint32_t(at));
  std::free(z);
  png_chunk(file, "IEND", nullptr, 0);
  // The stream's error flag is sticky, so this one test covers all the unchecked writes.
  return std::ferror(file) == 0 ? 1 : 0;
}

}  // extern "C"

int png_write_file(const char* path, const uint8_t* rgb, int width, int height) {
  if (path == nullptr || path[0] == '\0') return 0;
  // Staying in the target's directory lets rename replace it in one step, and the process id keeps
  // two processes apart.
  const std::string tmp = std::string(path) + ".tmp." + std::to_string(getpid());
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return 0;
  int ok = width > 0 && height > 0 ? png_write_rgb(f, rgb, uint32_t(width), uint32_t(height)) : 0;
  // Buffered data may fail only on flush or close, so both are checked before the rename.
  if (std::fflush(f) != 0) ok = 0;
  if (std::fclose(f) != 0) ok = 0;
  if (ok && std::rename(tmp.c_str(), path) != 0) ok = 0;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}
