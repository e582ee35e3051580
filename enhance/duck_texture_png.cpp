// Texture dump files: the program's own PNG writer (RGBA8, stored deflate
// blocks) and the publication of each file under its final name without a
// reader ever seeing a partial file.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "devices/crc32.h"
#include "enhance/duck_texture_pack_internal.h"

namespace duck_pack {

namespace {

std::mutex png_writer_mutex;
std::atomic<uint64_t> dump_sequence{
    static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};

void put_be32(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v >> 24));
  out->push_back(static_cast<uint8_t>(v >> 16));
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

void png_chunk(std::vector<uint8_t>* out, const char type[4], const uint8_t* data, size_t size) {
  put_be32(out, static_cast<uint32_t>(size));
  const size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  if (size != 0) out->insert(out->end(), data, data + size);
  put_be32(out, crc32_compute(out->data() + start, size + 4));
}

bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool encode_png(const Image& image, std::vector<uint8_t>* out) {
  const uint32_t w = image.width, h = image.height;
  const size_t row = static_cast<size_t>(w) * 4;
  if (image.rgba.size() < row * h) return false;
  // Raw data: each row is the filter byte 0 and the row's pixels. Stored
  // blocks copy it as it is; the Adler-32 runs over it in folded steps.
  const uint64_t raw_size = static_cast<uint64_t>(row + 1) * h;
  std::vector<uint8_t> zlib;
  zlib.reserve(raw_size + raw_size / 65535 * 5 + 16);
  zlib.push_back(0x78);
  zlib.push_back(0x01);
  uint32_t a = 1, b = 0;
  uint64_t left = raw_size;
  uint64_t block_left = 0;
  size_t since_fold = 0;
  auto emit = [&](uint8_t byte) {
    if (block_left == 0) {
      const uint64_t len = std::min<uint64_t>(left, 65535);
      zlib.push_back(left == len ? 1 : 0);
      zlib.push_back(static_cast<uint8_t>(len));
      zlib.push_back(static_cast<uint8_t>(len >> 8));
      zlib.push_back(static_cast<uint8_t>(~len));
      zlib.push_back(static_cast<uint8_t>(~len >> 8));
      block_left = len;
    }
    zlib.push_back(byte);
    --block_left;
    --left;
    a += byte;
    b += a;
    if (++since_fold == 5552) {
      a %= 65521;
      b %= 65521;
      since_fold = 0;
    }
  };
  for (uint32_t y = 0; y < h; ++y) {
    emit(0);
    const uint8_t* p = image.rgba.data() + row * y;
    for (size_t i = 0; i < row; ++i) emit(p[i]);
  }
  a %= 65521;
  b %= 65521;
  put_be32(&zlib, (b << 16) | a);

  static const uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  out->assign(signature, signature + 8);
  std::vector<uint8_t> ihdr;
  put_be32(&ihdr, w);
  put_be32(&ihdr, h);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  png_chunk(out, "IHDR", ihdr.data(), ihdr.size());
  png_chunk(out, "IDAT", zlib.data(), zlib.size());
  png_chunk(out, "IEND", nullptr, 0);
  return true;
}

std::string write_dump_file(const Dump& job) {
  namespace fs = std::filesystem;
  const fs::path final_path(job.path);
  const std::string temp = job.path + ".partial-" + std::to_string(++dump_sequence);
  std::error_code ec;
  fs::create_directories(final_path.parent_path(), ec);
  if (ec) return "cannot create texture dump directory: " + ec.message();
  if (fs::exists(final_path, ec)) return "";
  const int fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot create temporary texture dump PNG";
  bool ok = false;
  {
    std::lock_guard<std::mutex> lock(png_writer_mutex);
    try {
      std::vector<uint8_t> bytes;
      ok = job.image && encode_png(*job.image, &bytes) && write_all(fd, bytes.data(), bytes.size());
    } catch (...) {
      ok = false;
    }
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(temp.c_str());
    return "cannot write texture dump PNG";
  }
  const int linked = ::link(temp.c_str(), job.path.c_str());
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked != 0 && link_errno != EEXIST) return "cannot publish texture dump PNG";
  return "";
}

}  // namespace duck_pack
