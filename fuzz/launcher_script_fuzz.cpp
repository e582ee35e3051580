// The launcher's environment switches: the automation script of KR_SCRIPT
// and the window size of KR_WINDOW, both from the same text.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/kr_loop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (64u << 10)) return 0;
  // Both readers take a C string: the text ends at its first NUL.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* c = text.c_str();

  // Every white-space separated token with a colon is one step, its action
  // the text after the first colon; the times never go back.
  const std::vector<kr::ScriptStep> steps = kr::parse_script(c);
  std::istringstream tokens{std::string(c)};
  size_t i = 0;
  uint64_t last = 0;
  for (std::string token; tokens >> token;) {
    const size_t colon = token.find(':');
    if (colon == std::string::npos) continue;
    if (i >= steps.size() || steps[i].action != token.substr(colon + 1) || steps[i].at < last) __builtin_trap();
    last = steps[i].at;
    ++i;
  }
  if (i != steps.size()) __builtin_trap();

  int w = 0, h = 0;
  kr::window_size(c, &w, &h);
  if (w <= 0 || h <= 0) __builtin_trap();
  return 0;
}
