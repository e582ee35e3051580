// The BIOS-call ring and its distinct-call table (recorded here, listed by
// the BIOS-call commands), and the JSON form of a memory-card transaction.
#pragma once

#include <cstdint>

#include "devices/sio.h"

constexpr uint32_t kBiosCallRing = 65536;
constexpr uint32_t kBiosCallUnique = 2048;

struct BiosCallRecord {
  uint64_t seq;
  uint32_t table, index, func, a0, a1, a2, a3, ra, current_func, frame;
  uint8_t in_exc;
};
struct BiosCallCount {
  uint32_t table;
  uint32_t index;
  uint64_t count;
};

extern BiosCallRecord s_bioscall_ring[kBiosCallRing];
extern uint64_t s_bioscall_seq;
extern BiosCallCount s_bioscall_unique[kBiosCallUnique];
extern uint32_t s_bioscall_unique_count;

extern "C" {
// Records one BIOS call and counts its (table, index) pair.
void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                         uint32_t a3, uint32_t ra);
// Appends the transaction as JSON pieces with the send functions (each
// piece its own line); live marks the transaction still open.
void emit_card_txn_json(const SioCardTxn* txn, int live);
}
