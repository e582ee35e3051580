// The on-screen display's images, lifetimes and volume, on an injected
// millisecond clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/host_osd.h"

namespace {

uint32_t g_now = 1000;
uint32_t now_ms(void) { return g_now; }

class Osd : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000;
    host_osd_set_clock(now_ms);
    host_osd_reset();
  }
  void TearDown() override { host_osd_set_clock(nullptr); }
};

struct Image {
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  uint32_t at(int x, int y) const { return px[y * w + x]; }
};

Image text_image() {
  Image i;
  host_osd_image(&i.px, &i.w, &i.h);
  return i;
}

// The glyph drawn in cell (col, line) of the image, read back as 8 bytes.
std::string glyph_at(const Image& img, int col, int line) {
  std::string g(8, '\0');
  for (int r = 0; r < 8; ++r) {
    uint8_t bits = 0;
    for (int b = 0; b < 8; ++b) {
      if (img.at(4 + 16 * col + 2 * b, 4 + 16 * line + 2 * r) == 0xFFFFFFFFu) bits |= uint8_t(1u << b);
    }
    g[r] = char(bits);
  }
  return g;
}

std::string glyph(char c) { return std::string(reinterpret_cast<const char*>(host_osd_glyph(c)), 8); }

TEST_F(Osd, TextImageLayoutAndGlyphs) {
  host_osd_push("Hi?", 0);
  Image img = text_image();
  ASSERT_NE(img.px, nullptr);
  EXPECT_EQ(img.w, 3 * 16 + 8);
  EXPECT_EQ(img.h, 24);
  EXPECT_EQ(img.at(0, 0), 0xFF202020u) << "background";
  EXPECT_EQ(glyph_at(img, 0, 0), glyph('H'));
  EXPECT_EQ(glyph_at(img, 1, 0), glyph('i'));
  // 'A' of font8x8: 0C 1E 33 33 3F 33 33 00, bit 0 leftmost.
  EXPECT_EQ(glyph('A'), std::string("\x0C\x1E\x33\x33\x3F\x33\x33\x00", 8));
  EXPECT_EQ(glyph(200), glyph('?'));
  EXPECT_EQ(glyph(31), glyph('?'));
  // Each set bit is a 2 x 2 block.
  EXPECT_EQ(img.at(4 + 2 * 0 + 1, 4 + 1), 0xFFFFFFFFu) << "H row 0 bit 0";

  // A word longer than a line is cut into lines of 38 characters.
  host_osd_push(std::string(100, 'x').c_str(), 500);
  img = text_image();
  EXPECT_EQ(img.w, 38 * 16 + 8);
  EXPECT_EQ(img.h, 3 * 16 + 8);
}

// The text of line `line` of the image, each cell read back as the
// character whose glyph it shows ("#" for none); trailing blanks dropped.
std::string line_at(const Image& img, int line) {
  std::string out;
  for (int col = 0; 4 + 16 * col + 16 <= img.w; ++col) {
    const std::string g = glyph_at(img, col, line);
    char c = '#';
    for (int k = 32; k < 127 && c == '#'; ++k)
      if (g == glyph(char(k))) c = char(k);
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

TEST_F(Osd, MessagesWrapAtBlanksAndUseTheFontsCharacters) {
  const std::string long_text =
      "Load failed slot 12: the container names a section the running machine does not know, and "
      "nothing was applied; the game goes on where it was before the load";
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } rows[] = {
      {"Load failed slot 1: damaged or incomplete sections", {"Load failed slot 1: damaged or", "incomplete sections"}},
      {"Rewind is off \xE2\x80\x94 enable it in Settings", {"Rewind is off - enable it in Settings"}},
      {"Frozen (F5): wheel/Tab = next object below, click = mark, F5/Esc = go on",
       {"Frozen (F5): wheel/Tab = next object", "below, click = mark, F5/Esc = go on"}},
      // Three lines at most: a text that goes on ends in "...".
      {long_text,
       {"Load failed slot 12: the container", "names a section the running machine", "does not know, and nothing was..."}},
      {std::string(100, 'x'), {std::string(38, 'x'), std::string(38, 'x'), std::string(24, 'x')}},
      {"a\n\nb   c", {"a", "", "b c"}},
      // Accented letters as their base letter, a symbol the font lacks and a
      // broken sequence as one "?" each, curly quotes and an ellipsis as ASCII.
      {"SAUVEGARD\xC3\x89 \xE2\x9C\x93 \xFFx \xE2\x80\x9Cok\xE2\x80\x9D\xE2\x80\xA6", {"SAUVEGARDE ? ?x \"ok\"..."}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    host_osd_push(row.text.c_str(), 1000);
    const Image img = text_image();
    ASSERT_NE(img.px, nullptr);
    size_t longest = 0;
    for (const std::string& l : row.lines) longest = std::max(longest, l.size());
    EXPECT_EQ(img.w, int(longest) * 16 + 8);
    EXPECT_EQ(img.h, int(row.lines.size()) * 16 + 8);
    for (size_t i = 0; i < row.lines.size(); ++i) EXPECT_EQ(line_at(img, int(i)), row.lines[i]) << "line " << i;
  }
  // The message hides the status; diagnostics lines follow it, three
  // lines in all (a line left out gets no "...").
  host_osd_push("Load failed slot 1: damaged or incomplete sections", 1000);
  host_osd_set_diagnostics("one", "two");
  const Image img = text_image();
  EXPECT_EQ(img.h, 3 * 16 + 8);
  EXPECT_EQ(line_at(img, 1), "incomplete sections");
  EXPECT_EQ(line_at(img, 2), "one");
}

TEST_F(Osd, MessageHidesStatusAndLinesAreCutAtThree) {
  host_osd_set_status("status");
  Image img = text_image();
  EXPECT_EQ(img.w, 6 * 16 + 8);
  host_osd_push("msg", 1000);
  img = text_image();
  EXPECT_EQ(img.w, 3 * 16 + 8) << "the message hides the status";
  g_now += 1000;
  img = text_image();
  EXPECT_EQ(img.w, 6 * 16 + 8) << "the status returns without being set again";

  host_osd_set_status(nullptr);
  host_osd_push("a\nb", 1000);
  host_osd_set_diagnostics("c", "d");
  img = text_image();
  EXPECT_EQ(img.h, 3 * 16 + 8) << "four lines: the height counts three";
  EXPECT_EQ(glyph_at(img, 0, 2), glyph('c'));
  EXPECT_EQ(img.w, 16 + 8);
}

TEST_F(Osd, NeedsPresentUntilAPresenterClearsTheEnd) {
  EXPECT_EQ(host_osd_needs_present(), 0);
  host_osd_push("x", 100);
  EXPECT_NE(host_osd_needs_present(), 0);
  host_osd_present_done();
  EXPECT_NE(host_osd_needs_present(), 0) << "still running";
  g_now += 100;
  EXPECT_NE(host_osd_needs_present(), 0) << "one more present removes it";
  EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
  host_osd_present_done();
  EXPECT_EQ(host_osd_needs_present(), 0);

  // The bar: answers once more on the call that finds it expired.
  host_osd_show_volume(50, 100);
  EXPECT_NE(host_osd_needs_present(), 0);
  g_now += 100;
  EXPECT_NE(host_osd_needs_present(), 0);
  host_osd_present_done();
  EXPECT_EQ(host_osd_needs_present(), 0);
  EXPECT_EQ(host_osd_volume_image(nullptr, nullptr, nullptr), 0);

  // The tick may wrap.
  g_now = 0xFFFFFF00u;
  host_osd_push("wrap", 1000);
  g_now = 0x100u;
  EXPECT_NE(host_osd_needs_present(), 0);
  EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 1);
  g_now = 0x300u;
  EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
}

// Count of level-coloured rows inside the bar.
int level_rows(const Image& v) {
  int n = 0;
  for (int y = 4; y < 236; ++y) n += v.at(16, y) == 0xFFFFFFFFu;
  return n;
}

TEST_F(Osd, VolumeBarAndVolume) {
  struct Case {
    int level;
    int rows;
  };
  for (const Case& c : {Case{37, 86}, Case{100, 232}, Case{0, 0}, Case{1, 2}, Case{50, 116}}) {
    SCOPED_TRACE(c.level);
    host_osd_show_volume(c.level, 0);
    Image v;
    ASSERT_EQ(host_osd_volume_image(&v.px, &v.w, &v.h), 1);
    ASSERT_EQ(v.w, 32);
    ASSERT_EQ(v.h, 240);
    EXPECT_EQ(level_rows(v), c.rows);
    if (c.rows > 0) EXPECT_EQ(v.at(16, 235), 0xFFFFFFFFu) << "filled from the bottom";
    EXPECT_EQ(v.at(0, 100), 0xFFE0E0E0u);
    EXPECT_EQ(v.at(31, 100), 0xFFE0E0E0u);
    EXPECT_EQ(v.at(16, 0), 0xFFE0E0E0u);
    EXPECT_EQ(v.at(16, 239), 0xFFE0E0E0u);
    EXPECT_EQ(v.at(4, 4), c.rows == 232 ? 0xFFFFFFFFu : 0xFF202020u);
  }

  EXPECT_EQ(host_volume_get(), 100);
  EXPECT_EQ(host_volume_adjust(-150), 0);
  Image v;
  ASSERT_EQ(host_osd_volume_image(&v.px, &v.w, &v.h), 1);
  EXPECT_EQ(level_rows(v), 0) << "shown empty";
  EXPECT_EQ(host_volume_adjust(+5), 5);
  host_volume_set(250);
  EXPECT_EQ(host_volume_get(), 100);
  host_volume_set(-3);
  EXPECT_EQ(host_volume_get(), 0);
}

TEST_F(Osd, DiagnosticsUnchangedDoesNothingAndEmptyingClears) {
  host_osd_set_diagnostics("a", nullptr);
  EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 1);
  host_osd_present_done();
  host_osd_set_diagnostics("", "");
  EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
  EXPECT_NE(host_osd_needs_present(), 0) << "one present to remove the lines";
  host_osd_present_done();
  EXPECT_EQ(host_osd_needs_present(), 0);
  host_osd_push(nullptr, 100);
  host_osd_push("", 100);
  EXPECT_EQ(host_osd_needs_present(), 0) << "empty texts are ignored";
}

}  // namespace
