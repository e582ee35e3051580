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
#include <functional>
#include <string>
#include <vector>

namespace gpu_captures {

// "triangle", "lines" and "texture-flip".
const std::vector<std::string>& programs();

// The drawing list of a program in gpu_replay's text format. Without the
// dithered primitives (with_dithered false) the list leaves out those the
// program draws with dithering on.
std::string stream(const std::string& program, bool with_dithered = true);

// VRAM of gpu_replay's 1x picture (8-bit channels whose top five bits are
// the word's channels) as 15-bit words.
std::vector<uint16_t> words_of_rgb(const std::vector<uint8_t>& rgb);

// A renderer's run of a drawing list in gpu_replay's text format: its 1x
// VRAM as 15-bit words.
using Renderer = std::function<std::vector<uint16_t>(const std::string& text)>;

// What a renderer's picture of a program is held against: the console's VRAM
// after it (1024 x 512 15-bit words, row after row), and the pixels its
// dithered primitives draw (1 marks such a pixel): where the pictures that
// `software` (the software renderer) draws of the list with them and without
// them differ.
struct Reference {
  std::vector<uint16_t> console;
  std::vector<uint8_t> dithered;
};

// False with a message when the console's picture cannot be read.
bool reference(const std::string& program, const Renderer& software, Reference* out, std::string* error);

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

// Prints "<what>: N of M pixels inside dithered primitives differ".
void print_dithered(const std::string& what, const Comparison& c);

// The test name of a program ("texture-flip" as texture_flip), for the
// suites instantiated over programs().
struct TestName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    std::string n = info.param;
    for (char& ch : n)
      if (ch == '-') ch = '_';
    return n;
  }
};

}  // namespace gpu_captures
