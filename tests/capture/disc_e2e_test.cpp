// The overlay game from a disc, on the runner as the program runs it: the
// game reads its overlays by CD-ROM DMA after game start. The first run
// interprets them, auto-capture writes what ran, the toolchain stand-in's
// default command compiles it, and the code provider's poll has the loader
// rescan its cache. The second run, with shadow verification on, loads the
// libraries lazily, compares the native functions with the interpreter and
// then runs them natively, with the output and guest cycles of the first.
// The game's reload of an overlay over pages that ran is captured first.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"

namespace fs = std::filesystem;

namespace {

struct DiscRun {
  process_runner::Result result;
  std::string guest;                       // what the guest printed
  std::map<std::string, std::string> status;  // "cycles", "start", "end", "shadow", "autocompile", "native_addrs"
};

// The unsigned number after "key": or key= in text; -1 when absent.
long long number_after(const std::string& text, const std::string& key) {
  for (const std::string& k : {"\"" + key + "\":", key + "="}) {
    const size_t at = text.find(k);
    if (at != std::string::npos) return std::stoll(text.substr(at + k.size()));
  }
  return -1;
}

class DiscEndToEnd : public ::testing::Test {
 protected:
  // The temporary folder plays the program folder: the disc image, the
  // game description, the toolchain stand-in; captures and the overlay
  // cache appear beside them.
  void lay_out(const std::string& tier) {
    disc_builder::IsoSpec spec;
    spec.root_files = {{"OV1.BIN", disc_builder::read_file(VELK_OVG1_BIN)},
                       {"OV2.BIN", disc_builder::read_file(VELK_OVG2_BIN)}};
    spec.subdir.clear();
    disc_builder::write_file(dir / "game.bin", disc_builder::to_raw_mode2(disc_builder::build_iso(spec)));
    fs::copy(VELK_TOOLCHAIN_DIR, dir / "overlay_toolchain",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    disc_builder::write_text(dir / "game.toml",
                             "[game]\nname = \"Overlay game\"\nid = \"OVLDISC\"\nexe = \"OVL.EXE\"\n"
                             "load_address = \"0x80010000\"\ntext_size = \"0x4000\"\n"
                             "entry_pc = \"0x80010000\"\nstack_base = \"0x801FFF00\"\n"
                             "[recompiler]\nseeds = \"seeds.txt\"\n"
                             "[runtime]\noverlay_cache = true\noverlay_capture_history = true\n"
                             "overlay_backend = \"" + tier + "\"\n");
  }

  DiscRun run(bool diff) {
    process_runner::Options o;
    o.cwd = dir.path().string();
    o.timeout = std::chrono::minutes(10);
    for (const char* v : {"PSX_OVERLAY_CAPTURES", "PSX_OVERLAY_CAPTURE_ROOT", "PSX_OVERLAY_AUTOCOMPILE_CMD",
                          "PSX_OVERLAY_AUTOCOMPILE_OFF", "PSX_OVERLAY_AUTOCOMPILE_CWD", "PSX_OVERLAY_BACKEND",
                          "PSX_OVERLAY_DIFF", "PSX_OVERLAY_NATIVE_OFF", "PSX_NATIVE_BLOCK", "APPIMAGE"})
      o.env[v] = std::nullopt;
    if (diff) o.env["PSX_OVERLAY_DIFF"] = "1";
    DiscRun r;
    r.result = process_runner::run({VELK_GUEST_RUN, VELK_OVERLAY_GAME_DISC, "--disc", (dir / "game.bin").string()}, o);
    std::istringstream out(r.result.out);
    for (std::string line; std::getline(out, line);) {
      if (line.rfind("velkarion: ", 0) != 0) r.guest += line + "\n";
    }
    std::istringstream err(r.result.err);
    const std::string prefix = "velk_guest_run: ";
    for (std::string line; std::getline(err, line);) {
      if (line.rfind(prefix + "cycles=", 0) == 0) r.status["cycles"] = line;
      for (const char* k : {"start", "end", "shadow", "autocompile", "native_addrs"}) {
        if (line.rfind(prefix + "overlay " + k + " ", 0) == 0) r.status[k] = line;
      }
    }
    return r;
  }

  std::vector<std::string> history_reasons() {
    std::vector<std::string> reasons;
    std::ifstream in(dir / "overlay_captures.addendum.jsonl");
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find("\"reason\":\"");
      if (at != std::string::npos) reasons.push_back(line.substr(at + 10, line.find('"', at + 10) - at - 10));
    }
    return reasons;
  }

  void end_to_end(const std::string& tier);

  disc_builder::TempDir dir;
};

// Run 1 interprets and compiles; run 2, with shadow verification on, is
// served by the libraries.
void DiscEndToEnd::end_to_end(const std::string& tier) {
  lay_out(tier);
  const DiscRun first = run(false);
  ASSERT_EQ(first.result.exit_code, 0) << first.result.out << first.result.err;
  ASSERT_NE(first.guest.find("reloaded\n"), std::string::npos) << first.guest;
  EXPECT_EQ(first.guest.find("FAIL"), std::string::npos) << first.guest;
  EXPECT_NE(first.status.at("start").find("cache_files=0 libraries=0"), std::string::npos);

  // The reload over the first overlay's executed pages was captured before
  // the DMA overwrote them, then auto-capture wrote what ran, and shutdown
  // the rest.
  const std::vector<std::string> reasons = history_reasons();
  ASSERT_GE(reasons.size(), 3u) << first.result.err;
  EXPECT_EQ(reasons.front(), "preserve-outgoing");
  EXPECT_NE(std::find(reasons.begin(), reasons.end(), "autocap"), reasons.end());
  EXPECT_EQ(reasons.back(), "shutdown-or-manual");

  // The default command compiled the captures and the poll rescanned after
  // each run. Auto-capture samples by wall-clock time as well as by frames,
  // so a slow run (a loaded machine, the sanitizers) captures and compiles
  // more than once; a later run compiles what is new and skips the rest.
  const std::string& ac = first.status.at("autocompile");
  const long long runs = number_after(ac, "runs");
  EXPECT_GE(runs, 1) << ac;
  EXPECT_EQ(number_after(ac, "fails"), 0) << ac;
  EXPECT_EQ(number_after(ac, "rescans"), runs) << ac;
  EXPECT_EQ(number_after(ac, "last_exit"), 0) << ac;
  EXPECT_EQ(number_after(ac, "consecutive_fails"), 0) << ac;
  // The counts of shards are those of the last compile: a single compile
  // saw every region that ran; a later one sees what ran since the capture
  // before it, so the cache's libraries below count for the whole run.
  if (runs == 1) EXPECT_GE(number_after(ac, "shard_ok") + number_after(ac, "shard_skipped"), 2) << ac;
  EXPECT_EQ(number_after(ac, "shard_fail"), 0) << ac;
  size_t libraries = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir / "cache" / "OVLDISC" / tier))
    libraries += e.path().extension() == ".so" ? 1 : 0;
  EXPECT_GE(libraries, 2u);
  EXPECT_EQ(number_after(first.status.at("end"), "cache_files"), static_cast<long long>(libraries));

  // Run 2: nothing is loaded at the start; the libraries come in as the
  // game reaches their code.
  const DiscRun second = run(true);
  ASSERT_EQ(second.result.exit_code, 0) << second.result.out << second.result.err;
  EXPECT_NE(second.status.at("start").find("libraries=0 "), std::string::npos) << second.status.at("start");
  EXPECT_EQ(number_after(second.status.at("start"), "cache_files"), static_cast<long long>(libraries));
  EXPECT_GE(number_after(second.status.at("end"), "libraries"), 2) << second.status.at("end");
  // The game calls its overlays about 2.3 million times; a compile that
  // ends while run 1 still plays makes run 1 native from then on, so only
  // run 2's counts are fixed.
  EXPECT_GT(number_after(second.status.at("end"), "native_dispatches"), 1000000) << second.status.at("end");
  // Shadow verification compared the native functions with the
  // interpreter before trusting them; the guest went on with the
  // interpreted results, so nothing of the comparisons shows in its output.
  const std::string& sh = second.status.at("shadow");
  EXPECT_EQ(number_after(sh, "diff_mode"), 1) << sh;
  EXPECT_GE(number_after(sh, "shadow_calls"), 64) << sh;
  EXPECT_EQ(number_after(sh, "escapes"), 0) << sh;
  // Every comparison agreed, the entry (which calls its own text, the
  // game's and the second overlay's) included, so the entry was trusted
  // and ran natively too.
  EXPECT_EQ(number_after(sh, "divergences"), 0) << sh;
  EXPECT_NE(second.status.at("native_addrs").find(" 0x00100000"), std::string::npos)
      << second.status.at("native_addrs");
  EXPECT_EQ(second.guest, first.guest);
  EXPECT_EQ(number_after(second.status.at("cycles"), "cycles"), number_after(first.status.at("cycles"), "cycles"));
}

TEST_F(DiscEndToEnd, CapturedCompiledWithGccAndRunNatively) { end_to_end("gcc"); }
TEST_F(DiscEndToEnd, CapturedCompiledWithTccAndRunNatively) { end_to_end("tcc"); }

}  // namespace
