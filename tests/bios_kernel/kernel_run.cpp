#include "tests/bios_kernel/kernel_run.h"

#include "tests/support/run_report.h"

namespace fs = std::filesystem;

namespace kernel_run {

Run boot(const std::string& program, const Options& options) {
  disc_builder::TempDir dir;
  const fs::path exe = dir / "velkarion";
  fs::create_symlink(VELKARION, exe);
  fs::create_directories(dir / "bios");
  fs::copy_file(VELK_BIOS_FILE, dir / "bios" / "openbios.bin");
  if (!options.settings.empty()) disc_builder::write_text(dir / "settings.toml", options.settings);
  const fs::path cards = dir / "cards";
  fs::create_directories(cards);
  for (const auto& [name, bytes] : options.cards) disc_builder::write_file(cards / name, bytes);
  const fs::path disc = disc_builder::write_exe_disc(dir.path(), std::string(VELK_GUEST_DIR) + "/" + program + ".exe");
  process_runner::Options run;
  run.cwd = dir.path().string();
  for (const char* name : {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "PSX_LAUNCH_DISC", "PSX_EXIT_HALT", "APPIMAGE",
                           "PSX_NETPLAY", "PSX_BIOS_HLE", "PSX_HOLD_PADS", "PSX_KEYBINDS_INI"}) {
    run.env[name] = std::nullopt;
  }
  if (options.hold_pads) run.env["PSX_HOLD_PADS"] = *options.hold_pads;
  run.env["PSX_BIOS_HLE"] = options.call_emulation ? "1" : "0";
  Run r;
  r.result = process_runner::run(
      {exe.string(), "--headless", "--memcard-dir", cards.string(), "--disc", disc.string()}, run);
  r.console = run_report::console(run_report::read_text(dir / "psx_last_run_report.json"));
  std::error_code ec;
  if (fs::exists(cards / "card1.mcd", ec)) r.card1 = disc_builder::read_file(cards / "card1.mcd");
  if (fs::exists(cards / "card2.mcd", ec)) r.card2 = disc_builder::read_file(cards / "card2.mcd");
  return r;
}

std::vector<uint8_t> frame(const std::vector<uint8_t>& card, uint32_t sector) {
  if (card.size() < (sector + 1) * 128u) return {};
  return std::vector<uint8_t>(card.begin() + sector * 128, card.begin() + (sector + 1) * 128);
}

bool frame_sealed(const std::vector<uint8_t>& card, uint32_t sector) {
  const std::vector<uint8_t> f = frame(card, sector);
  if (f.empty()) return false;
  uint8_t x = 0;
  for (int i = 0; i < 127; ++i) x ^= f[i];
  return x == f[127];
}

}  // namespace kernel_run
