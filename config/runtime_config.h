// The runtime tables of "game.toml" ([localization], [runtime],
// [tavrisk_timing], [timing], [video], [audio], [controller]) as one record,
// and the small parsers they share with the player's settings reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace VelkarionV4 {

// One RAM predicate of the guest cycle-scale gate: the size bytes at addr,
// ANDed with mask, equal value ANDed with mask.
struct GuestCycleScaleGate {
  uint32_t addr = 0;
  uint32_t size = 4;
  uint32_t mask = 0xFFFFFFFFu;
  uint32_t value = 0;
};

struct RuntimeConfig {
  struct LanguageOption {
    std::string code;
    std::string label;
  };
  struct WarmCdRoute {
    uint32_t arm_lba = 0;
    std::vector<uint32_t> lbas;
    uint32_t instant_max_per_frame = 32;
  };

  bool has_debug_port = false;
  uint16_t debug_port = 0;
  std::string language = "en";
  std::vector<LanguageOption> languages;
  bool has_window_title = false;
  std::string window_title;
  // Read and checked, applied by nothing: the pad kind comes from
  // [controller] (p1_mode).
  bool has_controller = false;
  std::string controller;
  bool has_memcard_dir = false;
  std::filesystem::path memcard_dir;
  bool has_disc_speed = false;
  std::string disc_speed;
  bool has_instant_max_per_frame = false;
  uint32_t instant_max_per_frame = 0;
  std::vector<WarmCdRoute> warm_cd_routes;
  bool fast_boot = false;
  bool openbios = true;
  bool bios_hle = true;
  bool bios_hle_keep_intro = false;
  bool hide_hidden_mod_features = false;  // read, applied by nothing
  bool hle_scheduler = true;
  bool overlay_cache = false;
  bool overlay_capture_history = false;
  std::string overlay_capture_persist_dir;
  bool turbo_loads = false;
  bool has_turbo_loads = false;
  bool offer_turbo_loads = false;
  bool has_offer_turbo_loads = false;
  bool turbo_audio_sink = false;
  bool idle_skip = false;
  bool has_overlay_autocompile_cmd = false;
  std::string overlay_autocompile_cmd;
  bool has_overlay_autocompile_cmd_tcc = false;
  std::string overlay_autocompile_cmd_tcc;
  std::string overlay_backend;
  bool has_overlay_region_floor = false;
  uint32_t overlay_region_floor = 0;
  std::vector<uint32_t> overlay_native_block;
  // [tavrisk_timing]: read and range-checked, applied by nothing (no part
  // of this runtime uses a rhythm-timing window).
  bool has_timing_window = false;
  std::string timing_mode = "stock";
  int32_t timing_extra_early = 0;
  int32_t timing_extra_late = 0;
  int32_t supersampling = 1;
  int32_t depth24_trailing_margin = 8;
  int32_t internal_resolution = 0;
  bool dynamic_resolution = false;
  int32_t dynamic_resolution_min = 720;
  int32_t resolution_reference_lines = 240;
  int32_t window_width = 0;
  bool antialiasing = true;
  int32_t antialiasing_mode = 0;
  int32_t supersample = 1000;
  int32_t texture_filtering = 0;
  int32_t fmv_filter = 0;
  int32_t renderer = 1;
  bool geometry_correction = false;
  bool perspective_texturing = false;
  bool pgxp_cpu_mode = false;
  double pgxp_tolerance = 0.5;
  bool has_pgxp_tolerance = false;
  bool pgxp_position_fallback = true;
  bool has_pgxp_position_fallback = false;
  bool pgxp_preserve_projection = false;
  bool pgxp_depth_buffer = false;
  bool fmv_chroma_smoothing = false;
  int32_t texture_lod = 0;
  int32_t anisotropic_filtering = 1;
  bool accurate_blending = true;
  bool pgxp_color_correction = false;
  int32_t pgxp_seam = 0;
  double pgxp_depth_threshold = 4096.0;
  bool pgxp_mod_only = false;
  bool offer_vulkan = false;
  bool texture_window_batching = false;
  bool render_thread = false;
  bool frame_generation = false;
  int32_t frame_generation_method = 0;
  int32_t guest_cycle_scale = 1;
  bool guest_cycle_scale_gated = false;
  std::vector<GuestCycleScaleGate> guest_cycle_scale_gate;
  bool present_thread = false;
  bool low_latency_input = true;
  int32_t vsync = 1;
  bool frame_interpolation = false;
  int32_t frame_interpolation_fps = 0;
  bool offer_frame_interpolation = true;  // read, applied by nothing
  int32_t crt_filter = 0;
  bool scanlines = false;
  double scanline_strength = 0.5;
  bool auto_skip_fmv = false;
  bool offer_skip_fmv = true;  // read, applied by nothing
  uint32_t fmv_skip_total_table = 0;
  uint32_t fmv_skip_movie_id = 0;
  uint32_t fmv_skip_end_total = 0;
  bool fmv_skip_no_xa = false;
  int32_t fmv_skip_no_xa_hold = 4;
  int32_t aspect_ratio_num = 4;
  int32_t aspect_ratio_den = 3;
  int32_t buffer_ms = 180;
  bool spu_hq = false;
  bool has_pad_modes = false;
  int32_t p1_mode = 1;
  int32_t p2_mode = 1;  // read, applied by nothing: only player 1 is wired
  bool has_p1_device = false;
  bool has_p2_device = false;
  std::string p1_device;
  std::string p2_device;  // read, applied by nothing (as has_p2_device)
  bool lock_mode = false;    // read, applied by nothing
  bool lock_device = false;  // read, applied by nothing
  bool has_deadzone = false;
  int32_t deadzone = 0;
  bool has_multitap_port = false;
  int32_t multitap_port = 1;
  std::string direct_shortcut;
  std::string direct_shortcut_button;
  bool has_multitap_analog = false;
  bool multitap_analog = true;
  // Read, applied by nothing: the multitap itself is not emulated (only its
  // port and analog switches are passed on).
  bool has_multitap = false;
  bool multitap = true;
  bool legacy_pad_config = false;
  bool has_anti_deadzone = false;
  int32_t anti_deadzone = 0;
};

// Resolution text: "native" 1, "720p" 720, "1080p", "1440p", "4k" 2160,
// "5k" 2880, "8k" 4320, "display" -1 (any case), or decimal lines 2..8640.
// Returns 1 and writes *out on success, else 0.
int psx_ir_parse(const char* text, int* out);

// "W:H" with W and H in 1..99, no narrower than 4:3 and no wider than 32:9.
bool parse_aspect_ratio(const std::string& text, int* width, int* height);

}  // namespace VelkarionV4
