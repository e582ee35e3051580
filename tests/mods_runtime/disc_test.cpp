// Disc-side services through the disc reader's facade on built images:
// user and raw writes on Mode 2 Form 1 and Mode 1 sectors, a three-sector
// overlay, a failing guard, appended extents and their limits, and added
// CD-DA tracks from resource bytes and from the image's own audio.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "devices/iso_reader_c.h"
#include "mods/mod_disc.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"
#include "tests/mods_runtime/runtime_test_util.h"
#include "tests/support/disc_builder.h"

namespace fs = std::filesystem;
using namespace VelkarionV4;
using disc_builder::Bytes;

namespace {

constexpr uint32_t kRaw = 2352;
// Body of the plugin callback for the running test. Set it before commit_on, which activates the
// plugins. The lambdas capture nothing and pass their results out through static variables.
std::function<void()> s_activate;

// The unit of offset depends on target: disc_user counts 2048 bytes per sector, disc_raw 2352.
// Byte 100 of user data in LBA 20 is 20 * 2048 + 100, but raw byte 20 * 2352 + 124.
ModResolution::Write disc_write(ModPatchTarget target, uint64_t offset, ModBytes expected, ModBytes replacement) {
  ModResolution::Write w;
  w.target = target;
  w.address = offset;
  w.expected = std::move(expected);
  w.replacement = std::move(replacement);
  return w;
}

// A bin/cue of raw sectors; extra sectors (sparse) make the image longer.
fs::path write_image(const fs::path& dir, const Bytes& raw, uint64_t total_sectors = 0,
                     const char* mode = "MODE2/2352") {
  disc_builder::write_file(dir / "game.bin", raw);
  // Growing the file leaves a hole that reads as zeros, so an image of several hundred thousand
  // sectors needs little disk space.
  if (total_sectors != 0) fs::resize_file(dir / "game.bin", total_sectors * kRaw);
  disc_builder::write_text(dir / "game.cue", std::string("FILE \"game.bin\" BINARY\n  TRACK 01 ") + mode +
                                                 "\n    INDEX 01 00:00:00\n");
  return dir / "game.cue";
}

Bytes mode2_image() { return disc_builder::to_raw_mode2(disc_builder::build_iso(disc_builder::default_spec())); }

// Commits plan (with indexes as plan installation builds them) on image,
// activates its plugins and opens the disc view unless told not to.
void commit_on(const fs::path& image, ModResolution plan, bool enable = true) {
  // The order matters: the plan, the path and the indexes must be in place before the plugins run,
  // since callbacks look up plan resources and append behind the mounted image. The disc view is
  // enabled last, when the appended extents and tracks are known.
  runtime_test::commit(std::move(plan));
  RuntimeMods& s = runtime_mods();
  s.stock_disc_path = image;
  for (uint32_t i = 0; i < s.plan.writes.size(); ++i) {
    const auto& w = s.plan.writes[i];
    // A write is listed only under the sector of its first byte, so the writes given here must not
    // cross a sector boundary.
    if (w.target == ModPatchTarget::disc_raw) s.raw_write_index[uint32_t(w.address / kRaw)].push_back(i);
    if (w.target == ModPatchTarget::disc_user) s.user_write_index[uint32_t(w.address / 2048)].push_back(i);
  }
  for (uint32_t j = 0; j < s.plan.overlays.size(); ++j) {
    const auto& o = s.plan.overlays[j];
    const uint64_t size = o.target == ModPatchTarget::disc_raw ? kRaw : 2048;
    auto& index = o.target == ModPatchTarget::disc_raw ? s.raw_overlay_index : s.user_overlay_index;
    // An overlay is listed under all sectors it touches. Offset 40 * 2048 + 2000 with 2148 bytes
    // ends at byte 86067, which gives sectors 40 to 42. The - 1 keeps an overlay that ends on a
    // boundary out of the next sector; the payload must not be empty.
    for (uint64_t sec = o.offset / size; sec <= (o.offset + o.payload.size() - 1) / size; ++sec) {
      index[uint32_t(sec)].push_back(j);
    }
  }
  mod_runtime_activate_plugins();
  if (enable) mod_runtime_enable_disc_patches();
}

// A plan whose plugin "disc.plugin" owns resource "blob" holding bytes.
ModResolution plugin_plan(const Bytes& bytes) {
  ModResolution plan;
  plan.plugins.push_back(runtime_test::plugin("disc.plugin"));
  ModResolution::Resource r;
  r.package_id = "pkg";
  r.feature_id = "main";
  r.resource_id = "blob";
  r.bytes = std::make_shared<const ModBytes>(bytes);
  plan.resources.push_back(r);
  return plan;
}

// Mode 2 payloads whose subheaders repeat, user data filled with fill + i.
Bytes payloads(uint32_t n, uint8_t fill) {
  // 2336 bytes are a raw sector without its 12 sync and 4 header bytes. An appended sector gets
  // those from the runtime, as its address is not known until then.
  Bytes out(size_t(n) * 2336, 0);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* p = out.data() + size_t(i) * 2336;
    // Submode and its copy: the data bit is set and the Form 2 bit is clear. The two must agree or
    // the extent is refused.
    p[2] = p[6] = 0x08;
    std::memset(p + 8, fill + int(i), 2048);
  }
  return out;
}

class Disc : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback looks at s_activate when it runs, not when it is registered, so a test can
    // change it between commits.
    ASSERT_TRUE(mod_register_activation_plugin("disc.plugin", [] {
      if (s_activate) s_activate();
    }));
  }
  void TearDown() override {
    // Closed here, before the temporary directory member is destroyed along with the image file.
    if (handle != nullptr) iso_close(handle);
    s_activate = nullptr;
  }
  void open(const fs::path& image) {
    handle = iso_open(image.string().c_str());
    ASSERT_NE(handle, nullptr);
  }
  std::vector<uint8_t> raw(int32_t lba) {
    std::vector<uint8_t> b(kRaw);
    EXPECT_EQ(iso_read_raw_sector(handle, lba, reinterpret_cast<char*>(b.data()), kRaw), 1) << lba;
    return b;
  }
  std::vector<uint8_t> cooked(int32_t lba) {
    std::vector<uint8_t> b(2048);
    EXPECT_EQ(iso_read_sector(handle, lba, reinterpret_cast<char*>(b.data()), 2048), 1) << lba;
    return b;
  }
  disc_builder::TempDir dir;
  void* handle = nullptr;
};

}  // namespace

TEST_F(Disc, UserAndRawWritesOnModeTwoFormOneSectors) {
  const Bytes raw_image = mode2_image();
  const fs::path image = write_image(dir.path(), raw_image);
  const uint8_t* s20 = raw_image.data() + 20 * kRaw;
  const uint8_t* s21 = raw_image.data() + 21 * kRaw;
  ModResolution plan;
  // User byte 100 of LBA 20, and raw bytes 2000..2001 of LBA 21.
  plan.writes.push_back(disc_write(ModPatchTarget::disc_user, 20 * 2048 + 100, {s20[124]}, {0xAB}));
  plan.writes.push_back(disc_write(ModPatchTarget::disc_raw, 21 * kRaw + 2000, {s21[2000], s21[2001]}, {1, 2}));
  // Opened before the plan is committed: patches are applied as sectors are read, so a handle that
  // is already open sees them once the view is enabled.
  open(image);
  commit_on(image, plan, false);
  EXPECT_EQ(raw(20)[124], s20[124]) << "nothing before the disc view is enabled";
  mod_runtime_enable_disc_patches();
  auto r20 = raw(20);
  EXPECT_EQ(r20[124], 0xAB) << "the user pass at buffer + 24";
  // Putting the stock byte back makes the whole sector comparable. The match shows that the error
  // codes at its end were not recomputed for the patched data.
  r20[124] = s20[124];
  EXPECT_EQ(0, std::memcmp(r20.data(), s20, kRaw)) << "only that byte";
  EXPECT_EQ(cooked(20)[100], 0xAB) << "a cooked read gets the same write";
  const auto r21 = raw(21);
  EXPECT_EQ(r21[2000], 1);
  EXPECT_EQ(r21[2001], 2);
  EXPECT_EQ(cooked(21)[2000 - 24], s21[2000]) << "raw-level writes reach raw reads only";
}

TEST_F(Disc, UserWriteOnAModeOneSector) {
  Bytes user(2048, 0x11);
  Bytes sector(kRaw);
  disc_builder::make_mode1_sector(sector.data(), 30, user.data());
  ModResolution plan;
  plan.writes.push_back(disc_write(ModPatchTarget::disc_user, 30 * 2048 + 5, {0x11}, {0x77}));
  // This cue file is not created. The sector goes straight to the patch function, so no image has
  // to be opened.
  commit_on(dir / "none.cue", plan);
  Bytes read = sector;
  // The second argument tells a raw sector (1) from plain user data (0). The same user write is
  // skipped for the first and applied for the second.
  mod_runtime_patch_disc_sector(30, 1, reinterpret_cast<char*>(read.data()), kRaw);
  EXPECT_EQ(read, sector) << "a raw Mode 1 read receives raw-level patches only";
  mod_runtime_patch_disc_sector(30, 0, reinterpret_cast<char*>(user.data()), 2048);
  EXPECT_EQ(user[5], 0x77) << "read as user data it is patched";
}

TEST_F(Disc, OverlayOverThreeSectors) {
  const Bytes raw_image = mode2_image();
  const fs::path image = write_image(dir.path(), raw_image);
  ModResolution plan;
  ModResolution::Overlay o;
  o.target = ModPatchTarget::disc_user;
  // The payload splits into 48 bytes at the end of LBA 40, all 2048 of LBA 41 and 52 at the start
  // of LBA 42. Source positions are therefore 0, 48 and 2096.
  o.offset = 40 * 2048 + 2000;
  o.payload = disc_builder::pattern(2048 + 100, 9);
  plan.overlays.push_back(o);
  open(image);
  commit_on(image, plan);
  EXPECT_EQ(runtime_mods().user_overlay_index.size(), 3u);
  const auto a = cooked(40), b = cooked(41), c = cooked(42);
  EXPECT_EQ(0, std::memcmp(a.data() + 2000, o.payload.data(), 48));
  EXPECT_EQ(0, std::memcmp(b.data(), o.payload.data() + 48, 2048));
  EXPECT_EQ(0, std::memcmp(c.data(), o.payload.data() + 2096, 52));
  EXPECT_EQ(0, std::memcmp(c.data() + 52, raw_image.data() + 42 * kRaw + 24 + 52, 2048 - 52));
  EXPECT_EQ(raw(41)[24 + 7], o.payload[48 + 7]) << "a raw Form 1 read gets the slice through the user pass";
}

TEST_F(Disc, FailingGuardSwitchesTheDiscViewOff) {
  const Bytes raw_image = mode2_image();
  const fs::path image = write_image(dir.path(), raw_image);
  const uint8_t* s20 = raw_image.data() + 20 * kRaw;
  ModResolution plan;
  plan.writes.push_back(disc_write(ModPatchTarget::disc_user, 22 * 2048 + 8, {0, 0}, {5, 5}));
  // Flipping one bit of the stock byte yields an expected value that cannot match. The write and
  // overlay on LBA 22 are there to show that one failed guard stops patches on other sectors too.
  plan.writes.push_back(disc_write(ModPatchTarget::disc_user, 20 * 2048 + 100, {uint8_t(s20[124] ^ 1)}, {0xAB}));
  ModResolution::Overlay o;
  o.target = ModPatchTarget::disc_user;
  o.offset = 22 * 2048;
  o.payload = Bytes(4, 0xEE);
  plan.overlays.push_back(o);
  open(image);
  commit_on(image, plan);
  // Capturing begins after the commit, so the text compared is what the first read of the guarded
  // sector prints.
  testing::internal::CaptureStderr();
  const auto r20 = raw(20);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "velkarion: disc mod plan f00d rejected at LBA 20+100 (expected-byte guard failed; disc overlay "
            "disabled)\n");
  EXPECT_EQ(r20[124], s20[124]);
  EXPECT_TRUE(runtime_mods().disc_overlay_disabled);
  EXPECT_EQ(cooked(22)[0], raw_image[22 * kRaw + 24]) << "later reads are unpatched";
}

TEST_F(Disc, ExtentsAfterTheImage) {
  const Bytes raw_image = mode2_image();
  const uint32_t n = uint32_t(raw_image.size() / kRaw);
  const fs::path image = write_image(dir.path(), raw_image);
  static uint32_t first = 0, second = 0;
  s_activate = [] {
    EXPECT_EQ(psx_mod_append_disc_extent("blob", 0, 2, &first), 1);
    // The second argument is a byte offset into the resource: 2 * 2336 is the third payload.
    // Asking for two sectors from there would need four payloads, and the blob holds three.
    EXPECT_EQ(psx_mod_append_disc_extent("blob", 2 * 2336, 1, &second), 1);
    uint32_t lba = 7;
    EXPECT_EQ(psx_mod_append_disc_extent("blob", 2 * 2336, 2, &lba), 0) << "past the resource bytes";
    EXPECT_EQ(lba, 0u);
    EXPECT_EQ(psx_mod_append_disc_extent("other", 0, 1, &lba), 0);
    EXPECT_EQ(psx_mod_append_disc_extent("blob", 0, 0, &lba), 0);
  };
  open(image);
  // Read before the commit because the handle's counts change with it. The two extents together
  // add a single track, which starts at the first appended sector.
  const int32_t tracks = iso_track_count(handle);
  commit_on(image, plugin_plan(payloads(3, 0x40)));
  EXPECT_EQ(first, n);
  EXPECT_EQ(second, n + 2);
  EXPECT_EQ(iso_sector_count(handle), n + 3);
  EXPECT_EQ(iso_track_count(handle), tracks + 1);
  EXPECT_EQ(iso_track_start_lba(handle, tracks + 1), n);
  // Fill 0x40 + 2 proves that the second extent reads from its own offset in the resource and not
  // from the start.
  EXPECT_EQ(cooked(int32_t(n + 2))[0], 0x42);
  const auto r = raw(int32_t(n + 1));
  EXPECT_EQ(r[15], 2);
  EXPECT_EQ(r[16 + 8], 0x41);
  uint32_t lba = 0;
  EXPECT_EQ(psx_mod_append_disc_extent("blob", 0, 1, &lba), 0) << "outside activation";
}

TEST_F(Disc, ExtentAddressesAndLimits) {
  const Bytes raw_image = mode2_image();
  struct Case {
    uint32_t image_sectors, sectors;
    bool ok;
  };
  // Addresses on the disc are LBA + 150 and end at 99:59:74, which is LBA 449849. Two sectors
  // after 449848 fill exactly up to it; after 449849 the second one would have no address.
  const Case cases[] = {{200000, 1, true}, {449848, 2, true}, {449849, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image_sectors);
    const fs::path image = write_image(dir.path(), raw_image, c.image_sectors);
    static uint32_t sectors = 0, lba = 0;
    static int result = 0;
    // Copied to a static because the callback captures nothing and cannot see the loop variable.
    sectors = c.sectors;
    s_activate = [] { result = psx_mod_append_disc_extent("blob", 0, sectors, &lba); };
    commit_on(image, plugin_plan(payloads(2, 1)));
    EXPECT_EQ(result, c.ok ? 1 : 0);
    if (c.image_sectors == 200000) {
      open(image);
      const auto r = raw(200000);
      // The header address is BCD. 200000 + 150 = 200150 frames, at 75 per second and 60 seconds
      // per minute, is 44:28:50.
      EXPECT_EQ(r[12], 0x44);
      EXPECT_EQ(r[13], 0x28);
      EXPECT_EQ(r[14], 0x50);
      EXPECT_EQ(r[15], 2);
      // The sync pattern is a zero, ten bytes of 0xFF and a zero; its ends are checked.
      EXPECT_EQ(r[0], 0);
      EXPECT_EQ(r[1], 0xFF);
      EXPECT_EQ(r[11], 0);
      iso_close(handle);
      // Cleared after closing, or TearDown would close the same handle again.
      handle = nullptr;
    }
  }
}

TEST_F(Disc, ExtentRefusedOnANinetyNineTrackImageOrABadSubheader) {
  const Bytes raw_image = mode2_image();
  // With the data track this makes 99 tracks, the highest number a disc can have, so there is none
  // left for an extent.
  std::vector<Bytes> audio(98, Bytes(kRaw, 0));
  const disc_builder::BinCue bc = disc_builder::write_bin_cue(dir.path(), "many", raw_image, audio);
  static int result = -1;
  s_activate = [] {
    uint32_t lba = 0;
    result = psx_mod_append_disc_extent("blob", 0, 1, &lba);
  };
  commit_on(bc.cue, plugin_plan(payloads(1, 1)));
  EXPECT_EQ(result, 0);
  const fs::path image = write_image(dir.path(), raw_image);
  Bytes bad = payloads(2, 1);
  // Offset 6 holds the copy of the submode at offset 2, which stays 0x08.
  bad[6] = 0;  // the subheader copy differs
  commit_on(image, plugin_plan(bad));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(runtime_mods().disc_extents.empty());
}

TEST_F(Disc, AudioTracksFromResourcesAndFromTheImage) {
  const Bytes raw_image = mode2_image();
  const Bytes music = disc_builder::audio_track(20, 3);
  const disc_builder::BinCue bc = disc_builder::write_bin_cue(dir.path(), "game", raw_image, {music});
  static uint32_t lbas[2], counts[2];
  s_activate = [] {
    // The first entry takes two sectors of the resource, starting one sector in. The second names
    // no resource and takes over track 2 of the image.
    const PSXModCddaTrack tracks[2] = {{"blob", kRaw, 2, 0}, {nullptr, 0, 0, 2}};
    EXPECT_EQ(psx_mod_append_cdda_tracks(tracks, 2, lbas, counts), 1);
  };
  const Bytes pcm = disc_builder::pattern(3 * kRaw, 4);
  open(bc.cue);
  commit_on(bc.cue, plugin_plan(pcm));
  // Tracks are laid end to end from 150: two sectors reach 152, twenty more reach 172, where the
  // lead-out stands.
  EXPECT_EQ(lbas[0], 150u);
  EXPECT_EQ(counts[0], 2u);
  EXPECT_EQ(lbas[1], 152u);
  EXPECT_EQ(counts[1], 20u);
  EXPECT_EQ(iso_cdda_track_count(handle), 3);
  EXPECT_EQ(iso_cdda_track_start_lba(handle, 0), 172u) << "lead-out";
  // Track 1 starts at 0, and a number past the last track gives 0 as well, so 0 alone does not
  // show that a track exists.
  EXPECT_EQ(iso_cdda_track_start_lba(handle, 1), 0u);
  EXPECT_EQ(iso_cdda_track_start_lba(handle, 3), 152u);
  EXPECT_EQ(iso_cdda_track_start_lba(handle, 4), 0u);
  EXPECT_TRUE(iso_cdda_track_is_audio(handle, 2));
  char out[kRaw];
  // LBA 151 is the second sector of the first track, and with the skipped sector that is the third
  // of pcm.
  ASSERT_EQ(iso_read_cdda_sector(handle, 151, out, kRaw), 1);
  EXPECT_EQ(0, std::memcmp(out, pcm.data() + 2 * kRaw, kRaw)) << "a memory track";
  ASSERT_EQ(iso_read_cdda_sector(handle, 153, out, kRaw), 1);
  EXPECT_EQ(0, std::memcmp(out, music.data() + kRaw, kRaw)) << "the image's own track 2";
  int32_t redirect = 0;
  // Refused reads: the lead-out is no longer part of a track, and a buffer one byte short of a
  // full sector is too small.
  EXPECT_EQ(mod_runtime_read_cdda_sector(172, out, kRaw, &redirect), 0);
  EXPECT_EQ(mod_runtime_read_cdda_sector(151, out, kRaw - 1, &redirect), 0);
}

TEST_F(Disc, AudioTrackLimitsAndRollback) {
  const Bytes raw_image = mode2_image();
  struct Case {
    uint32_t audio_sectors;
    bool ok;
  };
  // The track begins at 150, so its end, the lead-out, falls on 449849 or 449850. The first is the
  // last address a disc can express; the second is one too many.
  for (const Case& c : {Case{449849 - 150, true}, Case{449850 - 150, false}}) {
    // A data track, then a sparse audio track of that many sectors after its
    // 150-sector pregap.
    disc_builder::TempDir d;
    disc_builder::write_file(d / "data.bin", raw_image);
    disc_builder::write_file(d / "audio.bin", Bytes(kRaw, 0));
    // The pregap is stored in the file, so the file is 150 sectors longer than the track's audio.
    fs::resize_file(d / "audio.bin", uint64_t(150 + c.audio_sectors) * kRaw);
    disc_builder::write_text(d / "big.cue",
                             "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                             "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
                             "    INDEX 01 00:02:00\n");
    static int result = -1;
    s_activate = [] {
      const PSXModCddaTrack t = {nullptr, 0, 0, 2};
      uint32_t lba = 0, count = 0;
      result = psx_mod_append_cdda_tracks(&t, 1, &lba, &count);
    };
    commit_on(d / "big.cue", plugin_plan(Bytes()));
    EXPECT_EQ(result, c.ok ? 1 : 0) << c.audio_sectors;
  }

  static int r98 = -1, r99 = -1, r3 = -1;
  static uint32_t lbas[3], counts[3];
  s_activate = [] {
    // 98 added tracks plus the data track make 99. They can all share one sector of the resource,
    // as entries may name the same bytes.
    std::vector<PSXModCddaTrack> many(98, PSXModCddaTrack{"blob", 0, 1, 0});
    std::vector<uint32_t> l(98), n(98);
    r98 = psx_mod_append_cdda_tracks(many.data(), 98, l.data(), n.data());
    r99 = psx_mod_append_cdda_tracks(many.data(), 1, l.data(), n.data());
  };
  const fs::path image = write_image(dir.path(), raw_image);
  commit_on(image, plugin_plan(Bytes(kRaw, 1)));
  EXPECT_EQ(r98, 1);
  EXPECT_EQ(r99, 0) << "the 99th track";
  EXPECT_EQ(runtime_mods().audio_tracks.size(), 98u);

  s_activate = [] {
    const PSXModCddaTrack first = {"blob", 0, 1, 0};
    uint32_t l = 0, n = 0;
    EXPECT_EQ(psx_mod_append_cdda_tracks(&first, 1, &l, &n), 1);
    // The third entry is refused after two good ones. The call must then undo those two, keep the
    // track added by the earlier call and zero its output arrays.
    const PSXModCddaTrack three[3] = {{"blob", 0, 1, 0}, {"blob", 0, 1, 0}, {"blob", 0, 1, 5}};
    r3 = psx_mod_append_cdda_tracks(three, 3, lbas, counts);
  };
  commit_on(image, plugin_plan(Bytes(kRaw, 1)));
  EXPECT_EQ(r3, 0);
  EXPECT_EQ(runtime_mods().audio_tracks.size(), 1u) << "rolled back to the list before the call";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lbas[i], 0u);
    EXPECT_EQ(counts[i], 0u);
  }
}

TEST_F(Disc, ResourceBytesOfTheCallingPlugin) {
  // Both start with values a refused call has to overwrite with null and 0.
  const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
  size_t size = 9;
  EXPECT_EQ(psx_mod_current_resource_bytes("blob", &data, &size), 0) << "no callback runs";
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  static size_t seen = 0;
  s_activate = [] {
    const uint8_t* d = nullptr;
    EXPECT_EQ(psx_mod_current_resource_bytes("blob", &d, &seen), 1);
    EXPECT_EQ(psx_mod_current_resource_bytes("", &d, &seen), 0);
    EXPECT_EQ(psx_mod_current_resource_bytes("blob", nullptr, &seen), 0);
    size_t other = 0;
    EXPECT_EQ(psx_mod_current_resource_bytes("blob", &d, &other), 1);
    // A refused call may have zeroed seen in between, so the size is taken again from the last
    // successful call.
    seen = other;
  };
  ModResolution plan = plugin_plan(Bytes(77, 1));
  ModResolution::Resource empty = plan.resources[0];
  empty.bytes = nullptr;
  plan.resources.insert(plan.resources.begin(), empty);  // a match without bytes is skipped
  commit_on(dir / "none.cue", plan);
  EXPECT_EQ(seen, 77u);
}
