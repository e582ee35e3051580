// The synthetic disc kit of the launcher tests: for any release it makes
// every file the launcher reads from a disc (SYSTEM.CNF, the TI pictures,
// the engine file with its copy-distance table, the sprite files from the
// kit's own encoder, the HUD letter strip), drawn by the kit, and as the
// boot program the kit's own game in the release's language; also a US
// disc, another game's disc, and the images in three formats. No byte comes
// from a real disc.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher/kr_data.h"
#include "tests/support/disc_builder.h"

namespace launcher_kit {

using Bytes = std::vector<uint8_t>;

// A picture of 5-bit palette indices (0 transparent), w x h, rows top down.
struct Pic {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
};
// A picture of 15-bit colours for the full-screen format.
struct Pic15 {
  int w = 0, h = 0;
  std::vector<uint16_t> px;
};

// ---- Sprite files -------------------------------------------------------------

struct KitCell {
  uint32_t desc = 0;
  std::vector<uint8_t> pixels;  // w*h indices; empty for a cell with bit 7 set
};
struct KitFrame {
  int x0 = 0, y0 = 0;  // signed bytes
  int items = 0;       // 6-byte items before the origin
  uint8_t palette = 0;
  std::vector<KitCell> cells;
};
struct SpriteSpec {
  std::vector<std::optional<KitFrame>> entries;  // empty: entry word 0
  std::vector<std::array<uint16_t, 32>> palettes;
  std::array<uint8_t, 8> fill{};
};

// The kit's copy-distance table: distance k + 1 for code bits 2-5 = k.
std::array<uint8_t, 72> kit_dist();
std::array<uint8_t, 8> kit_fill();
std::vector<std::array<uint16_t, 32>> kit_palettes();

// How often each code kind was written (run, back-reference, zeros,
// literals, literal tails of each form).
struct EncodeStats {
  int run = 0, backref = 0, zeros = 0, literal = 0, tail_full = 0, tail_two = 0, tail_chain = 0;
};
// The compressed stream of one cell of w x h indices.
Bytes encode_cell(const std::vector<uint8_t>& px, int w, const std::array<uint8_t, 8>& fill,
                  const std::array<uint8_t, 72>& dist, EncodeStats* stats = nullptr);
Bytes sprite_file(const SpriteSpec& spec, const std::array<uint8_t, 72>& dist, EncodeStats* stats = nullptr);

// A frame showing the picture (multiples of 8 pixels) in cells of up to
// 32 x 32; with copy, a bit-7 cell repeats the top-left 8 x 8 of the last
// pixel cell to the right of the picture.
KitFrame frame_from_pic(const Pic& pic, int x0, int y0, uint8_t palette, bool copy);
// What the decoder must make of a frame: the composed image and its origin.
kr::Image expected_frame(const KitFrame& f, const std::vector<std::array<uint16_t, 32>>& palettes);
// A patterned figure: transparent margins, runs of fill bytes, repeats and
// noise, so every code kind is used.
Pic figure(int w, int h, uint32_t seed);

// ---- Pictures, engine, strip --------------------------------------------------

Bytes fullscreen_file(const std::vector<Pic15>& pics);
Pic15 plain_picture(int w, int h, uint32_t seed);
// The menu picture (320 x 240): a dull background, a saturated logo blob of
// 30 x 10 pixels at (120, 30), a 20-pixel speck and a 42-pixel blob in the
// top-left corner of the logo area.
Pic15 menu_picture();
inline constexpr int kLogoX = 120, kLogoY = 30, kLogoW = 30, kLogoH = 10;

// The engine file with the kit's distance table at (dist_table - 0x80037B50).
Bytes engine_file(uint32_t dist_table);

// A letter of the kit's HUD strip: seven rows of the 8 x 8 font
// (support/font8x8.h), bit 0 the leftmost column, shifted so that its ink
// starts in column 0; w columns wide.
struct Glyph7 {
  std::array<uint16_t, 7> rows{};
  int w = 0;
};
Glyph7 kit_letter(char32_t c);
// How many strip rows each of the seven font rows takes in a letter body
// of `body` rows.
std::array<int, 7> kit_letter_rows(int body);

// The HUD strip of a release (16,384 bytes): palettes 0-4, the release's
// letters in its rows, letter_h rows tall: each the font's letter with a
// body of palette indices 12 to 14 and an outline of index 15, ten columns
// apart, the second and third letters of the first row touching.
Bytes hud_strip(const std::string& release, int letter_h = 13);
void strip_set(Bytes& strip, int x, int y, uint8_t index);
uint8_t strip_get(const Bytes& strip, int x, int y);

// ---- Discs ---------------------------------------------------------------------

struct Options {
  int letter_h = 13;
  // Address at which the engine file holds the table; 0: the release's own.
  uint32_t table_at = 0;
  // Leave these files out.
  std::vector<std::string> omit = {};
};

// Lettering of the kit's sprites: the kit's letters, each font column
// x_num / x_den pixels wide and each font row y pixels high, one empty
// column between letters and four for a blank, the body in palette index
// face with an outline of index edge, in the lettering palette (accented
// letters as their base letter).
struct LetterScale {
  int x_num = 1, x_den = 1, y = 1;
};
inline constexpr uint8_t kLetterPalette = 1;
inline constexpr uint8_t kLetterFace = 31, kLetterHighlight = 21, kLetterEdge = 1;
int lettering_width(const std::string& text, const LetterScale& scale);
void draw_lettering(Pic& pic, const std::string& text, int x, int y, const LetterScale& scale, uint8_t face,
                    uint8_t edge);
// The game's own main menu in a language with entry `highlighted` lit: the
// four entries ("menu.0" to "menu.3") in letters one and a half times wide
// and twice as high, on the rows kMenuLineY, centred (English words fit
// between the menu's figures); the launcher shows the picture with its
// origin (kMenuOriginY rows down) at y 118 and leaves out the 32 rows below
// it.
inline constexpr LetterScale kMenuLetters{3, 2, 2};
inline constexpr int kMenuPictureW = 240, kMenuPictureH = 104, kMenuOriginY = 24;
inline constexpr int kMenuLineY[4] = {6, 30, 60, 86};
Pic menu_lettering(const std::string& lang, int highlighted);
// A caption: the lines of a text, centred, with a margin of 4.
Pic caption_lettering(const std::string& text);

// The sprite files of a release's disc and what they must decode to: the
// figures are patterns, the menu pictures, captions and level titles
// lettering in the release's language.
SpriteSpec sprites_of(const std::string& file, const std::string& release = "SCES-04471");
std::vector<std::string> sprite_files();

// The kit's own game (tests/guest/kit_game.c) as built, and the same
// program with the language of a release written into its state block
// ("en" for an unknown release).
Bytes kit_game_exe();
Bytes kit_game_for(const std::string& release);
// Where the game keeps its state block in guest RAM, and where the block
// holds the language.
inline constexpr uint32_t kKitStateAddr = 0x80010100;
inline constexpr uint32_t kKitLangOffset = 4;

// A release disc's files; its boot program is kit_game_for(release).
std::vector<disc_builder::TreeFile> release_files(const std::string& release, const Options& o = {});
std::vector<disc_builder::TreeFile> us_files();
std::vector<disc_builder::TreeFile> foreign_files();
std::string system_cnf(const std::string& boot);
// The image with its primary volume descriptor wiped: no "CD001" at sector 16.
Bytes without_volume(Bytes cooked);

// The 36-byte header of a save-state container that the game reads (magic,
// format version 9, the rest zero): enough for the launcher to list a slot
// as a save state rather than as a damaged file.
inline std::string state_header() {
  std::string h(36, '\0');
  h.replace(0, 4, "BXSP");
  h[4] = 9;
  return h;
}

enum class Format { Iso, BinCue, Chd };
inline const char* format_name(Format f) { return f == Format::Iso ? "Iso" : f == Format::BinCue ? "BinCue" : "Chd"; }
// Writes the cooked image in the format: dir/stem.iso, dir/stem.cue with
// dir/"stem (Track 1).bin", or dir/stem.chd; returns the path to open. An
// .iso whose size would also be a multiple of 2,352 bytes (and so read as
// raw sectors) gets one more empty sector.
std::filesystem::path write_image(const std::filesystem::path& dir, const std::string& stem, const Bytes& cooked,
                                  Format format);
// The tree as folders and files under dir (for xorriso); a name ending in
// "." (no extension) is written without the dot.
void write_tree(const std::filesystem::path& dir, const std::vector<disc_builder::TreeFile>& files);

}  // namespace launcher_kit
