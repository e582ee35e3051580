// The "Hashes.ini"-layout tracking blob at its fragment cap, and a shutdown
// of the texture-pack front end while a live switch is still scanning.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "enhance/hd_texture_pack.h"
#include "enhance/hd_textures_internal.h"
#include "tests/hdtextures/hd_test_util.h"
#include "tests/support/disc_builder.h"

using namespace hdtest;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Tracking blob
// ---------------------------------------------------------------------------

struct Frag {
  uint16_t x, y, w, h, src_x, src_y;
};
struct Up {
  uint64_t id;
  uint16_t width, height;
  std::vector<Frag> frags;
};

void put16(std::vector<uint8_t>* b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>* b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v));
  put16(b, static_cast<uint16_t>(v >> 16));
}
void put64(std::vector<uint8_t>* b, uint64_t v) {
  put32(b, static_cast<uint32_t>(v));
  put32(b, static_cast<uint32_t>(v >> 32));
}

// An "HDT1" blob as a savestate's residency block carries it.
std::vector<uint8_t> blob(const std::vector<Up>& uploads, uint64_t next_id) {
  std::vector<uint8_t> b = {'H', 'D', 'T', '1'};
  put32(&b, 1);
  put64(&b, next_id);
  put32(&b, static_cast<uint32_t>(uploads.size()));
  put32(&b, 0);
  for (const Up& u : uploads) {
    put64(&b, u.id);
    put32(&b, 0x12345678u);
    put16(&b, u.width);
    put16(&b, u.height);
    put32(&b, static_cast<uint32_t>(u.frags.size()));
    for (const Frag& f : u.frags) {
      for (uint16_t v : {f.x, f.y, f.w, f.h, f.src_x, f.src_y}) put16(&b, v);
    }
  }
  return b;
}

int loads(const std::vector<uint8_t>& b) {
  return hd_texture_pack_tracking_state_check(b.data(), b.size()) +
         hd_texture_pack_tracking_state_load(nullptr, b.data(), b.size());
}

TEST(TrackingBlob, AWholeVramOfFragmentsInOneUploadIsCheckedForOverlapsToTheLast) {
  // 262,144 fragments of 2 x 1 pixels tile the 1024 x 512 upload exactly.
  Up whole{1, 1024, 512, {}};
  whole.frags.reserve(262144);
  for (uint32_t k = 0; k < 262144; ++k) {
    const uint16_t x = static_cast<uint16_t>((k % 512) * 2), y = static_cast<uint16_t>(k / 512);
    whole.frags.push_back({x, y, 2, 1, x, y});
  }
  EXPECT_EQ(loads(blob({whole}, 2)), 2) << "no two fragments overlap";
  // The last fragment moved one pixel left overlaps its neighbour.
  Up overlapping = whole;
  overlapping.frags.back().x -= 1;
  overlapping.frags.back().src_x -= 1;
  EXPECT_EQ(loads(blob({overlapping}, 2)), 0);
  // One fragment more than the cap is refused before any of them is read.
  whole.frags.push_back({0, 0, 1, 1, 0, 0});
  EXPECT_EQ(loads(blob({whole}, 2)), 0);
}

TEST(TrackingBlob, OverlapIsAMatterOfOneUpload) {
  const Up a{1, 64, 16, {{0, 0, 32, 16, 0, 0}, {32, 0, 32, 16, 32, 0}}};
  const Up b{2, 64, 16, {{0, 0, 32, 16, 0, 0}, {32, 0, 32, 16, 32, 0}}};
  EXPECT_EQ(loads(blob({a, b}, 3)), 2) << "two uploads may cover the same pixels";
  const Up c{3, 64, 16, {{0, 0, 32, 16, 0, 0}, {16, 8, 32, 8, 16, 8}}};
  EXPECT_EQ(loads(blob({a, b, c}, 4)), 0) << "the third upload's fragments overlap each other";
  const Up corner{4, 1024, 512, {{1023, 511, 1, 1, 1023, 511}, {0, 0, 1, 1, 0, 0}, {1023, 0, 1, 1, 1023, 0}}};
  EXPECT_EQ(loads(blob({corner}, 5)), 2) << "the VRAM corners";
}

// ---------------------------------------------------------------------------
// Shutdown during a live switch
// ---------------------------------------------------------------------------

std::mutex g_mx;
std::condition_variable g_cv;
bool g_release = false;
std::atomic<bool> g_started{false}, g_ended{false};

// Holds the first live-switch build until the test releases it.
void holding_hook(uint64_t request, int stage) {
  if (request != 1) return;
  if (stage == 1) {
    g_ended = true;
    return;
  }
  g_started = true;
  std::unique_lock<std::mutex> lock(g_mx);
  g_cv.wait(lock, [] { return g_release; });
}

template <typename Fn>
bool eventually(Fn fn) {
  for (int i = 0; i < 4000; ++i) {
    if (fn()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

std::string root() {
  HdTextureDiag d{};
  gpu_hd_textures_get_diag(&d);
  return d.root;
}

TEST(LiveSwitch, AShutdownDropsARunningBuildWithoutWaitingForIt) {
  disc_builder::TempDir dir;
  GlFakeScope gl;
  std::vector<uint16_t> vram(1024 * 512, 0);
  gpu_hd_textures_set_vram(vram.data());
  char error[256] = "";
  ASSERT_EQ(gpu_hd_textures_configure((dir / "a").c_str(), 1, 0, error, sizeof error), 1) << error;
  gpu_hd_textures_set_builder_hook(holding_hook);
  ASSERT_EQ(gpu_hd_textures_configure_async((dir / "b").c_str(), 1, 0), 1);
  ASSERT_TRUE(eventually([] { return g_started.load(); }));
  // The builder is held inside its scan: the shutdown returns all the same.
  gpu_hd_textures_shutdown();
  EXPECT_EQ(root(), "");
  EXPECT_FALSE(g_ended.load()) << "the build is still running";
  {
    std::lock_guard<std::mutex> lock(g_mx);
    g_release = true;
  }
  g_cv.notify_all();
  ASSERT_TRUE(eventually([] { return g_ended.load(); }));
  // Its result is stale: nothing is installed at the next frames' polls.
  gpu_hd_textures_poll_async();
  EXPECT_EQ(root(), "");
  gpu_hd_textures_set_builder_hook(nullptr);
}

}  // namespace
