// A launcher home for the tests of the background scripts: the toolchain's
// Python where the launcher looks for it (a link to the one the build lays
// out beside the program), and scripts written by the test.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/disc_builder.h"

namespace script_home {

namespace fs = std::filesystem;

inline void link_python(const fs::path& home) {
  const fs::path bin = home / "overlay_toolchain" / "python" / "bin";
  fs::create_directories(bin);
  fs::create_symlink(VELK_TEST_PYTHON, bin / "python3");
}

inline void write_script(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  disc_builder::write_text(path, text);
}

// The folder of the program, where the build puts the offline stand-ins
// "hd/hd_auto.py" and "update/events_post.py".
inline fs::path program_dir() { return VELK_PROGRAM_DIR; }

}  // namespace script_home
