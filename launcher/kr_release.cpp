// Disc and release identification: the five PAL releases, which one an image
// holds, the remembered image of each release, and switching the context to
// a release.
#include <cstdio>

#include "launcher/kr_launcher.h"

namespace kr {

const Release kReleases[5] = {
    {"de", "SCES-04473", "SCES_044.73", 0x8006AB3Bu}, {"en", "SCES-04471", "SCES_044.71", 0x8006AB4Fu},
    {"fr", "SCES-04472", "SCES_044.72", 0x8006AB3Fu}, {"it", "SCES-04474", "SCES_044.74", 0x8006AB3Bu},
    {"es", "SCES-04475", "SCES_044.75", 0x8006AB03u},
};

// Empty when the image does not open, gives no SYSTEM.CNF or names another boot file. No entry of
// kReleases has an empty id, so find_disc compares the result without treating failures apart.
std::string disc_release(const fs::path& image) {
  Disc disc;
  if (!disc.open(image)) return "";
  Bytes cnf;
  if (!disc.read("SYSTEM.CNF", cnf)) return "";
  const std::string text(cnf.begin(), cnf.end());
  for (const Release& r : kReleases)
    if (text.find(r.boot) != std::string::npos) return r.id;
  return "";
}

std::string disc_none_message(const App& app, const fs::path& image) {
  Disc disc;
  std::string m;
  const bool opened = disc.open(image, &m);
  // A failed open that left no reason in m is not counted as unreadable and ends as disc.none.
  bool unreadable = !opened && !m.empty();
  if (opened) {
    Bytes cnf;
    if (disc.read("SYSTEM.CNF", cnf)) {
      if (std::string(cnf.begin(), cnf.end()).find("SLUS_066.30") != std::string::npos) return app.T("disc.ntsc");
    } else if (disc.entries.count("SYSTEM.CNF") != 0) {
      // The disc names its boot file, but the image cannot give it.
      m = disc.read_failure("SYSTEM.CNF");
      unreadable = !m.empty();
    }
  }
  std::fprintf(stderr, "launcher: %s: %s\n", image.string().c_str(),
               m.empty() ? "no PAL Korvalen boot file" : m.c_str());
  // An image the reader cannot take is named as such, with the reader's
  // reason; a readable disc of another game is not a Korvalen PAL disc.
  if (unreadable) return app.T("disc.unreadable", {{"reason", m}});
  return app.T("disc.none");
}

// One release uses the plain disc.cfg; the others get names such as disc-SCES-04471.cfg, so each
// release remembers its own image.
fs::path disc_cfg(const Ctx& ctx, const std::string& id) {
  if (id == "SCES-04473") return ctx.home / "disc.cfg";
  return ctx.home / ("disc-" + id + ".cfg");
}

void remember_disc(const Ctx& ctx, const fs::path& image, const std::string& id) {
  std::error_code ec;
  const fs::path r = fs::relative(image, ctx.home, ec);
  // fs::relative gives an empty path when no relative route exists, for example between two
  // Windows drives; the path is then stored as it was given.
  const fs::path chosen = (!ec && !r.empty()) ? r : image;
  write_atomic(disc_cfg(ctx, id), chosen.generic_string() + "\n");
}

fs::path find_disc(const Ctx& ctx, const std::string& id) {
  // ctx.game holds the current release's settings, so its disc entry counts for that release
  // alone. It goes before the remembered image, but an entry whose image is missing or of another
  // release falls through to it.
  if (id == ctx.release) {
    auto it = ctx.game.find("game.disc");
    if (it != ctx.game.end() && !it->second.empty()) {
      fs::path p = it->second;
      if (!p.has_root_directory()) p = find_up(ctx.dir, p);
      if (!p.empty() && disc_release(p) == id) return p;
    }
  }
  const std::string text = trim(read_text(disc_cfg(ctx, id)));
  if (text.empty()) return {};
  fs::path p = text;
  // Counterpart of remember_disc, which stores paths relative to home where it can.
  if (!p.has_root_directory()) p = ctx.home / p;
  return disc_release(p) == id ? p : fs::path();
}

// Flattens sections into the keys: disc = "a.iso" under [game] becomes game.disc with the value
// a.iso. Of a key given twice, the last value stays.
std::map<std::string, std::string> read_game_toml(const std::string& text) {
  std::map<std::string, std::string> out;
  std::string section;
  size_t start = 0;
  // A last line without a newline moves start to one past the size, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string t = trim(text.substr(start, end - start));
    start = end + 1;
    if (t.empty()) continue;
    if (t[0] == '[') {
      const size_t close = t.find(']');
      section = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      continue;
    }
    if (t[0] == '#') continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string v = trim(t.substr(eq + 1));
    // A quoted value ends at its closing quote, so a # inside it is kept; in a bare value # starts
    // a comment.
    if (!v.empty() && v[0] == '"') {
      const size_t q = v.find('"', 1);
      v = v.substr(1, q == std::string::npos ? std::string::npos : q - 1);
    } else {
      v = trim(v.substr(0, v.find('#')));
    }
    const std::string k = trim(t.substr(0, eq));
    out[section.empty() ? k : section + "." + k] = v;
  }
  return out;
}

void use_release(Ctx& ctx, const std::string& id) {
  ctx.release = id;
  const fs::path folder = ctx.home / "lang" / id;
  std::error_code ec;
  // This release may also sit directly in home, which serves when its language folder has no
  // game.toml.
  if (id == "SCES-04471")
    ctx.dir = fs::exists(folder / "game.toml", ec) ? folder : ctx.home;
  else
    ctx.dir = folder;
  // Cleared first, so that a folder without a program does not keep the path of the release
  // before.
  ctx.exe.clear();
  if (fs::exists(ctx.dir / "Korvalen_Recompiled.exe", ec))
    ctx.exe = ctx.dir / "Korvalen_Recompiled.exe";
  else if (fs::exists(ctx.dir / "Korvalen_Recompiled", ec))
    ctx.exe = ctx.dir / "Korvalen_Recompiled";
  ctx.game_toml = ctx.dir / "game.toml";
  ctx.game = read_game_toml(read_text(ctx.game_toml));
  // Comes last because find_disc reads the release, dir and game set above.
  ctx.disc = find_disc(ctx, id);
}

}  // namespace kr
