// The replacements-folder catalogue: the scan and its limits, layers.txt,
// config.yaml options and aliases.
#include <gtest/gtest.h>

#include "enhance/duck_texture_pack_internal.h"
#include "tests/hdtextures/hd_test_util.h"
#include "tests/support/disc_builder.h"

using namespace hdtest;
namespace fs = std::filesystem;

namespace {

// Builds small pack folders on disk, opens them as catalogues and compares the entries, counters,
// settings and notes that result. Each test writes its files into a temporary folder first,
// because the scan, layers.txt and config.yaml are read when the pack is created. Problems in a
// pack's contents become notes joined by "; " in the order they are met, while an unusable root or
// a layers.txt without a base makes creation fail. The comparisons of whole note strings therefore
// also prove that nothing else was reported. Pack owns its catalogue and must not be copied, or
// both copies would destroy it.
struct Pack {
  DuckTexturePack* p = nullptr;
  // Also runs with a null pointer after a refused create, so destroy has to accept null.
  ~Pack() { duck_texture_pack_destroy(p); }
};

// Returns an empty string on success. The buffer starts as "x", so a failure that wrote no message
// still differs from success.
std::string create(const fs::path& root, Pack* out) {
  char error[256] = "x";
  if (duck_texture_pack_create(root.c_str(), &out->p, error, sizeof error) == 0) return error;
  return "";
}

// Mode 2 names carry no palette part, so a hash and a size are enough for a valid key, and a new
// hash is enough for a new name.
std::string upload_name(uint64_t hash, int w = 16, int h = 16) {
  DuckTextureKey k{};
  k.texel_hash = hash;
  k.region_width = static_cast<uint16_t>(w);
  k.region_height = static_cast<uint16_t>(h);
  k.part_width = static_cast<uint16_t>(w);
  k.part_height = static_cast<uint16_t>(h);
  k.mode = 2;
  return duck_pack::stem(k);
}

// The picture is 2x2 while the names say 16x16; these tests look at names and paths, and the
// catalogue takes such files without a note.
void image(const fs::path& path) { write_file(path, encode_png(2, 2, pattern(2, 2))); }

std::string notes(Pack& pack) { return pack.p->notes; }

}  // namespace

TEST(DuckCatalogue, ScanNotesAndAmbiguity) {
  disc_builder::TempDir dir;
  const fs::path rep = dir / "pack" / "replacements";
  image(rep / (upload_name(1) + ".png"));
  image(rep / "a" / (upload_name(2) + ".png"));
  image(rep / "b" / (upload_name(2) + ".png"));
  image(rep / (upload_name(2) + ".webp"));
  image(rep / (upload_name(3) + ".dds"));
  image(rep / "vram-write-0000000000000001-16x16.png");
  image(rep / "foo.png");
  Pack pack;
  ASSERT_EQ(create(dir / "pack", &pack), "");
  DuckTexturePackInfo info{};
  duck_texture_pack_get_info(pack.p, &info);
  // Three files share name 2: they count as one replacement and one ambiguous name, and name 1 is
  // the other replacement.
  EXPECT_EQ(info.replacements, 2u);
  EXPECT_EQ(info.ambiguous, 1u);
  // Three files are unusable but only two are counted: the .dds, and one between the vram-write
  // name and foo.png.
  EXPECT_EQ(info.ignored, 2u);
  EXPECT_EQ(notes(pack), "unsupported replacement image format; invalid or unsupported replacement filename");
  EXPECT_EQ(std::string(info.message), notes(pack));
  // The file whose full path sorts first keeps the name.
  EXPECT_EQ(pack.p->entries[pack.p->name_index.at(upload_name(2))].path, (rep / "a" / (upload_name(2) + ".png")).string());
  EXPECT_TRUE(fs::is_directory(dir / "pack" / "replacements"));

  // A root named Replacements makes its parent the root; a missing root is an
  // empty pack; a file is refused.
  Pack via_dir;
  ASSERT_EQ(create(dir / "pack" / "replacements", &via_dir), "");
  EXPECT_EQ(via_dir.p->root, (dir / "pack").string());
  Pack missing;
  // A missing root is not an error and leaves no note, unlike the plain file below.
  ASSERT_EQ(create(dir / "nothing", &missing), "");
  EXPECT_TRUE(missing.p->entries.empty());
  EXPECT_EQ(missing.p->notes_count, 0u);
  write_text(dir / "file", "x");
  Pack file;
  EXPECT_EQ(create(dir / "file", &file), "texture pack root is not a directory");
  // A refused create leaves the pointer null, so the same Pack can be used again for the next
  // call.
  EXPECT_EQ(file.p, nullptr);
  EXPECT_EQ(create("", &file), "texture pack root is unset");
}

TEST(DuckCatalogue, NestingBeyondSixteenLevels) {
  disc_builder::TempDir dir;
  fs::path deep = dir / "replacements";
  for (int depth = 0; depth < 20; ++depth) {
    // Hashes 100 to 119 keep the names distinct, so the number of entries equals the number of
    // files reached: 100 to 116 make 17.
    image(deep / (upload_name(100 + depth) + ".png"));
    deep /= "d";
  }
  Pack pack;
  ASSERT_EQ(create(dir.path(), &pack), "");
  // Files at depths 0..16 are catalogued; the folder at depth 16 is noted
  // and not entered, and so is the file beside it.
  EXPECT_EQ(pack.p->entries.size(), 17u);
  EXPECT_EQ(pack.p->notes_count, 2u);
  EXPECT_NE(notes(pack).find("replacement nesting exceeds 16 levels"), std::string::npos);
}

TEST(DuckCatalogue, LayersTxt) {
  disc_builder::TempDir dir;
  image(dir / "base" / "replacements" / (upload_name(1) + ".png"));
  image(dir / "base" / "replacements" / "skipme" / (upload_name(2) + ".png"));
  image(dir / "extra" / (upload_name(3) + ".png"));
  image(dir / "extra2" / (upload_name(1) + ".png"));
  write_text(dir / "base" / "config.yaml", "ReducePaletteRange: off\n");
  // Relative folders are resolved from the pack's own folder, so ../base is its neighbour. An
  // absolute path is accepted for extra2, which lies beside the pack, and refused for /etc.
  write_text(dir / "pack" / "layers.txt",
             "# layers\nbase ../base   # the base\nskip skipme\nadd ../extra\nadd " + (dir / "extra2").string() +
                 "\nweird value\nnospace\nadd /etc\nbase ../../../outside\n");
  Pack pack;
  ASSERT_EQ(create(dir / "pack", &pack), "");
  // Name 2 is missing because its folder is skipped; name 1 is in both base and extra2 and keeps
  // one entry.
  EXPECT_EQ(pack.p->entries.size(), 2u);  // 1 (ambiguous across layers) and 3
  EXPECT_EQ(pack.p->ambiguous_count, 1u);
  // The refused second base line leaves the first base in force.
  EXPECT_EQ(pack.p->replacements_dir, dir / "base" / "replacements");
  EXPECT_EQ(pack.p->config.reduce_palette_range, 0);  // the base's config.yaml
  EXPECT_EQ(notes(pack),
            "unknown layers.txt line; layers.txt folder outside the packs folder; layers.txt folder outside the "
            "packs folder");
  write_text(dir / "empty" / "layers.txt", "");
  Pack empty;
  // An empty layers.txt is still a layers.txt: creation fails instead of falling back to a plain
  // pack.
  EXPECT_EQ(create(dir / "empty", &empty), "layers.txt has no base");
}

TEST(DuckConfig, OptionRows) {
  struct Case {
    std::string line;
    const char* note;  // "" for none
  } cases[] = {
      {"ReducePaletteRange: No", ""},
      {"DumpC16Textures: maybe", "invalid config.yaml boolean: DumpC16Textures"},
      {"MaxHashCacheEntries: 100000", ""},
      {"MaxHashCacheVRAMUsageMB: 0", ""},
      {"MaxReplacementCacheVRAMUsage: 2048", ""},
      {"MaxVRAMWriteSplits: 70000", "invalid config.yaml integer: MaxVRAMWriteSplits"},
      {"MaxVRAMWriteCoalesceWidth: '12'", ""},
      {"MaxVRAMWriteCoalesceHeight: 12 # twelve", ""},
      {"DumpTextureWidthThreshold: +12", "invalid config.yaml integer: DumpTextureWidthThreshold"},
      {"MaxHashCacheEntries: -1", "invalid config.yaml cache limit: MaxHashCacheEntries"},
      {"Unknown: 1", "unsupported config.yaml option: Unknown"},
      {"  Nested: 1", "unsupported nested config.yaml option: Nested"},
      {"no colon here", "unsupported config.yaml syntax"},
      {"# comment", ""},
      {std::string("DumpTexturePages: ") + std::string(4100, '1'), "oversized config.yaml line"},
      {"ReplacementScaleLinearFilter: \"on\"", ""},
  };
  // Each row gets its own folder and pack, so the notes can only come from that one line.
  for (const Case& c : cases) {
    disc_builder::TempDir dir;
    write_text(dir / "config.yaml", c.line + "\n");
    Pack pack;
    ASSERT_EQ(create(dir.path(), &pack), "");
    // Values above a cache limit, such as 100000 entries, give no note; the test below shows what
    // they are reduced to.
    EXPECT_EQ(notes(pack), c.note) << c.line;
  }
  disc_builder::TempDir dir;
  // One file holds many options to show how they combine: a CRLF line ending, quoted values, a
  // trailing comment, an invalid boolean and a repeated key.
  write_text(dir / "config.yaml",
             "ReducePaletteRange: No\r\nMaxHashCacheEntries: 100000\nMaxHashCacheVRAMUsageMB: 0\n"
             "MaxReplacementCacheVRAMUsage: 2048\nMaxVRAMWriteCoalesceWidth: '12'\nMaxVRAMWriteCoalesceHeight: 12 # x\n"
             "ReplacementScaleLinearFilter: \"on\"\nDumpC16Textures: maybe\nDumpTextureWidthThreshold: 8\n"
             "DumpTextureWidthThreshold: 9\n");
  Pack pack;
  ASSERT_EQ(create(dir.path(), &pack), "");
  DuckTexturePackConfig cfg{};
  duck_texture_pack_get_config(pack.p, &cfg);
  EXPECT_EQ(cfg.reduce_palette_range, 0);
  // The invalid "maybe" is noted and the option stays 0.
  EXPECT_EQ(cfg.dump_c16_textures, 0);
  EXPECT_EQ(cfg.max_vram_write_coalesce_width, 12);
  EXPECT_EQ(cfg.max_vram_write_coalesce_height, 12);
  // The key appears twice, with 8 and then 9; the later line wins.
  EXPECT_EQ(cfg.dump_texture_width_threshold, 9);
  // Not set in the file, so this is the default.
  EXPECT_EQ(cfg.dump_vram_write_force_alpha_channel, 1);
  EXPECT_EQ(duck_texture_pack_linear_filter(pack.p), 1);
  // 100000 is cut to 4096 entries.
  EXPECT_EQ(pack.p->hash_cache_limit, 4096u);
  // Zero is a valid budget and is kept as zero, not replaced by a default.
  EXPECT_EQ(pack.p->tracking_budget, 0u);
  // 2048 MB is cut to 512 MB, held in bytes: 512 << 20 is 536870912.
  EXPECT_EQ(pack.p->worker.budget, 512u << 20);
}

TEST(DuckConfig, SizeLimitIsOneMiB) {
  for (size_t extra : {0, 1}) {
    disc_builder::TempDir dir;
    std::string text = "DumpC16Textures: true\n";
    // Pads with one huge comment line, which adds no option and, for all its length, no
    // oversized-line note. The text is exactly 1048576 bytes or one more.
    text.resize((1u << 20) + extra, '#');
    // Overwrites the last character instead of appending, so the size stays exact.
    text[text.size() - 1] = '\n';
    write_text(dir / "config.yaml", text);
    Pack pack;
    ASSERT_EQ(create(dir.path(), &pack), "");
    // One byte too many drops the whole file: even the valid first line is not applied.
    EXPECT_EQ(pack.p->config.dump_c16_textures, extra == 0 ? 1 : 0);
    EXPECT_EQ(notes(pack), extra == 0 ? "" : "config.yaml exceeds 1 MiB");
  }
}

TEST(DuckConfig, Aliases) {
  disc_builder::TempDir dir;
  image(dir / "replacements" / (upload_name(1) + ".png"));
  // An image with a plain name is neither catalogued nor noted by the scan, so it can serve purely
  // as an alias target.
  image(dir / "replacements" / "art" / "any.png");
  write_text(dir / "replacements" / "readme.txt", "x");
  // Name 6 takes its target from the more deeply indented line after "|", while the "|-" form of
  // name 7 is refused. Name 8 is tried four times and fails each time: an absolute path, a path
  // leading out through "..", a file that is not an image, and a target that does not exist.
  write_text(dir / "config.yaml",
             "  Early: 1\n"
             "Aliases:\n"
             "  " + upload_name(5) + ": art/any.png\n"
             "  " + upload_name(1) + ": art/any.png\n"        // a scanned file has it
             "  " + upload_name(5) + ".png: art/any.png\n"    // an earlier alias has it
             "  " + upload_name(6) + ": |\n"
             "      art/any.png\n"
             "  " + upload_name(7) + ": |-\n"
             "  art/any.png\n"
             "  not-a-name: art/any.png\n"
             "  " + upload_name(8) + ": /etc/passwd.png\n"
             "  " + upload_name(8) + ": ../x.png\n"
             "  " + upload_name(8) + ": readme.txt\n"
             "  " + upload_name(8) + ": art/none.png\n"
             "DumpC16Textures: on\n"
             "  " + upload_name(9) + ": art/any.png\n");
  Pack pack;
  ASSERT_EQ(create(dir.path(), &pack), "");
  EXPECT_EQ(pack.p->entries.size(), 3u);  // the file, aliases 5 and 6
  // The scanned file comes first and aliases follow, so index 1 is alias 5, whose path is the
  // target's.
  EXPECT_EQ(pack.p->entries[1].path, (dir / "replacements" / "art" / "any.png").string());
  // An alias that loses to a scanned file or to an earlier alias is dropped silently and not
  // counted as ambiguous.
  EXPECT_EQ(pack.p->ambiguous_count, 0u);
  EXPECT_EQ(notes(pack),
            "unsupported nested config.yaml option: Early; unsupported alias block; invalid alias key; "
            "unsupported alias path; unsupported alias path; unsupported alias path; alias target missing; "
            "unsupported nested config.yaml option: " + upload_name(9));
  // A top-level option after the aliases is still read, and it closes the Aliases block, which is
  // why the entry for name 9 is noted as a nested option.
  EXPECT_EQ(pack.p->config.dump_c16_textures, 1);
}
