// The launcher's disc reader on kit images in three formats, on damaged
// images, against xorriso's view of the same trees, and the picture crops.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "launcher/kr_launcher.h"
#include "tests/support/disc_builder.h"
#include "tests/support/launcher_kit.h"

namespace {

using disc_builder::TempDir;
using disc_builder::TreeFile;
using launcher_kit::Format;
namespace fs = std::filesystem;

// Fixture for the tests that run once per disc image format; the format comes in through
// GetParam() and the list of formats stands at INSTANTIATE_TEST_SUITE_P below.
class DiscFormats : public ::testing::TestWithParam<Format> {};

// The same file tree is wrapped in each format, so every expectation holds whatever sector layout
// surrounds the data.
TEST_P(DiscFormats, ReadsTheKitDisc) {
  TempDir dir;
  disc_builder::TreeSpec spec;
  spec.files = launcher_kit::release_files("SCES-04472");
  const fs::path img = launcher_kit::write_image(dir.path(), "kit", disc_builder::build_tree_iso(spec), GetParam());
  kr::Disc d;
  std::string err;
  ASSERT_TRUE(d.open(img, &err)) << err;
  // The tree has files inside folders, so equal counts mean that a folder gets no entry of its
  // own.
  EXPECT_EQ(d.entries.size(), spec.files.size());
  kr::Bytes data;
  for (const TreeFile& f : spec.files) {
    ASSERT_TRUE(d.read(f.path, data)) << f.path;
    EXPECT_EQ(data, f.data) << f.path;
  }
  // Paths match exactly: the dot that ISO 9660 keeps after a name without extension is part of the
  // key, and so is the case of the letters.
  EXPECT_TRUE(d.read("STP/STP1.", data));
  EXPECT_FALSE(d.read("STP/STP1", data));
  EXPECT_FALSE(d.read("stp/stp1.", data));
  ASSERT_TRUE(d.read("SYSTEM.CNF", data));
  // The length is the file's own, not rounded up to the 2048-byte sectors it occupies.
  EXPECT_EQ(data.size(), launcher_kit::system_cnf("SCES_044.72").size());
  const std::vector<std::string> ti = d.list("TI");
  EXPECT_EQ(ti.size(), 16u);
  EXPECT_EQ(ti.front(), "LSG.0");
  const std::vector<std::string> root = d.list("");
  EXPECT_EQ(root, (std::vector<std::string>{"SCES_044.72", "SYSTEM.CNF"}));
  uint8_t sec[2048];
  // Sector 16 holds the first volume descriptor of an ISO 9660 disc: a type byte, then "CD001".
  // Finding it at byte 1 shows that sector() hands out user data without any raw sector header in
  // front.
  EXPECT_TRUE(d.sector(16, sec));
  EXPECT_EQ(std::memcmp(sec + 1, "CD001", 5), 0);
}

INSTANTIATE_TEST_SUITE_P(Launcher, DiscFormats, ::testing::Values(Format::Iso, Format::BinCue, Format::Chd),
                         [](const auto& info) { return launcher_kit::format_name(info.param); });

kr::Bytes text(const std::string& s) { return kr::Bytes(s.begin(), s.end()); }

// "TIX" begins with the letters of "TI" and "TI/SUB/X" lies one folder deeper, so a bare prefix
// comparison would wrongly put both under "TI".
TEST(LauncherDisc, ListTakesOnlyDirectChildren) {
  TempDir dir;
  disc_builder::TreeSpec spec;
  spec.files = {{"TI/T02.0", text("a")}, {"TI/SUB/X", text("b")}, {"TIX/Y", text("c")}, {"ROOT.TXT", text("d")}};
  const fs::path img = launcher_kit::write_image(dir.path(), "t", disc_builder::build_tree_iso(spec), Format::Iso);
  kr::Disc d;
  ASSERT_TRUE(d.open(img));
  EXPECT_EQ(d.list("TI"), std::vector<std::string>{"T02.0"});
  EXPECT_EQ(d.list(""), std::vector<std::string>{"ROOT.TXT"});
  EXPECT_EQ(d.list("TI/SUB"), std::vector<std::string>{"X"});
  EXPECT_TRUE(d.list("NONE").empty());
}

TEST(LauncherDisc, FollowsEightLevelsBelowTheRoot) {
  TempDir dir;
  disc_builder::TreeSpec spec;
  spec.files = {{"A/B/C/D/E/F/G/H/EIGHT.TXT", text("8")}, {"A/B/C/D/E/F/G/H/I/NINE.TXT", text("9")}};
  const fs::path img = launcher_kit::write_image(dir.path(), "t", disc_builder::build_tree_iso(spec), Format::Iso);
  kr::Disc d;
  ASSERT_TRUE(d.open(img));
  EXPECT_TRUE(d.entries.count("A/B/C/D/E/F/G/H/EIGHT.TXT"));
  EXPECT_FALSE(d.entries.count("A/B/C/D/E/F/G/H/I/NINE.TXT"));
  EXPECT_EQ(d.entries.size(), 1u);
}

TEST(LauncherDisc, RefusesWhatIsNoVolume) {
  TempDir dir;
  std::string err;
  // One Disc goes through each failing open in turn. The message is reset between them, so that
  // text from an earlier failure can't satisfy a later check.
  kr::Disc d;
  // No "CD001": an image of the right size whose descriptor was wiped.
  disc_builder::TreeSpec spec;
  spec.files = launcher_kit::us_files();
  disc_builder::write_file(dir / "nocd.iso", launcher_kit::without_volume(disc_builder::build_tree_iso(spec)));
  EXPECT_FALSE(d.open(dir / "nocd.iso", &err));
  EXPECT_EQ(err, "no ISO 9660 volume on the disc image");
  // An audio-only first track.
  const fs::path cue = disc_builder::write_bin_cue(dir.path(), "audio", disc_builder::audio_track(40, 1), {}).cue;
  std::string sheet = kr::read_text(cue);
  // Only the sheet changes, the BIN behind it stays as written. 10 is the length of "MODE2/2352";
  // if the sheet lacked that text, replace() would throw and the test would fail.
  sheet.replace(sheet.find("MODE2/2352"), 10, "AUDIO");
  disc_builder::write_text(cue, sheet);
  err.clear();
  EXPECT_FALSE(d.open(cue, &err));
  EXPECT_EQ(err, "no ISO 9660 volume on the disc image");
  // Nothing there.
  err.clear();
  EXPECT_FALSE(d.open(dir / "missing.iso", &err));
  EXPECT_FALSE(err.empty());
  // A volume without a file.
  disc_builder::TreeSpec empty;
  empty.dirs = {"EMPTY"};
  disc_builder::write_file(dir / "empty.iso", disc_builder::build_tree_iso(empty));
  // open() returns false for a volume without files but leaves the message as it was, so a caller
  // can't count on new text after every failure.
  err = "unchanged";
  EXPECT_FALSE(d.open(dir / "empty.iso", &err));
  EXPECT_EQ(err, "unchanged");
}

// One way to break a good image. The placement gives the byte offset of each path's directory
// record and the first sector of each folder, so apply can patch a field in place.
struct Damage {
  const char* what;
  void (*apply)(kr::Bytes& img, const disc_builder::TreePlacement& at);
  const char* readable;    // a file that must still read back
  const char* unreadable;  // a file that must now fail to read (or nullptr)
};

// Writes a 32-bit number as ISO 9660 directory records store it, little-endian and then
// big-endian. 0x12345678 becomes 78 56 34 12 12 34 56 78. Both halves change together, so the
// damage shows whichever half a reader uses.
void put733(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = p[7 - i] = uint8_t(v >> (8 * i));
}

TEST(LauncherDisc, DamagedImagesGiveResultsNotCrashes) {
  // Offsets inside a directory record: 0 is the record's length, 2 the first sector, 10 the size
  // in bytes, 32 the length of the name, which starts at 33. A one-letter name therefore needs 34
  // bytes.
  const Damage cases[] = {
      {"a folder record naming its own folder",
       [](kr::Bytes& img, const disc_builder::TreePlacement& at) {
         const size_t r = at.records.at("SUB");
         put733(&img[r + 2], at.dirs.at("SUB").first);  // SUB -> SUB: would walk forever
         const size_t r2 = at.records.at("SUB/LOOP");
         put733(&img[r2 + 2], at.dirs.at("").first);  // LOOP -> root
       },
       "Z.TXT", nullptr},
      {"a folder extent of 4 GiB",
       [](kr::Bytes& img, const disc_builder::TreePlacement& at) { put733(&img[at.records.at("SUB") + 10], 0xFFFFFFFFu); },
       "Z.TXT", nullptr},
      {"a folder past the image's end",
       [](kr::Bytes& img, const disc_builder::TreePlacement& at) { put733(&img[at.records.at("SUB") + 2], 0x7FFFFFF0u); },
       "Z.TXT", nullptr},
      {"a file of 0xFFFFF900 bytes",
       [](kr::Bytes& img, const disc_builder::TreePlacement& at) { put733(&img[at.records.at("Z.TXT") + 10], 0xFFFFF900u); },
       "SUB/B.TXT", "Z.TXT"},
      {"a file past the image's end",
       [](kr::Bytes& img, const disc_builder::TreePlacement& at) {
         // The start is the image's last sector, which is valid by itself. 8192 bytes take four
         // sectors, so the read runs three past the end.
         put733(&img[at.records.at("Z.TXT") + 2], uint32_t(img.size() / 2048 - 1));
         put733(&img[at.records.at("Z.TXT") + 10], 8192);
       },
       "SUB/B.TXT", "Z.TXT"},
      {"a record shorter than 34 bytes",
       [](kr::Bytes& img, const disc_builder::TreePlacement& at) { img[at.records.at("Z.TXT")] = 20; },
       "SUB/B.TXT", "Z.TXT"},
      {"a name running past its record",
       [](kr::Bytes& img, const disc_builder::TreePlacement& at) { img[at.records.at("Z.TXT") + 32] = 200; },
       "SUB/B.TXT", "Z.TXT"},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    disc_builder::TreeSpec spec;
    spec.files = {{"Z.TXT", text("alpha")}, {"SUB/B.TXT", text("beta")}};
    spec.dirs = {"SUB/LOOP"};
    disc_builder::TreePlacement at;
    kr::Bytes img = disc_builder::build_tree_iso(spec, &at);
    // The damage goes in before wrapping, so both formats carry the same broken records.
    c.apply(img, at);
    for (Format f : {Format::Iso, Format::BinCue}) {
      const fs::path p = launcher_kit::write_image(dir.path(), f == Format::Iso ? "d" : "c", img, f);
      kr::Disc d;
      // One bad record must not cost the whole disc: open() still succeeds because a file
      // elsewhere in the tree remains.
      ASSERT_TRUE(d.open(p));
      kr::Bytes data;
      EXPECT_TRUE(d.read(c.readable, data));
      if (c.unreadable) {
        // For the size 0xFFFFF900, adding 2047 to round up to sectors passes 32 bits and wraps to
        // 0xFF, which is 0 sectors. The read has to fail rather than pass as an empty file.
        EXPECT_FALSE(d.read(c.unreadable, data));
      }
      // The tree has two files. With LOOP leading back to the root, a walk that entered the same
      // folders again would list SUB/LOOP/Z.TXT, SUB/LOOP/SUB/B.TXT and so on, well past three.
      EXPECT_LE(d.entries.size(), 3u);
    }
  }
}

TEST(LauncherDisc, TruncatedImagesKeepWhatCanBeRead) {
  TempDir dir;
  disc_builder::TreeSpec spec;
  spec.files = launcher_kit::release_files("SCES-04471");
  const kr::Bytes img = disc_builder::build_tree_iso(spec);
  // 16 sectors stop just before the volume descriptor and 17 just after it; the last length cuts
  // into the final sector.
  for (size_t keep : {size_t(16 * 2048), size_t(17 * 2048), size_t(21 * 2048), img.size() / 2, img.size() - 100}) {
    disc_builder::write_file(dir / "cut.iso", kr::Bytes(img.begin(), img.begin() + long(keep)));
    kr::Disc d;
    std::string err;
    const bool ok = d.open(dir / "cut.iso", &err);
    kr::Bytes data;
    // The results are ignored, since a listed file may have lost its data. The calls need only
    // return.
    for (const auto& [name, e] : d.entries) d.read(name, data);
    // For the shorter cuts either result of open() is accepted.
    if (keep >= img.size() / 2) {
      EXPECT_TRUE(ok) << keep;
    }
  }
}

// xorriso's own view of a tree: the paths of its files, with the "." that
// ISO 9660 keeps after a name without extension.
std::set<std::string> xorriso_files(const fs::path& image) {
  const std::string cmd = "xorriso -indev '" + image.string() + "' -find / -type f 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::set<std::string> out;
  // An empty set can't equal the files of a kit disc, so a failed start shows up as a mismatch in
  // the caller.
  if (!p) return out;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\'')) s.pop_back();
    // Paths are expected as '/TI/T02.0' in single quotes; other lines are skipped. The closing
    // quote is already gone, and dropping the leading quote and slash leaves TI/T02.0, the form of
    // the keys in Disc::entries.
    if (s.rfind("'/", 0) != 0) continue;
    s = s.substr(2);
    const size_t slash = s.rfind('/');
    // The search starts at the last slash so that a dot in a folder name doesn't count: A.B/C
    // becomes A.B/C. with a dot at its end.
    if (s.find('.', slash == std::string::npos ? 0 : slash) == std::string::npos) s += ".";
    out.insert(s);
  }
  pclose(p);
  return out;
}

TEST(LauncherDisc, AgreesWithXorriso) {
  // A missing xorriso fails the test instead of skipping it.
  ASSERT_EQ(std::system("xorriso -version >/dev/null 2>&1"), 0) << "xorriso is missing (scripts/setup installs it)";
  for (const char* kind : {"SCES-04473", "SCES-04471", "SCES-04472", "SCES-04474", "SCES-04475", "us", "foreign"}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    disc_builder::TreeSpec spec;
    const std::string k = kind;
    spec.files = k == "us" ? launcher_kit::us_files() : k == "foreign" ? launcher_kit::foreign_files()
                                                                        : launcher_kit::release_files(k);
    const fs::path img = launcher_kit::write_image(dir.path(), "kit", disc_builder::build_tree_iso(spec), Format::Iso);
    kr::Disc d;
    ASSERT_TRUE(d.open(img));
    std::set<std::string> ours;
    for (const auto& [name, e] : d.entries) ours.insert(name);
    // Comparing whole sets catches both a file the reader misses and one it invents.
    EXPECT_EQ(xorriso_files(img), ours);
  }
  // An image mastered by xorriso from the kit's tree reads back file by file.
  TempDir dir;
  // So far the kit's own builder laid out the images. Here xorriso does, which checks the reader
  // against a layout the kit had no part in.
  const auto files = launcher_kit::release_files("SCES-04475");
  launcher_kit::write_tree(dir / "tree", files);
  const std::string cmd = "xorriso -outdev '" + (dir / "mastered.iso").string() + "' -map '" + (dir / "tree").string() +
                          "' / -commit >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  kr::Disc d;
  std::string err;
  ASSERT_TRUE(d.open(dir / "mastered.iso", &err)) << err;
  EXPECT_EQ(d.entries.size(), files.size());
  kr::Bytes data;
  for (const TreeFile& f : files) {
    ASSERT_TRUE(d.read(f.path, data)) << f.path;
    EXPECT_EQ(data, f.data) << f.path;
  }
}

// Each pixel records its own position, red for x and green for y, so a test can tell where a
// cropped pixel came from. The values wrap at 256: x = 269 is stored as 13.
kr::Image gradient(int w, int h) {
  kr::Image img;
  img.w = w;
  img.h = h;
  img.rgba.resize(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &img.rgba[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x);
      p[1] = uint8_t(y);
      p[2] = 7;
      p[3] = 255;
    }
  return img;
}

TEST(LauncherImage, CropRowsAndClipping) {
  const kr::Image pic = gradient(320, 256);
  // The arguments are left, top, right and bottom, with right and bottom excluded: 270 - 50 = 220
  // wide and 94 - 2 = 92 high.
  const kr::Image a = pic.crop(50, 2, 270, 94);
  EXPECT_EQ(a.w, 220);
  EXPECT_EQ(a.h, 92);
  EXPECT_EQ(a.rgba.size(), size_t(220 * 92 * 4));
  // The first, middle and last rows are checked, as a wrong row stride would leave row 0 correct
  // and shift the later ones.
  for (int r : {0, 45, 91}) {
    EXPECT_EQ(a.rgba[size_t(r) * 220 * 4 + 0], 50);
    EXPECT_EQ(a.rgba[size_t(r) * 220 * 4 + 1], 2 + r);
    EXPECT_EQ(a.rgba[(size_t(r) * 220 + 219) * 4], uint8_t(269));
  }
  // A right edge left of the left edge gives an empty image.
  EXPECT_EQ(pic.crop(10, 10, 5, 20).w, 0);
  EXPECT_TRUE(pic.crop(10, 10, 5, 20).rgba.empty());
  // Edges outside the picture are clipped, not padded: -5 to 3 becomes 0 to 3, and below 300 to
  // 400 becomes 300 to 320.
  const kr::Image c = pic.crop(-5, -5, 3, 3);
  EXPECT_EQ(c.w, 3);
  EXPECT_EQ(c.h, 3);
  EXPECT_EQ(c.rgba[0], 0);
  const kr::Image d = pic.crop(300, 250, 400, 400);
  EXPECT_EQ(d.w, 20);
  EXPECT_EQ(d.h, 6);
}

TEST(LauncherImage, CropAlpha) {
  kr::Image clear;
  clear.w = clear.h = 16;
  clear.rgba.assign(16 * 16 * 4, 0);
  clear.ox = 3;
  clear.oy = 4;
  // With no visible pixel there is no box to cut to, so size and origin stay as they are.
  const kr::Image same = clear.crop_alpha();
  EXPECT_EQ(same.w, 16);
  EXPECT_EQ(same.ox, 3);
  EXPECT_EQ(same.oy, 4);
  // Pixel (7, 3) gets alpha 9; faint as it is, it counts as visible and the box shrinks to it.
  clear.rgba[(3 * 16 + 7) * 4 + 3] = 9;
  const kr::Image one = clear.crop_alpha();
  EXPECT_EQ(one.w, 1);
  EXPECT_EQ(one.h, 1);
  // The origin isn't carried through the cut: ox is neither the old 3 nor 3 - 7 = -4.
  EXPECT_EQ(one.ox, 0);
  EXPECT_EQ(one.rgba[3], 9);
  EXPECT_EQ(kr::Image().crop_alpha().w, 0);
  kr::Image moved = std::move(clear);
  // Moving must hand the pixels over; a copy would leave them behind in the source.
  EXPECT_TRUE(clear.rgba.empty());
  EXPECT_EQ(moved.w, 16);
}

}  // namespace
