// The overlay system's text inputs from outside: environment files that can
// move the capture store, and the compile command's output lines.
#include <cstddef>
#include <cstdint>
#include <string>

#include "interp/autocompile.h"
#include "interp/overlay_startup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string captures, root;
  overlay_startup_parse_env_text(text, &captures, &root);
  unsigned ok = 0, failed = 0, skipped = 0;
  autocompile_parse_result_line(text.c_str(), &ok, &failed, &skipped);
  return 0;
}
