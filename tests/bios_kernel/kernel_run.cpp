#include "tests/bios_kernel/kernel_run.h"

#include "tests/support/run_report.h"

namespace fs = std::filesystem;

namespace kernel_run {

Run boot(const std::string& program, const std::string& exe, const Options& options) {
  disc_builder::TempDir dir;
  const fs::path link = dir / "velkarion";
  fs::create_symlink(program, link);
  fs::create_directories(dir / "bios");
  fs::copy_file(VELK_BIOS_FILE, dir / "bios" / "openbios.bin");
  const std::string cnf = options.system_cnf.empty() ? "BOOT = cdrom:\\BOOT.EXE;1\r\n" : options.system_cnf;
  disc_builder::TreeSpec spec;
  spec.files = {{"SYSTEM.CNF", disc_builder::Bytes(cnf.begin(), cnf.end())},
                {"BOOT.EXE", disc_builder::read_file(exe)}};
  for (const auto& f : options.extra_files) spec.files.push_back(f);
  const fs::path disc = dir / "disc.bin";
  disc_builder::write_file(disc, disc_builder::to_raw_mode2(disc_builder::build_tree_iso(spec)));
  if (options.prepare) options.prepare(dir.path());

  process_runner::Options p = options.process;
  p.cwd = dir.path().string();
  for (const char* name : {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "PSX_LAUNCH_DISC", "PSX_EXIT_HALT", "APPIMAGE",
                           "PSX_NETPLAY", "PSX_BIOS_HLE", "PSX_BIOS_HLE_KEEP_INTRO", "PSX_LOAD_SLOT"}) {
    p.env[name] = std::nullopt;
  }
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
  if (options.inspect) options.inspect(dir.path());
  return r;
}

std::string compiled_program(const std::string& name) { return std::string(VELK_COMPILED_DIR) + "/velkarion_" + name; }

std::string guest_exe(const std::string& name) { return std::string(VELK_GUEST_DIR) + "/" + name + ".exe"; }

}  // namespace kernel_run
