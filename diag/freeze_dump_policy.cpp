/*
 * Decides, one observation at a time, whether a wedge deserves a dump. An observe that returns 1
 * parks its kind in pending_kind; the caller writes the dump and reports the outcome, which either
 * latches the class or counts a failure. All state lives in the caller's FreezeDumpPolicy.
 */
#include "diag/freeze_dump_policy.h"

namespace {

constexpr uint32_t kHealthyToEndEpisode = 20;
constexpr uint32_t kFailuresToLatch = 3;

uint32_t class_of(uint32_t kind) { return kind == 1 ? 1 : 0; }

void end_episode(FreezeDumpPolicy* p) {
  p->healthy_streak = 0;
  p->episode_kind = 0;
  p->episode_active = 0;
}

}  // namespace

extern "C" {

int freeze_dump_policy_observe(FreezeDumpPolicy* p, unsigned kind, int suppress) {
  if (p == nullptr || suppress != 0) return 0;
  if (kind == 0) {
    if (p->episode_active != 0 && ++p->healthy_streak >= kHealthyToEndEpisode) end_episode(p);
    return 0;
  }
  if (kind != 1 && kind != 2 && kind != 3 && kind != 5) return 0;
  p->healthy_streak = 0;
  if (p->episode_active != 0) {
    // Within an episode only an escalation to kind 1 is news.
    if (kind != 1 || p->episode_kind == 1) return 0;
    p->episode_kind = 1;
  } else {
    p->episode_active = 1;
    p->episode_kind = kind;
  }
  if (p->latched[class_of(kind)] != 0) {
    ++p->dumps_suppressed;
    return 0;
  }
  p->pending_kind = kind;
  return 1;
}

void freeze_dump_policy_record_result(FreezeDumpPolicy* p, int ok) {
  if (p == nullptr || p->pending_kind == 0) return;
  const uint32_t c = class_of(p->pending_kind);
  if (ok != 0) {
    p->latched[c] = 1;
    ++p->dumps_written;
  } else {
    ++p->dumps_failed;
    if (++p->failures[c] >= kFailuresToLatch) p->latched[c] = 1;
    // Ending the episode lets the very next wedge be granted a retry without 20 healthy
    // observations first, until a third failure latches the class.
    end_episode(p);
  }
  p->pending_kind = 0;
}

}  // extern "C"
