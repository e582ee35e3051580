#include "host/device_startup.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <fstream>
#include <system_error>

#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_hle.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycle_scale.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "devices/audio_trace.h"
#include "devices/cdrom.h"
#include "devices/disc_identity.h"
#include "devices/disc_path.h"
#include "devices/iso_reader.h"
#include "devices/iso_reader_c.h"
#include "devices/mdec.h"
#include "devices/memcard.h"
#include "host/host_osd.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/spu_shadow.h"
#include "diag/debug_trace.h"
#include "diag/device_trace.h"
#include "diag/freeze_heartbeat.h"
#include "diag/latency_ring.h"
#include "diag/parity_trace.h"
#include "config/config_hash.h"
#include "config/game_options.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/audio_output.h"
#include "host/debug_overlay.h"
#include "host/disc_launch.h"
#include "host/host_api.h"
#include "host/host_frame.h"
#include "host/host_objects.h"
#include "support/paths.h"
#include "host/host_settings.h"
#include "host/input_host.h"
#include "host/input_types.h"
#include "host/internal_scale.h"
#include "host/mod_owned.h"
#include "host/netplay_mods.h"
#include "host/present_services.h"
#include "host/psx_window_icon.h"
#include "host/renderer_choice.h"
#include "host/savestate_frontend.h"
#include "host/sdl/sdl_adapter.h"
#include "host/settings_apply.h"
#include "host/startup_options.h"
#include "host/host_osd.h"
#include "host/startup_messages.h"
#include "host/startup_state.h"
#include "host/window_setup.h"
#include "interp/fntrace.h"
#include "mods/mod_machine_hooks.h"
#include "mods/mod_netplay.h"
#include "mods/mod_netplay_plans.h"
#include "mods/mod_runtime.h"
#include "render/gl/gl_hd_textures.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "renderpass/render_pass.h"
#include "state/boot_state.h"
#include "state/machine_hooks.h"
#include "state/netplay.h"
#include "state/netplay_run_mode.h"
#include "state/psx_rewind.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "state/savestate_scope.h"
#include "vr/psx_openxr.h"

#include <stb/stb_image.h>

namespace fs = std::filesystem;

namespace {

const char* renderer_name(int backend) {
  return backend == 1 ? "opengl" : backend == 2 ? "vulkan" : "software";
}

// Loads the bezel artwork a mod chose into the OpenGL renderer.
void load_bezel(const fs::path& exe_dir) {
  const fs::path path = VelkarionV4::host_resolve(exe_dir, g_bezel_path);
  int w = 0, h = 0, n = 0;
  stbi_uc* pixels = stbi_load(path.c_str(), &w, &h, &n, 4);
  if (pixels == nullptr) {
    std::printf("velkarion: bezel artwork not loaded: %s\n", path.c_str());
    return;
  }
  gl_renderer_set_bezel(pixels, w, h);
  std::printf("velkarion: bezel artwork %dx%d from %s\n", w, h, path.c_str());
  stbi_image_free(pixels);
}

// The audio device and its resampler (windowed runs).
void open_audio(const DeviceStartupPlan& plan) {
  audio_trace_init();
  if (!sdl::InitSubSystem(sdl::INIT_AUDIO)) return;
  const bool legacy = audio_legacy_mode();
  PsxAudioSpec want{g_audio_freq, kPsxAudioS16LSB, 2, 1024, legacy ? nullptr : sdl_drc_callback, nullptr};
  PsxAudioSpec got{};
  sdl_audio_device = psx_sdl_audio_open(&want, &got);
  if (sdl_audio_device == 0) return;
  if (!legacy) {
    RabConfig rc{2,    44100.0, double(got.freq), 32,  512,  plan.choices->audio_target_fill_ms,
                 280.0, 0.02,   0.0,              0.005, 75.0, 0.75,
                 1.0};
    s_drc_ready = rab_init(&s_drc, &rc) == 0;
  }
  g_audio_host_rate = got.freq;
  audio_trace_set_tap_rate(2, got.freq);
  psx_sdl_audio_resume(sdl_audio_device, got.freq);
}

// The output pump and gate the guest core and the SPU call.
void install_audio_pump(void) {
  psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
  spu_set_output_gate(spu_output_suppressed);
  if (s_audio_gate != 1) sdl_audio_pump(s_audio_gate == 2);
}

// The hidden OpenGL context of "--headless-opengl". 0 on success.
int start_hidden_gl(void) {
  if (!sdl::Init(sdl::INIT_VIDEO)) {
    std::fprintf(stderr, "velkarion: hidden OpenGL SDL init failed: %s\n", sdl::GetError());
    return 1;
  }
  configure_core_gl_context_attributes();
  s_headless_gl_window = sdl::CreateWindow("velkarion hidden OpenGL validation", 640, 480,
                                           sdl::WINDOW_OPENGL | sdl::WINDOW_HIDDEN);
  if (s_headless_gl_window == nullptr) {
    std::fprintf(stderr, "velkarion: hidden OpenGL window failed: %s\n", sdl::GetError());
    sdl::Quit();
    return 1;
  }
  gl_renderer_set_swap_interval(0);
  gl_renderer_set_post_aa(g_video_post_aa);
  const bool up = gl_renderer_init_context(s_headless_gl_window);
  const bool hidden = (sdl::GetWindowFlags(s_headless_gl_window) & sdl::WINDOW_HIDDEN) != 0;
  if (up && gr_backend() == 1 && hidden) {
    g_gl_active = true;
    g_video_scale = gr_scale();
    gl_renderer_set_interpolation(false, 0, 0.0, 0.0, 59.94);
    latency_ring_set_backend("opengl");
    latency_ring_set_present_mode(0);
    std::printf("velkarion: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n");
    return 0;
  }
  std::fprintf(stderr, "velkarion: hidden OpenGL validation unavailable; refusing fallback\n");
  if (up) gl_renderer_shutdown();
  sdl::DestroyWindow(s_headless_gl_window);
  s_headless_gl_window = nullptr;
  sdl::Quit();
  return 1;
}

// The game window, its renderer and presenter. 0 on success.
int start_window(const DeviceStartupPlan& plan, bool netplay) {
  const int renderer = g_video_renderer;
  sdl::SetHint("SDL_RENDER_SCALE_QUALITY", g_video_aa ? "1" : "0");
  sdl::SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
  sdl::SetHint("SDL_JOYSTICK_HIDAPI", "1");
  sdl::SetHint("SDL_JOYSTICK_RAWINPUT", "0");
  sdl::SetHintWithPriority("SDL_JOYSTICK_ENHANCED_REPORTS", "1", sdl::HINT_OVERRIDE);
  sdl::SetHint("SDL_JOYSTICK_HIDAPI_XBOX", "1");
  const uint32_t wanted = sdl::INIT_VIDEO | sdl::INIT_GAMEPAD;
  if (sdl::WasInit(wanted) != wanted && !sdl::Init(wanted)) {
    if (sdl::DisplayMissing()) {
      report_no_display();
    } else {
      std::fprintf(stderr, "SDL_Init failed: %s\n", sdl::GetError());
    }
    return 1;
  }

  // Input: the gamepad map and "input.ini", the keyboard bindings, player
  // 1's dead zone, the connected devices.
  const std::string input_dir = startup_input_folder(plan.exe_dir, plan.state_dir, "input.ini").string();
  const std::string keys_dir = startup_input_folder(plan.exe_dir, plan.state_dir, "keybinds.ini").string();
  load_input_ini((fs::path(input_dir) / "input.ini").c_str());
  psx_keybinds_init(keys_dir.c_str());
  g_players[0].deadzone = plan.choices->has_p1_deadzone ? plan.choices->p1_deadzone : 3277;
  controller_deadzone = g_players[0].deadzone;
  refresh_player_devices();

  open_audio(plan);
  install_audio_pump();

  const bool scaling_allowed = !netplay;
  uint64_t flags = sdl::WINDOW_RESIZABLE;
  if (renderer == 1) {
    configure_core_gl_context_attributes();
    flags |= sdl::WINDOW_OPENGL;
    const bool hidpi = g_video_requested_scale >= 2 || g_video_internal_res == -1;
    if (hidpi && scaling_allowed) {
      flags |= sdl::WINDOW_HIGH_PIXEL_DENSITY;
      g_video_hidpi_window = true;
    }
  } else if (renderer == 2) {
    flags |= sdl::WINDOW_VULKAN;
  }
  if (g_hidden_window) {
    flags |= sdl::WINDOW_HIDDEN;
    g_fullscreen = 0;
  }
  int w = 0, h = 0;
  sdl::Rect usable{0, 0, 0, 0};
  const bool known = sdl::GetDisplayUsableBounds(sdl::GetPrimaryDisplay(), &usable) && usable.w > 0;
  startup_window_size(known, usable.w, usable.h, g_video_win_w, g_video_aspect_num, g_video_aspect_den, &w, &h);
  sdl_window = sdl::CreateWindow(plan.window_title.c_str(), w, h, flags);
  if (sdl_window == nullptr) {
    std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", sdl::GetError());
    return 1;
  }
  psx_apply_window_icon(sdl_window, plan.argv0);
  psx_window_fullscreen_reset();
  if (psx_window_fullscreen_set(sdl_window, g_fullscreen) != 0) {
    std::fprintf(stderr, "Fullscreen setup failed: %s\n", sdl::GetError());
  }
  refresh_host_display_cadence(1, 1);

  const int swap = present_effective_swap_interval();
  if (renderer == 1) {
    if (g_video_internal_res == -1 && scaling_allowed) {
      const int px = psx_sdl_display_pixel_height(sdl_window);
      const int scale = psx_resolve_internal_scale_ss(-1, g_video_ref_lines, px, 32, g_video_ss_milli);
      gr_set_scale(scale);
      g_video_requested_scale = scale;
      std::printf("velkarion: internal resolution Match display: %d px -> %dx requested\n", px, scale);
    }
    gl_renderer_set_swap_interval(swap);
    const bool dynres = g_video_dynres_env >= 0 ? g_video_dynres_env != 0 : g_video_dynres != 0;
    gl_renderer_set_dynamic_resolution(scaling_allowed && dynres);
    gl_renderer_set_post_aa(g_video_post_aa);
    g_gl_active = gl_renderer_init_context(sdl_window);
    dynres_setup();
    if (!g_bezel_path.empty() && g_gl_active) load_bezel(plan.exe_dir);
    if (!g_gl_active) {
      gr_set_backend(0);
      gl_renderer_set_cpu_auth_dual(false);
      g_gl_fbo_present = true;
    }
    if (!netplay) g_video_scale = gr_scale();
    const double period = g_guest_frame_period_ms;
    gl_renderer_set_interpolation(g_frame_interpolation != 0, g_frame_interpolation_blend, g_host_refresh_hz,
                                  double(g_frame_interpolation_fps), period > 0.0 ? 1000.0 / period : 59.94);
    gl_renderer_set_interpolation_source(g_frame_interpolation_source);
  } else if (renderer == 2) {
    vk_renderer_set_present_mode(swap);
    g_vk_active = vk_renderer_init_context(sdl_window);
    if (!g_vk_active) gr_set_backend(0);
    if (!netplay) g_video_scale = gr_scale();
  }
  latency_ring_set_backend(g_vk_active ? "vulkan" : g_gl_active ? "opengl" : "software");
  latency_ring_set_present_mode(swap);

  const int scale = netplay ? 1 : std::max(1, g_video_scale);
  const bool software = !g_gl_active && !g_vk_active;
  if (software) {
    sdl_renderer = psx_sdl_create_renderer(sdl_window, swap != 0);
    if (sdl_renderer == nullptr) {
      std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", sdl::GetError());
      return 1;
    }
    const int lw = scale * 480 * g_video_aspect_num / g_video_aspect_den;
    sdl::SetRenderLogicalPresentation(sdl_renderer, lw, scale * 480, sdl::LOGICAL_PRESENTATION_LETTERBOX);
    g_logical_w = lw;
  }
  const int n = std::min(scale, 4);
  const size_t pixels = size_t(n) * size_t(n) * 368640u;
  if (!ensure_sdl_pixel_buf_capacity(pixels)) {
    std::fprintf(stderr, "velkarion: failed to allocate %zu present pixels\n", pixels);
    std::fprintf(stderr, "failed to allocate %dx staging buffer\n", n);
    return 1;
  }
  if (software && !ensure_sdl_present_texture(640 * scale, 576 * scale)) {
    std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", sdl::GetError());
    return 1;
  }
  log_present_cadence();
  return 0;
}

void arm_diagnostic_traces(void) { parity_trace_arm_from_env(); }

}  // namespace

// Where an input file is read and written: beside the program when it is
// there or the program's folder can take it, else in the writable-state
// folder (a read-only install).
fs::path startup_input_folder(const fs::path& exe_dir, const fs::path& state_dir, const char* name) {
  std::error_code ec;
  if (state_dir.empty() || fs::exists(exe_dir / name, ec) || ::access(exe_dir.c_str(), W_OK) == 0) return exe_dir;
  return state_dir;
}

// The text of "Disc Could Not Be Mounted". The reader's reason comes first:
// the rest only says where to look.
std::string startup_disc_mount_text(const std::string& disc) {
  const VelkarionV4::DiscPathResolution r = VelkarionV4::resolve_disc_path(disc);
  const std::string reason = disc_mount_failure_reason(disc);
  std::string text = (reason.empty() ? std::string() : reason + "\n\n") +
                     "The disc image was found, but the CD-ROM drive could not mount it, so the game would boot "
                     "with an empty drive.\n\nSelected:\n" +
                     disc;
  if (r.mount_path.string() != disc) text += "\nMounted as:\n" + r.mount_path.string();
  if (!r.message.empty() && r.message != reason) text += "\n\n" + r.message;
  text +=
      "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin directly "
      "also works.";
  return text;
}

// The boot file named by SYSTEM.CNF: after the first "cdrom:" (found in a
// lower-cased copy), leading slashes skipped, up to a NUL, blank, line end or
// ';', at most 65 characters, cut to the part after its last slash.
std::string startup_boot_file_from_system_cnf(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = lower.find("cdrom:");
  if (at == std::string::npos) return {};
  size_t i = at + 6;
  while (i < text.size() && (text[i] == '\\' || text[i] == '/')) ++i;
  std::string name;
  while (i < text.size() && name.size() < 65) {
    const char c = text[i];
    if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
    name.push_back(c);
    ++i;
  }
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

static bool is_psx_exe(const std::vector<uint8_t>& bytes) {
  return bytes.size() > 2048 && std::memcmp(bytes.data(), "PS-X EXE", 8) == 0;
}

// The text-image guard: the bytes the compiled game text was built from, so
// the interpreter knows when guest RAM still holds them. Only a PS-X EXE is
// taken as such an image.
void startup_arm_text_image_guard(const VelkarionV4::GameConfig& game, const std::string& disc) {
  static std::vector<uint8_t> s_image;
  const uint32_t lo = game.load_address & 0x1FFFFFFFu;
  if (!game.exe_path.empty()) {
    std::ifstream in(game.exe_path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (is_psx_exe(bytes)) {
      s_image.assign(bytes.begin() + 2048, bytes.end());
      dirty_ram_register_text_image(lo, s_image.data(), uint32_t(s_image.size()));
      std::printf("velkarion: text image guard armed (0x%08X..0x%08X, local EXE)\n", lo,
                  lo + uint32_t(s_image.size()));
      return;
    }
  }
  if (!disc.empty()) {
    PS1::ISOReader iso;
    if (iso.Open(disc)) {
      PS1::ISOFileEntry entry;
      std::string boot;
      const std::string exe_name = game.exe_path.filename().string();
      const size_t cut = exe_name.find_last_of("/\\");
      const std::string local = cut == std::string::npos ? exe_name : exe_name.substr(cut + 1);
      if (!local.empty() && iso.FindFile(local, entry)) {
        boot = local;
      } else {
        std::vector<uint8_t> cnf(2047);
        const size_t n = iso.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
        const std::string name = startup_boot_file_from_system_cnf(std::string(cnf.begin(), cnf.begin() + long(n)));
        if (!name.empty() && iso.FindFile(name, entry)) boot = name;
      }
      if (!boot.empty()) {
        const uint32_t size = iso.GetFileSize(boot);
        std::vector<uint8_t> bytes(size);
        bytes.resize(iso.ReadFile(boot, bytes.data(), bytes.size()));
        if (is_psx_exe(bytes)) {
          s_image.assign(bytes.begin() + 2048, bytes.end());
          dirty_ram_register_text_image(lo, s_image.data(), uint32_t(s_image.size()));
          std::printf("velkarion: text image guard armed (0x%08X..0x%08X, disc %s)\n", lo,
                      lo + uint32_t(s_image.size()), boot.c_str());
          return;
        }
      }
    }
  }
  std::printf(
      "velkarion: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 native text "
      "dispatch will be conservative\n");
}

uint32_t startup_boot_exe_entry(const std::string& disc) {
  if (disc.empty()) return 0;
  PS1::ISOReader iso;
  if (!iso.Open(disc)) return 0;
  // The BIOS boots the file SYSTEM.CNF names, or PSX.EXE on a disc without
  // one.
  std::vector<uint8_t> cnf(2047);
  const size_t n = iso.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
  std::string boot = startup_boot_file_from_system_cnf(std::string(cnf.begin(), cnf.begin() + long(n)));
  if (boot.empty()) boot = "PSX.EXE";
  PS1::ISOFileEntry entry;
  if (!iso.FindFile(boot, entry)) return 0;
  uint8_t header[2048];
  if (iso.ReadFile(boot, header, sizeof header) != sizeof header || std::memcmp(header, "PS-X EXE", 8) != 0) return 0;
  const uint32_t pc0 = uint32_t(header[16]) | uint32_t(header[17]) << 8 | uint32_t(header[18]) << 16 |
                       uint32_t(header[19]) << 24;
  return (pc0 & 3) == 0 ? pc0 : 0;
}

uint32_t startup_save_entry(uint32_t described_entry, const std::string& disc) {
  return described_entry != 0 ? described_entry : startup_boot_exe_entry(disc);
}

std::string startup_disc_game_id(const std::string& disc) {
  if (disc.empty()) return {};
  return VelkarionV4::identify_disc(disc, "", 0, false, false, nullptr).serial;
}

void startup_window_size(bool known, int usable_w, int usable_h, int width_setting, int num, int den,
                         int* out_w, int* out_h) {
  const sdl::Rect usable{0, 0, usable_w, usable_h};
  int w;
  if (width_setting > 0) {
    w = std::max(640, width_setting);
  } else if (known && usable.h > 0) {
    const int k = std::max(2, usable.h / 360);
    w = std::max(640, num * k * 240 / den);
  } else {
    w = std::max(640, num * 480 / den);
  }
  if (known && usable.h > 0) {
    w = std::min(w, usable.w);
    if (w * den / num > usable.h) w = usable.h * num / den;
  }
  *out_w = w;
  *out_h = w * den / num;
}

const char* startup_savestate_bios_token(const PsxBiosImage& image) {
  return image.bundled != 0 ? "openbios" : "scph1001";
}

OverlayStartupConfig startup_overlay_config(const VelkarionV4::GameConfig& game, bool trusted) {
  OverlayStartupConfig oc;
  const VelkarionV4::RuntimeConfig& r = game.runtime;
  oc.game_id = game.id;
  oc.config_path = game.config_path.string();
  oc.project_dir = game.project_root.string();
  oc.codegen_hash = VelkarionV4::overlay_codegen_config_hash(game);
  oc.backend = r.overlay_backend;
  oc.native_block = r.overlay_native_block;
  oc.capture_history = r.overlay_capture_history;
  oc.capture_persist_dir = r.overlay_capture_persist_dir;
  if (trusted) {
    oc.compile_cmd = r.overlay_autocompile_cmd;
    oc.compile_cmd_set = r.has_overlay_autocompile_cmd;
    oc.compile_cmd_tcc = r.overlay_autocompile_cmd_tcc;
    oc.compile_cmd_tcc_set = r.has_overlay_autocompile_cmd_tcc;
  }
  return oc;
}


void startup_install_render_services(void) {
  sdl_install_render_platform();
  present_services_install(&kHostPresentServices);
  psx_openxr_register_renderer();
  gl_renderer_set_pass_netplay_query(render_pass_netplay_enabled);
  gl_hd_textures_register();
}

void startup_register_exit_handlers(void) {
  std::atexit(memcard_flush_all);
  std::atexit(game_options_save_now);
}

namespace {

// What the phases of device start-up share: the plan, the CPU record, and
// what the phases work out on the way (the mounted disc's place in the
// roster, the game's entry point).
struct DeviceStartupRun {
  const DeviceStartupPlan* plan = nullptr;
  CPUState* cpu = nullptr;
  const VelkarionV4::GameConfig* game = nullptr;
  PsxNetplayConfig* net = nullptr;
  bool netplay = false;
  int disc_index = 1;
  uint32_t entry_pc = 0;
};

// The machine reaches the state layer and the mods through hooks it owns;
// the state layer and the mods reach the host and the render passes the same
// way.
void register_machine_hooks(void) {
  state_register_machine_hooks();
  netplay_run_mode_register();
  mod_runtime_register_machine_hooks();
  psx_dbgov_register();
  savestate_frontend_register();
  psx_mod_setters_register();
  render_pass_register_mod_hooks();
}

// Renderer backend: the setting, or what the title's netplay profile allows.
// 1 when netplay cannot run on the chosen renderer.
int choose_renderer_backend(bool netplay) {
  host_renderer_choice_install();
  if (g_headless_opengl) g_video_renderer = 1;
  gl_renderer_set_cpu_auth_dual(false);
  const int setting = g_video_renderer;
  if (!netplay) {
    const int backend = (setting == 1 || setting == 2) && (!g_headless || g_headless_opengl) ? setting : 0;
    gr_set_backend(backend);
    std::printf("velkarion: renderer backend requested: %s%s\n", renderer_name(backend),
                g_headless_opengl ? " (hidden context)" : (g_headless && setting != 0) ? " (headless)" : "");
  } else if (psx_mod_netplay_renderer_allowed(setting) == 0) {
    std::fprintf(stderr,
                 "velkarion: this title's netplay profile requires OpenGL retained textures; select the OpenGL "
                 "renderer\n");
    return 1;
  } else if (setting == 2) {
    std::printf("velkarion: netplay \xE2\x80\x94 Vulkan present not yet CPU-auth; using software window (was vulkan)\n");
    g_video_renderer = 0;
    gr_set_backend(0);
  } else if (setting == 1) {
    g_gl_fbo_present = false;
    gl_renderer_set_cpu_auth_dual(true);
    gr_set_backend(1);
    std::printf("velkarion: netplay \xE2\x80\x94 dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO readback)\n");
    std::printf("velkarion: renderer backend requested: opengl (netplay dual-raster)\n");
  } else {
    gr_set_backend(0);
    std::printf("velkarion: renderer backend requested: software (netplay sim)\n");
  }
  return 0;
}

// The GPU and its video settings, then the DMA, MDEC, timers, interrupts and
// serial port.
void start_machine_devices(const DeviceStartupRun& r) {
  gpu_init();
  VideoAfterGpuOptions video;
  video.netplay = r.netplay;
  settings_apply_video_after_gpu(r.plan->choices, video);

  dma_init();
  mdec_init();
  timers_init();
  interrupts_init();
  sio_init();
  psx_event_step_conservative_env_init();
}

// Player 1 and the controller port.
void connect_player_one(const DeviceStartupRun& r) {
  const DeviceStartupPlan& plan = *r.plan;
  const bool netplay = r.netplay;
  PlayerInput& p1 = g_players[0];
  p1.pad_mode = plan.choices->p1_pad_mode;
  std::memset(p1.guid, 0, sizeof p1.guid);
  std::string dev = plan.choices->p1_device;
  while (!dev.empty() && std::isspace(static_cast<unsigned char>(dev.back()))) dev.pop_back();
  size_t lead = 0;
  while (lead < dev.size() && std::isspace(static_cast<unsigned char>(dev[lead]))) ++lead;
  dev.erase(0, lead);
  std::string lower = dev;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower.empty() || lower == "none") {
    p1.device_kind = 0;
  } else if (lower == "keyboard") {
    p1.device_kind = 1;
  } else {
    p1.device_kind = 2;
    if (lower != "auto" && lower != "gamepad" && lower != "controller") {
      std::strncpy(p1.guid, dev.c_str(), sizeof p1.guid - 1);
    }
  }
  p1.instance_id = -1;
  p1.deadzone = plan.choices->has_p1_deadzone ? plan.choices->p1_deadzone : 3277;
  if (netplay) {
    sio_netplay_canonicalize_session_pads(1);
  } else {
    sio_set_pad_connected(0, dev_any_input_enabled() != 0 || p1.device_kind != 0);
    const int mode = sio_pad_on_multitap() != 0 && sio_get_multitap_analog() == 0 ? 2 : p1.pad_mode;
    sio_set_pad_analog(0, mode == 1, 128, 128, 128, 128);
    sio_set_pad_config_capable(0, mode != 2);
  }
}

// Sound and the CD-ROM drive: the disc mounted, the roster and the game's
// warm routes handed to the drive. 1 when the disc could not be mounted.
int start_sound_and_drive(DeviceStartupRun* r) {
  const DeviceStartupPlan& plan = *r->plan;
  const VelkarionV4::GameConfig* game = r->game;
  spu_shadow_set_enabled(g_audio_spu_hq ? 1 : 0);
  if (g_audio_spu_hq) std::printf("velkarion: SPU float-shadow enabled (verified-enhancement)\n");
  spu_init();
  cdrom_init(plan.disc_to_mount.empty() ? nullptr : plan.disc_to_mount.c_str());
  if (!plan.disc_to_mount.empty() && cdrom_has_disc() == 0) {
    launcher_warning("Disc Could Not Be Mounted", startup_disc_mount_text(plan.disc_to_mount));
    return 1;
  }
  int& disc_index = r->disc_index;
  disc_index = plan.disc_index;
  if (plan.roster.size() >= 2) {
    std::vector<std::string> mount;
    for (const fs::path& p : plan.roster) mount.push_back(VelkarionV4::resolve_disc_path(p).mount_path.string());
    const int at = roster_index_for_disc(plan.roster, plan.disc_to_mount);
    if (at >= 0) disc_index = at + 1;
    std::vector<const char*> ptrs;
    for (const std::string& m : mount) ptrs.push_back(m.c_str());
    cdrom_disc_roster_set(ptrs.data(), uint32_t(ptrs.size()), disc_index);
  }
  if (game != nullptr) {
    for (const auto& route : game->runtime.warm_cd_routes) {
      std::vector<int32_t> lbas(route.lbas.begin(), route.lbas.end());
      cdrom_register_warm_route(int32_t(route.arm_lba), lbas.data(), uint32_t(lbas.size()),
                                int32_t(route.instant_max_per_frame));
      std::printf("velkarion: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", int(route.arm_lba),
                  lbas.size(), int(route.instant_max_per_frame));
    }
  }
  return 0;
}

// Video standard from the disc's region, then the game text's guard and the
// mods' disc patches.
void set_video_standard_and_patches(const DeviceStartupRun& r) {
  const DeviceStartupPlan& plan = *r.plan;
  const VelkarionV4::GameConfig* game = r.game;
  int pal = 0;
  if (!plan.disc_to_mount.empty()) {
    const std::string serial = game != nullptr ? expected_serial_for_disc(plan.disc_to_mount, game->id) : "";
    const VelkarionV4::DiscIdentity id =
        VelkarionV4::identify_disc(plan.disc_to_mount, serial, game != nullptr ? game->disc_crc : 0,
                                   game != nullptr && game->has_disc_crc, false, nullptr);
    pal = id.region == "PAL" ? 1 : 0;
    if (!id.region.empty()) std::printf("velkarion: disc region %s (serial %s)\n", id.region.c_str(), id.serial.c_str());
  }
  gpu_set_power_on_video_mode(pal);
  sync_guest_cadence_to_video_standard();

  if (game != nullptr) startup_arm_text_image_guard(*game, plan.disc_to_mount);
  mod_runtime_enable_disc_patches();
}

// Disc speed: the game's, or the mods'; the instant budget per frame.
void set_disc_speed(const VelkarionV4::GameConfig* game) {
  const std::string speed = game != nullptr ? game->runtime.disc_speed : std::string();
  int divisor = speed == "instant" ? 0 : speed == "4x" ? 4 : speed == "2x" ? 2 : 1;
  if (g_mod_disc_speed_divisor >= 0) divisor = g_mod_disc_speed_divisor;
  cdrom_set_game_speed(divisor);
  int budget = 0;
  if (g_mod_disc_instant_rate >= 1) {
    budget = g_mod_disc_instant_rate;
  } else if (game != nullptr && game->runtime.instant_max_per_frame >= 1) {
    budget = int(game->runtime.instant_max_per_frame);
  }
  if (budget >= 1) cdrom_set_instant_rate(budget);
  if (divisor != 1) {
    std::printf("velkarion: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
                int(cdrom_get_instant_rate()));
  }
}

// The game starts: the options saved by the last run go into its memory
// first, then the save layer captures the boot state (which so holds
// them), as its own registration of the hook does.
void on_game_start(CPUState* ctx) {
  game_options_apply_loaded();
  boot_state_trigger_capture(ctx);
}

// A refused card or a failed save, on the screen: long enough to be read
// after the game's own message about the save.
void card_notice(const char* text) { host_osd_push(text, 8000); }

// Memory cards, exit handlers, the freeze report's label, and the game's
// entry point and the disc's boot program for the function trace.
void start_cards_and_entry(DeviceStartupRun* r) {
  const DeviceStartupPlan& plan = *r->plan;
  const VelkarionV4::GameConfig* game = r->game;
  {
    memcard_set_notice(card_notice);
    const MemcardSlotConfig cards{plan.card_path[0].empty() ? nullptr : plan.card_path[0].c_str(),
                                  plan.card_inserted[0] ? 1 : 0,
                                  plan.card_path[1].empty() ? nullptr : plan.card_path[1].c_str(),
                                  plan.card_inserted[1] ? 1 : 0};
    memcard_init_slots(plan.state_dir.c_str(), &cards);
  }
  startup_register_exit_handlers();
  freeze_heartbeat_start("psx-runtime");
  // The game's entry point: the game description's, or for a disc run
  // without one the entry of the boot program the BIOS starts, from its
  // PS-X EXE header. The first dispatch to it marks the game started; save
  // states, rewind and the self-check are keyed on it.
  uint32_t& entry_pc = r->entry_pc;
  const uint32_t described = game != nullptr ? game->entry_pc : 0;
  entry_pc = startup_save_entry(described, plan.disc_to_mount);
  if (described == 0 && entry_pc != 0) {
    std::printf("velkarion: save states keyed on the disc's boot program (entry 0x%08X)\n", entry_pc);
  }
  if (entry_pc != 0) fntrace_set_game_range(entry_pc, 0);
  fntrace_set_game_start_hook(on_game_start);
  // The disc's boot program is watched as well: a disc that is not the
  // described game may still boot a program of its own; the end of the run
  // tells from both whether the disc ran.
  if (!plan.disc_to_mount.empty()) fntrace_watch_boot_entry(startup_boot_exe_entry(plan.disc_to_mount));
}

// The host side: the renderers' services, the headless front end or the
// window with its renderer, the present callback and soft-exit polling. 1
// when it could not start or netplay lacks the texture banks it needs.
int start_host_side(const DeviceStartupRun& r) {
  const bool netplay = r.netplay;
  startup_install_render_services();
  if (g_headless) {
    audio_trace_init();
    install_audio_pump();
    if (g_headless_opengl) {
      if (start_hidden_gl() != 0) return 1;
    } else {
      std::printf("velkarion: headless frontend enabled\n");
    }
  } else if (start_window(*r.plan, netplay) != 0) {
    return 1;
  } else if (r.plan->chosen_disc.empty()) {
    // The console runs with an empty drive until the player closes the
    // window; the window says why nothing starts.
    std::fprintf(stderr, "velkarion: no disc image given; the drive stays empty until the window is closed\n");
    host_osd_set_status("No disc image: start with --disc <image>");
  }

  if (netplay && psx_mod_netplay_requires_texture_banks() != 0 && psx_mod_texture_banks_supported() == 0) {
    std::fprintf(stderr,
                 "velkarion: this title's netplay profile requires OpenGL retained texture banks; the backend is "
                 "unavailable\n");
    return 1;
  }
  // From here every host frame looks for a quit signal (SIGINT, SIGTERM,
  // SIGHUP, SIGUSR1) and quits through the host's quit routine.
  gpu_set_vblank_callback(sdl_vblank_present);
  return 0;
}

// Netplay: the disc verified against what every peer plays, the bind and
// session checked, the transport started. 1 when netplay is refused or fails
// to start.
int start_netplay(const DeviceStartupRun& r) {
  const DeviceStartupPlan& plan = *r.plan;
  const VelkarionV4::GameConfig* game = r.game;
  PsxNetplayConfig& net = *r.net;
  // The disc must be the one every peer plays: identified against the
  // serial and the netplay expectation, its TOC fingerprint shared.
  bool fp_verified = false;
  if (!plan.disc_to_mount.empty()) {
    const std::string serial = game != nullptr ? expected_serial_for_disc(plan.disc_to_mount, game->id) : "";
    const VelkarionV4::NetplayDiscExpect expect = netplay_expect_for_disc(plan.disc_to_mount);
    const VelkarionV4::DiscIdentity id =
        VelkarionV4::identify_disc(plan.disc_to_mount, serial, 0, false, false, &expect);
    g_session_disc_fp = id.toc_fingerprint;
    psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
    fp_verified = id.netplay_ok && !id.toc_fingerprint.empty();
    if (!fp_verified) {
      const std::string why = !id.netplay_message.empty() ? id.netplay_message
                              : !id.message.empty()       ? id.message
                                                          : "TOC fingerprint missing or policy failed";
      std::fprintf(stderr, "velkarion: netplay refused \xE2\x80\x94 disc mount not valid for online (%s)\n",
                   why.c_str());
      return 1;
    }
  }
  if (!fp_verified) {
    std::fprintf(stderr,
                 "velkarion: netplay refused \xE2\x80\x94 no verified disc TOC fingerprint (mount the supported .cue "
                 "dump)\n");
    return 1;
  }
  if (net.bind[0] == '\0') {
    std::fprintf(stderr, "velkarion: netplay refused \xE2\x80\x94 empty bind (bind='%s' peer='%s' session=%u)\n",
                 net.bind, net.peer, net.session_id);
    return 1;
  }
  net.input_player = 0;
  const uint32_t cycle_scale = psx_guest_cycle_scale_config();
  if (cycle_scale != 1) std::printf("velkarion: netplay requires guest_cycle_scale %u on every peer\n", cycle_scale);
  net.session_id = startup_netplay_session_id(net.session_id, VelkarionV4::mod_runtime_session_plan_fp(), cycle_scale);
  // The netplay transport is not part of this build: the start fails, and
  // only a failed start ends the launch.
  const int rc = psx_netplay_start(&net);
  if (rc < 0) {
    netplay_start_failure(rc, net);
    return 1;
  }
  return 0;
}

// The CPU record at the reset vector and the BIOS plan: kernel-call
// emulation and the boot skip, from the settings, the environment and the
// netplay profile.
void reset_cpu_and_plan_bios(const DeviceStartupRun& r) {
  const DeviceStartupPlan& plan = *r.plan;
  const VelkarionV4::GameConfig* game = r.game;
  const bool netplay = r.netplay;
  CPUState* cpu = r.cpu;
  psx_cpu_state_reset(cpu);
  cpu->pc = 0xBFC00000u;
  cpu->cop0[PSX_COP0_SR] = 0x00400000u;
  psx_icache_reset();
  {
    // A set variable replaces the setting with the boolean rule's answer.
    const int hle_env = env_flag(startup_getenv, "PSX_BIOS_HLE");
    const int keep_env = env_flag(startup_getenv, "PSX_BIOS_HLE_KEEP_INTRO");
    bool hle = hle_env >= 0 ? hle_env != 0 : plan.choices->bios_hle;
    bool keep_intro = keep_env >= 0 ? keep_env != 0 : plan.choices->bios_hle_keep_intro;
    bool fast_boot = plan.choices->fast_boot;
    // A title's netplay profile may demand the boot skip without kernel-call
    // emulation, so every peer boots alike.
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    if (netplay && profile != nullptr && profile->force_boot_skip != 0) {
      fast_boot = true;
      hle = false;
      keep_intro = false;
    }
    const char* image_name = psx_bios_image.image_id != nullptr && psx_bios_image.image_id[0] != '\0'
                                 ? psx_bios_image.image_id
                                 : "?";
    const PsxBiosHlePlan bp =
        psx_bios_hle_plan(hle, keep_intro, fast_boot, psx_bios_image.deliver_event_ret != 0,
                          psx_bios_image.shell_entry_phys != 0, game != nullptr && game->entry_pc != 0);
    if (bp.warn_no_kernel_anchor) {
      std::printf("velkarion: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls stay LLE\n",
                  image_name);
    }
    if (bp.warn_no_shell_anchor) {
      std::printf("velkarion: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
                  image_name);
    }
    psx_bios_hle_configure(bp.kernel_calls, bp.boot_skip);
    std::printf("velkarion: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
                psx_bios_hle_boot_skip_enabled() != 0 ? "HLE (shell skipped)" : "LLE (real intro)", image_name);
  }
}

// Host hotkeys: config.ini beside the program, else in the current folder,
// else the defaults.
void load_host_hotkeys(const DeviceStartupPlan& plan) {
  std::error_code ec;
  const fs::path beside = plan.exe_dir / "config.ini";
  if (fs::is_regular_file(beside, ec)) {
    host_keymap_load(beside.c_str());
  } else if (fs::is_regular_file("config.ini", ec)) {
    host_keymap_load("config.ini");
  } else {
    host_keymap_load(nullptr);
  }
}

// Save states and rewind belong to the game's entry point; a slot named by
// PSX_LOAD_SLOT is staged.
void configure_save_states(const DeviceStartupRun& r) {
  const DeviceStartupPlan& plan = *r.plan;
  const uint32_t entry_pc = r.entry_pc;
  if (entry_pc != 0) {
    savestate_set_disc_scope(plan.roster.size() >= 2 ? r.disc_index : 0);
    // States are bound to the disc they are taken on (its boot serial).
    boot_state_set_disc_identity(startup_disc_game_id(plan.disc_to_mount).c_str());
    const PsxBiosBackend* builtin = psx_bios_bundled();
    savestate_configure(plan.state_dir.c_str(), memory_get_bios_checksum(), entry_pc,
                        startup_savestate_bios_token(psx_bios_image),
                        builtin != nullptr ? builtin->image->image_wordsum : 0);
    psx_rewind_set_enabled(g_rewind_enabled);
    psx_rewind_set_depth(g_rewind_depth);
    psx_rewind_set_interval(g_rewind_interval);
    psx_rewind_configure(memory_get_bios_checksum(), entry_pc);
    const char* slot_text = std::getenv("PSX_LOAD_SLOT");
    if (slot_text != nullptr && slot_text[0] != '\0') {
      char* end = nullptr;
      const long slot = std::strtol(slot_text, &end, 10);
      if (end == slot_text || *end != '\0' || slot < 0 || slot > 11) {
        std::fprintf(stderr, "velkarion: PSX_LOAD_SLOT=%s ignored (slots are 0..11)\n", slot_text);
      } else if (savestate_request_load(int(slot)) != 0) {
        std::printf("velkarion: PSX_LOAD_SLOT=%ld staged\n", slot);
      }
    }
  } else if (const char* slot_text = std::getenv("PSX_LOAD_SLOT"); slot_text != nullptr && slot_text[0] != '\0') {
    // Without an entry point there are no save states to load from.
    std::fprintf(stderr, "velkarion: PSX_LOAD_SLOT=%s ignored (save states are not configured)\n", slot_text);
  }
}

// The CPU record goes to the services that read it; the last start-up lines
// and the diagnostic traces.
void hand_out_cpu_record(const DeviceStartupRun& r) {
  CPUState* cpu = r.cpu;
  psx_netplay_bind_guest_saves();
  memory_set_sr_ptr(&cpu->cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&cpu->cop0[PSX_COP0_CAUSE]);
  debug_server_set_cpu(cpu);
  psx_netplay_bind_cpu(cpu);
  psx_selfcheck_init(cpu, memory_get_bios_checksum(), r.entry_pc);

  std::printf("velkarion runtime: executing from PC=0x%08X\n", cpu->pc);
  std::printf("velkarion: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
              psx_hle_scheduler_enabled() != 0 ? "HLE (deterministic TCB)" : "LLE (host fibers)");
  std::fflush(stdout);
  arm_diagnostic_traces();
}

}  // namespace

int device_startup(const DeviceStartupPlan& plan, CPUState* cpu) {
  DeviceStartupRun run;
  run.plan = &plan;
  run.cpu = cpu;
  run.game = plan.game;
  run.net = plan.netplay;
  run.netplay = plan.netplay->enabled != 0;

  register_machine_hooks();
  if (choose_renderer_backend(run.netplay) != 0) return 1;
  start_machine_devices(run);
  connect_player_one(run);
  if (start_sound_and_drive(&run) != 0) return 1;
  set_video_standard_and_patches(run);
  set_disc_speed(run.game);
  start_cards_and_entry(&run);
  if (start_host_side(run) != 0) return 1;
  if (run.netplay && start_netplay(run) != 0) return 1;
  reset_cpu_and_plan_bios(run);
  load_host_hotkeys(plan);
  configure_save_states(run);
  hand_out_cpu_record(run);
  return 0;
}
