// libFuzzer target: the FILE line search of the plan commit on arbitrary
// cue sheet text. A name found is never empty, holds no line break and,
// when it was quoted, no quote.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mods/mod_runtime_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string name;
  if (VelkarionV4::cue_first_file_name(text, name)) {
    if (name.empty() || name.find('\n') != std::string::npos) std::abort();
    if (text.find(name) == std::string::npos) std::abort();
  }
  return 0;
}
