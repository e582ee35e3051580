// The launcher's data unit: its RGBA picture, its ISO 9660 reader of the
// player's disc image, the decoders of the game's pictures and sprite
// files, and the bitmap font cut from the disc's HUD lettering.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace PS1 {
class ISOReader;
}

namespace kr {

using Bytes = std::vector<uint8_t>;

// An RGBA picture: 4 bytes per pixel (R, G, B, A), rows top to bottom.
// ox, oy: the reference point of a sprite frame inside the picture.
struct Image {
  int w = 0;
  int h = 0;
  Bytes rgba;
  int ox = 0;
  int oy = 0;

  Image() = default;
  Image(const Image&) = default;
  Image& operator=(const Image&) = default;
  Image(Image&& o) noexcept : w(o.w), h(o.h), rgba(std::move(o.rgba)), ox(o.ox), oy(o.oy) { o.rgba.clear(); }
  Image& operator=(Image&& o) noexcept;

  // The part inside the half-open rectangle [x0, x1) x [y0, y1), clipped to
  // the picture; the arguments are corners.
  Image crop(int x0, int y0, int x1, int y1) const;
  // Trimmed to the bounding box of the pixels whose alpha is not 0; an exact
  // copy when there is none.
  Image crop_alpha() const;
};

// ISO 9660 file map of one disc image, built once by open.
class Disc {
 public:
  struct Entry {
    uint32_t lba = 0;
    uint32_t size = 0;
  };

  std::shared_ptr<PS1::ISOReader> reader;
  std::map<std::string, Entry> entries;  // "DIR/NAME.EXT" without the ";1" suffix

  bool open(const std::filesystem::path& path, std::string* err = nullptr);
  bool read(const std::string& name, Bytes& out);
  // Why read(name) cannot give the file: it is not on the disc, the image
  // ends before the file does (a cut image), or a sector of it cannot be
  // read; empty when it can be read.
  std::string read_failure(const std::string& name);
  std::vector<std::string> list(const std::string& dir) const;
  bool sector(uint32_t lba, uint8_t* buf);
  // Records every file of one directory extent, following subdirectories
  // eight levels below the root.
  void walk(uint32_t lba, uint32_t size, const std::string& prefix, int depth);

 private:
  uint32_t image_sectors_ = 0;
  std::set<std::pair<uint32_t, uint32_t>> visited_;  // directory extents already walked
};

// ---- Game data decoders -------------------------------------------------------

// 15-bit console colour (red in bits 0-4) as 8-bit components.
inline uint8_t expand5(unsigned c) { return uint8_t((c << 3) | (c >> 2)); }

// One full-screen picture per record of the file (18-byte header, then
// width x height 16-bit pixels).
std::vector<Image> decode_fullscreen(const Bytes& file);

struct SpriteFrames {
  std::map<int, Image> frames;  // frame number (entry index + 1) -> frame
  std::vector<int> order() const;
};

// Decodes a sprite file ("i1.4"); engine is the engine file that holds the
// copy-distance table at (table - 0x80037B50). False only when the file is
// no sprite file ("not a sprite file" in *err).
bool decode_sprites(const Bytes& file, const Bytes& engine, uint32_t table, SpriteFrames& out,
                    std::string* err = nullptr);

// Most RGBA bytes of frames that one sprite file may produce.
inline constexpr size_t kMaxSpriteBytes = size_t(256) << 20;

// The cell decompressor's state.
struct Decoder {
  const uint8_t* src = nullptr;
  size_t src_size = 0;
  const uint8_t* dist = nullptr;  // 72 bytes
  const uint8_t* fill = nullptr;  // 8 bytes
  size_t pos = 0;
  Bytes out;
  size_t target = 0;
  uint32_t base = 0;
  bool failed = false;

  // Decodes one code byte into out.
  void process(int code);
  // One 16-bit little-endian word of the stream; sets failed (and gives 0)
  // when fewer than 2 bytes remain.
  uint32_t word();
};

// Address at which the engine file's image of console memory begins.
inline constexpr uint32_t kEngineBase = 0x80037B50u;

// ---- The launcher font --------------------------------------------------------

struct Font {
  int line_h = 0;
  float scale = 1.0f;
  std::map<char32_t, std::pair<int, int>> cells;  // code point -> (x, width) in the strips
  Image yellow;
  Image orange;
  Image blue;
};

// One text row of a release's HUD strip.
struct StripRow {
  const char32_t* chars;
  int y0, y1, x0, x1;
};
// The rows of each release's strip, by catalogue number.
extern const std::map<std::string, std::vector<StripRow>> kRows;

// Size of the HUD strip part of "STP/STP1." that the font reads.
inline constexpr size_t kStripBytes = 12288;
inline constexpr int kStripW = 256;
inline constexpr int kStripH = 96;

// Builds the font from the bytes of "STP/STP1."; false leaves font as it was.
bool build_font(const Bytes& data, Font& font, std::string* err, const std::string& release);

// A character's rectangle on the strip.
struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

using Rgba = std::array<uint8_t, 4>;

// One rendered glyph cell.
struct Glyph {
  int w = 0;
  int h = 0;
  std::vector<Rgba> rgba;
};

// Measures and colours that the made glyphs take from the letter A.
struct Pen {
  int H = 0;
  int top = -1, bottom = -1, mid = -1;
  Rgba face{0, 0, 0, 0};
  Rgba edge{0, 0, 0, 0};
};

using Point = std::pair<double, double>;
using Stroke = std::vector<Point>;

Glyph outline(const Pen& pen, const std::vector<uint8_t>& mask, int w);
Glyph draw_pixels(const Pen& pen, int w, const std::vector<std::pair<int, int>>& pixels);
Glyph draw_strokes(const Pen& pen, int w, const std::vector<Stroke>& strokes, int t);

// The accented capitals: composed letter, base letter, mark name.
struct Accented {
  char32_t composed;
  char32_t base;
  const char* mark;
};
extern const std::vector<Accented> kAccented;

// The whole glyph set in palette p: the strip letters in boxes, then every
// made glyph. indices: 256 x 96 palette indices; strip: the raw bytes.
std::map<char32_t, Glyph> render_glyphs(const std::vector<uint8_t>& indices, const Bytes& strip,
                                        const std::map<char32_t, Box>& boxes, int line_h, int p);

// Glyphs side by side in code-point order, two clear columns around each;
// cells (when given) receive each glyph's column and width.
Image pack_atlas(const std::map<char32_t, Glyph>& glyphs, int line_h,
                 std::map<char32_t, std::pair<int, int>>* cells);

}  // namespace kr
