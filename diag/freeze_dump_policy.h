// Rate limit for dumps of non-fatal wedges. Kind 0 is a healthy
// observation; kinds 1, 2, 3 and 5 are wedges, kind 1 forming a class of
// its own (class 1) and the others class 0; any other kind is ignored. Each
// class gets at most one successful dump per process and gives up after
// three failed ones; a new episode starts only after 20 healthy
// observations in a row.
#pragma once

#include <cstdint>

extern "C" {

struct FreezeDumpPolicy {
  uint32_t dumps_written;
  uint32_t dumps_failed;
  uint32_t dumps_suppressed;
  uint32_t healthy_streak;  // consecutive healthy observations in an episode
  uint32_t episode_kind;
  uint32_t pending_kind;    // kind a dump was granted for; 0 none
  uint32_t failures[2];     // per class
  uint32_t latched[2];      // a latched class is granted no further dump
  uint32_t episode_active;
};

// 1 when a dump should be written now for this observation, else 0 (also
// for a null policy or a non-zero suppress).
int freeze_dump_policy_observe(FreezeDumpPolicy* policy, unsigned kind, int suppress);
// The outcome of the dump the last observe granted.
void freeze_dump_policy_record_result(FreezeDumpPolicy* policy, int ok);
}
