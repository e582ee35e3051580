// Serial port, memory-card, SPU and audio commands over the real devices:
// card dumps with their error order and offsets, card paths that need
// escaping, sound RAM at its end, the SPU event ring and its reset, the
// audio taps and the fixed answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "devices/audio_trace.h"
#include "devices/memcard.h"
#include "devices/spu.h"
#include "diag/debug_server_internal.h"
#include "tests/debug_commands/command_fixture.h"
#include "tests/support/disc_builder.h"
#include "tests/support/work_dir.h"

namespace fs = std::filesystem;

namespace {

using debug_commands_test::run;

// Card images, sound registers and PCM frames go in through the device functions, and the debug
// commands have to read them back. The memory-card tests write image files to a temporary
// directory and mount them before asking; the sound tests initialise the device first and then
// write registers or samples. Requests at and beyond the limits show which check answers first and
// where a length is cut instead of refused. Several replies expect zero counters, so they need
// devices that have done no other work in the process.
std::string error(const char* text) { return std::string("{\"id\":0,\"ok\":false,\"error\":\"") + text + "\"}\n"; }

TEST(SioSpu, CardBufferDumpErrorOrderAndOffsets) {
  disc_builder::TempDir dir;
  const fs::path card = dir.path() / "card1.mcd";
  disc_builder::Bytes image(MEMCARD_SIZE, 0);
  // Each byte is its offset times 7, modulo 256, so a dump from a wrong offset shows. Offsets 2, 3
  // and 4 give 14, 21 and 28, which is 0e151c in the reply.
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7);
  disc_builder::write_file(card, image);
  const std::string path = card.string();
  // The structure holds a bare pointer into path, so the string has to outlive the init call. Slot
  // 1 gets no card.
  MemcardSlotConfig cfg{path.c_str(), 1, nullptr, 0};
  memcard_init_slots(dir.path().c_str(), &cfg);

  // The first row breaks all three rules and gets the slot error, and the third gets the offset
  // error despite its zero length, so the checks run slot, offset, length. An offset of 131072,
  // exactly the end of the card, passes the range check and fails only at the read.
  const struct {
    const char* request;
    std::string reply;
  } cases[] = {
      {R"({"cmd":"card_buffer_dump","slot":2,"offset":-1,"len":0})", error("bad slot")},
      {R"({"cmd":"card_buffer_dump","slot":-1})", error("bad slot")},
      {R"({"cmd":"card_buffer_dump","offset":131073,"len":0})", error("bad offset")},
      {R"({"cmd":"card_buffer_dump","offset":-5})", error("bad offset")},
      {R"({"cmd":"card_buffer_dump","len":0})", error("bad len")},
      {R"({"cmd":"card_buffer_dump","offset":131072})", error("slot empty or read failed")},
      {R"({"cmd":"card_buffer_dump","slot":1})", error("slot empty or read failed")},
      {R"({"cmd":"card_buffer_dump","offset":2,"len":3})",
       "{\"id\":0,\"ok\":true,\"slot\":0,\"offset\":2,\"len\":3,\"hex\":\"0e151c\"}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
  // Only 131072 - 131000 = 72 bytes remain, so the requested 256 are cut to 72. Two digits per
  // byte make 144 characters of hex.
  const std::string tail = run(R"({"cmd":"card_buffer_dump","offset":131000,"len":256})");
  EXPECT_EQ(tail.rfind("{\"id\":0,\"ok\":true,\"slot\":0,\"offset\":131000,\"len\":72,\"hex\":\"", 0), 0u) << tail;
  EXPECT_EQ(tail.size(), std::string("{\"id\":0,\"ok\":true,\"slot\":0,\"offset\":131000,\"len\":72,\"hex\":\"\"}\n").size() + 144);
}

TEST(SioSpu, McStatusEscapesPathsAndMagic) {
  disc_builder::TempDir dir;
  // A quote and a tab are placed in the file name itself, since the status reply repeats the path.
  const fs::path card = dir.path() / "a\"b\tc.mcd";
  disc_builder::Bytes image(MEMCARD_SIZE, 0);
  image[0] = 'M';
  image[1] = 'C';
  disc_builder::write_file(card, image);
  const fs::path blank = dir.path() / "x.mcd";
  disc_builder::Bytes raw(MEMCARD_SIZE, 0);
  raw[0] = 0x01;
  raw[1] = 0xFF;
  disc_builder::write_file(blank, raw);
  const std::string p1 = card.string(), p2 = blank.string();
  MemcardSlotConfig cfg{p1.c_str(), 1, p2.c_str(), 1};
  memcard_init_slots(dir.path().c_str(), &cfg);
  const std::string r = run(R"({"cmd":"mc_status"})");
  // The expected text escapes the file name only and takes the temporary directory's path
  // unchanged.
  const std::string escaped = dir.path().string() + "/a\\\"b\\u0009c.mcd";
  EXPECT_EQ(r, "{\"id\":0,\"ok\":true,\"slot0\":{\"present\":true,\"dirty\":false,\"path\":\"" + escaped +
                   "\",\"magic\":\"MC\",\"magic_hex\":\"4D43\"},\"slot1\":{\"present\":true,\"dirty\":false,\"path\":\"" +
                   p2 + "\",\"magic\":\"??\",\"magic_hex\":\"01FF\"}}\n");
}

TEST(SioSpu, SoundRamEventsAndTheirReset) {
  spu_init();
  // 524287 is the last byte of the 512 KB sound RAM, so a request for 16 bytes returns one. An
  // address just past the end is still answered with ok, but with no data.
  EXPECT_EQ(run(R"({"cmd":"spu_ram","addr":524287,"len":16})"),
            "{\"id\":0,\"ok\":true,\"addr\":\"0x7FFFF\",\"len\":1,\"hex\":\"00\"}\n");
  EXPECT_EQ(run(R"({"cmd":"spu_ram","addr":524288})"), "{\"id\":0,\"ok\":true,\"addr\":\"0x80000\",\"len\":0,\"hex\":\"\"}\n");
  // Key on voice 3 (KON low word at 0x1F801D88).
  spu_write(0x1F801C00 + 3 * 16 + 6, 0x0200);
  // The write above put 0x0200 into the voice's start address register, which counts in units of 8
  // bytes. It must be written before key on, and it appears below as 0x01000.
  spu_write(0x1F801D88, 1u << 3);
  const std::string ev = run(R"({"cmd":"spu_events","count":4096})");
  EXPECT_NE(ev.find("\"kind\":\"KEYON\",\"v\":3,"), std::string::npos) << ev;
  EXPECT_EQ(run(R"({"cmd":"spu_events_reset","id":5})"), "{\"id\":5,\"ok\":true}\n\n");
  EXPECT_EQ(run(R"({"cmd":"spu_events"})"), "{\"id\":0,\"ok\":true,\"total\":0,\"count\":0,\"events\":[]}\n");
  // Resetting the event ring must leave the voices alone: voice 3 is still active afterwards.
  const std::string voices = run(R"({"cmd":"spu_voices"})");
  EXPECT_NE(voices.find("{\"v\":3,\"active\":1,"), std::string::npos) << voices;
  EXPECT_NE(voices.find("\"start\":\"0x01000\""), std::string::npos) << voices;
  // The list runs to voice 23, the last of the SPU's 24 voices.
  EXPECT_NE(voices.find("{\"v\":23,"), std::string::npos);
  EXPECT_EQ(run(R"({"cmd":"spu_status"})").rfind("{\"id\":0,\"ok\":true,\"ctrl\":", 0), 0u);
}

TEST(SioSpu, AudioTapsWavAndFixedReplies) {
  work_dir::ScopedWorkDir dir;
  audio_trace_init();
  // Samples are interleaved left and right, so these four values are two frames. One is silent and
  // the other peaks at 900, the magnitude of its negative sample.
  const int16_t frames[4] = {0, 0, 300, -900};
  audio_trace_pcm(2, frames, 2);
  const std::string st = run(R"({"cmd":"audio_stats"})");
  EXPECT_NE(st.find("{\"name\":\"host\",\"frames\":2,\"nonzero\":1,\"audible\":1,\"peak\":900,\"rate\":44100}"),
            std::string::npos)
      << st;
  // This command names its error key err, so the error helper above can't build the expected text.
  EXPECT_EQ(run(R"({"cmd":"audio_wav"})"), "{\"id\":0,\"ok\":false,\"err\":\"missing path\"}\n");
  EXPECT_EQ(run(R"({"cmd":"audio_wav","path":"tap.wav","tap":2})"),
            "{\"id\":0,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}\n");
  // A refused dump must not leave a file behind.
  EXPECT_FALSE(fs::exists(dir.path() / "tap.wav"));
  EXPECT_EQ(run(R"({"cmd":"audio_events","count":0})"),
            "{\"id\":0,\"ok\":true,\"total\":0,\"count\":0,\"events\":[]}\n");
  EXPECT_EQ(run(R"({"cmd":"chain_trace","count":9})"),
            "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n");
  // Before the first burst there is no reason to report, so the text is n/a.
  EXPECT_EQ(run(R"({"cmd":"sio_burst_stats"})"),
            "{\"id\":0,\"ok\":true,\"calls\":0,\"iters_total\":0,\"iter_max\":0,\"break_idle\":0,\"break_mode_clear\":0,"
            "\"break_capped\":0,\"fires_in_burst\":0,\"last_iters\":0,\"last_break_reason\":\"n/a\"}\n\n");
  const std::string audit = run(R"({"cmd":"sio_arm_audit"})");
  EXPECT_EQ(std::count(audit.begin(), audit.end(), '\n'), 8) << audit;  // seven lines and the empty one
  // The comma between two parts of the object stands on a line of its own.
  EXPECT_NE(audit.find("\n,\n\"pad\":{"), std::string::npos);
  EXPECT_EQ(run(R"({"cmd":"pace_state"})").rfind("{\"id\":0,\"ok\":true,\"sio_model\":\"cycle_paced\",\"sio_quantum_cycles\":64,", 0),
            0u);
  EXPECT_EQ(run(R"({"cmd":"sio_state"})").rfind("{\"id\":0,\"ok\":true,\"sio_stat\":\"0x", 0), 0u);
}

}  // namespace
