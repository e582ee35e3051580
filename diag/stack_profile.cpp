// The stack profile ring (see stack_profile.h).
#include "diag/stack_profile.h"

#include <cstdio>

namespace {

constexpr uint32_t kStackRing = 512;

struct StackProfEntry {
  uint32_t frame;
  uint32_t kb;
};
StackProfEntry g_stack_prof[kStackRing];

}  // namespace

int g_stack_frame_now = 0;
uint32_t g_stack_prof_seq = 0;

// Expects a call for every frame: the ring takes only multiples of 128, so its 512 entries reach
// back 65,536 frames.
void stack_profile_mark(uint64_t frame) {
  g_stack_frame_now = static_cast<int>(static_cast<uint32_t>(frame));
  if ((frame & 127u) != 0) return;
  g_stack_prof[g_stack_prof_seq % kStackRing] = StackProfEntry{static_cast<uint32_t>(frame), 0};
  ++g_stack_prof_seq;
}

int stack_profile_json(char* buf, int size) {
  if (buf == nullptr || size <= 0) return 0;
  const uint32_t count = g_stack_prof_seq < kStackRing ? g_stack_prof_seq : kStackRing;
  int n = std::snprintf(buf, size_t(size),
                        "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
                        static_cast<uint32_t>(g_stack_frame_now), 0u, 0u, 128u, count);
  // Oldest first: with 600 marks taken, count is 512 and the first index is (600 - 512) % 512 =
  // 88.
  for (uint32_t i = 0; i < count; ++i) {
    // An entry takes at most 33 characters, so 48 also leaves room for the closing "]}"; samples
    // that do not fit are left out whole, while count still includes them.
    if (n < 0 || n + 48 >= size) break;
    const StackProfEntry& e = g_stack_prof[(g_stack_prof_seq - count + i) % kStackRing];
    n += std::snprintf(buf + n, size_t(size - n), "%s{\"f\":%u,\"kb\":%u}", i == 0 ? "" : ",", e.frame, e.kb);
  }
  if (n >= 0 && n < size) {
    n += std::snprintf(buf + n, size_t(size - n), "]}");
  } else if (n >= 0) {
    n += 2;
  }
  return n;
}
