// The sampler's result: how many samples it took, how many it had to drop,
// their counts per share and per function. The profiled program writes it
// as a text file at exit; the benchmark driver reads it and adds the runs.
//
// File format, one record per line, fields separated by tabs:
//   velk-profile 1
//   interval_us <microseconds of CPU time between samples, as asked>
//   cpu_us <the program's CPU time in microseconds while it was sampled>
//   report_us <wall time in microseconds the profiler spent at exit building
//              this report: its own work, not the program's>
//   samples <samples taken>
//   dropped <samples lost to a full buffer>
//   outside <samples outside the program, part of rest>
//   share <cpu|gpu|spu|rest> <samples>
//   function <share> <samples> <source or -> <name>
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/prof_shares.h"

struct ProfFunctionCount {
  ProfShare share = PROF_REST;
  uint64_t samples = 0;
  std::string source;  // relative compile-unit name, empty when unknown
  std::string name;    // demangled; outside the program "<library>: <symbol>"
};

struct ProfCounts {
  uint64_t interval_us = 0;  // as asked of the timer
  uint64_t cpu_us = 0;       // CPU time the samples were taken over
  uint64_t report_us = 0;    // wall time of the profiler's own work at exit
  uint64_t samples = 0;
  uint64_t dropped = 0;
  uint64_t outside = 0;
  uint64_t shares[PROF_SHARES] = {};
  std::vector<ProfFunctionCount> functions;  // most samples first
};

// Writes the file through a temporary name renamed over it; false when it
// cannot be written.
bool prof_counts_write(const std::string& path, const ProfCounts& counts);

// Reads a file written by prof_counts_write; false with a message for a
// missing, unreadable or malformed file (out is then left empty).
bool prof_counts_read(const std::string& path, ProfCounts* out, std::string* error);

// Adds one run to a total: counters, CPU time and report time add, the same function (source and
// name) of both merges.
// The interval is the run's when the total has none yet.
void prof_counts_add(ProfCounts* total, const ProfCounts& run);
