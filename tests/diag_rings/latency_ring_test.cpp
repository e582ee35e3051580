// The latency ring's statistics and raw list, marks from another thread,
// and the input trace switched by PSX_INPUT_TRACE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "diag/latency_ring.h"
#include "tests/diag_rings/ring_test_util.h"

using ring_test::count;
using ring_test::number;
using ring_test::run;

namespace {

// Drives the latency ring and the input trace through their C entry points and checks the JSON
// replies of the latency command or the text captured from stdout. A ring test opens a frame with
// latency_ring_frame_begin, marks stages on it and then reads the statistics or the raw list. The
// two parts are linked, since a stage 3 mark on an open frame also counts as a swap end for the
// input trace. Frame numbers and counts are compared as absolute values, so the tests need a ring
// and a trace that start out fresh.
TEST(LatencyRing, MarksBeforeTheFirstFrameDoNothing) {
  latency_ring_mark(1);
  latency_ring_mark(2);
  latency_ring_mark(3);
  latency_ring_restamp_input();
  const std::string r = run(R"({"cmd":"latency","id":1,"raw":1})");
  EXPECT_EQ(r, "{\"id\":1,\"ok\":true,\"summary\":{\"backend\":\"?\",\"present_mode\":1,\"frames\":0,"
               "\"frame_period\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0},"
               "\"input_to_swap\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0},"
               "\"swap_block\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0},"
               "\"input_to_paced\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0}},"
               "\"frames\":[]}\n");
}

TEST(LatencyRing, FrameWithoutSwapCountsOnlyForThePeriod) {
  // The reply shows the first 15 characters, "a-very-long-bac", and the null call that follows
  // leaves that name in place.
  latency_ring_set_backend("a-very-long-backend-name");
  latency_ring_set_backend(nullptr);
  latency_ring_set_present_mode(0);
  for (int i = 0; i < 4; ++i) {
    latency_ring_frame_begin();
    latency_ring_mark(1);
    if (i != 2) {
      latency_ring_mark(2);
      latency_ring_mark(3);
    }
    latency_ring_mark(4);  // not a stage
  }
  const std::string r = run(R"({"cmd":"latency","id":2,"raw":1,"count":2})");
  EXPECT_NE(r.find("\"backend\":\"a-very-long-bac\",\"present_mode\":0,\"frames\":4,"), std::string::npos) << r;
  // The four statistics blocks each have their own "n", so the reply is cut at the block's name
  // before the key is looked up. A missing block makes find return npos, and substr then throws
  // instead of yielding a wrong number.
  const auto n_of = [&](const char* stat) {
    const size_t at = r.find(stat);
    return number(r.substr(at), "n");
  };
  // Four frame starts have three gaps between them. The two swap statistics also come to 3, but
  // because frame 2 has no swap marks, while its stage 1 mark still counts for input_to_paced.
  EXPECT_EQ(n_of("frame_period"), 3);
  EXPECT_EQ(n_of("input_to_swap"), 3);
  EXPECT_EQ(n_of("swap_block"), 3);
  EXPECT_EQ(n_of("input_to_paced"), 4);
  // The raw list: frames 2 and 3, relative to frame 2's input; frame 2 never swapped.
  EXPECT_NE(r.find("\"frames\":[{\"f\":2,\"input\":0.0,\"paced\":"), std::string::npos) << r;
  EXPECT_NE(r.find("\"swap_begin\":-1.0,\"swap_end\":-1.0},{\"f\":3,"), std::string::npos) << r;
}

TEST(LatencyRing, WindowAndRawListAfterWrap) {
  // The oldest frame left is 904, and 5000 - 904 = 4096 frames remain, which gives 4095 periods.
  // "frames" still reports all 5000 that were begun.
  for (int i = 0; i < 5000; ++i) latency_ring_frame_begin();
  std::string r = run(R"({"cmd":"latency","window":5000})");
  EXPECT_EQ(number(r, "frames"), 5000);
  EXPECT_EQ(number(r.substr(r.find("frame_period")), "n"), 4095);  // frame 904's predecessor is gone
  // An entry takes at least the 21 characters of {"f":904,"input":0.0, so 4096 of them cannot fit
  // in 16384 bytes. The dump must stop early, yet still close the list with a bracket and return a
  // length below the buffer size.
  char buf[16384];
  const int n = latency_ring_dump_json(buf, sizeof buf, 4200);
  const std::string list(buf, size_t(n));
  EXPECT_EQ(list.rfind("[{\"f\":904,\"input\":0.0,", 0), 0u) << list.substr(0, 60);
  EXPECT_EQ(list.back(), ']');
  EXPECT_LT(n, int(sizeof buf));
}

TEST(LatencyRing, SwapMarksFromASecondThreadLandInTheNewestFrame) {
  for (int i = 0; i < 50; ++i) {
    latency_ring_frame_begin();
    latency_ring_mark(1);
    std::thread render([] {
      latency_ring_mark(2);
      latency_ring_mark(3);
    });
    // Joining before the next frame begins keeps both marks in this frame; a late mark would land
    // in the following one and upset the two counts of 50.
    render.join();
  }
  const std::string r = run(R"({"cmd":"latency"})");
  EXPECT_EQ(number(r.substr(r.find("swap_block")), "n"), 50);
  EXPECT_EQ(number(r.substr(r.find("input_to_swap")), "n"), 50);
}

TEST(InputTrace, YesDoesNotSwitchItOn) {
  setenv("PSX_INPUT_TRACE", "yes", 1);
  testing::internal::CaptureStdout();
  input_trace_touch(1000);
  input_trace_sampled(0xFFFE);
  for (int i = 0; i < 8; ++i) input_trace_swap_end();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(InputTrace, OnePressLineThenATimingLineEightSwapsLater) {
  setenv("PSX_INPUT_TRACE", "1", 1);
  testing::internal::CaptureStdout();
  input_trace_sampled(0xFFFF);
  input_trace_touch(2000000);
  input_trace_sampled(0xFFFF);  // nothing new yet
  // Pad bits are low when pressed: 0xBFFE inverted is 0x4001, the value the press line prints.
  input_trace_sampled(0xBFFE);  // X and select pressed
  input_trace_touch(5);         // ignored while a press is followed
  // No frame has begun, so these marks do nothing and only the direct calls count, seven in all.
  // If the marks counted too, the timing line would already appear in the partial output.
  for (int i = 0; i < 7; ++i) latency_ring_mark(3), input_trace_swap_end();
  const std::string partial = testing::internal::GetCapturedStdout();
  EXPECT_EQ(partial, "input-trace press bits=4001\n");
  testing::internal::CaptureStdout();
  latency_ring_frame_begin();
  latency_ring_mark(3);  // the eighth swap end (the first seven went straight in)
  const std::string line = testing::internal::GetCapturedStdout();
  EXPECT_EQ(line.rfind("input-trace queued=", 0), 0u) << line;
  // The 2000000 passed to input_trace_touch reads back as 2.0 ms, so it is in nanoseconds. "cycles
  // 2" matches the two samples taken after the touch; the one before it is not counted.
  EXPECT_NE(line.find(" handled+2.0ms sio+"), std::string::npos) << line;
  EXPECT_NE(line.find("(cycles 2) swaps_after_sio_ms"), std::string::npos) << line;
  EXPECT_EQ(count(line, " swap_ns"), 1u);
  EXPECT_EQ(line.back(), '\n');
  // Back to idle: the next event starts a new trace.
  testing::internal::CaptureStdout();
  input_trace_touch(0);
  input_trace_sampled(0xFFFF);
  input_trace_sampled(0xFFFD);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "input-trace press bits=0002\n");
}

TEST(InputTrace, GivesUpAfterThirtySamplesWithoutAPress) {
  setenv("PSX_INPUT_TRACE", "1", 1);
  testing::internal::CaptureStdout();
  input_trace_touch(0);
  // The 31 samples take the trace past its limit of thirty, so the press that follows prints no
  // line.
  for (int i = 0; i < 31; ++i) input_trace_sampled(0xFFFF);
  input_trace_sampled(0xFFFE);  // idle again: not followed
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
