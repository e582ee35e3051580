// The toolchain stand-in built in a temporary folder: the default compile
// command runs through the background compile service, compiles a captured
// overlay into the cache folder the loader reads, and counts malformed
// records as failed.
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <thread>

#include "interp/autocompile.h"
#include "interp/overlay_clock.h"
#include "interp/overlay_loader.h"
#include "interp/overlay_startup.h"
#include "tests/capture/capture_fixture.h"
#include "tests/support/overlay_toolchain.h"

namespace fs = std::filesystem;

namespace {

// Fake time in milliseconds that test_clock() hands to the service. Only run() moves it, and the
// value carries over from test to test, so a later run sees a later time.
uint64_t g_now_ms = 0;
uint64_t test_clock(void) { return g_now_ms; }

// addiu v0, zero, 5 ; jr ra ; nop
const uint32_t kCode[] = {0x24020005u, 0x03E00008u, 0x00000000u};

// Lays out a toolchain folder, a game.toml and a capture with one record. The tests then build a
// command, pass it to run() and check the returned status text and the cache folder. identity()
// supplies the hash needed to find that folder.
class ToolchainTest : public CaptureFixture {
 protected:
  void SetUp() override {
    memory_init("/dev/zero");
    CaptureFixture::SetUp();
    tc = dir / "overlay_toolchain";
    overlay_toolchain::lay_out(tc);
    game_toml = dir / "game.toml";
    std::ofstream(game_toml) << "[game]\nname=\"K\"\nid=\"TESTGAME\"\nexe=\"e\"\nload_address=\"0x80010000\"\n"
                                "text_size=\"0x1000\"\nentry_pc=\"0x80010000\"\nstack_base=\"0x801FFFF0\"\n"
                                "[recompiler]\nseeds=\"s\"\n";
    // The three words go to physical 0x100000, so RAM has to be set up first. The marks below
    // cover the same words, at offsets 0, 4 and 8.
    std::memcpy(memory_get_ram_ptr() + 0x100000, kCode, sizeof kCode);
    mark_exec(0x100000, true);
    mark_exec(0x100004);
    mark_exec(0x100008);
    ASSERT_NE(commit(1), 0u);
  }
  // Runs a command through the compile service to its end.
  std::string run(const OverlayDefaultCommand& c) {
    std::vector<const char*> argv;
    for (const std::string& a : c.argv) argv.push_back(a.c_str());
    // The pointers borrow from c.argv, so c has to outlive argv. The null entry ends the list.
    argv.push_back(nullptr);
    autocompile_configure_argv(argv.data(), c.text.c_str(), dir.path().c_str());
    overlay_clock_set_source(test_clock);
    g_now_ms += 1000000;  // past the retry time of an earlier failed run
    EXPECT_EQ(autocompile_request(), 1);
    // Waits in real time, since the fake clock stands still here. At 1 ms or more per turn the
    // limit is at least two minutes. Running out raises no failure in this loop; the callers'
    // checks on the status text have to show it.
    for (int i = 0; i < 120000 && autocompile_busy(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      autocompile_poll_main();
    }
    char buf[16384];
    autocompile_status_json(buf, sizeof buf);
    return buf;
  }
  // Returns the tool's first output line with its newline, or an empty string if the tool can't be
  // started or prints nothing. On an empty result the callers' substr(9, 8) throws
  // std::out_of_range.
  std::string identity() {
    FILE* p = popen(((tc / "velkarion-game").string() + " game-id " + game_toml.string()).c_str(), "r");
    char line[128] = {};
    if (p != nullptr) {
      if (std::fgets(line, sizeof line, p) == nullptr) line[0] = '\0';
      pclose(p);
    }
    return line;
  }
  OverlayDefaultCommand command() {
    return overlay_startup_default_command("gcc", tc.string(), dir.path().string(), path, game_toml.string(),
                                           VELK_CXX);
  }
  fs::path tc, game_toml;
};

}  // namespace

TEST_F(ToolchainTest, GameIdModeReadsTheConfiguration) {
  const std::string line = identity();
  // regex_match has to cover the whole line, so extra text, uppercase digits or a lost newline all
  // fail.
  EXPECT_TRUE(std::regex_match(line, std::regex("TESTGAME [0-9a-f]{8}\n"))) << line;
}

TEST_F(ToolchainTest, DefaultCommandCompilesTheCaptureIntoTheCache) {
  const std::string status = run(command());
  EXPECT_NE(status.find("\"consecutive_fails\":0"), std::string::npos) << status;
  EXPECT_NE(status.find("\"shard_ok\":1,\"shard_fail\":0"), std::string::npos) << status;
  // In a line such as "TESTGAME 1a2b3c4d" the id fills positions 0 to 7 and the space is 8, so the
  // hash starts at 9 and is 8 long. An id of another length would shift this.
  const std::string hash = identity().substr(9, 8);
  const fs::path tier = dir / "cache" / "TESTGAME" / "gcc" / "linux-x64" / ("cg18_0bea7895_gc" + hash + "_f0");
  std::vector<fs::path> libs;
  for (const auto& e : fs::directory_iterator(tier)) libs.push_back(e.path());
  // A directory iterator gives no fixed order. After sorting, two names with the same stem put
  // ".ranges" before ".so", which the index checks below depend on.
  std::sort(libs.begin(), libs.end());
  ASSERT_EQ(libs.size(), 2u) << "a library and its manifest, no temporary file";
  EXPECT_EQ(libs[0].extension(), ".ranges");
  EXPECT_EQ(libs[1].extension(), ".so");
  EXPECT_EQ(libs[1].filename().string().substr(0, 9), "00100000_");
  // The first group accepts the line at the start of the file or after a newline. The address is
  // written without leading zeros and is followed directly by eight uppercase hex digits.
  EXPECT_TRUE(std::regex_search(read_file(libs[0]), std::regex("(^|\n)P 100000[0-9A-F]{8}\n"))) << read_file(libs[0]);
  for (const auto& p : libs) {
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // The mask keeps the write bits of group and others: mode 0644 gives 0 and passes, 0664 gives
    // 0020 and fails.
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << p;
  }
  // The loader finds it and loads it.
  overlay_loader_init((dir / "cache").c_str(), "TESTGAME", static_cast<uint32_t>(std::stoul(hash, nullptr, 16)));
  EXPECT_GE(overlay_loader_cache_file_count(), 1) << overlay_loader_last_msg();
  EXPECT_GE(load_one_dll(libs[1].c_str(), nullptr), 1) << overlay_loader_last_msg();

  // A second run finds it built already.
  const std::string again = run(command());
  EXPECT_NE(again.find("\"shard_ok\":0,\"shard_fail\":0,\"shard_skipped\":1"), std::string::npos) << again;
}

TEST_F(ToolchainTest, TccTierCompilesTheOverlayAsC) {
  ASSERT_STRNE(VELK_TCC, "") << "tcc is not installed (scripts/setup installs it)";
  fs::create_directories(tc / "tcc");
  // The link puts the compiler where the default command looks for it. The check on the last
  // argument below expects this path inside the toolchain folder, not the link's target.
  fs::create_symlink(VELK_TCC, tc / "tcc" / "tcc");
  const OverlayDefaultCommand c =
      overlay_startup_default_command("tcc", tc.string(), dir.path().string(), path, game_toml.string(), "");
  EXPECT_EQ(c.argv.back(), (tc / "tcc" / "tcc").string());
  const std::string status = run(c);
  EXPECT_NE(status.find("\"shard_ok\":1,\"shard_fail\":0"), std::string::npos) << status;
  const std::string hash = identity().substr(9, 8);
  const fs::path tier = dir / "cache" / "TESTGAME" / "tcc" / "linux-x64" / ("cg18_0bea7895_gc" + hash + "_f0");
  fs::path lib;
  for (const auto& e : fs::directory_iterator(tier)) {
    if (e.path().extension() == ".so") lib = e.path();
  }
  ASSERT_FALSE(lib.empty());
  overlay_loader_init((dir / "cache").c_str(), "TESTGAME", static_cast<uint32_t>(std::stoul(hash, nullptr, 16)));
  EXPECT_GE(load_one_dll(lib.c_str(), nullptr), 1) << overlay_loader_last_msg();
}

TEST_F(ToolchainTest, MalformedRecordsCountAsFailed) {
  std::string text = read_file(path);
  // The file is "[\n", the record, then "\n]\n". Dropping two characters in front and three behind
  // gives the length size - 5.
  const std::string good = text.substr(2, text.size() - 5);  // the one record
  // Returns a copy of the good record with the first match of one text replaced. If the text is
  // absent, the expectation fails and replace() then throws, so a changed record format can't pass
  // unnoticed.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string r = good;
    const size_t at = r.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return r.replace(at, from.size(), to);
  };
  // Four records are each broken in one field: schema version, base64 data, address and the type
  // of size. The good one comes last, so the expected counts of 1 and 4 also show that a bad
  // record doesn't stop those after it.
  const std::string records[] = {
      with("velkarion overlay capture v3", "velkarion overlay capture v9"),
      with("\"bytes_b64\": \"", "\"bytes_b64\": \"@@"),
      with("\"load_addr\": \"0x80100000\"", "\"load_addr\": \"0x807FF000\""),
      with("\"size\": 4100", "\"size\": \"4100\""),
      good,
  };
  std::string capture = "[\n";
  for (size_t i = 0; i < std::size(records); ++i) capture += (i ? ",\n" : "") + records[i];
  capture += "\n]\n";
  std::ofstream(path, std::ios::trunc) << capture;
  const std::string status = run(command());
  EXPECT_NE(status.find("\"shard_ok\":1,\"shard_fail\":4"), std::string::npos) << status;

  // JSON cut off in the middle yields no records to count, so the whole file counts as a single
  // failure.
  std::ofstream(path, std::ios::trunc) << "[{\"schema\": ";
  const std::string broken = run(command());
  EXPECT_NE(broken.find("\"shard_ok\":0,\"shard_fail\":1"), std::string::npos) << broken;
}

TEST_F(ToolchainTest, GameIdsThatLeaveTheOutputFolderAreRefused) {
  std::ofstream(game_toml, std::ios::trunc)
      << "[game]\nname=\"K\"\nid=\"..\"\nexe=\"e\"\nload_address=\"0x80010000\"\n"
         "text_size=\"0x1000\"\nentry_pc=\"0x80010000\"\nstack_base=\"0x801FFFF0\"\n[recompiler]\nseeds=\"s\"\n";
  const std::string status = run(command());
  EXPECT_NE(status.find("\"shard_ok\":0,\"shard_fail\":1"), std::string::npos) << status;
  EXPECT_FALSE(fs::exists(dir / "cache" / "gcc"));
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "gcc"));
}
