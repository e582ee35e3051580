// The workload suite of the interpreter and compiled-code benchmarks: one
// guest program (bench/guest/suite_bench.c) that runs the workload named by
// a word in its data, and the same workloads compiled for the host
// (bench/suite_native.c). A benchmark writes one copy of the program per
// workload into a temporary folder (removed again by the destructor), runs
// each, and prints one ratio line per workload and their geometric mean.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/bench_clock.h"
#include "bench/suite_native.h"

struct SuiteWorkload {
  const char* name;
  const char* what;
  bool native_checksum_matches;  // false: the guest's GTE result differs from the C arithmetic
};

inline const SuiteWorkload kSuiteWorkloads[] = {
    {"crc32", "CRC-32 over 64 KiB x 480 passes", true},
    {"gte", "GTE rotate-translate-project, 256 vertices x 64,000 rounds", false},
    {"memory", "memset 1 MiB + memcpy 2 x 512 KiB, x 420 passes", true},
    {"sort", "insertion sort of 4,096 words x 48 rounds", true},
};
constexpr unsigned kSuiteCount = sizeof kSuiteWorkloads / sizeof kSuiteWorkloads[0];

// The program copies, one per workload, in a temporary folder.
class SuitePrograms {
 public:
  // False with a message when the program cannot be read or has no marker.
  bool create(const std::string& exe_path, std::string* error) {
    std::ifstream in(exe_path, std::ios::binary);
    const std::vector<char> exe((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t select = 0;
    for (size_t off = 0x800; off + 8 <= exe.size(); off += 4) {
      uint32_t w;
      std::memcpy(&w, exe.data() + off, 4);
      if (w == 0x5E1EC7EDu) {
        select = off + 4;
        break;
      }
    }
    if (select == 0) {
      *error = "no workload marker in " + exe_path;
      return false;
    }
    char tmpl[] = "/tmp/velk_suite_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
      *error = "cannot create a temporary folder";
      return false;
    }
    dir_ = tmpl;
    for (uint32_t n = 0; n < kSuiteCount; ++n) {
      std::vector<char> copy = exe;
      std::memcpy(copy.data() + select, &n, 4);
      const std::string path = dir_ + "/" + kSuiteWorkloads[n].name + ".exe";
      std::ofstream out(path, std::ios::binary);
      out.write(copy.data(), std::streamsize(copy.size()));
      if (!out) {
        *error = "cannot write " + path;
        return false;
      }
      paths_.push_back(path);
    }
    return true;
  }
  const std::string& path(unsigned n) const { return paths_[n]; }
  ~SuitePrograms() {
    for (const std::string& p : paths_) std::remove(p.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }

 private:
  std::string dir_;
  std::vector<std::string> paths_;
};

// Best wall time of repeats native runs of workload n; its checksum in *sum.
inline double suite_native_best(unsigned n, int repeats, unsigned* sum) {
  double best = 1e9;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    *sum = suite_native_run(n);
    const double s = seconds_since(t0);
    if (s < best) best = s;
  }
  return best;
}

// The checksum line the guest prints.
inline std::string suite_hex_line(unsigned sum) {
  char want[16];
  std::snprintf(want, sizeof want, "%08X\n", sum);
  return want;
}

inline double suite_geomean(const std::vector<double>& ratios) {
  double log_sum = 0;
  for (double r : ratios) log_sum += std::log(r);
  return ratios.empty() ? 0 : std::exp(log_sum / double(ratios.size()));
}
