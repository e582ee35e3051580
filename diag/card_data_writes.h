// Watch for guest stores of bytes just read from a memory card: each byte
// the guest reads during a card read arms a one-shot watch, and the next
// RAM store whose low byte equals it is recorded (last 4,096 catches).
#pragma once

#include <cstdint>

extern "C" {

enum { CARD_DATA_WRITES_RING = 4096 };

struct CardDataWrite {
  uint64_t seq;
  uint64_t cyc;
  uint32_t addr;      // the store address as the store path passes it
  uint32_t store_pc;
  uint32_t func;      // compiled function most recently entered
  uint32_t value;
  uint16_t mc_state;
  uint8_t mc_idx;
  uint8_t width;      // 1, 2 or 4
  uint8_t slot;
};

// The bus offers every RAM store: when armed for a byte value equal to the
// store's low byte, records it and disarms; 1 then, else 0.
int card_data_writes_check(uint32_t addr, uint32_t value, uint32_t width);
// Arms the watch for the byte value the guest just read during a card read
// (protocol state, data index and port for the record); replaces an
// unfired watch.
void card_data_writes_arm(uint32_t value, uint32_t state, uint32_t index, uint32_t port);
// The ring, the records written and the next slot; returns the records held.
uint32_t card_data_writes_get(CardDataWrite** ring, uint64_t* seq, uint32_t* head);
void card_data_writes_reset(void);
}

// The debug server's commands on these records (entries of its command table).
void handle_card_data_writes(int id, const char* req);
void handle_card_data_writes_reset(int id, const char* req);
