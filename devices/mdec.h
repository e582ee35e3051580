// The motion decoder (MDEC): run-length coded, quantised DCT blocks in,
// monochrome 4/8-bit samples or 15/24-bit colour macroblocks out.
//
// A decode works through its data as it arrives: each macroblock (each
// monochrome block) is output as soon as its data is in, and the rest when
// the command's last parameter halfword arrives; table commands run at their
// last parameter. The guest talks to it through 0x1F801820 (command/data)
// and 0x1F801824 (status/control), or DMA channels 0 and 1.
#pragma once

#include <cstdint>

extern "C" {

// Start-up: clears the decoder, loads neutral quantisation tables and runs
// the self-test of the fast transform and colour paths (abort on mismatch).
void mdec_init(void);

uint32_t mdec_read(uint32_t address);
void mdec_write(uint32_t address, uint32_t value);

// DMA channel 0 (into the decoder) and channel 1 (out of it).
int mdec_dma_write_ready(void);
void mdec_dma_write_word(uint32_t word);
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t n);
int mdec_dma_read_ready(void);
uint32_t mdec_dma_read_word(void);
uint32_t mdec_dma_read_words(uint32_t* dst, uint32_t n);
void mdec_debug_dma_in_start(uint32_t address);
void mdec_debug_dma_in_end(uint32_t address, uint32_t words);
void mdec_debug_dma_out_start(uint32_t address);
void mdec_debug_dma_out_end(uint32_t address, uint32_t words);

// Full-motion video detection: a colour decode within n x 10 ms + 5 ms of
// guest time (psx_cycle_count).
int mdec_recently_active(uint32_t n);
int64_t mdec_color_age_cycles(void);
uint32_t mdec_get_decode_count(void);

// Savestate section: version 2, 340 bytes plus the pending parameters and
// output; version 1 is also read.
uint32_t mdec_snapshot_bytes(void);
void mdec_snapshot_write(uint8_t* buffer);
int mdec_snapshot_validate(const uint8_t* buffer, uint32_t length);
int mdec_snapshot_read(const uint8_t* buffer, uint32_t length);

struct MdecDebugState {
  uint32_t command;
  uint32_t expected_halfwords;
  uint32_t input_count;
  uint32_t output_size;
  uint32_t output_pos;
  uint32_t output_depth;
  uint32_t output_signed;
  uint32_t output_bit15;
  uint32_t busy;
  uint32_t input_full;
  uint32_t enable_dma_in;
  uint32_t enable_dma_out;
  uint32_t last_status;
  uint32_t decode_macroblocks;
  uint32_t decode_blocks;
  uint32_t decode_stop_reason;
  uint32_t decode_input_pos;
  uint32_t decode_input_end;
  uint32_t dma_in_words;
  uint32_t dma_out_words;
  uint32_t dma_read_underflows;
};
static_assert(sizeof(MdecDebugState) == 21 * 4, "the debug record is 21 words");

void mdec_debug_get_state(MdecDebugState* out);
uint32_t mdec_debug_get_event_total(void);
uint32_t mdec_debug_copy_events(void* out, uint32_t max);
void mdec_debug_clear(void);

// The transform and colour kernels, offered for the self-test, the tests and
// the benchmark. Coefficients (transposed, as the decoder places them) and
// the scale table (transposed and divided by 8, as the decoder stores it)
// are 8 x 8 row-major; the transform's results are the samples before any
// clamping (-16384..16380 for 11-bit coefficients and a 13-bit table), the
// colour rows take samples of that range and clamp each channel to
// -128..127.
void mdec_idct_reference(const int16_t coef[64], const int16_t scale[64], int16_t out[64]);
void mdec_idct_fast(const int16_t coef[64], const int16_t scale[64], int16_t out[64]);
// One row of 8 pixels: y[8], cr[4] and cb[4] (each chroma value shared by two
// pixels) to 24 bytes R, G, B.
void mdec_encode_row24_reference(const int16_t* y, const int16_t* cr, const int16_t* cb,
                                 int out_signed, uint8_t* out);
void mdec_encode_row24_sse2(const int16_t* y, const int16_t* cr, const int16_t* cb, int out_signed,
                            uint8_t* out);

}  // extern "C"
