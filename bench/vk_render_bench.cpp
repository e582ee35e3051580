// Vulkan renderer against the software renderer on lavapipe (CPU-bound, so
// the figures weigh batching and syncs more than GPU work):
//   ./bench/vk_render_bench [loops]
// Each golden replay stream (tests/gpu/data/replay) is run [loops] times
// through the whole GPU emulation, software at scale 1 and Vulkan at scales
// 1 and 2 (each Vulkan scale in a process of its own: a context keeps the
// scale it was brought up with), every loop ended by a present. Reported:
// milliseconds per loop, and for Vulkan the syncs, submissions, batches and
// uploads per loop. Then a full readback (1 MiB of VRAM words after a draw)
// and a full upload (a 1024 x 512 transfer, flushed and synced).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gpu/gpu_render.h"
#include "gpu/tools/gpu_replay.h"
#include "host/sdl/sdl_adapter.h"
#include "render/vk/vk_backend.h"
#include "render/vk/vk_internal.h"
#include "render/vk/vk_renderer.h"
#include "tests/support/xvfb_display.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kStreams[] = {"shapes", "textures", "blending", "transfers"};

std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void run_software(int loops) {
  for (const char* name : kStreams) {
    const std::string text = read_file(std::string(VELK_REPLAY_DIR) + "/" + name + ".txt");
    std::string error;
    const auto t0 = Clock::now();
    for (int i = 0; i < loops; ++i)
      if (!gpu_replay_run_text(text, 1, &error)) {
        std::printf("software %s: %s\n", name, error.c_str());
        return;
      }
    std::printf("software  S=1  %-10s %8.3f ms/loop\n", name, ms_since(t0) / loops);
  }
}

int run_vulkan(int scale, int loops) {
  if (!sdl::Init(sdl::INIT_VIDEO)) return 1;
  sdl_install_render_platform();
  sdl::Window* win = sdl::CreateWindow("vk_render_bench", 640, 480, sdl::WINDOW_VULKAN);
  if (win == nullptr) return 1;
  std::string error;
  for (const char* name : kStreams) {
    const std::string text = read_file(std::string(VELK_REPLAY_DIR) + "/" + name + ".txt");
    // Bring the context up (first stream) and warm the pipeline cache.
    if (!gpu_replay_run_text(text, scale, &error, REPLAY_VULKAN, win)) {
      std::printf("vulkan %s: %s\n", name, error.c_str());
      return 1;
    }
    vk_renderer_present_vram(0, 0, 320, 240, 0, 0);
    vkr::s_perf_cur = vkr::PerfRecord{};
    uint64_t syncs = 0, submits = 0, geo = 0, tex = 0, uploads = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < loops; ++i) {
      gpu_replay_run_text(text, scale, &error, REPLAY_VULKAN, win);
      const vkr::PerfRecord p = vkr::s_perf_cur;
      syncs += p.sync;
      submits += p.submit;
      geo += p.geo;
      tex += p.tex;
      uploads += p.upload;
      vk_renderer_present_vram(0, 0, 320, 240, 0, 0);
    }
    const double ms = ms_since(t0) / loops;
    std::printf("vulkan    S=%d  %-10s %8.3f ms/loop  syncs %.1f  submits %.1f  geo %.1f  tex %.1f  uploads %.1f\n",
                scale, name, ms, double(syncs) / loops, double(submits) / loops, double(geo) / loops,
                double(tex) / loops, double(uploads) / loops);
  }
  GpuBackend* b = vk_backend_get();
  const int n = std::max(loops, 10);
  std::vector<uint16_t> words(1024 * 512);
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    b->draw_flat_rect(i % 512, 0, 4, 4, static_cast<uint16_t>(i));
    b->vram_transfer_out(0, 0, 1024, 512, words.data());
  }
  std::printf("vulkan    S=%d  full readback  %8.3f ms\n", scale, ms_since(t0) / n);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(i * 2654435761u);
  t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    b->vram_transfer_in(0, 0, 1024, 512, words.data());
    vkr::flush_cpu_upload();
    vkr::vk_gpu_sync_internal();
  }
  std::printf("vulkan    S=%d  full upload    %8.3f ms\n", scale, ms_since(t0) / n);
  vk_renderer_shutdown();
  sdl::DestroyWindow(win);
  sdl::Quit();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int loops = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  run_software(loops);
  setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
  xvfb::XvfbDisplay display(1024, 768);
  if (!display.started()) {
    std::printf("vk_render_bench: no display: %s\n", display.error().c_str());
    return 1;
  }
  std::fflush(stdout);
  for (int scale : {1, 2}) {
    const pid_t pid = fork();
    if (pid == 0) {
      const int rc = run_vulkan(scale, loops);
      std::fflush(stdout);
      _exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return 0;
}
