// Watch for guest stores of bytes just read from a memory card.
#pragma once

#include <cstdint>

extern "C" {
// Arms the watch for the byte value the guest just read during a card read
// (protocol state, data index and port for the record).
void card_data_writes_arm(uint32_t value, uint32_t state, uint32_t index, uint32_t port);
}
