// The whole program, headless, as a benchmark: boots the frame benchmark's
// guest program (bench/guest/frame_bench.c: VBlank-paced frames of a few
// hundred GPU primitives with 24 SPU voices playing through the reverb)
// from a disc on the BIOS, a few times interpreted and a few times with its
// code compiled in, and reports for each how fast the program emulates
// frames and where its host time goes.
//
// usage: velk_bench_boot [runs]   (runs of each, 1-20, default 3)
//
// T is a temporary folder that holds the disc and is removed at the end.
// Every run is `P --headless --memcard-dir D --disc T/bench.cue` with the
// working directory D. P is velkarion (the guest program interpreted; D is
// T) or velkarion_frame_bench, the program built with the frame benchmark's
// code compiled in (D is T/compiled), run through a link in D with the BIOS
// ROM beside it, as an installed game has it, and its game description
// ("game.toml", naming the executable the code was compiled from) that lets
// the compiled code run while the guest RAM holds that executable's bytes;
// the real BIOS intro is kept (PSX_BIOS_HLE_KEEP_INTRO=1) so that both boot
// alike. Each run is timed on the wall clock from start to exit, with the
// sampling profiler (prof_sampler.cpp) preloaded; the time the profiler
// spends at exit mapping its samples to functions is its own work, measured
// by it and taken off the run's time (and shown in the run's line).
// The run's "psx_last_run_report.json" gives the host frames run (the
// boot's frames included) and the guest's console line "frames N". The
// shares are the profiler's samples of all runs of one program together, by
// the rule in prof_shares.h.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "bench/boot_disc.h"
#include "bench/boot_report.h"
#include "bench/prof_counts.h"
#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"

namespace fs = std::filesystem;

namespace {

constexpr double kPalFramesPerSecond = 50.0;
constexpr int kDefaultRuns = 3;
constexpr int kMaxRuns = 20;
// A run that takes this long has hung: it is killed and the benchmark fails.
constexpr std::chrono::minutes kRunLimit{30};
constexpr size_t kTopFunctions = 15;

// Set by SIGINT, SIGTERM and SIGPIPE. A handler rather than SIG_IGN (which
// the program would inherit): the driver outlives an interrupt or a closed
// output pipe, stops after the current run and removes its folder.
volatile sig_atomic_t s_stop = 0;
void note_stop(int) { s_stop = 1; }

void catch_stop_signals() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = note_stop;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE}) sigaction(sig, &sa, nullptr);
}

// One way of running the guest program.
struct Variant {
  const char* name;  // "interpreted" or "compiled"
  std::string program;
  fs::path dir;  // the working and memory-card folder: the run's reports go there
  std::map<std::string, std::optional<std::string>> env;
};

struct RunFigures {
  double wall_seconds = 0;  // the program's: the profiler's report at exit left out
  double report_seconds = 0;
  uint64_t frames = 0;
  double fps() const { return double(frames) / wall_seconds; }
};

bool parse_runs(int argc, char** argv, int* runs) {
  *runs = kDefaultRuns;
  if (argc > 2) return false;
  if (argc == 2) {
    char* end = nullptr;
    const long n = std::strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || n < 1 || n > kMaxRuns) return false;
    *runs = int(n);
  }
  return true;
}

const char* share_label(ProfShare s) {
  switch (s) {
    case PROF_CPU: return "CPU   guest code: compiled BIOS, interpreter, dispatch, core";
    case PROF_GPU: return "GPU   gpu/ and the software rasteriser";
    case PROF_SPU: return "SPU   devices/spu*";
    default: return "rest  other devices, host, diagnostics, libraries";
  }
}

double percent(uint64_t part, uint64_t whole) { return whole == 0 ? 0.0 : 100.0 * double(part) / double(whole); }

std::string shortened(const std::string& s, size_t max) {
  return s.size() <= max ? s : s.substr(0, max - 3) + "...";
}

// The last lines of a run's output, for a failed run.
std::string tail_lines(const std::string& text, size_t max_lines) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = std::min(text.find('\n', pos), text.size());
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  std::string out;
  for (size_t i = lines.size() > max_lines ? lines.size() - max_lines : 0; i < lines.size(); ++i)
    out += "  | " + lines[i] + "\n";
  return out;
}

// One run; false (with the reason printed) when it did not end as the
// benchmark's program ends.
bool run_once(const Variant& variant, int index, const fs::path& cue, RunFigures* figures, ProfCounts* profile) {
  const fs::path& dir = variant.dir;
  const fs::path report_path = dir / "psx_last_run_report.json";
  const fs::path profile_path = dir / ("profile-" + std::string(variant.name) + "-" + std::to_string(index) + ".txt");
  std::error_code ec;
  fs::remove(report_path, ec);

  process_runner::Options options;
  options.cwd = dir.string();
  for (const auto& [key, value] : variant.env) options.env[key] = value;
  options.env["LD_PRELOAD"] = VELK_BENCH_SAMPLER;
  options.env["VELK_PROFILE_OUT"] = profile_path.string();
  options.timeout = kRunLimit;
  const auto start = std::chrono::steady_clock::now();
  const process_runner::Result run = process_runner::run(
      {variant.program, "--headless", "--memcard-dir", dir.string(), "--disc", cue.string()}, options);
  const double wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::string error;
  if (run.timed_out || run.exit_code != 0) {
    const std::string how = run.timed_out      ? "was stopped at the time limit"
                            : run.signal != 0  ? "was killed by signal " + std::to_string(run.signal)
                            : run.exit_code < 0 ? std::string("could not be started")
                                               : "exited with status " + std::to_string(run.exit_code);
    std::fprintf(stderr, "%s run %d: the program %s after %.1f s; its output ends:\n%s%s", variant.name, index,
                 how.c_str(),
                 wall_seconds, tail_lines(run.out, 10).c_str(), tail_lines(run.err, 10).c_str());
    BootReport report;
    if (boot_report_read(report_path.string(), &report, &error))
      std::fprintf(stderr, "%s run %d: report reason: %s\n", variant.name, index, report.reason.c_str());
    return false;
  }
  BootReport report;
  if (!boot_report_read(report_path.string(), &report, &error)) {
    std::fprintf(stderr, "%s run %d: %s\n", variant.name, index, error.c_str());
    return false;
  }
  if (report.console.rfind("frames ", 0) != 0 || report.frames == 0) {
    std::fprintf(stderr, "%s run %d: the guest did not finish its frames (console \"%s\", %llu frames, reason %s)\n",
                 variant.name, index, report.console.c_str(), static_cast<unsigned long long>(report.frames),
                 report.reason.c_str());
    return false;
  }
  // A compiled run that never entered compiled code would time the
  // interpreter under the compiled build's name.
  if (std::string(variant.name) == "compiled" && report.compiled_entries == 0) {
    std::fprintf(stderr, "%s run %d: the compiled code never ran (the game description did not arm it)\n",
                 variant.name, index);
    return false;
  }
  if (!prof_counts_read(profile_path.string(), profile, &error)) {
    std::fprintf(stderr, "%s run %d: %s\n", variant.name, index, error.c_str());
    return false;
  }
  figures->report_seconds = double(profile->report_us) / 1e6;
  figures->wall_seconds = std::max(wall_seconds - figures->report_seconds, 1e-6);
  figures->frames = report.frames;
  std::string guest_line = report.console;
  while (!guest_line.empty() && guest_line.back() == '\n') guest_line.pop_back();
  // The runtime's closing line counts the guest instructions the
  // interpreter ran from RAM that has no compiled code: 0 when the
  // compiled code ran the whole program.
  std::string interpreted = "?";
  const size_t at = run.out.find("dirty_insns=");
  if (at != std::string::npos) {
    const size_t from = at + 12;
    interpreted = run.out.substr(from, run.out.find_first_not_of("0123456789", from) - from);
  }
  std::printf("%s run %d: %.2f s, %llu frames (boot included), %.1f frames/s, guest \"%s\", %s guest instructions "
              "interpreted, %llu samples (the profiler's report at exit, %.2f s, left out)\n",
              variant.name, index, figures->wall_seconds, static_cast<unsigned long long>(figures->frames),
              figures->fps(), guest_line.c_str(), interpreted.c_str(), static_cast<unsigned long long>(profile->samples),
              figures->report_seconds);
  return true;
}

double median_fps(const std::vector<RunFigures>& runs) {
  std::vector<double> fps;
  for (const RunFigures& r : runs) fps.push_back(r.fps());
  std::sort(fps.begin(), fps.end());
  const size_t mid = fps.size() / 2;
  return fps.size() % 2 == 1 ? fps[mid] : (fps[mid - 1] + fps[mid]) / 2;
}

void print_summary(const Variant& variant, const std::vector<RunFigures>& runs, const ProfCounts& profile) {
  std::vector<double> fps;
  double wall = 0;
  for (const RunFigures& r : runs) {
    fps.push_back(r.fps());
    wall += r.wall_seconds;
  }
  std::sort(fps.begin(), fps.end());
  const double median = median_fps(runs);
  std::printf("\n%s: emulated frames per host second: %.1f (median of %zu run(s); slowest %.1f, fastest %.1f)\n",
              variant.name, median, fps.size(), fps.front(), fps.back());
  std::printf("%s: speed: %.2f x PAL real time (%.0f frames/s)\n", variant.name, median / kPalFramesPerSecond,
              kPalFramesPerSecond);

  // The timer is asked for a sample per interval of CPU time; the kernel's
  // tick decides how many come: the rate shown is the one measured.
  const double cpu_seconds = double(profile.cpu_us) / 1e6;
  const double per_sample_ms = profile.samples == 0 ? 0.0 : 1e3 * cpu_seconds / double(profile.samples);
  std::printf("\n%s: host time by part: %llu samples over %.1f s of the program's CPU time (%.1f s of wall time), one "
              "per %.2f ms (asked: %.2f ms), %llu dropped\n",
              variant.name, static_cast<unsigned long long>(profile.samples), cpu_seconds, wall, per_sample_ms,
              double(profile.interval_us) / 1e3, static_cast<unsigned long long>(profile.dropped));
  for (int s = 0; s < PROF_SHARES; ++s) {
    std::printf("  %-62s %5.1f %%", share_label(ProfShare(s)), percent(profile.shares[s], profile.samples));
    if (s == PROF_REST) std::printf("  (outside the program: %.1f %%)", percent(profile.outside, profile.samples));
    std::printf("\n");
  }
  std::printf("\n%s: busiest functions:\n", variant.name);
  for (size_t i = 0; i < profile.functions.size() && i < kTopFunctions; ++i) {
    const ProfFunctionCount& f = profile.functions[i];
    std::printf("  %5.1f %%  %-4s %-34s %s\n", percent(f.samples, profile.samples), prof_share_key(f.share),
                shortened(f.source.empty() ? "-" : f.source, 34).c_str(), shortened(f.name, 90).c_str());
  }
}

// The compiled program's game description: the executable its code was
// compiled from (a TOML basic string).
std::string game_description(const std::string& exe) {
  std::string quoted;
  for (const char c : exe) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return "[game]\nname = \"frame benchmark\"\nexe = \"" + quoted + "\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  catch_stop_signals();
  int runs = 0;
  if (!parse_runs(argc, argv, &runs)) {
    std::fprintf(stderr, "usage: %s [runs]   (runs: 1-%d, default %d)\n", argv[0], kMaxRuns, kDefaultRuns);
    return 2;
  }
  for (const char* needed : {VELK_BENCH_PROGRAM, VELK_BENCH_COMPILED_PROGRAM, VELK_BENCH_BIOS_FILE, VELK_BENCH_SAMPLER,
                             VELK_BENCH_GUEST_EXE}) {
    if (!fs::exists(needed)) {
      std::fprintf(stderr, "velk_bench_boot: %s is missing: build the project first\n", needed);
      return 1;
    }
  }
  // The program's children draw with the same kernels: they read the same
  // processor and environment.
  bench_print_machine("velk_bench_boot");
  try {
    disc_builder::TempDir dir;
    fs::path cue;
    std::string error;
    if (!boot_disc_write(dir.path(), VELK_BENCH_GUEST_EXE, &cue, &error)) {
      std::fprintf(stderr, "velk_bench_boot: %s\n", error.c_str());
      return 1;
    }
    // The compiled build runs through a link in the folder with the ROM
    // beside it, where an installed program finds its BIOS.
    const fs::path compiled_dir = dir.path() / "compiled";
    fs::create_directory(compiled_dir);
    const fs::path compiled = process_runner::place_program(compiled_dir, VELK_BENCH_COMPILED_PROGRAM,
                                                            VELK_BENCH_BIOS_FILE, "velkarion_frame_bench");
    disc_builder::write_text(compiled_dir / "game.toml", game_description(VELK_BENCH_GUEST_EXE));
    const Variant variants[] = {
        {"interpreted", VELK_BENCH_PROGRAM, dir.path(), {}},
        {"compiled", compiled.string(), compiled_dir, {{"PSX_BIOS_HLE_KEEP_INTRO", "1"}}}};
    std::vector<double> medians;
    for (const Variant& variant : variants) {
      std::printf("velk_bench_boot: %d run%s of %s --headless booting %s from a disc (%s)\n", runs,
                  runs == 1 ? "" : "s", variant.program.c_str(), fs::path(VELK_BENCH_GUEST_EXE).filename().c_str(),
                  variant.name);
      std::vector<RunFigures> figures;
      ProfCounts total;
      for (int i = 1; i <= runs; ++i) {
        RunFigures f;
        ProfCounts profile;
        if (!run_once(variant, i, cue, &f, &profile)) return 1;
        if (s_stop) {
          std::fprintf(stderr, "velk_bench_boot: stopped after %s run %d\n", variant.name, i);
          return 1;
        }
        figures.push_back(f);
        prof_counts_add(&total, profile);
      }
      print_summary(variant, figures, total);
      medians.push_back(median_fps(figures));
      std::printf("\n");
    }
    std::printf("shares by source folder: core/, interp/, generated/ and the compiled BIOS are CPU; gpu/ and "
                "render/ GPU; devices/spu* SPU; everything else rest (see bench/prof_shares.h)\n\n");
    for (size_t i = 0; i < medians.size(); ++i)
      std::printf("frame benchmark %-11s %.2f x PAL real time (%.1f frames/s, median of %d)\n", variants[i].name,
                  medians[i] / kPalFramesPerSecond, medians[i], runs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velk_bench_boot: %s\n", e.what());
    return 1;
  }
  return 0;
}
