// Disc art: every picture, figure, lettering image, the logo and the font
// the launcher draws, read from the player's disc of the current release.
#include <algorithm>
#include <cstdio>

#include "launcher/kr_launcher.h"

namespace kr {

namespace {

// Why a file of the art cannot be had: a disc that holds it but cannot give
// it (a cut image, a sector that does not read) says so; otherwise (the file
// is missing or is not what the game holds there) the reason is `otherwise`.
std::string unreadable(Disc& disc, const std::string& file, const char* otherwise) {
  // read_failure has its own text for a file that is not on the disc, so the entry is looked up
  // first to let `otherwise` stand for that case.
  const std::string why = disc.entries.count(file) != 0 ? disc.read_failure(file) : std::string();
  return why.empty() ? otherwise : why;
}

constexpr const char* kNotKorvalen = "this is not the Korvalen disc";

bool load_picture(Disc& disc, const std::string& file, size_t index, Image& out) {
  Bytes data;
  if (!disc.read(file, data) || data.empty()) return false;
  std::vector<Image> pics = decode_fullscreen(data);
  if (index >= pics.size()) return false;
  out = std::move(pics[index]);
  return true;
}

bool load_sprites(Disc& disc, const std::string& file, const Bytes& engine, uint32_t table, SpriteFrames& out,
                  std::string* err) {
  Bytes data;
  if (!disc.read(file, data)) {
    if (err) *err = unreadable(disc, file, "");
    return false;
  }
  return decode_sprites(data, engine, table, out, err);
}

void take_tall_frames(const SpriteFrames& sf, std::vector<Image>& frames, std::vector<int>& ids) {
  for (const auto& [n, img] : sf.frames)
    if (img.h >= 120) {
      frames.push_back(img);
      ids.push_back(n);
    }
}

const Image* frame(const SpriteFrames& sf, int n) {
  auto it = sf.frames.find(n);
  return it == sf.frames.end() ? nullptr : &it->second;
}

const Release& release_row(const std::string& id) {
  for (const Release& r : kReleases)
    if (id == r.id) return r;
  return kReleases[0];
}

}  // namespace

// The five pictures, the engine file, the seven sprite files, the strip and its font are required,
// and the first failure ends the load. Frescoes, sky, splash and single sprite frames may be
// absent. On false, art can be partly filled, so the caller passes a fresh one.
bool load_art(Disc& disc, const Ctx& ctx, const std::string& id, Art& art, std::string* err) {
  const Release& row = release_row(id);
  static const std::pair<const char*, std::pair<const char*, size_t>> kPictures[5] = {
      {"menu", {"TI/TME.0", 0}}, {"room", {"TI/TPS.0", 0}}, {"beams", {"TI/TPS.0", 1}},
      {"plaster", {"TI/T03.0", 0}}, {"plaster2", {"TI/T02.0", 0}},
  };
  for (const auto& [name, src] : kPictures)
    if (!load_picture(disc, src.first, src.second, art.images[name])) {
      if (err) *err = unreadable(disc, src.first, kNotKorvalen);
      return false;
    }
  // The results are ignored: a fresco that cannot be loaded leaves an empty image under its
  // number, because operator[] has already made the entry.
  for (int n = 1; n <= 11; ++n)
    load_picture(disc, "TI/TSE" + std::to_string(n) + ".0", 0, art.frescoes[std::to_string(n)]);
  Bytes engine;
  if (!disc.read("EX/ENGINE1.", engine)) {
    if (err) *err = unreadable(disc, "EX/ENGINE1.", kNotKorvalen);
    return false;
  }
  static const char* const kSprites[7] = {"SD4/S4.1", "SD4/S4.2", "SD4/S4.3", "SD4/S4.5",
                                          "SD4/S4.8", "SD4/S4.15", "SD4/S4.16"};
  SpriteFrames sf[7];
  for (int i = 0; i < 7; ++i)
    if (!load_sprites(disc, kSprites[i], engine, row.dist_table, sf[i], err)) return false;
  // The index is the position in kSprites, not the number in the file name: sf[3] is SD4/S4.5 and
  // sf[6] is SD4/S4.16.
  const SpriteFrames &s1 = sf[0], &s2 = sf[1], &s3 = sf[2], &s5 = sf[3], &s8 = sf[4], &s15 = sf[5], &s16 = sf[6];

  for (int n = 2; n <= 5; ++n)
    if (const Image* f = frame(s1, n)) art.menu_pictures.push_back(*f);
  take_tall_frames(s5, art.figure1_frames, art.figure1_ids);
  take_tall_frames(s8, art.figure2_frames, art.figure2_ids);
  take_tall_frames(s15, art.figure3_frames, art.figure3_ids);
  // The first frame in the order is skipped and at most 24 follow: 30 entries give positions 1 to
  // 24, 10 entries give 1 to 9.
  const std::vector<int> order3 = s3.order();
  if (order3.size() >= 2)
    for (size_t i = 1; i < order3.size() && i <= 24; ++i) art.level_figure.push_back(s3.frames.at(order3[i]));

  auto caption = [](std::map<std::string, Image>& into, const std::string& name, const SpriteFrames& s, int n) {
    if (const Image* f = frame(s, n)) into[name] = f->crop_alpha();
  };
  caption(art.captions, "load", s16, 1);
  caption(art.captions, "empty", s16, 31);
  caption(art.captions, "load_help", s16, 35);
  caption(art.captions, "back_help", s2, 1);
  // The names skip "4" while the frames run on without a gap, so they pair by position: "5" at
  // index 3 is frame 19, "11" at index 9 is frame 25.
  static const char* const kLevels[10] = {"1", "2", "3", "5", "6", "7", "8", "9", "10", "11"};
  for (int i = 0; i < 10; ++i) caption(art.level_titles, kLevels[i], s16, 16 + i);

  load_picture(disc, "TI/LSG.0", 0, art.images["sky"]);
  art.logo = cut_logo(art.images["menu"], &art.logo_x, &art.logo_y);
  art.shadow = logo_shadow(art.logo);

  {
    SpriteFrames splash;
    if (load_sprites(disc, "SD1/S1.48", engine, row.dist_table, splash, nullptr)) {
      for (int n = 6; n <= 13; ++n)
        if (const Image* f = frame(splash, n)) art.splash_a.push_back(*f);
      for (int n = 54; n <= 61; ++n)
        if (const Image* f = frame(splash, n)) art.splash_b.push_back(*f);
    }
  }

  Bytes strip;
  if (!disc.read("STP/STP1.", strip)) {
    if (err) *err = unreadable(disc, "STP/STP1.", "");
    return false;
  }
  if (!build_font(strip, art.font, err, id)) return false;

  // The font from the SCES-04473 disc replaces the release's own when that disc can be found and
  // read. It is built in de_font first, so a failure at any step leaves the font built above in
  // place.
  if (id != "SCES-04473") {
    const fs::path de = find_disc(ctx, "SCES-04473");
    if (!de.empty()) {
      Disc other;
      Bytes de_strip;
      Font de_font;
      if (other.open(de, err) && other.read("STP/STP1.", de_strip) && build_font(de_strip, de_font, err, "SCES-04473"))
        art.font = std::move(de_font);
    }
  }
  return true;
}

// Without a disc for the current release, the first release in kReleases order whose disc is found
// supplies the art. When none is found, the result is false and the reason stays empty.
bool App::load_disc_art(std::string* why) {
  if (why != nullptr) why->clear();
  fs::path path = disc;
  std::string id = release;
  if (path.empty()) {
    for (const Release& r : kReleases) {
      path = find_disc(*this, r.id);
      if (!path.empty()) {
        id = r.id;
        break;
      }
    }
    if (path.empty()) return false;
  }
  return load_disc_art_from(path, id, why);
}

// Builds the new art in a local object and moves it in once complete, so a failed load keeps the
// current art and serial. art_lang follows the disc that was read, which may not be the current
// release.
bool App::load_disc_art_from(const fs::path& path, const std::string& id, std::string* why) {
  std::string err;
  Disc d;
  Art fresh;
  if (!d.open(path, &err) || !load_art(d, *this, id, fresh, &err)) {
    std::fprintf(stderr, "launcher: no art from %s: %s\n", path.string().c_str(), err.c_str());
    if (why != nullptr) *why = err;
    return false;
  }
  drop_textures();
  art = std::move(fresh);
  ++art_serial;
  art_lang = release_row(id).lang;
  return true;
}

// Picks the logo out by colour in a fixed window of 220 x 92 pixels; x and y receive its position
// in the full picture. A picture too small for the window gives an empty image and leaves x and y
// unwritten.
Image cut_logo(const Image& picture, int* x, int* y) {
  if (picture.w < 270 || picture.h < 94) return Image();
  Image area = picture.crop(50, 2, 270, 94);
  const int W = area.w, H = area.h;
  std::vector<uint8_t> mask(size_t(W) * H, 0);
  for (int i = 0; i < W * H; ++i) {
    const int r = area.rgba[size_t(i) * 4], g = area.rgba[size_t(i) * 4 + 1], b = area.rgba[size_t(i) * 4 + 2];
    const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
    // Keeps bright, strongly coloured pixels, whose channel spread exceeds 55% of the largest
    // channel. (200, 80, 40) passes with 16000 > 11000; the near-grey (200, 200, 180) fails with
    // 2000.
    mask[size_t(i)] = mx >= 103 && (mx - mn) * 100 > mx * 55;
  }
  // 8-connected components; small ones and those wholly inside the top-left
  // 45 x 30 corner are not part of the logo.
  std::vector<int> comp(size_t(W) * H, -1);
  std::vector<int> stack, members;
  for (int start = 0; start < W * H; ++start) {
    if (!mask[size_t(start)] || comp[size_t(start)] >= 0) continue;
    members.clear();
    stack.assign(1, start);
    comp[size_t(start)] = start;
    int maxx = 0, maxy = 0;
    while (!stack.empty()) {
      const int p = stack.back();
      stack.pop_back();
      members.push_back(p);
      const int px = p % W, py = p / W;
      maxx = std::max(maxx, px);
      maxy = std::max(maxy, py);
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = px + dx, ny = py + dy;
          if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
          const int q = ny * W + nx;
          if (mask[size_t(q)] && comp[size_t(q)] < 0) {
            // Marked when pushed, not when popped, so that a pixel with several neighbours in the
            // component enters the stack once.
            comp[size_t(q)] = start;
            stack.push_back(q);
          }
        }
    }
    // Coordinates start at 0, so the maxima alone show whether a component lies inside the corner.
    // One that reaches column 45 or row 30 stays if it has at least 40 pixels.
    if (members.size() < 40 || (maxx <= 44 && maxy <= 29))
      for (int m : members) mask[size_t(m)] = 0;
  }
  // The bounds come from the same mask as the alpha, so they match what crop_alpha trims: a first
  // column of 12 and a first row of 5 give x = 62 and y = 7.
  int minx = W, miny = H;
  for (int i = 0; i < W * H; ++i) {
    area.rgba[size_t(i) * 4 + 3] = mask[size_t(i)] ? 255 : 0;
    if (mask[size_t(i)]) {
      minx = std::min(minx, i % W);
      miny = std::min(miny, i / W);
    }
  }
  *x = 50 + minx;
  *y = 2 + miny;
  return area.crop_alpha();
}

// Each opaque logo pixel stamps a 3 x 3 block centred 4 pixels right and down, which thickens the
// shape by a pixel and centres it in the larger canvas. The last stamped column is logo.w + 4,
// inside the width of logo.w + 8, so the stamp needs no bounds check.
Image logo_shadow(const Image& logo) {
  if (logo.w == 0 || logo.h == 0) return Image();
  const int W = logo.w + 8, H = logo.h + 8;
  std::vector<float> f(size_t(W) * H, 0.0f);
  for (int y = 0; y < logo.h; ++y)
    for (int x = 0; x < logo.w; ++x)
      if (logo.rgba[(size_t(y) * logo.w + x) * 4 + 3] != 0)
        for (int yy = y + 3; yy <= y + 5; ++yy)
          for (int xx = x + 3; xx <= x + 5; ++xx) f[size_t(yy) * W + xx] = 1.0f;
  std::vector<float> tmp(f.size());
  // Averages 5 pixels along one axis. Dividing by the samples inside the image keeps the borders
  // from fading: column 0 averages 3. The result goes to tmp because later pixels still need their
  // unblurred neighbours.
  auto blur = [&](bool rows) {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        float sum = 0;
        int n = 0;
        for (int d = -2; d <= 2; ++d) {
          const int xx = rows ? x + d : x, yy = rows ? y : y + d;
          if (xx < 0 || yy < 0 || xx >= W || yy >= H) continue;
          sum += f[size_t(yy) * W + xx];
          ++n;
        }
        tmp[size_t(y) * W + x] = sum / float(n);
      }
    f.swap(tmp);
  };
  for (int pass = 0; pass < 2; ++pass) {
    blur(true);
    blur(false);
  }
  Image s;
  s.w = W;
  s.h = H;
  s.rgba.resize(size_t(W) * H * 4);
  for (size_t i = 0; i < f.size(); ++i) {
    s.rgba[i * 4] = 42;
    s.rgba[i * 4 + 1] = 14;
    s.rgba[i * 4 + 2] = 4;
    // Coverage becomes alpha with a ceiling of 160, so the shadow is translucent even at its
    // densest; a coverage of 0.5 gives 80.
    s.rgba[i * 4 + 3] = uint8_t(std::min(f[i], 1.0f) * 160);
  }
  return s;
}

}  // namespace kr
