// A netplay session as the host frame sees it, for tests: the netplay
// interface and the presentation glue replaced by fakes whose answers a test
// sets and whose calls it counts. Linking netplay_interface_fakes.cpp into a
// test binary takes the place of the inert interface; netplay_fakes.cpp
// also takes the place of the glue.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "state/netplay.h"

namespace netplay_fake {

// Answers of the interface by operation name (absent: the inert answer);
// calls of every operation by name.
extern std::map<std::string, long long> answers;
extern std::map<std::string, int> calls;
// Answers given only to the next n calls of an operation, before answers.
struct Limited {
  long long value;
  int remaining;
};
extern std::map<std::string, Limited> limited;

// The glue: the local view a game reports, the split-screen slot, what the
// catch-up answers, and the reasons handed to the session exit.
struct Glue {
  bool local = false;
  int view_x = 0, view_y = 0, view_w = 0, view_h = 0;
  int slot = -1;
  bool catchup_live = false;
};
extern Glue glue;

// The pad record the glue staged last, and the input words the interface
// reports for a desync.
extern PsxNetPad staged;
extern uint32_t local_word, remote_word;

void reset(void);
int count(const char* name);

}  // namespace netplay_fake
