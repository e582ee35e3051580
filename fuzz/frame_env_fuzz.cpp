// The host frame's readers of outside text: the perf-diagnostics interval
// and bench window from the environment, and the screenshot path check a
// debug client's request goes through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/frame_diag.h"
#include "host/present_shot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const long ms = runtime_perf_parse_interval(text.c_str());
  if (ms != -1 && (ms < 250 || ms > 600000)) std::abort();
  uint64_t a = 0, b = 0;
  if (runtime_perf_parse_bench(text.c_str(), &a, &b) && (a < 1 || b <= a)) std::abort();
  present_shot_path_allowed(text.c_str());
  return 0;
}
