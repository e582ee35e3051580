// The debug hooks: input overrides and the scripted route as a pad reader
// sees them, the dirty break, FMV quiet, the trace-range and PC-probe
// parsers, and the start-time switches read from the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/cpu_state.h"
#include "diag/debug_hooks.h"
#include "diag/debug_server_internal.h"
#include "diag/debug_trace.h"
#include "support/frame_count.h"

namespace {

TEST(DebugOverrides, PlainOverrideCountsItsFramesDown) {
  EXPECT_EQ(debug_server_get_input_override(), -1);
  EXPECT_EQ(debug_server_get_pad_type_override(), -1);
  EXPECT_EQ(debug_server_get_input_override_port2(), -1);
  debug_server_run_request(R"({"cmd":"press","buttons":"0xFFBF","frames":3})");
  EXPECT_EQ(debug_server_get_input_override(), 0xFFBF);
  EXPECT_EQ(debug_server_get_input_override(), 0xFFBF);
  EXPECT_EQ(debug_server_get_input_override(), 0xFFBF);
  EXPECT_EQ(debug_server_get_input_override(), -1);
  // Frames 0: until cleared.
  debug_server_run_request(R"({"cmd":"press","buttons":"0xFFFE","frames":0})");
  for (int i = 0; i < 10; ++i) EXPECT_EQ(debug_server_get_input_override(), 0xFFFE);
  debug_server_run_request(R"({"cmd":"clear_input"})");
  EXPECT_EQ(debug_server_get_input_override(), -1);
  // Port 2 counts its own frames.
  debug_server_run_request(R"({"cmd":"press","buttons":"0x1FFFE","port":2,"frames":1})");
  EXPECT_EQ(debug_server_get_input_override_port2(), 0xFFFE);
  EXPECT_EQ(debug_server_get_input_override_port2(), -1);
}

TEST(DebugOverrides, RouteStepsThenThePlainOverride) {
  frame_count_restore(10);
  debug_server_run_request(R"({"cmd":"input_route_append","frames":2,"buttons":"0xAAAA"})");
  debug_server_run_request(R"({"cmd":"input_route_append","frames":1,"buttons":"0xBBBB"})");
  // A start frame in the future: the plain override (none) until then.
  EXPECT_EQ(debug_server_run_request(R"({"cmd":"input_route_start","at_frame":12})"),
            "{\"id\":0,\"ok\":true,\"steps\":2,\"start_frame\":12}\n\n");
  debug_server_run_request(R"({"cmd":"set_input","buttons":"0xCCCC"})");
  EXPECT_EQ(debug_server_get_input_override(), 0xCCCC);
  frame_count_restore(12);
  EXPECT_EQ(debug_server_get_input_override(), 0xAAAA);
  EXPECT_EQ(debug_server_get_input_override(), 0xAAAA);
  EXPECT_EQ(debug_server_get_input_override(), 0xBBBB);
  EXPECT_EQ(debug_server_get_input_override(), 0xCCCC);
  EXPECT_EQ(debug_server_run_request(R"({"cmd":"input_route_status"})"),
            "{\"id\":0,\"ok\":true,\"active\":false,\"steps\":2,\"index\":2,\"remaining\":0}\n\n");
}

TEST(DebugOverrides, InputCommandsRefuseAndClamp) {
  EXPECT_EQ(debug_server_run_request(R"({"cmd":"set_input","buttons":"0xFFBF","pad_type":3})"),
            "{\"id\":0,\"ok\":false,\"error\":\"pad_type must be -1 (automatic), 0, 1, or 2\"}\n");
  EXPECT_EQ(debug_server_get_input_override(), -1);
  EXPECT_EQ(debug_server_run_request(R"({"cmd":"set_input","id":4})"),
            "{\"id\":4,\"ok\":false,\"error\":\"missing buttons\"}\n");
  // A bare decimal is the number meant; quoted text is hexadecimal.
  debug_server_run_request(R"({"cmd":"set_input","buttons":65471})");
  EXPECT_EQ(debug_server_get_input_override(), 0xFFBF);
  uint8_t axes[4];
  EXPECT_EQ(debug_server_get_axis_override(axes), 0);
  debug_server_run_request(R"({"cmd":"set_input","buttons":"65471","lx":300,"ly":-7})");
  EXPECT_EQ(debug_server_get_input_override(), 0x65471);
  ASSERT_EQ(debug_server_get_axis_override(axes), 1);
  EXPECT_EQ(axes[0], 255);
  EXPECT_EQ(axes[1], 0x80);
  int lt = 0, rt = 0;
  EXPECT_EQ(debug_server_get_trigger_override(&lt, &rt), 0);
  debug_server_run_request(R"({"cmd":"set_input","layer":"host","buttons":"0xFFF0","lt":999})");
  uint16_t hb = 0;
  uint8_t hlt = 0;
  ASSERT_EQ(debug_server_get_host_pad(&hb, nullptr, &hlt, nullptr), 1);
  EXPECT_EQ(hb, 0xFFF0);
  EXPECT_EQ(hlt, 255);
  for (int i = 0; i < 4096; ++i) debug_server_run_request(R"({"cmd":"input_route_append","frames":1,"buttons":1})");
  EXPECT_EQ(debug_server_run_request(R"({"cmd":"input_route_append","frames":1,"buttons":1})"),
            "{\"id\":0,\"ok\":false,\"error\":\"input route is full\"}\n");
  EXPECT_EQ(debug_server_run_request(R"({"cmd":"input_route_append","frames":0,"buttons":1})"),
            "{\"id\":0,\"ok\":false,\"error\":\"frames must be positive\"}\n");
}

TEST(DebugDirtyBreak, CatchesOnceWithTheRegisters) {
  EXPECT_EQ(debug_server_run_request(R"({"cmd":"dirty_break_range","lo":"80010000","hi":"0x80010000"})"),
            "{\"id\":0,\"ok\":false,\"error\":\"invalid range\"}\n");
  EXPECT_EQ(debug_server_run_request(R"({"cmd":"dirty_break_range","lo":"0x80010000","hi":"80020000"})"),
            "{\"id\":0,\"ok\":true,\"active\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\"}\n");
  CPUState cpu{};
  cpu.gpr[31] = 0x80011234u;
  cpu.gpr[4] = 0x2A;
  cpu.gpr[29] = 0x801FFF00u;
  frame_count_restore(77);
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x8000FFFCu, &cpu), 0);
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010008u, &cpu), 1);
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010008u, &cpu), 0);  // disarmed by the catch
  const std::string state = debug_server_run_request(R"({"cmd":"dirty_break_state","id":3})");
  EXPECT_EQ(state,
            "{\"id\":3,\"ok\":true,\"active\":false,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"hits\":1,"
            "\"target\":\"0x80010008\",\"ra\":\"0x80011234\",\"a0\":\"0x0000002A\",\"a1\":\"0x00000000\","
            "\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"sp\":\"0x801FFF00\",\"frame\":77,\"paused\":false}\n");
}

TEST(DebugFmvQuiet, FollowsItsSwitch) {
  setenv("PSX_DEBUG_FMV_QUIET", "0", 1);
  EXPECT_EQ(debug_server_set_fmv_quiet(1), 0);
  EXPECT_EQ(debug_server_check_watchpoints(), 0);
}

TEST(DebugFmvQuiet, OnByDefault) {
  unsetenv("PSX_DEBUG_FMV_QUIET");
  EXPECT_EQ(debug_server_set_fmv_quiet(1), 1);
  EXPECT_EQ(debug_server_fmv_quiet(), 1);
  EXPECT_EQ(debug_server_set_fmv_quiet(0), 0);
}

TEST(DebugTraceRanges, ParseTable) {
  DebugTraceRange r[4];
  EXPECT_EQ(psx_debug_parse_trace_ranges("", r, 4), 0);
  EXPECT_EQ(psx_debug_parse_trace_ranges("  \t", r, 4), 0);
  ASSERT_EQ(psx_debug_parse_trace_ranges("0x80010000,0x80020000; 0x1F801800 , 0x1F801810", r, 4), 2);
  EXPECT_EQ(r[0].lo, 0x00010000u);
  EXPECT_EQ(r[0].hi, 0x00020000u);
  EXPECT_EQ(r[1].lo, 0x1F801800u);
  EXPECT_EQ(r[1].hi, 0x1F801810u);
  EXPECT_EQ(psx_debug_parse_trace_ranges("1,2;", r, 4), -1);
  EXPECT_EQ(psx_debug_parse_trace_ranges("0x80000010,0x00000010", r, 4), -1);  // equal once masked
  EXPECT_EQ(psx_debug_parse_trace_ranges("1,2;3,4;5,6", r, 2), -2);
  for (const char* bad : {"1 2", "-1,2", "1,x", "1,0x100000000", "1,2 3,4", ",", "1,"}) {
    EXPECT_EQ(psx_debug_parse_trace_ranges(bad, r, 4), -1) << bad;
  }
}

TEST(DebugProbes, ListsAddEachAddressOnceUpToSixteen) {
  debug_probes_clear();
  pc_probe_parse_list("0x80044580, 0x80044580 0x44580");
  EXPECT_EQ(g_dbg_probes.count, 1);
  EXPECT_EQ(g_dbg_probes.pcs[0], 0x44580u);
  std::string list;
  for (int i = 1; i <= 17; ++i) list += std::to_string(0x1000 * i) + ",";
  pc_probe_parse_list(list.c_str());
  EXPECT_EQ(g_dbg_probes.count, 16);
  debug_probes_clear();
  pc_probe_arm_qv_intro_depth_defaults();
  EXPECT_EQ(g_dbg_probes.count, 9);
  pc_probe_arm_qv_intro_defaults();  // shares 0x44580 and 0x44DA4
  EXPECT_EQ(g_dbg_probes.count, 16);
}

TEST(DebugStartVariables, PadTypeReadWatchProbesAndCycleWatch) {
  setenv("PSX_DEBUG_INITIAL_PAD_TYPE", "0x1", 1);
  setenv("PSX_READ_WATCH", "0x100,0x200", 1);
  setenv("PSX_QV_INTRO_PROBE", "2", 1);
  setenv("PSX_PC_PROBE", "0x80099990", 1);
  setenv("PSX_CYC_WATCH", "0x80012345-0x80012400", 1);
  setenv("PSX_CYC_WATCH_N", "5000", 1);
  testing::internal::CaptureStdout();
  debug_hooks_start_from_env();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("velkarion: debug cold-boot pad type=1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("velkarion: pc_probe armed (9 pcs)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("velkarion: cyc_watch armed from boot pc=0x80012345 end=0x80012400 n=1024\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(debug_server_get_pad_type_override(), 1);
  EXPECT_EQ(debug_server_get_input_override(), 0xFFFF);
  EXPECT_EQ(g_ram_read_watch_active, 1);
  EXPECT_EQ(g_dbg_rwatch.lo, 0x100u);
  EXPECT_EQ(g_dbg_rwatch.hi, 0x200u);
  EXPECT_EQ(g_dbg_cyc.anchor_phys, 0x00012345u);
}

TEST(DebugStartVariables, RefusedValuesChangeNothing) {
  setenv("PSX_DEBUG_INITIAL_PAD_TYPE", "3", 1);
  setenv("PSX_READ_WATCH", "0x200,0x100", 1);
  unsetenv("PSX_QV_INTRO_PROBE");
  unsetenv("PSX_PC_PROBE");
  unsetenv("PSX_CYC_WATCH");
  testing::internal::CaptureStderr();
  debug_hooks_start_from_env();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "velkarion: invalid PSX_DEBUG_INITIAL_PAD_TYPE='3' (expected 0, 1, or 2)\n");
  EXPECT_EQ(debug_server_get_pad_type_override(), -1);
  EXPECT_EQ(debug_server_get_input_override(), -1);
  EXPECT_EQ(g_ram_read_watch_active, 0);
  EXPECT_EQ(g_dbg_rwatch.lo, 0u);
  EXPECT_EQ(g_dbg_rwatch.hi, 0u);
  EXPECT_EQ(g_dbg_cyc.armed, 0);
}

}  // namespace

namespace {

TEST(DebugStartVariables, FunctionFilter) {
  const struct {
    const char* value;
    int active;
    uint32_t lo, hi;
  } cases[] = {
      {"0x80010000-0x80020000", 1, 0x80010000u, 0x80020000u},
      {"100 ; 200", 1, 100, 200},
      {"0x10:\t0x20", 1, 0x10, 0x20},
      {"0x20-0x10", 0, 0, 0xFFFFFFFFu},
      {"0x10 0x20", 0, 0, 0xFFFFFFFFu},
      {"x-1", 0, 0, 0xFFFFFFFFu},
      {"1-", 0, 0, 0xFFFFFFFFu},
      {"0x1FFFFFFFF-0x2FFFFFFFF", 0, 0, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    setenv("PSX_FN_FILTER", c.value, 1);
    debug_fn_filter_start_from_env();
    EXPECT_EQ(g_dbg_fn_filter.active, c.active) << c.value;
    EXPECT_EQ(g_dbg_fn_filter.lo, c.lo) << c.value;
    EXPECT_EQ(g_dbg_fn_filter.hi, c.hi) << c.value;
  }
  unsetenv("PSX_FN_FILTER");
}

}  // namespace

namespace {

TEST(DebugReadWatch, CountsReadsInItsRangeOnTheRecordedFrame) {
  g_dbg_rwatch.lo = 0x100;
  g_dbg_rwatch.hi = 0x200;
  g_dbg_rwatch.record_frame = -1;
  frame_count_restore(5);
  debug_server_trace_ram_read_watch(0x150, 1);
  EXPECT_EQ(g_dbg_rwatch.records, 0u);  // no frame chosen
  g_dbg_rwatch.record_frame = 5;
  debug_server_trace_ram_read_watch(0x150, 1);
  debug_server_trace_ram_read_watch(0x1FF, 1);
  debug_server_trace_ram_read_watch(0x200, 1);  // the end is outside
  debug_server_trace_ram_read_watch(0xFF, 1);
  EXPECT_EQ(g_dbg_rwatch.records, 2u);
  frame_count_restore(6);
  debug_server_trace_ram_read_watch(0x150, 1);
  EXPECT_EQ(g_dbg_rwatch.records, 2u);
  g_dbg_rwatch.record_frame = 6;
  g_dbg_rwatch.records = kDebugReadWatchMax;
  debug_server_trace_ram_read_watch(0x150, 1);
  EXPECT_EQ(g_dbg_rwatch.overflow, 1u);
}

}  // namespace

#include "diag/debug_records.h"

namespace {

TEST(DebugRecords, BiosCallsAreRingedAndCountedByPair) {
  g_debug_current_func_addr = 0x80012340u;
  frame_count_restore(12);
  psx_bioscall_record(0xA0, 0x3F, 0xBFC01000u, 1, 2, 3, 4, 0x80010010u);
  psx_bioscall_record(0xA0, 0x3F, 0xBFC01000u, 5, 6, 7, 8, 0x80010020u);
  EXPECT_EQ(s_bioscall_seq, 2u);
  EXPECT_EQ(s_bioscall_ring[1].a0, 5u);
  EXPECT_EQ(s_bioscall_ring[1].current_func, 0x80012340u);
  EXPECT_EQ(s_bioscall_ring[1].frame, 12u);
  EXPECT_EQ(s_bioscall_unique_count, 1u);
  const uint16_t home = uint16_t(uint16_t((0xA0u >> 2) ^ uint16_t(0x3Fu * 433u)) % 2048);
  EXPECT_EQ(s_bioscall_unique[home].count, 2u);
  // A pair with the same home slot takes the next one.
  uint32_t other = 0;
  for (uint32_t i = 0; i < 65536; ++i) {
    if (uint16_t(uint16_t((0xB0u >> 2) ^ uint16_t(i * 433u)) % 2048) == home) {
      other = i;
      break;
    }
  }
  psx_bioscall_record(0xB0, other, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(s_bioscall_unique_count, 2u);
  EXPECT_EQ(s_bioscall_unique[(home + 1) % 2048].table, 0xB0u);
  EXPECT_EQ(s_bioscall_unique[(home + 1) % 2048].index, other);
}

SioCardTxn s_txn;
void emit_txn(int, const char*) { emit_card_txn_json(&s_txn, 0); }
void emit_live(int, const char*) { emit_card_txn_json(&s_txn, 1); }

TEST(DebugRecords, CardTransactionPieces) {
  s_txn = SioCardTxn{};
  s_txn.seq = 3;
  s_txn.command = 0x52;
  s_txn.sector = 0x3F;
  s_txn.end_reason = 1;
  EXPECT_EQ(debug_server_run_handler(emit_txn, 0),
            "{\"txn_seq\":3,\"slot\":0,\"cmd\":\"0x52\",\"sector\":\"0x003F\",\"bytes\":0,\"acks\":0,"
            "\"start_byte_seq\":0,\"end_byte_seq\":0,\"start_func\":\"0x00000000\",\"end_func\":\"0x00000000\","
            "\"end_reason\":\"success\",\"terminal_state\":0,\"live\":false,\"tx\":[\n],\"rx\":[\n]}\n");
  s_txn.byte_count = 2;
  s_txn.sent[0] = 0x81;
  s_txn.sent[1] = 0x52;
  s_txn.received[1] = 0x5A;
  s_txn.end_reason = 9;
  const std::string r = debug_server_run_handler(emit_live, 0);
  EXPECT_NE(r.find("\"end_reason\":\"unknown\""), std::string::npos);
  EXPECT_NE(r.find("\"live\":true,\"tx\":[\n\"0x81\"\n,\n\"0x52\"\n],\"rx\":[\n\"0x00\"\n,\n\"0x5A\"\n]}\n"),
            std::string::npos)
      << r;
}

}  // namespace
