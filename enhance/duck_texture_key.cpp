// Replacements-folder keys: validation, the two name forms, and hashing.
#include "enhance/duck_texture_key.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace duck_pack {

// Turns replacement file names into keys and back, and computes the XXH3-64 hashes those keys are
// compared with. Parsing splits a name into fields, fills a temporary key and passes it through
// valid_key, the same gate the formatter uses, so a key outside the accepted ranges is neither
// produced nor printed. Rectangle and palette hashes both stream through WordHasher, which feeds
// words as bytes in a fixed order. Nothing is kept between calls, and refused input is reported as
// 0, false or an empty string.
WordHasher::WordHasher() { XXH3_64bits_reset(&state_); }
WordHasher::~WordHasher() = default;

// Staging holds 1,024 words, so 2,500 words go in as chunks of 1,024, 1,024 and 452. Chunk
// boundaries do not affect a streaming hash, so the digest depends only on the word sequence.
void WordHasher::update(const uint16_t* words, size_t count) {
  while (count > 0) {
    const size_t n = std::min<size_t>(count, sizeof staging_ / 2);
    for (size_t i = 0; i < n; ++i) {
      // Shifting puts the low byte first whatever the host's byte order: 0x1234 is fed as 0x34,
      // 0x12.
      staging_[2 * i] = static_cast<uint8_t>(words[i]);
      staging_[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
    XXH3_64bits_update(&state_, staging_, n * 2);
    words += n;
    count -= n;
  }
}

uint64_t WordHasher::digest() { return XXH3_64bits_digest(&state_); }

bool valid_key(const DuckTextureKey& k) {
  if (k.kind > 1 || k.mode > 2 || k.semi_transparent > 1) return false;
  if (k.region_width < 1 || k.region_width > 1024 || k.region_height < 1 || k.region_height > 512) return false;
  if (k.part_width < 1 || k.part_height < 1) return false;
  const uint32_t t = texels_per_word(k.mode);
  // part_x and part_width count texels, while hashing and matching work in whole words, so both
  // must be multiples of t. In mode 0 (t = 4) a part_x of 8 passes and 6 fails. Later divisions by
  // t are exact because of this.
  if (k.part_x % t != 0 || k.part_width % t != 0) return false;
  // region_width is in words, hence the factor t: a 64-word region in mode 0 spans 256 texels.
  // Widening to 32 bits keeps the sum from wrapping.
  if (static_cast<uint32_t>(k.part_x) + k.part_width > static_cast<uint32_t>(k.region_width) * t) return false;
  if (static_cast<uint32_t>(k.part_y) + k.part_height > k.region_height) return false;
  if (k.kind == 1) {
    if (k.region_height != 256 || k.region_width != page_words(k.mode)) return false;
    if (static_cast<uint32_t>(k.part_x) + k.part_width > 256) return false;
  }
  if (k.mode < 2) {
    if (k.clut_first > k.clut_last) return false;
    if (k.mode == 0 && k.clut_last > 15) return false;
  } else if (k.clut_hash != 0 || k.clut_first != 0 || k.clut_last != 0) {
    // The formatter leaves the palette fields out in mode 2, so nonzero values here would let two
    // different keys share one name.
    return false;
  }
  return true;
}

std::string stem(const DuckTextureKey& key) {
  char buffer[kNameBuffer];
  if (duck_texture_format_name(&key, buffer, sizeof buffer) == 0) return std::string();
  return std::string(buffer);
}

bool image_extension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

bool query_rect(const HdTextureDrawQuery* q, Rect* rect) {
  if (q == nullptr || q->vram == nullptr || q->vram_halfwords < kVramWords || q->mode > 2 || q->u_min > q->u_max ||
      q->v_min > q->v_max || q->page_x % 64 != 0 || q->page_x >= 1024 || (q->page_y != 0 && q->page_y != 256) ||
      q->page_x + page_words(q->mode) > 1024)
    return false;
  const uint32_t shift = 2 - q->mode;
  // The u bounds are inclusive texels and are converted to words before subtracting, so partly
  // used words count in full. In mode 0 with page_x 320 and u from 5 to 10, x is 320 + 1 = 321 and
  // the width is 2 - 1 + 1 = 2.
  Rect r{q->page_x + (static_cast<uint32_t>(q->u_min) >> shift), static_cast<uint32_t>(q->page_y) + q->v_min,
         (static_cast<uint32_t>(q->u_max) >> shift) - (static_cast<uint32_t>(q->u_min) >> shift) + 1,
         static_cast<uint32_t>(q->v_max) - q->v_min + 1};
  if (r.x + r.width > 1024 || r.y + r.height > 512) return false;
  if (rect != nullptr) *rect = r;
  return true;
}

// A result of 0 does not by itself mean failure, since mode 2 returns 0 with *applies true.
// Callers have to test *applies first.
uint64_t palette_hash(const HdTextureDrawQuery* q, uint32_t first, uint32_t last, bool* applies) {
  *applies = false;
  if (q == nullptr) return 0;
  if (q->mode == 2) {
    *applies = true;
    return 0;
  }
  if (q->vram == nullptr || q->vram_halfwords < kVramWords) return 0;
  const uint32_t n = q->mode == 0 ? 16 : 256;
  if (first > last || last >= n || q->clut_x >= 1024 || q->clut_x % 16 != 0 || q->clut_y >= 512) return 0;
  uint32_t count;
  if (first == 0 && last == n - 1) {
    // A full palette is cut at the right edge of VRAM: 256 entries at clut_x 832 hash only 192
    // words. A partial range is not cut but refused when its last index passes column 1023.
    count = std::min<uint32_t>(n, 1024 - q->clut_x);
  } else {
    if (q->clut_x + last > 1023) return 0;
    count = last - first + 1;
  }
  // The hashed words start at the CLUT's first word whatever the range's
  // first index is: names written by dumps are hashed the same way.
  *applies = true;
  return duck_texture_hash_words_le(q->vram + static_cast<size_t>(q->clut_y) * 1024 + q->clut_x, count);
}

namespace {

bool parse_u64_hex(const std::string& s, uint64_t* out) {
  if (s.empty() || s.size() > 16) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  *out = v;
  return true;
}

bool parse_dec(const std::string& s, uint64_t limit, uint64_t* out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit keeps v within limit before the next multiplication, so a long
    // string cannot overflow 64 bits with the limits used here. Against 65535, "70000" passes as
    // 7000 and fails on its last digit.
    if (v > limit) return false;
  }
  *out = v;
  return true;
}

bool parse_u16(const std::string& s, uint16_t* out) {
  uint64_t v = 0;
  if (!parse_dec(s, 65535, &v)) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

bool dimensions(const std::string& s, uint16_t* w, uint16_t* h) {
  const size_t x = s.find('x');
  if (x == std::string::npos || s.find('x', x + 1) != std::string::npos) return false;
  if (!parse_u16(s.substr(0, x), w) || !parse_u16(s.substr(x + 1), h)) return false;
  return *w != 0 && *h != 0;
}

}  // namespace

}  // namespace duck_pack

using namespace duck_pack;

extern "C" {

int duck_texture_parse_name(const char* name_text, DuckTextureKey* out) {
  if (name_text == nullptr || out == nullptr) return 0;
  const size_t length = std::strlen(name_text);
  if (length > kNameBuffer) return 0;
  std::string name(name_text, length);
  if (name.find_first_of("/\\") != std::string::npos) return 0;
  if (name.find('.') != std::string::npos) {
    if (!image_extension(name)) return 0;
    name.resize(name.find('.'));
  }
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t dash = name.find('-', start);
    fields.push_back(name.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  if (fields.size() != 7 && fields.size() != 10) return 0;
  DuckTextureKey k{};
  if (fields[0] == "texupload")
    k.kind = 0;
  else if (fields[0] == "texpage")
    k.kind = 1;
  else
    return 0;
  std::string mode = fields[1];
  if (mode.size() > 2 && mode.compare(0, 2, "ST") == 0) {
    k.semi_transparent = 1;
    mode = mode.substr(2);
  }
  if (mode == "P4")
    k.mode = 0;
  else if (mode == "P8")
    k.mode = 1;
  else if (mode == "C16")
    k.mode = 2;
  else
    return 0;
  if (fields[2].size() != 16 || !parse_u64_hex(fields[2], &k.texel_hash)) return 0;
  size_t next;
  if (k.mode < 2) {
    // Modes 0 and 1 carry a second hash and a trailing palette range, 10 fields in all; mode 2 has
    // neither and takes 7. In both layouts next ends up at the region size.
    if (fields.size() != 10 || fields[3].size() != 16 || !parse_u64_hex(fields[3], &k.clut_hash)) return 0;
    next = 4;
  } else {
    if (fields.size() != 7) return 0;
    next = 3;
  }
  if (!dimensions(fields[next], &k.region_width, &k.region_height)) return 0;
  if (!parse_u16(fields[next + 1], &k.part_x) || !parse_u16(fields[next + 2], &k.part_y)) return 0;
  if (!dimensions(fields[next + 3], &k.part_width, &k.part_height)) return 0;
  if (k.mode < 2) {
    const std::string& first = fields[next + 4];
    uint64_t lo = 0, hi = 0;
    if (first.empty() || first[0] != 'P' || !parse_dec(first.substr(1), 0xFFFFFFFFull, &lo) ||
        !parse_dec(fields[next + 5], 0xFFFFFFFFull, &hi) || lo > 255 || hi > 255)
      return 0;
    k.clut_first = static_cast<uint8_t>(lo);
    k.clut_last = static_cast<uint8_t>(hi);
  }
  // The whole key is checked before *out is written, so a refused name leaves the caller's key as
  // it was.
  if (!valid_key(k)) return 0;
  *out = k;
  return 1;
}

int duck_texture_format_name(const DuckTextureKey* k, char* buffer, size_t size) {
  if (k == nullptr || buffer == nullptr || size == 0 || !valid_key(*k)) return 0;
  static const char* const kinds[2] = {"texupload", "texpage"};
  static const char* const modes[3] = {"P4", "P8", "C16"};
  int n;
  if (k->mode < 2)
    n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%016llX-%ux%u-%u-%u-%ux%u-P%u-%u", kinds[k->kind],
                      k->semi_transparent ? "ST" : "", modes[k->mode], static_cast<unsigned long long>(k->texel_hash),
                      static_cast<unsigned long long>(k->clut_hash), k->region_width, k->region_height, k->part_x,
                      k->part_y, k->part_width, k->part_height, k->clut_first, k->clut_last);
  else
    n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%ux%u-%u-%u-%ux%u", kinds[k->kind],
                      k->semi_transparent ? "ST" : "", modes[k->mode], static_cast<unsigned long long>(k->texel_hash),
                      k->region_width, k->region_height, k->part_x, k->part_y, k->part_width, k->part_height);
  // snprintf returns the length it needed without the NUL, so n equal to size already means a
  // cut-off name: 84 characters need a size of 85. After a 0 from here the buffer may hold
  // truncated text.
  return n >= 0 && static_cast<size_t>(n) < size ? 1 : 0;
}

uint64_t duck_texture_hash_rect(const uint16_t* vram, size_t length, uint16_t x, uint16_t y, uint16_t width,
                                uint16_t height) {
  if (vram == nullptr || length < kVramWords || width == 0 || height == 0 ||
      static_cast<uint32_t>(x) + width > 1024 || static_cast<uint32_t>(y) + height > 512)
    return 0;
  WordHasher h;
  // Rows lie 1,024 words apart, so each is fed separately. The digest equals that of the rows
  // packed back to back and does not encode the rectangle's shape.
  for (uint32_t r = 0; r < height; ++r) h.update(vram + static_cast<size_t>(y + r) * 1024 + x, width);
  return h.digest();
}

uint64_t duck_texture_hash_words_le(const uint16_t* words, size_t count) {
  // A null pointer is accepted with a count of zero, which yields the XXH3 digest of empty input
  // rather than 0.
  if (count > kVramWords || (words == nullptr && count != 0)) return 0;
  WordHasher h;
  if (count != 0) h.update(words, count);
  return h.digest();
}

}  // extern "C"
