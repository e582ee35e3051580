#include "host/present_shot.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

#include "host/host_objects.h"
#include "host/startup_state.h"

namespace fs = std::filesystem;

namespace {

std::mutex s_present_shot_mtx;
char s_present_shot_path[512];
uint8_t s_present_shot_pending = 0;
int s_present_shot_ok = 0;
std::atomic<uint32_t> s_present_shot_seq{0};
fs::path s_state_dir;

uint32_t s_crc_table[256];
bool s_crc_ready = false;

void crc_init(void) {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    s_crc_table[n] = c;
  }
  s_crc_ready = true;
}

uint32_t crc_update(uint32_t crc, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) crc = s_crc_table[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
  return crc;
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// The canonical form of p: the existing part with its links resolved, the
// rest normalised lexically.
fs::path canonical_of(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return {};
  return fs::weakly_canonical(abs, ec).lexically_normal();
}

bool inside(const fs::path& child, const fs::path& root) {
  if (root.empty() || child.empty()) return false;
  const fs::path rel = child.lexically_relative(root);
  if (rel.empty()) return false;
  const std::string first = rel.begin()->string();
  return first != ".." && rel != ".";
}

}  // namespace

void present_shot_set_state_dir(const fs::path& dir) { s_state_dir = dir; }

bool present_shot_path_allowed(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  const fs::path target = canonical_of(path);
  if (target.empty() || !target.has_filename()) return false;
  std::error_code ec;
  const fs::path cwd = canonical_of(fs::current_path(ec));
  if (!ec && inside(target, cwd)) return true;
  return !s_state_dir.empty() && inside(target, canonical_of(s_state_dir));
}

int present_shot_request(const char* path) {
  if (path == nullptr || path[0] == '\0' || g_headless || g_vk_active) return 0;
  // The path comes from a debug client: it may only name a file inside
  // the working directory or the writable-state folder.
  if (!present_shot_path_allowed(path)) return 0;
  std::lock_guard<std::mutex> lock(s_present_shot_mtx);
  std::snprintf(s_present_shot_path, sizeof s_present_shot_path, "%s", path);
  s_present_shot_pending = 1;
  return 1;
}

int present_shot_take(char* buf, int size) {
  if (buf == nullptr || size <= 0) return 0;
  std::lock_guard<std::mutex> lock(s_present_shot_mtx);
  if (!s_present_shot_pending) return 0;
  std::snprintf(buf, size_t(size), "%s", s_present_shot_path);
  s_present_shot_pending = 0;
  return 1;
}

void present_shot_done(int ok) {
  s_present_shot_ok = ok != 0 ? 1 : 0;
  s_present_shot_seq.fetch_add(1, std::memory_order_release);
}

int present_shot_seq(void) { return static_cast<int>(s_present_shot_seq.load(std::memory_order_acquire)); }
int present_shot_ok(void) { return s_present_shot_ok; }

void png_chunk(FILE* f, const char* type, const uint8_t* data, uint32_t length) {
  if (!s_crc_ready) crc_init();
  uint8_t head[8];
  put_be32(head, length);
  std::memcpy(head + 4, type, 4);
  std::fwrite(head, 1, 8, f);
  if (length > 0) std::fwrite(data, 1, length, f);
  uint32_t crc = crc_update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(type), 4);
  if (length > 0) crc = crc_update(crc, data, length);
  uint8_t tail[4];
  put_be32(tail, crc ^ 0xFFFFFFFFu);
  std::fwrite(tail, 1, 4, f);
}

int png_write_rgb(FILE* f, const uint8_t* rgb, int width, int height) {
  if (f == nullptr || rgb == nullptr || width <= 0 || height <= 0) return 0;
  static const uint8_t kSig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  std::fwrite(kSig, 1, 8, f);
  uint8_t ihdr[13];
  put_be32(ihdr, uint32_t(width));
  put_be32(ihdr + 4, uint32_t(height));
  ihdr[8] = 8;
  ihdr[9] = 2;
  ihdr[10] = ihdr[11] = ihdr[12] = 0;
  png_chunk(f, "IHDR", ihdr, 13);

  const size_t row = size_t(width) * 3 + 1;
  const size_t raw_len = row * size_t(height);
  auto* raw = static_cast<uint8_t*>(std::malloc(raw_len));
  const size_t blocks = raw_len / 65535 + 1;
  const size_t z_len = 2 + raw_len + blocks * 5 + 4;
  auto* z = static_cast<uint8_t*>(std::malloc(z_len));
  if (raw == nullptr || z == nullptr) {
    std::free(raw);
    std::free(z);
    return 0;
  }
  for (int y = 0; y < height; ++y) {
    raw[size_t(y) * row] = 0;
    std::memcpy(raw + size_t(y) * row + 1, rgb + size_t(y) * size_t(width) * 3, size_t(width) * 3);
  }
  size_t o = 0;
  z[o++] = 0x78;
  z[o++] = 0x01;
  size_t pos = 0;
  do {
    const size_t n = raw_len - pos > 65535 ? 65535 : raw_len - pos;
    const bool last = pos + n == raw_len;
    z[o++] = last ? 1 : 0;
    z[o++] = uint8_t(n & 0xFF);
    z[o++] = uint8_t(n >> 8);
    z[o++] = uint8_t(~n & 0xFF);
    z[o++] = uint8_t((~n >> 8) & 0xFF);
    std::memcpy(z + o, raw + pos, n);
    o += n;
    pos += n;
  } while (pos < raw_len);
  // Adler-32, sums taken in runs of at most 5,552 bytes.
  uint32_t a = 1, b = 0;
  pos = 0;
  while (pos < raw_len) {
    const size_t run = raw_len - pos > 5552 ? 5552 : raw_len - pos;
    for (size_t i = 0; i < run; ++i) {
      a += raw[pos + i];
      b += a;
    }
    a %= 65521;
    b %= 65521;
    pos += run;
  }
  put_be32(z + o, (b << 16) | a);
  o += 4;
  png_chunk(f, "IDAT", z, uint32_t(o));
  png_chunk(f, "IEND", nullptr, 0);
  std::free(raw);
  std::free(z);
  return std::ferror(f) == 0 ? 1 : 0;
}

int png_write_file(const char* path, const uint8_t* rgb, int width, int height) {
  if (path == nullptr || path[0] == '\0') return 0;
  const std::string tmp = std::string(path) + ".tmp." + std::to_string(getpid());
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return 0;
  int ok = png_write_rgb(f, rgb, width, height);
  if (std::fflush(f) != 0) ok = 0;
  if (std::fclose(f) != 0) ok = 0;
  if (ok && std::rename(tmp.c_str(), path) != 0) ok = 0;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}
