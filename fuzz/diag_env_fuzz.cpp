// The diagnostics' readers of the environment: the parity trace's arming
// (thread block, trigger and the comma-separated watch list) and the guest
// cycle profile's period, fed the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/psx_cycles.h"
#include "diag/guest_cycle_profile.h"
#include "diag/parity_trace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  setenv("PSX_PARITY_TRACE", "1", 1);
  setenv("PSX_PARITY_WATCH", text.c_str(), 1);
  setenv("PSX_PARITY_TCB", text.c_str(), 1);
  setenv("PSX_PARITY_TRIGGER", text.c_str(), 1);
  std::FILE* keep = stdout;
  stdout = std::fopen("/dev/null", "w");
  parity_trace_arm_from_env();
  std::fclose(stdout);
  stdout = keep;
  setenv("PSX_GCP_PERIOD", text.c_str(), 1);
  guest_cycle_profile_install();
  if ((guest_cycle_profile_period() == 0) != (psx_cycle_sample_hook == nullptr)) std::abort();
  psx_cycle_sample_period = 0;
  psx_cycle_sample_hook = nullptr;
  return 0;
}
