// The frame history fed by the test (the recorder leaves the frame counter to
// the host frame): the ring's window, the frame commands, the memory
// windows and read_frame_ram's bounds, fingerprints, the access recorder
// and a recorded frame's picture through display_ring_get.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "diag/debug_hooks.h"
#include "diag/debug_trace.h"
#include "diag/frame_history.h"
#include "diag/gpu_timeline.h"
#include "gpu/gpu.h"
#include "support/frame_count.h"
#include "tests/diag_rings/ring_test_util.h"
#include "tests/support/disc_builder.h"
#include "tests/support/work_dir.h"

namespace fs = std::filesystem;
using ring_test::count;
using ring_test::number;
using ring_test::run;

namespace {

// Sets up memory, GPU, interrupts and a CPU with known register values, then plays the host's
// part: it sets the frame counter, calls debug_server_record_frame and reads the result through
// the debug commands. The recorder files a record under the current counter value and never moves
// the counter, so a test has to set or advance it itself. History, memory windows, fingerprints,
// the access recorder and the display ring are process-wide state. SetUp starts the history and
// puts the counter back to 0. The last test goes without the fixture to see the answers when no
// ring exists.
class FrameHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    // A blank image of 512 KiB is enough, because no BIOS code runs in these tests.
    disc_builder::write_file(rom_dir / "bios.bin", disc_builder::Bytes(524288, 0));
    // Memory gets a status register of its own, which stays 0. The value that shows up in the
    // frame records is the one in cpu.cop0.
    memory_set_sr_ptr(&sr);
    memory_init((rom_dir / "bios.bin").c_str());
    gpu_init();
    interrupts_init();
    // Every register gets a different value, 0x100 to 0x11F, so a record with registers missing or
    // out of order would show.
    for (int r = 0; r < 32; ++r) cpu.gpr[r] = 0x100u + uint32_t(r);
    cpu.cop0[12] = 0x40000401u;
    debug_server_set_cpu(&cpu);
    debug_frame_history_start();
    frame_count_restore(0);
  }
  // The host frame's order: the frame is recorded, then the counter moves.
  void record_frames(uint64_t n) {
    // From a counter of 0 this records frames 0 to n - 1 and leaves the counter at n, a frame that
    // has no record yet.
    for (uint64_t i = 0; i < n; ++i) {
      debug_server_record_frame();
      frame_count_restore(frame_count() + 1);
    }
  }

  disc_builder::TempDir rom_dir;
  uint32_t sr = 0;
  CPUState cpu{};
};

TEST_F(FrameHistory, EmptyHistoryAnswersNotFound) {
  EXPECT_EQ(run(R"({"cmd":"history","id":1})"), "{\"id\":1,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}\n");
  EXPECT_EQ(run(R"({"cmd":"get_frame","id":1,"frame":0})"),
            "{\"id\":1,\"ok\":false,\"error\":\"frame not in buffer\"}\n");
  EXPECT_EQ(run(R"({"cmd":"get_frame","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"missing frame\"}\n");
  EXPECT_EQ(run(R"({"cmd":"first_failure","id":2})"),
            "{\"id\":2,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}\n");
  // The frame command reports the host's counter, even though the history is still empty.
  frame_count_restore(41);
  EXPECT_EQ(run(R"({"cmd":"frame","id":3})"), "{\"id\":3,\"ok\":true,\"frame\":41}\n");
}

TEST_F(FrameHistory, RecorderLeavesTheCounterToTheHost) {
  // Jumps to frame 5 with nothing recorded before it.
  frame_count_restore(5);
  debug_server_record_frame();
  EXPECT_EQ(frame_count(), 5u);
  // The count follows the frame number, 5 + 1 = 6, not the number of records made, so frames 0 to
  // 4 count as held.
  EXPECT_EQ(run(R"({"cmd":"history","id":1})"), "{\"id\":1,\"ok\":true,\"count\":6,\"oldest\":0,\"newest\":5}\n");
  const std::string r = run(R"({"cmd":"get_frame","id":4,"frame":5})");
  EXPECT_EQ(r.rfind("{\"id\":4,\"ok\":true,\"frame\":5,\"verify_pass\":-1,\"diff_count\":0,\"cop0_sr\":\"0x40000401\"", 0), 0u)
      << r;
  EXPECT_NE(r.find("\"dispatch_count\":0,\"total_dispatches\":5,\"last_func\":\"(no tracking)\",\"gpr\":[\"0x00000100\","),
            std::string::npos);
  EXPECT_NE(r.find("\"0x0000011F\"]}\n"), std::string::npos);
  // Frames 0..4 were never recorded: held by number, but their records
  // carry another frame.
  EXPECT_EQ(run(R"({"cmd":"get_frame","id":4,"frame":3})"),
            "{\"id\":4,\"ok\":false,\"error\":\"frame record mismatch\"}\n");
  // FMV quiet only moves the history count.
  debug_server_set_fmv_quiet(1);
  frame_count_restore(9);
  debug_server_record_frame();
  debug_server_set_fmv_quiet(0);
  EXPECT_EQ(frame_count(), 9u);
  // 9 + 1 = 10: the quiet recording at frame 9 still moved the count.
  EXPECT_EQ(number(run(R"({"cmd":"history"})"), "count"), 10);
}

TEST_F(FrameHistory, After36001FramesFrameZeroIsGone) {
  // One frame more than the ring holds: 36000 frames stay, 1 to 36000, and the last one pushes out
  // frame 0.
  record_frames(36001);
  EXPECT_EQ(run(R"({"cmd":"history","id":1})"),
            "{\"id\":1,\"ok\":true,\"count\":36001,\"oldest\":1,\"newest\":36000}\n");
  EXPECT_EQ(run(R"({"cmd":"get_frame","id":1,"frame":0})"),
            "{\"id\":1,\"ok\":false,\"error\":\"frame not in buffer\"}\n");
  EXPECT_NE(run(R"({"cmd":"get_frame","id":1,"frame":1})").find("\"ok\":true,\"frame\":1,"), std::string::npos);
  // Frames 0 and 1 share a record: the range lists 0 as unavailable.
  EXPECT_EQ(run(R"({"cmd":"frame_range","id":2,"start":0,"end":1})"),
            "{\"id\":2,\"ok\":true,\"frames\":[{\"frame\":0,\"available\":false},{\"frame\":1,\"verify\":-1,\"sr\":"
            "\"0x40000401\",\"i_stat\":\"0x00000000\",\"pad\":\"0x0000\"}]}\n");
}

TEST_F(FrameHistory, RangeAndTimeseriesLimits) {
  record_frames(300);
  // Both ends are included, so 10 to 209 is exactly the limit of 200 and 10 to 210 is one too
  // many.
  std::string r = run(R"({"cmd":"frame_range","id":2,"start":10,"end":209})");
  EXPECT_EQ(count(r, "\"verify\":-1"), 200u);
  EXPECT_EQ(run(R"({"cmd":"frame_range","id":2,"start":10,"end":210})"),
            "{\"id\":2,\"ok\":false,\"error\":\"max 200 frames per request\"}\n");
  // An end before the start is an empty range, not an error. A negative start counts as missing.
  EXPECT_EQ(run(R"({"cmd":"frame_range","id":2,"start":10,"end":9})"), "{\"id\":2,\"ok\":true,\"frames\":[]}\n");
  EXPECT_EQ(run(R"({"cmd":"frame_range","id":2,"start":-1,"end":9})"),
            "{\"id\":2,\"ok\":false,\"error\":\"missing start/end\"}\n");
  // Frames 300 and 301 aren't recorded yet. They appear as null, so that the position in the list
  // still gives the frame number.
  r = run(R"({"cmd":"frame_timeseries","id":3,"start":298,"end":301})");
  EXPECT_EQ(r, "{\"id\":3,\"ok\":true,\"ts\":[{\"f\":298,\"v\":-1,\"sr\":\"0x40000401\",\"ist\":\"0x00000000\",\"imk\":"
               "\"0x00000000\",\"pad\":\"0x0000\",\"dc\":0},{\"f\":299,\"v\":-1,\"sr\":\"0x40000401\",\"ist\":\"0x00000000\","
               "\"imk\":\"0x00000000\",\"pad\":\"0x0000\",\"dc\":0},null,null]}\n");
  EXPECT_EQ(count(run(R"({"cmd":"frame_timeseries","start":0,"end":199})"), "\"dc\":0"), 200u);
  EXPECT_EQ(run(R"({"cmd":"frame_timeseries","id":3,"start":0,"end":200})"),
            "{\"id\":3,\"ok\":false,\"error\":\"max 200 frames per request\"}\n");
}

TEST_F(FrameHistory, MemoryWindowsAndReadFrameRamBounds) {
  EXPECT_EQ(run(R"({"cmd":"set_snapshot","id":1,"slot":4,"addr":"0x80000100"})"),
            "{\"id\":1,\"ok\":false,\"error\":\"invalid slot (0-3)\"}\n");
  EXPECT_EQ(run(R"({"cmd":"set_snapshot","id":1,"slot":1})"), "{\"id\":1,\"ok\":false,\"error\":\"missing addr\"}\n");
  EXPECT_EQ(run(R"({"cmd":"set_snapshot","id":1,"slot":1,"addr":"0x80000100"})"),
            "{\"id\":1,\"ok\":true,\"slot\":1,\"addr\":\"0x80000100\"}\n");
  run(R"({"cmd":"set_snapshot","slot":2,"addr":"0x80000000"})");
  run(R"({"cmd":"set_snapshot","slot":3,"addr":"0x80000400"})");
  // Address 0 switches a slot off, which get_snapshots then shows as active 0.
  run(R"({"cmd":"set_snapshot","slot":3,"addr":"0"})");
  EXPECT_EQ(run(R"({"cmd":"get_snapshots","id":2})"),
            "{\"id\":2,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x00000000\",\"active\":0},{\"slot\":1,\"addr\":"
            "\"0x80000100\",\"active\":1},{\"slot\":2,\"addr\":\"0x80000000\",\"active\":1},{\"slot\":3,\"addr\":"
            "\"0x00000000\",\"active\":0}]}\n");
  // Byte i holds the low byte of i * 7. For offset 0x17F that is 383 * 7 = 2681 = 0xA79, so 79 is
  // expected below.
  for (uint32_t i = 0; i < 0x200; ++i) psx_write_byte(0x80000000u + i, uint8_t(i * 7));
  // The windows have to be set before this point, since their bytes are copied when the frame is
  // recorded.
  frame_count_restore(3);
  debug_server_record_frame();
  for (uint32_t i = 0; i < 0x200; ++i) psx_write_byte(0x80000000u + i, 0);  // the record keeps frame 3's bytes

  // A window is 128 bytes long. Slot 1 covers 0x80000100 to 0x8000017F, so one byte at 0x8000017F
  // is found and two are not. A missing len and a len of 0 both read one byte. For 0xFFFFFFF0 with
  // len 128 the 32-bit sum is 0x70, which lies below the end of slot 2, so a test of the wrapped
  // end alone would accept it. Frame 4 was never recorded.
  const struct {
    const char* request;
    const char* reply;
  } cases[] = {
      {R"({"cmd":"read_frame_ram","id":5,"frame":3,"addr":"0x8000017F"})",
       "{\"id\":5,\"ok\":true,\"frame\":3,\"addr\":\"0x8000017F\",\"len\":1,\"hex\":\"79\"}\n"},
      {R"({"cmd":"read_frame_ram","id":5,"frame":3,"addr":"0x8000017F","len":2})",
       "{\"id\":5,\"ok\":false,\"error\":\"address not in any snapshot region for this frame\"}\n"},
      {R"({"cmd":"read_frame_ram","id":5,"frame":3,"addr":"0x80000101","len":3})",
       "{\"id\":5,\"ok\":true,\"frame\":3,\"addr\":\"0x80000101\",\"len\":3,\"hex\":\"070e15\"}\n"},
      // The first window that holds the range: slot 2 at 0x80000000.
      {R"({"cmd":"read_frame_ram","id":5,"frame":3,"addr":"0x80000000","len":0})",
       "{\"id\":5,\"ok\":true,\"frame\":3,\"addr\":\"0x80000000\",\"len\":1,\"hex\":\"00\"}\n"},
      // Near the top of the address space addr + len wraps in 32 bits.
      {R"({"cmd":"read_frame_ram","id":5,"frame":3,"addr":"0xFFFFFFFF","len":2})",
       "{\"id\":5,\"ok\":false,\"error\":\"address not in any snapshot region for this frame\"}\n"},
      {R"({"cmd":"read_frame_ram","id":5,"frame":3,"addr":"0xFFFFFFF0","len":128})",
       "{\"id\":5,\"ok\":false,\"error\":\"address not in any snapshot region for this frame\"}\n"},
      {R"({"cmd":"read_frame_ram","id":5,"frame":4,"addr":"0x80000100"})",
       "{\"id\":5,\"ok\":false,\"error\":\"frame not in buffer\"}\n"},
      {R"({"cmd":"read_frame_ram","id":5,"frame":3})", "{\"id\":5,\"ok\":false,\"error\":\"missing addr\"}\n"},
      {R"({"cmd":"read_frame_ram","id":5,"addr":"0x80000100"})", "{\"id\":5,\"ok\":false,\"error\":\"missing frame\"}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
}

TEST_F(FrameHistory, FingerprintsListAndResetOnLoad) {
  record_frames(5);
  // With reset_on_load 0 the command still lists entries, while 1 only arms the reset and answers
  // with that. A count of 2 gives two entries beginning at frame 1, not the two newest. The wr,
  // pc, mmio and sp values are equal because no event went into them, as the zero counts next to
  // them show.
  std::string r = run(R"({"cmd":"frame_fingerprint","id":1,"reset_on_load":0,"count":2})");
  EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"total\":5,\"available\":5,\"entries\":[{\"frame\":1,\"wr\":\"0x14650fb0739d0383\","
                    "\"pc\":\"0x14650fb0739d0383\",\"wc\":0,\"ws\":\"0x0000000000000000\",\"mmio\":\"0x14650fb0739d0383\","
                    "\"mc\":0,\"sp\":\"0x14650fb0739d0383\",\"sc\":0,\"qc\":0,\"cyc\":",
                    0),
            0u)
      << r;
  EXPECT_EQ(count(r, "{\"frame\":"), 2u);
  // Both frame bounds are included, so 3 to 4 gives two entries.
  r = run(R"({"cmd":"frame_fingerprint","id":1,"frame_lo":3,"frame_hi":4})");
  EXPECT_EQ(count(r, "{\"frame\":"), 2u);
  EXPECT_NE(r.find("{\"frame\":3,"), std::string::npos);
  // A load without the arming changes nothing; with it the ring empties.
  debug_server_note_savestate_loaded();
  EXPECT_EQ(number(run(R"({"cmd":"frame_fingerprint"})"), "total"), 5);
  EXPECT_EQ(run(R"({"cmd":"frame_fingerprint","id":2,"reset_on_load":1})"), "{\"id\":2,\"ok\":true,\"armed\":1}\n");
  debug_server_note_savestate_loaded();
  EXPECT_EQ(run(R"({"cmd":"frame_fingerprint","id":3})"),
            "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n");
  debug_server_note_savestate_loaded();  // consumed: no second reset
  // A frame recorded after the reset counts from 1 again.
  record_frames(1);
  EXPECT_EQ(number(run(R"({"cmd":"frame_fingerprint"})"), "total"), 1);
}

TEST_F(FrameHistory, AccessRecorderKeepsReadsOfTheArmedFrame) {
  // A negative frame number disarms the recorder and is reported as -1.
  EXPECT_EQ(run(R"({"cmd":"record_frame","id":1,"frame":-5})"),
            "{\"id\":1,\"ok\":true,\"armed_frame\":-1,\"cur_frame\":0}\n");
  g_dbg_rwatch.lo = 0x100;
  g_dbg_rwatch.hi = 0x200;
  // The address lies inside the watch range, but no frame is armed, so nothing may be kept.
  debug_server_trace_ram_read_watch(0x140, 0x1234);
  EXPECT_EQ(g_dbg_rwatch.records, 0u);
  // The counter has to equal the armed frame for accesses to be kept, so it is moved to 7 first.
  frame_count_restore(7);
  EXPECT_EQ(run(R"({"cmd":"record_frame","id":1,"frame":7})"), "{\"id\":1,\"ok\":true,\"armed_frame\":7,\"cur_frame\":7}\n");
  debug_server_trace_ram_read_watch(0x140, 0x1234);
  debug_server_trace_ram_read_watch(0x200, 0x1);  // outside the range
  // The upper bound is exclusive: 0x1FC is kept, while 0x200 above is dropped. That makes the
  // total 2.
  debug_server_trace_ram_read_watch(0x1FC, 0xBEEF);
  std::string r = run(R"({"cmd":"record_frame_dump","id":2})");
  EXPECT_EQ(r.rfind("{\"id\":2,\"ok\":true,\"frame\":7,\"total\":2,\"overflow\":0,\"offset\":0,\"entries\":[{\"i\":0,\"kind\":"
                    "\"ramr\",\"addr\":\"0x00000140\",\"val\":\"0x00001234\",\"pc\":\"0x00000000\",\"ra\":\"0x00000000\",",
                    0),
            0u)
      << r;
  EXPECT_EQ(count(run(R"({"cmd":"record_frame_dump","offset":1})"), "\"kind\":\"ramr\""), 1u);
  // The two reads made so far are of kind ramr, so a filter on kind 3 finds nothing.
  EXPECT_EQ(count(run(R"({"cmd":"record_frame_dump","kind":3})"), "\"kind\""), 0u);
  // Only MMIO reads are listed by record_reads_dump.
  EXPECT_EQ(run(R"({"cmd":"record_reads_dump","id":3})"),
            "{\"id\":3,\"ok\":true,\"frame\":7,\"total\":2,\"offset\":0,\"entries\":[]}\n");
  // Adds an MMIO read directly, as kind 3. In the reply its index is 2, its place among all
  // recorded accesses and not among those listed, and the total counts all three.
  debug_frame_access_append(3, 0x1F801070, 5, 0x80010000, 0);
  EXPECT_EQ(run(R"({"cmd":"record_reads_dump","id":3})"),
            "{\"id\":3,\"ok\":true,\"frame\":7,\"total\":3,\"offset\":0,\"entries\":[{\"i\":2,\"addr\":\"0x1F801070\",\"val\":"
            "\"0x00000005\",\"pc\":\"0x80010000\"}]}\n");
}

// The RGB of pixel (x, y) of a PNG the runtime wrote, decoded with zlib: its
// rows carry no filter (see support/png_write.h).
std::array<uint8_t, 3> png_pixel(const fs::path& file, uint32_t x, uint32_t y) {
  const auto bytes = disc_builder::read_file(file);
  std::vector<uint8_t> idat;
  uint32_t width = 0, height = 0;
  // Starts behind the 8-byte PNG signature. A chunk needs at least 12 bytes: length, type and
  // checksum, with the data in between.
  for (size_t p = 8; p + 12 <= bytes.size();) {
    // PNG stores its numbers with the high byte first, so they are put together byte by byte.
    const uint32_t len = uint32_t(bytes[p]) << 24 | uint32_t(bytes[p + 1]) << 16 | uint32_t(bytes[p + 2]) << 8 | bytes[p + 3];
    const std::string type(bytes.begin() + long(p) + 4, bytes.begin() + long(p) + 8);
    if (type == "IHDR") {
      width = uint32_t(bytes[p + 8]) << 24 | uint32_t(bytes[p + 9]) << 16 | uint32_t(bytes[p + 10]) << 8 | bytes[p + 11];
      height = uint32_t(bytes[p + 12]) << 24 | uint32_t(bytes[p + 13]) << 16 | uint32_t(bytes[p + 14]) << 8 | bytes[p + 15];
    }
    // The picture data may be spread over several IDAT chunks that form one zlib stream, so they
    // are joined before unpacking.
    if (type == "IDAT") idat.insert(idat.end(), bytes.begin() + long(p) + 8, bytes.begin() + long(p) + 8 + len);
    p += 12 + len;
  }
  // A row is one filter byte followed by three bytes per pixel.
  std::vector<uint8_t> raw(size_t(width * 3 + 1) * height);
  // On entry n is the room in raw; uncompress replaces it with the number of bytes written.
  uLongf n = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &n, idat.data(), idat.size()), Z_OK);
  // The + 1 steps over the row's filter byte. Pixel (7, 5) at width 320 is at 5 * 961 + 1 + 21 =
  // 4827.
  const size_t at = size_t(y) * (width * 3 + 1) + 1 + size_t(x) * 3;
  return {raw[at], raw[at + 1], raw[at + 2]};
}

TEST_F(FrameHistory, RecordedFrameIsReadBackAsPng) {
  work_dir::ScopedWorkDir wd;
  // A 320 x 240 display at (0, 0): red with one green pixel.
  gpu_write_gp1(0x00000000u);
  // Display mode: 320 pixels wide, 240 lines, 15-bit colour.
  gpu_write_gp1(0x08000001u);
  // The horizontal range runs from 0x260 to 0xC60, which is 2560 clocks. At 8 clocks per pixel
  // that gives 320 pixels.
  gpu_write_gp1(0x06C60260u);
  gpu_write_gp1(0x07040010u);
  // A parameter of 0 turns the display on.
  gpu_write_gp1(0x03000000u);
  // A VRAM row is 1024 halfwords whatever the display width. Red sits in the low five bits, and
  // green, written below as 0x03E0, in the next five.
  for (int i = 0; i < 320 * 240; ++i) gpu_get_vram_ptr()[(i / 320) * 1024 + i % 320] = 0x001F;
  gpu_get_vram_ptr()[5 * 1024 + 7] = 0x03E0;
  // Taken before the recording, the total is also the index of the next note to be added.
  const uint64_t notes = gpu_timeline_total();
  frame_count_restore(70);
  debug_server_record_frame();
  EXPECT_EQ(gpu_timeline_total(), notes + 1);  // the disp_capture note
  GpuTimelineEntry e{};
  ASSERT_EQ(gpu_timeline_get(notes, &e), 1);
  EXPECT_STREQ(gpu_timeline_kind_name(e.kind), "disp_capture");
  EXPECT_EQ(run(R"({"cmd":"display_ring_get","id":6,"frame":70,"path":"f70.png"})"),
            "{\"id\":6,\"ok\":true,\"frame\":70,\"path\":\"f70.png\",\"width\":320,\"height\":240}\n");
  // A full 5-bit channel, 31, is shifted up by three to 0xF8. The low bits stay 0, so it isn't
  // 0xFF.
  EXPECT_EQ(png_pixel("f70.png", 0, 0), (std::array<uint8_t, 3>{0xF8, 0, 0}));
  EXPECT_EQ(png_pixel("f70.png", 7, 5), (std::array<uint8_t, 3>{0, 0xF8, 0}));
  // Frame 6 was never recorded, so it has no picture.
  EXPECT_EQ(run(R"({"cmd":"display_ring_get","id":6,"frame":6,"path":"f6.png"})"),
            "{\"id\":6,\"ok\":false,\"error\":\"frame not in display ring\"}\n");
  // A capture mark's freeze keeps the ring as it is.
  g_dbg_capture.frozen = 1;
  frame_count_restore(71);
  debug_server_record_frame();
  // The flag is a global, so it is put back before later checks record frames.
  g_dbg_capture.frozen = 0;
  EXPECT_EQ(run(R"({"cmd":"display_ring_get","id":6,"frame":71,"path":"f71.png"})"),
            "{\"id\":6,\"ok\":false,\"error\":\"frame not in display ring\"}\n");
}

TEST_F(FrameHistory, DisplayRingSwitchedOffByEnvironment) {
  // SetUp has already started the history by now, so the switch works only because the variable is
  // read later than that.
  setenv("PSX_DISPLAY_RING", "0", 1);
  // The display is on, so only the switch can explain the missing picture.
  gpu_write_gp1(0x03000000u);
  record_frames(2);
  EXPECT_EQ(g_dbg_disp_ring.block, nullptr);
  // Switching off the pictures doesn't touch the history: both frames are counted.
  EXPECT_EQ(number(run(R"({"cmd":"history"})"), "count"), 2);
  unsetenv("PSX_DISPLAY_RING");
}

// A plain TEST, so the fixture's SetUp doesn't run and no history is started. Recording must then
// return without counting frame 4.
TEST(FrameHistoryNoServer, RecorderWithoutRingDoesNothing) {
  frame_count_restore(4);
  debug_server_record_frame();
  EXPECT_EQ(run(R"({"cmd":"history","id":1})"), "{\"id\":1,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}\n");
  // This error differs from the one for a frame that isn't held. The range command still answers
  // ok and lists the frame as unavailable.
  EXPECT_EQ(run(R"({"cmd":"read_frame_ram","id":1,"frame":0,"addr":"0x80000000"})"),
            "{\"id\":1,\"ok\":false,\"error\":\"ring buffer not allocated\"}\n");
  EXPECT_EQ(run(R"({"cmd":"frame_range","id":2,"start":0,"end":0})"),
            "{\"id\":2,\"ok\":true,\"frames\":[{\"frame\":0,\"available\":false}]}\n");
}

}  // namespace
