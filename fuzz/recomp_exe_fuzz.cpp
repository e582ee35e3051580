// The recompiler's readers and analysis on arbitrary bytes: a PS-X EXE for
// the game flavour, and the same bytes as a BIOS image and as a captured
// overlay range. Malformed input must be refused with a message, and any
// code must be traversed and written without a fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/recompiler/recompiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  recomp::FileSet files;
  std::string error;
  recomp::PsxExe exe;
  if (recomp::parse_psx_exe(bytes, &exe, &error)) {
    recomp::generate_game(exe, {}, &files, &error);
  }
  if (size >= 4 && size <= 0x80000) {
    recomp::BiosOptions bios;
    bios.entries = {0xBFC00000u, 0xBFC00180u};
    recomp::generate_bios(bytes, bios, &files, &error);
    recomp::OverlayOptions ov;
    ov.load_address = 0x80100000u;
    ov.entries = {0x80100000u};
    recomp::generate_overlay(bytes, ov, &files, &error);
  }
  return 0;
}
