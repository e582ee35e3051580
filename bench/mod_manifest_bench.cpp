// Mod manifest reading: a manifest whose overlay payload of 64 MiB is read
// and hashed whole, against hashing the same bytes alone; and a catalogue's
// worth of small manifests (1,000) read one after the other.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "mods/mod_files.h"
#include "mods/mod_package_manager.h"
#include "support/sha256.h"

namespace fs = std::filesystem;
using namespace VelkarionV4;

namespace {

// 64 << 20 is 67,108,864 bytes. Both 64 MiB benchmarks report their rate from this figure, so the
// two rates compare directly.
constexpr size_t kPayloadBytes = size_t(64) << 20;
constexpr int kSmallManifests = 1000;

// Binary mode leaves the bytes as they are. That matters for the payload, whose digest in the
// manifest is taken from the buffer in memory and not from the file.
void write_bytes(const fs::path& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

void write_text(const fs::path& path, const std::string& text) { write_bytes(path, text.data(), text.size()); }

// Holds the top-level keys first and then the tables, because in TOML a key after a table header
// belongs to that table. Callers may therefore append only further tables. The number makes the id
// distinct: header(7) gives "bench.pkg7". The tables appended later refer to the feature id "main"
// declared here.
std::string header(int n) {
  return "format_version = 9\nid = \"bench.pkg" + std::to_string(n) +
         "\"\nversion = \"1.0.0\"\nname = \"Bench\"\n[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \"" +
         std::string(64, '0') + "\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n";
}

// The packages, written once for the whole run and removed at exit.
struct Packages {
  // The process id in the name keeps two runs at the same time from writing to, or removing, each
  // other's files.
  fs::path root = fs::temp_directory_path() / ("velk_bench_mods_" + std::to_string(getpid()));
  // Stays in memory after it is written out, so that the plain hash benchmark works on the same
  // bytes without reading a file.
  std::vector<uint8_t> payload;
  fs::path overlay_manifest;
  std::vector<fs::path> small;

  Packages() {
    fs::create_directories(root / "overlay");
    payload.resize(kPayloadBytes);
    // A fixed seed gives the same payload on every run. The unsigned arithmetic wraps at 32 bits,
    // and the top byte is taken because the low bits of such a generator repeat after short
    // periods.
    uint32_t x = 0x12345678;
    for (uint8_t& b : payload) {
      x = x * 1664525u + 1013904223u;
      b = uint8_t(x >> 24);
    }
    write_bytes(root / "overlay" / "payload.bin", payload.data(), payload.size());
    overlay_manifest = root / "overlay" / "manifest.toml";
    // The payload is named relative to the manifest, which sits in the same directory. Its digest
    // is computed from the buffer here, so a change to the generator above needs no edit to this
    // text.
    write_text(overlay_manifest, header(0) +
                                     "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nfile = "
                                     "\"payload.bin\"\nsha256 = \"" +
                                     fingerprint_text(payload.data(), payload.size()) + "\"\n");
    // Small manifests as a catalogue holds them: a few options and patches.
    for (int n = 0; n < kSmallManifests; ++n) {
      // Each manifest has the same file name, so each needs a directory of its own.
      const fs::path dir = root / "small" / std::to_string(n);
      fs::create_directories(dir);
      // The tables refer to each other by id: the first patch takes its value from the option
      // "level", and the second depends on the option "flag". Renaming an option means changing
      // the patch that uses it too.
      write_text(dir / "manifest.toml",
                 header(n) +
                     "[[option]]\nfeature = \"main\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\ndefault = "
                     "1\nmin = 0\nmax = 255\n"
                     "[[option]]\nfeature = \"main\"\nid = \"flag\"\nlabel = \"Flag\"\ntype = \"boolean\"\n"
                     "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = "
                     "\"00000000\"\nreplace_from = { option = \"level\", encoding = \"u32le\" }\n"
                     "[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 4096\nexpected = \"aabb\"\nreplace "
                     "= \"ccdd\"\nwhen = { flag = \"true\" }\n"
                     "[[plugin]]\nfeature = \"main\"\nid = \"bench.plugin\"\n");
      small.push_back(dir / "manifest.toml");
    }
  }
  ~Packages() {
    // With an error code, remove_all reports a file system error there instead of throwing. An
    // exception leaving this destructor would end the program.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// The files are written on the first call, by whichever benchmark runs first, so a filter that
// selects just one still finds them. Callers fetch the reference before their timed loop to keep
// this work out of the figures.
Packages& packages() {
  static Packages p;
  return p;
}

void BM_ReadManifestOverlay64MiB(benchmark::State& state) {
  Packages& p = packages();
  for (auto _ : state) {
    // A new package and error text for each iteration, so nothing carries over from the read
    // before. Their construction and destruction are part of the time.
    ModPackage out;
    std::string error;
    if (!ModPackageManager::read_manifest(p.overlay_manifest, out, &error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(out);
  }
  // Counts the payload alone; the few lines of manifest text are left out.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPayloadBytes));
}
BENCHMARK(BM_ReadManifestOverlay64MiB)->Unit(benchmark::kMillisecond);

void BM_Sha256Of64MiB(benchmark::State& state) {
  Packages& p = packages();
  uint8_t digest[32];
  for (auto _ : state) {
    psx_sha256_compute(p.payload.data(), p.payload.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPayloadBytes));
}
BENCHMARK(BM_Sha256Of64MiB)->Unit(benchmark::kMillisecond);

void BM_Read1000SmallManifests(benchmark::State& state) {
  Packages& p = packages();
  for (auto _ : state) {
    for (const fs::path& m : p.small) {
      ModPackage out;
      std::string error;
      // SkipWithError marks the run as failed but does not leave the loop: the remaining manifests
      // of this pass are still read, and the outer loop ends at its next test.
      if (!ModPackageManager::read_manifest(m, out, &error)) state.SkipWithError(error.c_str());
      benchmark::DoNotOptimize(out);
    }
  }
  // One iteration is a pass over the whole catalogue, so the time shown is for 1,000 manifests
  // while the item rate is in single manifests.
  state.SetItemsProcessed(int64_t(state.iterations()) * kSmallManifests);
}
BENCHMARK(BM_Read1000SmallManifests)->Unit(benchmark::kMillisecond);

}  // namespace
