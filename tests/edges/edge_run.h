// Test support for the program's edges: what a run left in its folder (the
// exit report's members, freeze dumps), the processes a program started as
// /proc shows them, and a bounded wait for a signalled program to end.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/run_report.h"

namespace edge_run {

namespace fs = std::filesystem;

// A string or number member of the exit report ("reason", "exit_origin"),
// without its quotes; empty when the report or the member is missing.
inline std::string report_member(const fs::path& dir, const std::string& key) {
  const std::string report = run_report::read_text(dir / "psx_last_run_report.json");
  const std::string lead = "\"" + key + "\": ";
  const size_t at = report.find(lead);
  if (at == std::string::npos) return "";
  size_t start = at + lead.size();
  size_t end = report.find(",\n", start);
  if (end == std::string::npos) end = report.find('\n', start);
  if (report[start] == '"') {
    ++start;
    end = report.find('"', start);
  }
  return report.substr(start, end - start);
}

inline int freeze_dumps(const fs::path& dir) {
  int n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind("psx_freeze_dump_", 0) == 0) ++n;
  return n;
}

// /proc facts of one process. Read with open/read: a process that ends
// while its stat line is read makes the read fail, which is a process gone.
struct ProcInfo {
  char state = 0;
  int ppid = 0;
  int pgid = 0;
};
inline bool proc_info(int pid, ProcInfo* info) {
  const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  const ssize_t got = read(fd, buf, sizeof buf);
  close(fd);
  if (got <= 0) return false;
  const std::string text(buf, size_t(got));
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 > text.size()) return false;
  std::istringstream rest(text.substr(paren + 2));
  rest >> info->state >> info->ppid >> info->pgid;
  return bool(rest);
}

// Alive: listed and not a zombie.
inline bool alive(int pid) {
  ProcInfo p;
  return proc_info(pid, &p) && p.state != 'Z';
}

inline std::vector<int> all_pids() {
  std::vector<int> pids;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name.size() < 10 && name.find_first_not_of("0123456789") == std::string::npos)
      pids.push_back(std::stoi(name));
  }
  return pids;
}

// Every living process below pid (children, their children, ...).
inline std::vector<int> descendants(int pid) {
  std::vector<std::pair<int, int>> parent_of;
  for (int p : all_pids()) {
    ProcInfo info;
    if (proc_info(p, &info) && info.state != 'Z') parent_of.push_back({p, info.ppid});
  }
  std::vector<int> found = {pid};
  for (size_t i = 0; i < found.size(); ++i)
    for (const auto& [child, parent] : parent_of)
      if (parent == found[i]) found.push_back(child);
  found.erase(found.begin());
  return found;
}

// The command line of a process, arguments separated by blanks.
inline std::string command_line(int pid) {
  const std::string raw = run_report::read_text("/proc/" + std::to_string(pid) + "/cmdline");
  std::string out = raw;
  for (char& c : out)
    if (c == '\0') c = ' ';
  return out;
}

// Waits for a signalled program to end; a program that is still there
// after limit is killed and false returned. The limit is generous: the
// program is to end within about a second, and a loaded machine may take
// longer, but a wait that holds the exit (a join, a scan) holds it for good.
inline bool ends_within(int pid, std::chrono::seconds limit = std::chrono::seconds(15)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (!alive(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!alive(pid)) return true;
  kill(pid, SIGKILL);
  return false;
}

// Waits until done() holds, for a generous while; false when it never did.
template <typename Fn>
bool wait_until(Fn done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace edge_run
