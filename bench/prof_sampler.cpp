// A sampling profiler preloaded into the benchmarked program (LD_PRELOAD).
//
// When VELK_PROFILE_OUT names a file at load, it arms the profiling timer
// (ITIMER_PROF: the process's CPU time, user and system) for one signal per
// millisecond of it; the kernel checks the timer at its tick, so a 250 Hz
// tick gives one sample per 4 ms. The SIGPROF handler stores the
// interrupted program counter into a preallocated buffer: no allocation
// and no lock in the handler. At exit the profiler maps every sample to the
// program's function and the source file it was compiled from
// (prof_image.h), gives it a share (prof_shares.h) and writes the counts
// (prof_counts.h), with the wall time that work took: reading the
// program's symbols and line tables costs a large share of a short run, and
// the benchmark driver leaves it out of the program's time. Both variables are removed from the environment at
// load, so a child process the program starts is neither profiled nor able
// to overwrite the file.
#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/prof_counts.h"
#include "bench/prof_image.h"
#include "bench/prof_shares.h"

namespace {

constexpr long kIntervalUs = 1000;
// 2^21 samples: 35 minutes of CPU time at one per millisecond.
constexpr size_t kCapacity = size_t(1) << 21;

uintptr_t s_pcs[kCapacity];
std::atomic<size_t> s_taken{0};
char s_out_path[4096];
bool s_armed = false;
pid_t s_pid = 0;  // the process that armed the timer
uint64_t s_cpu_start_us = 0;

uint64_t monotonic_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

uint64_t process_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

void on_sample(int, siginfo_t*, void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  const uintptr_t pc = uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  const uintptr_t pc = uintptr_t(uc->uc_mcontext.pc);
#else
  // No program counter on this architecture: every sample counts as outside
  // the program.
  (void)uc;
  const uintptr_t pc = 0;
#endif
  const size_t i = s_taken.fetch_add(1, std::memory_order_relaxed);
  if (i < kCapacity) s_pcs[i] = pc;
}

// The program's own executable segments as loaded, and its load bias (0
// for a fixed-address executable).
struct ProgramMap {
  uintptr_t bias = 0;
  std::vector<std::pair<uintptr_t, uintptr_t>> code;  // [begin, end)
  bool found = false;
};

int find_program(dl_phdr_info* info, size_t, void* data) {
  // The first object listed is the program itself.
  auto* map = static_cast<ProgramMap*>(data);
  map->bias = info->dlpi_addr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0)
      map->code.emplace_back(info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
  }
  map->found = true;
  return 1;
}

bool in_program(const ProgramMap& map, uintptr_t pc) {
  for (const auto& [begin, end] : map.code)
    if (pc >= begin && pc < end) return true;
  return false;
}

std::string demangle(const std::string& name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (d == nullptr) return name;
  std::string out = d;
  std::free(d);
  return out;
}

// "<library>: <symbol>" for code outside the program, as far as the dynamic
// linker can tell.
std::string outside_name(uintptr_t pc) {
  Dl_info info;
  if (pc == 0 || dladdr(reinterpret_cast<void*>(pc), &info) == 0 || info.dli_fname == nullptr)
    return "(outside any loaded object)";
  const char* slash = std::strrchr(info.dli_fname, '/');
  std::string name = slash != nullptr ? slash + 1 : info.dli_fname;
  if (info.dli_sname != nullptr) name += std::string(": ") + demangle(info.dli_sname);
  return name;
}

ProfCounts classify(const uintptr_t* pcs, size_t n) {
  ProfCounts counts;
  counts.interval_us = kIntervalUs;
  counts.samples = n;

  ProgramMap map;
  dl_iterate_phdr(find_program, &map);
  ProfImage image;
  std::string error;
  if (!prof_image_load("/proc/self/exe", &image, &error))
    std::fprintf(stderr, "velk profiler: %s: samples in the program have no function\n", error.c_str());

  // Samples per function of the program (null: no symbol holds the
  // address, counted by the source at the address) and per name outside it.
  std::unordered_map<const ProfFunction*, uint64_t> per_function;
  std::map<const std::string*, uint64_t> without_symbol;
  std::map<std::string, uint64_t> outside;
  for (size_t i = 0; i < n; ++i) {
    const uintptr_t pc = pcs[i];
    if (!map.found || !in_program(map, pc)) {
      ++outside[outside_name(pc)];
      continue;
    }
    const uint64_t address = pc - map.bias;
    if (const ProfFunction* f = prof_image_function_at(image, address)) ++per_function[f];
    else ++without_symbol[prof_image_source_at(image, address)];
  }

  auto relative = [](const std::string* source) {
    return source == nullptr ? std::string() : prof_share_relative_source(*source, VELK_SOURCE_DIR, VELK_BUILD_DIR);
  };
  auto add = [&counts](ProfShare share, uint64_t samples, std::string source, std::string name) {
    counts.shares[share] += samples;
    counts.functions.push_back({share, samples, std::move(source), std::move(name)});
  };
  for (const auto& [f, samples] : per_function) {
    const std::string source = relative(prof_image_source_at(image, f->start));
    const std::string name = demangle(f->name);
    add(prof_share_of(source, name), samples, source, name);
  }
  for (const auto& [source_name, samples] : without_symbol) {
    const std::string source = relative(source_name);
    add(prof_share_of(source, ""), samples, source, "(no symbol)");
  }
  for (const auto& [name, samples] : outside) {
    counts.outside += samples;
    add(PROF_REST, samples, "", name);
  }
  std::sort(counts.functions.begin(), counts.functions.end(),
            [](const ProfFunctionCount& a, const ProfFunctionCount& b) { return a.samples > b.samples; });
  return counts;
}

__attribute__((constructor)) void prof_sampler_start() {
  const char* out = std::getenv("VELK_PROFILE_OUT");
  if (out == nullptr || out[0] == '\0') return;
  if (std::strlen(out) >= sizeof s_out_path) {
    std::fprintf(stderr, "velk profiler: VELK_PROFILE_OUT is longer than %zu bytes: not profiling\n",
                 sizeof s_out_path - 1);
    return;
  }
  std::strcpy(s_out_path, out);
  unsetenv("VELK_PROFILE_OUT");
  unsetenv("LD_PRELOAD");

  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_sample;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  const itimerval every{{0, kIntervalUs}, {0, kIntervalUs}};
  if (sigaction(SIGPROF, &sa, nullptr) != 0 || setitimer(ITIMER_PROF, &every, nullptr) != 0) {
    std::fprintf(stderr, "velk profiler: cannot arm the profiling timer: %s\n", std::strerror(errno));
    return;
  }
  s_cpu_start_us = process_cpu_us();
  s_pid = getpid();
  s_armed = true;
}

__attribute__((destructor)) void prof_sampler_finish() {
  // A forked child inherits the samples but not the timer: only the process
  // that was profiled writes the file.
  if (!s_armed || getpid() != s_pid) return;
  const uint64_t report_start_us = monotonic_us();
  s_armed = false;
  const itimerval off{};
  setitimer(ITIMER_PROF, &off, nullptr);
  signal(SIGPROF, SIG_IGN);
  const uint64_t cpu_us = process_cpu_us() - s_cpu_start_us;

  const size_t taken = s_taken.load();
  const size_t kept = taken < kCapacity ? taken : kCapacity;
  ProfCounts counts = classify(s_pcs, kept);
  counts.dropped = taken - kept;
  counts.cpu_us = cpu_us;
  counts.report_us = monotonic_us() - report_start_us;
  if (!prof_counts_write(s_out_path, counts))
    std::fprintf(stderr, "velk profiler: cannot write %s: %s\n", s_out_path, std::strerror(errno));
}

}  // namespace
