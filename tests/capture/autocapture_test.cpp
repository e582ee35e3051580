// When captures are taken: CD-ROM DMA records and preservation through the
// real DMA path, the per-frame auto-capture tick with its gates, retries and
// provider hand-over, and the shutdown drain.
#include <chrono>
#include <thread>

#include "core/dma.h"
#include "support/crc32.h"
#include "interp/code_provider.h"
#include "interp/dirty_ram_interp.h"
#include "interp/fntrace.h"
#include "interp/overlay_clock.h"
#include "support/frame_count.h"
#include "tests/capture/capture_fixture.h"

namespace fs = std::filesystem;

namespace {

// Drives the capture code one simulated host frame at a time, with the clock, the frame counter
// and the code provider replaced by test doubles. Tests mark code as executed, push bytes through
// the CD-ROM DMA entry, raise the activity counters and call the tick, then read the gates, the
// marks and the written JSON. The writer works in the background in real time, so tests wait for
// it between ticks to keep frame counts exact. The clock moves only where a test sets it, which
// lets frame limits and time limits be tried apart.
uint64_t g_now_ms = 0;
uint64_t test_clock(void) { return g_now_ms; }

// A provider that records the frames of its requests and answers with a
// fixed result.
std::vector<uint64_t> g_requests;
int g_accept = 1;
// The frame is noted at the call itself, so the differences between entries are the waits the tick
// put between its requests.
int fake_request(void) {
  g_requests.push_back(frame_count());
  return g_accept;
}
// Only the name and the request entry are filled in; the other three stay null.
const CodeProvider kFake = {"fake", nullptr, fake_request, nullptr, nullptr};

// The assertion returns from this helper alone, so a failed transfer marks the test as failed but
// the caller carries on.
void dma(uint32_t addr, uint32_t length, uint8_t fill) {
  std::vector<uint8_t> bytes(length, fill);
  ASSERT_EQ(dma_host_cdrom_write(addr, bytes.data(), length, -1), 1);
}

// Takes a length in 32-bit words, not bits: 65536 words cover 2,097,152 marks. The per-segment map
// is passed as one flat run of 3 x 65536 words.
size_t count_bits(const uint32_t* map, size_t words) {
  size_t n = 0;
  for (size_t i = 0; i < words; ++i) n += static_cast<size_t>(__builtin_popcount(map[i]));
  return n;
}

// State 1 means that the writer is running. This does not tick, so a finished writer stays in
// state 2 until the next tick joins it. The limit of 20,000 sleeps of 1 ms turns a stuck writer
// into a failure after at least 20 seconds.
void wait_writer_done(void) {
  for (int i = 0; i < 20000; ++i) {
    int state = 0;
    overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
    if (state != 1) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FAIL() << "the capture writer did not finish";
}

class AutocaptureTest : public CaptureFixture {
 protected:
  // Frame count and clock both start at 0, so the limits in the tests can be read as absolute
  // values: the first sample falls on frame 120 or at 2,000 ms. With kFake active, requests end in
  // g_requests and start no compile.
  void SetUp() override {
    memory_init("/dev/zero");
    CaptureFixture::SetUp();
    overlay_clock_set_source(test_clock);
    code_provider_set_active_for_test(&kFake);
    frame_count_restore(0);
    g_now_ms = 0;
    overlay_capture_set_enabled(1);
  }
  // Shutdown can itself write a last capture, so the wait for pending work follows it. Both happen
  // while the fixture's directory and path still exist.
  void TearDown() override {
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
  }
  // Makes capture active with a DMA into an untouched page.
  void activate() {
    // The game-started flag has to be set before the transfer, because a DMA before game start
    // records nothing and would leave capture inactive. The transfer adds one record of its own,
    // which later counts include.
    fntrace_restore_game_started(1);
    dma(0x80180000, 64, 0x11);
    ASSERT_EQ(overlay_capture_is_active(), 1);
  }
  // One host frame: the tick, after the activity counters grew.
  void frame(uint64_t dispatches = 0, uint64_t insns = 0) {
    // The frame number and the counters move before the tick, so the tick sees this frame's
    // activity. The clock is left alone: calling this repeatedly reaches limits by frames only.
    frame_count_restore(frame_count() + 1);
    g_dirty_window_dispatches += dispatches;
    g_dirty_ram_insns_run += insns;
    overlay_autocapture_tick();
  }
};

}  // namespace

TEST_F(AutocaptureTest, DmaBeforeGameStartRecordsNothing) {
  fntrace_restore_game_started(0);
  // Gives the DMA a mark it could clear, so the last check can tell an ignored transfer from a
  // processed one.
  mark_exec(0x100000);
  dma(0x80100000, 256, 0x22);
  EXPECT_EQ(overlay_capture_count(), 0);
  EXPECT_EQ(overlay_capture_is_active(), 0);
  EXPECT_EQ(count_bits(g_dirty_ram_exec_pc_bitmap, 65536), 1u) << "nothing was cleared";
}

TEST_F(AutocaptureTest, DmaBlocksAreRecordedOncePerDestination) {
  activate();
  dma(0x80100000, 256, 0x22);
  dma(0x80100000, 256, 0x22);
  // One record comes from activate() and one from the two identical transfers together.
  EXPECT_EQ(overlay_capture_count(), 2);
  const std::vector<uint8_t> first(256, 0x22);
  EXPECT_EQ(overlay_capture_get_region_crc(0x100000, 256), crc32_compute(first.data(), first.size()));
  dma(0x80100000, 128, 0x33);
  EXPECT_EQ(overlay_capture_count(), 2) << "a new length replaces the copy";
  // The 128-byte copy replaced the 256-byte one, so the second half of the region is expected as
  // zeros and not as the old 0x22.
  std::vector<uint8_t> region(256, 0);
  std::fill(region.begin(), region.begin() + 128, 0x33);
  EXPECT_EQ(overlay_capture_get_region_crc(0x100000, 256), crc32_compute(region.data(), region.size()));
}

TEST_F(AutocaptureTest, DmaOverExecutedCodeTakesOneSnapshotAndClearsTheMarks) {
  activate();
  overlay_capture_configure_history(1, nullptr, "G");
  memory_get_ram_ptr()[0x100000] = 0x5A;
  mark_exec(0x100000, true);
  mark_exec(0x100400, true);
  // The last word inside the transfer, which covers 0x100000 up to but not including 0x102000.
  // Together with the next mark it pins the end of the cleared range to the exact word.
  mark_exec(0x101FFC);
  mark_exec(0x102000);  // outside the DMA: kept, and captured as the widened page
  dma(0x80100000, 0x2000, 0x44);
  EXPECT_EQ(count_bits(g_dirty_ram_exec_pc_bitmap, 65536), 1u);
  EXPECT_EQ(count_bits(g_dirty_ram_dispatch_pc_bitmap, 65536), 0u);
  EXPECT_EQ(count_bits(&g_dirty_ram_dispatch_seg_bitmap[0][0], 3 * 65536), 0u);
  // The snapshot is written in the background, so both files may be read only after this wait.
  overlay_capture_wait_pending();
  const auto lines = read_lines(dir / "overlay_captures.addendum.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"reason\":\"preserve-outgoing\""), std::string::npos);
  // The expected size is three pages and the guard: 3 x 4096 + 4 = 12292, with the third page
  // brought in by the mark at 0x102000. The base64 text "WgAA" decodes to 5A 00 00.
  const std::string text = read_file(path);
  // The snapshot holds the bytes before the DMA wrote them (0x5A, not 0x44).
  EXPECT_NE(text.find("\"load_addr\": \"0x80100000\",\n    \"size\": 12292,\n    \"guard_bytes\": 4,\n"
                      "    \"bytes_b64\": \"WgAA"),
            std::string::npos);
  EXPECT_NE(text.find("\"0x80102000\""), std::string::npos);

  // A DMA into pages without executed code captures and clears nothing.
  dma(0x80160000, 0x1000, 0x55);
  overlay_capture_wait_pending();
  // The mark left at 0x102000 lies outside these pages, so it neither causes a second snapshot nor
  // gets cleared.
  EXPECT_EQ(read_lines(dir / "overlay_captures.addendum.jsonl").size(), 1u);
  EXPECT_EQ(count_bits(g_dirty_ram_exec_pc_bitmap, 65536), 1u);
}

TEST_F(AutocaptureTest, TickGatesAndActivityThresholds) {
  overlay_autocapture_tick();
  EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled");
  activate();
  overlay_autocapture_set_enabled(1);
  // Both measures are one short of their limits of 120 frames and 2,000 ms, so the tick must stop
  // at the interval gate.
  frame_count_restore(119);
  g_now_ms = 1999;
  overlay_autocapture_tick();
  EXPECT_STREQ(overlay_autocapture_gate_name(), "interval");
  // Now the frame limit alone is met, with the clock still at 1999. The tick takes its sample and
  // reports the deltas, but 127 dispatches are one too few to start a capture.
  frame_count_restore(120);
  g_dirty_window_dispatches += 127;
  g_dirty_ram_insns_run += 99999;
  overlay_autocapture_tick();
  EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
  uint64_t delta = 0;
  overlay_autocapture_get_status(nullptr, nullptr, &delta);
  EXPECT_EQ(delta, 127u);
  EXPECT_EQ(overlay_autocapture_last_insns_delta(), 99999u);
  int has_job = 0;
  overlay_autocapture_get_gates(nullptr, nullptr, &has_job, nullptr, nullptr, nullptr);
  EXPECT_EQ(has_job, 0) << "127 dispatches and 99,999 instructions stay below the gate";

  // Time alone reaches the interval: 2,000 ms later, 1 frame later.
  frame_count_restore(121);
  g_now_ms = 1999 + 2000;
  g_dirty_window_dispatches += 128;
  mark_exec(0x100000);
  overlay_autocapture_tick();
  overlay_autocapture_get_gates(nullptr, nullptr, &has_job, nullptr, nullptr, nullptr);
  EXPECT_EQ(has_job, 1) << "128 dispatches pass";
  EXPECT_EQ(count_bits(g_dirty_ram_exec_pc_bitmap, 65536), 0u) << "live marks cleared after the snapshot";
  wait_writer_done();
  // The join happens in a tick, and so does the request to the provider. The frame counter has not
  // moved since the capture started, hence the request at frame 121.
  overlay_autocapture_tick();
  EXPECT_STREQ(overlay_autocapture_gate_name(), "write-join");
  ASSERT_EQ(g_requests.size(), 1u);
  EXPECT_EQ(g_requests[0], 121u);
  uint64_t triggers = 0;
  overlay_autocapture_get_status(nullptr, &triggers, nullptr);
  EXPECT_EQ(triggers, 1u);
  EXPECT_NE(read_file(path).find("\"0x80100000\""), std::string::npos);
}

TEST_F(AutocaptureTest, FailedWritesAreRetriedAfterGrowingWaits) {
  activate();
  overlay_autocapture_set_enabled(1);
  { std::ofstream(dir / "plain") << "x"; }
  // "plain" is a regular file, so no file can be created beneath it and each write to this path
  // fails.
  ASSERT_EQ(overlay_capture_set_path((dir / "plain" / "c.json").c_str()), 1);
  frame(200);
  frame(200);
  frame(200);
  for (int i = 0; i < 120; ++i) frame(200);
  std::vector<uint64_t> starts;  // frames at which a (re)write started
  uint64_t last_retries = 0;
  for (int i = 0; i < 800 && starts.size() < 11; ++i) {
    // Letting the failed writer finish before the next tick makes the gaps depend on frames alone
    // and not on thread speed. The frames here add no dispatches, and the gate name filters the
    // list down to retries.
    wait_writer_done();
    frame();
    int state = 0;
    uint32_t retries = 0;
    overlay_autocapture_get_gates(nullptr, &state, nullptr, &retries, nullptr, nullptr);
    // A writer started on this frame is running (1) or, when it has already
    // failed, waiting to be joined (2).
    if (state != 0 && std::string(overlay_autocapture_gate_name()) == "write-retry") starts.push_back(frame_count());
    last_retries = retries;
  }
  ASSERT_GE(starts.size(), 11u);
  std::vector<uint64_t> waits;
  // The extra 1 is the joining frame: retries 13 frames apart give a wait of 12. The list starts
  // at 12 because the first recorded start is already a retry, so the wait of 6 lies before it.
  // Eleven failures would give 66, which the limit holds at 60.
  for (size_t i = 1; i < starts.size(); ++i) waits.push_back(starts[i] - starts[i - 1] - 1);
  // Each gap: one frame to join the failed writer, then 6 x count frames
  // (at most 60) until the retry.
  EXPECT_EQ(waits, (std::vector<uint64_t>{12, 18, 24, 30, 36, 42, 48, 54, 60, 60}));
  EXPECT_GE(last_retries, 10u);
  // The provider is asked only about a capture that reached the disk.
  EXPECT_TRUE(g_requests.empty());
}

TEST_F(AutocaptureTest, FutileRequestsBackOffUpTo64Times) {
  activate();
  overlay_autocapture_set_enabled(1);
  std::vector<uint64_t> write_frames;
  uint64_t futile_seen = 0;
  std::vector<uint64_t> futile_frames;
  // Eight futile requests need about 57,000 frames: 37,800 for the six growing waits and 19,200
  // for the seventh. The clock stands at 0 throughout, so the time mark cannot cut a wait short.
  for (uint64_t i = 0; i < 200000 && futile_frames.size() < 8; ++i) {
    frame(200);
    int state = 0;
    overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
    // A writer started on this frame is still running (1) or, when it was
    // quick, already done and waiting to be joined (2).
    if (state != 0) {
      write_frames.push_back(frame_count());
      wait_writer_done();
    }
    uint64_t futile = 0;
    overlay_autocapture_get_futility(nullptr, &futile);
    if (futile != futile_seen) {
      futile_seen = futile;
      futile_frames.push_back(frame_count());
    }
  }
  ASSERT_EQ(futile_frames.size(), 8u);
  EXPECT_EQ(g_requests.size(), 1u) << "the same capture is handed over once";
  uint32_t backoff = 0;
  overlay_autocapture_get_futility(&backoff, nullptr);
  EXPECT_EQ(backoff, 64u);
  // After each futile request the next write waits 300 x backoff frames,
  // taken at the first sample (every 120 frames) after that mark.
  std::vector<uint64_t> gaps;
  // Pairs each futile frame with the first write after it. The loop above stops at the eighth
  // futile request, so that one has no later write and at most seven gaps come out.
  for (uint64_t f : futile_frames) {
    for (uint64_t w : write_frames) {
      if (w > f) {
        gaps.push_back(w - f);
        break;
      }
    }
  }
  ASSERT_GE(gaps.size(), 6u);
  // These are 300 x 2, 4, 8, 16, 32 and 64 frames. The slack of 120 is one sampling interval,
  // since a write can start only at a sample.
  const uint64_t marks[] = {600, 1200, 2400, 4800, 9600, 19200};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_GE(gaps[i], marks[i]) << i;
    EXPECT_LT(gaps[i], marks[i] + 120) << i;
  }
  if (gaps.size() > 6) {
    EXPECT_GE(gaps[6], 19200u) << "the backoff stops at 64";
    EXPECT_LT(gaps[6], 19200u + 120);
  }
}

TEST_F(AutocaptureTest, FutileWaitEndsAtTheTimeMarkToo) {
  activate();
  overlay_autocapture_set_enabled(1);
  uint64_t futile = 0;
  for (int i = 0; i < 5000 && futile == 0; ++i) {
    frame(200);
    wait_writer_done();
    overlay_autocapture_get_futility(nullptr, &futile);
  }
  ASSERT_EQ(futile, 1u);
  const uint64_t f0 = frame_count();
  g_now_ms += 10000;  // the 10 s mark passes long before 600 frames
  // The next write starts: its writer is running (1) or already done (2).
  int state = 0;
  for (int i = 0; i < 200 && state == 0; ++i) {
    frame(200);
    overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
  }
  EXPECT_NE(state, 0);
  // By frames alone the first wait would last 600. With the time mark passed, the next sample is
  // enough, and that is at most 120 frames away.
  EXPECT_LT(frame_count() - f0, 200u);
}

TEST_F(AutocaptureTest, RefusedRequestsAreRetriedAfter6To24Frames) {
  activate();
  overlay_autocapture_set_enabled(1);
  // The provider now refuses each request, so the capture stays pending and is offered again.
  g_accept = 0;
  for (int i = 0; i < 2000 && g_requests.size() < 5; ++i) {
    frame(200);
    wait_writer_done();
  }
  ASSERT_EQ(g_requests.size(), 5u);
  std::vector<uint64_t> gaps;
  for (size_t i = 1; i < g_requests.size(); ++i) gaps.push_back(g_requests[i] - g_requests[i - 1]);
  // The wait grows by 6 frames per refusal. No joining frame is subtracted, unlike the gaps
  // between failed writes, because the file is already written and only the request is repeated.
  EXPECT_EQ(gaps, (std::vector<uint64_t>{6, 12, 18, 24}));
  int pending = 0;
  uint32_t attempts = 0;
  overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, &pending, &attempts);
  EXPECT_EQ(pending, 1);
  // The first request counts as an attempt too, so four gaps go with five attempts.
  EXPECT_EQ(attempts, 5u);
}

TEST_F(AutocaptureTest, PreserveQueueIsCappedWhileWritesFail) {
  activate();
  { std::ofstream(dir / "plain") << "x"; }
  ASSERT_EQ(overlay_capture_set_path((dir / "plain" / "c.json").c_str()), 1);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 12; ++i) {
    // A DMA over executed code clears its marks, so each round must mark again or there would be
    // nothing to preserve.
    mark_exec(0x100000);
    dma(0x80100000, 64, static_cast<uint8_t>(i));
    EXPECT_LE(overlay_capture_preserve_queue_length(), 8);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(overlay_capture_set_path(path.c_str()), 1);  // the queue drains quickly now
  size_t drops = 0;
  for (size_t at = err.find("dropped the oldest"); at != std::string::npos; at = err.find("dropped the oldest", at + 1))
    ++drops;
  // Twelve snapshots less a full queue of 8 leaves 4 over; the bound of 3 leaves room for one that
  // is out of the queue when the count is taken.
  EXPECT_GE(drops, 3u);
}

TEST_F(AutocaptureTest, SnapshotThatCannotBeWrittenIsDroppedAfterShutdownRetries) {
  activate();
  { std::ofstream(dir / "plain") << "x"; }
  ASSERT_EQ(overlay_capture_set_path((dir / "plain" / "c.json").c_str()), 1);
  mark_exec(0x100000);
  dma(0x80100000, 64, 1);
  testing::internal::CaptureStderr();
  // The path stays unwritable, so this wait can end only by giving the snapshot up. The empty
  // queue checked below shows that it does not keep the entry for later.
  overlay_capture_wait_pending();
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "velkarion: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n"),
            std::string::npos);
  EXPECT_EQ(overlay_capture_preserve_queue_length(), 0);
}

TEST_F(AutocaptureTest, ShutdownWritesTheFinalCapture) {
  activate();
  mark_exec(0x100000, true);
  // Auto-capture was not enabled and no tick ran, so the mark is still live when shutdown begins.
  // Because it was set as a dispatch mark too, it appears among the seeds, as the 0x80000000-based
  // address of 0x100000.
  overlay_autocapture_shutdown();
  overlay_capture_wait_pending();
  EXPECT_NE(overlay_capture_write_json(), 0u);
  EXPECT_NE(read_file(path).find("\"seeds\": [\"0x80100000\"]"), std::string::npos);
}
