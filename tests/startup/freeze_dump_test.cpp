// The fatal freeze dump: its whole text for a known machine state, its file
// name and backend, the once-per-process rule, the trace sections and the
// rate limit for dumps of non-fatal wedges.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_dispatch.h"
#include "core/psx_generated.h"
#include "diag/debug_link.h"
#include "diag/debug_trace.h"
#include "diag/freeze_dump_policy.h"
#include "diag/freeze_dump_sections.h"
#include "diag/freeze_heartbeat.h"
#include "interp/dirty_ram_interp.h"
#include "support/frame_count.h"
#include "tests/startup/report_text.h"
#include "tests/support/work_dir.h"

namespace fs = std::filesystem;

namespace {

// Directory order is unspecified, so callers check the size first and index only a single result.
std::vector<std::string> dumps_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

using report_text::hex_run;
using report_text::zeros;

// What a provider writes, captured through a memory stream.
std::string capture(void (*provider)(FILE*, unsigned), unsigned cap) {
  // The stream allocates the buffer, and text and size are final only after fclose. The bytes are
  // copied by length, then the buffer is freed here because it belongs to the caller.
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  provider(f, cap);
  std::fclose(f);
  std::string out(text, size);
  std::free(text);
  return out;
}

// Fills the machine globals with distinct values and compares the entire file, so a changed field,
// order or separator shows up. As a process writes one fatal dump only, this test and the others
// that expect a file each need a process of their own.
TEST(FreezeDump, WholeTextForAKnownMachine) {
  work_dir::ScopedWorkDir dir;
  CPUState cpu{};
  cpu.pc = 0x80012340;
  cpu.hi = 0x12345678;
  cpu.lo = 0x9ABCDEF0;
  cpu.cop0[PSX_COP0_SR] = 0x00000400;
  cpu.cop0[PSX_COP0_CAUSE] = 0x00000800;
  cpu.cop0[PSX_COP0_EPC] = 0x80012000;
  // Each register gets a different value, so a swapped pair in the gpr list would be noticed.
  // Register 0 stays zero.
  for (uint32_t i = 1; i < 32; ++i) cpu.gpr[i] = 0x100 + i;
  // The s0 peek starts 0x10 below the register: 0x80030010 gives the window at 0x80030000, where
  // the 48 counting bytes are placed below.
  cpu.gpr[16] = 0x80030010;
  // The ra peek covers 64 bytes from 0x20 below the register, so 0x80010108 gives 0x800100E8. The
  // instruction stored at 0x80010100, 8 bytes before ra, therefore appears after 24 zero bytes,
  // with its bytes in little-endian order as 03004010.
  cpu.gpr[31] = 0x80010108;
  debug_server_set_cpu(&cpu);
  const uint32_t beq = 0x10400003;  // not a call: no jal_target window
  std::memcpy(g_psx_ram + 0x10100, &beq, 4);
  for (int i = 0; i < 48; ++i) g_psx_ram[0x30000 + i] = uint8_t(0x40 + i);
  std::memcpy(g_psx_ram + 0x165000, "OVL!", 4);
  // This is the last scratchpad byte, which proves that all 1024 are dumped: 1023 zeros, then 5a.
  memory_get_scratchpad_ptr()[0x3FF] = 0x5A;

  frame_count_restore(77);
  psx_cycle_count = 123456789;
  g_debug_current_func_addr = 0x80010000;
  g_debug_last_store_pc = 0x80010044;
  i_stat = 0x00000005;
  i_mask = 0x0000000D;
  g_dirty_ram_blocks_run = 11;
  g_dirty_ram_insns_run = 222;
  g_dirty_pump_max_gap_insns = 33;
  g_dirty_pump_count = 4;
  g_psx_bail_first = 1;
  g_psx_bail_resolved = 2;
  g_psx_bail_flattened = 3;
  // The counter holds the next sequence number, so it must be one above the entry's own 4.
  // Otherwise the dirty_block section would come out empty.
  g_dirty_ram_block_log_seq = 5;
  g_dirty_ram_block_log = {4, 0x80040000, 0x80010108, 1, 2, 3, 4, 5, 6, 7, 0x801FFF00, 76};
  // The name goes into both the file name and the backend field, so it has to be set before the
  // dump.
  freeze_heartbeat_start("golden");

  freeze_heartbeat_fatal_dump("the reason is not part of the dump");
  const std::vector<std::string> names = dumps_in(dir.path());
  ASSERT_EQ(names.size(), 1u);
  ASSERT_THAT(names[0], testing::MatchesRegex("psx_freeze_dump_golden_[0-9]+_0\\.json"));
  const size_t lead = std::string("psx_freeze_dump_golden_").size();
  // The time is cut out of the file name, between the backend prefix and the _0.json ending, and
  // put into the expected text. The test thus needs no fixed clock, and it also checks that name
  // and content carry the same second.
  const std::string epoch = names[0].substr(lead, names[0].size() - lead - std::string("_0.json").size());

  const std::string gpr = report_text::gpr_list(cpu.gpr);
  // Two of the cpu fields are derived: sr 0x00000400 has bit 10 set and bit 0 clear, which gives
  // im2 1 and iec 0. Trace sections with nothing recorded still appear as empty arrays, so a
  // reader can rely on the keys.
  const std::string expected =
      "{\n"
      "  \"backend\":\"golden\",\n"
      "  \"wall_clock_epoch\":" + epoch + ",\n"
      "  \"frame_count\":77,\n"
      "  \"psx_cycle_count\":123456789,\n"
      "  \"current_func\":\"0x80010000\",\n"
      "  \"last_store_pc\":\"0x80010044\",\n"
      "  \"total_checks\":0,\n"
      "  \"dispatch_count\":0,\n"
      "  \"in_exception\":0,\n"
      "  \"exception_entries\":0,\n"
      "  \"exception_reentry_blocks\":0,\n"
      "  \"sio_stat\":\"0x0000\",\n"
      "  \"sio_ctrl\":\"0x0000\",\n"
      "  \"sio_card_active\":0,\n"
      "  \"i_stat\":\"0x00000005\",\n"
      "  \"i_mask\":\"0x0000000D\",\n"
      "  \"mc_max_state\":0,\n"
      "  \"tx_writes\":0,\n"
      "  \"dirty_ram_blocks\":11,\n"
      "  \"dirty_ram_insns\":222,\n"
      "  \"dirty_pump_max_gap_insns\":33,\n"
      "  \"dirty_pump_count\":4,\n"
      "  \"tcp_send_stall_ms\":0,\n"
      "  \"tcp_clients_dropped\":0,\n"
      "  \"bail_first\":1,\n"
      "  \"bail_resolved\":2,\n"
      "  \"bail_flattened\":3,\n"
      "  \"bail_anomaly\":0,\n"
      "  \"present_slow_count\":0,\n"
      "  \"present_vsync_disabled\":0,\n"
      "  \"wedge_kind\":4,\n"
      "  \"wedge_kind_name\":\"fatal\",\n"
      "  \"caps\":{\"wtrace_all\":262144,\"wtrace\":65536,\"frames\":3600,\"sio_pc\":65536,\"thread\":65536,"
      "\"restore\":65536,\"fn_entry\":65536,\"dirty_block\":262144},\n"
      "  \"heartbeat_ring\":[\n"
      "  ],\n"
      "  \"wtrace_all\":[],\n"
      "  \"wtrace\":[],\n"
      "  \"frame_history\":[],\n"
      "  \"sio_pc_trace\":[],\n"
      "  \"thread_trace\":[],\n"
      "  \"restore_trace\":[],\n"
      "  \"fn_entry\":[],\n"
      "  \"dirty_block\":[{\"seq\":4,\"target\":\"0x80040000\",\"ra\":\"0x80010108\",\"a0\":\"0x00000001\","
      "\"a1\":\"0x00000002\",\"a2\":\"0x00000003\",\"a3\":\"0x00000004\",\"t0\":\"0x00000005\",\"t1\":\"0x00000006\","
      "\"sp\":\"0x801FFF00\",\"frame\":76}],\n"
      "  \"main_stack\":[]\n"
      ",\n"
      "  \"cpu\":{\"pc\":\"0x80012340\",\"hi\":\"0x12345678\",\"lo\":\"0x9ABCDEF0\",\"sr\":\"0x00000400\","
      "\"cause\":\"0x00000800\",\"epc\":\"0x80012000\",\"iec\":0,\"im2\":1,\"gpr\":[" + gpr + "]},\n"
      "  \"scratchpad\":\"" + zeros(1023) + "5a\",\n"
      "  \"ram_peeks\":{"
      "\"ra\":{\"addr\":\"0x800100E8\",\"len\":64,\"hex\":\"" + zeros(24) + "03004010" + zeros(36) + "\"},"
      "\"s0\":{\"addr\":\"0x80030000\",\"len\":48,\"hex\":\"" + hex_run(0x40, 48) + "\"},"
      "\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"},"
      "\"overlay_80165000\":{\"addr\":\"0x80165000\",\"len\":64,\"hex\":\"4f564c21" + zeros(60) + "\"}}\n"
      "}\n";
  EXPECT_EQ(work_dir::read_file(names[0]), expected);
}

// Runs without freeze_heartbeat_start, so the name shows the default backend, psx-runtime.
TEST(FreezeDump, WrittenOncePerProcess) {
  work_dir::ScopedWorkDir dir;
  freeze_heartbeat_fatal_dump("first");
  const std::vector<std::string> first = dumps_in(dir.path());
  ASSERT_EQ(first.size(), 1u);
  EXPECT_THAT(first[0], testing::MatchesRegex("psx_freeze_dump_psx-runtime_[0-9]+_0\\.json"));
  // Deleting the first dump shows that the rule is kept in process state and does not depend on
  // the file still existing.
  fs::remove(dir.path() / first[0]);
  freeze_heartbeat_fatal_dump("second");
  EXPECT_TRUE(dumps_in(dir.path()).empty());
}

// No CPU is registered here, and the null reason must be accepted too. The dump keeps its full
// shape, with zeros in place of registers.
TEST(FreezeDump, WithoutCpuRecordEverythingIsZero) {
  work_dir::ScopedWorkDir dir;
  freeze_heartbeat_fatal_dump(nullptr);
  const std::vector<std::string> names = dumps_in(dir.path());
  ASSERT_EQ(names.size(), 1u);
  const std::string dump = work_dir::read_file(names[0]);
  EXPECT_NE(dump.find("  \"cpu\":{\"pc\":\"0x00000000\",\"hi\":\"0x00000000\",\"lo\":\"0x00000000\",\"sr\":"
                      "\"0x00000000\",\"cause\":\"0x00000000\",\"epc\":\"0x00000000\",\"iec\":0,\"im2\":0,\"gpr\":["),
            std::string::npos);
  // With ra at 0, subtracting the 0x20 lead would wrap below zero. The window starts at address 0
  // instead and keeps its full length, and the s0 window behaves the same way.
  EXPECT_NE(dump.find("\"ra\":{\"addr\":\"0x00000000\",\"len\":64,"), std::string::npos);
  EXPECT_NE(dump.find("\"s0\":{\"addr\":\"0x00000000\",\"len\":48,"), std::string::npos);
}

// The 31 characters kept here are the 26 letters and the digits 0 to 4. The cut name must be the
// same in the file name and in the backend field.
TEST(FreezeDump, BackendNameKeepsItsFirst31Characters) {
  work_dir::ScopedWorkDir dir;
  const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  freeze_heartbeat_start(forty.c_str());
  freeze_heartbeat_start("");       // keeps the previous name
  freeze_heartbeat_start(nullptr);  // as does null
  freeze_heartbeat_fatal_dump("x");
  const std::vector<std::string> names = dumps_in(dir.path());
  ASSERT_EQ(names.size(), 1u);
  const std::string cut = forty.substr(0, 31);
  EXPECT_EQ(names[0].rfind("psx_freeze_dump_" + cut + "_", 0), 0u) << names[0];
  EXPECT_NE(work_dir::read_file(names[0]).find("  \"backend\":\"" + cut + "\",\n"), std::string::npos);
}

TEST(FreezeDump, MissingWorkingDirectoryIsSkippedQuietly) {
  work_dir::ScopedWorkDir dir;
  fs::create_directory("gone");
  fs::current_path("gone");
  // On a POSIX system the current directory can be removed while the process is in it; creating a
  // file by relative name then fails. The test passes if the dump call simply returns.
  fs::remove(dir.path() / "gone");
  freeze_heartbeat_fatal_dump("x");
  // Go back to a directory that exists before listing files and before the scoped work directory
  // is torn down.
  fs::current_path(dir.path());
  EXPECT_TRUE(dumps_in(dir.path()).empty());
}

TEST(FreezeDumpPath, Format) {
  char buf[128];
  // The result is 1 when the whole path fits and 0 otherwise.
  ASSERT_EQ(freeze_dump_format_path(buf, sizeof buf, "psx-runtime", 1700000000LL, 0), 1);
  EXPECT_STREQ(buf, "psx_freeze_dump_psx-runtime_1700000000_0.json");
  // The extremes check the number formats: the time is signed, and the counter is printed as
  // unsigned up to its 32-bit maximum.
  ASSERT_EQ(freeze_dump_format_path(buf, sizeof buf, "b", -5LL, 4294967295u), 1);
  EXPECT_STREQ(buf, "psx_freeze_dump_b_-5_4294967295.json");

  const std::string name = "psx_freeze_dump_x_1_2.json";  // 26 characters
  // 26 characters need 27 bytes with the terminator. A buffer of exactly 26 is refused rather than
  // given a cut name.
  EXPECT_EQ(freeze_dump_format_path(buf, name.size() + 1, "x", 1, 2), 1);
  EXPECT_EQ(freeze_dump_format_path(buf, name.size(), "x", 1, 2), 0);
  EXPECT_EQ(freeze_dump_format_path(buf, 8, "x", 1, 2), 0);
  EXPECT_EQ(freeze_dump_format_path(nullptr, 64, "x", 1, 2), 0);
  EXPECT_EQ(freeze_dump_format_path(buf, 0, "x", 1, 2), 0);
  EXPECT_EQ(freeze_dump_format_path(buf, sizeof buf, nullptr, 1, 2), 0);
  freeze_heartbeat_set_paused(1);  // the flag has no reader; setting it changes nothing here
  freeze_heartbeat_set_paused(0);
}

// Each provider must write a complete JSON value even with no data, because the dump places its
// output straight after a key.
TEST(FreezeDumpSections, UnrecordedTracesAreEmptyArrays) {
  for (auto provider :
       {debug_server_freeze_dump_wtrace_all_json, debug_server_freeze_dump_wtrace_json,
        debug_server_freeze_dump_sio_pc_json, debug_server_freeze_dump_thread_trace_json,
        debug_server_freeze_dump_restore_trace_json, debug_server_freeze_dump_fn_entry_json,
        debug_server_freeze_dump_frame_history_json, debug_server_freeze_dump_dirty_block_json}) {
    EXPECT_EQ(capture(provider, 65536), "[]");
    provider(nullptr, 65536);  // no file: nothing written, no fault
  }
  EXPECT_EQ(debug_server_get_tcp_drops(), 0u);
  EXPECT_EQ(debug_server_get_tcp_stall_ms(), 0u);
}

// Only one block entry is held, so it is listed only when its seq is one less than the counter: 2
// against 3 here.
TEST(FreezeDumpSections, DirtyBlockOnlyWhenTheEntryIsTheNewest) {
  g_dirty_ram_block_log_seq = 3;
  g_dirty_ram_block_log = {2, 0x80040000, 0x80010108, 1, 2, 3, 4, 5, 6, 7, 0x801FFF00, 9};
  const std::string entry =
      "[{\"seq\":2,\"target\":\"0x80040000\",\"ra\":\"0x80010108\",\"a0\":\"0x00000001\",\"a1\":\"0x00000002\","
      "\"a2\":\"0x00000003\",\"a3\":\"0x00000004\",\"t0\":\"0x00000005\",\"t1\":\"0x00000006\",\"sp\":\"0x801FFF00\","
      "\"frame\":9}]";
  EXPECT_EQ(capture(debug_server_freeze_dump_dirty_block_json, 1), entry);
  // A cap of zero gives an empty array even though the entry is current.
  EXPECT_EQ(capture(debug_server_freeze_dump_dirty_block_json, 0), "[]");
  // The newest entry would now have seq 3, but the one held is still 2.
  g_dirty_ram_block_log_seq = 4;  // the held entry is no longer the newest
  EXPECT_EQ(capture(debug_server_freeze_dump_dirty_block_json, 1), "[]");
}

// Collects the frame numbers in the order written. The key includes the opening brace, so it
// matches only at the start of an item, and strtoul stops at the comma after the number.
std::vector<uint32_t> frames_listed(const std::string& json) {
  std::vector<uint32_t> frames;
  const std::string key = "{\"frame\":";
  for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
    frames.push_back(uint32_t(std::strtoul(json.c_str() + at + key.size(), nullptr, 10)));
  }
  return frames;
}

// Calls the writer with a ring supplied by the test. count is the total number of frames ever
// recorded, not the number held, so it may exceed the ring size.
std::string frame_history(unsigned cap, const DebugFrameRecord* ring, uint64_t count) {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  freeze_dump_frame_history_write(f, cap, ring, count);
  std::fclose(f);
  std::string out(text, size);
  std::free(text);
  return out;
}

TEST(FreezeDumpSections, FrameHistoryNewestFramesStillHeld) {
  std::vector<DebugFrameRecord> ring(DEBUG_FRAME_HISTORY_FRAMES);
  for (uint32_t f = 0; f < 5; ++f) {
    // Frame f belongs in slot f modulo the ring size, which for these first five is simply f.
    DebugFrameRecord& r = ring[f];
    r.frame = f;
    r.verify_pass = -1;
    r.sr = 0x401;
    r.i_stat = 1;
    r.pad_buttons = 0xFFFF;
    r.w = 320;
    r.h = 240;
    // A different value per frame ties each listed item to its own record.
    r.total_dispatches = f;
    std::strcpy(r.last_func, "(no tracking)");
  }
  // With 5 frames recorded and a cap of 3, the list starts at 5 - 3 = 2 and runs oldest first to
  // frame 4.
  EXPECT_EQ(frame_history(3, ring.data(), 5),
            "[{\"frame\":2,\"verify\":-1,\"sr\":\"0x00000401\",\"cause\":\"0x00000000\",\"epc\":\"0x00000000\","
            "\"i_stat\":\"0x00000001\",\"i_mask\":\"0x00000000\",\"pad\":\"0xFFFF\",\"sio_stat\":\"0x0000\","
            "\"sio_ctrl\":\"0x0000\",\"dispatch_count\":0,\"total_dispatches\":2,\"disp\":{\"x\":0,\"y\":0,\"w\":320,"
            "\"h\":240,\"off\":0},\"last_func\":\"(no tracking)\"},"
            "{\"frame\":3,\"verify\":-1,\"sr\":\"0x00000401\",\"cause\":\"0x00000000\",\"epc\":\"0x00000000\","
            "\"i_stat\":\"0x00000001\",\"i_mask\":\"0x00000000\",\"pad\":\"0xFFFF\",\"sio_stat\":\"0x0000\","
            "\"sio_ctrl\":\"0x0000\",\"dispatch_count\":0,\"total_dispatches\":3,\"disp\":{\"x\":0,\"y\":0,\"w\":320,"
            "\"h\":240,\"off\":0},\"last_func\":\"(no tracking)\"},"
            "{\"frame\":4,\"verify\":-1,\"sr\":\"0x00000401\",\"cause\":\"0x00000000\",\"epc\":\"0x00000000\","
            "\"i_stat\":\"0x00000001\",\"i_mask\":\"0x00000000\",\"pad\":\"0xFFFF\",\"sio_stat\":\"0x0000\","
            "\"sio_ctrl\":\"0x0000\",\"dispatch_count\":0,\"total_dispatches\":4,\"disp\":{\"x\":0,\"y\":0,\"w\":320,"
            "\"h\":240,\"off\":0},\"last_func\":\"(no tracking)\"}]");

  // A slot already reused by another frame is skipped; the separator follows
  // the items actually written.
  ring[3].frame = 99;
  // Slot 3 should hold frame 3 but says 99, so that item is left out and the others stay in order.
  EXPECT_EQ(frames_listed(frame_history(5, ring.data(), 5)), (std::vector<uint32_t>{0, 1, 2, 4}));
  EXPECT_EQ(frame_history(5, ring.data(), 5).find(",,"), std::string::npos);
  ring[0].frame = 98;
  // When the first candidate is the one skipped, the array must not open with a comma.
  EXPECT_EQ(frame_history(5, ring.data(), 5).rfind("[{\"frame\":1,", 0), 0u);

  EXPECT_EQ(frame_history(0, ring.data(), 5), "[]");
  EXPECT_EQ(frame_history(3, nullptr, 5), "[]");
  EXPECT_EQ(frame_history(3, ring.data(), 0), "[]");
}

TEST(FreezeDumpSections, FrameHistoryStopsAtTheRingCapacity) {
  std::vector<DebugFrameRecord> ring(DEBUG_FRAME_HISTORY_FRAMES);
  const uint64_t count = DEBUG_FRAME_HISTORY_FRAMES + 10;
  // Starting at frame 10 leaves the ring as it would be after wrapping: the last ten frames occupy
  // slots 0 to 9, where frames 0 to 9 would have been.
  for (uint64_t f = 10; f < count; ++f) ring[f % DEBUG_FRAME_HISTORY_FRAMES].frame = uint32_t(f);
  // The cap is far above the ring size, so the ring is the limit: frames 10 to count - 1 are
  // listed, in frame order and not slot order.
  const std::vector<uint32_t> all = frames_listed(frame_history(100000, ring.data(), count));
  ASSERT_EQ(all.size(), size_t(DEBUG_FRAME_HISTORY_FRAMES));
  EXPECT_EQ(all.front(), 10u);
  EXPECT_EQ(all.back(), uint32_t(count - 1));
  // Here the cap is the smaller limit, and it drops the oldest frames.
  const std::vector<uint32_t> capped = frames_listed(frame_history(3600, ring.data(), count));
  ASSERT_EQ(capped.size(), 3600u);
  EXPECT_EQ(capped.front(), uint32_t(count - 3600));
}

// One step of a policy script: observe (kind, suppress) or record a result.
struct PolicyStep {
  enum Op { kObserve, kResult } op;
  unsigned kind_or_ok;
  int suppress;
  int want;  // observe's answer; ignored for results
};

// Plays the steps in order against the caller's policy, which keeps its state, so a later call can
// continue the same episode. The label and step index in the message identify the failing step
// within a long script.
void run(FreezeDumpPolicy* p, const std::vector<PolicyStep>& steps, const char* what) {
  int i = 0;
  for (const PolicyStep& s : steps) {
    if (s.op == PolicyStep::kObserve) {
      EXPECT_EQ(freeze_dump_policy_observe(p, s.kind_or_ok, s.suppress), s.want) << what << " step " << i;
    } else {
      // For a result step, kind_or_ok carries the success flag.
      freeze_dump_policy_record_result(p, int(s.kind_or_ok));
    }
    ++i;
  }
}

// The arguments are ordered kind, want, suppress so that suppress can default to 0. The struct
// itself stores suppress before want.
PolicyStep obs(unsigned kind, int want, int suppress = 0) { return {PolicyStep::kObserve, kind, suppress, want}; }
PolicyStep result(int ok) { return {PolicyStep::kResult, unsigned(ok), 0, 0}; }
// Kind 0 is a healthy observation and must never be granted a dump.
std::vector<PolicyStep> healthy(int n) { return std::vector<PolicyStep>(size_t(n), obs(0, 0)); }
std::vector<PolicyStep> operator+(std::vector<PolicyStep> a, const std::vector<PolicyStep>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(FreezeDumpPolicy, EpisodesEscalationLatchesAndFailures) {
  {
    FreezeDumpPolicy p{};
    // Kind 2 gets a dump, then a repeat and kind 3 in the same episode get none. Kind 1 is still
    // granted one and takes over as the episode's kind. It has its own latch, latched[1], while
    // kind 2 sets latched[0].
    run(&p, {obs(2, 1), result(1), obs(2, 0), obs(3, 0), obs(1, 1), result(1), obs(1, 0)}, "escalation");
    EXPECT_EQ(p.dumps_written, 2u);
    EXPECT_EQ(p.episode_kind, 1u);
    EXPECT_EQ(p.latched[0], 1u);
    EXPECT_EQ(p.latched[1], 1u);
  }
  {
    // A latched class: the first wedge of a later episode only counts as
    // suppressed, and 19 healthy observations do not end an episode.
    FreezeDumpPolicy p{};
    // The dump for kind 5 latches the class it shares with kind 2. Twenty healthy observations end
    // that episode, so kind 2 opens a new one but is refused. After 19 more the episode is still
    // open, so kind 3 joins it: the suppressed count stays at 1 and the episode's kind stays 2.
    run(&p, std::vector<PolicyStep>{obs(5, 1), result(1)} + healthy(20) + std::vector<PolicyStep>{obs(2, 0)} +
                healthy(19) + std::vector<PolicyStep>{obs(3, 0)},
        "latched");
    EXPECT_EQ(p.dumps_suppressed, 1u);
    EXPECT_EQ(p.episode_active, 1u);
    EXPECT_EQ(p.episode_kind, 2u);
  }
  {
    // A wedge in the middle of the healthy run starts the count again.
    FreezeDumpPolicy p{};
    // There are 10 + 19 = 29 healthy observations, enough to end the episode if the wedge between
    // them did not reset the streak.
    run(&p, std::vector<PolicyStep>{obs(2, 1)} + healthy(10) + std::vector<PolicyStep>{obs(2, 0)} + healthy(19),
        "streak");
    EXPECT_EQ(p.episode_active, 1u);
    EXPECT_EQ(p.healthy_streak, 19u);
    // The twentieth healthy observation in a row closes the episode and clears its streak and
    // kind.
    run(&p, healthy(1), "streak end");
    EXPECT_EQ(p.episode_active, 0u);
    EXPECT_EQ(p.healthy_streak, 0u);
    EXPECT_EQ(p.episode_kind, 0u);
  }
  {
    // Three failures latch a class; each failure ends its episode.
    FreezeDumpPolicy p{};
    // Kind 1 is granted again straight after each failure, with no healthy run between, because
    // the failure has closed the episode. The fourth attempt meets the latch and is counted as
    // suppressed. Kind 2 belongs to the other class, so it is still granted after the healthy run.
    run(&p,
        std::vector<PolicyStep>{obs(1, 1), result(0), obs(1, 1), result(0), obs(1, 1), result(0), obs(1, 0)} +
            healthy(20) + std::vector<PolicyStep>{obs(2, 1)},
        "failures");
    EXPECT_EQ(p.dumps_failed, 3u);
    EXPECT_EQ(p.failures[1], 3u);
    EXPECT_EQ(p.latched[1], 1u);
    EXPECT_EQ(p.latched[0], 0u);
    EXPECT_EQ(p.dumps_suppressed, 1u);
    // The last grant has had no result yet, so its kind is still pending.
    EXPECT_EQ(p.pending_kind, 2u);
  }
  {
    // Ignored kinds, suppression, results without a granted dump.
    FreezeDumpPolicy p{};
    // Kinds 4 and 6 are not handled by this policy; 4 is the fatal kind in the dump text. Kind 2
    // with suppress set does not open an episode, so the success reported afterwards has no
    // pending grant and must neither count nor latch.
    run(&p, {obs(4, 0), obs(6, 0), obs(2, 0, 1), result(1)}, "ignored");
    EXPECT_EQ(p.episode_active, 0u);
    EXPECT_EQ(p.dumps_written, 0u);
    EXPECT_EQ(p.latched[0], 0u);
    // A null policy is accepted by both calls, and observe answers 0, meaning no dump.
    EXPECT_EQ(freeze_dump_policy_observe(nullptr, 2, 0), 0);
    freeze_dump_policy_record_result(nullptr, 1);
  }
}

}  // namespace
