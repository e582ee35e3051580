// The texture-pack front end: sessions and live switching, VRAM routing and
// the residency block, per-draw lookup and composition.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "enhance/duck_texture_pack_internal.h"
#include "enhance/hd_textures_internal.h"
#include "tests/hdtextures/hd_test_util.h"
#include "tests/support/disc_builder.h"

using namespace hdtest;
namespace fs = std::filesystem;

namespace {

// Drives the texture-pack front end with a GL fake and a VRAM array owned by the test, so no real
// GPU takes part. The fixture hands that array over once, and each test then builds a pack root in
// a temporary folder and configures a session on it. Uploads change the array first and are then
// reported, which is what lets later draws match a pack's file names. Results are read from the
// diagnostic, from the returned image or directly from the session's lists. Live switches and
// decodes finish in the background, so those tests repeat a call until the result shows.
constexpr size_t kWords = 1024 * 512;

struct Front : testing::Test {
  disc_builder::TempDir dir;
  GlFakeScope gl;
  std::vector<uint16_t> vram = std::vector<uint16_t>(kWords, 0);
  Front() { gpu_hd_textures_set_vram(vram.data()); }
  // The shutdown runs in the destructor body, before the members are destroyed, so the VRAM
  // pointer given in the constructor, the GL fake and the pack folder all still exist while the
  // session ends.
  ~Front() override {
    gpu_hd_textures_shutdown();
    gpu_hd_textures_set_builder_hook(nullptr);
  }
  bool configure(const fs::path& root, int replacements = 1, int dumps = 0, std::string* error = nullptr) {
    // Starts empty, so a test sees an empty message when the call writes none.
    char text[512] = "";
    const int ok = gpu_hd_textures_configure(root.c_str(), replacements, dumps, text, sizeof text);
    if (error != nullptr) *error = text;
    return ok == 1;
  }
  std::string root() {
    HdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    return d.root;
  }
  HdTextureDiag diag() {
    HdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    return d;
  }
  // Coordinates wrap at 1024 and 512: x 1000 with width 40 fills columns 1000 to 1023 and then 0
  // to 15. The array must be filled before the two calls, since they get only the rectangle and a
  // null pointer, and the words can come from nowhere else.
  void upload(int x, int y, int w, int h, uint16_t value) {
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) vram[((y + r) & 511) * 1024 + ((x + c) & 1023)] = value;
    gpu_hd_textures_begin_upload(x, y, w, h);
    gpu_hd_textures_track_upload(x, y, w, h, nullptr);
  }
  // A "Hashes.ini" pack whose one PNG replaces an upload of w x h words of value.
  fs::path hd_pack(const std::string& name, int w, int h, uint16_t value, uint32_t img_w = 8, uint32_t img_h = 4,
                   uint32_t clut_crc = 0) {
    // The CRC depends on the values and on how many words there are, not on the shape: 64 x 16 and
    // 32 x 32 words of one value give the same name. A test's upload must therefore have w * h
    // words of the same value to match.
    const std::vector<uint16_t> words(static_cast<size_t>(w) * h, value);
    char file[32];
    std::snprintf(file, sizeof file, "%08X-%08X.png", hd_texture_crc32_words_le(words.data(), words.size()), clut_crc);
    write_file(dir / name / file, encode_png(img_w, img_h, pattern(img_w, img_h)));
    write_text(dir / name / "Hashes.ini", "");
    return dir / name;
  }
  template <typename Fn>
  bool eventually(Fn fn) {
    // Gives up after 4000 tries with 2 ms between them, so at least 8 seconds. The condition runs
    // on the test's own thread, which lets callers poll for finished builds inside it.
    for (int i = 0; i < 4000; ++i) {
      if (fn()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
};

using FrontSession = Front;
using FrontVram = Front;
using FrontDraw = Front;

const int kFullBox[4] = {0, 0, 255, 255};

}  // namespace

TEST_F(FrontSession, ConfigureLayoutsAndRefusals) {
  std::string error;
  EXPECT_FALSE(configure("", 1, 0, &error));
  EXPECT_EQ(error, "Select an external texture-pack directory.");
  // With both switches off no folder is needed, so a null root passes where the empty one above
  // was refused with replacements on. The error buffer may be null as well.
  EXPECT_EQ(gpu_hd_textures_configure(nullptr, 0, 0, nullptr, 0), 1);
  // Both switches off: a session, but nothing active.
  ASSERT_TRUE(configure(dir / "plain", 0, 0));
  EXPECT_EQ(gpu_hd_textures_active(), 0);
  EXPECT_EQ(diag().format, 2u);
  // The root did not exist before the call: configure makes it and both subfolders, even with both
  // switches off.
  EXPECT_TRUE(fs::is_directory(dir / "plain" / "replacements"));
  EXPECT_TRUE(fs::is_directory(dir / "plain" / "dumps"));
  // "replacements" without Hashes.ini: dumps beside it.
  ASSERT_TRUE(configure(dir / "beside" / "replacements"));
  EXPECT_TRUE(fs::is_directory(dir / "beside" / "dumps"));
  EXPECT_FALSE(fs::exists(dir / "beside" / "replacements" / "dumps"));
  // Hashes.ini in the parent, or a "-texture-replacements" name: the
  // "Hashes.ini" layout.
  write_file(dir / "parent" / "game" / "0-0.png", encode_png(1, 1, pattern(1, 1)));
  write_text(dir / "parent" / "Hashes.ini", "");
  ASSERT_TRUE(configure(dir / "parent" / "game"));
  EXPECT_EQ(diag().format, 1u);
  write_file(dir / "x-texture-replacements" / "0-0.png", encode_png(1, 1, pattern(1, 1)));
  ASSERT_TRUE(configure(dir / "x-texture-replacements"));
  EXPECT_EQ(diag().format, 1u);
  // A detected layout that fails reports the pack's message; the session stays.
  write_text(dir / "broken" / "Hashes.ini", "");
  EXPECT_FALSE(configure(dir / "broken", 1, 0, &error));
  EXPECT_EQ(error, "pack root must contain exactly one *-texture-replacements directory");
  write_text(dir / "file", "x");
  EXPECT_FALSE(configure(dir / "file", 1, 0, &error));
  EXPECT_EQ(error, "texture pack root is not a directory");
  EXPECT_EQ(root(), (dir / "x-texture-replacements").string());
  // The render thread is held around installs, resets and the shutdown.
  gpu_hd_textures_reset_tracking();
  gpu_hd_textures_shutdown();
  const auto& syncs = gl.fake().syncs;
  for (const char* tag : {"hd_install", "hd_reset_tracking", "hd_shutdown", "hd_diag"})
    EXPECT_NE(std::find(syncs.begin(), syncs.end(), tag), syncs.end()) << tag;
  EXPECT_EQ(gl.fake().modes.back(), 0);
  char text[64];
  EXPECT_EQ(gpu_hd_textures_reload(text, sizeof text), 0);
  EXPECT_STREQ(text, "No texture-pack session is active.");
}

namespace {
std::mutex g_hook_mx;
std::condition_variable g_hook_cv;
// Number of the request that the hook acts on. It is set before that request is made, because the
// build may reach the hook at once.
std::atomic<uint64_t> g_block_request{0};
// Guarded by g_hook_mx. It stays true once set, so request 1 really waits while request 3, later
// in the same test, passes straight through the wait.
bool g_released = false;
std::atomic<bool> g_blocked_done{false};

// Called by the builder with a request number and a stage. For the chosen request, stage 1 marks
// the build as over and any other stage waits for the release. It has to run off the test's
// thread, or the test could never get as far as releasing it.
void blocking_hook(uint64_t request, int stage) {
  if (request != g_block_request) return;
  if (stage == 1) {
    g_blocked_done = true;
    return;
  }
  std::unique_lock<std::mutex> lock(g_hook_mx);
  g_hook_cv.wait(lock, [] { return g_released; });
}
}  // namespace

TEST_F(FrontSession, OnlyTheNewestLiveSwitchIsInstalled) {
  ASSERT_TRUE(configure(dir / "a"));
  gpu_hd_textures_set_builder_hook(blocking_hook);
  // The first request (number 1) is held until the second is installed.
  g_block_request = 1;
  ASSERT_EQ(gpu_hd_textures_configure_async((dir / "b").c_str(), 1, 0), 1);
  ASSERT_EQ(gpu_hd_textures_configure_async((dir / "c").c_str(), 1, 0), 1);
  // Read before any poll: a live switch takes effect in gpu_hd_textures_poll_async, so the old
  // root still stands whatever the builds have done.
  EXPECT_EQ(root(), (dir / "a").string());
  ASSERT_TRUE(eventually([&] {
    gpu_hd_textures_poll_async();
    return root() == (dir / "c").string();
  }));
  {
    // The flag changes under the mutex, so the waiting thread cannot miss the wake-up between
    // testing the flag and going to sleep.
    std::lock_guard<std::mutex> lock(g_hook_mx);
    g_released = true;
  }
  g_hook_cv.notify_all();
  // Waiting for request 1 to end gives the next poll a finished but outdated build to discard.
  // Polling sooner would prove nothing.
  ASSERT_TRUE(eventually([] { return g_blocked_done.load(); }));
  gpu_hd_textures_poll_async();
  EXPECT_EQ(root(), (dir / "c").string());
  // A shutdown drops a build in flight: nothing is installed afterwards.
  // The build (request 3) is not waited for by the shutdown; the test waits
  // for its end before its folder goes.
  g_blocked_done = false;
  g_block_request = 3;
  ASSERT_TRUE(configure(dir / "a"));
  ASSERT_EQ(gpu_hd_textures_configure_async((dir / "b").c_str(), 1, 0), 1);
  gpu_hd_textures_shutdown();
  gpu_hd_textures_poll_async();
  EXPECT_EQ(root(), "");
  ASSERT_TRUE(eventually([] { return g_blocked_done.load(); }));
  gpu_hd_textures_poll_async();
  EXPECT_EQ(root(), "");
}

TEST_F(FrontSession, AFailedLiveSwitchShowsInTheDiagnostic) {
  ASSERT_TRUE(configure(dir / "a"));
  write_text(dir / "file", "x");
  // The request itself is accepted although the root is a plain file. The builder finds the error,
  // and a later poll brings it into the diagnostic while the old session goes on.
  ASSERT_EQ(gpu_hd_textures_configure_async((dir / "file").c_str(), 1, 0), 1);
  ASSERT_TRUE(eventually([&] {
    gpu_hd_textures_poll_async();
    return std::string(diag().diagnostic).find("live switch") != std::string::npos;
  }));
  EXPECT_STREQ(diag().diagnostic, "live switch: texture pack root is not a directory");
  EXPECT_EQ(root(), (dir / "a").string());
  // The same text twice: the same pointer, no growth.
  const HdTextureDiag first = diag();
  const size_t kept = hd_front::session->messages.size();
  const HdTextureDiag second = diag();
  // This compares addresses. A comparison of the text would also pass if each call had stored a
  // new copy.
  EXPECT_EQ(first.diagnostic, second.diagnostic);
  EXPECT_EQ(hd_front::session->messages.size(), kept);
}

TEST_F(FrontSession, ReloadKeepsTrackingAndSwitchingRootsDoesNot) {
  const fs::path pack = hd_pack("h", 64, 16, 5);
  ASSERT_TRUE(configure(pack));
  upload(320, 0, 64, 16, 5);
  ASSERT_EQ(hd_texture_pack_tracking_upload_count(hd_front::session->hd_pack.get()), 1u);
  // The upload is staged as well as tracked because its CRC is the one in the pack's file name.
  ASSERT_EQ(hd_front::session->staged_uploads.size(), 1u);
  char error[256];
  ASSERT_EQ(gpu_hd_textures_reload(error, sizeof error), 1) << error;
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(hd_front::session->hd_pack.get()), 1u);
  EXPECT_EQ(hd_front::session->staged_uploads.size(), 1u);
  // The second pack has the same single key, and a pack's identity depends on its keys only.
  // Tracking is dropped all the same, so it is the change of root that counts here.
  ASSERT_TRUE(configure(hd_pack("other", 64, 16, 5)));
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(hd_front::session->hd_pack.get()), 0u);
}

TEST_F(FrontSession, SwitchingDumpsOffAfterAFailedFlushTurnsThemOff) {
  write_text(dir / "p" / "config.yaml", "DumpC16Textures: on\n");
  ASSERT_TRUE(configure(dir / "p", 0, 1));
  // Replacing the folder with a plain file after configure makes the later flush fail, while the
  // session itself started normally.
  fs::remove_all(dir / "p" / "dumps");
  write_text(dir / "p" / "dumps", "not a folder");
  char error[256];
  upload(0, 0, 16, 16, 3);
  const int box[4] = {0, 0, 15, 15};
  // Bits 7 and 8 of the texture page hold the colour mode, here 2 for 15-bit. The box is
  // inclusive, so 0 to 15 covers exactly the 16 x 16 upload.
  gpu_hd_textures_observe_draw(2 << 7, 0, 0, box, 0, 0);
  gpu_hd_textures_set_dump_enabled(0);
  EXPECT_EQ(gpu_hd_textures_dump_enabled(), 0);
  HdTextureDiag d = diag();
  EXPECT_EQ(d.dump, 0u);
  EXPECT_NE(std::string(d.diagnostic).find("cannot create texture dump directory: "), std::string::npos);
  // Reloads and later switches are not refused for the old failure.
  fs::remove(dir / "p" / "dumps");
  ASSERT_EQ(gpu_hd_textures_reload(error, sizeof error), 1) << error;
  gpu_hd_textures_set_dump_enabled(1);
  EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);
}

TEST_F(FrontVram, UploadsResetsAndStagedUploads) {
  const fs::path pack = hd_pack("h", 4, 4, 9);
  ASSERT_TRUE(configure(pack));
  // One row short of the whole VRAM, so it is tracked like any other upload. The next one has all
  // 512 rows and clears the list instead of joining it.
  upload(0, 0, 1024, 511, 1);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(hd_front::session->hd_pack.get()), 1u);
  upload(0, 0, 1024, 512, 1);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(hd_front::session->hd_pack.get()), 0u);
  char text[1024];
  ASSERT_EQ(gpu_hd_textures_tracking_summary(text, sizeof text), 1);
  EXPECT_NE(std::strstr(text, "last: whole-VRAM upload"), nullptr) << text;
  // Wrapped at x 1000 and traced there.
  upload(1000, 0, 40, 2, 7);
  ASSERT_EQ(hd_front::session->duck_pack->uploads.size(), 0u);  // the duck pack refuses a wrap
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(hd_front::session->hd_pack.get()), 1u);
  // Matching uploads are remembered once each, the newest 256.
  for (int i = 0; i < 257; ++i) upload((i % 200) * 4, 100 + (i / 200) * 4, 4, 4, 9);
  auto& staged = hd_front::session->staged_uploads;
  ASSERT_EQ(staged.size(), 256u);
  EXPECT_EQ(staged.front().x, 4);
  EXPECT_EQ(staged.back().y, 104);
  upload(20, 100, 4, 4, 9);  // already listed
  EXPECT_EQ(staged.size(), 256u);
  EXPECT_EQ(staged.front().x, 4);
  // Restage tracks the remembered rectangles again.
  gpu_hd_textures_restage();
  // Restaging replaces the tracking rather than adding to it: the wrapped upload and the one at x
  // 0, which had dropped off the list, are gone.
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(hd_front::session->hd_pack.get()), 256u);
}

TEST_F(FrontVram, OneLargeStagedUploadStays) {
  // 511 rows, because an upload of all 512 would clear the tracking instead of being staged.
  ASSERT_TRUE(configure(hd_pack("h", 1024, 511, 9)));
  upload(0, 0, 1024, 511, 9);
  EXPECT_EQ(hd_front::session->staged_uploads.size(), 1u);
}

TEST_F(FrontVram, ResidencyBlock) {
  const fs::path pack = hd_pack("h", 64, 16, 5);
  ASSERT_TRUE(configure(pack));
  upload(320, 0, 64, 16, 5);
  uint8_t* block = nullptr;
  size_t length = 0;
  ASSERT_EQ(gpu_hd_textures_residency_save(&block, &length), 1);
  // The caller owns the saved block and releases it with free, so the test keeps a copy to load
  // and alter.
  const std::vector<uint8_t> good(block, block + length);
  std::free(block);
  EXPECT_EQ(std::memcmp(good.data(), "PHDR\3\0\0\0", 8), 0);
  gpu_hd_textures_reset_tracking();
  ASSERT_EQ(gpu_hd_textures_residency_load(good.data(), good.size()), 1);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(hd_front::session->hd_pack.get()), 1u);
  EXPECT_EQ(hd_front::session->duck_pack->uploads.size(), 1u);
  auto put32 = [](std::vector<uint8_t>* b, size_t at, uint32_t v) { std::memcpy(b->data() + at, &v, 4); };
  std::vector<uint8_t> huge_lengths = good;
  // The two part lengths sit at offsets 16 and 20. 0xFFFFFFF0 plus 0x10 is 0 in 32 bits, so their
  // sum would look exactly right unless it is added up in a wider type.
  put32(&huge_lengths, 16, 0xFFFFFFF0u);
  put32(&huge_lengths, 20, static_cast<uint32_t>(good.size() - 24 + 0x10));
  // The first entry is one byte short of the 24-byte header. The second has a whole header but one
  // byte less than its lengths promise.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> bad = {
      {"23 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 23)},
      {"lengths", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"lengths wrapping in 32 bits", huge_lengths},
  };
  for (const auto& [label, bytes] : bad) EXPECT_EQ(gpu_hd_textures_residency_load(bytes.data(), bytes.size()), 0) << label;
  // Another pack's identity: the first part fails, the second still loads.
  std::vector<uint8_t> other = good;
  // Offset 12 holds the identity of the "Hashes.ini" pack. A result of 0 therefore does not mean
  // that nothing changed: the other part has been loaded.
  other[12] ^= 1;
  gpu_hd_textures_reset_tracking();
  EXPECT_EQ(gpu_hd_textures_residency_load(other.data(), other.size()), 0);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(hd_front::session->hd_pack.get()), 0u);
  EXPECT_EQ(hd_front::session->duck_pack->uploads.size(), 1u);
  // A VRAM change refuses the block.
  vram[12345] ^= 1;
  // Word 12345 is column 57 of row 12, outside the upload at columns 320 to 383, so the check
  // covers VRAM that no tracked upload touches.
  EXPECT_EQ(gpu_hd_textures_residency_load(good.data(), good.size()), 0);
  // Without a "Hashes.ini" pack: A = 0 and identity 0.
  ASSERT_TRUE(configure(dir / "duck"));
  ASSERT_EQ(gpu_hd_textures_residency_save(&block, &length), 1);
  // Both start at 1, so the zeros expected below must come from the block.
  uint32_t identity = 1, la = 1;
  std::memcpy(&identity, block + 12, 4);
  std::memcpy(&la, block + 16, 4);
  EXPECT_EQ(identity, 0u);
  EXPECT_EQ(la, 0u);
  std::free(block);
  // A block over 64 MiB is refused at save, since a load never reads one.
  auto* duck = hd_front::session->duck_pack.get();
  auto big = std::make_shared<duck_pack::Source>();
  big->rect = {0, 0, 1024, 512};
  big->pixels.assign(kWords, 1);
  big->owner = duck;
  // Each copy has its own 1024 x 512 words, which is 1 MiB, so the 70 sources hold 70 MiB of
  // pixels.
  for (int i = 0; i < 70; ++i) {
    auto copy = std::make_shared<duck_pack::Source>(*big);
    duck->sources.push_back(copy);
    duck->uploads.push_back(duck_pack::Upload{copy, {0, 0, 1024, 512}, 0, 0, 0});
  }
  EXPECT_EQ(gpu_hd_textures_residency_save(&block, &length), 0);
  // The pointer still held the block freed above, so this shows that a failed save sets it to
  // null.
  EXPECT_EQ(block, nullptr);
  duck->uploads.clear();
  duck->sources.clear();
}

TEST_F(FrontDraw, QueryBoxesAndTextureWindow) {
  ASSERT_TRUE(configure(dir / "p", 1, 0));
  GpuHdTextureImage image{};
  // Box edges are inclusive and end at 255, so 256 leaves no valid query, while the single texel
  // at 255 is fine. Mode 3 in the texture page gives no query either.
  const int over[4] = {0, 0, 256, 10};
  const int edge[4] = {255, 0, 255, 0};
  char text[512];
  EXPECT_EQ(gpu_hd_textures_describe(0, 0, 0, over, 0, 0, text, sizeof text), 1);
  EXPECT_STREQ(text, "draw has no pack query");
  EXPECT_EQ(gpu_hd_textures_describe(0, 0, 0, edge, 0, 0, text, sizeof text), 1);
  EXPECT_STRNE(text, "draw has no pack query");
  EXPECT_EQ(gpu_hd_textures_describe(3 << 7, 0, 0, edge, 0, 0, text, sizeof text), 1);
  EXPECT_STREQ(text, "draw has no pack query");
  EXPECT_FALSE(gpu_hd_textures_acquire_gl_draw(0, 0, 0, over, 0, 0, &image));
  EXPECT_EQ(diag().draw_queries, 1u);
}

TEST_F(FrontDraw, HashesIniLayoutHitAndSemiTransparency) {
  // The palette CRC is taken from the 16 zero words at row 500. The upload covers rows 0 to 255
  // only, so the CRC still holds when the draw is looked up.
  const fs::path pack = hd_pack("h", 64, 256, 5, 16, 32, hd_texture_hash_clut(vram.data(), kWords, 0, 500, 0));
  ASSERT_TRUE(configure(pack));
  upload(320, 0, 64, 256, 5);
  GpuHdTextureImage image{};
  const int box[4] = {8, 16, 100, 200};
  const uint16_t texpage = 5;  // x 320, 4-bit
  // A lookup can fail while the PNG is still being decoded, so it is repeated until the image is
  // ready.
  ASSERT_TRUE(eventually([&] {
    const bool ok = gpu_hd_textures_acquire_gl_draw(texpage, 0, 500, box, 0, 0, &image);
    if (!ok) return false;
    return true;
  }));
  EXPECT_EQ(image.kind, 1);
  EXPECT_EQ(image.width, 16u);
  EXPECT_EQ(image.height, 32u);
  // The size in texels is that of the upload: 64 words of 4 texels each. Each pixel of the 16 x 32
  // image thus stands for 16 x 8 texels.
  EXPECT_EQ(image.texel_width, 256);
  EXPECT_EQ(image.texel_height, 256);
  EXPECT_EQ(image.x0, 0);  // u 8 lies 2 words (8 texels) into the upload
  EXPECT_EQ(image.y0, 0);
  const std::vector<uint8_t> expect = pattern(16, 32);
  EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + expect.size()), expect);
  EXPECT_NE(image.lease, nullptr);
  gpu_hd_textures_release_image(&image);
  EXPECT_EQ(image.lease, nullptr);
  // The same draw has just succeeded, so the refusal comes from the semi-transparency flag and not
  // from a pending decode.
  EXPECT_FALSE(gpu_hd_textures_acquire_gl_draw(texpage, 0, 500, box, 0, 1, &image));
  const HdTextureDiag d = diag();
  EXPECT_GE(d.ready_draws, 1u);
  EXPECT_EQ(d.format, 1u);
}

TEST_F(FrontDraw, SyncDecodeAllowancePerWindow) {
  // Static, so that the lambda needs no capture and can be passed as a plain function pointer.
  static uint64_t now = 0;
  gpu_hd_textures_set_clock([] { return now; });
  now = 5 * 16000000ull;
  // Each successful call uses up one of the 24 grants of a window of 16000000 clock units.
  for (int i = 0; i < 24; ++i) EXPECT_TRUE(hd_front::sync_decode_allowance()) << i;
  EXPECT_FALSE(hd_front::sync_decode_allowance());
  // Moves the clock to 95999999, the last unit of the window that began at 80000000. One unit
  // later a new window opens and grants again.
  now += 15999999 - 5 * 16000000ull % 16000000;
  EXPECT_FALSE(hd_front::sync_decode_allowance());
  now = 6 * 16000000ull;
  EXPECT_TRUE(hd_front::sync_decode_allowance());
  // The session code must not go on reading this test's clock in later tests.
  gpu_hd_textures_set_clock(nullptr);
}
