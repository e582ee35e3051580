/*
 * Turns environment variables into cached 0 or 1 switches and chains the ones it has read, so that
 * the test reset can return exactly those to unread.
 */
#include "core/psx_env.h"

#include <cstdlib>

namespace {
PsxEnvSwitch* s_read_switches = nullptr;
}

int psx_env_reading_apply(PsxEnvReading reading, const char* value) {
  switch (reading) {
    case PSX_ENV_ON_UNLESS_ZERO:
      return (value == nullptr || value[0] != '0') ? 1 : 0;
    case PSX_ENV_FLAG:
      return (value != nullptr && value[0] != '\0' && value[0] != '0') ? 1 : 0;
    case PSX_ENV_ONE:
      return (value != nullptr && value[0] == '1') ? 1 : 0;
  }
  return 0;
}

int psx_env_switch_read(PsxEnvSwitch* sw) {
  if (sw->cached < 0) {
    sw->cached = psx_env_reading_apply(sw->reading, std::getenv(sw->name));
    // Runs once per switch between resets, since cached is then no longer negative; no switch is
    // linked twice.
    sw->next = s_read_switches;
    s_read_switches = sw;
  }
  return sw->cached;
}

void psx_env_reset_for_tests() {
  PsxEnvSwitch* sw = s_read_switches;
  while (sw != nullptr) {
    PsxEnvSwitch* next = sw->next;
    sw->cached = -1;
    sw->next = nullptr;
    sw = next;
  }
  s_read_switches = nullptr;
}
