// Test support: the processes a program started, as /proc shows them: one
// process's state, parent and group, whether it lives, every process below
// one, a command line. Everything here is read so that a process ending
// while it is looked at is a process gone, never an exception out of the
// watching thread.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tests/support/run_report.h"

namespace processes {

// /proc facts of one process.
struct ProcInfo {
  char state = 0;
  int ppid = 0;
  int pgid = 0;
};

// Read with open/read: a process that ends while its stat line is read
// makes the read fail with ESRCH, which a stream's buffer would turn into
// an exception; here it is a process that is gone.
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

// proc_info of a living process: false also for a zombie.
inline bool living(int pid, ProcInfo* info) { return proc_info(pid, info) && info->state != 'Z'; }

// Alive: listed and not a zombie.
inline bool alive(int pid) {
  ProcInfo p;
  return living(pid, &p);
}

// The processes listed in /proc. Entries come and go while they are read, so
// a listing that fails part way gives what it read so far (the callers look
// again).
inline std::vector<int> all_pids() {
  std::vector<int> pids;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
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
    if (living(p, &info)) parent_of.push_back({p, info.ppid});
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

}  // namespace processes
