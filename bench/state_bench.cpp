// Savestate costs on the running guest program (tests/guest/state_walk.c run
// to its end, so RAM, VRAM, SPU RAM and every device hold real state), with
// 2 and 8 MiB of RAM: raw snapshots (rewind, self-check) with a few VRAM rows
// drawn between them, raw loads (with their rollback copy), compressed file
// saves and loads, and the self-check's per-frame digests; to be read
// against the 16.7 ms of a host frame.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/dma.h"
#include "core/memory.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_vram_dirty.h"
#include "state/boot_state.h"
#include "state/netplay_state_digest.h"
#include "tests/guest/runner/guest_runner.h"

namespace {

int s_ram_mib = 0;
CPUState s_ctx;

// Runs the guest program once with the given RAM size; its end state is the
// machine the benchmarks work on.
void machine(int mib) {
  if (s_ram_mib == mib) return;
  psx_mod_set_main_ram_8mb(mib == 8 ? 1 : 0);
  gr_set_backend(0);
  gpu_init();
  dma_init();
  mdec_init();
  sio_init();
  spu_init();
  cdrom_init(nullptr);
  const guest_runner::Result r = guest_runner::run_file(VELK_STATE_WALK_EXE, 4000000000ull, false);
  if (r.exit_code != 0) std::fprintf(stderr, "state_walk: exit %d %s\n", r.exit_code, r.error.c_str());
  s_ctx = *guest_runner::last_context();
  gpu_vram_dirty_set_tracking(1);
  boot_state_vram_mirror_reset();
  s_ram_mib = mib;
}


// A frame's worth of drawing: 32 rows.
void draw_rows(uint32_t frame) {
  static std::vector<uint16_t> line(1024 * 32);
  for (auto& p : line) p = uint16_t(frame * 7);
  gr_vram_transfer_in(0, int((frame * 32) % 512), 1024, 32, line.data());
}

void BM_RawSnapshot(benchmark::State& state) {
  machine(int(state.range(0)));
  uint32_t frame = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    draw_rows(frame++);
    state.ResumeTiming();
    uint8_t* buf = nullptr;
    size_t len = 0;
    CPUState copy = s_ctx;
    boot_state_save_buffer_raw(&copy, 0, 0x80010000u, &buf, &len);
    bytes = len;
    state.PauseTiming();
    std::free(buf);
    state.ResumeTiming();
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_RawSnapshot)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

// Keeps the loads' timing lines off the report.
struct QuietStderr {
  int saved = dup(2);
  QuietStderr() {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 2);
      close(null);
    }
  }
  ~QuietStderr() {
    if (saved >= 0) {
      dup2(saved, 2);
      close(saved);
    }
  }
};

void BM_RawLoad(benchmark::State& state) {
  machine(int(state.range(0)));
  uint8_t* buf = nullptr;
  size_t len = 0;
  CPUState copy = s_ctx;
  boot_state_save_buffer_raw(&copy, 0, 0x80010000u, &buf, &len);
  {
    QuietStderr quiet;
    for (auto _ : state) benchmark::DoNotOptimize(boot_state_load_buffer(buf, len, 0, 0x80010000u, &copy));
  }
  std::free(buf);
}
BENCHMARK(BM_RawLoad)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

std::string slot_path() {
  char tmpl[] = "/tmp/velk_state_bench_XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd >= 0) close(fd);
  return tmpl;
}

void BM_FileSave(benchmark::State& state) {
  machine(int(state.range(0)));
  const std::string path = slot_path();
  CPUState copy = s_ctx;
  for (auto _ : state) benchmark::DoNotOptimize(boot_state_save(&copy, 0, 0x80010000u, path.c_str()));
  std::remove(path.c_str());
}
BENCHMARK(BM_FileSave)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_FileLoad(benchmark::State& state) {
  machine(int(state.range(0)));
  const std::string path = slot_path();
  CPUState copy = s_ctx;
  boot_state_save(&copy, 0, 0x80010000u, path.c_str());
  {
    QuietStderr quiet;
    for (auto _ : state) benchmark::DoNotOptimize(boot_state_load(path.c_str(), 0, 0x80010000u, &copy));
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_FileLoad)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

// The self-check's record of one frame.
void BM_FrameDigests(benchmark::State& state) {
  machine(int(state.range(0)));
  for (auto _ : state) {
    CPUState copy = s_ctx;
    copy.pc = 0;
    NetplayCoreDigestParts parts;
    netplay_core_digest_parts(&copy, &parts);
    uint32_t sio[5];
    benchmark::DoNotOptimize(netplay_av_digest() ^ netplay_aux_digest() ^ netplay_cdrom_digest() ^
                             netplay_spad_digest() ^ netplay_dma_digest());
    netplay_sio_digest_parts(sio);
    benchmark::DoNotOptimize(parts);
  }
}
BENCHMARK(BM_FrameDigests)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
