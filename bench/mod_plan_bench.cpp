// Mod plans: the archive reader's DEFLATE decoder against zlib on one
// 32 MiB entry, and plan resolution over a catalogue of 200 packages with
// 50 patches each (every package switched on, no collisions).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "mods/mod_package_manager.h"
#include "mods/mod_packages.h"

namespace fs = std::filesystem;
using namespace VelkarionV4;

namespace {

// 32 << 20 is 33,554,432 bytes, the unpacked size. Both decoders are given it as the output size
// and both rates are computed from it.
constexpr size_t kEntryBytes = size_t(32) << 20;

// Compressible data of the kind archives hold: text-like runs with noise.
const std::vector<uint8_t>& entry() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(kEntryBytes);
    uint32_t x = 12345;
    const std::string words = "texture pack replacement image for the title screen and the level select; ";
    for (size_t i = 0; i < d.size(); ++i) {
      x = x * 1103515245u + 12345u;
      // The top byte decides and the byte below it supplies the noise, so noise values are not
      // confined to those under 40. About 40 in 256 bytes, or 16 %, are noise. The phrase position
      // follows i, so the text stays in step after a noisy byte and long matches remain.
      d[i] = (x >> 24) < 40 ? uint8_t(x >> 16) : uint8_t(words[i % words.size()]);
    }
    return d;
  }();
  return data;
}

const std::vector<uint8_t>& compressed() {
  static const std::vector<uint8_t> out = [] {
    z_stream z{};
    // Negative window bits select raw DEFLATE with a 32 KiB window and no zlib header or trailer.
    // The inflateInit2 call below must use the same form.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the settings of the stream, so it is asked for after deflateInit2. A
    // buffer of this size lets a single deflate call with Z_FINISH complete the stream.
    std::vector<uint8_t> o(deflateBound(&z, uLong(entry().size())));
    z.next_in = const_cast<Bytef*>(entry().data());
    z.avail_in = uInt(entry().size());
    z.next_out = o.data();
    z.avail_out = uInt(o.size());
    deflate(&z, Z_FINISH);
    // Cuts the buffer from the upper bound to the bytes really produced, so that size() is the
    // true length of the input for both decoders.
    o.resize(z.total_out);
    deflateEnd(&z);
    return o;
  }();
  return out;
}

void BM_InflateDeflate(benchmark::State& state) {
  compressed();  // made once, outside the timing
  std::vector<uint8_t> out;
  for (auto _ : state) {
    if (!inflate_deflate(compressed().data(), compressed().size(), kEntryBytes, out)) state.SkipWithError("inflate");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kEntryBytes));
}
BENCHMARK(BM_InflateDeflate)->Unit(benchmark::kMillisecond);

void BM_ZlibInflate(benchmark::State& state) {
  compressed();
  // Allocated once, before the loop. Setting up and releasing the zlib stream happens inside it
  // and is timed with the decoding.
  std::vector<uint8_t> out(kEntryBytes);
  for (auto _ : state) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(compressed().data());
    z.avail_in = uInt(compressed().size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    // Z_STREAM_END is the one result that means the whole stream was decoded; even Z_OK would mean
    // that some of it was left.
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib");
    inflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kEntryBytes));
}
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

struct Catalogue {
  fs::path root = fs::temp_directory_path() / ("velk_bench_mod_plan_" + std::to_string(getpid()));
  // Members are initialised in the order they are declared, so root must stay above the manager
  // that is built from it.
  ModPackageManager manager{root};
  Catalogue() {
    for (int p = 0; p < 200; ++p) {
      const std::string id = "bench.pkg" + std::to_string(p);
      // The directory names repeat the id and the version written in the manifest; change them
      // together.
      const fs::path dir = root / "installed" / id / "1.0.0";
      fs::create_directories(dir);
      // The benchmark resolves for "GAME" and makes no selection of its own, so it relies on the
      // "*" target and on default_enabled for every package to take part.
      std::string text = "format_version = 9\nid = \"" + id +
                         "\"\nversion = \"1.0.0\"\nname = \"Bench\"\n[[target]]\ngame_id = \"*\"\n"
                         "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
                         "[[option]]\nfeature = \"main\"\nid = \"v\"\nlabel = \"V\"\ntype = \"integer\"\ndefault = "
                         "3\nmin = 0\nmax = 255\n";
      for (int k = 0; k < 50; ++k) {
        // Numbers the patches across all packages and puts them 8 bytes apart. Each expects 4
        // bytes, so none overlap: package 1, patch 0 is number 50 and lands at 0x80010190, and the
        // last, number 9,999, at 0x80023878.
        const uint32_t address = 0x80010000u + uint32_t(p * 50 + k) * 8u;
        // Even patches carry literal bytes and odd ones take theirs from the option "v", so each
        // package gives 25 of both kinds.
        text += "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = " + std::to_string(address) +
                "\nexpected = \"00000000\"\n" +
                (k % 2 == 0 ? "replace = \"01020304\"\n"
                            : "replace_from = { option = \"v\", encoding = \"u8\", offset = 1 }\n");
      }
      FILE* f = std::fopen((dir / "manifest.toml").c_str(), "wb");
      if (f != nullptr) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
      }
    }
    std::string error;
    // Must follow the loop that writes the manifests, as this is the only scan made before plans
    // are resolved.
    manager.scan(&error);
  }
  ~Catalogue() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_Resolve200x50(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count; the
  // static keeps the catalogue from being rebuilt on each call.
  static Catalogue catalogue;  // written and scanned once, outside the timing
  for (auto _ : state) {
    ModResolution plan = catalogue.manager.resolve("GAME", "", "", false);
    // 200 packages of 50 patches make 10,000 writes. A plan with any other number would time a
    // different amount of work, so the run is marked as failed.
    if (!plan.ok || plan.writes.size() != 10000) state.SkipWithError("resolve");
    benchmark::DoNotOptimize(plan.fingerprint.data());
  }
}
BENCHMARK(BM_Resolve200x50)->Unit(benchmark::kMillisecond);

}  // namespace
