// A netplay session as the host frame sees it, for tests: the netplay
// interface and the presentation glue replaced by fakes whose answers a test
// sets and whose calls it counts. Linking netplay_fakes.cpp into a test
// binary takes the place of the inert interface's table and of the glue.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace netplay_fake {

// Answers of the interface by operation name (absent: the inert answer);
// calls of every operation by name.
extern std::map<std::string, long long> answers;
extern std::map<std::string, int> calls;

// The glue: the local view a game reports, the split-screen slot, what the
// catch-up answers, and the reasons handed to the session exit.
struct Glue {
  bool local = false;
  int view_x = 0, view_y = 0, view_w = 0, view_h = 0;
  int slot = -1;
  bool catchup_live = false;
};
extern Glue glue;

void reset(void);
int count(const char* name);

}  // namespace netplay_fake
