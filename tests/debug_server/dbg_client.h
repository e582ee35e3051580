// Test support: a plain TCP client of the debug server on 127.0.0.1, and a
// free port to start it on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace dbg_client {

// A port nobody uses right now, for a server started after this returns.
// It is taken below the kernel's range of ephemeral ports: a port from that
// range (what binding to port 0 hands out) can be taken by any outgoing
// connection of a test running beside this one before the server binds it,
// and the server then fails to start. Ports outside the range are only ever
// bound on purpose; a random pick among them makes two tests choosing the
// same one at once unlikely, and each pick is checked to be free.
inline int free_port() {
  auto bindable = [](int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    int got = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      socklen_t len = sizeof a;
      if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) got = ntohs(a.sin_port);
    }
    close(fd);
    return got;
  };
  int ephemeral_low = 32768;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    int lo = 0, hi = 0;
    if (std::fscanf(f, "%d %d", &lo, &hi) == 2 && lo > 0) ephemeral_low = lo;
    std::fclose(f);
  }
  constexpr int kLowest = 10000;
  if (ephemeral_low - kLowest >= 1000) {
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> in_range(kLowest, ephemeral_low - 1);
    for (int attempt = 0; attempt < 64; ++attempt) {
      const int port = bindable(in_range(pick));
      if (port > 0) return port;
    }
  }
  return bindable(0);
}

// A connected socket, or -1.
inline int connect_to(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool send_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += size_t(n);
  }
  return true;
}

// Everything the server sends until it closes the connection (or the time
// runs out).
inline std::string read_all(int fd, int timeout_ms = 60000) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) break;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

// One request line (a line feed is added) and its whole reply.
inline std::string request(int port, const std::string& line, int timeout_ms = 60000) {
  const int fd = connect_to(port);
  if (fd < 0) return "<no connection>";
  send_all(fd, line + "\n");
  std::string r = read_all(fd, timeout_ms);
  close(fd);
  return r;
}

// The words of a mem_words reply ("words":["0x........",...]); empty when
// the reply holds none.
inline std::vector<uint32_t> reply_words(const std::string& reply) {
  std::vector<uint32_t> w;
  std::smatch m;
  if (!std::regex_search(reply, m, std::regex("\"words\":\\[([^\\]]*)\\]"))) return w;
  const std::string list = m[1];
  std::regex hex("\"0x([0-9A-F]{8})\"");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), hex); it != std::sregex_iterator(); ++it) {
    w.push_back(uint32_t(std::stoul((*it)[1].str(), nullptr, 16)));
  }
  return w;
}

// The RAM word at addr (mem_words); 0xFFFFFFFF when the reply holds none.
inline uint32_t word(int port, uint32_t addr) {
  char req[96];
  std::snprintf(req, sizeof req, R"({"cmd":"mem_words","addr":"0x%08X","count":1})", addr);
  const auto w = reply_words(request(port, req));
  return w.empty() ? 0xFFFFFFFFu : w[0];
}

// One byte at addr (write_ram writes the low byte of its value).
inline void write_byte(int port, uint32_t addr, uint32_t value) {
  char req[128];
  std::snprintf(req, sizeof req, R"({"cmd":"write_ram","addr":"0x%08X","val":"%X"})", addr, value & 0xFF);
  request(port, req);
}

}  // namespace dbg_client
