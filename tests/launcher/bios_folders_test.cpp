// The per-BIOS save-state folders under one rule: start-up names the folder
// of every BIOS but the built-in OpenBIOS "scph1001", the migration of
// legacy slot files sorts a real BIOS's files there, and the launcher lists
// the slots of the folder of the BIOS the game it starts will run with (the
// in-game menu the running game's).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/psx_bios_registry.h"
#include "core/psx_generated.h"
#include "host/device_startup.h"
#include "launcher/kr_launcher.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "support/crc32.h"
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

// A release folder whose description keeps the states in root, its program
// beside it.
kr::Ctx launcher_ctx(const fs::path& root) {
  disc_builder::write_text(root / "game.toml", "[game]\nname = \"K\"\nexe = \"GAME.EXE\"\nload_address = \"0x80010000\"\n"
                                               "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n[recompiler]\nseeds = \"seeds.toml\"\n[runtime]\n"
                                               "memcard_dir = \"" + root.string() + "\"\n");
  kr::Ctx ctx;
  ctx.home = root;
  ctx.dir = root;
  ctx.exe = root / "Korvalen_Recompiled";
  return ctx;
}

// A player's BIOS image compiled into the program, as its backend registers
// itself.
struct PlayerBios {
  disc_builder::Bytes data = disc_builder::pattern(524288, 9);
  PsxBiosImage image{};
  PsxBiosBackend backend{};
  PlayerBios() {
    image.size = uint32_t(data.size());
    image.crc32 = crc32_compute(data.data(), data.size());
    image.image_id = "SCPH-5502 (EU)";
    image.sha256 = "";
    image.bundled = 0;
    backend.image = &image;
  }
};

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
  // The pause menu of that game lists it from the running game's own scope.
  kr::Ctx menu = launcher_ctx(root.path());
  menu.running_slots = [](SaveSlotScope* s) { return savestate_slot_scope(s); };
  const std::vector<kr::State> states = kr::list_states(menu);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].slot, 2);
  EXPECT_EQ(kr::slot_path(menu, 2, "pst"), root / "scph1001" / "state_80010000_slot02.pst");
}

// The launcher lists the states of the one BIOS the game it starts will run
// with: the built-in OpenBIOS's, or those of the player's image the
// settings name once the program has a backend for it.
TEST(BiosFolders, TheLauncherListsTheStatesOfTheBiosTheGameRunsWith) {
  TempDir root;
  kr::Ctx ctx = launcher_ctx(root.path());
  // Slot 1 in both folders (the real BIOS's is newer), slot 4 only under
  // OpenBIOS, slot 6 only under the real BIOS.
  const struct {
    const char* bios;
    int slot;
    int64_t mtime;
  } files[] = {{"openbios", 1, 1000}, {"scph1001", 1, 2000}, {"openbios", 4, 1500}, {"scph1001", 6, 500}};
  for (const auto& f : files) {
    char name[64];
    std::snprintf(name, sizeof name, "state_80010000_slot%02d.pst", f.slot);
    const fs::path p = root / f.bios / name;
    fs::create_directories(p.parent_path());
    disc_builder::write_text(p, "state");
    set_mtime(p, f.mtime);
  }
  auto listed = [&ctx] {
    std::vector<std::string> out;
    for (const kr::State& s : kr::list_states(ctx)) out.push_back(std::to_string(s.slot));
    return out;
  };
  EXPECT_EQ(listed(), (std::vector<std::string>{"4", "1"}));
  EXPECT_EQ(kr::slot_path(ctx, 4, "pst"), root / "openbios" / "state_80010000_slot04.pst");

  // The settings name the player's image: with no backend for it the game
  // falls back to the built-in BIOS, and so does the list.
  static PlayerBios player;
  disc_builder::write_file(root / "mine.bin", player.data);
  disc_builder::write_text(root / "settings.toml", "[bios]\npath = \"mine.bin\"\n");
  EXPECT_EQ(listed(), (std::vector<std::string>{"4", "1"}));
  ASSERT_EQ(psx_bios_register(&player.backend), 1);
  EXPECT_EQ(listed(), (std::vector<std::string>{"1", "6"}));
  EXPECT_EQ(kr::slot_path(ctx, 1, "pst"), root / "scph1001" / "state_80010000_slot01.pst");
}

}  // namespace
