/*
 * Rebuilds, as text, the GPU command streams of three test programs and compares rendered VRAM
 * with pictures taken from a console. A List collects the commands and can leave out primitives
 * drawn while dithering is on. Rendering a program both ways and marking where the results differ
 * gives a mask, and the comparison uses it to count pixels inside dithered primitives apart from
 * the rest. All pictures are handled as 1024 x 512 words of 15-bit colour.
 */
#include "tests/support/gpu_captures.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>

#include <cmath>
#include <cstdio>

#ifndef VELK_GPU_CAPTURES_DIR
#error "VELK_GPU_CAPTURES_DIR must name tests/data/gpu-captures"
#endif

namespace gpu_captures {

namespace {

// Gives a space and eight digits, so words can be appended straight after the port name.
std::string hex(uint32_t w) {
  char b[12];
  std::snprintf(b, sizeof b, " %08X", w);
  return b;
}

// Packs y above x. The masks keep a negative x from spilling into y: (-1, 2) gives 0x0002FFFF.
uint32_t xy(int x, int y) { return (static_cast<uint32_t>(y) & 0xFFFF) << 16 | (static_cast<uint32_t>(x) & 0xFFFF); }

// Red is in the lowest byte, and the top byte stays 0 so that callers can OR a command code into
// it.
uint32_t rgb(int r, int g, int b) {
  return static_cast<uint32_t>(b & 255) << 16 | static_cast<uint32_t>(g & 255) << 8 | static_cast<uint32_t>(r & 255);
}

// A drawing list as the programs' calls send it: DrawPrim of a packet is
// its words on GP0. Drawing commands sent while the last GP0(E1h) had
// dithering on are dithered primitives.
class List {
 public:
  explicit List(bool with_dithered) : with_dithered_(with_dithered) {}

  void gp1(uint32_t w) { text_ += "gp1" + hex(w) + "\n"; }
  // Setting words are recorded even when dithered primitives are left out, so both versions of a
  // stream go through the same GPU state. Bit 9 of GP0(E1h) is the dither switch.
  void env(uint32_t w) {
    if ((w >> 24) == 0xE1) dither_ = (w >> 9) & 1;
    words({w});
  }
  void draw(std::initializer_list<uint32_t> ws) {
    // Drops the whole primitive. Fills and uploads go through words() and are kept in either
    // version.
    if (dither_ && !with_dithered_) return;
    words(ws);
  }
  // One call makes one line: a white 512 x 256 fill at the origin is "gp0 02FFFFFF 00000000
  // 01000200".
  void words(std::initializer_list<uint32_t> ws) {
    text_ += "gp0";
    for (uint32_t w : ws) text_ += hex(w);
    text_ += "\n";
  }
  // For uploads, whose length is worked out at run time.
  void words(const std::vector<uint32_t>& ws) {
    text_ += "gp0";
    for (uint32_t w : ws) text_ += hex(w);
    text_ += "\n";
  }
  const std::string& text() const { return text_; }

 private:
  bool with_dithered_;
  bool dither_ = false;
  std::string text_;
};

// initVideo(320, 240): the GPU reset, a 320 x 240 display and a drawing
// environment over the whole VRAM (area 0,0 to 1023,511, offset 0,0, no
// texture window, no mask bits).
void init_video(List& l) {
  l.gp1(0x00000000);
  l.gp1(0x08000001);
  l.gp1(0x06C60260);
  l.gp1(0x07040010);
  l.gp1(0x05000000);
  l.env(0xE3000000);
  // The corner takes x from bit 0 and y from bit 10, giving 0xE407FFFF.
  l.env(0xE4000000 | 511u << 10 | 1023u);
  l.env(0xE5000000);
  l.env(0xE2000000);
  l.env(0xE6000000);
  l.gp1(0x03000000);
}

void fill(List& l, int x, int y, int w, int h, int r, int g, int b) {
  l.words({0x02000000 | rgb(r, g, b), xy(x, y), xy(w, h)});
}

// clearScreenColor: four fills, the last one 0x3F1 wide (rounded to 1024).
void clear_screen(List& l, int r, int g, int b) {
  fill(l, 0, 0, 512, 256, r, g, b);
  fill(l, 512, 0, 512, 256, r, g, b);
  fill(l, 0, 256, 512, 256, r, g, b);
  fill(l, 512, 256, 0x3F1, 256, r, g, b);
}

// GP0(E1h) of setDrawTPage(dfe 1, dither, texpage).
uint32_t draw_mode(int dither, uint32_t texpage) { return 0xE1000000 | 1u << 10 | static_cast<uint32_t>(dither) << 9 | texpage; }

// ---- gpu/triangle ----

void triangle_program(List& l) {
  init_video(l);
  clear_screen(l, 0xff, 0xff, 0xff);
  auto draw_triangle = [&](int cx, int cy, int a) {
    // The height of an equilateral triangle with side a. For a = 240 at (160, 120) it is about
    // 207.8, so the corners land at (40, 223), (280, 223) and (160, 16) after truncation.
    const float h = static_cast<float>(a) * 0.866025f;
    const int x0 = cx - a / 2, y0 = static_cast<int>(static_cast<float>(cy) + h / 2.0f);
    const int x1 = cx + a / 2, y1 = static_cast<int>(static_cast<float>(cy) + h / 2.0f);
    const int x2 = cx, y2 = static_cast<int>(static_cast<float>(cy) - h / 2.0f);
    // POLY_G3: red, green, blue corners.
    l.draw({0x30000000 | rgb(255, 0, 0), xy(x0, y0), rgb(0, 255, 0), xy(x1, y1), rgb(0, 0, 255), xy(x2, y2)});
  };
  l.env(draw_mode(0, 0));
  draw_triangle(320 / 2, 240 / 2, 240);
  draw_triangle(768, 256, 500);
  // Dithering applies from here, so the last triangle is the one missing from the stream without
  // dithered primitives.
  l.env(draw_mode(1, 0));
  draw_triangle(320 / 2, 240 + 240 / 2, 240);
}

// ---- gpu/lines ----

void lines_program(List& l) {
  init_video(l);
  clear_screen(l, 0xff, 0xff, 0xff);
  auto line_f2 = [&](int x0, int y0, int x1, int y1, uint32_t c) { l.draw({0x40000000 | c, xy(x0, y0), xy(x1, y1)}); };
  auto line_g2 = [&](int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    l.draw({0x50000000 | c0, xy(x0, y0), c1, xy(x1, y1)});
  };
  const uint32_t black = rgb(0, 0, 0), dark_red = rgb(0xaa, 0, 0), red = rgb(0xff, 0, 0);
  auto flat_lines = [&](int sx, int sy) {
    // Line i runs i pixels to the right, which makes the first one start and end on the same
    // point.
    for (int i = 0; i < 64; ++i) line_f2(sx, sy + i, sx + i, sy + i, dark_red);
  };
  auto gouraud_lines = [&](int sx, int sy) {
    for (int i = 0; i < 64; ++i) line_g2(sx, sy + i, black, sx + i, sy + i, red);
  };
  // LINE_F4 / LINE_G4: poly-lines of four vertices back to the first.
  auto flat_multi = [&](int sx, int sy, bool semi) {
    // The last word is the terminator that ends a poly-line. The two command codes differ in the
    // semi-transparency bit.
    l.draw({(semi ? 0x4E000000u : 0x4C000000u) | dark_red, xy(sx, sy), xy(sx + 32, sy), xy(sx + 32, sy + 32),
            xy(sx, sy), 0x55555555});
  };
  // The program never sets the fourth vertex's colour (its packet lies on
  // the stack); the console's picture shows 0x6400D2 there.
  auto gouraud_multi = [&](int sx, int sy, bool semi) {
    l.draw({(semi ? 0x5E000000u : 0x5C000000u) | rgb(0xff, 0, 0), xy(sx, sy), rgb(0, 0xff, 0), xy(sx + 32, sy),
            rgb(0, 0xff, 0xff), xy(sx + 32, sy + 32), rgb(0xd2, 0, 0x64), xy(sx, sy), 0x55555555});
  };
  l.env(draw_mode(0, 0));
  for (int y = 0; y < 10; ++y) line_f2(16, 16 + y * 8, 16 + 80, 16 + y * 8 + y, black);
  for (int x = 0; x < 10; ++x) line_f2(110 + x * 8, 16, 110 + x * 8 + x, 16 + 80, black);
  for (int y = 0; y < 20; ++y) line_f2(200, 16 + y * 4, 200 + y, 16 + y * 4 + 1, black);
  l.env(draw_mode(0, 0));
  flat_lines(16, 100);
  gouraud_lines(16, 166);
  // Dithering stays on to the end of this program. The filter looks at the mode and not at the
  // colour, so the flat lines and the circle below are left out as well.
  l.env(draw_mode(1, 0));
  flat_lines(84, 100);
  gouraud_lines(84, 166);
  flat_multi(150, 100, false);
  flat_multi(210, 100, true);
  gouraud_multi(150, 140, false);
  gouraud_multi(210, 140, true);
  // circle(200, 200, 140, 16): icos and isin in 4096ths of a turn and of 1.
  auto icos = [](int a) { return static_cast<int>(std::lround(4096.0 * std::cos(a * M_PI / 2048.0))); };
  auto isin = [](int a) { return static_cast<int>(std::lround(4096.0 * std::sin(a * M_PI / 2048.0))); };
  // A turn is 4096 units, so a side spans 256 and reaches 128 to either side of its centre angle;
  // neighbours share end points. Dividing by 140 gives a radius of about 29 pixels. The first side
  // runs from (228, 195) to (228, 205).
  const int angle = 4096 / 16, half = angle / 2;
  for (int s = 0; s < 16; ++s)
    line_f2(200 + icos(angle * s - half) / 140, 200 + isin(angle * s - half) / 140, 200 + icos(angle * s + half) / 140,
            200 + isin(angle * s + half) / 140, black);
}

// ---- gpu/texture-flip ----

void texture_flip_program(List& l) {
  // Dithering is never switched on here, so the streams with and without dithered primitives are
  // identical.
  init_video(l);
  clear_screen(l, 0xff, 0xff, 0xff);
  // The program writes texel i (0 to 0xFFFE) to (640 + i % 256, i / 256)
  // one 1 x 1 upload at a time; two uploads write the same words (the
  // last pixel, i = 0xFFFF, is never written).
  std::vector<uint32_t> up = {0xA0000000, xy(640, 0), xy(256, 255)};
  // Each upload word carries two pixels, the left one in the low half: the first word is
  // 0x00010000.
  for (uint32_t i = 0; i < 256 * 255; i += 2) up.push_back(i | (i + 1) << 16);
  l.words(up);
  up = {0xA0000000, xy(640, 255), xy(255, 1)};
  // The last row has 255 pixels, an odd number. The final word holds 0xFFFE in its low half and 0
  // as padding above it.
  for (uint32_t i = 0; i < 255; i += 2) up.push_back((255 * 256 + i) | (i + 1 < 255 ? (255 * 256 + i + 1) << 16 : 0u));
  l.words(up);
  // setTextureFlip: a 15-bit page at (640, 0), the flip bits 12 and 13.
  uint32_t last_page = 0;
  auto flip = [&](int fy, int fx) {
    // The page's x base counts in steps of 64, so 640 becomes 10. A horizontal flip alone gives
    // 0xE100150A.
    const uint32_t e = draw_mode(0, 0x100 | 640 / 64) | static_cast<uint32_t>(fx) << 12 | static_cast<uint32_t>(fy) << 13;
    // Kept for quad, whose packet carries its own page attribute; a rectangle has none and uses
    // the GP0(E1h) setting. flip must therefore run before either is drawn.
    last_page = e & 0xFFFF;
    l.env(e);
  };
  auto rect = [&](int x, int y, int w, int h) { l.draw({0x64808080, xy(x, y), 0x00000000, xy(w, h)}); };
  auto quad = [&](int x, int y, int w, int h) {
    // The page goes in the upper half of the second vertex's texture word. Texture coordinates are
    // bytes, u low and v above it, so a size of 64 gives 0x0040, 0x4000 and 0x4040.
    l.draw({0x2C808080, xy(x, y), 0x00000000, xy(x + w, y), last_page << 16 | static_cast<uint32_t>(w), xy(x, y + h),
            static_cast<uint32_t>(h) << 8, xy(x + w, y + h), static_cast<uint32_t>(h) << 8 | static_cast<uint32_t>(w)});
  };
  flip(0, 0);
  rect(0, 0, 256, 256);
  flip(0, 1);
  rect(260, 0, 256, 256);
  flip(1, 0);
  rect(0, 260, 256, 256);
  flip(1, 1);
  rect(260, 260, 256, 256);
  flip(0, 0);
  rect(640, 260, 64, 64);
  flip(1, 1);
  rect(714, 260, 64, 64);
  flip(0, 0);
  quad(640, 334, 64, 64);
  flip(1, 1);
  quad(714, 334, 64, 64);
}

// The console's VRAM after the program. False with a message when the
// picture cannot be read.
bool console_vram(const std::string& program, std::vector<uint16_t>* out, std::string* error) {
  const std::string path = std::string(VELK_GPU_CAPTURES_DIR) + "/" + program + "/vram.png";
  int w = 0, h = 0, n = 0;
  // Asks for three channels whatever the file holds, so the 3 * i stride below is right even for a
  // picture with alpha.
  unsigned char* d = stbi_load(path.c_str(), &w, &h, &n, 3);
  // A missing file and a wrong size give the same message. The output is left untouched in both
  // cases.
  if (d == nullptr || w != 1024 || h != 512) {
    if (d != nullptr) stbi_image_free(d);
    if (error) *error = path + ": not a 1024 x 512 picture";
    return false;
  }
  out->assign(1024 * 512, 0);
  for (int i = 0; i < 1024 * 512; ++i)
    (*out)[i] = static_cast<uint16_t>(d[3 * i] >> 3 | (d[3 * i + 1] >> 3) << 5 | (d[3 * i + 2] >> 3) << 10);
  stbi_image_free(d);
  return true;
}

// Where the picture with the dithered primitives and the one without them differ.
std::vector<uint8_t> dithered_pixels(const std::vector<uint16_t>& with, const std::vector<uint16_t>& without) {
  // Sized after the first picture; positions beyond the second stay 0. A dithered pixel that
  // matches what lay beneath it is not marked either.
  std::vector<uint8_t> m(with.size(), 0);
  for (size_t i = 0; i < with.size() && i < without.size(); ++i) m[i] = with[i] != without[i];
  return m;
}

}  // namespace

// These names select the stream and also name the folder of the console picture, so the two must
// agree.
const std::vector<std::string>& programs() {
  static const std::vector<std::string> p = {"triangle", "lines", "texture-flip"};
  return p;
}

std::string stream(const std::string& program, bool with_dithered) {
  // A name matching none of the programs gives an empty stream.
  List l(with_dithered);
  if (program == "triangle") triangle_program(l);
  if (program == "lines") lines_program(l);
  if (program == "texture-flip") texture_flip_program(l);
  return l.text();
}

std::vector<uint16_t> words_of_rgb(const std::vector<uint8_t>& rgb) {
  // Trailing bytes short of a full pixel are dropped. Pure red, FF 00 00, becomes 0x001F.
  std::vector<uint16_t> w(rgb.size() / 3);
  for (size_t i = 0; i < w.size(); ++i)
    w[i] = static_cast<uint16_t>(rgb[3 * i] >> 3 | (rgb[3 * i + 1] >> 3) << 5 | (rgb[3 * i + 2] >> 3) << 10);
  return w;
}

Comparison compare(const std::vector<uint16_t>& got, const std::vector<uint16_t>& want,
                   const std::vector<uint8_t>& dithered_mask) {
  Comparison c;
  for (size_t i = 0; i < want.size(); ++i) {
    const bool dithered = i < dithered_mask.size() && dithered_mask[i] != 0;
    // The mask bit is cleared because the console words have no bit 15. A pixel missing from got
    // becomes 0xFFFF, which cannot equal a 15-bit word and so counts as a difference.
    const uint16_t g = i < got.size() ? static_cast<uint16_t>(got[i] & 0x7FFF) : 0xFFFF;
    // Counts all masked pixels, matching or not, as the total for print_dithered.
    c.dithered += dithered;
    if (g == want[i]) continue;
    if (dithered) {
      ++c.dithered_differing;
      continue;
    }
    // Keeps the first mismatch outside the mask, in row order. Index 1030 would be reported as x
    // 6, y 1.
    if (c.differing++ == 0) {
      c.first_x = static_cast<int>(i % 1024);
      c.first_y = static_cast<int>(i / 1024);
      c.first_got = g;
      c.first_want = want[i];
    }
  }
  return c;
}

bool reference(const std::string& program, const Renderer& software, Reference* out, std::string* error) {
  // The picture is loaded first, so a failure returns before the renderer runs.
  if (!console_vram(program, &out->console, error)) return false;
  out->dithered = dithered_pixels(software(stream(program)), software(stream(program, false)));
  return true;
}

std::string describe_first(const Comparison& c) {
  // Mismatches inside dithered primitives do not count here, so "none" can go with a non-zero
  // dithered_differing.
  if (c.differing == 0) return "none";
  char b[64];
  std::snprintf(b, sizeof b, "%d,%d got %04X want %04X", c.first_x, c.first_y, c.first_got, c.first_want);
  return b;
}

void print_dithered(const std::string& what, const Comparison& c) {
  std::printf("%s: %zu of %zu pixels inside dithered primitives differ\n", what.c_str(), c.dithered_differing, c.dithered);
}

}  // namespace gpu_captures
