// Overlay capture: the CD-ROM DMA reports the code it loads.
#pragma once

#include <cstdint>

extern "C" {
// Before a DMA writes [dest, dest + length) of RAM (physical offsets).
void overlay_capture_before_dma(uint32_t dest, uint32_t length);
// After it wrote them; bytes points at the written RAM.
void overlay_capture_on_dma(uint32_t dest, uint32_t length, const uint8_t* bytes);

// Shut-down: stops automatic capture (waiting for a write in flight),
// completes a pending capture write, and writes the final capture file.
void overlay_autocapture_shutdown(void);
// The auto-capture's turn in every host frame.
void overlay_autocapture_tick(void);
// Polls the active code provider when it has a poll entry; 0 when none ran.
int code_provider_poll_active(void);
void overlay_capture_wait_pending(void);
void overlay_capture_write_json(void);
// Stops the background overlay compile (its process group gets SIGTERM,
// then SIGKILL after 3 s) and joins its watcher.
void autocompile_shutdown(void);
}
