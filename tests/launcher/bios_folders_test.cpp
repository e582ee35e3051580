// The per-BIOS save-state folders under one rule: start-up names the folder
// of every BIOS but the built-in OpenBIOS "scph1001", the migration of
// legacy slot files sorts a real BIOS's files there, and the launcher lists
// the slots of both folders (the in-game menu only the running game's).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/psx_generated.h"
#include "host/device_startup.h"
#include "launcher/kr_launcher.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "tests/support/disc_builder.h"

namespace fs = std::filesystem;
using disc_builder::TempDir;

namespace {

constexpr uint32_t kEntry = 0x80010000u;
constexpr uint32_t kRealBios = 0x5502E001u;  // the checksum of a player's BIOS image
constexpr uint32_t kOpenBios = 0xC0FFEE01u;

// A legacy slot file: a container header saved under a BIOS checksum.
void legacy_slot(const fs::path& p, uint32_t bios) {
  disc_builder::Bytes b(64, 0);
  auto put = [&b](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[size_t(at + i)] = uint8_t(v >> (8 * i));
  };
  put(0, BOOT_STATE_MAGIC);
  put(4, BOOT_STATE_VERSION);
  put(8, bios);
  disc_builder::write_file(p, b);
}

void set_mtime(const fs::path& p, int64_t seconds) {
  fs::last_write_time(p, std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(
                             std::chrono::seconds(seconds))));
}

kr::Ctx launcher_ctx(const fs::path& root) {
  kr::Ctx ctx;
  ctx.home = root;
  ctx.dir = root;
  ctx.game["runtime.memcard_dir"] = root.string();
  ctx.game["game.entry_pc"] = "0x80010000";
  return ctx;
}

TEST(BiosFolders, ARealBiosSlotIsMigratedFoundAndListed) {
  TempDir root;
  // Start-up's folder for a player's BIOS (a module of the SCPH-5502 image).
  PsxBiosImage image{};
  image.image_id = "SCPH-5502 (EU)";
  const char* token = startup_savestate_bios_token(image);
  ASSERT_STREQ(token, "scph1001");
  legacy_slot(root / "state_80010000_slot02.pst", kRealBios);
  testing::internal::CaptureStdout();
  savestate_configure(root.path().c_str(), kRealBios, kEntry, token, kOpenBios);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("migrated 1 legacy .pst (skipped 0)"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(root / "scph1001" / "state_80010000_slot02.pst"));
  EXPECT_EQ(savestate_slot_exists(2), 1);
  // The launcher lists it, from the folder it lies in.
  const std::vector<kr::State> states = kr::list_states(launcher_ctx(root.path()));
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].slot, 2);
  EXPECT_EQ(states[0].bios, "scph1001");
}

TEST(BiosFolders, BothFoldersAreListedAndTheRunningGamesAlone) {
  TempDir root;
  kr::Ctx ctx = launcher_ctx(root.path());
  for (const char* bios : {"openbios", "scph1001"}) fs::create_directories(root / bios);
  // Slot 1 in both folders (the real BIOS's is newer), slot 4 only under
  // OpenBIOS, slot 6 only under the real BIOS.
  const struct {
    const char* bios;
    int slot;
    int64_t mtime;
  } files[] = {{"openbios", 1, 1000}, {"scph1001", 1, 2000}, {"openbios", 4, 1500}, {"scph1001", 6, 500}};
  for (const auto& f : files) {
    const fs::path p = kr::slot_path(ctx, f.slot, "pst", f.bios);
    disc_builder::write_text(p, "state");
    set_mtime(p, f.mtime);
  }
  auto listed = [](const std::vector<kr::State>& states) {
    std::vector<std::string> out;
    for (const kr::State& s : states) out.push_back(std::to_string(s.slot) + " " + s.bios);
    return out;
  };
  EXPECT_EQ(listed(kr::list_states(ctx)), (std::vector<std::string>{"1 scph1001", "4 openbios", "6 scph1001"}));
  ctx.bios_token = "openbios";
  EXPECT_EQ(listed(kr::list_states(ctx)), (std::vector<std::string>{"4 openbios", "1 openbios"}));
  EXPECT_EQ(kr::slot_path(ctx, 4, "pst"), root / "openbios" / "state_80010000_slot04.pst");
}

}  // namespace
