// The per-frame history of the debug server: one record per emulated frame
// for the last 36,000 frames, kept only while the server runs.
#pragma once

#include <cstdint>

extern "C" {

enum { DEBUG_FRAME_HISTORY_FRAMES = 36000 };

struct DebugFrameRecord {
  uint32_t frame;         // low 32 bits of the frame number
  int32_t verify_pass;    // -1 not verified, 0 failed, other values passed
  int32_t diff_count;
  uint32_t gpr[32];
  uint32_t hi, lo;
  uint32_t sr, cause, epc;
  uint32_t i_stat, i_mask;
  uint16_t x, y, w, h;    // displayed area
  uint8_t disabled;       // display switched off
  uint16_t pad_buttons;
  uint16_t sio_stat, sio_ctrl;
  uint32_t dispatch_count;
  uint64_t total_dispatches;
  uint8_t reserved0[32];
  char last_func[32];     // NUL-terminated
  uint32_t snap_addr[4];
  uint8_t snap[4][128];
  uint8_t reserved1[128];
};

// The history ring (frame f in record f % DEBUG_FRAME_HISTORY_FRAMES) and,
// through count, the number of frames recorded; null while the server has
// never allocated it.
const DebugFrameRecord* debug_frame_history(uint64_t* count);

// Records the frame whose emulation has just ended (frame_count()): the
// history record, the display ring slot and a fingerprint record. The
// counter itself is the host frame's to advance; the history then holds
// frames up to frame_count().
void debug_server_record_frame(void);

// The server's start: allocates the history ring (zeroed, once), restarts
// its count and clears the memory windows.
void debug_frame_history_start(void);

// The one-frame access recorder: kinds 0 "ramw", 1 "spw", 2 "mmiow",
// 3 "mmior", 4 "ramr". Appends one record while fewer than 400,000 exist,
// else counts an overflow.
void debug_frame_access_append(uint8_t kind, uint32_t addr, uint32_t val, uint32_t pc, uint32_t ra);

// Puts the frame fingerprint state and its ring back to their initial values.
void debug_frame_fingerprint_reset(void);
}

// The debug server's commands on these records (entries of its command table).
void handle_frame(int id, const char* req);
void handle_history(int id, const char* req);
void handle_get_frame(int id, const char* req);
void handle_frame_range(int id, const char* req);
void handle_frame_timeseries(int id, const char* req);
void handle_first_failure(int id, const char* req);
void handle_read_frame_ram(int id, const char* req);
void handle_set_snapshot(int id, const char* req);
void handle_get_snapshots(int id, const char* req);
void handle_frame_fingerprint(int id, const char* req);
void handle_record_frame(int id, const char* req);
void handle_record_frame_dump(int id, const char* req);
void handle_record_reads_dump(int id, const char* req);
