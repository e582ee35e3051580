// What the host frame records about presentation for the diagnostics: the
// present ring (one record per presented frame). Written on the main
// thread; read by the debug server's poll on the same thread.
#pragma once

#include <cstdint>

struct PresentRingRecord {
  uint32_t frame;          // host frame counter, low 32 bits
  uint16_t width;          // displayed width
  uint16_t height;         // displayed height
  uint16_t present_width;  // presented width with the widescreen extra
  uint16_t wide_offset;    // native-wide surface offset, 0 when negative
  uint8_t kind;            // 0 blank, 1 shown at 4:3, 2 wide surface, 3 normal
  uint8_t fallback;        // a wide render failed; shown at the normal width
  uint8_t game_mode;       // widescreen game-mode flag
  uint8_t native_43;       // the widescreen code showed this frame at 4:3
  int32_t frames_since_tag;  // 0x7FFFFFFF when out of range
  uint16_t gte_vertices;
  uint16_t overlay_prims;
  uint8_t backdrop_active;
};

// Writes the next record (the widescreen fields from the widescreen layer)
// and returns it so the caller can patch kind, fallback and present_width.
PresentRingRecord* present_ring_commit(int kind, int width, int height, int present_width);
uint64_t present_ring_total(void);
// 1 and a copy of record seq while it is among the last 4096; else 0.
int present_ring_get(uint64_t seq, PresentRingRecord* out);
