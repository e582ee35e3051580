// The capture store: file format, page selection, the commit through the
// content-addressed folder and the durable history.
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "support/fnv.h"
#include "tests/capture/capture_fixture.h"

namespace fs = std::filesystem;

namespace {

// Drives the capture store through its public calls and compares the files it leaves with exact
// text. A test marks words, commits, and then reads the latest capture at path, the copy in the
// ".d" folder beside it and the history lines. The hash a commit returns is also the name of that
// copy, so hex16 leads from the result to the file. Expected records are spelled out here, with
// b64 encoding the RAM bytes on the test's side.
std::string b64(const uint8_t* p, size_t n) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = p[i] << 16;
    if (i + 1 < n) v |= p[i + 1] << 8;
    if (i + 2 < n) v |= p[i + 2];
    out += a[(v >> 18) & 63];
    out += a[(v >> 12) & 63];
    out += i + 1 < n ? a[(v >> 6) & 63] : '=';
    out += i + 2 < n ? a[v & 63] : '=';
  }
  return out;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count_of(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Upper case and zero-padded to 16 digits, since the result must match both the file names in the
// ".d" folder and the fnv64 field of the history.
std::string hex16(uint64_t h) {
  char b[20];
  std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(h));
  return b;
}

}  // namespace

TEST(CaptureHash, InitialValueAndKnownText) {
  // With no bytes to mix in, the result is the hash's starting value. Copies are named by hash, so
  // a change here would rename every capture.
  EXPECT_EQ(psx_fnv1a64("", 0), 0x14650FB0739D0383ull);
  EXPECT_EQ(psx_fnv1a64("abc", 3), 0xE16801510DB89EFDull);
}

TEST_F(CaptureFixture, NothingExecutedWritesTheEmptyCapture) {
  const uint64_t h = commit(1);
  EXPECT_EQ(h, 0x1FB050AE7A1AD4C3ull);
  EXPECT_EQ(read_file(path), "[\n\n]\n");
  EXPECT_EQ(read_file(path + ".d/1FB050AE7A1AD4C3.json"), "[\n\n]\n");
  // The two entries are the capture file and its ".d" folder, which counts as one.
  EXPECT_EQ(count_files(dir.path()), 2u) << "no temporary file is left";
}

TEST_F(CaptureFixture, RecordIsWrittenByteForByte) {
  uint8_t* ram = memory_get_ram_ptr();
  // 4100 bytes are one 4096-byte page and the 4-byte guard word after it, so the guard bytes in
  // the record are checked against the pattern as well.
  for (uint32_t i = 0; i < 4100; ++i) ram[0x100000 + i] = static_cast<uint8_t>(i * 7 + 1);
  mark_exec(0x100010, true);
  // Executed but not dispatched to: the address shows up in executed_pcs and must stay out of the
  // dispatch lists and the seeds.
  mark_exec(0x100014);
  // Together with the KSEG0 bit from mark_exec, the same word is now entered through three
  // segments. The record lists it once per segment, each time with that segment's address.
  set_bit(g_dirty_ram_dispatch_seg_bitmap[0], 0x100010 >> 2);
  set_bit(g_dirty_ram_dispatch_seg_bitmap[2], 0x100010 >> 2);
  ASSERT_NE(commit(1), 0u);
  const std::string expected =
      "[\n  {\n    \"schema\": \"velkarion overlay capture v3\",\n    \"load_addr\": \"0x80100000\",\n"
      "    \"size\": 4100,\n    \"guard_bytes\": 4,\n    \"bytes_b64\": \"" +
      b64(ram + 0x100000, 4100) +
      "\",\n    \"executed_pcs\": [\"0x80100010\", \"0x80100014\"],\n"
      "    \"dispatch_entry_pcs\": [\"0x80100010\"],\n"
      "    \"dispatch_entry_segments\": {\"kuseg\": [\"0x00100010\"], \"kseg0\": [\"0x80100010\"], "
      "\"kseg1\": [\"0xA0100010\"]},\n"
      "    \"function_entry_pcs\": [],\n    \"seeds\": [\"0x80100010\"]\n  }\n]\n";
  EXPECT_EQ(read_file(path), expected);
}

// Neighbouring pages normally share one record. Pages 0x0F and 0x10 are kept apart by the 64 KiB
// border and pages 0x97 and 0x98 by the floor, while 0x98 and 0x99 stay joined.
TEST_F(CaptureFixture, RunsSplitAtTheOverlayFloorAndAtTheFirst64KiB) {
  mark_exec(0x97000);
  mark_exec(0x98000);
  mark_exec(0x99FFC);
  mark_exec(0xF000);
  mark_exec(0x10000);
  ASSERT_NE(commit(1), 0u);
  const std::string text = read_file(path);
  EXPECT_EQ(count_of(text, "\"schema\""), 4u);
  const std::regex load("\"load_addr\": \"(0x[0-9A-F]{8})\",\n    \"size\": ([0-9]+)");
  std::vector<std::string> got;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), load); it != std::sregex_iterator(); ++it)
    got.push_back((*it)[1].str() + "/" + (*it)[2].str());
  // One page gives 4096 + 4 = 4100 bytes and two give 8192 + 4 = 8196. The guard word is added
  // even where the next page starts a record of its own, and the records come in address order,
  // whatever the order of marking.
  EXPECT_EQ(got, (std::vector<std::string>{"0x8000F000/4100", "0x80010000/4100", "0x80097000/4100",
                                           "0x80098000/8196"}));
}

// The run covers the last two pages and ends at 0x200000, the end of RAM. No word follows that
// could serve as the guard, so the size is exactly 2 * 4096 = 8192.
TEST_F(CaptureFixture, RunAtTheLastPageHasNoGuardWord) {
  mark_exec(0x1FFFFC);
  mark_exec(0x1FE000);
  ASSERT_NE(commit(1), 0u);
  const std::string text = read_file(path);
  EXPECT_NE(text.find("\"load_addr\": \"0x801FE000\",\n    \"size\": 8192,\n    \"guard_bytes\": 0,"),
            std::string::npos);
}

TEST_F(CaptureFixture, WidenedNeighbourIsWrittenOnlyInsideAMarkedRun) {
  mark_exec(0x11F800);
  mark_exec(0x120000);
  mark_exec(0x121FFC);
  mark_exec(0x123000);
  const uint32_t words = dirty_ram_get_bitmap_word_count();
  std::vector<uint32_t> pages(words);
  capture_executed_pages(pages.data(), words, g_dirty_ram_exec_pc_bitmap, 0x120000, 0x121000, 0);
  // Packs the selection bits of five pages into one number, with page first in bit 0. For 0x11F,
  // bit 1 is page 0x120 and bit 4 is page 0x123.
  auto sel = [&](uint32_t first) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < 5; ++i) v |= ((pages[(first + i) / 32] >> ((first + i) % 32)) & 1u) << i;
    return v;
  };
  EXPECT_EQ(sel(0x11F), 2u) << "without widening only the range's page";
  capture_executed_pages(pages.data(), words, g_dirty_ram_exec_pc_bitmap, 0x120000, 0x121000, 1);
  // Widening looks at one page on each side; a page is selected only when it
  // holds executed words itself.
  EXPECT_EQ(sel(0x11F), 7u);
  ASSERT_NE(commit_pages(pages, 1), 0u);
  const std::string text = read_file(path);
  EXPECT_EQ(count_of(text, "\"schema\""), 1u);
  // Three joined pages and the guard word: 3 * 4096 + 4 = 12292.
  EXPECT_NE(text.find("\"load_addr\": \"0x8011F000\",\n    \"size\": 12292,"), std::string::npos);

  // A selected page without any mark, alone in its run, gives no record.
  std::vector<uint32_t> lone(words);
  lone[0x150 / 32] |= 1u << (0x150 % 32);
  // The sequence has to rise here, because a commit with a lower one leaves the file at path as it
  // was.
  ASSERT_NE(commit_pages(lone, 2), 0u);
  EXPECT_EQ(read_file(path), "[\n\n]\n");
}

TEST_F(CaptureFixture, PageSelectionClampsToRamAndWidensAtTheEdges) {
  mark_exec(0x0);
  mark_exec(0x1FF000);
  const uint32_t words = dirty_ram_get_bitmap_word_count();
  // Starting with all bits set shows that the call clears the pages it does not select, rather
  // than only adding to the map.
  std::vector<uint32_t> pages(words, 0xFFFFFFFFu);
  capture_executed_pages(pages.data(), words, g_dirty_ram_exec_pc_bitmap, 0, 0x900000, 1);
  EXPECT_EQ(pages[0], 1u);
  // The end 0x900000 is cut to the 2 MiB of RAM. The last page, 0x1FF, is 15 * 32 + 31, so it is
  // the top bit of the last word.
  EXPECT_EQ(pages[words - 1], 0x80000000u);
  capture_executed_pages(pages.data(), words, g_dirty_ram_exec_pc_bitmap, 0x5000, 0x5000, 1);
  for (uint32_t w : pages) EXPECT_EQ(w, 0u);
}

TEST_F(CaptureFixture, SameCaptureTwiceKeepsOneCopyAndOneHistoryLine) {
  overlay_capture_configure_history(1, nullptr, "GAME-1");
  mark_exec(0x100000, true);
  const uint64_t a = commit(1);
  const uint64_t b = commit(2);
  // The sequence number is not part of the hashed content, so both commits name the same copy. The
  // second one then adds neither a file nor a history line.
  EXPECT_EQ(a, b);
  EXPECT_EQ(count_files(path + ".d"), 1u);
  EXPECT_EQ(read_lines(dir / "overlay_captures.addendum.jsonl").size(), 1u);
}

TEST_F(CaptureFixture, DifferentFileUnderTheSameHashGetsASuffix) {
  // This is the hash of the empty capture, so a commit without marks is sure to meet the name
  // taken below.
  const uint64_t h = 0x1FB050AE7A1AD4C3ull;
  fs::create_directories(path + ".d");
  { std::ofstream(path + ".d/" + hex16(h) + ".json") << "something else"; }
  // The returned hash does not show that the name was taken. Only the file name gains "-1", and
  // the file already there is left untouched.
  EXPECT_EQ(commit(1), h);
  EXPECT_EQ(read_file(path + ".d/" + hex16(h) + "-1.json"), "[\n\n]\n");
  EXPECT_EQ(read_file(path + ".d/" + hex16(h) + ".json"), "something else");
}

TEST_F(CaptureFixture, OlderSequenceNeverReplacesTheLatest) {
  mark_exec(0x100000);
  const uint64_t six = commit(6);
  // Dropping the marks makes the second capture an empty one. With equal content both commits
  // would share a hash and the test could not tell which of them path holds.
  std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
  const uint64_t five = commit(5);
  ASSERT_NE(six, five);
  // A late commit still gets its own copy in the ".d" folder; only the file at path is reserved
  // for the highest sequence.
  EXPECT_TRUE(fs::exists(path + ".d/" + hex16(five) + ".json"));
  EXPECT_EQ(read_file(path), read_file(path + ".d/" + hex16(six) + ".json"));
  EXPECT_EQ(overlay_capture_latest_seq(), 6u);
}

// The id becomes part of immutable file names, where a slash would point into another folder.
// Letters, digits and the hyphen pass, while the space, slash and dot tried here turn into
// underscores.
TEST_F(CaptureFixture, GameIdsAreSanitised) {
  const struct {
    const char* in;
    std::string out;
  } cases[] = {{"ab c/d", "ab_c_d"}, {nullptr, "UNKNOWN"}, {"", "UNKNOWN"}, {"SLES-01234", "SLES-01234"},
               {"x.y", "x_y"}};
  for (const auto& c : cases) {
    overlay_capture_configure_history(0, nullptr, c.in);
    EXPECT_EQ(overlay_capture_history_game_id(), c.out);
  }
  const std::string seventy(70, 'A');
  overlay_capture_configure_history(0, nullptr, seventy.c_str());
  EXPECT_EQ(overlay_capture_history_game_id(), std::string(63, 'A'));
}

TEST_F(CaptureFixture, PathLimitIs767Bytes) {
  const std::string ok(767, 'p');
  const std::string bad(768, 'p');
  testing::internal::CaptureStderr();
  EXPECT_EQ(overlay_capture_set_path(bad.c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "velkarion: overlay capture path is too long (768 bytes)\n");
  EXPECT_EQ(overlay_capture_path(), path) << "the old path stays";
  // Setting a path checks its length and does not create the file: a single name of 767 characters
  // is accepted, though usual Linux file systems stop at 255.
  EXPECT_EQ(overlay_capture_set_path(ok.c_str()), 1);
  EXPECT_EQ(overlay_capture_path(), ok);
  EXPECT_EQ(overlay_capture_set_path(nullptr), 1);
  EXPECT_STREQ(overlay_capture_path(), "overlay_captures.json");
}

TEST_F(CaptureFixture, AddendumVersionOneCarriesTheCompactCapture) {
  overlay_capture_configure_history(1, nullptr, "G1");
  mark_exec(0x100000, true);
  const uint64_t h = commit(1, "autocap");
  const std::string capture = read_file(path);
  // A history record must fit on one line, so the layout whitespace of the capture is dropped.
  // Spaces inside strings, as in the schema name, have to stay, and flipping in_str at each quote
  // is enough because the capture has no escaped quotes.
  std::string compact;
  bool in_str = false;
  for (char c : capture) {
    if (c == '"') in_str = !in_str;
    if (in_str || c == '"' || !std::isspace(static_cast<unsigned char>(c))) compact += c;
  }
  const std::string expected = "{\"schema\":\"velkarion overlay capture addendum v1\",\"game\":\"G1\",\"session\":\"" +
                               std::string(overlay_capture_history_session()) +
                               "\",\"sequence\":1,\"reason\":\"autocap\",\"fnv64\":\"" + hex16(h) +
                               "\",\"captures\":" + compact + "}\n";
  EXPECT_EQ(read_file(dir / "overlay_captures.addendum.jsonl"), expected);
  EXPECT_TRUE(std::regex_match(std::string(overlay_capture_history_session()),
                               std::regex("[0-9]{8}T[0-9]{6}Z-p" + std::to_string(getpid()))));
}

TEST_F(CaptureFixture, AddendumVersionTwoReferencesTheImmutableCopy) {
  const fs::path persist = dir / "hist";
  fs::create_directories(persist);
  overlay_capture_configure_history(1, persist.c_str(), "G2");
  { std::ofstream(dir / "overlay_captures.addendum.jsonl") << "older line without end"; }
  // A null reason is recorded as "snapshot".
  const uint64_t h = commit(1, nullptr);
  // The name joins game id, session, sequence padded to four digits and hash.
  const std::string name =
      persist.string() + "/G2_" + overlay_capture_history_session() + "_0001_" + hex16(h) + ".json";
  EXPECT_EQ(read_file(name), "[\n\n]\n");
  // The text already in the file has no line end, so the store has to write one before its own
  // record. Otherwise both would run together on one line.
  const std::string expected = "older line without end\n{\"schema\":\"velkarion overlay capture addendum v2\","
                               "\"game\":\"G2\",\"session\":\"" +
                               std::string(overlay_capture_history_session()) +
                               "\",\"sequence\":1,\"reason\":\"snapshot\",\"fnv64\":\"" + hex16(h) +
                               "\",\"snapshot\":\"" + name + "\"}\n";
  EXPECT_EQ(read_file(dir / "overlay_captures.addendum.jsonl"), expected);
}

TEST_F(CaptureFixture, FailedImmutableCopyFallsBackToVersionOneAndIsRetried) {
  // The store does not create this folder, so the immutable copy fails at each commit, while the
  // commit itself still returns its hash.
  overlay_capture_configure_history(1, (dir / "missing" / "deeper").c_str(), "G3");
  testing::internal::CaptureStderr();
  const uint64_t h = commit(1);
  commit(2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "velkarion: failed to persist overlay capture snapshot "), 2u);
  const auto lines = read_lines(dir / "overlay_captures.addendum.jsonl");
  // In contrast to SameCaptureTwiceKeepsOneCopyAndOneHistoryLine, the repeated capture does add a
  // line here.
  ASSERT_EQ(lines.size(), 2u) << "the identical capture tries the immutable copy again";
  EXPECT_NE(lines[0].find("addendum v1"), std::string::npos);
  EXPECT_NE(lines[1].find("\"sequence\":2"), std::string::npos);
  EXPECT_NE(lines[0].find(hex16(h)), std::string::npos);
}

TEST_F(CaptureFixture, UnusableFolderReportsNoHashAndLeavesNoFile) {
  { std::ofstream(dir / "plain") << "a file, not a folder"; }
  // The setter accepts the path although "plain" is a file and can hold no folder. The failure
  // shows only at the commit, as hash 0.
  ASSERT_EQ(overlay_capture_set_path((dir / "plain" / "c.json").c_str()), 1);
  EXPECT_EQ(commit(1), 0u);
  // The one entry is "plain" itself.
  EXPECT_EQ(count_files(dir.path()), 1u);
}
