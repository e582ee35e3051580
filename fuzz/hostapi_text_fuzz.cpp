// The host control side's readers of outside text: the netplay admission
// stall limit from the environment and the driver-vsync test over the text
// of "/proc/version".
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/netplay_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int ms = netplay_admit_stall_parse(text.c_str());
  if (ms != 20000 && (ms < 2000 || ms > 600000)) std::abort();
  char path[] = "/tmp/hostapi_fuzz_version_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 0;
  if (write(fd, data, size) == ssize_t(size)) {
    const int r = host_driver_vsync_check(path);
    if (r != 0 && r != 1) std::abort();
  }
  close(fd);
  unlink(path);
  return 0;
}
