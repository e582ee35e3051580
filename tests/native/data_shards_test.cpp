// Data shards: recording one call's reads, writes, registers and cycles,
// serving a second call from the shard, the reasons a recording is
// poisoned, the shard file and the statistics.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "support/crc32.h"
#include "interp/data_shards.h"
#include "tests/support/disc_builder.h"

namespace {

namespace fs = std::filesystem;

// Starts each test with reset memory, cycles, interrupts and registers and an empty temporary
// shard root, so files() sees only what the test itself recorded.
class Shards : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_init("/dev/zero");
    psx_cycles_reset_for_boot();
    interrupts_init();
    psx_cpu_state_reset(&ctx);
    memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
    // ds_init returns the length of the shard folder path it built, which is how the test knows
    // that root and game id were joined as expected.
    ASSERT_EQ(ds_init(tmp.path().c_str(), "GAME"), int((tmp.path() / "GAME" / "datashards").string().size()));
    ds_set_enabled(1);
    ctx.gpr[29] = 0x801FFF00u;
    ctx.gpr[31] = 0x80010100u;
    ctx.gpr[4] = 0x80040000u;
    ctx.gpr[5] = 7;
    psx_write_word(0x80040000u, 100);
  }
  // The "function": reads [a0], writes [a0 + 4] = [a0] + a1, v0 = the sum.
  void body() {
    // With the SetUp values this reads 100 at 0x80040000, adds a1 = 7 and leaves 107 both in v0
    // and at 0x80040004. All memory access goes through psx_read_word and psx_write_word, where
    // the recorder can see it.
    const uint32_t v = psx_read_word(ctx.gpr[4]);
    psx_write_word(ctx.gpr[4] + 4, v + ctx.gpr[5]);
    ctx.gpr[2] = v + ctx.gpr[5];
    psx_advance_cycles(300);
  }
  // Follows the protocol of a recorded function: when enter returns 1 the shard has already
  // applied the effects and the body must be skipped; on 0 the body runs and ret closes the
  // recording. The result is 1 for a served call and 0 for one that ran.
  int call() {
    if (psx_datashard_enter(&ctx, kKey)) return 1;
    body();
    psx_datashard_ret(&ctx);
    return 0;
  }
  std::string stats() {
    char b[1024];
    ds_stats_json(b, sizeof b);
    return b;
  }
  // A folder that does not exist yet counts as no files, because the directory iterator would
  // throw on it.
  std::vector<fs::path> files() {
    std::vector<fs::path> out;
    const fs::path d = tmp / "GAME" / "datashards";
    if (fs::exists(d)) {
      for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path());
    }
    return out;
  }
  static constexpr uint32_t kKey = 0x80100040u;
  disc_builder::TempDir tmp;
  CPUState ctx{};
};

TEST_F(Shards, ASecondCallIsServedAndAChangedByteRecordsAgain) {
  EXPECT_EQ(call(), 0);
  ASSERT_EQ(files().size(), 1u);
  // Undo the call's effects, then call again: served from the shard.
  psx_write_word(0x80040004u, 0);
  // v0, the written word and pc are cleared so that the values checked below can only come from
  // the replay, not from the first call.
  ctx.gpr[2] = 0;
  const uint64_t t0 = psx_get_cycle_count();
  ctx.pc = 0;
  EXPECT_EQ(call(), 1);
  EXPECT_EQ(ctx.pc, 0x80010100u);
  EXPECT_EQ(ctx.gpr[2], 107u);
  EXPECT_EQ(psx_read_word(0x80040004u), 107u);
  // A replay also charges the recorded time; the body accounts for 300 cycles of it.
  EXPECT_GE(psx_get_cycle_count() - t0, 300u);
  // Other arguments: recorded anew.
  ctx.gpr[5] = 8;
  EXPECT_EQ(call(), 0);
  // A changed read byte: not served, a new recording.
  ctx.gpr[5] = 7;
  psx_write_word(0x80040000u, 101);
  // Key and arguments match the first shard but the word read is now 101, so its check fails once
  // and the body runs: 101 + 7 = 108.
  EXPECT_EQ(call(), 0);
  EXPECT_EQ(ctx.gpr[2], 108u);
  const std::string s = stats();
  EXPECT_NE(s.find("\"replays\":1,"), std::string::npos) << s;
  EXPECT_NE(s.find("\"verify_fail\":1,"), std::string::npos) << s;
  // Three recordings were kept in memory: a1 = 7 and a1 = 8 over the word 100, then a1 = 7 over
  // the word 101.
  EXPECT_NE(s.find("\"shards\":3,"), std::string::npos) << s;
  // Files are named by key and read-data CRC: the shard with other
  // arguments but the same bytes read replaced the first file.
  EXPECT_EQ(files().size(), 2u);
}

// Pins the byte offsets of the file, so a changed layout fails here instead of misreading files
// already on disk.
TEST_F(Shards, TheShardFileLayout) {
  ASSERT_EQ(call(), 0);
  const auto f = files();
  ASSERT_EQ(f.size(), 1u);
  std::ifstream in(f[0], std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](size_t o) {
    uint32_t v;
    std::memcpy(&v, b.data() + o, 4);
    return v;
  };
  ASSERT_GE(b.size(), 124u);
  EXPECT_EQ(b.substr(0, 4), "PDS1");
  EXPECT_EQ(u32(4), kKey);
  EXPECT_GE(u32(8), 300u);
  EXPECT_EQ(u32(16), 1u) << "one read range";
  EXPECT_EQ(u32(20), 1u) << "one write range";
  EXPECT_EQ(u32(24), 4u);
  EXPECT_EQ(u32(28), 4u);
  EXPECT_EQ(u32(32), 0x80040000u);
  EXPECT_EQ(u32(36), 7u);
  // The exit registers start at offset 48 with register 1, which puts v0 four bytes further on.
  EXPECT_EQ(u32(48 + 4), 107u) << "v0 among the exit registers";
  // The ranges follow the 124-byte header as address, length and data, reads first. Addresses are
  // stored without segment bits: 0x80040000 becomes 0x40000. Two ranges of 12 bytes each give the
  // 148 bytes checked below.
  EXPECT_EQ(u32(124), 0x40000u);
  EXPECT_EQ(u32(128), 4u);
  EXPECT_EQ(u32(132), 100u);
  EXPECT_EQ(u32(136), 0x40004u);
  EXPECT_EQ(u32(144), 107u);
  EXPECT_EQ(b.size(), 148u);
  char name[32];
  // The CRC covers just the four data bytes of the read range, not its address or length.
  std::snprintf(name, sizeof name, "%08X_%08X.dss", kKey, crc32_compute(b.data() + 132, 4));
  EXPECT_EQ(f[0].filename(), name);
}

struct PoisonCase {
  const char* what;
  const char* counter;
  // A plain function pointer is enough since the lambdas capture nothing; kKey is a static
  // constant.
  void (*during)(CPUState*);
};

TEST_F(Shards, PoisonedRecordingsLeaveNoShardAndNoFile) {
  const PoisonCase cases[] = {
      {"I/O touch", "poison_mmio", [](CPUState*) { psx_read_word(0x1F801070u); }},
      {"thread switch", "poison_thread", [](CPUState*) { ds_note_thread_switch(1, 2); }},
      {"DMA store", "poison_dma", [](CPUState*) { ds_note_dma_write(0x80040008u, 4); }},
      {"re-entry", "poison_stale", [](CPUState* c) { psx_datashard_enter(c, kKey); }},
  };
  int n = 0;
  for (const PoisonCase& pc : cases) {
    // a1 runs from 100 to 103, so each case has arguments of its own and enter has to start a
    // recording.
    ctx.gpr[5] = 100 + uint32_t(n++);  // new arguments: never served
    ASSERT_EQ(psx_datashard_enter(&ctx, kKey), 0);
    body();
    // The disturbance comes between enter and ret, while the recording is still open.
    pc.during(&ctx);
    psx_datashard_ret(&ctx);
    const std::string s = stats();
    EXPECT_NE(s.find(std::string("\"") + pc.counter + "\":1"), std::string::npos) << pc.what << ": " << s;
  }
  EXPECT_TRUE(files().empty());
  EXPECT_NE(stats().find("\"shards\":0,"), std::string::npos);
  EXPECT_NE(stats().find("\"captures_poisoned\":4,"), std::string::npos) << stats();
}

TEST_F(Shards, OnlyTheReturnToTheCallerEndsARecording) {
  ASSERT_EQ(psx_datashard_enter(&ctx, kKey), 0);
  body();
  ctx.gpr[29] -= 16;  // still inside: another stack pointer
  // The same ret call with sp 16 bytes lower is taken for a return deeper inside the function, so
  // recording stays 1 until sp is back at its entry value.
  psx_datashard_ret(&ctx);
  EXPECT_NE(stats().find("\"recording\":1"), std::string::npos);
  ctx.gpr[29] += 16;
  psx_datashard_ret(&ctx);
  EXPECT_NE(stats().find("\"recording\":0"), std::string::npos);
  EXPECT_EQ(files().size(), 1u);
}

TEST_F(Shards, DisabledEntryDoesNothing) {
  ds_set_enabled(0);
  EXPECT_EQ(psx_datashard_enter(&ctx, kKey), 0);
  // The call above is not even counted: enters stays 0.
  EXPECT_NE(stats().find("\"enabled\":0,\"enters\":0,"), std::string::npos) << stats();
}

TEST_F(Shards, AnUnwritableFolderSkipsFiles) {
  fs::create_directories(tmp / "GAME");
  // A regular file in the folder's place makes file creation fail whatever the user's permissions
  // are.
  std::ofstream(tmp / "GAME" / "datashards") << "not a folder";
  EXPECT_EQ(call(), 0);
  EXPECT_NE(stats().find("\"shards\":1,"), std::string::npos);
  psx_write_word(0x80040004u, 0);
  EXPECT_EQ(call(), 1) << "the shard is kept in memory";
}

// A missing or empty root still gives a path, of length 1, while an empty game id or a root too
// long to hold gives 0.
TEST(ShardInit, RootAndGameIdAndStatsWithinSize) {
  EXPECT_EQ(ds_init(nullptr, "G"), 1);
  EXPECT_EQ(ds_init("", "G"), 1);
  EXPECT_EQ(ds_init("/x", ""), 0);
  EXPECT_EQ(ds_init("/x", "G"), int(std::strlen("/x/G/datashards")));
  EXPECT_EQ(ds_init(("/" + std::string(1100, 'r')).c_str(), "G"), 0);
  char b[600];
  for (int size : {0, 1, 2, 40, 599}) {
    std::memset(b, '#', sizeof b);
    const int n = ds_stats_json(b, size);
    // The result counts the characters written without the terminator, so it is at most size - 1,
    // and 0 for a zero-sized buffer. The '#' just past the given size must survive; for 599 that
    // is the last byte of b.
    EXPECT_LE(n, size > 0 ? size - 1 : 0);
    if (size > 0) EXPECT_EQ(b[n], '\0');
    if (size < int(sizeof b)) EXPECT_EQ(b[size], '#');
  }
  ds_stats_json(b, sizeof b);
  // rfind with position 0 tests for a prefix, which pins the order of the first fields as well as
  // their values.
  EXPECT_EQ(std::string(b).rfind("\"enabled\":0,\"enters\":0,\"replays\":0,\"captures_armed\":0,", 0), 0u) << b;
  EXPECT_NE(std::string(b).find("\"last_key\":\"0x00000000\",\"last_poison_key\":\"0x00000000\""), std::string::npos);
}

}  // namespace
