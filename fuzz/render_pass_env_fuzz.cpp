// The render-pass watchdog limit read from PSX_RENDER_PASS_WATCHDOG: any
// text gives the default (0) or a limit from 1,000 to 7,999,999 cycles.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "renderpass/render_pass.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const uint64_t v = render_pass_watchdog_parse(text.c_str());
  if (v != 0 && (v < 1000 || v >= kRenderPassWatchdogCycles)) std::abort();
  return 0;
}
