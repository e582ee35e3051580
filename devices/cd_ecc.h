// CD-ROM sector error detection and correction codes (EDC and the P/Q
// Reed-Solomon parity of Mode 1 and Mode 2 Form 1 sectors).
#pragma once

#include <cstddef>
#include <cstdint>

// EDC (CRC-32 over the polynomial x^32+x^31+x^16+x^15+x^4+x^3+x+1, reflected,
// no inversion) of len bytes, continued from edc.
uint32_t cd_edc_update(uint32_t edc, const uint8_t* data, size_t len);

// Writes the 172 P and 104 Q parity bytes (at 0x81C and 0x8C8) of a
// 2,352-byte sector, computed over bytes 12 to 0x81B as they stand (the
// Mode 1 form, header included).
void cd_ecc_generate(uint8_t* sector);

// The same with the four header bytes taken as zero, as Mode 2 Form 1
// sectors are encoded; the header itself is left unchanged.
void cd_ecc_generate_mode2(uint8_t* sector);
