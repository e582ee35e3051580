// The console's VRAM after three drawing programs of a public hardware test
// suite (tests/data/gpu-captures), the programs' drawing lists as GP0
// streams for gpu_replay, and the comparison of a renderer's VRAM with the
// console's picture.
//
// A picture is compared pixel by pixel on the 15-bit colour (the capture
// does not show bit 15). Pixels that the primitives drawn with dithering on
// write are counted apart: this program does not dither.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gpu_captures {

// "triangle", "lines" and "texture-flip".
const std::vector<std::string>& programs();

// The drawing list of a program in gpu_replay's text format. Without the
// dithered primitives (with_dithered false) the list leaves out those the
// program draws with dithering on.
std::string stream(const std::string& program, bool with_dithered = true);

// The console's VRAM after the program: 1024 x 512 15-bit words, row after
// row. False with a message when the picture cannot be read.
bool console_vram(const std::string& program, std::vector<uint16_t>* out, std::string* error);

// VRAM of gpu_replay's 1x picture (8-bit channels whose top five bits are
// the word's channels) as 15-bit words.
std::vector<uint16_t> words_of_rgb(const std::vector<uint8_t>& rgb);

// The pixels the dithered primitives of a program draw: where the
// program's picture with them and without them differ, on the pictures
// given (1 marks such a pixel).
std::vector<uint8_t> dithered_pixels(const std::vector<uint16_t>& with, const std::vector<uint16_t>& without);

struct Comparison {
  size_t differing = 0;           // outside the dithered primitives
  size_t dithered_differing = 0;  // inside them
  size_t dithered = 0;            // pixels inside them
  int first_x = -1, first_y = -1;
  uint16_t first_got = 0, first_want = 0;
};

Comparison compare(const std::vector<uint16_t>& got, const std::vector<uint16_t>& want,
                   const std::vector<uint8_t>& dithered_mask);

// "x,y got 1234 want 5678" for the first difference outside the dithered
// primitives, or "none".
std::string describe_first(const Comparison& c);

}  // namespace gpu_captures
