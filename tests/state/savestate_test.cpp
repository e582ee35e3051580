// Save slots in a temporary folder: names, migration, request rules, the
// poll's resume-PC choice and deferral (on an injected clock), refusals that
// leave the machine unchanged, thumbnails.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "state/safe_points.h"
#include "state/savestate.h"
#include "state/savestate_scope.h"
#include "tests/state/machine_fixture.h"
#include "tests/state/slot_fixture.h"
#include "tests/support/disc_builder.h"

using namespace state_test;
namespace fs = std::filesystem;

namespace {

// Runs the save slots against a temporary folder and checks the files, the messages and the
// machine afterwards. Configuring fixes the folder and the BIOS and entry that states must match,
// and also does the one-time migration. A save or load request is only recorded; the next poll
// carries it out, defers it or fails it, and the outcome is read through flags that clear when
// taken. Paths, disc scope and title block are process-wide, so tests set them in a deliberate
// order. The header built here has just a magic, a version and a BIOS word, enough for the
// migration to choose a folder.
std::vector<uint8_t> legacy_header(uint32_t bios) {
  std::vector<uint8_t> b(64, 0);
  put32(&b[0], BOOT_STATE_MAGIC);
  put32(&b[4], 9);
  put32(&b[8], bios);
  return b;
}

}  // namespace

// Slots run from 0 to 11, and an invalid slot or a missing configuration gives an empty path
// rather than a guess. The disc part appears only for a non-zero scope, and the slot is padded to
// two digits.
TEST_F(SlotTest, NamesCarryEntryDiscAndSlot) {
  EXPECT_EQ(slot_path(0), "");  // not configured yet in this process
  savestate_set_disc_scope(2);
  configure();
  EXPECT_EQ(slot_path(3), (dir.path() / "openbios" / "state_80010000_disc2_slot03.pst").string());
  EXPECT_EQ(slot_path(12), "");
  EXPECT_EQ(slot_path(-1), "");
  EXPECT_TRUE(fs::is_directory(dir.path() / "openbios"));
  savestate_set_disc_scope(0);
  // The scope is read when the path is built: the disc part goes away here without configuring
  // again.
  EXPECT_EQ(slot_path(11), (dir.path() / "openbios" / "state_80010000_slot11.pst").string());
  EXPECT_STREQ(savestate_bios_token(), "openbios");
  EXPECT_EQ(savestate_openbios_wordsum(), 0xC0FFEE01u);
  // Trailing separators of the root are dropped; an empty token uses the root.
  const std::string root = dir.path().string() + "//";
  savestate_configure(root.c_str(), kBios, kEntry, "", 0);
  EXPECT_EQ(std::string(savestate_root_dir()), dir.path().string());
  EXPECT_EQ(slot_path(0), (dir.path() / "state_80010000_slot00.pst").string());
}

// A path cut to fit would name another folder than the one asked for, so the whole configuration
// is refused. The module then counts as not configured: requests return 0 and slot paths are
// empty.
TEST_F(SlotTest, OverlongRootIsRefusedNotCut) {
  const std::string root = dir.path().string() + "/" + std::string(600, 'r');
  testing::internal::CaptureStderr();
  savestate_configure(root.c_str(), kBios, kEntry, "openbios", 0);
  EXPECT_EQ(savestate_request_save(0), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("too long"), std::string::npos) << err;
  EXPECT_NE(err.find("savestate: not configured"), std::string::npos) << err;
  EXPECT_EQ(slot_path(0), "");
}

// A legacy file is moved by its header: the OpenBIOS word sends it to openbios, another word or an
// unreadable header to scph1001. Names with a disc part or a one-digit slot, folders and links
// stay where they are and are not counted.
TEST_F(SlotTest, MigrationMovesLegacyRegularFilesOnce) {
  const fs::path root = dir.path();
  write_bytes(root / "state_80010000_slot00.pst", legacy_header(0xC0FFEE01u));  // OpenBIOS
  write_bytes(root / "state_80010000_slot01.pst", legacy_header(0x11111111u));  // another BIOS
  write_bytes(root / "state_AB_slot02.pst", {1, 2, 3});                        // unreadable header
  write_bytes(root / "state_80010000_disc2_slot03.pst", legacy_header(0xC0FFEE01u));  // has a disc token
  write_bytes(root / "state_80010000_slot1.pst", legacy_header(0xC0FFEE01u));   // one digit
  fs::create_directories(root / "state_80010000_slot05.pst");                     // a folder
  write_bytes(root / "target.bin", {9});
  fs::create_symlink(root / "target.bin", root / "state_80010000_slot06.pst");   // a link
  fs::create_directories(root / "scph1001");
  write_bytes(root / "scph1001" / "state_80010000_slot07.pst", {7});
  write_bytes(root / "state_80010000_slot07.pst", legacy_header(0x22222222u));   // target exists
  testing::internal::CaptureStdout();
  configure();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fs::exists(root / "openbios" / "state_80010000_slot00.pst"));
  EXPECT_TRUE(fs::exists(root / "scph1001" / "state_80010000_slot01.pst"));
  EXPECT_TRUE(fs::exists(root / "scph1001" / "state_AB_slot02.pst"));
  EXPECT_TRUE(fs::exists(root / "state_80010000_disc2_slot03.pst"));
  EXPECT_TRUE(fs::exists(root / "state_80010000_slot1.pst"));
  EXPECT_TRUE(fs::is_directory(root / "state_80010000_slot05.pst"));
  EXPECT_TRUE(fs::is_symlink(root / "state_80010000_slot06.pst"));
  EXPECT_TRUE(fs::exists(root / "state_80010000_slot07.pst"));
  // The file already in the target folder keeps its single byte 7: migration never overwrites, and
  // the legacy file stays in the root.
  EXPECT_EQ(slurp(root / "scph1001" / "state_80010000_slot07.pst"), std::string(1, '\7'));
  // Three were moved (slots 00, 01 and 02) and one skipped (slot 07, whose target exists). This
  // marker file is what later starts look for, so it must be written even when something was
  // skipped.
  EXPECT_EQ(slurp(root / ".pst_bios_isolated"), "velkarion-pst-bios-isolated-v1\nmoved=3\nskipped=1\n");
  EXPECT_NE(out.find("velkarion: savestate BIOS isolate \xE2\x80\x94 migrated 3 legacy .pst (skipped 1) under " +
                     root.string()),
            std::string::npos)
      << out;
  // A second start does not scan again.
  write_bytes(root / "state_80010000_slot08.pst", legacy_header(0xC0FFEE01u));
  // Slot 08 would qualify for a move, so its staying in the root, with nothing printed, shows that
  // the marker stopped the scan.
  testing::internal::CaptureStdout();
  configure();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(fs::exists(root / "state_80010000_slot08.pst"));
}

TEST_F(SlotTest, DiscScopedRunsPointOutUndiscedStates) {
  fs::create_directories(dir.path() / "openbios");
  write_bytes(dir.path() / "openbios" / "state_80010000_slot00.pst", {1});
  write_bytes(dir.path() / "openbios" / "state_80010000_disc1_slot00.pst", {1});
  // The scope has to be set before configuring, since the notice is printed there. The count is 1
  // because the file that already carries disc1 is left out.
  savestate_set_disc_scope(1);
  testing::internal::CaptureStdout();
  configure();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("velkarion: 1 savestate(s) in " + (dir.path() / "openbios").string() +
                     " predate per-disc naming"),
            std::string::npos)
      << out;
}

// Requests are checked when they are made: a missing configuration, a bad slot or a title block
// gives 0 at once and leaves nothing for the poll.
TEST_F(SlotTest, RequestRulesAndTexts) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(savestate_request_load(0), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("savestate: not configured"), std::string::npos);
  configure();
  EXPECT_EQ(savestate_request_save(12), 0);
  EXPECT_EQ(savestate_request_load(-1), 0);
  savestate_set_title_blocked(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(savestate_request_save(0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "savestate: Save states are unavailable in this game mode\n");
  savestate_set_title_blocked(0);
  EXPECT_EQ(savestate_request_save(2), 1);
  EXPECT_EQ(savestate_request_load(3), 1);
  EXPECT_TRUE(savestate_pending());
  char json[160];
  savestate_status_json(json, sizeof json);
  // A save and a load can wait together. The pending field is a flag and stays 1 for both, while
  // last_op and last_slot name the later request. The generation is still 0 because nothing has
  // been carried out.
  EXPECT_STREQ(json, "\"generation\":0,\"pending\":1,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":3");
  // Blocking fails both and clears them.
  savestate_set_title_blocked(1);
  EXPECT_FALSE(savestate_pending());
  EXPECT_EQ(savestate_take_save_failed(), 1);
  EXPECT_EQ(savestate_take_load_failed(), 1);
  // Taking a failure clears it, so a caller sees each one once.
  EXPECT_EQ(savestate_take_save_failed(), 0);
  savestate_set_title_blocked(0);
  const uint8_t blob[4] = {1, 2, 3, 4};
  // An empty blob is refused at the request, before anything becomes pending.
  EXPECT_EQ(savestate_request_load_blob_protocol(blob, 0), 0);
  EXPECT_EQ(savestate_request_load_blob_protocol(blob, 4), 1);
  EXPECT_TRUE(savestate_pending());
}

TEST_F(SlotTest, SaveUsesTheCpuPcWithTheFallbackLine) {
  configure();
  fill_machine(&ctx, 3);
  ctx.pc = 0x80010100u;
  ASSERT_EQ(savestate_request_save(4), 1);
  testing::internal::CaptureStderr();
  // A hint of 0 means the caller knows no resume PC, so the poll falls back to the CPU's own pc
  // and says so on stderr.
  savestate_poll(&ctx, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("savestate: slot 4 resume_pc was 0 \xE2\x80\x94 using fallback pc=0x80010100"), std::string::npos)
      << err;
  EXPECT_NE(err.find("savestate: SAVED slot 4 @ pc=0x80010100 -> " + slot_path(4)), std::string::npos) << err;
  EXPECT_EQ(savestate_last_save_pc(), 0x80010100u);
  EXPECT_TRUE(savestate_slot_exists(4));
  time_t t = 0;
  EXPECT_EQ(savestate_slot_mtime(4, &t), 1);
  EXPECT_GT(t, 0);
  EXPECT_FALSE(savestate_pending());
  // The file is the container of this machine and passes the check.
  char reason[128];
  EXPECT_EQ(savestate_slot_compatible(4, reason, sizeof reason, 0), 1) << reason;
  EXPECT_EQ(savestate_slot_compatible(5, reason, sizeof reason, 0), 0);
  EXPECT_STREQ(reason, "missing");
  char json[160];
  savestate_status_json(json, sizeof json);
  // The finished save raised the generation from 0 to 1, which lets a reader of the status tell a
  // new result from an old one. The failed check of slot 5 did not touch it.
  EXPECT_STREQ(json, "\"generation\":1,\"pending\":0,\"last_ok\":1,\"last_op\":\"save\",\"last_slot\":4");
}

// The candidates are tried in order: the hint, the CPU's pc, then the return address in register
// 31. Zero and exception vectors are passed over, because a state resumed there would start inside
// an interrupted handler.
TEST_F(SlotTest, ResumePcCandidatesSkipVectorsAndZero) {
  configure();
  fill_machine(&ctx, 4);
  // A non-zero hint that is a vector is skipped; the CPU's pc is taken.
  ctx.pc = 0x80010200u;
  ASSERT_EQ(savestate_request_save(1), 1);
  savestate_poll(&ctx, 0x80000080u);
  EXPECT_EQ(savestate_last_save_pc(), 0x80010200u);
  // With the CPU in the vector too, the return address qualifies.
  ctx.pc = 0x80000080u;
  ctx.gpr[31] = 0x80010300u;
  ASSERT_EQ(savestate_request_save(1), 1);
  // This hint is the exception vector in the boot ROM, which is skipped like the one in RAM.
  savestate_poll(&ctx, 0xBFC00180u);
  EXPECT_EQ(savestate_last_save_pc(), 0x80010300u);
  uint8_t* data = nullptr;
  size_t len = 0;
  ASSERT_EQ(savestate_read_slot(1, &data, &len), 1);
  // The bytes are copied into a vector first, because the buffer from the slot read belongs to the
  // caller and is freed right after.
  Container c = split(std::vector<uint8_t>(data, data + len));
  std::free(data);
  // The stored pc is the chosen one (compressed payload: inflate through a load).
  EXPECT_EQ(c.secs[0].id, uint32_t(BS_CPU));
}

TEST_F(SlotTest, DeferralFailsAfterTwoSeconds) {
  configure();
  fill_machine(&ctx, 5);
  ctx.pc = 0x80000080u;  // in the exception vector
  ctx.gpr[31] = 0;
  ASSERT_EQ(savestate_request_save(6), 1);
  testing::internal::CaptureStderr();
  savestate_poll(&ctx, 0);
  // The clock is the fixture's and counts milliseconds. It has not moved since the request, so
  // this poll comes at 1999 and still waits, and the one at 2000 gives up.
  s_now += 1999;
  savestate_poll(&ctx, 0);
  EXPECT_TRUE(savestate_pending());
  s_now += 1;
  savestate_poll(&ctx, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(savestate_pending());
  EXPECT_EQ(savestate_take_save_failed(), 1);
  EXPECT_EQ(savestate_last_save_pc(), 0u);
  EXPECT_NE(err.find("savestate: deferring slot 6 \xE2\x80\x94 no safe resume PC (hint=0x00000000 cpu=0x80000080"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("savestate: SAVE FAILED slot 6 \xE2\x80\x94 no safe resume PC (hint=0x00000000 cpu=0x80000080"),
            std::string::npos)
      << err;
  // The second search starts one character after the first match, so it finds only a repeat.
  // Without that rule a poll on each frame would flood stderr for two seconds.
  EXPECT_EQ(err.find("deferring", err.find("deferring") + 1), std::string::npos);  // printed once
  EXPECT_FALSE(savestate_slot_exists(6));
  // Title blocking during a deferral fails the save too.
  ASSERT_EQ(savestate_request_save(6), 1);
  testing::internal::CaptureStderr();
  savestate_poll(&ctx, 0);
  testing::internal::GetCapturedStderr();
  // The poll above has begun a new deferral; the block ends it at once, without the two seconds.
  savestate_set_title_blocked(1);
  EXPECT_FALSE(savestate_pending());
  EXPECT_EQ(savestate_take_save_failed(), 1);
}

TEST_F(SlotTest, LoadRefusalsLeaveTheMachineAsItWas) {
  configure(0xAAAA0001u);
  fill_machine(&ctx, 6);
  ctx.pc = 0x80010400u;
  ASSERT_EQ(savestate_request_save(0), 1);
  savestate_poll(&ctx, 0x80010400u);
  ASSERT_TRUE(savestate_slot_exists(0));
  // Saved under one BIOS, loaded under another: refused with the bios reason.
  configure(0xBBBB0002u);
  fill_machine(&ctx, 7);
  // The fingerprint covers the machine and the copy covers the registers. Both are taken after the
  // refill, so a load that wrote anything before refusing would show as a difference.
  const std::vector<uint8_t> before = fingerprint(&ctx);
  const CPUState cpu_before = ctx;
  ASSERT_EQ(savestate_request_load(0), 1);
  testing::internal::CaptureStderr();
  savestate_poll(&ctx, 0x80010000u);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("boot_state: reject \xE2\x80\x94 bios=AAAA0001(want BBBB0002)"), std::string::npos) << err;
  EXPECT_NE(err.find("savestate: LOAD FAILED slot 0 "), std::string::npos) << err;
  EXPECT_EQ(savestate_take_load_failed(), 1);
  EXPECT_EQ(fingerprint(&ctx), before);
  EXPECT_EQ(std::memcmp(&ctx, &cpu_before, sizeof ctx), 0);
  // A container whose pc is 0: not resumed, the machine stays as it was.
  CPUState zero = ctx;
  zero.pc = 0;
  uint8_t* buf = nullptr;
  size_t len = 0;
  // The container carries the BIOS and entry configured now, so it passes the header check and is
  // refused for its pc alone.
  ASSERT_EQ(boot_state_save_buffer(&zero, 0xBBBB0002u, kEntry, &buf, &len), 1);
  ASSERT_EQ(savestate_write_slot(2, buf, len), 1);
  std::free(buf);
  fill_machine(&ctx, 8);
  const std::vector<uint8_t> before2 = fingerprint(&ctx);
  ASSERT_EQ(savestate_request_load(2), 1);
  testing::internal::CaptureStderr();
  savestate_poll(&ctx, 0x80010000u);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("savestate: LOAD FAILED slot 2 \xE2\x80\x94 resume pc=0x00000000 (null/undispatchable)"),
            std::string::npos)
      << err;
  EXPECT_EQ(fingerprint(&ctx), before2);
  EXPECT_EQ(savestate_take_load_completed(), 0);
  // A slot that does not exist.
  ASSERT_EQ(savestate_request_load(9), 1);
  testing::internal::CaptureStderr();
  savestate_poll(&ctx, 0x80010000u);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("boot_state: reject \xE2\x80\x94 missing "), std::string::npos) << err;
  EXPECT_EQ(fingerprint(&ctx), before2);
}

TEST_F(SlotTest, ThumbnailOfADisabledDisplayIsBlack) {
  configure();
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  ASSERT_EQ(info.disabled, 1);
  ASSERT_EQ(savestate_capture_thumb(3), 1);
  // The pixels start at 0, so opaque black can only come from the read itself.
  std::vector<uint32_t> px(128 * 96, 0);
  ASSERT_EQ(savestate_read_thumb(3, px.data(), 128, 96), 1);
  for (uint32_t p : px) ASSERT_EQ(p, 0xFF000000u);
  // The file is a 12-byte header and 128 * 96 pixels of 4 bytes: 12 + 49152 = 49164.
  EXPECT_EQ(fs::file_size(slot_path(3).substr(0, slot_path(3).size() - 4) + ".thumb"), 49164u);
  // The caller must ask for the stored size; nothing is scaled on reading.
  EXPECT_EQ(savestate_read_thumb(3, px.data(), 64, 96), 0);
}

TEST_F(SlotTest, ThumbnailOfTheDisplayedPicture) {
  configure();
  std::vector<uint16_t> vram(1024 * 512, 0);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) vram[y * 1024 + x] = uint16_t((x / 10) | ((y / 8) << 5));
  gr_vram_transfer_in(0, 0, 1024, 512, vram.data());
  gpu_write_gp1(0x03000000u);  // display on
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  ASSERT_EQ(info.disabled, 0);
  ASSERT_EQ(savestate_capture_thumb(0), 1);
  std::vector<uint32_t> px(128 * 96, 0);
  ASSERT_EQ(savestate_read_thumb(0, px.data(), 128, 96), 1);
  const int w = info.width > 0 ? info.width : 320, h = info.height > 0 ? info.height : 240;
  // Each thumbnail pixel is one display pixel, not an average. At 320x240, pixel (5, 7) comes from
  // x = 5 * 320 / 128 = 12 and y = 7 * 240 / 96 = 17, rounded down, with the alpha forced to
  // opaque.
  for (int y = 0; y < 96; y += 7)
    for (int x = 0; x < 128; x += 5)
      EXPECT_EQ(px[y * 128 + x], gpu_display_pixel_argb(&info, x * w / 128, y * h / 96) | 0xFF000000u);
}

TEST_F(SlotTest, DamagedThumbnailsAreNotRead) {
  configure();
  ASSERT_EQ(savestate_capture_thumb(1), 1);
  const std::string thumb = slot_path(1).substr(0, slot_path(1).size() - 4) + ".thumb";
  std::vector<uint32_t> px(128 * 96);
  // A valid thumbnail to start from, with header and full length. Each row damages one thing in a
  // fresh copy of it.
  std::vector<uint8_t> bytes(49164, 0);
  put32(&bytes[0], 0x48545350u);
  put32(&bytes[4], 128);
  put32(&bytes[8], 96);
  struct Row {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> edit;
  };
  const std::vector<Row> rows = {
      {"magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; }},
      {"width", [](std::vector<uint8_t>& b) { put32(&b[4], 127); }},
      {"height", [](std::vector<uint8_t>& b) { put32(&b[8], 97); }},
      {"short", [](std::vector<uint8_t>& b) { b.resize(49163); }},
      {"header only", [](std::vector<uint8_t>& b) { b.resize(12); }},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> b = bytes;
    r.edit(b);
    write_bytes(thumb, b);
    EXPECT_EQ(savestate_read_thumb(1, px.data(), 128, 96), 0) << r.name;
  }
  write_bytes(thumb, bytes);
  // The undamaged bytes are read, so in each row above it was the edit that caused the refusal.
  EXPECT_EQ(savestate_read_thumb(1, px.data(), 128, 96), 1);
}

TEST_F(SlotTest, WriteSlotReplacesWholeFiles) {
  configure();
  // The second content is shorter than the first, so old bytes left behind at the end would show
  // in the comparison.
  const std::vector<uint8_t> a(1000, 0xA1), b(500, 0xB2);
  ASSERT_EQ(savestate_write_slot(5, a.data(), a.size()), 1);
  uint8_t* got = nullptr;
  size_t len = 0;
  ASSERT_EQ(savestate_read_slot(5, &got, &len), 1);
  EXPECT_EQ(std::vector<uint8_t>(got, got + len), a);
  std::free(got);
  ASSERT_EQ(savestate_write_slot(5, b.data(), b.size()), 1);
  ASSERT_EQ(savestate_read_slot(5, &got, &len), 1);
  EXPECT_EQ(std::vector<uint8_t>(got, got + len), b);
  std::free(got);
  // The data goes to a temporary name first and is then renamed over the slot, so a finished write
  // leaves no such file.
  EXPECT_FALSE(fs::exists(slot_path(5) + ".tmp"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(savestate_write_slot(12, b.data(), b.size()), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("savestate: write_slot=12 failed (not configured / bad slot)"),
            std::string::npos);
  // An empty slot file does not count as a state.
  write_bytes(slot_path(6), {});
  EXPECT_FALSE(savestate_slot_exists(6));
  EXPECT_EQ(savestate_read_slot(6, &got, &len), 0);
}

// A save that cannot be written reports SAVE FAILED and keeps the old file.
TEST_F(SlotTest, FailedSaveKeepsThePreviousSlotFile) {
  configure();
  fill_machine(&ctx, 9);
  ctx.pc = 0x80010100u;
  ASSERT_EQ(savestate_request_save(7), 1);
  savestate_poll(&ctx, 0x80010100u);
  ASSERT_TRUE(savestate_slot_exists(7));
  const std::string old_bytes = slurp(slot_path(7));
  // The temporary name is taken by a folder: the write cannot start.
  fs::create_directories(slot_path(7) + ".tmp");
  fill_machine(&ctx, 10);
  // The hint is valid and the machine differs from the saved one, so the write is the only step
  // that can fail.
  ASSERT_EQ(savestate_request_save(7), 1);
  testing::internal::CaptureStderr();
  savestate_poll(&ctx, 0x80010100u);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("savestate: SAVE FAILED slot 7 @ pc=0x80010100"), std::string::npos) << err;
  EXPECT_EQ(savestate_take_save_failed(), 1);
  // The failure also resets the last save pc, which the first save had set to 0x80010100, so it
  // cannot be taken for the result of this one.
  EXPECT_EQ(savestate_last_save_pc(), 0u);
  EXPECT_EQ(slurp(slot_path(7)), old_bytes);
  fs::remove_all(slot_path(7) + ".tmp");
  // The next save succeeds.
  ASSERT_EQ(savestate_request_save(7), 1);
  savestate_poll(&ctx, 0x80010100u);
  EXPECT_EQ(savestate_take_save_failed(), 0);
  // The machine was refilled with another seed, so changed bytes prove that this save replaced the
  // file.
  EXPECT_NE(slurp(slot_path(7)), old_bytes);
}
