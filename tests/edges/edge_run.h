// Test support for the program's edges: what a run left in its folder (the
// exit report's members, freeze dumps) and a bounded wait for a signalled
// program to end (the processes it started: tests/support/processes.h).
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "tests/support/processes.h"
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

// Waits for a signalled program to end; a program that is still there
// after limit is killed and false returned. The limit is generous: the
// program is to end within about a second, and a loaded machine may take
// longer, but a wait that holds the exit (a join, a scan) holds it for good.
inline bool ends_within(int pid, std::chrono::seconds limit = std::chrono::seconds(15)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (!processes::alive(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!processes::alive(pid)) return true;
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
