// Recording fakes for the services of the host control API.
#pragma once

#include <string>
#include <vector>

#include "host/host_api_services.h"

namespace hostapi_test {

// Every call the fakes saw, as "name(args)".
std::vector<std::string>& calls();
void record(const std::string& text);

// What the fakes answer.
struct FakeWorld {
  int game_started = 1;
  int local_view_only = 0;
  int split_screen = 0;
  int netplay_active = 0;
  int netplay_host = 0;
  int resimulating = 0;
  int local_port = 0;
  int title_blocked = 0;
  int netplay_savestates = 1;
  int slot_exists = 0;
  int request_result = 1;
  int internal_request = 0;
  int display_width = 320;
  int display_depth24 = 0;
};
FakeWorld& world();

// Puts the fakes in place of every service (fresh world, no calls).
void install_fakes();
// Puts the real services back.
void remove_fakes();

}  // namespace hostapi_test
