// The savestate container: the whole emulated machine in one byte stream.
//
// One writer produces three forms: file saves (sections of 256 bytes or
// more zlib-compressed at level 1), compressed in-memory buffers (the same
// bytes), and raw in-memory snapshots (never compressed, VRAM taken from a
// mirror kept current by copying only the rows drawn since the last raw
// snapshot). One reader validates a container completely (header, section
// headers, inflated sizes, every section's size rule and the devices' own
// validators) before it changes anything, then applies the sections in file
// order; should a device reader still refuse, the machine is put back from a
// raw copy taken just before. Main thread only, at safe points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/cpu_state.h"

enum : uint32_t {
  BOOT_STATE_MAGIC = 0x50535842u,  // "BXSP"
  BOOT_STATE_VERSION = 9,
  BOOT_STATE_VERSION_MIN = 7,
  BOOT_STATE_HEADER_BYTES = 36,
  BOOT_STATE_MAX_BYTES = 64u << 20,
};

enum BootStateSectionId : uint32_t {
  BS_CPU = 1, BS_RAM = 2, BS_SCRATCHPAD = 3, BS_IRQ = 4, BS_TIMERS = 5, BS_CYCLES = 6,
  BS_GPU = 7, BS_VRAM = 8, BS_SPU = 9, BS_SPU_RAM = 10, BS_CDROM = 11, BS_DMA = 12,
  BS_SIO = 13, BS_DIRTY_RAM = 14, BS_MDEC = 15, BS_ICACHE = 16, BS_MOD_MEMORY = 17,
  BS_GAME_STARTED = 18, BS_CYCLE_SCALE = 19, BS_CPU_TIMING = 20, BS_CD_AUDIO = 21,
  // The identity of the disc the state was taken on (its boot serial, 1 to
  // 63 printable characters). Readers before it skip the id as unassigned;
  // a state without it predates it and loads unchecked.
  BS_DISC_IDENTITY = 22,
};

struct BootStateSectionHeader {
  uint32_t id;
  uint32_t flags;    // 0 stored, 1 compressed (u32 raw length + zlib stream)
  uint64_t length;   // payload bytes as stored
};
static_assert(sizeof(BootStateSectionHeader) == 16);

// The sink every save goes through: a file, or a heap buffer that grows by
// doubling. raw disables compression and selects the VRAM mirror.
struct BootStateWriter {
  FILE* file;
  uint8_t* buf;
  uint64_t used;
  uint64_t cap;
  int32_t raw;
};

extern "C" {
// Compressed container to a file, through a temporary name renamed over the
// old file; a failure leaves the old file untouched. 1 on success.
int boot_state_save(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc, const char* path);
// A container to a writer; the CPU context is required.
int boot_state_save_to(BootStateWriter* w, CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc);
// Compressed (2 MiB start) and raw (12 MiB start) containers in new heap
// buffers that the caller frees; both out pointers are cleared first.
int boot_state_save_buffer(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out,
                           size_t* out_len);
int boot_state_save_buffer_raw(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out,
                               size_t* out_len);

// 1 when the header suits the running build; otherwise 0 with the reasons,
// comma-separated, in the reason buffer (which may be null).
int boot_state_check_buffer(const uint8_t* data, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                            char* reason, size_t reason_cap);
// Validates and applies a container; 1 on success. The CPU context may be
// null only for containers without section 20. A refused container leaves
// the machine as it was.
int boot_state_load_buffer(const uint8_t* data, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                           CPUState* ctx);
// The same with a test of section 1's resume PC before anything is applied:
// returns -2 (with *bad_pc set) when the test refuses it.
typedef int (*BootStatePcTest)(uint32_t pc);
int boot_state_load_buffer_checked(const uint8_t* data, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                                   CPUState* ctx, BootStatePcTest pc_ok, uint32_t* bad_pc);
// Reads a whole file (36 bytes to 64 MiB) and loads it.
int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* ctx);
int boot_state_load_checked(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* ctx,
                            BootStatePcTest pc_ok, uint32_t* bad_pc);

// Why the last load was refused, as printed on stderr; empty when it was
// not refused by the container checks (or applied).
const char* boot_state_last_reject(void);

// The identity of the mounted disc (its boot serial; null or "" when it has
// none) that containers are written with and that a container carrying one
// must match to load: "disc=<theirs>(want <ours>)" refuses another
// release's state before anything is applied.
void boot_state_set_disc_identity(const char* identity);
const char* boot_state_disc_identity(void);

// The one-shot start-of-game capture.
void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc);
void boot_state_trigger_capture(CPUState* ctx);

// The VRAM mirror of raw snapshots.
void boot_state_vram_mirror_reset(void);
uint32_t boot_state_last_vram_dirty_rows(void);
int boot_state_last_vram_incremental(void);

// The build constants and the memory-layout word written into headers.
uint32_t boot_state_codegen_hash(void);
int32_t boot_state_abi_tag(void);
uint32_t boot_state_codegen_version(void);
uint32_t boot_state_layout_word(void);
}
