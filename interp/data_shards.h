// Data shards: recorded effects of guest function calls.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
extern int g_ds_recording;
// Starts the data-shard store under the overlay cache root for a game:
// the length of the folder path, 1 without a root, 0 without a game id.
int ds_init(const char* root, const char* game_id);
void ds_set_enabled(int on);
// The statistics as JSON members without braces (within size).
int ds_stats_json(char* buf, int size);
// Entry and return hooks of a guest call (no caller in this system): 1 when
// the call was served from a shard (pc is then register 31).
int psx_datashard_enter(CPUState* ctx, uint32_t key);
void psx_datashard_ret(CPUState* ctx);
void ds_note_mmio(uint32_t addr);
void ds_note_read(uint32_t addr, uint32_t length);
void ds_note_write(uint32_t addr, uint32_t length);
void ds_note_dma_write(uint32_t addr, uint32_t length);
void ds_note_thread_switch(uint32_t from_tcb, uint32_t to_tcb);
}
