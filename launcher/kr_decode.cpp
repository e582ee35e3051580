// Decoders of the game's full-screen pictures (15-bit colour) and sprite
// files (5-bit palettised cells, byte-code compressed, assembled into
// frames).
#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>

#include "launcher/kr_data.h"

namespace kr {

namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// The casts come before the shifts because a byte above 0x7F shifted left by 24 does not fit a
// signed int.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// desc is read in two ways. With bit 7 clear the cell has its own pixels and bits 0-3 give its
// size. With bit 7 set, bits 0-6 are an offset into the latest cell that had pixels.
struct Cell {
  uint32_t desc = 0;
  int w = 0;
  int h = 0;
  bool has_pixels = false;
  Bytes pixels;
};

// src points into the entry's cells vector, which must not be resized while placements are in use.
// sx and sy are pixels inside that cell; x and y are relative to the sprite's reference point.
struct Placement {
  const Cell* src;
  int sx, sy, w, h, x, y;
};

}  // namespace

// Stops at the first record that has a zero side or runs past the end of the file, and returns the
// pictures decoded before it, so the list can be empty.
std::vector<Image> decode_fullscreen(const Bytes& file) {
  std::vector<Image> out;
  size_t p = 0;
  while (p + 18 <= file.size()) {
    const uint32_t w = le16(&file[p + 12]);
    const uint32_t h = le16(&file[p + 14]);
    if (w == 0 || h == 0) break;
    // 64 bits wide because 2 * px passes 32 bits for sides such as 65535 x 65535.
    const uint64_t px = uint64_t(w) * h;
    if (file.size() - p - 18 < 2 * px) break;
    Image img;
    img.w = int(w);
    img.h = int(h);
    img.rgba.resize(size_t(px) * 4);
    const uint8_t* s = &file[p + 18];
    for (size_t i = 0; i < px; ++i) {
      const unsigned v = le16(s + 2 * i);
      // expand5 reaches the full 8-bit range: 31 gives 248 | 7 = 255 and 16 gives 128 | 4 = 132.
      // Bit 15 of the pixel is ignored.
      img.rgba[i * 4 + 0] = expand5(v & 31);
      img.rgba[i * 4 + 1] = expand5((v >> 5) & 31);
      img.rgba[i * 4 + 2] = expand5((v >> 10) & 31);
      img.rgba[i * 4 + 3] = 255;
    }
    out.push_back(std::move(img));
    p += 18 + 2 * size_t(px);
  }
  return out;
}

// Ascending, since the map is sorted by number. The numbers can have gaps where entries were
// dropped.
std::vector<int> SpriteFrames::order() const {
  std::vector<int> k;
  for (const auto& [n, img] : frames) k.push_back(n);
  return k;
}

uint32_t Decoder::word() {
  // The size is tested first so that src_size - 2 cannot wrap.
  if (src_size < 2 || pos > src_size - 2) {
    failed = true;
    return 0;
  }
  const uint32_t v = le16(src + pos);
  pos += 2;
  return v;
}

// The loop runs again only when a literal run ends in a word that carries another code. The output
// may pass target; the caller cuts it back.
void Decoder::process(int code) {
  while (!failed) {
    code &= 0xFF;
    if (code >= 0x80) {
      // Code 0xA5 appends 5 + 3 = 8 copies of fill[2].
      out.insert(out.end(), size_t(code & 0x0F) + 3, fill[(code >> 4) & 7]);
      return;
    }
    if (code < 0x40) {
      // base is 1 to 4, so the index stays within 1 to 64 of the 72-byte table. Code 0x17 with
      // base 2 reads dist[22] and copies 3 + 3 = 6 bytes.
      const size_t d = dist[(code & 0x3C) + base];
      if (d == 0 || d > out.size()) {
        failed = true;
        return;
      }
      const int n = (code & 3) + 3;
      // Copied byte by byte because source and destination may overlap: with d = 1 the last byte
      // is repeated n times.
      for (int i = 0; i < n; ++i) out.push_back(out[out.size() - d]);
      return;
    }
    if (code >= 0x60) {
      out.insert(out.end(), size_t(code & 0x1F) + 4, 0);
      return;
    }
    // Each word holds three pixels, in bits 0-4, 6-10 and 11-15. The stored bytes can carry stray
    // upper bits, which decode_sprites masks off when it draws.
    for (int i = 0; i < (code & 0x1F); ++i) {
      const uint32_t w = word();
      out.push_back(uint8_t(w));
      out.push_back(uint8_t(w >> 6));
      out.push_back(uint8_t(w >> 11));
    }
    const uint32_t t = word();
    if (failed) return;
    out.push_back(uint8_t(t));
    // In the closing word bits 5 and 6 are flags. Bit 5 clear: three pixels. Bit 5 set and bit 6
    // clear: two pixels. Both set: one pixel, and the high byte is the next code.
    if (!(t & 0x20)) {
      out.push_back(uint8_t(t >> 6));
      out.push_back(uint8_t(t >> 11));
      return;
    }
    if (!(t & 0x40)) {
      out.push_back(uint8_t(t >> 8));
      return;
    }
    if (out.size() >= target) return;
    code = int(t >> 8);
  }
}

bool decode_sprites(const Bytes& file, const Bytes& engine, uint32_t table, SpriteFrames& out, std::string* err) {
  // A table address below kEngineBase wraps to a huge offset, which the test against engine.size()
  // then refuses.
  const uint32_t toff = table - kEngineBase;
  const size_t fsz = file.size();
  // The header table (entry words, fill bytes, palette offsets) must lie in
  // the file; a file that claims more is not a sprite file.
  auto reject = [err]() {
    if (err) *err = "not a sprite file";
    return false;
  };
  if (fsz < 16 || std::memcmp(file.data(), "i1.4", 4) != 0 || uint64_t(toff) + 72 > engine.size()) return reject();
  const uint32_t N = le16(&file[4]);
  const uint32_t M = le16(&file[6]);
  // Entry words start at 8, followed by 8 fill bytes and the palette offsets: with N = 3 the fill
  // bytes are at 20 and the offsets at 28.
  if (16 + 4 * uint64_t(N) + 2 * uint64_t(M) > fsz) return reject();
  const uint8_t* dist = &engine[toff];
  const uint8_t* fill = &file[8 + 4 * size_t(N)];

  // Palettes; one that lies past the file's end is left out and the
  // entries that use it are dropped.
  std::vector<std::array<Rgba, 32>> pal(M);
  std::vector<bool> pal_ok(M, false);
  for (uint32_t m = 0; m < M; ++m) {
    const size_t P = le16(&file[16 + 4 * size_t(N) + 2 * m]);
    if (P + 8 + 64 > fsz) continue;
    pal_ok[m] = true;
    for (int i = 0; i < 32; ++i) {
      const unsigned v = le16(&file[P + 8 + 2 * i]);
      pal[m][size_t(i)] = {expand5(v & 31), expand5((v >> 5) & 31), expand5((v >> 10) & 31), uint8_t(v == 0 ? 0 : 255)};
    }
  }

  // Keys of the frames seen so far, as views into the file (a copy of each
  // would let a file of many entries over one long record take gigabytes).
  std::set<std::pair<std::string_view, uint8_t>> seen;
  // Pixels of all frames of one file. A damaged file can place a few cells
  // far apart in thousands of entries; past this budget entries are dropped
  // like damaged ones.
  size_t budget = kMaxSpriteBytes;
  for (uint32_t k = 0; k < N; ++k) {
    const uint32_t e = le32(&file[8 + 4 * size_t(k)]);
    // The upper 24 bits are the record's offset and the low byte picks the palette.
    const size_t R = e >> 8;
    if (R == 0) continue;
    if (R + 12 > fsz) continue;  // record header past the end
    const int n = file[R + 4];
    int c = int8_t(file[R + 5]);
    if (c < 0) c = 0;
    // Skips c items of 6 bytes each: with c = 2 the head is at R + 22.
    const size_t head = R + 10 + 6 * size_t(c);
    const size_t descs = head + 2;
    if (descs + 4 * size_t(n) > fsz) continue;  // descriptors past the end
    const int x0 = int8_t(file[head]);
    const int y0 = int8_t(file[head + 1]);

    Decoder dec;
    dec.src = file.data();
    dec.src_size = fsz;
    dec.dist = dist;
    dec.fill = fill;
    // The cells' streams lie back to back after the descriptors, so pos is set once per entry and
    // carries on from cell to cell.
    dec.pos = descs + 4 * size_t(n);
    std::vector<Cell> cells(static_cast<size_t>(n));
    bool ok = true;
    for (int i = 0; i < n && ok; ++i) {
      Cell& cell = cells[size_t(i)];
      cell.desc = le32(&file[descs + 4 * size_t(i)]);
      cell.w = int(cell.desc & 3) * 8 + 8;
      cell.h = int((cell.desc >> 2) & 3) * 8 + 8;
      cell.has_pixels = !(cell.desc & 0x80);
      if (!cell.has_pixels) continue;
      // Each cell starts with empty output, so a copy cannot reach back into the cell before it.
      dec.out.clear();
      dec.target = size_t(cell.w) * cell.h;
      dec.base = (cell.desc & 3) + 1;
      dec.failed = false;
      while (true) {
        if (fsz - dec.pos < 2) {
          dec.failed = true;
          break;
        }
        const uint32_t word = le16(&file[dec.pos]);
        dec.pos += 2;
        dec.process(int(word & 0xFF));
        // When the low byte fills the cell, the high byte is not run and the next cell starts at
        // the next word.
        if (dec.out.size() >= dec.target) break;
        dec.process(int(word >> 8));
        if (dec.out.size() >= dec.target || dec.failed) break;
      }
      if (dec.failed || dec.out.size() < dec.target) {
        // The next stream's start is known only from the end of this one, so one failed cell drops
        // the whole entry.
        ok = false;
        break;
      }
      dec.out.resize(dec.target);
      cell.pixels = dec.out;
    }
    if (!ok) continue;

    // Needs the final dec.pos, because the key runs to the end of the last cell's stream. The same
    // bytes with another palette byte count as a new frame.
    const std::string_view key(reinterpret_cast<const char*>(file.data()) + R + 4, dec.pos - (R + 4));
    if (!seen.insert({key, uint8_t(e & 0xFF)}).second) continue;

    const std::array<Rgba, 32>* colours = nullptr;
    if (M > 0) {
      // A number past the last palette wraps: with M = 4, byte 6 picks palette 2.
      const uint32_t p = (e & 0xFF) < M ? (e & 0xFF) : (e & 0xFF) % M;
      if (!pal_ok[p]) continue;
      colours = &pal[p];
    }

    std::vector<Placement> places;
    const Cell* source = nullptr;
    for (const Cell& cell : cells) {
      int sx = 0, sy = 0;
      if (cell.has_pixels) {
        // Set before the placement tests, so a cell that is not placed itself can still serve the
        // cells after it.
        source = &cell;
      } else {
        if (source == nullptr) continue;
        sx = int(cell.desc & 0x0F) * 8;
        sy = int((cell.desc >> 4) & 7) * 8;
      }
      // The shown size in units of 8 pixels: 0x42 is 16 wide and 32 high. A zero width or height,
      // or a set sign bit, skips the cell.
      const int W = int8_t(uint8_t(cell.desc >> 8));
      if ((W & 0x0F) == 0 || W < 16) continue;
      const int vw = std::min(source->w - sx, (W & 0x0F) * 8);
      const int vh = std::min(source->h - sy, ((W >> 4) & 7) * 8);
      if (vw <= 0 || vh <= 0) continue;
      const int x = x0 + 2 * int8_t(uint8_t(cell.desc >> 16));
      const int y = y0 + 2 * int8_t(uint8_t(cell.desc >> 24));
      places.push_back({source, sx, sy, vw, vh, x, y});
    }
    if (places.empty()) continue;
    int minx = 0x40000000, miny = 0x40000000, maxx = -0x40000000, maxy = -0x40000000;
    for (const Placement& pl : places) {
      minx = std::min(minx, pl.x);
      miny = std::min(miny, pl.y);
      maxx = std::max(maxx, pl.x + pl.w);
      maxy = std::max(maxy, pl.y + pl.h);
    }
    const size_t bytes = size_t(maxx - minx) * size_t(maxy - miny) * 4;
    if (bytes > budget) continue;
    budget -= bytes;
    Image img;
    img.w = maxx - minx;
    img.h = maxy - miny;
    img.rgba.assign(size_t(img.w) * img.h * 4, 0);
    for (const Placement& pl : places) {
      for (int j = 0; j < pl.h; ++j)
        for (int i = 0; i < pl.w; ++i) {
          const int idx = pl.src->pixels[size_t(pl.sy + j) * pl.src->w + pl.sx + i] & 0x1F;
          if (idx == 0) continue;
          const Rgba col = colours ? (*colours)[size_t(idx)] : Rgba{0, 0, 0, 0};
          // Overwrites without blending, so later cells cover earlier ones, and a nonzero index
          // whose palette colour is clear erases what was there.
          std::memcpy(&img.rgba[(size_t(pl.y + j - miny) * img.w + (pl.x + i - minx)) * 4], col.data(), 4);
        }
    }
    // Moves the reference point into picture coordinates: minx = -12 gives ox = 12. It is negative
    // when the whole frame lies to the right of that point.
    img.ox = -minx;
    img.oy = -miny;
    out.frames[int(k) + 1] = std::move(img);
  }
  return true;
}

}  // namespace kr
