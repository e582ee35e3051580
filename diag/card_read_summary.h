// Summary ring of completed memory-card sector reads (at most 32 records).
#pragma once

#include <cstdint>

extern "C" {
// port, command, sector, checksum, data index and the 128 data bytes of a read.
void card_read_summary_record(uint32_t port, uint32_t command, uint32_t sector, uint32_t checksum,
                              uint32_t data_index, const uint8_t* data);
}
