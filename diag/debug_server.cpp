// The debug server's transport: the loopback listener, the io thread
// "psx-dbg-io" that reads request lines and sends replies, the one-request
// hand-off to the emulation thread and the command dispatch (the reply a
// command builds is diag/command_reply's), and the entry points it installs
// in the diagnostics' link when it starts.
//
// The io thread never blocks on one client: every connection is
// non-blocking and served from one poll() loop, each with a deadline for its
// request line, so idle or slow clients cannot hold the server or its
// shut-down. One command is in flight at a time; a request that the
// emulation thread has not taken up within the busy wait is withdrawn (it
// never runs later), and a reply of a command that outlived its client's
// wait is dropped rather than sent to another client.
#include "diag/debug_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/psx_generated.h"
#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_hooks.h"
#include "diag/debug_link.h"
#include "diag/debug_server_internal.h"
#include "diag/frame_history.h"
#include "diag/phase_sampler.h"
#include "enhance/pgxp.h"
#include "enhance/pgxp_session.h"
#include "interp/fntrace.h"
#include "interp/lockstep.h"
#include "support/frame_count.h"

namespace {

constexpr int kDefaultPort = 4370;
constexpr int kMaxPending = 16;        // connections still sending their request line
constexpr int kMaxConns = 24;          // those plus the ones being answered
constexpr size_t kSendChunk = 1048576;
constexpr int64_t kSendNoProgressMs = 2000;
constexpr int64_t kSendTotalMs = 15000;
constexpr int64_t kShutdownDrainMs = 2000;
constexpr int64_t kLingerMs = 500;

const char kBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

int s_port = kDefaultPort;
int s_listen = -1;
int s_listen_err = 0;
int s_wake[2] = {-1, -1};

// Hand-off state: 0 idle, 1 request pending, 2 reply ready, 3 command running.
std::mutex s_io_mutex;
bool s_io_ready = false;  // the mutex's partners (reply buffer, wake pipe) exist
int s_io_state = 0;
bool s_io_orphan = false;  // the running command's client was given the busy line
char s_io_req[kDebugRequestMax + 1];
std::atomic<int> s_io_pending{0};  // cheap test for the poll sites
std::atomic<int> s_io_running{0};
// Never destroyed: a process that exits with the server running must not
// meet a joinable thread object among the static destructors.
std::thread* s_io_thread = nullptr;

std::atomic<uint64_t> s_tcp_send_stall_ms{0};
std::atomic<uint32_t> s_tcp_drops{0};

std::atomic<int> s_busy_wait_ms{30000};
std::atomic<int> s_read_deadline_ms{5000};
bool s_fail_next_thread = false;

int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void wake_io_thread() {
  if (s_wake[1] >= 0) {
    const char b = 1;
    [[maybe_unused]] const ssize_t n = write(s_wake[1], &b, 1);
  }
}

// Runs the command of one request; the reply is left in the reply buffer.
void run_command(const char* request) {
  command_reply_open();
  if (request[0] != '\0') {
    char name[64];
    debug_request_name(request, name, sizeof name);
    const int id = debug_request_id(request);
    command_reply_set_id(id);
    size_t count = 0;
    const DebugCommand* table = debug_command_table(&count);
    const DebugCommand* found = nullptr;
    for (size_t i = 0; i < count; ++i) {
      if (std::strcmp(table[i].name, name) == 0) {
        found = &table[i];
        break;
      }
    }
    if (found == nullptr) {
      debug_send_error(id, "unknown command");
    } else if (found->handler == nullptr) {
      debug_send_error(id, "not implemented");
    } else {
      // What a command reads or writes is not the guest's own work: keep it
      // out of a lockstep recording.
      ls_suppress_begin();
      found->handler(id, request);
      ls_suppress_end();
    }
  }
  command_reply_close();
}

// The ready reply as the text sent to its client.
std::string reply_text() {
  size_t len = 0;
  const char* text = command_reply_text(&len);
  return std::string(text != nullptr ? text : "", len);
}

// Marks the running command's reply ready (or drops it when its client was
// already told the server is busy) and wakes the io thread.
void publish_reply() {
  std::lock_guard<std::mutex> lock(s_io_mutex);
  if (s_io_state != 3) return;
  if (s_io_orphan) {
    s_io_orphan = false;
    s_io_state = 0;
  } else {
    s_io_state = 2;
  }
  wake_io_thread();
}

// ---- io thread ---------------------------------------------------------------

// A connection's life: reading its line, queued for the hand-off, its
// command in flight, sending the reply, then draining what the client still
// sends (closing with unread input would reset the connection and could
// destroy the reply before the client reads it).
enum ConnPhase { kFree, kReading, kQueued, kInFlight, kSending, kDraining };

struct Conn {
  int fd = -1;
  ConnPhase phase = kFree;
  std::vector<char> in;  // request bytes so far (capacity kDebugRequestMax + 1)
  int64_t deadline = 0;  // reading: end of the line; queued or in flight: end of the busy wait
  int64_t opened = 0;
  uint64_t arrival = 0;  // accept order: ties of `opened` within a millisecond are common
  std::string out;
  size_t out_off = 0;
  int64_t send_start = 0;
  int64_t last_progress = 0;
};

void conn_close(Conn* c) {
  if (c->fd >= 0) close(c->fd);
  c->fd = -1;
  c->phase = kFree;
  c->in.clear();
  c->out.clear();
  c->out.shrink_to_fit();
  c->out_off = 0;
}

void conn_reply(Conn* c, std::string text) {
  c->out = std::move(text);
  c->out_off = 0;
  c->phase = kSending;
  c->send_start = now_ms();
  c->last_progress = c->send_start;
}

// The io thread's own replies carry the request's id, so a client that
// numbers its requests can match them; the scan stops at the end of the
// bytes received (at most the request limit) or at a NUL byte.
int io_request_id(const Conn& c) {
  const size_t n = c.in.size() < kDebugRequestMax ? c.in.size() : kDebugRequestMax;
  const std::string text(c.in.data(), n);
  return debug_request_id(text.c_str());
}

void conn_reply_io(Conn* c, const char* rest) {
  conn_reply(c, "{\"id\":" + std::to_string(io_request_id(*c)) + "," + rest + "\n");
}

void conn_send_some(Conn* c) {
  while (c->out_off < c->out.size()) {
    const size_t left = c->out.size() - c->out_off;
    const ssize_t n =
        send(c->fd, c->out.data() + c->out_off, left < kSendChunk ? left : kSendChunk, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c->out_off += size_t(n);
      c->last_progress = now_ms();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    c->out_off = c->out.size();  // peer gone: the rest is lost
    s_tcp_drops.fetch_add(1);
    break;
  }
  const int64_t t = now_ms();
  const bool done = c->out_off >= c->out.size();
  const bool stalled = t - c->last_progress > kSendNoProgressMs || t - c->send_start > kSendTotalMs;
  if (done || stalled) {
    if (!done) s_tcp_drops.fetch_add(1);
    s_tcp_send_stall_ms.fetch_add(uint64_t(t - c->send_start));
    if (!done) {
      conn_close(c);
      return;
    }
    shutdown(c->fd, SHUT_WR);
    c->out.clear();
    c->out.shrink_to_fit();
    c->phase = kDraining;
    c->deadline = t + kLingerMs;
  }
}

// Discards what the client still sends until it closes or the linger ends.
void conn_drain(Conn* c) {
  char sink[4096];
  for (;;) {
    const ssize_t n = recv(c->fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    conn_close(c);
    return;
  }
}

// A complete request line on a reading connection.
void conn_line(Conn* c, size_t line_len) {
  c->in.resize(line_len);
  c->in.push_back('\0');
  const char* line = c->in.data();
  if (line_len == 0) {
    conn_close(c);
    return;
  }
  if (debug_request_is_ping(line)) {
    conn_reply_io(c, "\"ok\":true,\"pong\":true,\"io_thread\":true}");
    return;
  }
  c->phase = kQueued;
  c->deadline = now_ms() + s_busy_wait_ms.load();
}

void conn_read(Conn* c) {
  char chunk[4096];
  for (;;) {
    const size_t room = kDebugRequestMax + 1 - c->in.size();
    const ssize_t n = recv(c->fd, chunk, room < sizeof chunk ? room : sizeof chunk, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      conn_close(c);
      return;
    }
    if (n < 0) return;
    c->in.insert(c->in.end(), chunk, chunk + n);
    size_t line_len = 0;
    switch (debug_request_frame(c->in.data(), c->in.size(), &line_len)) {
      case DEBUG_FRAME_LINE:
        conn_line(c, line_len);
        return;
      case DEBUG_FRAME_TOO_LONG:
        conn_reply_io(c, "\"ok\":false,\"error\":\"request too long\"}");
        return;
      case DEBUG_FRAME_MALFORMED:
        conn_reply_io(c, "\"ok\":false,\"error\":\"malformed request\"}");
        return;
      case DEBUG_FRAME_INCOMPLETE:
        break;
    }
  }
}

uint64_t s_accept_seq = 0;  // io thread only

void accept_all(Conn* conns) {
  for (;;) {
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    const int fd = accept4(s_listen, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // The socket is bound to loopback; anything else is refused outright.
    if (peer.sin_family != AF_INET || ntohl(peer.sin_addr.s_addr) >> 24 != 127) {
      close(fd);
      continue;
    }
    int reading = 0;
    Conn* slot = nullptr;
    Conn* oldest = nullptr;
    for (int i = 0; i < kMaxConns; ++i) {
      if (conns[i].phase == kFree && slot == nullptr) slot = &conns[i];
      if (conns[i].phase == kDraining && slot == nullptr) {
        conn_close(&conns[i]);  // its reply is out: the linger may end early
        slot = &conns[i];
      }
      if (conns[i].phase == kReading) {
        ++reading;
        if (oldest == nullptr || conns[i].arrival < oldest->arrival) oldest = &conns[i];
      }
    }
    // Idle clients cannot crowd out a working one: the one waiting longest
    // gives way.
    if (reading >= kMaxPending || slot == nullptr) {
      if (oldest == nullptr) {
        close(fd);
        s_tcp_drops.fetch_add(1);
        continue;
      }
      conn_close(oldest);
      s_tcp_drops.fetch_add(1);
      slot = oldest;
    }
    slot->fd = fd;
    slot->phase = kReading;
    slot->in.clear();
    slot->in.reserve(kDebugRequestMax + 1);
    slot->opened = now_ms();
    slot->arrival = ++s_accept_seq;
    slot->deadline = slot->opened + s_read_deadline_ms.load();
  }
}

// Hands the oldest queued request to the emulation thread when the slot is
// free, collects a ready reply, and gives up on requests past their wait.
void service_handoff(Conn* conns) {
  const int64_t t = now_ms();
  std::lock_guard<std::mutex> lock(s_io_mutex);
  for (int i = 0; i < kMaxConns; ++i) {
    Conn* c = &conns[i];
    if (c->phase != kInFlight) continue;
    if (s_io_state == 2) {
      conn_reply(c, reply_text());
      s_io_state = 0;
    } else if (t >= c->deadline) {
      if (s_io_state == 1) {
        s_io_state = 0;  // never taken up: withdrawn, it will not run
        s_io_pending.store(0);
      } else if (s_io_state == 3) {
        s_io_orphan = true;  // running: its reply is dropped when it ends
      }
      conn_reply(c, kBusy);
    }
  }
  for (int i = 0; i < kMaxConns; ++i) {
    Conn* c = &conns[i];
    if (c->phase == kQueued && t >= c->deadline) conn_reply(c, kBusy);
  }
  if (s_io_state != 0 || s_io_orphan) return;
  Conn* next = nullptr;
  for (int i = 0; i < kMaxConns; ++i) {
    if (conns[i].phase == kQueued && (next == nullptr || conns[i].deadline < next->deadline)) next = &conns[i];
  }
  if (next == nullptr) return;
  std::snprintf(s_io_req, sizeof s_io_req, "%s", next->in.data());
  s_io_state = 1;
  s_io_pending.store(1);
  next->phase = kInFlight;
}

void io_thread_main() {
  pthread_setname_np(pthread_self(), "psx-dbg-io");
  std::vector<Conn> conns(kMaxConns);
  std::vector<pollfd> fds;
  while (s_io_running.load() != 0) {
    fds.clear();
    fds.push_back({s_listen, POLLIN, 0});
    fds.push_back({s_wake[0], POLLIN, 0});
    std::vector<int> owner;
    for (int i = 0; i < kMaxConns; ++i) {
      if (conns[i].phase == kReading || conns[i].phase == kDraining) {
        fds.push_back({conns[i].fd, POLLIN, 0});
        owner.push_back(i);
      } else if (conns[i].phase == kSending) {
        fds.push_back({conns[i].fd, POLLOUT, 0});
        owner.push_back(i);
      }
    }
    poll(fds.data(), nfds_t(fds.size()), 20);
    if (fds[1].revents != 0) {
      char drain[64];
      while (read(s_wake[0], drain, sizeof drain) > 0) {
      }
    }
    for (size_t k = 2; k < fds.size(); ++k) {
      Conn* c = &conns[size_t(owner[k - 2])];
      if (fds[k].revents == 0) continue;
      if (c->phase == kReading) conn_read(c);
      else if (c->phase == kSending) conn_send_some(c);
      else if (c->phase == kDraining) conn_drain(c);
    }
    if (fds[0].revents != 0) accept_all(conns.data());
    const int64_t t = now_ms();
    for (auto& c : conns) {
      if ((c.phase == kReading || c.phase == kDraining) && t >= c.deadline) conn_close(&c);
      if (c.phase == kSending) conn_send_some(&c);
    }
    service_handoff(conns.data());
  }
  // Stopping: a reply that is ready (quit's own) still goes out, within a
  // bound; everything else is closed.
  {
    std::lock_guard<std::mutex> lock(s_io_mutex);
    for (auto& c : conns) {
      if (c.phase == kInFlight && s_io_state == 2) {
        conn_reply(&c, reply_text());
        s_io_state = 0;
      }
    }
  }
  const int64_t stop_by = now_ms() + kShutdownDrainMs;
  for (;;) {
    bool sending = false;
    for (auto& c : conns) {
      if (c.phase == kSending) {
        conn_send_some(&c);
        sending = sending || c.phase == kSending;
      }
    }
    if (!sending || now_ms() >= stop_by) break;
    const timespec pause = {0, 2000000};
    nanosleep(&pause, nullptr);
  }
  for (auto& c : conns) {
    if (c.phase == kInFlight) {
      std::lock_guard<std::mutex> lock(s_io_mutex);
      if (s_io_state == 1) {
        s_io_state = 0;
        s_io_pending.store(0);
      } else if (s_io_state == 3) {
        s_io_orphan = true;
      }
    }
    conn_close(&c);
  }
}

bool open_listener() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    s_listen_err = errno;
    std::printf("velkarion: debug server socket() FAILED\n");
    std::fflush(stdout);
    return false;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(uint16_t(s_port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    s_listen_err = errno;
    std::printf("velkarion: debug server bind(%d) FAILED\n", s_port);
    std::fflush(stdout);
    close(fd);
    s_listen = -1;
    return false;
  }
  listen(fd, 16);
  s_listen = fd;
  s_listen_err = 0;
  return true;
}

// The server's entry points behind the diagnostics' link.

void server_poll() {
  if (s_io_pending.load(std::memory_order_relaxed) == 0 || command_reply_is_open()) return;
  static char request[kDebugRequestMax + 1];
  {
    std::lock_guard<std::mutex> lock(s_io_mutex);
    if (s_io_state != 1) return;
    std::memcpy(request, s_io_req, sizeof request);
    s_io_state = 3;
    s_io_pending.store(0);
  }
  run_command(request);
  publish_reply();
}

void server_shutdown();

void server_get_status(int* listening, int* port, int* last_error) {
  if (listening != nullptr) *listening = s_listen >= 0 ? 1 : 0;
  if (port != nullptr) *port = s_port;
  if (last_error != nullptr) *last_error = s_listen_err;
}

uint64_t server_tcp_stall_ms() { return s_tcp_send_stall_ms.load(); }
uint32_t server_tcp_drops() { return s_tcp_drops.load(); }

// Set up but not serving (no io thread): nothing to poll. Serving: the
// machine loops poll it.
const DebugServerLink kLinkIdle = {nullptr, server_shutdown, server_get_status, server_tcp_stall_ms,
                                   server_tcp_drops};
const DebugServerLink kLinkServing = {server_poll, server_shutdown, server_get_status, server_tcp_stall_ms,
                                      server_tcp_drops};

void server_shutdown() {
  s_io_running.store(0);
  wake_io_thread();
  if (s_io_thread != nullptr) {
    if (s_io_thread->joinable()) s_io_thread->join();
    delete s_io_thread;
    s_io_thread = nullptr;
  }
  if (s_listen >= 0) {
    shutdown(s_listen, SHUT_RDWR);
    close(s_listen);
    s_listen = -1;
  }
  debug_link_install(&kLinkIdle);
}

}  // namespace

// ---- entry points -------------------------------------------------------------

extern "C" {

void debug_server_init(int port) {
  if (port > 65535) {
    std::printf("velkarion: debug server port %d out of range (1..65535)\n", port);
    std::fflush(stdout);
    return;
  }
  if (s_io_running.load() != 0 || s_listen >= 0) return;  // already listening
  debug_link_install(&kLinkIdle);
  if (port > 0) s_port = port;
  debug_hooks_start_from_env();
  if (!open_listener()) return;

  if (!s_io_ready) {
    if (s_wake[0] < 0 && pipe2(s_wake, O_CLOEXEC | O_NONBLOCK) != 0) s_wake[0] = s_wake[1] = -1;
    const bool have_reply = command_reply_reserve();
    s_io_ready = s_wake[0] >= 0 && have_reply;
  }
  {
    // A reply or request left from an earlier run of the server has no
    // client any more; a command still running keeps its state.
    std::lock_guard<std::mutex> lock(s_io_mutex);
    if (s_io_state != 3) {
      s_io_state = 0;
      s_io_pending.store(0);
    } else {
      s_io_orphan = true;
    }
  }
  bool started = false;
  if (s_io_ready && !s_fail_next_thread) {
    s_io_running.store(1);
    try {
      s_io_thread = new std::thread(io_thread_main);
      // Named before anyone can look (the thread names itself as well).
      pthread_setname_np(s_io_thread->native_handle(), "psx-dbg-io");
      started = true;
    } catch (...) {
      started = false;
    }
  }
  s_fail_next_thread = false;
  if (!started) {
    // Without the io thread nobody would ever answer: stop listening rather
    // than let clients hang.
    s_io_running.store(0);
    s_listen_err = EAGAIN;
    close(s_listen);
    s_listen = -1;
    std::printf("velkarion: debug server io thread FAILED\n");
    std::fflush(stdout);
    return;
  }
  debug_link_install(&kLinkServing);
  std::printf("velkarion: debug server LISTENING on 127.0.0.1:%d\n", s_port);
  std::fflush(stdout);
  // The diagnostic rings (allocated zeroed once; an allocation that fails
  // leaves its ring absent and its commands say so), then the tables.
  phase_sampler_start();
  debug_wtrace_start_rings();
  debug_frame_history_start();
  debug_fn_trace_start_rings();
  debug_probe_traces_start();
  debug_evcb_start_ring();
  fntrace_arm_from_env("PSX_FNTRACE_ARM");
  debug_fn_filter_start_from_env();
  pgxp_set_trace_sources(&g_debug_last_store_pc, frame_count_source());
  debug_wtrace_start_tables();
  debug_watchpoints_clear();
}

int debug_server_is_connected(void) { return 0; }

}  // extern "C"

std::string debug_server_run_request(const char* request) {
  if (command_reply_is_open()) return std::string();
  run_command(request != nullptr ? request : "");
  return reply_text();
}

std::string debug_server_run_handler(DebugCommandHandler handler, int id) {
  if (command_reply_is_open() || handler == nullptr) return std::string();
  command_reply_open();
  command_reply_set_id(id);
  ls_suppress_begin();
  handler(id, "");
  ls_suppress_end();
  command_reply_close();
  return reply_text();
}

void debug_server_set_busy_wait_ms(int ms) { s_busy_wait_ms.store(ms); }
void debug_server_set_read_deadline_ms(int ms) { s_read_deadline_ms.store(ms); }
void debug_server_fail_next_thread_start(void) { s_fail_next_thread = true; }

void debug_server_publish_reply_now(void) {
  command_reply_stop();
  publish_reply();
}
