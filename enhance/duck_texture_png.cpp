// Texture dump files: the program's own PNG writer (RGBA8, stored deflate
// blocks) and the publication of each file under its final name without a
// reader ever seeing a partial file.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "support/crc32.h"
#include "enhance/duck_texture_pack_internal.h"

namespace duck_pack {

namespace {

// Never destroyed: a pack flushed by the session's exit clean-up still writes.
std::mutex& png_writer_mutex = *new std::mutex;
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
  // blocks carry it as it is, at most 65,535 bytes each.
  const uint64_t raw_size = static_cast<uint64_t>(row + 1) * h;
  std::vector<uint8_t> zlib;
  zlib.reserve(raw_size + (raw_size / 65535 + 1) * 5 + 6);
  zlib.push_back(0x78);
  zlib.push_back(0x01);
  uint32_t a = 1, b = 0;
  size_t unfolded = 0;
  auto adler = [&](const uint8_t* p, size_t n) {
    // Locals: the byte pointer could otherwise alias the sums.
    uint32_t sa = a, sb = b;
    while (n > 0) {
      const size_t step = std::min(n, 5552 - unfolded);
      for (size_t i = 0; i < step; ++i) {
        sa += p[i];
        sb += sa;
      }
      p += step;
      n -= step;
      unfolded += step;
      if (unfolded == 5552) {
        sa %= 65521;
        sb %= 65521;
        unfolded = 0;
      }
    }
    a = sa;
    b = sb;
  };
  uint64_t left = raw_size;
  uint64_t block_left = 0;
  // Appends n bytes of the raw stream, opening a new stored block whenever
  // the current one is full.
  auto emit = [&](const uint8_t* p, size_t n) {
    adler(p, n);
    while (n > 0) {
      if (block_left == 0) {
        const uint64_t len = std::min<uint64_t>(left, 65535);
        const uint16_t nlen = static_cast<uint16_t>(~len);
        zlib.insert(zlib.end(), {static_cast<uint8_t>(left == len ? 1 : 0), static_cast<uint8_t>(len),
                                 static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(nlen),
                                 static_cast<uint8_t>(nlen >> 8)});
        block_left = len;
      }
      const size_t take = static_cast<size_t>(std::min<uint64_t>(n, block_left));
      zlib.insert(zlib.end(), p, p + take);
      p += take;
      n -= take;
      block_left -= take;
      left -= take;
    }
  };
  static const uint8_t filter = 0;
  for (uint32_t y = 0; y < h; ++y) {
    emit(&filter, 1);
    emit(image.rgba.data() + row * y, row);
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
