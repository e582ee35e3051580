// The render-pass settings and names from outside: the budget percentage
// of PSX_RENDER_PASS_BUDGET (5..100, else 80) and a dump folder name from a
// debug command (accepted only as a relative name without "..", placed
// under "dumps").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/gl/gl_pass_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int pct = pass_budget_pct_parse(text.c_str());
  if (pct < 5 || pct > 100) std::abort();
  char out[400];
  if (pass_dump_name_check(text.c_str(), out, int(sizeof out)) != 0) {
    if (std::strncmp(out, "dumps/", 6) != 0 || out[6] == '/') std::abort();
    // No component of an accepted folder climbs out of it.
    const std::string path(out);
    size_t start = 0;
    for (;;) {
      const size_t end = path.find('/', start);
      const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (part == ".." || part.find('\\') != std::string::npos) std::abort();
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return 0;
}
