/*
 * Runs a text stream of GPU port words on a chosen renderer and turns the resulting GPU state into
 * RGB pictures, which can be written to PNG and read back. Running a file loads its text and
 * passes it to the text runner, which starts the renderer, resets the GPU and executes line by
 * line until the end or the first bad line. The picture functions read the global GPU state, so
 * they belong after a run and before its renderer is shut down. Failures return false with a
 * message, and a null error pointer is accepted.
 */
#include "gpu/tools/gpu_replay.h"

#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/png_write.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "host/renderer_choice.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"

namespace {

// Accepts one to eight hex digits after an optional 0x, so the shifts cannot push a digit out of
// 32 bits. "0x1F" gives 1, then 1 << 4 | 15 = 31. A bare "0x" keeps its prefix and fails on the x.
// On failure out is not written.
bool parse_hex_word(const std::string& tok, uint32_t* out) {
  std::string t = tok;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
  if (t.empty() || t.size() > 8) return false;
  uint32_t v = 0;
  for (char c : t) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    v = v << 4 | static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
  }
  *out = v;
  return true;
}

// PNG stores its integers big-endian. The casts come before the shifts because a byte of 0x80 or
// more shifted by 24 would not fit in a signed int.
uint32_t get_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// PNG's Paeth predictor: picks the neighbour nearest to a + b - c, with ties going to a, then b.
// For a = 16, b = 10, c = 12 the estimate is 14, the distances are 2, 4 and 2, and a wins. Another
// tie order would decode wrong pixels.
int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace

// Stops at the first bad item, but the words before it have already reached the GPU. The hardware
// renderers need a window; if one cannot start, backend 0, the software renderer, is selected
// again before returning.
bool gpu_replay_run_text(const std::string& text, int scale, std::string* error, ReplayRenderer renderer,
                         sdl::Window* window) {
  // A program of its own: it selects a renderer by the host's rule.
  host_renderer_choice_install();
  if (renderer == REPLAY_OPENGL) gl_renderer_shutdown();
  gr_set_backend(static_cast<int>(renderer));
  // The selection is read back to learn whether the requested renderer was really taken.
  if (renderer != REPLAY_SOFTWARE && gr_backend() != static_cast<int>(renderer)) {
    if (error) *error = renderer == REPLAY_VULKAN ? "vulkan renderer unavailable" : "opengl renderer unavailable";
    return false;
  }
  gpu_init();
  // Set before a context is brought up below, because the context takes its scale at that point.
  gr_set_scale(scale);
  if (renderer == REPLAY_VULKAN && (window == nullptr || !vk_renderer_init_context(window))) {
    gr_set_backend(0);
    if (error) *error = "vulkan renderer could not start";
    return false;
  }
  if (renderer == REPLAY_OPENGL && (window == nullptr || !gl_renderer_init_context(window))) {
    gr_set_backend(0);
    if (error) *error = "opengl renderer could not start";
    return false;
  }
  std::istringstream in(text);
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    // The line is counted before its comment is cut and blank lines are skipped, so error messages
    // give the line number as in the file.
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream ls(line);
    std::string cmd;
    if (!(ls >> cmd)) continue;
    auto fail = [&](const std::string& what) {
      if (error) *error = "line " + std::to_string(line_no) + ": " + what;
      return false;
    };
    if (cmd == "vblank") {
      gpu_vblank_tick();
    } else if (cmd == "read") {
      std::string tok;
      if (!(ls >> tok)) return fail("read needs a count");
      char* end = nullptr;
      const long n = std::strtol(tok.c_str(), &end, 10);
      // The end checks reject text without digits and trailing characters such as "12x". The cap
      // is 524288, the number of VRAM pixels, and it also catches the huge value strtol returns on
      // overflow.
      if (end == tok.c_str() || *end != 0 || n < 0 || n > 1024 * 512) return fail("bad read count '" + tok + "'");
      for (long i = 0; i < n; ++i) gpu_read_gpuread();
    } else if (cmd == "gp0" || cmd == "gp1") {
      std::string tok;
      int words = 0;
      // Each word is sent as soon as it parses; the end of a line is not signalled to the port.
      while (ls >> tok) {
        uint32_t w;
        if (!parse_hex_word(tok, &w)) return fail("bad hex word '" + tok + "'");
        if (cmd == "gp0")
          gpu_write_gp0(w);
        else
          gpu_write_gp1(w);
        ++words;
      }
      if (words == 0) return fail(cmd + " without words");
    } else {
      return fail("unknown item '" + cmd + "'");
    }
  }
  return true;
}

bool gpu_replay_run_file(const std::string& path, int scale, std::string* error, ReplayRenderer renderer,
                         sdl::Window* window) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  return gpu_replay_run_text(ss.str(), scale, error, renderer, window);
}

ReplayImage gpu_replay_display_image() {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  ReplayImage img;
  img.width = info.width;
  img.height = info.depth24 ? info.full_height : info.height;
  // A display without a size gives an empty image, which callers recognise by its width of 0.
  if (img.width <= 0 || img.height <= 0) return ReplayImage{};
  img.rgb.assign(static_cast<size_t>(img.width) * img.height * 3, 0);
  std::vector<uint32_t> row(static_cast<size_t>(img.width));
  for (int y = 0; y < img.height; ++y) {
    if (info.depth24) {
      gpu_depth24_present_row(&info, static_cast<uint32_t>(y), row.data(), static_cast<uint32_t>(img.width));
    } else {
      // Fetches a single row; the second argument is the row pitch in bytes, four per pixel.
      gr_render_display(row.data(), img.width * 4, info.display_x, info.display_y + y, img.width, 1);
    }
    for (int x = 0; x < img.width; ++x) {
      uint8_t* p = &img.rgb[(static_cast<size_t>(y) * img.width + x) * 3];
      // Row pixels hold red in bits 16 to 23, so 0xFF102030 is stored as the bytes 0x10, 0x20,
      // 0x30.
      p[0] = static_cast<uint8_t>(row[x] >> 16);
      p[1] = static_cast<uint8_t>(row[x] >> 8);
      p[2] = static_cast<uint8_t>(row[x]);
    }
  }
  return img;
}

ReplayImage gpu_replay_vram_image() {
  ReplayImage img;
  img.width = 1024;
  img.height = 512;
  img.rgb.resize(1024 * 512 * 3);
  // A GPU renderer's results reach the CPU copy through a read.
  (void)gr_vram_read(0, 0);
  const uint16_t* v = gpu_get_vram();
  for (int i = 0; i < 1024 * 512; ++i) {
    const uint32_t c = sw_rgb555_to_argb(v[i]);
    img.rgb[3 * i] = static_cast<uint8_t>(c >> 16);
    img.rgb[3 * i + 1] = static_cast<uint8_t>(c >> 8);
    img.rgb[3 * i + 2] = static_cast<uint8_t>(c);
  }
  return img;
}

bool png_write_rgb(const std::string& path, const ReplayImage& img, std::string* error) {
  if (img.width <= 0 || img.height <= 0 ||
      img.rgb.size() != static_cast<size_t>(img.width) * img.height * 3) {
    if (error) *error = "empty picture";
    return false;
  }
  // The runtime's one PNG encoder writes the file.
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) {
    if (error) *error = "cannot write " + tmp;
    return false;
  }
  const bool ok = ::png_write_rgb(f, img.rgb.data(), static_cast<uint32_t>(img.width),
                                  static_cast<uint32_t>(img.height)) == 1;
  // fclose is tested first so that the file is closed on every path and a failed final flush is
  // noticed before the rename. The target name thus receives only a completely written file.
  if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}

// Use img only when the result is true: a bad filter byte is found after its size and part of its
// rows have been set.
bool png_read_rgb(const std::string& path, ReplayImage* img, std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = path + ": " + what;
    return false;
  };
  std::ifstream f(path, std::ios::binary);
  if (!f) return fail("cannot open");
  const std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (d.size() < 8 || std::memcmp(d.data(), kSig, 8) != 0) return fail("not a PNG file");
  size_t pos = 8;
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> z;
  bool have_header = false;
  // A chunk has 12 bytes besides its data: length, type and CRC. This test also keeps the
  // subtraction in the length check from wrapping below zero.
  while (pos + 12 <= d.size()) {
    const uint32_t len = get_be32(&d[pos]);
    if (len > d.size() - pos - 12) return fail("truncated chunk");
    const char* type = reinterpret_cast<const char*>(&d[pos + 4]);
    const uint8_t* data = &d[pos + 8];
    if (std::memcmp(type, "IHDR", 4) == 0) {
      if (len != 13) return fail("bad header");
      w = get_be32(data);
      h = get_be32(data + 4);
      if (data[8] != 8 || data[9] != 2 || data[12] != 0) return fail("only 8-bit RGB without interlace is read");
      if (w == 0 || h == 0 || w > 8192 || h > 8192) return fail("bad size");
      have_header = true;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      // The compressed stream may be split between IDAT chunks at any byte, so the pieces are
      // joined before decompression.
      z.insert(z.end(), data, data + len);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      break;
    }
    pos += 12 + len;
  }
  if (!have_header) return fail("no header");
  const size_t stride = static_cast<size_t>(w) * 3;
  // Each row is preceded by one filter byte, hence stride + 1; the data must decompress to exactly
  // this size.
  std::vector<uint8_t> raw((stride + 1) * h);
  uLongf rlen = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &rlen, z.data(), static_cast<uLong>(z.size())) != Z_OK || rlen != raw.size())
    return fail("bad image data");
  img->width = static_cast<int>(w);
  img->height = static_cast<int>(h);
  img->rgb.assign(stride * h, 0);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t filter = raw[y * (stride + 1)];
    const uint8_t* src = &raw[y * (stride + 1) + 1];
    uint8_t* dst = &img->rgb[y * stride];
    const uint8_t* up = y > 0 ? &img->rgb[(y - 1) * stride] : nullptr;
    for (size_t i = 0; i < stride; ++i) {
      // Neighbours are already decoded bytes: left, above and above left, with 3 bytes per pixel.
      // Those outside the picture count as 0, and rows must be decoded top to bottom.
      const int a = i >= 3 ? dst[i - 3] : 0, b = up ? up[i] : 0, c = (up && i >= 3) ? up[i - 3] : 0;
      int v = src[i];
      switch (filter) {
        case 0: break;
        case 1: v += a; break;
        case 2: v += b; break;
        // The sum is taken as int, so 100 and 201 average to 150 without wrapping at 256.
        case 3: v += (a + b) / 2; break;
        case 4: v += paeth(a, b, c); break;
        default: return fail("bad filter");
      }
      // Filter sums are modulo 256: 200 + 100 = 300 is stored as 44.
      dst[i] = static_cast<uint8_t>(v);
    }
  }
  return true;
}
