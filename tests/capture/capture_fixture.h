// Shared set-up of the capture tests: clean execution bitmaps, zeroed RAM,
// a temporary capture folder, file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "interp/overlay_capture.h"
#include "interp/overlay_capture_store.h"
#include "tests/support/disc_builder.h"

// Gives every capture test a blank guest: SetUp clears the execution bitmaps and RAM, fixes the
// overlay floor and points the store at a temporary folder. A test then marks words in the
// bitmaps, and commit turns the marks into a page selection and hands it to the store with the
// bitmaps and the live RAM. All of that state is process-wide, so without the reset the marks of
// one test would show up in the captures of the next. The free helpers read back what a commit
// left on disk.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::string> read_lines(const std::filesystem::path& p) {
  std::vector<std::string> lines;
  std::ifstream in(p);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// A folder that can't be opened counts as 0, because the iterator reports through ec instead of
// throwing. A subfolder counts as one entry and is not entered.
inline size_t count_files(const std::filesystem::path& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       ++it)
    ++n;
  return n;
}

// One bit stands for one 32-bit RAM word. Offset 0x100010 is word 0x40004, which is bit 4 of
// map[0x2000].
inline void set_bit(uint32_t* map, uint32_t word_index) { map[word_index >> 5] |= 1u << (word_index & 31); }

// Marks the RAM word at a physical offset as executed (and dispatched to,
// from KSEG0, when dispatch is set).
inline void mark_exec(uint32_t off, bool dispatch = false) {
  set_bit(g_dirty_ram_exec_pc_bitmap, off >> 2);
  if (dispatch) {
    set_bit(g_dirty_ram_dispatch_pc_bitmap, off >> 2);
    set_bit(g_dirty_ram_dispatch_seg_bitmap[1], off >> 2);
  }
}

class CaptureFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
    std::memset(memory_get_ram_ptr(), 0, g_psx_ram_size);
    // RunsSplitAtTheOverlayFloorAndAtTheFirst64KiB expects a run to be cut at exactly this offset.
    g_overlay_region_floor = 0x98000;
    path = (dir / "overlay_captures.json").string();
    ASSERT_EQ(overlay_capture_set_path(path.c_str()), 1);
  }
  // Commits the live RAM and bitmaps with the pages of [start, end).
  uint64_t commit(uint64_t seq, const char* reason = "autocap", uint32_t start = 0, uint32_t end = 0x200000,
                  int widen = 0) {
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    std::vector<uint32_t> pages(words);
    capture_executed_pages(pages.data(), words, g_dirty_ram_exec_pc_bitmap, start, end, widen);
    return commit_pages(pages, seq, reason);
  }
  // Takes the selection from the caller, so a test can commit pages that the execution marks alone
  // would not select.
  uint64_t commit_pages(const std::vector<uint32_t>& pages, uint64_t seq, const char* reason = "autocap") {
    return write_and_commit_snapshot(static_cast<uint32_t>(pages.size()), pages.data(),
                                     g_dirty_ram_dispatch_pc_bitmap, &g_dirty_ram_dispatch_seg_bitmap[0][0],
                                     g_dirty_ram_exec_pc_bitmap, memory_get_ram_ptr(), reason, seq);
  }
  disc_builder::TempDir dir;
  std::string path;
};
