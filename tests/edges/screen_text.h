// Text read back from a window's picture by matching the glyphs of a font:
// a line of letters is cut into letters at the columns without ink and
// into words at wider gaps, and each letter is the glyph whose shape it
// matches best. A picture whose letters all look alike (bars) reads as
// question marks, so reading a word back shows that it can be read.
#pragma once

#include <string>
#include <vector>

#include "launcher/kr_data.h"
#include "tests/support/x_screen.h"

namespace screen_text {

// A letter's shape on a grid of `cols` columns and seven rows (1 = ink), as
// the letter's ink fills its box.
struct Shape {
  char c = 0;
  int cols = 0;
  std::vector<uint8_t> cells;
};
inline constexpr int kRows = 7;

// The shapes of the launcher font's glyphs of `letters`: each glyph's face
// (its opaque pixels brighter than its dark outline) cut to its box, one
// column a strip pixel.
std::vector<Shape> font_shapes(const kr::Font& font, const std::string& letters);
// The shapes of the kit game's 5 x 7 font (tests/guest/kit_font.h).
std::vector<Shape> kit_game_shapes(const std::string& letters);

// Where a line of text stands in the picture, and how its letters are
// drawn: the width of one shape column over the height of one shape row.
struct Band {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float aspect = 1;
};

// The text of the band: ink is a pixel brighter than mid-grey; a blank
// where the gap between two letters is wider than 0.6 of the letters'
// height; "?" for a letter that no shape matches well or that two shapes
// match equally well.
std::string read_line(const x_screen::Picture& picture, const Band& band, const std::vector<Shape>& shapes);

}  // namespace screen_text
