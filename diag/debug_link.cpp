// The diagnostics' link to the debug server: one installed record of entry
// points and the starter, read with one load each; the defaults are the
// answers of a server that never started.
#include "diag/debug_link.h"

#include <atomic>
#include <cstdio>

namespace {

// The port a server that never started reports.
constexpr int kDefaultPort = 4370;

std::atomic<const DebugServerLink*> s_link{nullptr};
std::atomic<void (*)(int)> s_start{nullptr};

}  // namespace

void debug_link_install(const DebugServerLink* link) { s_link.store(link, std::memory_order_release); }

void debug_link_set_starter(void (*start)(int port)) { s_start.store(start, std::memory_order_release); }

void debug_link_start(int port) {
  if (void (*start)(int) = s_start.load(std::memory_order_acquire)) {
    start(port);
    return;
  }
  // Asked for a server that this build does not carry: said, not dropped.
  std::fprintf(stderr, "velkarion: --debug-port %d ignored: this program has no debug server\n", port);
}

extern "C" {

void debug_server_poll(void) {
  const DebugServerLink* link = s_link.load(std::memory_order_acquire);
  if (link != nullptr && link->poll != nullptr) link->poll();
}

void debug_server_shutdown(void) {
  const DebugServerLink* link = s_link.load(std::memory_order_acquire);
  if (link != nullptr && link->shutdown != nullptr) link->shutdown();
}

void debug_server_get_status(int* listening, int* port, int* last_error) {
  const DebugServerLink* link = s_link.load(std::memory_order_acquire);
  if (link != nullptr && link->get_status != nullptr) {
    link->get_status(listening, port, last_error);
    return;
  }
  if (listening != nullptr) *listening = 0;
  if (port != nullptr) *port = kDefaultPort;
  if (last_error != nullptr) *last_error = 0;
}

uint64_t debug_server_get_tcp_stall_ms(void) {
  const DebugServerLink* link = s_link.load(std::memory_order_acquire);
  return link != nullptr && link->get_tcp_stall_ms != nullptr ? link->get_tcp_stall_ms() : 0;
}

uint32_t debug_server_get_tcp_drops(void) {
  const DebugServerLink* link = s_link.load(std::memory_order_acquire);
  return link != nullptr && link->get_tcp_drops != nullptr ? link->get_tcp_drops() : 0;
}

}  // extern "C"
