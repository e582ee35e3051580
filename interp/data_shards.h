// Data shards: recorded effects of guest function calls.
#pragma once

#include <cstdint>

extern "C" {
extern int g_ds_recording;
// Starts the data-shard store under the overlay cache root for a game.
void ds_init(const char* root, const char* game_id);
void ds_note_read(uint32_t addr, uint32_t length);
void ds_note_write(uint32_t addr, uint32_t length);
void ds_note_dma_write(uint32_t addr, uint32_t length);
void ds_note_thread_switch(uint32_t from_tcb, uint32_t to_tcb);
}
