// Cue sheet parser over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "devices/cue_sheet.h"

// Parses the input from memory and traps if the sheet's file indexes break their bounds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  const VelkarionV4::CueSheet sheet = VelkarionV4::parse_cue_stream(in, "/nonexistent-velk-fuzz");
  sheet.usable();
  sheet.has_non_binary_file();
  // With two files, 2 still passes here as one past the end, while a track must hold 0 or 1.
  if (sheet.data_file_index() > sheet.files.size()) __builtin_trap();
  for (const auto& t : sheet.tracks)
    if (t.file_index >= sheet.files.size()) __builtin_trap();
  return 0;
}
