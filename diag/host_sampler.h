// The host code sampler the host_profile command reads: a ring of 65,536
// samples (code address relative to the image base, host frame, render
// pass) and its sequence. Nothing takes samples on this platform, so the
// sequence stays 0.
#pragma once

#include <cstdint>

struct HostSample {
  uint64_t addr;   // relative to host_sampler_image_base
  uint32_t frame;  // host frame of the sample
  int32_t pass;    // render pass, -1 none
};

extern "C" {
void host_sampler_start(void);
int host_sampler_supported(void);
uint64_t host_sampler_seq(void);
uint64_t host_sampler_image_base(void);
// Copies sample seq when it is below the sequence and at most 65,536 behind
// it (1); 0 otherwise.
int host_sampler_get(uint64_t seq, HostSample* out);
}
