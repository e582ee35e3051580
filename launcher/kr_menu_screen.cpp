// The main menu: the disc's menu background and figures (or the HD pack's
// redrawn frames), the four entries as the game's own menu picture or as
// text, the donate button, the start level banner and the status line.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "enhance/texture_image.h"
#include "host/sdl/sdl_adapter.h"
#include "launcher/kr_hd.h"
#include "launcher/kr_screens.h"

#ifndef VELK_DONATE_URL
// Draws the main menu in layers and turns keys and pointer into one selection, sel, where 0 to 3
// are the entries and 4 is the donate button. key and the hover areas move sel, and activate acts
// on it. The figures' frames follow from the time since app.t0, and next_change tells the loop
// when the next one is due. Textures are cached by the address of their Image, so code that
// replaces or frees a picture drops its texture first.
#define VELK_DONATE_URL "https://www.paypal.com/donate"
#endif

namespace kr {

const char* const kDonateUrl = VELK_DONATE_URL;

MainMenu g_main;

namespace {

constexpr uint64_t kHdFrameBudget = uint64_t(64) << 20;

// Has to run while the image is still at its address; a later image at the same address would
// otherwise find the old texture. An image without a texture is left alone.
void drop_texture(App& app, const Image* image) {
  auto it = app.textures.find(image);
  if (it == app.textures.end()) return;
  if (it->second != nullptr) sdl::DestroyTexture(it->second);
  app.textures.erase(it);
}

void open_donate_page() {
  if (!sdl::OpenURL(kDonateUrl)) std::fprintf(stderr, "launcher: cannot open %s: %s\n", kDonateUrl, sdl::GetError());
}

// Converting a double outside int's range is undefined in C++, so it is clamped first: 1e12 gives
// INT_MAX, NaN gives 0 and 41.9 is cut to 41.
int to_int(double v) {
  if (!(v == v)) return 0;
  if (v >= double(INT_MAX)) return INT_MAX;
  if (v <= double(INT_MIN)) return INT_MIN;
  return int(v);
}

}  // namespace

// Built on the first call and kept, so its address, the key of its cached texture, stays the same.
const Image& paypal_icon() {
  static Image img;
  if (img.w == 0) {
    static const char* const P[12] = {"######..", "#######.", "##...##.", "##...##.", "##...##.", "#######.",
                                      "######..", "##......", "##......", "##......", "##......", "##......"};
    img.w = 11;
    img.h = 15;
    img.rgba.assign(size_t(11) * 15 * 4, 0);
    // The 8 x 12 pattern just fits the 11 x 15 image at offsets up to 3 (3 + 8 = 11, 3 + 12 = 15);
    // a larger offset would write outside it.
    auto letter = [](int c0, int r0, uint8_t r, uint8_t g, uint8_t b) {
      for (int row = 0; row < 12; ++row)
        for (int col = 0; col < 8; ++col) {
          if (P[row][col] != '#') continue;
          const size_t at = (size_t(r0 + row) * 11 + size_t(c0 + col)) * 4;
          img.rgba[at] = r;
          img.rgba[at + 1] = g;
          img.rgba[at + 2] = b;
          img.rgba[at + 3] = 255;
        }
    };
    letter(3, 0, 0, 48, 135);
    // Drawn second, so it covers the first letter where the two overlap.
    letter(0, 3, 0, 156, 222);
  }
  return img;
}

// Rounds to whole minutes and shows at least one: 20 s gives "1 MIN", 5400 s gives "1:30 H". 3570
// s rounds up to 60 minutes and so already reads "1:00 H".
std::string eta_text(int64_t eta_seconds) {
  const long minutes = std::lround(double(eta_seconds) / 60.0);
  const long shown = std::max(minutes, 1L);
  char buf[32];
  if (minutes > 59) std::snprintf(buf, sizeof buf, "%ld:%02ld H", shown / 60, shown % 60);
  else std::snprintf(buf, sizeof buf, "%ld MIN", shown);
  return buf;
}

std::string hd_status_line(const App& app, const HdStatus& hd) {
  const std::string p = std::to_string(to_int(hd.fraction * 100.0));
  // A negative eta means no estimate, and the build phase then falls through to the plain setup
  // line.
  if (hd.phase == "build" && hd.eta >= 0) return app.T("hd_progress", {{"p", p}, {"eta", eta_text(hd.eta)}});
  if (hd.phase == "wifi") return app.T("touch.hd_wifi", {{"p", p}});
  if (hd.phase == "download" || hd.phase == "install") return app.T("hd_download", {{"p", p}});
  return app.T("hd_setup", {{"p", p}});
}

MainMenu::~MainMenu() {}

void MainMenu::key(App& app, Key k) {
  // Five places in a ring; adding 4 is one step back, so Up from 0 lands on the donate button.
  if (k == Key::Down) sel = (sel + 1) % 5;
  else if (k == Key::Up) sel = (sel + 4) % 5;
  else if (k == Key::Ok) activate(app);
}

void MainMenu::activate(App& app) {
  switch (sel) {
    case 0: app.play(-1); break;
    case 1: app.go(&g_levels); break;
    case 2: app.go(&g_options); break;
    case 3:
      // The load screen draws app.states as it finds it, so the list is read again before the
      // switch.
      app.refresh_states();
      app.go(&g_load);
      break;
    case 4: open_donate_page(); break;
    default: break;
  }
}

// The frame depends on the clock and not on a count of draws, so extra redraws do not speed the
// figure up. At 7 frames a second, 1000 ms in, step is 7.
void MainMenu::draw_figure(App& app, const std::vector<Image>& frames, float x, float y, float fps, bool mirrored,
                           int phase) {
  if (frames.empty()) return;
  const int64_t n = int64_t(frames.size());
  const uint64_t now = screens_ticks();
  const uint64_t t = now >= app.t0 ? now - app.t0 : 0;
  const int64_t step = int64_t(double(fps) * double(t) / 1000.0);
  // With 8 frames, step 7 and phase 3 this is (7 + 3 + 8) % 8 = 2. The added n keeps a negative
  // phase in range.
  const size_t i = size_t(((step % n) + phase % n + n) % n);
  const Image& f = frames[i];
  const Image& f0 = frames[0];
  auto hd = app.art.hd_frames.find(&f);
  // Only the pixels are swapped: size and offsets still come from the disc frame, so both kinds
  // take up the same place.
  const Image& picture = hd != app.art.hd_frames.end() ? hd->second : f;
  const float dy = float(f.oy - f0.oy);
  // Offsets count from frame 0 to hold the anchor still; mirrored, they are measured from the
  // right edge. If the width grows from 40 to 44 with ox unchanged, the mirrored dx is 4 and the
  // plain one 0.
  const float dx = mirrored ? float((f.w - f.ox) - (f0.w - f0.ox)) : float(f.ox - f0.ox);
  const float px = x - dx, py = y - dy;
  if (picture.w < 1 || picture.h < 1) return;
  if (app.stage_x == 0.0f) {
    draw_image(app, picture, px, py, float(f.w), float(f.h), mirrored);
    return;
  }
  sdl::Rect view{};
  const bool had = sdl::GetRenderViewport(app.renderer, &view);
  // On a wide stage the figures move out past the centred 320 units, where the loop's viewport
  // would clip them. The whole target is used instead, with stage_x added by hand, and the
  // viewport is put back afterwards.
  sdl::SetRenderViewport(app.renderer, nullptr);
  // With stage_x = 60, a figure at 40 is drawn at 60 + 40 - 33 = 67 and one at 224 at 60 + 224 +
  // 33 = 317.
  const float spread = px < 160.0f ? -0.55f * app.stage_x : 0.55f * app.stage_x;
  draw_image(app, picture, app.stage_x + px + spread, py, float(f.w), float(f.h), mirrored);
  if (had) sdl::SetRenderViewport(app.renderer, &view);
}

// The rates must match those render passes to draw_figure, or frames appear late or are redrawn
// for nothing. The phase does not matter here: it shifts which frame shows, not when it changes.
uint64_t MainMenu::next_change(App& app, uint64_t t) {
  const Art& art = app.art;
  return std::min({next_frame_at(art.figure1_frames.size(), 7, t), next_frame_at(art.figure2_frames.size(), 6, t),
                   next_frame_at(art.figure3_frames.size(), 7, t), next_frame_at(art.figure1_frames.size(), 5, t)});
}

void MainMenu::load_hd_menu_frames(App& app, const fs::path& folder, const std::string& name,
                                   const std::vector<Image>& frames, const std::vector<int>& numbers) {
  // frames[i] belongs to numbers[i]. A file that is missing, undecodable or of the wrong size is
  // skipped, and that frame keeps its disc picture.
  for (size_t i = 0; i < frames.size() && i < numbers.size(); ++i) {
    char file[16];
    std::snprintf(file, sizeof file, "f%04d.png", numbers[i]);
    const std::string bytes = read_text(folder / name / file, kTextureImageMaxEncoded + 1);
    if (bytes.empty()) continue;
    DecodedTextureImage decoded;
    std::string error;
    if (!texture_image_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kHdFrameBudget,
                              &decoded, &error))
      continue;
    const Image& f = frames[i];
    // Exactly four times the disc frame, matching the stage's 4 pixels a unit: a 40 x 64 frame
    // needs 160 x 256.
    if (int64_t(decoded.width) != 4 * int64_t(f.w) || int64_t(decoded.height) != 4 * int64_t(f.h)) continue;
    Image hd;
    hd.w = int(decoded.width);
    hd.h = int(decoded.height);
    hd.rgba = std::move(decoded.pixels);
    // A replaced picture gets a new texture: the old one goes first.
    auto old = app.art.hd_frames.find(&f);
    if (old != app.art.hd_frames.end()) drop_texture(app, &old->second);
    // The key is the frame's address inside the art's vector, so an entry is only good while that
    // vector keeps its elements in place.
    app.art.hd_frames[&f] = std::move(hd);
  }
}

void MainMenu::render(App& app) {
  Art& art = app.art;
  if (auto m = art.images.find("menu"); m != art.images.end()) app.backdrop(m->second);

  // The HD pack's redrawn figures, loaded again whenever the hero style or
  // the pack folder changes.
  const std::string style = hero_style(app);
  const std::string hd_key = style + "|" + pack_base(app).string();
  if (hd_key != art.hd_frames_key) {
    for (auto& [frame, picture] : art.hd_frames) drop_texture(app, &picture);
    // Recorded before loading, so a pack with missing files is not searched again on every draw.
    art.hd_frames_key = hd_key;
    art.hd_frames.clear();
    if (style == "redraw") {
      const fs::path folder = pack_base(app) / "variants" / "hero-redraw" / "launcher" / "SD4";
      load_hd_menu_frames(app, folder, "S4_5", art.figure1_frames, art.figure1_ids);
      load_hd_menu_frames(app, folder, "S4_8", art.figure2_frames, art.figure2_ids);
      load_hd_menu_frames(app, folder, "S4_15", art.figure3_frames, art.figure3_ids);
    }
  }

  draw_figure(app, art.figure1_frames, 6, 100, 7, false, 0);
  draw_figure(app, art.figure2_frames, 40, 104, 6, false, 0);
  draw_figure(app, art.figure3_frames, 258, 100, 7, false, 0);
  draw_figure(app, art.figure1_frames, 224, 104, 5, true, 3);

  // Keeps the last real entry while the donate button is focused, so there is still one of the
  // four pictures to show.
  if (sel >= 0 && sel <= 3) last_sel = sel;
  if (last_sel < 0 || last_sel > 3) last_sel = 0;

  // The pictures carry words in the disc's language; another language gets text. The size check
  // also keeps last_sel a valid index.
  const bool pictures = app.lang() == app.art_lang && art.menu_pictures.size() == 4;
  float x0 = 0;
  int pic_w = 0;
  if (pictures) {
    const Image& pic = art.menu_pictures[size_t(last_sel)];
    x0 = float(162 - pic.ox);
    const float y0 = float(118 - pic.oy);
    pic_w = pic.w;
    // The address alone would miss new art loaded into the same storage; the serial catches that.
    if (pieces_src != &art.menu_pictures[0] || pieces_serial != app.art_serial) {
      for (const Image& piece : pieces) drop_texture(app, &piece);
      pieces.clear();
      pieces.reserve(8);
      for (const Image& p : art.menu_pictures) {
        // Each picture gives two pieces, at 2 * i and 2 * i + 1, without the 32 rows from p.oy on.
        // With oy = 40, y0 is 78: the upper piece covers 78 to 118 and the lower one, from row 72,
        // starts at 150. The second entry's text goes in the gap.
        pieces.push_back(p.crop(0, 0, p.w, std::min(p.h, std::max(p.oy, 1))));
        const int c = std::min(std::max(p.oy + 32, 0), p.h - 1);
        pieces.push_back(p.crop(0, c, p.w, p.h));
      }
      pieces_src = &art.menu_pictures[0];
      pieces_serial = app.art_serial;
    }
    const Image& upper = pieces[size_t(2 * last_sel)];
    const Image& lower = pieces[size_t(2 * last_sel + 1)];
    const float lower_y = y0 + float(std::min(std::max(to_int(150.0f - y0), 0), pic.h - 1));
    const std::pair<const Image*, float> parts[] = {{&upper, y0}, {&lower, lower_y}};
    for (const auto& [piece, py] : parts) {
      if (piece->w < 1 || piece->h < 1) continue;
      sdl::Texture* tex = app.texture(*piece);
      if (sel == 4) sdl::SetTextureColorMod(tex, 150, 150, 150);
      draw_image(app, *piece, x0, py, float(piece->w), float(piece->h));
      // The texture stays in the cache, so the grey has to be undone or it would still be there on
      // the next draw.
      if (sel == 4) sdl::SetTextureColorMod(tex, 255, 255, 255);
    }
  }

  for (int k = 0; k < 4; ++k) {
    // Rows start at 98, 124, 150 and 176; the areas are 25 high, which leaves one unit between
    // them.
    const float yk = float(98 + 26 * k);
    const char* colour = sel == k ? "blue" : "yellow";
    if (!pictures) app.text(app.T("menu." + std::to_string(k)), 160, yk - 8, colour, "center", 1.35f);
    else if (k == 1) app.text(app.T("menu.1"), 160, 116, colour, "center", 1.35f);
    auto hover = [this, k](App&) { sel = k; };
    auto click = [this](App& a) { activate(a); };
    if (pictures) app.hit(x0, yk, float(pic_w), 25, hover, click);
    else app.hit(70, yk, 180, 25, hover, click);
  }

  // The donate button, kept inside the right edge of the whole stage.
  {
    const std::string label = app.T("donate");
    const float lw = float(app.text_width(label, 0.6f));
    const float fh = float(art.font.line_h) * art.font.scale;
    const float ih = std::roundf(2.0f + 0.6f * fh);
    const float iw = 11.0f * ih / 15.0f;
    const float bw = lw + iw + 15.0f, bh = 6.0f + ih;
    // stage_w - stage_x is the stage's right edge in the centred units: with 440 and 60 it is 380,
    // so a button 70 wide starts at 288.
    const float bx = app.stage_x == 0.0f ? 320.0f - bw - 4.0f : app.stage_w - app.stage_x - bw - 22.0f;
    const float by = 256.0f - bh - 6.0f;
    const float sx = app.stage_x;
    sdl::Rect view{};
    const bool had = sdl::GetRenderViewport(app.renderer, &view);
    sdl::SetRenderViewport(app.renderer, nullptr);
    app.frame(sx + bx, by, bw, bh, sel == 4 ? Color{90, 140, 255, 255} : Color{107, 58, 26, 255});
    app.fill(sx + bx + 2, by + 2, iw + 4, ih + 2, Color{255, 255, 255, 255});
    draw_image(app, paypal_icon(), sx + bx + 4, by + 3, iw, ih);
    app.text(label, sx + bx + iw + 10, by + (bh - 0.6f * fh) * 0.5f, sel == 4 ? "blue" : "yellow", "left", 0.6f);
    if (had) sdl::SetRenderViewport(app.renderer, &view);
    // Without sx, unlike the drawing above: the loop has already taken stage_x off the pointer
    // position.
    app.hit(bx, by, bw, bh, [this](App&) { sel = 4; },
            [this](App&) {
              sel = 4;
              open_donate_page();
            });
  }

  // The start level banner.
  const std::string v = app.store.get("start_level");
  if (v != "off") {
    auto title = art.level_titles.find(v);
    if (title != art.level_titles.end() && app.lang() == app.art_lang) {
      const Image& img = title->second;
      if (img.w >= 1 && img.h >= 1)
        draw_image(app, img, std::roundf(float(320 - img.w) * 0.5f), 6, float(img.w), float(img.h));
    } else {
      app.text_block(app.level_name(v), -5, "yellow", 300, 1);
    }
  }

  // The status line: a pending update, or the running HD pack download.
  if (app.hd_proc == nullptr) {
    app.upd_line();
  } else {
    const std::string line = hd_status_line(app, app.hd);
    const float w1 = float(app.text_width(line, 1));
    // Shrinks a long line to 210 units and does not enlarge a short one: a width of 300 gives 0.7,
    // and the line moves down by 2.4 to 227.4.
    const float s = std::min(210.0f / std::max(w1, 1.0f), 1.0f);
    app.text(line, 160, 225 + (1 - s) * 8, "yellow", "center", s);
    // std::clamp passes NaN through, so the self-comparison turns it into 0 first. A fraction of
    // 0.25 fills 50 of the 200 units.
    const double fr = app.hd.fraction == app.hd.fraction ? std::clamp(app.hd.fraction, 0.0, 1.0) : 0.0;
    app.fill(59, 248, 202, 6, Color{107, 58, 26, 255});
    app.fill(60, 249, 200, 4, Color{20, 8, 4, 220});
    app.fill(60, 249, float(200.0 * fr), 4, Color{255, 208, 56, 255});
  }
}

}  // namespace kr
