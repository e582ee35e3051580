// Build time of a large compiled program: the 64 KiB guest program written
// by bench/guest/gen_large_program.py (one function of about 6,000
// instructions among twenty of 300 to 700), recompiled into a temporary
// folder and its units compiled by the host C++ compiler at -O2, as the
// build compiles a program's generated code (no compiler cache). A timing
// tool: it reports figures and never fails on them.
//
// usage: velk_bench_recomp_build [jobs [units]]
// jobs: compilers run at once (6, as the project's builds use); units: the
// units the recompiler spreads the code over (12).
// Prints the recompiler's time, each unit's compile time and size, the
// slowest unit and the whole build's wall time.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_machine.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Starts argv; the child's pid, or -1.
pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Waits for pid; true when it exited with status 0.
bool wait_ok(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> compile_args(const std::string& unit, const std::string& object) {
  std::vector<std::string> args{VELK_BENCH_CXX};
  std::string flags = VELK_BENCH_CXX_FLAGS;
  for (size_t at = 0; at < flags.size();) {
    const size_t sp = flags.find(' ', at);
    const std::string f = flags.substr(at, sp == std::string::npos ? std::string::npos : sp - at);
    if (!f.empty()) args.push_back(f);
    if (sp == std::string::npos) break;
    at = sp + 1;
  }
  args.push_back("-I" VELK_SOURCE_DIR);
  args.push_back("-c");
  args.push_back(unit);
  args.push_back("-o");
  args.push_back(object);
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  const int jobs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
  const int units = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 64) : 12;
  bench_print_machine("velk_bench_recomp_build");
  char tmpl[] = "/tmp/velk_recomp_build_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    std::fprintf(stderr, "cannot create a temporary folder\n");
    return 1;
  }
  const fs::path dir = tmpl;
  int rc = 0;
  {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t r = spawn({VELK_RECOMPILER, "game", VELK_BENCH_LARGE_EXE, dir.string(), "--parts", std::to_string(units)});
    if (r < 0 || !wait_ok(r)) {
      std::fprintf(stderr, "the recompiler failed on %s\n", VELK_BENCH_LARGE_EXE);
      fs::remove_all(dir);
      return 1;
    }
    const double recompile = seconds_since(t0);
    std::vector<fs::path> sources;
    uintmax_t bytes = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() == ".cpp") {
        sources.push_back(e.path());
        bytes += e.file_size();
      }
    }
    std::sort(sources.begin(), sources.end());
    std::printf("%s: %zu units, %.1f MB of C++, recompiled in %.2f s; compiled by %s with %s, %d at once\n",
                fs::path(VELK_BENCH_LARGE_EXE).filename().c_str(), sources.size(), double(bytes) / 1e6, recompile,
                VELK_BENCH_CXX, VELK_BENCH_CXX_FLAGS, jobs);
    // Every unit compiled, jobs at a time, each timed from its start to
    // its end.
    std::map<pid_t, std::pair<size_t, std::chrono::steady_clock::time_point>> running;
    std::vector<double> seconds(sources.size(), 0);
    size_t next = 0;
    bool failed = false;
    const auto build0 = std::chrono::steady_clock::now();
    while (next < sources.size() || !running.empty()) {
      while (next < sources.size() && running.size() < size_t(jobs)) {
        const fs::path obj = dir / (sources[next].stem().string() + ".o");
        const pid_t pid = spawn(compile_args(sources[next].string(), obj.string()));
        if (pid < 0) {
          failed = true;
          next = sources.size();
          break;
        }
        running[pid] = {next++, std::chrono::steady_clock::now()};
      }
      if (running.empty()) break;
      int status = 0;
      const pid_t pid = wait(&status);
      auto it = running.find(pid);
      if (it == running.end()) continue;
      seconds[it->second.first] = seconds_since(it->second.second);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = true;
      running.erase(it);
    }
    const double build = seconds_since(build0);
    if (failed) {
      std::fprintf(stderr, "a unit did not compile\n");
      rc = 1;
    } else {
      size_t slowest = 0;
      double sum = 0;
      for (size_t i = 0; i < sources.size(); ++i) {
        std::printf("  %-18s %7.1f KB  %6.1f s\n", sources[i].filename().c_str(), double(fs::file_size(sources[i])) / 1e3,
                    seconds[i]);
        if (seconds[i] > seconds[slowest]) slowest = i;
        sum += seconds[i];
      }
      std::printf("slowest unit: %s, %.1f s; all units one after another: %.1f s; whole build: %.1f s\n",
                  sources[slowest].filename().c_str(), seconds[slowest], sum, build);
    }
  }
  fs::remove_all(dir);
  return rc;
}
