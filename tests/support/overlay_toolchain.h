// Test support: the overlay toolchain folder laid out from the build, as
// the default compile command expects it beside the program: the system
// Python behind python/bin/python3, the compile script, the recompiler
// (velkarion-game) and the runtime headers the generated code includes.
#pragma once

#include <filesystem>

namespace overlay_toolchain {

// Creates tc and lays the toolchain out in it (tcc is not included).
void lay_out(const std::filesystem::path& tc);

}  // namespace overlay_toolchain
