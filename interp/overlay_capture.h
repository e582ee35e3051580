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

// Capture turns active at the first CD-ROM DMA after the game has started
// while the capture switch is on, and stays active.
int overlay_capture_is_active(void);
// Number of recorded DMA destinations.
int overlay_capture_count(void);
// CRC-32 of the recorded DMA blocks lying in [start, start + size).
uint32_t overlay_capture_get_region_crc(uint32_t start, uint32_t size);
// Snapshots waiting for the preservation writer (at most 8).
int overlay_capture_preserve_queue_length(void);
// Starts the preservation writer thread; 1 when it runs.
int preserve_writer_start(void);
// Auto-capture switch (start-up turns it on with autocompile).
void overlay_autocapture_set_enabled(int on);
// Status for the frame statistics and the debug server; outputs may be null.
void overlay_autocapture_get_status(int* enabled, uint64_t* triggers, uint64_t* last_delta);
uint64_t overlay_autocapture_last_insns_delta(void);
void overlay_autocapture_get_futility(uint32_t* backoff, uint64_t* futile);
const char* overlay_autocapture_gate_name(void);
uint64_t overlay_autocapture_ms_since_sample(void);
void overlay_autocapture_get_gates(int* active, int* write_state, int* has_job, uint32_t* job_retries,
                                   int* provider_pending, uint32_t* provider_attempts);
// The final capture of everything executed (reason "shutdown-or-manual");
// its hash, 0 when nothing was written.
uint64_t overlay_capture_write_json(void);
// Stops the background overlay compile (its process group gets SIGTERM,
// then SIGKILL after 3 s) and joins its watcher.
void autocompile_shutdown(void);
}
