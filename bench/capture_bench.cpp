// Overlay capture costs: the preservation snapshot taken on the main thread
// inside a CD-ROM DMA (a copy of RAM and the execution bitmaps), and the
// capture write (records, hash, content-addressed copy, rename) in MB/s of
// capture file written.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "interp/overlay_capture.h"
#include "interp/overlay_capture_store.h"
#include "tests/support/disc_builder.h"

struct CaptureSnapshot;
CaptureSnapshot* capture_snapshot_create(uint32_t start, uint32_t end);
void capture_snapshot_free(CaptureSnapshot* snap);

namespace {

// Marks every word of [lo, hi) as executed and fills RAM with varied bytes.
void fill(uint32_t lo, uint32_t hi) {
  uint8_t* ram = memory_get_ram_ptr();
  for (uint32_t i = 0; i < g_psx_ram_size; ++i) ram[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
  for (uint32_t a = lo; a < hi; a += 4) g_dirty_ram_exec_pc_bitmap[a >> 7] |= 1u << ((a >> 2) & 31);
  for (uint32_t a = lo; a < hi; a += 64) g_dirty_ram_dispatch_pc_bitmap[a >> 7] |= 1u << ((a >> 2) & 31);
}

void BM_PreservationSnapshot(benchmark::State& state) {
  memory_init("/dev/zero");
  fill(0x100000, 0x110000);
  for (auto _ : state) {
    CaptureSnapshot* snap = capture_snapshot_create(0x100000, 0x110000);
    benchmark::DoNotOptimize(snap);
    capture_snapshot_free(snap);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (g_psx_ram_size + 5 * 256 * 1024));
}
BENCHMARK(BM_PreservationSnapshot)->Unit(benchmark::kMicrosecond);

// Arg: KiB of executed code in the capture.
void BM_CaptureWrite(benchmark::State& state) {
  memory_init("/dev/zero");
  const uint32_t bytes = static_cast<uint32_t>(state.range(0)) * 1024;
  fill(0x100000, 0x100000 + bytes);
  disc_builder::TempDir dir;
  const std::string path = (dir / "overlay_captures.json").string();
  overlay_capture_set_path(path.c_str());
  const uint32_t words = dirty_ram_get_bitmap_word_count();
  std::vector<uint32_t> pages(words);
  capture_executed_pages(pages.data(), words, g_dirty_ram_exec_pc_bitmap, 0, g_psx_ram_size, 0);
  uint64_t seq = 0;
  int64_t written = 0;
  for (auto _ : state) {
    // A different byte each time, so every write stores a new copy.
    memory_get_ram_ptr()[0x100000] = static_cast<uint8_t>(seq);
    const uint64_t h = write_and_commit_snapshot(words, pages.data(), g_dirty_ram_dispatch_pc_bitmap,
                                                 &g_dirty_ram_dispatch_seg_bitmap[0][0], g_dirty_ram_exec_pc_bitmap,
                                                 memory_get_ram_ptr(), "autocap", overlay_capture_next_seq());
    ++seq;
    benchmark::DoNotOptimize(h);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) written += st.st_size;
  }
  state.SetBytesProcessed(written);
  overlay_capture_wait_pending();
}
BENCHMARK(BM_CaptureWrite)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace
