// The machine a benchmark runs on, printed at its start so that figures from
// different machines, loads and kernel sets can be told apart: the
// processor's model and logical processors (/proc/cpuinfo), the load average
// when the benchmark starts (/proc/loadavg) and the kernel set the software
// rasteriser draws with ("avx512", "avx2" or "scalar"; PSX_SW_KERNELS caps
// it, so a narrower set can be measured on a processor with a wider one).
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

#include "gpu/gpu_sw_span.h"

// "<model>, <n> logical processors, load average <1 5 15 min>, software
// rasteriser kernels <set>".
inline std::string bench_machine_line() {
  std::string model = "unknown processor";
  int cpus = 0;
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("processor", 0) == 0) ++cpus;
    if (line.rfind("model name", 0) == 0 && model == "unknown processor") {
      const size_t colon = line.find(':');
      if (colon != std::string::npos && colon + 2 <= line.size()) model = line.substr(colon + 2);
    }
  }
  std::string load = "unknown";
  std::ifstream loadavg("/proc/loadavg");
  std::string one, five, fifteen;
  if (loadavg >> one >> five >> fifteen) load = one + " " + five + " " + fifteen;
  return model + ", " + std::to_string(cpus) + " logical processors, load average " + load +
         ", software rasteriser kernels " + sw_span_kernel_set();
}

inline void bench_print_machine(const char* bench) { std::printf("%s: %s\n", bench, bench_machine_line().c_str()); }
