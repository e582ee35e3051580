// The mod runtime's one process-wide record and the helpers its start-up
// and plan commit share. Used only by the mod runtime's own units.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_resolution.h"

namespace VelkarionV4 {

// Which plan plugin's callback is running, for the mod function interface:
// the plugin record (null outside callbacks), the CPU context of a
// function-entry hook or callable guest function (null otherwise), and the
// finish request of an entry hook.
struct PluginCallContext {
  const ModResolution::Plugin* plugin = nullptr;
  CPUState* cpu = nullptr;
  bool finish_requested = false;
};

struct RuntimeMods {
  // A run of extra Mode 2 sectors appended after the image by a plugin:
  // payload points at sectors x 2336 bytes of the plan's resource bytes.
  struct DiscExtent {
    uint32_t lba = 0;
    uint32_t sectors = 0;
    const uint8_t* payload = nullptr;
  };
  // An added CD-DA track: pcm points at sectors x 2352 bytes of the plan's
  // resource bytes, or is null when the audio comes from source_lba on the
  // image.
  struct AudioTrack {
    uint32_t lba = 0;
    uint32_t sectors = 0;
    uint32_t source_lba = 0;
    const uint8_t* pcm = nullptr;
  };

  bool activation_window = false;  // only while activation callbacks run
  std::vector<DiscExtent> disc_extents;
  uint32_t extent_base = 0;  // image sector count when the first extent came
  std::vector<AudioTrack> audio_tracks;
  ModPackageManager package_manager{""};
  ModResolution plan;  // ok only while an installed plan is in force
  // Plan entries by disc sector: writes by the sector of their first byte,
  // overlays under every sector they cover.
  std::map<uint32_t, std::vector<uint32_t>> raw_write_index, user_write_index;
  std::map<uint32_t, std::vector<uint32_t>> raw_overlay_index, user_overlay_index;
  std::string game_id;
  std::string last_error;
  std::string exe_sha256;
  std::string disc_sha256;
  std::filesystem::path stock_disc_path;
  std::filesystem::path effective_disc_path;
  uint32_t boot_entry = 0;
  bool initialized = false;
  bool main_writes_applied = false;
  // The boot dispatch refused the plan's main-executable writes: restores
  // leave the executable alone until the next plan is installed.
  bool main_writes_refused = false;
  bool disc_patches_enabled = false;
  bool disc_overlay_disabled = false;
  bool netplay_view_active = false;
  PluginCallContext call_context;
};

// The record, built on first use.
RuntimeMods& runtime_mods();

// Puts a resolved plan in force after checking it against the disc (stock
// overlay ranges, disc-write guards, the derived disc); persist_state saves
// the selections, netplay_strict requires verified resources and the
// session's plan fingerprint. False with the reason; the previous plan
// stays.
bool install_plan(ModResolution plan, bool persist_state, bool netplay_strict, std::string* error);

// The plan's disc writes and overlays applied to one sector (raw: 2352
// bytes, else 2048 user bytes), whether or not the reader's view is on.
void patch_committed_disc_sector(uint32_t lba, bool raw, uint8_t* data, uint32_t length);
// The image the plan mounts: the derived disc, else the chosen one.
std::filesystem::path effective_disc_image(void);

// Sets the current plugin context for one callback and puts the previous
// one back when it ends, also when the callback throws.
class PluginContextScope {
 public:
  PluginContextScope(const ModResolution::Plugin* plugin, CPUState* cpu)
      : saved_(runtime_mods().call_context) {
    runtime_mods().call_context = PluginCallContext{plugin, cpu, false};
  }
  ~PluginContextScope() { runtime_mods().call_context = saved_; }
  PluginContextScope(const PluginContextScope&) = delete;
  PluginContextScope& operator=(const PluginContextScope&) = delete;

 private:
  PluginCallContext saved_;
};


// SHA-256 of a disc image as 64 lower-case hex digits: the decoded raw
// sectors of a ".chd", the bytes of the data-track file otherwise (a plain
// file hashes as itself). An empty path gives true and an empty text.
bool sha256_file(const std::filesystem::path& image, std::string& out, std::string* error);

// The file named by the first usable FILE line of a cue sheet's text
// (quoted names may hold blanks; an unterminated quote skips the line).
bool cue_first_file_name(const std::string& cue_text, std::string& name);

}  // namespace VelkarionV4
