// Summary of the first 32 completed memory-card sector reads of a run.
#pragma once

#include <cstdint>

extern "C" {

enum { CARD_READ_SUMMARY_CAP = 32 };

struct CardReadRecord {
  uint64_t seq;
  uint64_t cyc;            // guest cycle count
  uint32_t current_func;   // compiled function most recently entered
  uint32_t last_store_pc;  // pc of the most recent guest store
  uint16_t sector;
  uint8_t slot;
  uint8_t cmd;
  uint8_t checksum;
  uint8_t data_idx;        // the card state machine's data index at completion
  uint32_t dest_ram;       // destination RAM address, 0 unless set
  uint8_t data[16];        // the first 16 bytes of the sector
};

// Slot, command, sector, checksum, data index and the sector's data (the
// first 16 bytes are kept; null keeps none) of a completed read. The 33rd
// and later reads are not recorded.
void card_read_summary_record(uint32_t port, uint32_t command, uint32_t sector, uint32_t checksum,
                              uint32_t data_index, const uint8_t* data);
// Sets the destination of the newest record (nothing without one).
void card_read_summary_set_dest(uint32_t address);
// The table and the number of records filled.
uint32_t card_read_summary_get(CardReadRecord** out);
void card_read_summary_reset(void);
}

// The debug server's commands on these records (entries of its command table).
void handle_card_read_summary(int id, const char* req);
void handle_card_read_summary_reset(int id, const char* req);
