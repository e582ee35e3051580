// Installs the debug server's start in the diagnostics' link at static
// initialisation, so that the host starts it (debug_link_start) without
// including it. Built into the program as an object of its own, since
// nothing refers to it.
#include "diag/debug_link.h"
#include "diag/debug_server.h"

namespace {

struct Registration {
  Registration() { debug_link_set_starter(&debug_server_init); }
};

const Registration s_registration;

}  // namespace
