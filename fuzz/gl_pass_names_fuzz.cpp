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
    if (std::strncmp(out, "dumps/", 6) != 0 || std::strstr(out, "/../") != nullptr || text.rfind("..", 0) == 0)
      std::abort();
    const size_t n = std::strlen(out);
    if (n >= 3 && std::strcmp(out + n - 3, "/..") == 0) std::abort();
  }
  return 0;
}
