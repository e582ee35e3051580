/*
 * Each boot builds a disc image in a temporary folder, runs the program there as a child process,
 * and reads the results back from the JSON report and card files the folder then holds. The
 * compiled path is the same boot with extra options that add a game description, so both kinds of
 * run can be compared field by field. The checks are non-fatal gtest expectations: a failed one is
 * recorded and the run still goes back to the caller.
 */
#include "tests/bios_kernel/kernel_run.h"

#include <gtest/gtest.h>

#include "tests/support/run_report.h"

namespace fs = std::filesystem;

namespace kernel_run {

Run boot(const std::string& program, const std::string& exe, const Options& options) {
  disc_builder::TempDir dir;
  const fs::path link = process_runner::place_program(dir.path(), program, VELK_BIOS_FILE);
  disc_builder::TreeSpec spec;
  if (options.tree) {
    spec = *options.tree;
  } else {
    const std::string cnf = options.system_cnf.empty() ? "BOOT = cdrom:\\BOOT.EXE;1\r\n" : options.system_cnf;
    spec.files = {{"SYSTEM.CNF", disc_builder::Bytes(cnf.begin(), cnf.end())},
                  {"BOOT.EXE", disc_builder::read_file(exe)}};
    for (const auto& f : options.extra_files) spec.files.push_back(f);
  }
  const fs::path disc = dir / "disc.bin";
  disc_builder::write_file(disc, disc_builder::to_raw_mode2(disc_builder::build_tree_iso(spec)));
  if (!options.settings.empty()) disc_builder::write_text(dir / "settings.toml", options.settings);
  for (const auto& [name, bytes] : options.cards) disc_builder::write_file(dir / name, bytes);
  // Runs after the settings and card files are written, so a prepare step can read, change or
  // replace them.
  if (options.prepare) options.prepare(dir.path());

  process_runner::Options p = options.process;
  p.cwd = dir.path().string();
  process_runner::clear_start_env(p, {"PSX_BIOS_HLE_KEEP_INTRO", "PSX_LOAD_SLOT", "PSX_HOLD_PADS", "PSX_KEYBINDS_INI"});
  // Applied after the clearing, which names PSX_BIOS_HLE_KEEP_INTRO too, so that the value set by
  // armed reaches the program.
  for (const auto& [k, v] : options.env) p.env[k] = v;
  std::vector<std::string> argv = {link.string(), "--headless", "--memcard-dir", dir.path().string(), "--disc",
                                   disc.string()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  Run r;
  r.result = process_runner::run(argv, p);
  const std::string report = run_report::read_text(dir / "psx_last_run_report.json");
  r.console = run_report::console(report);
  r.cycles = run_report::guest_cycles(report);
  r.ram_crc = run_report::ram_crc32(report);
  r.compiled_entries = run_report::compiled_entries(report);
  // The error_code form of exists reports a failure as false instead of throwing; the card then
  // stays an empty vector.
  std::error_code ec;
  if (fs::exists(dir / "card1.mcd", ec)) r.card1 = disc_builder::read_file(dir / "card1.mcd");
  if (fs::exists(dir / "card2.mcd", ec)) r.card2 = disc_builder::read_file(dir / "card2.mcd");
  // Must come before the return, while dir is still in scope.
  if (options.inspect) options.inspect(dir.path());
  return r;
}

Options armed(const std::string& compiled_from, Options options) {
  options.env["PSX_BIOS_HLE_KEEP_INTRO"] = "1";
  std::string quoted;  // the path as a TOML basic string
  for (const char c : compiled_from) {
    // A backslash or quote gets a backslash before it: a\b is written as a\\b.
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  std::function<void(const fs::path&)> then = options.prepare;
  // Captures by value, because boot calls this after armed has returned. The caller's own step
  // goes last and so finds game.toml in place.
  options.prepare = [quoted, then](const fs::path& dir) {
    disc_builder::write_text(dir / "game.toml", "[game]\nname = \"compiled guest\"\nexe = \"" + quoted +
                                                    "\"\n[recompiler]\nseeds = \"seeds.txt\"\n");
    if (then) then(dir);
  };
  return options;
}

Run boot_compiled(const std::string& name, const Options& options) {
  return boot_compiled(compiled_program(name), name, options);
}

Run boot_compiled(const std::string& program, const std::string& name, const Options& options) {
  Run r = boot(program, guest_exe(name), armed(guest_exe(name), options));
  // With no compiled entries, a comparison would only set the interpreter against itself.
  EXPECT_GT(r.compiled_entries, 0u) << name << ": the compiled code never ran\n" << r.result.out;
  return r;
}

Run boot_both(const std::string& name, const Options& options) {
  const Run interpreted = boot(VELKARION, guest_exe(name), options);
  // Both boots take the same options, so prepare and inspect run twice, each time in a different
  // folder.
  expect_same_run(boot_compiled(name, options), interpreted);
  return interpreted;
}

void expect_same_run(const Run& compiled, const Run& interpreted) {
  EXPECT_EQ(compiled.result.exit_code, interpreted.result.exit_code) << compiled.result.err;
  EXPECT_EQ(compiled.console, interpreted.console);
  // Two runs that both lack a cycle count or checksum would otherwise pass as equal.
  EXPECT_GT(interpreted.cycles, 0u);
  EXPECT_EQ(compiled.cycles, interpreted.cycles);
  EXPECT_FALSE(interpreted.ram_crc.empty());
  EXPECT_EQ(compiled.ram_crc, interpreted.ram_crc);
  EXPECT_TRUE(compiled.card1 == interpreted.card1) << "card 1 differs";
  EXPECT_TRUE(compiled.card2 == interpreted.card2) << "card 2 differs";
}

std::string compiled_program(const std::string& name) { return std::string(VELK_COMPILED_DIR) + "/velkarion_" + name; }

std::string guest_exe(const std::string& name) { return std::string(VELK_GUEST_DIR) + "/" + name + ".exe"; }

std::vector<uint8_t> frame(const std::vector<uint8_t>& card, uint32_t sector) {
  // Sector 1 needs a card of at least 256 bytes and gives bytes 128 to 255.
  if (card.size() < (sector + 1) * 128u) return {};
  return std::vector<uint8_t>(card.begin() + sector * 128, card.begin() + (sector + 1) * 128);
}

bool frame_sealed(const std::vector<uint8_t>& card, uint32_t sector) {
  const std::vector<uint8_t> f = frame(card, sector);
  if (f.empty()) return false;
  uint8_t x = 0;
  // Bytes 4D and 43 followed by 125 zeros give 0E, which byte 127 must hold; an all-zero frame
  // also passes.
  for (int i = 0; i < 127; ++i) x ^= f[i];
  return x == f[127];
}

}  // namespace kernel_run
