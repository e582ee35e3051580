// The BIOS module's readers of outside text: a line of the builder's output
// (pieces of at most 1,023 characters) turned into a progress step, and the
// toolchain's compiler.txt.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/psx_bios_module.h"

namespace {

// A private toolchain folder, made once, whose compiler.txt each input
// replaces. Its name lives in a plain array, which the clean-up at exit can
// still read after the static strings are gone.
char s_root[32];

void remove_root(void) { (void)!std::system((std::string("rm -rf '") + s_root + "'").c_str()); }

const char* toolchain_root() {
  if (s_root[0] == '\0') {
    char tmpl[] = "/tmp/velk-fuzz-bios-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (dir == nullptr) std::abort();
    std::snprintf(s_root, sizeof s_root, "%s", dir);
    (void)!std::system((std::string("mkdir -p '") + s_root + "/overlay_toolchain'").c_str());
    std::atexit(remove_root);
  }
  return s_root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size > 1023 ? 1023 : size);
  line = line.c_str();  // the reader's pieces end at a NUL
  char text[256];
  const float f = psx_bios_module_progress_of(line.c_str(), text, sizeof text);
  if (f < -2.0f || f > 1.0f || std::strlen(text) > 199) std::abort();

  const std::string file = std::string(toolchain_root()) + "/overlay_toolchain/compiler.txt";
  if (FILE* out = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data, 1, size, out);
    std::fclose(out);
  }
  PsxBiosToolchain tc;
  psx_bios_module_toolchain(toolchain_root(), &tc);
  if (tc.usable != 0) std::abort();  // the required items are missing
  return 0;
}
