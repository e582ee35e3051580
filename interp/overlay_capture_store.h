// The overlay capture store: interpreted guest code written to a JSON capture
// file for the overlay compile command, each capture committed through a
// content-addressed copy beside the capture path, with an optional durable
// history (an addendum of JSON lines and immutable copies).
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {

// Longest accepted capture path in bytes (768 and more is refused).
enum { OVERLAY_CAPTURE_PATH_MAX = 767 };

// Sets the capture path (null or empty: "overlay_captures.json") and starts
// the preserve writer; 0 (old path kept, message on stderr) when too long.
int overlay_capture_set_path(const char* path);
// The capture path becomes "<dir>/overlay_captures.json" (null dir: ".").
void overlay_capture_set_out_dir(const char* dir);
void overlay_capture_init(const char* dir);
void overlay_capture_set_enabled(int on);
int overlay_capture_enabled(void);
// The capture path ("" until one was set).
const char* overlay_capture_path(void);
// The addendum path of the history ("" until configured).
const char* overlay_capture_addendum_path(void);
// Durable history: switch, folder of immutable copies (null or empty: none),
// game id (null or empty: "UNKNOWN"; sanitised, at most 63 characters).
void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id);
// The sanitised game id and the history run id in use.
const char* overlay_capture_history_game_id(void);
const char* overlay_capture_history_session(void);

// Next commit sequence number (atomic).
uint64_t overlay_capture_next_seq(void);
// Commit sequence of the capture now at the capture path.
uint64_t overlay_capture_latest_seq(void);

// Page selection: one bit per 4 KiB page of [start, end) holding an executed
// word; widen adds the page before and the page after.
void capture_executed_pages(uint32_t* pages, uint32_t word_count, const uint32_t* exec, uint32_t start, uint32_t end,
                            int widen);
// Writes the records of pages [first, end); *first_record is cleared once a
// record was written. seg holds three planes of 65,536 words back to back.
void write_json_window(FILE* f, uint32_t first, uint32_t end, int* first_record, const uint32_t* pages,
                       const uint32_t* dispatch, const uint32_t* seg, const uint32_t* exec, const uint8_t* ram);
// Writes, commits and records one capture; its 64-bit hash, 0 on failure.
uint64_t write_and_commit_snapshot(uint32_t word_count, const uint32_t* pages, const uint32_t* dispatch,
                                   const uint32_t* seg, const uint32_t* exec, const uint8_t* ram, const char* reason,
                                   uint64_t seq);
// A capture of the live RAM and bitmaps (only while capture is active).
uint64_t overlay_capture_write_current(const char* reason, uint32_t start, uint32_t end, int widen);

// Test seam: forgets the path, history and sequence counters.
void overlay_capture_store_reset(void);
}
