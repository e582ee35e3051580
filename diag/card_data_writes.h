// Memory-card data write watch.
#pragma once

#include <cstdint>

extern "C" {
int card_data_writes_check(uint32_t addr, uint32_t value, uint32_t width);
}
