// The mod selection writer: the mods "state.toml" of the release folder,
// rewritten whole before each start of the game. Every game-specific
// enhancement the launcher offers is switched through a feature here.
#include "launcher/kr_hd.h"
#include "launcher/kr_settings.h"

namespace kr {

namespace {

const char* const kPackages[8] = {
    "korvalen.hd-sprites", "psx.enhancement.hd-textures", "korvalen.level-select", "korvalen.widescreen",
    "korvalen.skip-intro", "psx.enhancement.cd-speed",    "korvalen.frame-blend",  "korvalen.events",
};

// A [feature.values] or [feature.resources] table in TOML belongs to the last [[feature]] written,
// so a table() call for this feature must come before the next feature() call. The package and id
// go between the quotes unescaped; callers pass plain literals.
void feature(std::string& out, const char* package, const char* id, bool enabled) {
  out += "\n[[feature]]\npackage_id = \"";
  out += package;
  out += "\"\nid = \"";
  out += id;
  out += "\"\nenabled = ";
  out += enabled ? "true" : "false";
  out += "\n";
}

// Only the value passes through toml_str(). The head is written as it is, so it has to bring its
// own newline, table header, key and equals sign.
void table(std::string& out, const char* head, const std::string& value) {
  out += head;
  out += toml_str(value);
  out += "\n";
}

}  // namespace

fs::path standby_pack(const Ctx& ctx) {
  const fs::path p = pack_base(ctx).parent_path() / (ctx.release + ".launcher-none");
  std::error_code ec;
  fs::create_directories(p / "replacements", ec);
  // Written only when absent, so a config.yaml already in the folder keeps its contents.
  if (!fs::exists(p / "config.yaml", ec)) write_atomic(p / "config.yaml", "MaxVRAMWriteSplits: 64\n");
  return p;
}

std::string mod_state_text(const Ctx& ctx, const fs::path& pack, bool new_game) {
  const Store& s = ctx.store;
  std::string level = new_game ? s.get("start_level") : "off";
  // "0" and "4" count as no chosen level. On a new game "3" gives level "3" and direct "3", while
  // "0" gives level "off" and direct "1". Without a new game the level is "off" whatever the Store
  // holds.
  if (level == "0" || level == "4") level = "off";
  const std::string direct = level == "off" ? "1" : level;
  const std::string ar = s.get("aspect_ratio");
  const std::string aspect = ar == "4:3" ? "4:3" : ar == "21:9" ? "21:9" : "16:9";
  const std::string blend = s.get("frame_blend") == "adaptive" ? "adaptive" : "linear";

  std::string out = "format_version = 2\n";
  for (const char* id : kPackages) {
    out += "\n[[package]]\nid = \"";
    out += id;
    out += "\"\n";
  }
  // The switch follows the path alone, not what the folder holds: the stand-by pack also turns the
  // feature on. With an empty path the resources table is left out altogether.
  feature(out, "korvalen.hd-sprites", "hd-sprites", !pack.empty());
  if (!pack.empty()) table(out, "\n[feature.resources]\npack = ", pack.generic_string());
  feature(out, "psx.enhancement.hd-textures", "hd-textures", false);
  feature(out, "korvalen.level-select", "level-select", false);
  table(out, "\n[feature.values]\nlevel = ", level);
  feature(out, "korvalen.widescreen", "widescreen", true);
  table(out, "\n[feature.values]\naspect = ", aspect);
  feature(out, "korvalen.skip-intro", "skip-intro", s.get("skip_intro") == "true");
  feature(out, "korvalen.skip-intro", "skip-memcard", s.get("skip_memcard") == "true");
  feature(out, "korvalen.skip-intro", "skip-fmv", s.get("auto_skip_fmv") == "true");
  feature(out, "korvalen.ntsc-speed", "ntsc-speed", s.get("ntsc_speed") == "true");
  feature(out, "korvalen.skip-intro", "direct-start", new_game);
  // Belongs to direct-start, not to level-select above, and has no "off": the fallback here is
  // "1".
  table(out, "\n[feature.values]\nlevel = ", direct);
  feature(out, "korvalen.skip-intro", "launcher-return", true);
  feature(out, "korvalen.events", "event-log", true);
  feature(out, "psx.enhancement.cd-speed", "cd-speed", false);
  out += "\n[feature.values]\nmultiplier = \"4\"\n";
  feature(out, "korvalen.frame-blend", "frame-blend", false);
  table(out, "\n[feature.values]\nblend = ", blend);
  return out;
}

void write_mod_state(const Ctx& ctx, const fs::path& pack, bool new_game) {
  fs::path p = pack;
  // The pack is downloaded but every HD category is off: the game is given
  // the empty stand-by pack beside it.
  if (p.empty() && pack_complete(pack_base(ctx))) p = standby_pack(ctx);
  // The path may still be empty here, when no pack was given and the download is incomplete;
  // hd-sprites is then written as disabled.
  write_atomic(ctx.dir / "mods" / "state.toml", mod_state_text(ctx, p, new_game));
}

}  // namespace kr
