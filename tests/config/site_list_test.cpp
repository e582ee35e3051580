/*
 * Pins how the config readers treat short TOML snippets: hex lists, triples, register indexes and
 * counts. Input comes from table(), which parses a string in memory, and where the wording of a
 * message matters the call runs inside error_of(), which returns the exception's text. Wrong TOML
 * types surface as toml::type_error and are checked by type alone.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "config/config_loader.h"

using namespace VelkarionV4;

namespace {

toml::value table(const std::string& text) {
  std::istringstream in(text);
  // The name is only a label for the parser's messages; the text comes from the stream.
  return toml::parse(in, "game.toml");
}

template <typename F>
std::string error_of(F f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  // Reached when nothing was thrown, so the comparison with the expected message fails with a
  // readable text.
  return "(no error)";
}

}  // namespace

TEST(SiteListReaders, HexSiteList) {
  // The 7 shows that parsed values are appended to the list rather than replacing it.
  std::vector<uint32_t> out{7};
  read_cull_site_list(table("x = 1\n"), "bias_sites", out);
  EXPECT_EQ(out, std::vector<uint32_t>{7});  // absent: unchanged
  read_cull_site_list(table("bias_sites = [\"0x80010000\", \"80010000\", \"0x12zz\", \"0x1FFFFFFFF\"]\n"),
                      "bias_sites", out);
  // Hex digits are read up to the first other character, so 0x12zz gives 0x12. 0x1FFFFFFFF needs
  // 33 bits and ends as 0xFFFFFFFF.
  EXPECT_EQ(out, (std::vector<uint32_t>{7, 0x80010000, 0x80010000, 0x12, 0xFFFFFFFF}));
  EXPECT_EQ(error_of([] {
              std::vector<uint32_t> l;
              read_cull_site_list(table("bias_sites = [\"zz\"]\n"), "bias_sites", l);
            }),
            "config field 'widescreen.cull.bias_sites': expected hex string, got 'zz' (stoul)");
  std::vector<uint32_t> l;
  EXPECT_THROW(read_cull_site_list(table("bias_sites = [1]\n"), "bias_sites", l), toml::type_error);
  EXPECT_THROW(read_cull_site_list(table("t = 3\n").at("t"), "bias_sites", l), toml::type_error);
}

TEST(SiteListReaders, ThreeValuesAndRegisterIndex) {
  uint32_t a = 0, b = 0, c = 0;
  read_aspect_cone_triple(table("queue_type_masks = [\"1\", \"0x2\", \"4\"]\n"), "/p/game.toml",
                          "queue_type_masks", a, b, c);
  EXPECT_EQ(std::vector<uint32_t>({a, b, c}), (std::vector<uint32_t>{1, 2, 4}));
  for (const char* arr : {"[\"1\", \"2\"]", "[\"1\", \"2\", \"3\", \"4\"]"}) {
    EXPECT_EQ(error_of([&] {
                read_aspect_cone_triple(table(std::string("queue_type_masks = ") + arr + "\n"), "/p/game.toml",
                                        "queue_type_masks", a, b, c);
              }),
              "/p/game.toml: [widescreen.cull.aspect_cone] queue_type_masks must contain exactly three values");
  }
  // Unlike the optional site list, a missing triple is an error.
  EXPECT_THROW(read_aspect_cone_triple(table("x = 1\n"), "/p", "queue_count_addrs", a, b, c), std::out_of_range);

  EXPECT_EQ(read_aspect_cone_site_reg(table("y_reg = 3\n"), "/p", "x_reg", 9), 9u);
  EXPECT_EQ(read_aspect_cone_site_reg(table("x_reg = 31\n"), "/p", "x_reg", 9), 31u);
  for (const char* v : {"32", "-1"}) {
    EXPECT_EQ(error_of([&] { read_aspect_cone_site_reg(table(std::string("x_reg = ") + v + "\n"), "/p", "x_reg", 1); }),
              "/p: [[widescreen.cull.aspect_cone.sites]] x_reg must be in [0, 31]");
  }
}

TEST(SiteListReaders, BackgroundValues) {
  const toml::value t = table("count_site = \"0x80020000\"\nring_cols = 1\n");
  EXPECT_EQ(read_bg2d_hex(t, "count_site"), 0x80020000u);
  EXPECT_EQ(read_bg2d_hex(t, "cap_site"), 0u);
  EXPECT_EQ(read_bg2d_count(t, "ring_cols", 64), 1u);
  EXPECT_EQ(read_bg2d_count(t, "layer_count", 3), 3u);
  EXPECT_EQ(read_bg2d_count(table("packet_cap = 4294967295\n"), "packet_cap", 1000), 0xFFFFFFFFu);
  // 4294967296 would wrap to 0 and -1 to 0xFFFFFFFF if they were narrowed before the range check.
  for (const char* v : {"0", "4294967296", "-1"}) {
    EXPECT_EQ(error_of([&] { read_bg2d_count(table(std::string("ring_cols = ") + v + "\n"), "ring_cols", 64); }),
              "widescreen.bg2d.ring_cols must be a positive 32-bit integer");
  }
  EXPECT_THROW(read_bg2d_hex(table("init_func = 5\n"), "init_func"), toml::type_error);
}
