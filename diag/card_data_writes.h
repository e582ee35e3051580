// Watch for guest stores of bytes just read from a memory card.
#pragma once

#include <cstdint>

extern "C" {
// The bus offers every store: when armed for a byte value equal to the
// store's low byte, records it and disarms; 1 then, else 0.
int card_data_writes_check(uint32_t addr, uint32_t value, uint32_t width);
// Arms the watch for the byte value the guest just read during a card read
// (protocol state, data index and port for the record).
void card_data_writes_arm(uint32_t value, uint32_t state, uint32_t index, uint32_t port);
}
