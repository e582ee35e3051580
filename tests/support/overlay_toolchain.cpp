/*
 * Fills tc from paths fixed at build time with throwing filesystem calls, so tc must not already
 * hold these entries.
 */
#include "tests/support/overlay_toolchain.h"

namespace fs = std::filesystem;

namespace overlay_toolchain {

void lay_out(const fs::path& tc) {
  fs::create_directories(tc / "python" / "bin");
  fs::create_symlink(VELK_PYTHON, tc / "python" / "bin" / "python3");
  fs::copy_file(VELK_TOOLCHAIN_SCRIPT, tc / "compile_overlays.py");
  fs::copy_file(VELK_GAME_TOOL, tc / "velkarion-game");
  for (const char* h : {"core/cpu_state.h", "core/psx_muldiv.h", "interp/overlay_callbacks.h"}) {
    // Keeping each subfolder lets includes relative to the source root resolve.
    fs::create_directories((tc / "include" / h).parent_path());
    fs::copy_file(fs::path(VELK_SOURCE_DIR) / h, tc / "include" / h);
  }
}

}  // namespace overlay_toolchain
