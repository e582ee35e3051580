// Host code sampler (see host_sampler.h).
#include "diag/host_sampler.h"

namespace {
constexpr uint64_t kRing = 65536;
HostSample s_ring[kRing];
uint64_t s_seq = 0;
}  // namespace

extern "C" {
void host_sampler_start(void) {}
int host_sampler_supported(void) { return 0; }
uint64_t host_sampler_seq(void) { return s_seq; }
uint64_t host_sampler_image_base(void) { return 0; }
int host_sampler_get(uint64_t seq, HostSample* out) {
  // The sequence is never advanced, so the first test turns down every request and out is never
  // written. The null test guards the copy below.
  if (seq >= s_seq || s_seq - seq > kRing || out == nullptr) return 0;
  *out = s_ring[seq % kRing];
  return 1;
}
}
