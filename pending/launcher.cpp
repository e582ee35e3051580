// Stand-ins for the launcher's HD texture pack services until they are
// built: no pack is ever usable, so the game runs without an HD pack view.
#include "launcher/kr_launcher.h"

namespace kr {

fs::path pack_base(const Ctx& ctx) { return ctx.home / "mods" / "texture-packs" / ctx.release; }
bool pack_complete(const fs::path&) { return false; }
fs::path pack_for(const Ctx&) { return {}; }

}  // namespace kr
