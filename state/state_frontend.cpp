// The front-end record of the state layer (see state_frontend.h).
#include "state/state_frontend.h"

extern "C" {

StateFrontend g_state_frontend = {};

void state_frontend_set(const StateFrontend* frontend) {
  g_state_frontend = frontend != nullptr ? *frontend : StateFrontend{};
}

}  // extern "C"
