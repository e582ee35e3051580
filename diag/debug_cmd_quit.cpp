// The quit command: the client gets its ok line, the exit origin is
// recorded, the server stops, and the process exits so that the exit
// handlers write the run report.
#include <cstdlib>

#include "diag/command_reply.h"
#include "diag/crash_trace.h"
#include "diag/debug_link.h"
#include "diag/debug_server_internal.h"

void handle_quit(int id, const char*) {
  send_ok(id);
  // The reply goes out before the server stops, so the client sees its ok
  // line rather than the busy one.
  debug_server_publish_reply_now();
  psx_crash_trace_set_exit_origin("tcp_quit");
  debug_server_shutdown();
  // After a fatal halt the run failed: quitting the post-mortem keeps that.
  std::exit(g_psx_fatal_reason != nullptr ? 1 : 0);
}
