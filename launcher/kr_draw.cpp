// The launcher's drawing primitives: the texture cache, text with the disc's
// bitmap font, measuring and wrapping, framed panels, pictures that fill the
// stage, captions and the pointer areas of the frame being drawn.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>

#include "host/sdl/sdl_adapter.h"
#include "launcher/kr_launcher.h"

namespace kr {

namespace {

// One unit is four target pixels.
constexpr float kPx = 4.0f;
const Color kPanelDark{23, 14, 12, 255};

// The glyph cell of one code point: lower case shows with the upper-case
// glyph; anything the font lacks is drawn and measured as the space.
std::pair<int, int> glyph(const Font& f, char32_t c) {
  // Latin-1 small letters also sit 32 above their capitals (0xE9 becomes 0xC9). 0xF7 is the
  // division sign, which has no capital.
  if ((c >= U'a' && c <= U'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) c -= 32;
  auto it = f.cells.find(c);
  if (it == f.cells.end()) it = f.cells.find(U' ');
  // With no space glyph either, the width is 0: nothing is drawn, but text still advances by the
  // one-unit gap.
  if (it == f.cells.end()) return {0, 0};
  return it->second;
}

// A null or unknown colour name gives yellow. The cells' columns are valid for all three strips,
// so the choice does not affect the measuring.
const Image& strip_of(const Font& f, const char* colour) {
  if (colour != nullptr && std::strcmp(colour, "blue") == 0) return f.blue;
  if (colour != nullptr && std::strcmp(colour, "orange") == 0) return f.orange;
  return f.yellow;
}

// A float as an int, rounded toward zero and held inside the int range
// (NaN gives 0).
int clamp_int(double v) {
  // NaN must be caught first: it fails both range tests below, and converting it to int is
  // undefined.
  if (!(v == v)) return 0;
  if (v >= double(INT_MAX)) return INT_MAX;
  if (v <= double(INT_MIN)) return INT_MIN;
  return int(v);
}

}  // namespace

// The cache is keyed by the picture's address, not its contents. A picture must stay where it is
// while cached, and new pixels at the same address show only after the old entry is erased, as
// backdrop does. A failed creation is cached as null and not tried again.
sdl::Texture* App::texture(const Image& image) {
  auto it = textures.find(&image);
  if (it != textures.end()) return it->second;
  sdl::Texture* tex = sdl::CreateTexture(renderer, sdl::PIXELFORMAT_ABGR8888, sdl::TEXTUREACCESS_STATIC, image.w,
                                         image.h);
  if (tex != nullptr) {
    // UpdateTexture reads h rows of w * 4 bytes, so a shorter buffer is not uploaded.
    if (image.w > 0 && image.h > 0 && image.rgba.size() >= size_t(image.w) * size_t(image.h) * 4)
      sdl::UpdateTexture(tex, nullptr, image.rgba.data(), image.w * 4);
    sdl::SetTextureScaleMode(tex, sdl::SCALEMODE_NEAREST);
    sdl::SetTextureBlendMode(tex, sdl::BLENDMODE_BLEND);
  }
  textures[&image] = tex;
  return tex;
}

int App::text_width(const std::string& s, float scale) const {
  const Font& f = art.font;
  int64_t sum = 0;
  // Each glyph counts one column of gap and the last gap is taken off again: widths 7 and 5 give 8
  // + 6 - 1 = 13. With a total scale of 0.5 that is 6.5, rounded to 7. An empty string measures 0.
  for (char32_t c : utf32(s)) sum += int64_t(glyph(f, c).second) + 1;
  const int64_t n = sum < 1 ? 0 : sum - 1;
  return clamp_int(double(scale) * double(f.scale) * double(n) + 0.5);
}

// x is the left edge, the centre or the right edge of the line, depending on align; any other
// align value means left. Only centred text is rounded to a whole unit.
void App::text(const std::string& s, float x, float y, const char* colour, const char* align, float scale) {
  const Font& f = art.font;
  sdl::Texture* tex = texture(strip_of(f, colour));
  const int width = text_width(s, scale);
  const float k = scale * f.scale;
  float pen = x;
  if (align != nullptr && std::strcmp(align, "center") == 0) pen = std::roundf(x - float(width) * 0.5f);
  else if (align != nullptr && std::strcmp(align, "right") == 0) pen = x - float(width);
  const float H = float(f.line_h);
  for (char32_t c : utf32(s)) {
    const auto [gx, gw] = glyph(f, c);
    const sdl::FRect src{float(gx), 0.0f, float(gw), H};
    const sdl::FRect dst{kPx * pen, kPx * y, kPx * float(gw) * k, kPx * H * k};
    if (tex != nullptr && gw > 0) sdl::RenderTexture(renderer, tex, &src, &dst);
    // The same advance that text_width sums; the two must change together or centred and
    // right-aligned lines shift.
    pen += float(gw + 1) * k;
  }
}

// Explicit line breaks are kept and each line is wrapped by itself. A line that fits keeps its
// spacing; one that is split has its runs of blanks reduced to single spaces.
std::vector<std::string> App::wrap(const std::string& s, int max_w, float scale) const {
  std::vector<std::string> out;
  if (s.find('\n') != std::string::npos) {
    std::istringstream lines(s);
    std::string line;
    while (std::getline(lines, line))
      for (std::string& part : wrap(line, max_w, scale)) out.push_back(std::move(part));
    return out;
  }
  if (text_width(s, scale) <= max_w) return {s};
  std::istringstream words(s);
  std::string word, cur;
  while (words >> word) {
    if (cur.empty()) {
      cur = word;
    } else if (text_width(cur + " " + word, scale) > max_w) {
      // A word wider than max_w is not broken: it gets a line of its own and sticks out.
      out.push_back(cur);
      cur = word;
    } else {
      cur += " " + word;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

float App::text_block(const std::string& s, float y, const char* colour, int width, float scale) {
  const float F = art.font.scale, H = float(art.font.line_h);
  // Wraps at scale 1 against a widened limit: width 300 at scale 0.5 allows 600. A scale of 0 or
  // less would break the division, so it means no limit.
  const int limit = scale > 0.0f ? clamp_int(double(width) / double(scale)) : INT_MAX;
  const std::vector<std::string> lines = wrap(s, limit, 1.0f);
  float offset = 0.0f;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      // Bytes from 0x80 up belong to non-ASCII letters. A line that has one gets 18 units of
      // spacing above it instead of 15.
      const bool tall = std::any_of(lines[i].begin(), lines[i].end(), [](char c) { return uint8_t(c) >= 0x80; });
      offset += (tall ? 18.0f : 15.0f) * scale;
    }
    text(lines[i], 160.0f, y + offset, colour, "center", scale);
  }
  // The height used, from the top of the first line to the bottom of the last: three ASCII lines
  // at scale 1 with H * F = 12 give 15 + 15 + 12 = 42.
  return offset + scale * H * F;
}

// Takes units, not target pixels, and leaves its draw colour set on the renderer.
void App::fill(float x, float y, float w, float h, Color c) {
  sdl::SetRenderDrawColor(renderer, c.r, c.g, c.b, c.a);
  const sdl::FRect r{kPx * x, kPx * y, kPx * w, kPx * h};
  sdl::RenderFillRect(renderer, &r);
}

// Three fills from back to front: a dark rectangle 2 units larger on each side, the ring 1 unit
// larger, then the inside. The border therefore lies outside the given rectangle, and the ring's
// alpha is ignored.
void App::frame(float x, float y, float w, float h, Color ring) {
  fill(x - 2, y - 2, w + 4, h + 4, kPanelDark);
  fill(x - 1, y - 1, w + 2, h + 2, Color{ring.r, ring.g, ring.b, 255});
  fill(x, y, w, h, kPanelDark);
}

void App::cover(const Image& image, float anchor) {
  if (image.w < 1 || image.h < 1) return;
  sdl::Rect view{};
  const bool had = sdl::GetRenderViewport(renderer, &view);
  sdl::SetRenderViewport(renderer, nullptr);
  // The larger factor fills both directions, and what sticks out is cut. A 320 x 200 picture on a
  // stage 448 wide gets max(1.4, 1.28) = 1.4, so it is 280 high; anchor 0.5 puts its top at -12.
  // Anchor 0 keeps the top edge, 1 the bottom edge.
  const float f = std::max(stage_w / float(image.w), 256.0f / float(image.h));
  const float dw = float(image.w) * f, dh = float(image.h) * f;
  const sdl::FRect dst{(stage_w - dw) * 0.5f * kPx, anchor * (256.0f - dh) * kPx, dw * kPx, dh * kPx};
  sdl::RenderTextureRotated(renderer, texture(image), nullptr, &dst, 0.0, nullptr, sdl::FLIP_NONE);
  if (had) sdl::SetRenderViewport(renderer, &view);
}

void App::backdrop(const Image& image) {
  if (image.w < 1 || image.h < 1) return;
  // Without side room the picture alone is drawn, 320 x 256 units, inside the caller's viewport.
  if (stage_w <= 320.0f) {
    const sdl::FRect dst{0, 0, 1280, 1024};
    sdl::RenderTexture(renderer, texture(image), nullptr, &dst);
    return;
  }
  auto it = backdrops.find(&image);
  if (it == backdrops.end() || it->second.first.w < 1 || it->second.first.h < 1) {
    // The outer 48 columns on each side: 0-47 and 272-319 of a picture 320 wide.
    std::pair<Image, Image> strips{image.crop(0, 0, 48, image.h), image.crop(image.w - 48, 0, image.w, image.h)};
    if (it == backdrops.end()) {
      it = backdrops.emplace(&image, std::move(strips)).first;
    } else {
      // The strips keep their addresses: their old textures must go first.
      for (const Image* old : {&it->second.first, &it->second.second}) {
        auto t = textures.find(old);
        if (t == textures.end()) continue;
        if (t->second != nullptr) sdl::DestroyTexture(t->second);
        textures.erase(t);
      }
      it->second = std::move(strips);
    }
  }
  sdl::Texture* tex = texture(image);
  const Image& left = it->second.first;
  const Image& right = it->second.second;
  // A tint or blend that the caller set on the picture covers the strips too.
  sdl::BlendMode blend = sdl::BLENDMODE_BLEND;
  uint8_t r = 255, g = 255, b = 255;
  sdl::GetTextureBlendMode(tex, &blend);
  sdl::GetTextureColorMod(tex, &r, &g, &b);
  for (const Image* strip : {&left, &right}) {
    if (strip->w < 1 || strip->h < 1) continue;
    sdl::Texture* st = texture(*strip);
    sdl::SetTextureBlendMode(st, blend);
    sdl::SetTextureColorMod(st, r, g, b);
  }
  sdl::Rect view{};
  const bool had = sdl::GetRenderViewport(renderer, &view);
  // The side strips reach beyond the middle 320 units, so the viewport is opened to the whole
  // target and put back at the end.
  sdl::SetRenderViewport(renderer, nullptr);
  const sdl::FRect main{kPx * stage_x, 0, 1280, 1024};
  sdl::RenderTexture(renderer, tex, nullptr, &main);
  auto strip_at = [&](const Image& strip, float x, int index) {
    if (strip.w < 1 || strip.h < 1) return;
    const sdl::FRect dst{kPx * x, 0, 192, 1024};
    // Even copies are mirrored, so the one beside the picture repeats its edge column at the seam
    // and each further copy meets its neighbour on equal columns.
    sdl::RenderTextureRotated(renderer, texture(strip), nullptr, &dst, 0.0, nullptr,
                              index % 2 == 0 ? sdl::FLIP_HORIZONTAL : sdl::FLIP_NONE);
  };
  int index = 0;
  // Works outward from the picture until a copy would be wholly off the stage. With stage_x 64 the
  // left copies go to 16 and -32; the second is partly cut.
  for (float x = stage_x - 48.0f; x > -48.0f; x -= 48.0f) strip_at(left, x, index++);
  index = 0;
  for (float x = stage_x + 320.0f; x < stage_w; x += 48.0f) strip_at(right, x, index++);
  if (had) sdl::SetRenderViewport(renderer, &view);
}

void App::caption(const std::string& image_name, const std::string& text_key, float y) {
  auto it = art.captions.find(image_name);
  // The picture has its words drawn in, so it serves only while the chosen language is the art's
  // own; otherwise the text stands in for it.
  if (it != art.captions.end() && lang() == art_lang) {
    const Image& img = it->second;
    if (img.w >= 1 && img.h >= 1) {
      const sdl::FRect dst{kPx * std::roundf(float(320 - img.w) * 0.5f), kPx * y, kPx * float(img.w),
                           kPx * float(img.h)};
      sdl::RenderTexture(renderer, texture(img), nullptr, &dst);
    }
    return;
  }
  text_block(T(text_key), y, "yellow", 300, 1.0f);
}

void App::hit(float x, float y, float w, float h, std::function<void(App&)> hover, std::function<void(App&)> click) {
  Hit area;
  area.x = x;
  area.y = y;
  area.w = w;
  area.h = h;
  // Calling an empty std::function throws, so a missing handler becomes one that does nothing.
  area.hover = hover ? std::move(hover) : [](App&) {};
  area.click = click ? std::move(click) : [](App&) {};
  hits.push_back(std::move(area));
}

}  // namespace kr
