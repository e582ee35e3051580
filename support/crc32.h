// CRC-32 (reflected polynomial 0xEDB88320), slicing-by-8.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// Continues a CRC over len bytes with no initial or final inversion: the
// caller starts from 0xFFFFFFFF and inverts the result. Chunked calls equal
// one call over the concatenation.
uint32_t crc32_update(uint32_t crc, const void* data, size_t len);
// The standard CRC-32: ~crc32_update(0xFFFFFFFF, data, len).
uint32_t crc32_compute(const void* data, size_t len);
}
