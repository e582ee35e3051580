#include "support/exe_dir.h"

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "support/paths.h"

namespace fs = std::filesystem;

namespace {

// The folder of the running executable as the kernel knows it; empty when
// /proc/self/exe cannot be read.
fs::path proc_self_exe_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_root_directory()) return {};
  return exe.parent_path();
}

}  // namespace

fs::path exe_dir_from_argv(const char* argv0) {
  const char* appimage = std::getenv("APPIMAGE");
  if (appimage != nullptr && appimage[0] != '\0') {
    std::error_code ec;
    const fs::path abs = VelkarionV4::host_absolute(fs::path(appimage), ec);
    const fs::path dir = ec ? fs::path() : abs.parent_path();
    if (!dir.empty()) return dir;
  }
  if (argv0 != nullptr && argv0[0] != '\0') {
    // A bare command name was found through PATH: it says nothing about
    // where the executable lies, and the working directory must not stand
    // in for that folder.
    if (std::strchr(argv0, '/') == nullptr) {
      const fs::path dir = proc_self_exe_dir();
      if (!dir.empty()) return dir;
    }
    std::error_code ec;
    const fs::path abs = fs::absolute(fs::path(argv0), ec);
    const fs::path dir = ec ? fs::path() : abs.parent_path();
    if (!dir.empty()) return dir;
  }
  return ".";
}
