// Every kind of disc image a player may have, made at test time from one
// small boot program (SYSTEM.CNF booting PROG.EXE, which prints one line):
// `velkarion --headless --disc IMG` boots each good kind through our BIOS to
// that line and ends with status 0; each bad kind ends with status 1 and
// names its reason on stderr.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/chd_writer.h"
#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"
#include "tests/support/run_report.h"

namespace fs = std::filesystem;
using namespace disc_builder;

namespace {

// Writes a disc image for each row of a table, starts the emulator on it as a child process, and
// judges the run by its exit status, its output and the report it leaves behind. The volume
// builder makes plain 2,048-byte sectors, and each row's maker wraps them as a raw track, a cue
// sheet or a CHD in a directory it is given. The table is read when gtest registers the
// parameterised tests, while the makers run later, inside the test body, in a temporary directory
// that belongs to that one run.
constexpr uint32_t kRaw = 2352;
const char* const kLine = "disc_boot: loaded from the disc\n";

// The boot program's volume as 2,048-byte sectors.
Bytes boot_volume(uint32_t min_sectors = 64) {
  IsoSpec spec;
  const std::string cnf = "BOOT = cdrom:\\PROG.EXE;1\r\n";
  spec.root_files = {{"SYSTEM.CNF", Bytes(cnf.begin(), cnf.end())}, {"PROG.EXE", read_file(VELK_GUEST_DISC_BOOT)}};
  spec.subdir.clear();
  // Callers raise this where the exact size matters: 147 sectors for a size that is a multiple of
  // both sector sizes, 100 for the images that are cut short afterwards.
  spec.min_sectors = min_sectors;
  return build_iso(spec);
}

// The count must not exceed the size of b: the subtraction is unsigned and would wrap to a huge
// resize. b is taken by value, so a caller's own buffer keeps its length.
Bytes cut(Bytes b, size_t bytes) {
  b.resize(b.size() - bytes);
  return b;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void write_cue(const fs::path& p, const std::string& body) { write_text(p, body); }

std::string one_track_cue(const std::string& file, const std::string& mode) {
  return "FILE \"" + file + "\" BINARY\n  TRACK 01 " + mode + "\n    INDEX 01 00:00:00\n";
}

chd_writer::Track chd_track(const std::string& type, Bytes sectors) {
  chd_writer::Track t;
  t.type = type;
  t.pgtype = type;
  t.sectors = std::move(sectors);
  return t;
}

// One image kind: makes its files in dir and returns the path the player
// chooses.
struct Kind {
  // Becomes the last part of the gtest name, so it must be unique in the table and use only
  // letters, digits and underscores.
  const char* name;
  // Gets an existing, empty directory and must write every file the image needs before it returns,
  // because the path goes straight to the emulator.
  std::function<fs::path(const fs::path& dir)> make;
  std::string reason;   // empty for a kind that boots; else a text stderr must hold
  std::string warning;  // for a kind that boots with a warning: a text stderr must hold
};

// gtest finds this overload through the namespace of Kind. Without it a failing test would
// describe its parameter as a dump of raw bytes.
void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

const std::vector<Kind>& kinds() {
  // One refusal text quotes the sector count, which depends on the size of the boot program and so
  // is measured here. It must be initialised before the table, whose rows read it. Repeated calls
  // to boot_volume with the same argument give the same size, so this count also fits the volume
  // the maker writes later.
  static const uint32_t kVolumeSectors = uint32_t(boot_volume().size() / 2048);
  static const std::vector<Kind> table = {
      {"cue_mode2_2352",
       [](const fs::path& d) {
         write_file(d / "game.bin", to_raw_mode2(boot_volume()));
         write_cue(d / "game.cue", one_track_cue("game.bin", "MODE2/2352"));
         return d / "game.cue";
       },
       "", ""},
      {"cue_mode1_2352",
       [](const fs::path& d) {
         write_file(d / "game.bin", to_raw_mode1(boot_volume()));
         write_cue(d / "game.cue", one_track_cue("game.bin", "MODE1/2352"));
         return d / "game.cue";
       },
       "", ""},
      {"cue_mode1_2048",
       [](const fs::path& d) {
         write_file(d / "game.iso", boot_volume());
         write_cue(d / "game.cue", one_track_cue("game.iso", "MODE1/2048"));
         return d / "game.cue";
       },
       "", ""},
      // Data and CD-DA in one file: the audio track's INDEX 00 pregap is stored.
      {"cue_data_and_audio_one_file",
       [](const fs::path& d) {
         const Bytes data = to_raw_mode2(boot_volume());
         // The audio starts where the data ends, and positions count from the start of the shared
         // file. With n = 64, INDEX 00 is at sector 64 and INDEX 01 at 214, written 00:02:64 at 75
         // sectors per second; the 150 sectors between them are the two-second pregap.
         const uint32_t n = uint32_t(data.size() / kRaw);
         write_file(d / "game.bin", concat(data, audio_track(300, 7)));
         write_cue(d / "game.cue", one_track_cue("game.bin", "MODE2/2352") + "  TRACK 02 AUDIO\n    INDEX 00 " +
                                       msf(n) + "\n    INDEX 01 " + msf(n + 150) + "\n");
         return d / "game.cue";
       },
       "", ""},
      // One FILE per track, audio tracks with INDEX 00 pregaps in their files.
      {"cue_multi_file",
       [](const fs::path& d) {
         return write_bin_cue(d, "Game", to_raw_mode2(boot_volume()), {audio_track(200, 1), audio_track(160, 2)})
             .cue;
       },
       "", ""},
      // The player picks the first track file: its cue sheet is mounted.
      {"track_file_of_multi_file_cue",
       [](const fs::path& d) {
         return write_bin_cue(d, "Game", to_raw_mode2(boot_volume()), {audio_track(200, 1)}).bins[0];
       },
       "", ""},
      {"cue_bin_short_of_a_sector",
       [](const fs::path& d) {
         // With 100 sectors, 235,200 bytes shrink to 234,200: 99 whole sectors and 1,352 bytes,
         // which is the 1,000 missing bytes the warning reports.
         write_file(d / "game.bin", cut(to_raw_mode2(boot_volume(100)), 1000));
         write_cue(d / "game.cue", one_track_cue("game.bin", "MODE2/2352"));
         return d / "game.cue";
       },
       "", "\"game.bin\" ends 1,000 bytes short of a whole 2,352-byte sector"},
      {"bin_alone_mode2",
       [](const fs::path& d) {
         write_file(d / "game.bin", to_raw_mode2(boot_volume()));
         return d / "game.bin";
       },
       "", ""},
      {"bin_alone_mode1",
       [](const fs::path& d) {
         write_file(d / "game.bin", to_raw_mode1(boot_volume()));
         return d / "game.bin";
       },
       "", ""},
      // A raw image a few bytes short: the sync field decides, not the size.
      {"bin_alone_short",
       [](const fs::path& d) {
         write_file(d / "game.bin", cut(to_raw_mode2(boot_volume(100)), 300));
         return d / "game.bin";
       },
       "", "\"game.bin\" ends 300 bytes short of a whole 2,352-byte sector"},
      {"img",
       [](const fs::path& d) {
         write_file(d / "game.img", to_raw_mode2(boot_volume()));
         return d / "game.img";
       },
       "", ""},
      {"iso",
       [](const fs::path& d) {
         write_file(d / "game.iso", boot_volume());
         return d / "game.iso";
       },
       "", ""},
      // 147 cooked sectors are also exactly 128 raw ones.
      {"iso_of_147_sectors",
       [](const fs::path& d) {
         const Bytes v = boot_volume(147);
         // 147 * 2,048 and 128 * 2,352 are both 301,056. The check fails if the boot program
         // outgrows 147 sectors, since the size would then no longer be ambiguous and this kind
         // would prove nothing.
         EXPECT_EQ(v.size() % kRaw, 0u);
         write_file(d / "game.iso", v);
         return d / "game.iso";
       },
       "", ""},
      {"iso_with_partial_last_sector",
       [](const fs::path& d) {
         // The 1,000 extra bytes start a new sector and leave 2,048 - 1,000 = 1,048 of it missing,
         // the number in the warning.
         write_file(d / "game.iso", concat(boot_volume(), Bytes(1000, 0)));
         return d / "game.iso";
       },
       "", "\"game.iso\" ends 1,048 bytes short of a whole 2,048-byte sector"},
      {"chd",
       [](const fs::path& d) {
         write_file(d / "game.chd", chd_writer::build({chd_track("MODE2_RAW", to_raw_mode2(boot_volume()))}));
         return d / "game.chd";
       },
       "", ""},
      {"chd_data_and_audio",
       [](const fs::path& d) {
         write_file(d / "game.chd", chd_writer::build({chd_track("MODE2_RAW", to_raw_mode2(boot_volume())),
                                                       chd_track("AUDIO", audio_track(120, 5))}));
         return d / "game.chd";
       },
       "", ""},

      // Refusals.
      {"cue_missing_bin",
       [](const fs::path& d) {
         write_cue(d / "game.cue", one_track_cue("gone.bin", "MODE2/2352"));
         return d / "game.cue";
       },
       "the cue sheet \"game.cue\" names \"gone.bin\", which is missing", ""},
      {"cue_unknown_mode",
       [](const fs::path& d) {
         // The track file is present and well formed, so the mode in the sheet is the one thing
         // left to refuse.
         write_file(d / "game.bin", to_raw_mode2(boot_volume()));
         write_cue(d / "game.cue", one_track_cue("game.bin", "MODE2/2336"));
         return d / "game.cue";
       },
       "track 1 of the cue sheet \"game.cue\" has the unknown mode \"MODE2/2336\"", ""},
      {"empty_bin",
       [](const fs::path& d) {
         write_file(d / "game.bin", {});
         return d / "game.bin";
       },
       "the image file \"game.bin\" is empty", ""},
      {"iso_below_one_sector",
       [](const fs::path& d) {
         // Unlike the image with a partial last sector, this one has no whole sector at all, so it
         // is refused instead of mounted with a warning.
         write_file(d / "game.iso", Bytes(1000, 0));
         return d / "game.iso";
       },
       "the image file \"game.iso\" is truncated: 1,000 bytes, less than one 2,048-byte sector", ""},
      // The sheet places its audio track past the end of the file.
      {"cue_bin_cut_before_a_track",
       [](const fs::path& d) {
         const Bytes data = to_raw_mode2(boot_volume());
         const uint32_t n = uint32_t(data.size() / kRaw);
         write_file(d / "game.bin", data);
         // The file ends at sector n and the sheet puts track 2 ten sectors later. For a 64-sector
         // volume the reason reads "holds 64 sectors, but track 2 begins at sector 74".
         write_cue(d / "game.cue", one_track_cue("game.bin", "MODE2/2352") + "  TRACK 02 AUDIO\n    INDEX 01 " +
                                       msf(n + 10) + "\n");
         return d / "game.cue";
       },
       "\"game.bin\" is truncated: it holds " + std::to_string(kVolumeSectors) + " sectors, but track 2 begins at sector " +
           std::to_string(kVolumeSectors + 10),
       ""},
      {"chd_corrupt_header",
       [](const fs::path& d) {
         Bytes chd = chd_writer::build({chd_track("MODE2_RAW", to_raw_mode2(boot_volume()))});
         // The length is stored big-endian, so this byte is its lowest: the value changes by one
         // while the signature in front of it stays intact.
         chd[11] ^= 1;  // the header length field
         write_file(d / "game.chd", chd);
         return d / "game.chd";
       },
       "the CHD image \"game.chd\" has a corrupt header", ""},
  };
  return table;
}

class DiscKinds : public ::testing::TestWithParam<Kind> {};

TEST_P(DiscKinds, BootsToTheProgramsLineOrIsRefusedWithItsReason) {
  const Kind& kind = GetParam();
  TempDir dir;
  const fs::path exe = process_runner::place_program(dir.path(), VELKARION, VELK_BIOS_FILE);
  const fs::path discs = dir / "discs";
  fs::create_directory(discs);
  const fs::path disc = kind.make(discs);

  process_runner::Options options;
  // The run report is written to the working directory, and the check below reads it from there.
  options.cwd = dir.path().string();
  process_runner::clear_start_env(options);
  const process_runner::Result r = process_runner::run(
      {exe.string(), "--headless", "--memcard-dir", dir.path().string(), "--disc", disc.string()}, options);
  // Stops here on a timeout, because the exit status of a run that never finished says nothing
  // about the image.
  ASSERT_FALSE(r.timed_out) << r.err;

  if (kind.reason.empty()) {
    EXPECT_EQ(r.exit_code, 0) << r.err << r.out;
    const std::string console = run_report::console(run_report::read_text(dir / "psx_last_run_report.json"));
    // Equality, not a search: the guest must print the line once and nothing else.
    EXPECT_EQ(console, kLine) << r.err;
    if (!kind.warning.empty()) {
      EXPECT_NE(r.err.find(kind.warning), std::string::npos) << r.err;
    } else {
      // A kind without a warning text must boot with no disc image notice, so a new row that does
      // warn has to fill in its warning.
      EXPECT_EQ(r.err.find("velkarion: disc image:"), std::string::npos) << r.err;
    }
  } else {
    EXPECT_EQ(r.exit_code, 1) << r.err << r.out;
    EXPECT_NE(r.err.find(kind.reason), std::string::npos) << r.err;
    // The program's line is absent from stdout, so the refusal came before the guest could run.
    EXPECT_EQ(r.out.find(kLine), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Images, DiscKinds, ::testing::ValuesIn(kinds()),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
