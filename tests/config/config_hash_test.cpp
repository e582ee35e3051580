/*
 * Pins what overlay_codegen_config_hash reacts to. populated() builds a filled GameConfig, a table
 * of lambdas alters one aspect of a fresh copy, and the result is compared with the hash of the
 * unaltered one: equal in the first table, different in the second. The last test goes through
 * load_game_config, so defaults and lists that the loader fills in are covered too. The
 * accumulator is held to literal states, which shows a change in its arithmetic even where both
 * sides of a comparison would shift together.
 */
#include <gtest/gtest.h>

#include <functional>

#include "config/config_hash.h"
#include "config/config_loader.h"
#include "config_test_util.h"

using namespace VelkarionV4;

namespace {

// A description that uses every hashed item, so changes are seen in context.
GameConfig populated() {
  GameConfig c;
  // Lists that a later case reorders need two entries here, because those lambdas swap elements 0
  // and 1 without checking the size.
  c.sprite_tag_funcs = {0x80030000, 0x80030100};
  c.mod_function_entry_funcs = {0x80040000};
  c.masked_reject = {{0x80012340, 0x14A00003, 0x10}, {0x80012300, 0x14A00004, 0x20}};
  c.mod_instruction_sites = {0x80012000};
  c.bias_sites = {0x80050000, 0x80050010};
  c.range_sites = {0x80050100};
  c.clip_edge_x_load_sites = {0x80050200};
  c.local_viewport_width_sites = {0x80050300};
  c.auto_screen_x = true;
  c.bg2d.init_func = 0x80060000;
  c.guard_pixels = 16;
  c.signed_x_bound = {{0x80012400, 0x3C01FFFF}, {0x80012404, 0x24040140}};
  c.cull_keep = {{0x80012500, 0x28820258, 1}};
  c.cull_scale = {{0x80012600, 0x0085102A, 0, 100}};
  c.cull_angle = {{0x80012700, 0x24020010}};
  c.aspect_cone.sites = {{0x80012800, 0x28820258, 600, 4, 5, 6, 7, true},
                         {0x80012804, 0x28820259, 601, 4, 5, 6, 7, false}};
  c.aspect_cone.forward_addr = 0x800F0002;
  c.aspect_cone.queue_capacities = {100, 200, 300};
  c.patches = {{"a", 0x80012340, 1, 2, "note a"}, {"b", 0x80012350, 3, 4, ""}};
  c.load_charge_batch = true;
  c.load_charge_batch_funcs = {0x80070000, 0x80070100};
  return c;
}

struct Change {
  // Printed on failure, since the cases of one table share a single expectation line.
  const char* what;
  std::function<void(GameConfig&)> apply;
};

}  // namespace

// The literals fix the start state and the effect of tag and count. count(0) still moves the
// state, from 0x62548F76 to 0xDF3390D6, so hashing a zero count differs from hashing nothing.
TEST(ConfigHash, AccumulatorExample) {
  ConfigHash h;
  EXPECT_EQ(h.state, 0x8FA669A6u);
  h.tag("abc");
  EXPECT_EQ(h.state, 0x62548F76u);
  h.count(0);
  EXPECT_EQ(h.state, 0xDF3390D6u);

  // A word list is order- and repetition-free.
  ConfigHash a, b;
  // Both calls come down to the set 1, 2, 3 under the same name, although one passes three words
  // and the other five.
  a.words("x", {3, 1, 2});
  b.words("x", {1, 2, 3, 3, 1});
  EXPECT_EQ(a.state, b.state);
}

TEST(ConfigHash, UnchangedByItemsThatDoNotShapeCode) {
  // Addresses of patches and masked rejects count by their physical part: 0x80012340, 0x00012340
  // and 0xA0012340 are one place. The clip width case works because populated() leaves
  // clip_edge_width unset and the width immediates at their default, whose first value is 0x140,
  // which is 320; an unset width therefore hashes like an explicit 320.
  const std::vector<Change> changes = {
      {"reorder and repeat cull sites", [](GameConfig& c) { c.bias_sites = {0x80050010, 0x80050000, 0x80050010}; }},
      {"reorder sprite tags", [](GameConfig& c) { std::swap(c.sprite_tag_funcs[0], c.sprite_tag_funcs[1]); }},
      {"reorder patches", [](GameConfig& c) { std::swap(c.patches[0], c.patches[1]); }},
      {"patch id and note", [](GameConfig& c) { c.patches[0].id = "z"; c.patches[0].note = "other"; }},
      {"patch address masked", [](GameConfig& c) { c.patches[0].address = 0x00012340; }},
      {"masked reject alias", [](GameConfig& c) { c.masked_reject[0].address = 0xA0012340; }},
      {"reorder masked reject", [](GameConfig& c) { std::swap(c.masked_reject[0], c.masked_reject[1]); }},
      {"reorder signed bounds", [](GameConfig& c) { std::swap(c.signed_x_bound[0], c.signed_x_bound[1]); }},
      {"reorder cone sites", [](GameConfig& c) { std::swap(c.aspect_cone.sites[0], c.aspect_cone.sites[1]); }},
      {"reorder batch funcs", [](GameConfig& c) { std::swap(c.load_charge_batch_funcs[0], c.load_charge_batch_funcs[1]); }},
      {"clip width equal to first width imm", [](GameConfig& c) { c.clip_edge_width = 320; }},
      {"background values", [](GameConfig& c) { c.bg2d.layer_base = 1; c.bg2d.packet_cap = 5; c.bg2d.count_site = 9; }},
      {"names, paths, discs", [](GameConfig& c) { c.name = "x"; c.id = "y"; c.discs = {"/d"}; c.seeds = "/s"; }},
      {"other widescreen settings", [](GameConfig& c) { c.native_wide = false; c.nw_textured_edge_scale = 200; c.dome_call_sites = {1}; }},
      {"netplay expectations", [](GameConfig& c) { c.required_disc_fp = "ab"; c.local_viewport = "vertical_split"; }},
      {"hot funcs", [](GameConfig& c) { c.hot_funcs = {0x1}; }},
  };
  const uint32_t base = overlay_codegen_config_hash(populated());
  for (const Change& ch : changes) {
    // A new copy for each case keeps one change from hiding or undoing another.
    GameConfig c = populated();
    ch.apply(c);
    EXPECT_EQ(overlay_codegen_config_hash(c), base) << ch.what;
  }
}

TEST(ConfigHash, ChangedByEveryCodeShapingItem) {
  // Several cases are the counterpart of one in the table above. A signed bound keeps its full
  // address, so dropping the 0x80000000 part changes the hash; a clip width of 321 no longer
  // equals the first width immediate; a repeated batch function counts although its order does
  // not. Moving 0x80050100 from range_sites to a1_sites shows that the list an address stands in
  // matters, not just the address.
  const std::vector<Change> changes = {
      {"sprite tag", [](GameConfig& c) { c.sprite_tag_funcs.push_back(1); }},
      {"mod entry", [](GameConfig& c) { c.mod_function_entry_funcs.push_back(1); }},
      {"masked reject mask", [](GameConfig& c) { c.masked_reject[0].reject_mask = 0x11; }},
      {"no masked reject", [](GameConfig& c) { c.masked_reject.clear(); }},
      {"mod instruction site", [](GameConfig& c) { c.mod_instruction_sites = {0x80012004}; }},
      {"bias lower sites", [](GameConfig& c) { c.bias_lower_sites = {1}; }},
      {"a site moved between lists", [](GameConfig& c) { c.range_sites.clear(); c.a1_sites = {0x80050100}; }},
      {"nclip exact", [](GameConfig& c) { c.nclip_exact_sites = {1}; }},
      {"width imms emptied", [](GameConfig& c) { c.screen_w_imms.clear(); }},
      {"height imm", [](GameConfig& c) { c.screen_h_imms = {0xF0}; }},
      {"backdrop unsquash", [](GameConfig& c) { c.backdrop_unsquash_funcs = {1}; }},
      {"bgez", [](GameConfig& c) { c.bgez_sites = {1}; }},
      {"clip width", [](GameConfig& c) { c.clip_edge_width = 321; }},
      {"local viewport width site", [](GameConfig& c) { c.local_viewport_width_sites = {0x80050304}; }},
      {"auto backdrop", [](GameConfig& c) { c.auto_backdrop = true; }},
      {"init func", [](GameConfig& c) { c.bg2d.init_func = 0x80060004; }},
      {"activation guard", [](GameConfig& c) { c.activation_guard_pixels = 1; }},
      {"signed bound alias", [](GameConfig& c) { c.signed_x_bound[0].address = 0x00012400; }},
      {"keep result", [](GameConfig& c) { c.cull_keep[0].result = 0; }},
      {"scale operand", [](GameConfig& c) { c.cull_scale[0].operand = 1; }},
      {"angle site", [](GameConfig& c) { c.cull_angle.push_back({0x80012704, 0x24020010}); }},
      {"cone guard", [](GameConfig& c) { c.aspect_cone.sites[0].queue_guard = false; }},
      {"cone y reg", [](GameConfig& c) { c.aspect_cone.sites[1].y_reg = 8; }},
      {"cone queue mask", [](GameConfig& c) { c.aspect_cone.queue_type_masks[2] = 4; }},
      {"patch replacement", [](GameConfig& c) { c.patches[1].replacement = 5; }},
      {"batch flag", [](GameConfig& c) { c.load_charge_batch = false; }},
      {"batch repetition", [](GameConfig& c) { c.load_charge_batch_funcs.push_back(0x80070000); }},
  };
  const uint32_t base = overlay_codegen_config_hash(populated());
  for (const Change& ch : changes) {
    GameConfig c = populated();
    ch.apply(c);
    EXPECT_NE(overlay_codegen_config_hash(c), base) << ch.what;
  }
}

TEST(ConfigHash, FromTheLoadedDescription) {
  velk_test::TempDir dir;
  // An entry named .git marks the temporary folder as the project root.
  dir.write(".git", "");
  // The text ends inside [recompiler], so a line appended without a table header becomes a key of
  // that table.
  const std::string head =
      "[game]\nname=\"K\"\nexe=\"e\"\nload_address=\"0x80010000\"\ntext_size=\"0x1000\"\n"
      "entry_pc=\"0x80010000\"\nstack_base=\"0x801FFFF0\"\n[recompiler]\nseeds=\"s\"\n"
      "hot_funcs=[\"0x80020000\", \"0x80010000\"]\n";
  // The reader copies hot_funcs into an empty batch list; the hash sees that copy.
  const GameConfig implicit = load_game_config(dir.write("a.toml", head + "load_charge_batch = true\n"));
  // The explicit list is ascending while hot_funcs is descending; the hashes can agree only
  // because the order of batch functions does not count.
  const GameConfig explicit_list = load_game_config(dir.write(
      "b.toml", head + "load_charge_batch = true\nload_charge_batch_funcs = [\"0x80010000\", \"0x80020000\"]\n"));
  EXPECT_EQ(overlay_codegen_config_hash(implicit), overlay_codegen_config_hash(explicit_list));

  // Without [widescreen] the default width and height immediates are hashed;
  // empty optional lists and tables leave no trace.
  const GameConfig plain = load_game_config(dir.write("c.toml", head));
  const GameConfig empties = load_game_config(dir.write(
      "d.toml", head + "[widescreen.cull]\nbias_lower_sites = []\nbgez_sites = []\nscale = []\n"));
  // The second file does have a [widescreen.cull] table, but without screen_w_imms or
  // screen_h_imms, so their defaults stay in force there as well.
  EXPECT_EQ(overlay_codegen_config_hash(plain), overlay_codegen_config_hash(empties));
  // Nothing else hashed is set: the same as the record's defaults.
  EXPECT_EQ(overlay_codegen_config_hash(plain), overlay_codegen_config_hash(GameConfig{}));
}
