// The spu_script developer tool's player and WAV writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "devices/tools/spu_script_lib.h"

namespace {

TEST(SpuScript, PlaysAToneAndCdAudio) {
  // Key-on comes after the tone data and the voice registers, since it starts the voice from them.
  // The 100 frames before the cd command hold the tone alone.
  const std::string script =
      "# a tone on voice 0 and CD audio\n"
      "reg 0x1AA 0x8001\n"
      "reg 0x1F801D80 0x3FFF   # main volume by full address\n"
      "reg 0x182 0x3FFF\n"
      "reg 0x1B0 0x7FFF\n"
      "tone 0x1000 56 2 12000\n"
      "reg 0x000 0x3FFF\nreg 0x002 0x3FFF\nreg 0x004 0x1000\nreg 0x006 0x200\n"
      "reg 0x008 0x00FF\nreg 0x188 1\n"
      "wait 100\n"
      "cd 1000 10\n"
      "ms 10\n";
  std::vector<int16_t> pcm;
  std::string err;
  ASSERT_TRUE(spu_script_run(script, ".", &pcm, &err)) << err;
  // 10 ms at 44,100 Hz is 441 frames, added to the 100 waited, with two samples each.
  ASSERT_EQ(pcm.size(), (100u + 441u) * 2);
  int peak_r = 0;
  for (size_t i = 0; i < 100; ++i) peak_r = std::max(peak_r, std::abs(static_cast<int>(pcm[i * 2 + 1])));
  EXPECT_GT(peak_r, 5000) << "the tone plays";
  EXPECT_NE(pcm[(100 + 10) * 2], pcm[(100 + 10) * 2 + 1]) << "CD audio on the left only";
}

// A script stops at its first error, and the whole message is compared. The out-of-range ram case
// shows that the address is checked before the file is opened. The tone case needs two 16-byte
// blocks, but only 16 bytes are left from 0x7FFF0.
TEST(SpuScript, ErrorsNameTheLine) {
  struct Case {
    const char* script;
    const char* error;
  } cases[] = {
      {"reg 0x1AA 0x8000\nbeep\n", "line 2: unknown command 'beep'"},
      {"reg 0x1AA zz\n", "line 1: 'zz' is not a number"},
      {"reg 0x1F801E00 1\n", "line 1: register address out of range"},
      {"reg 0x1AA 0x10000\n", "line 1: register value above 0xFFFF"},
      {"reg 0x1AA\n", "line 1: usage: reg ADDR VALUE"},
      {"ram 0 no_such_file.bin\n", "line 1: cannot open './no_such_file.bin'"},
      {"ram 0x80000 x\n", "line 1: SPU RAM address out of range"},
      {"tone 0x7FFF0 56 2\n", "line 1: tone does not fit in SPU RAM"},
      {"wait 99999999999\n", "line 1: the script renders more than ten minutes"},
      {"cd 100 9000\n", "line 1: at most 8000 ms of CD audio at once"},
      {"wait -1\n", "line 1: '-1' is not a number"},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> pcm;
    std::string err;
    EXPECT_FALSE(spu_script_run(c.script, ".", &pcm, &err)) << c.script;
    EXPECT_EQ(err, c.error);
  }
}

TEST(SpuScript, LoadsRamFromAFileBesideTheScriptAndWritesAWav) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("spu_script_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    // The inner scope closes the stream, so the block is on disk before the player opens it.
    std::ofstream f(dir / "block.bin", std::ios::binary);
    // Shift 0 and filter 0 turn each nibble 7 into 7 << 12 = 28672, and the flags loop the block
    // onto itself, so the voice holds a steady level.
    const unsigned char blk[16] = {0x00, 0x07, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77,
                                   0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77};
    f.write(reinterpret_cast<const char*>(blk), 16);
  }
  std::vector<int16_t> pcm;
  std::string err;
  ASSERT_TRUE(spu_script_run("reg 0x1AA 0x8000\nreg 0x180 0x3FFF\nreg 0x182 0x3FFF\n"
                             "ram 0x2000 block.bin\nreg 0 0x3FFF\nreg 2 0x3FFF\nreg 4 0x1000\n"
                             "reg 6 0x400\nreg 8 0xFF\nreg 0x188 1\nwait 60\n",
                             dir.string(), &pcm, &err))
      << err;
  EXPECT_GT(pcm[50 * 2], 20000);

  const auto wav = (dir / "out.wav").string();
  ASSERT_TRUE(spu_script_write_wav(wav, pcm, &err)) << err;
  std::ifstream f(wav, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(f), {}};
  // A 44-byte header, then 2 bytes for each sample.
  ASSERT_EQ(bytes.size(), 44 + pcm.size() * 2);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  // The temporary file must be gone once the write has succeeded.
  EXPECT_FALSE(std::filesystem::exists(wav + ".tmp"));
  // The parent directory does not exist, and the writer reports that as a failure instead of
  // creating it.
  EXPECT_FALSE(spu_script_write_wav((dir / "missing" / "x.wav").string(), pcm, &err));
  std::filesystem::remove_all(dir);
}

}  // namespace
