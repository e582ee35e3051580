// Overlay capture: the CD-ROM DMA reports the code it loads.
#pragma once

#include <cstdint>

extern "C" {
// Before a DMA writes [dest, dest + length) of RAM (physical offsets).
void overlay_capture_before_dma(uint32_t dest, uint32_t length);
// After it wrote them; bytes points at the written RAM.
void overlay_capture_on_dma(uint32_t dest, uint32_t length, const uint8_t* bytes);
}
