// The game description "game.toml" as one plain record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/runtime_config.h"

namespace VelkarionV4 {

// One guarded single-instruction patch: at `address`, whose word must be
// `expected`, the recompiler uses `replacement`.
struct RecompilerPatch {
  std::string id;
  uint32_t address = 0;
  // The word 0 is the MIPS nop, so a zero here or in replacement cannot by itself tell an unset
  // field from a real instruction.
  uint32_t expected = 0;
  uint32_t replacement = 0;
  std::string note;
};

// A register held at a maximum where the instruction at `address` reads it.
// Handed on as a 16-byte record of the same four fields.
struct DrawDistanceClamp {
  uint32_t address = 0;
  uint32_t expected = 0;
  // draw_distance_clamp_reads accepts 1 to 31 only, so the default 0 names no register that can be
  // clamped.
  uint32_t reg = 0;
  // Signed, unlike the other three fields, so a maximum below zero can be expressed.
  int32_t max = 0;
};
// The four 4-byte fields must stay in this order without padding, because the record is handed on
// by layout. Adding, widening or moving a field stops the build here; the receiving side then has
// to change together with this struct.
static_assert(sizeof(DrawDistanceClamp) == 16);
static_assert(offsetof(DrawDistanceClamp, address) == 0);
static_assert(offsetof(DrawDistanceClamp, expected) == 4);
static_assert(offsetof(DrawDistanceClamp, reg) == 8);
static_assert(offsetof(DrawDistanceClamp, max) == 12);

// Pairs an address with the word expected there, as RecompilerPatch does, and adds a mask that
// starts with no bit set.
struct WidescreenMaskedRejectSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t reject_mask = 0;
};

struct WidescreenCullKeepSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t result = 0;
};

struct WidescreenCullScaleSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  // Picks one of the two source registers encoded in the instruction word: rs is bits 21 to 25, rt
  // bits 16 to 20. In 0x0085102A (slt) 0 means register 4 and 1 means register 5.
  uint32_t operand = 0;  // 0 rs, 1 rt
  int32_t half_extent = 0;
};

struct WidescreenAngleSite {
  uint32_t address = 0;
  uint32_t expected = 0;
};

// Has the same fields as WidescreenAngleSite but stays a type of its own, so the compiler refuses
// to mix the two site lists.
struct WidescreenSignedBoundSite {
  uint32_t address = 0;
  uint32_t expected = 0;
};

// Each site holds its own copy of the four register numbers that WidescreenAspectCone also has, so
// sites of one cone can differ. Changing the cone's registers after the sites are filled does not
// reach them.
struct WidescreenAspectConeSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t cosine_threshold = 0;
  uint32_t object_reg = 0;
  uint32_t x_reg = 0;
  uint32_t z_reg = 0;
  uint32_t y_reg = 0;
  // On by default: a site has to switch it off explicitly.
  bool queue_guard = true;
};

struct WidescreenAspectCone {
  std::vector<WidescreenAspectConeSite> sites;
  uint32_t forward_addr = 0;
  uint32_t object_type_offset = 0;
  uint32_t object_reg = 0;
  uint32_t x_reg = 0;
  uint32_t z_reg = 0;
  uint32_t y_reg = 0;
  uint32_t hysteresis_pixels = 0;
  uint32_t queue_reserve = 0;
  // The empty braces zero the elements; without them the arrays would start with indeterminate
  // values. Three elements match the three outputs of read_aspect_cone_triple.
  std::array<uint32_t, 3> queue_count_addrs{};
  std::array<uint32_t, 3> queue_capacities{};
  std::array<uint32_t, 3> queue_type_masks{};
};

// The site addresses start at 0, but the table addresses and sizes below have working numbers from
// the start. A non-zero layer_base therefore does not show that the description set anything.
struct WidescreenBg2d {
  uint32_t count_site = 0;
  uint32_t startcol_site = 0;
  uint32_t startx_site = 0;
  uint32_t stream_left_site = 0;
  uint32_t stream_right_site = 0;
  uint32_t bufbase_site = 0;
  uint32_t cap_site = 0;
  // These four defaults are KSEG0 addresses. Masked with 0x1FFFFFFF, 0x800971F8 becomes the
  // physical address 0x000971F8, so mask both sides before comparing with another form.
  uint32_t layer_base = 0x800971F8;
  uint32_t ring_base = 0x800A21B8;
  uint32_t map_size_addr = 0x800CD338;
  uint32_t layer_stride_addr = 0x8008EC10;
  uint32_t ring_cols = 64;
  uint32_t layer_count = 3;
  uint32_t layer_struct_stride = 84;
  uint32_t init_func = 0;
  uint32_t packet_cap = 1000;
};

// Starts complete with defaults, so a key left out of the description can simply leave its member
// alone. That makes each initializer below part of the behaviour: changing one changes games that
// do not set the key. The strings, paths and vectors are held by value, so a copy does not share
// them with its source.
struct GameConfig {
  // [game] (or [program])
  std::filesystem::path config_path;
  std::filesystem::path project_root;
  std::string name;
  std::string id;
  std::string region;
  int32_t players = 1;
  std::filesystem::path exe_path;
  uint32_t load_address = 0;
  uint32_t entry_pc = 0;
  uint32_t text_size = 0;
  uint32_t stack_base = 0;
  std::vector<std::filesystem::path> discs;
  std::vector<std::string> disc_serials;
  // Zero is a possible CRC-32, so a separate flag tells whether one was given.
  bool has_disc_crc = false;
  uint32_t disc_crc = 0;
  std::string disc_sha1;

  // [netplay]
  bool require_cue = false;
  int32_t required_tracks = 0;
  // Needed for the same reason as has_disc_crc: 0 is a valid sector number and cannot stand for
  // "not given".
  bool has_required_leadout_lba = false;
  int32_t required_leadout_lba = 0;
  std::string required_disc_fp;
  std::vector<std::string> required_disc_fps;
  std::string local_viewport;
  std::string local_viewport_aspect;
  std::string local_viewport_renderer;
  std::vector<uint32_t> local_viewport_width_sites;
  uint32_t local_viewport_state_addr = 0;
  std::vector<uint32_t> local_viewport_state_values;
  bool content_negotiation = false;

  // [recompiler], first pass
  std::filesystem::path seeds;
  std::filesystem::path bios_thunks;
  std::filesystem::path bios_config;
  std::filesystem::path out_dir;
  bool strict = true;
  std::string discovery = "whole-image";
  std::string out_stem;
  std::vector<RecompilerPatch> patches;

  RuntimeConfig runtime;

  // [widescreen], first group
  std::vector<uint32_t> sprite_tag_funcs;
  uint32_t sprite_anchor_addr = 0;
  bool hud_sprt_squash = false;
  bool auto_ui_squash = false;
  bool auto_ui_in_place = false;
  bool auto_ui_proportional = false;

  // [data_shards] and [recompiler], second pass
  std::vector<uint32_t> data_shard_funcs;
  std::vector<uint32_t> mod_function_entry_funcs;
  std::vector<uint32_t> mod_instruction_sites;
  std::vector<uint32_t> hot_funcs;
  bool load_charge_batch = false;
  std::vector<uint32_t> load_charge_batch_funcs;

  // [load_accel.vsync_query]
  uint32_t vsync_query_func = 0;
  uint32_t vsync_query_counter_addr = 0;
  uint32_t vsync_query_gpustat_ptr_addr = 0;
  uint32_t vsync_query_timer1_ptr_addr = 0;
  uint32_t vsync_query_timer1_cache_addr = 0;
  std::vector<uint32_t> event_horizon_sites;
  std::vector<uint32_t> event_horizon_extra_sites;
  bool event_horizon_any = false;

  // [widescreen], second group
  std::vector<uint32_t> bias_sites;
  std::vector<uint32_t> bias_lower_sites;
  std::vector<uint32_t> range_sites;
  std::vector<uint32_t> a1_sites;
  std::vector<uint32_t> screen_x_sites;
  std::vector<uint32_t> slti_sites;
  std::vector<uint32_t> slti_lower_sites;
  std::vector<uint32_t> bltz_sites;
  std::vector<uint32_t> negsub_sites;
  std::vector<uint32_t> vxrange_sites;
  std::vector<uint32_t> depth_sites;
  std::vector<uint32_t> plane_nx_sites;
  std::vector<uint32_t> xclip_load_sites;
  std::vector<uint32_t> nclip_keep_sites;
  std::vector<uint32_t> nclip_exact_sites;
  std::vector<uint32_t> branch_keep_sites;
  std::vector<WidescreenCullKeepSite> cull_keep;
  std::vector<WidescreenCullScaleSite> cull_scale;
  std::vector<WidescreenAngleSite> cull_angle;
  WidescreenAspectCone aspect_cone;
  uint32_t guard_pixels = 0;
  uint32_t activation_guard_pixels = 0;
  // Starts with two elements, 320 and 321. Assigning a list replaces them, while push_back adds to
  // them, so a reader that appends must clear first if the defaults should go. Parentheses in
  // place of the braces would make 320 elements of value 321.
  std::vector<uint32_t> screen_w_imms{0x140, 0x141};
  // The defaults are 224 and 241; the same rule for replacing and appending applies.
  std::vector<uint32_t> screen_h_imms{0xE0, 0xF1};
  std::vector<uint32_t> backdrop_x_sites;
  std::vector<uint32_t> backdrop_unsquash_funcs;
  std::vector<uint32_t> dome_call_sites;
  bool auto_screen_x = false;
  bool auto_backdrop = false;
  bool full_2d = false;
  bool gte_game_mode = false;
  bool precise_nclip = false;
  uint32_t gameplay_state_addr = 0;
  std::vector<uint32_t> gameplay_state_values;
  bool native_wide = true;
  bool nw_hud_corners = false;
  uint32_t nw_left_hud_packet_lo = 0;
  uint32_t nw_left_hud_packet_hi = 0;
  bool nw_backdrop = false;
  bool clear_reveal = false;
  bool nw_flat_backdrop = false;
  bool nw_phase_backdrop = false;
  bool nw_textured_edges = false;
  uint32_t nw_textured_edge_scale = 0;
  bool nw_full_mirror = false;
  std::vector<WidescreenSignedBoundSite> signed_x_bound;
  // Starts true, as native_wide does, while the other offer switches below start false.
  bool offer = true;

  // [video]
  bool offer_vulkan = false;

  // [widescreen], third group
  bool adaptive_view = false;
  bool offer_ultrawide = false;
  WidescreenBg2d bg2d;
  std::vector<uint32_t> bgez_sites;
  std::vector<uint32_t> clip_edge_x_load_sites;
  uint32_t clip_edge_width = 0;
  std::vector<WidescreenMaskedRejectSite> masked_reject;

  // [draw_distance]
  std::vector<DrawDistanceClamp> draw_distance_clamps;
};

}  // namespace VelkarionV4
