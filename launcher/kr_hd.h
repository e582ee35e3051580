// The HD texture pack of a release: where it lives, whether it is usable,
// the folder the game is given (the pack or a layered view of it), the
// download script's paths and its progress file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kr {

namespace fs = std::filesystem;

struct Ctx;

// The download script's progress as last read.
struct HdStatus {
  std::string state;
  std::string phase;
  std::string error;
  double fraction = 0;
  int64_t eta = -1;
};

// The eight disc sprite folders of the hero redraw variant.
extern const char* const kHeroDirs[8];

// home/mods/texture-packs/<release>.
fs::path pack_base(const Ctx& ctx);
// "config.yaml" and at least one non-empty category folder under
// "replacements" (sprites, levels, hud).
bool pack_complete(const fs::path& folder);
// "original", "redraw" (when the pack has the redraw variant) or "hd".
std::string hero_style(const Ctx& ctx);
// The folder the game uses as its texture pack, empty for none: the pack
// itself, or a view folder whose "layers.txt" (rewritten only when it
// changes) skips unwanted categories and adds the hero redraw variant.
fs::path pack_for(const Ctx& ctx);
// home/overlay_toolchain/python/bin/python3 (not searched, not checked).
fs::path hd_python(const Ctx& ctx);
// The script's work folder: home/hd-build for SCES-04473, else
// home/hd-build-<release>.
fs::path hd_data(const Ctx& ctx);
// The progress file of the work folder; unreadable members read as empty
// texts, fraction 0 and eta -1.
HdStatus hd_read(const Ctx& ctx);
// The same from the progress file's text.
HdStatus hd_parse(const std::string& text);
// The raw value of member name in the progress file's text: the first
// "name": anywhere, a quoted value up to the next quote (no escapes), else
// the trimmed text up to the next ',' or '}'; "null" and anything missing
// give "".
std::string hd_field(const std::string& text, const std::string& name);

// The longest a stopped script is waited for after the polite request to
// end; then it is killed.
inline constexpr uint32_t kHdStopWaitMs = 3000;

}  // namespace kr
