// The overlay system's one-time start-up: where captures are stored (with
// the environment files that can move them), the capture history, the
// native loader on the overlay cache, the toolchain, the compile tier and
// command, autocompile with auto-capture, and the code provider.
#include "interp/overlay_startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "core/psx_generated.h"
#include "diag/launch_timing.h"
#include "interp/autocompile.h"
#include "interp/code_provider.h"
#include "interp/overlay_backend.h"
#include "interp/overlay_capture.h"
#include "interp/overlay_capture_store.h"
#include "interp/overlay_loader.h"
#include "support/exe_dir.h"
#include "support/text_trim.h"

namespace fs = std::filesystem;

namespace {

// Counts the program folder itself, so the walk looks at that folder and at most seven of its
// parents.
constexpr int kEnvWalkFolders = 8;
// Applies to lines of environment files and to the path in compiler.txt. A line of exactly 4096
// bytes is still accepted.
constexpr size_t kEnvLineMax = 4096;

// An unset variable and one set to nothing both come back empty, so exporting an empty value
// overrides nothing.
std::string env_value(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// A folder or file may steer where RAM dumps go only when it belongs to this
// user and nobody else may write it.
bool owned_and_private(const struct stat& st) {
  // Compares with the effective user. Mode 0644 passes, 0664 fails on the group write bit, and a
  // folder owned by root fails for an ordinary user.
  return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// set_any tells a file that assigns a key an empty value from one that names neither key, which
// the two strings alone cannot show.
struct EnvKeys {
  std::string captures;
  std::string capture_root;
  bool set_any = false;
};

// Reads the two keys from one environment file; false when it cannot be
// opened.
bool read_env_file(const fs::path& file, EnvKeys* keys) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  // A short last read fails the stream but still reports its bytes, so the tail is appended; the
  // read after it reports zero and ends the loop.
  std::string text;
  char buf[4096];
  // Environment files are a few lines; anything past 1 MiB is not read.
  while (text.size() < (1u << 20) && in.read(buf, sizeof buf).gcount() > 0) text.append(buf, in.gcount());
  keys->set_any = overlay_startup_parse_env_text(text, &keys->captures, &keys->capture_root);
  return true;
}

// The upward walk depends on the difference: an absent file lets it climb on, an untrusted one
// ends it. The project folder loop skips both alike.
enum class EnvFile { kAbsent, kTrusted, kUntrusted };

EnvFile env_file_state(const fs::path& file) {
  struct stat st;
  // Any stat failure counts as absent, not just a missing file. stat follows links, so the checks
  // below see the target.
  if (::stat(file.c_str(), &st) != 0) return EnvFile::kAbsent;
  if (!S_ISREG(st.st_mode) || !owned_and_private(st)) return EnvFile::kUntrusted;
  return EnvFile::kTrusted;
}

// Applies one file: returns true when the search is over (a key left
// captures or capture root non-empty).
bool apply_env_file(const fs::path& file, std::string* captures, std::string* root, fs::path* base) {
  EnvKeys keys;
  if (!read_env_file(file, &keys)) return false;
  // The three outputs change together, so a relative value is always resolved against the folder
  // of the file that supplied it. A file that sets only one key blanks the other.
  if (keys.set_any) {
    *captures = keys.captures;
    *root = keys.capture_root;
    *base = file.parent_path();
  }
  // Callers start with both strings empty, so a non-empty one came from this file. A file holding
  // just "PSX_OVERLAY_CAPTURES=" does not end the search.
  return !captures->empty() || !root->empty();
}

// With base /home/u/game, "caps/a.json" becomes /home/u/game/caps/a.json, while "/srv/a.json"
// stays as it is.
fs::path resolve(const fs::path& base, const std::string& value) {
  const fs::path v(value);
  return v.has_root_directory() ? v : base / v;
}

// Only the first line is used, and every failure gives an empty string, which callers take as no
// bundled compiler.
std::string compiler_from(const fs::path& toolchain) {
  std::ifstream in(toolchain / "compiler.txt", std::ios::binary);
  if (!in) return std::string();
  std::string line;
  std::getline(in, line);
  if (line.size() > kEnvLineMax) return std::string();
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.empty()) return std::string();
  std::error_code ec;
  // Looks at the entry itself without following a link. A relative path is checked against the
  // process's working directory.
  if (!fs::exists(fs::symlink_status(line, ec)) || ec) return std::string();
  return line;
}

void print_out(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

// An output is written only when its key appears, and the last assignment of a key wins. Other
// keys are ignored, including one written with a leading "export ".
bool overlay_startup_parse_env_text(std::string_view text, std::string* captures, std::string* capture_root) {
  bool set_any = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // The length is taken before trimming, and an overlong line is dropped alone; parsing goes on
    // with the next one.
    if (line.size() > kEnvLineMax) continue;
    const std::string t = trim_copy(line);
    if (t.empty() || t[0] == '#') continue;
    // Splits at the first '=', so "K=a=b" yields "a=b". A '#' after the value is kept as part of
    // it.
    const size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim_copy(std::string_view(t).substr(0, eq));
    std::string value = trim_copy(std::string_view(t).substr(eq + 1));
    // Removes one matching pair, leaving blanks inside the quotes intact. Without the size test a
    // lone quote character would match itself and turn into an empty value.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
      value = value.substr(1, value.size() - 2);
    }
    if (key == "PSX_OVERLAY_CAPTURES") {
      *captures = value;
      set_any = true;
    } else if (key == "PSX_OVERLAY_CAPTURE_ROOT") {
      *capture_root = value;
      set_any = true;
    }
  }
  return set_any;
}

// The process environment comes first, then the project folder's files, then the walk up from the
// program folder, then the default beside the program. One non-empty variable is enough to skip
// the files altogether, and its relative value resolves against the project folder.
std::string overlay_startup_capture_path(const std::string& project_root, const std::string& program_dir,
                                         const std::string& game_id) {
  fs::path base = project_root;
  std::string captures = env_value("PSX_OVERLAY_CAPTURES");
  std::string root = env_value("PSX_OVERLAY_CAPTURE_ROOT");
  if (captures.empty() && root.empty()) {
    bool done = false;
    for (const char* name : {".velkarion.env", ".env"}) {
      const fs::path file = fs::path(project_root) / name;
      if (env_file_state(file) != EnvFile::kTrusted) continue;
      if (apply_env_file(file, &captures, &root, &base)) {
        done = true;
        break;
      }
    }
    fs::path folder = program_dir;
    for (int i = 0; !done && i < kEnvWalkFolders; ++i) {
      struct stat st;
      // Each folder must pass the check, not just the file in it. From /home/u/games/psx the walk
      // usually ends at /home, which belongs to root.
      if (::stat(folder.c_str(), &st) != 0 || !owned_and_private(st)) break;
      const fs::path file = folder / ".velkarion.env";
      const EnvFile state = env_file_state(file);
      if (state == EnvFile::kUntrusted) break;
      if (state == EnvFile::kTrusted && apply_env_file(file, &captures, &root, &base)) break;
      // The root folder is its own parent, so without this stop the walk would read the same file
      // until the limit ran out.
      if (!folder.has_relative_path() || folder == folder.root_path()) break;
      folder = folder.parent_path();
    }
  }
  // A captures value names the file itself and wins over a root. A root of /srv/caps with game id
  // G1 gives /srv/caps/G1/overlay_captures.json.
  if (!captures.empty()) return resolve(base, captures).string();
  if (!root.empty()) return (resolve(base, root) / game_id / "overlay_captures.json").string();
  return (fs::path(program_dir) / "overlay_captures.json").string();
}

// Returns the path beside the program even when neither folder exists, so messages can still name
// a place. For /p/build/bin the second candidate is /p/overlay_toolchain.
std::string overlay_startup_toolchain_dir(const std::string& program_dir) {
  const fs::path beside = fs::path(program_dir) / "overlay_toolchain";
  std::error_code ec;
  if (fs::is_directory(beside, ec)) return beside.string();
  const fs::path up = (fs::path(program_dir) / ".." / ".." / "overlay_toolchain").lexically_normal();
  if (fs::is_directory(up, ec)) return up.string();
  return beside.string();
}

// Builds the argument vector and its one-line text in step. The vector keeps raw strings because
// no shell will split them; the text has its paths quoted. The output folder must stay the same
// "cache" folder that overlay_cache_startup gives the loader.
OverlayDefaultCommand overlay_startup_default_command(const std::string& tier, const std::string& toolchain,
                                                      const std::string& program_dir,
                                                      const std::string& capture_path,
                                                      const std::string& game_toml, const std::string& compiler) {
  OverlayDefaultCommand c;
  const fs::path tc(toolchain);
  auto arg = [&](const std::string& a, bool quoted) {
    if (!c.argv.empty()) c.text += ' ';
    c.text += quoted ? autocompile_shell_quote(a) : a;
    c.argv.push_back(a);
  };
  arg((tc / "python" / "bin" / "python3").string(), true);
  arg((tc / "compile_overlays.py").string(), true);
  arg("--captures", false);
  arg(capture_path, true);
  arg("--game-toml", false);
  arg(game_toml.empty() ? "game.toml" : game_toml, true);
  arg("--recompiler", false);
  arg((tc / "velkarion-game").string(), true);
  arg("--runtime-include", false);
  arg((tc / "include").string(), true);
  arg("--project-root", false);
  arg(toolchain, true);
  arg("--out-dir", false);
  arg((fs::path(program_dir) / "cache").string(), true);
  // Read once, while the command is built, so the mode has to be settled before start-up; a later
  // change does not reach the stored arguments.
  if (g_psx_cps_mode) arg("--cps", false);
  arg("--compiler", false);
  arg(tier, false);
  // With no compiler path the option is left out, which start-up reports as "gcc from PATH". The
  // tcc tier ignores the compiler path.
  if (tier == "gcc" && !compiler.empty()) {
    arg("--gcc", false);
    arg(compiler, true);
  }
  if (tier == "tcc") {
    arg("--tcc", false);
    arg((tc / "tcc" / "tcc").string(), true);
  }
  return c;
}

// The order matters: the capture path must be final before the default command is built, since it
// is one of its arguments, and the tier must be known before a command is chosen. Failing to
// create a folder is reported and worked around; a refused fallback path throws.
void overlay_cache_startup(const OverlayStartupConfig& config) {
  VelkarionV4::HostLaunchTimingScope scope(HOST_LAUNCH_OVERLAY_WORKER, nullptr, nullptr,
                                           VelkarionV4::host_launch_timing_ring());
  // 1. Program folder and cache root.
  const std::string program_dir = exe_dir_from_argv(config.program_path.c_str()).string();
  const std::string cache_root = (fs::path(program_dir) / "cache").string();
  const std::string fallback = (fs::path(program_dir) / "overlay_captures.json").string();

  // 2. Capture location.
  std::string capture = overlay_startup_capture_path(config.project_dir, program_dir, config.game_id);
  {
    const fs::path folder = fs::path(capture).parent_path();
    std::error_code ec;
    // A bare file name has no parent folder, and creating an empty path would report an error and
    // force the fallback needlessly.
    if (!folder.empty()) fs::create_directories(folder, ec);
    if (ec) {
      std::fprintf(stderr, "velkarion: cannot create overlay capture store %s: %s\n", folder.string().c_str(),
                   ec.message().c_str());
      capture = fallback;
    } else {
      capture = fs::path(capture).lexically_normal().string();
    }
  }
  // The setter can refuse a path, so the fallback gets one try before start-up gives up.
  if (!overlay_capture_set_path(capture.c_str())) {
    capture = fallback;
    if (!overlay_capture_set_path(capture.c_str())) {
      throw std::runtime_error("overlay capture path exceeds runtime limit");
    }
  }
  overlay_capture_set_enabled(1);
  print_out("velkarion: additive overlay capture store = " + capture + " (+ .d history)\n");

  // 3. History.
  std::string persist;
  if (config.capture_history && !config.capture_persist_dir.empty()) {
    persist = (fs::path(config.project_dir) / config.capture_persist_dir).string();
    std::error_code ec;
    fs::create_directories(persist, ec);
    if (ec) {
      std::fprintf(stderr, "velkarion: cannot create overlay capture history %s: %s\n", persist.c_str(),
                   ec.message().c_str());
      // History stays switched on after this failure, but is configured with a null folder.
      persist.clear();
    }
  }
  overlay_capture_configure_history(config.capture_history ? 1 : 0, persist.empty() ? nullptr : persist.c_str(),
                                    config.game_id.c_str());

  // 4. Native loader and its block list.
  overlay_loader_init(cache_root.c_str(), config.game_id.c_str(), config.codegen_hash);
  for (uint32_t addr : config.native_block) overlay_loader_native_block_add(addr);
  if (!config.native_block.empty()) {
    std::printf("velkarion: overlay native blocklist seeded with %zu entr%s\n", config.native_block.size(),
                config.native_block.size() == 1 ? "y" : "ies");
    std::fflush(stdout);
  }

  // 5. Auto-capture stays off unless autocompile is configured below.
  overlay_autocapture_set_enabled(0);

  // 6. Toolchain.
  const std::string toolchain = overlay_startup_toolchain_dir(program_dir);
  std::error_code ec;
  const bool python = fs::exists(fs::symlink_status(fs::path(toolchain) / "python" / "bin" / "python3", ec));
  const std::string compiler = compiler_from(toolchain);

  // 7. Toolchain flag, 8. tier.
  int toolchain_flag = 0;
  // The flag stays 0 without a bundled python or a configured compile_cmd, even if a compiler was
  // found.
  if (python || config.compile_cmd_set) {
    toolchain_flag = autocompile_toolchain_available() ? 1 : (!compiler.empty() ? 1 : 0);
  }
  // An empty setting becomes null. The same setting and flag go to the code provider at the end,
  // so both decide from equal input.
  const char* tier_setting = config.backend.empty() ? nullptr : config.backend.c_str();
  const int tier = overlay_backend_resolve(tier_setting, toolchain_flag);

  // 9. Command: a configured one runs through the shell; the default one
  // runs from its argument vector.
  std::string command;
  // At most one of have_command and use_default is true by the time autocompile is configured.
  bool have_command = false;
  OverlayDefaultCommand def;
  bool use_default = false;
  const std::string game_toml = config.config_path;
  if (tier == 3) {
    if (config.compile_cmd_tcc_set) {
      command = config.compile_cmd_tcc;
      have_command = true;
    } else if (python) {
      def = overlay_startup_default_command("tcc", toolchain, program_dir, capture, game_toml, compiler);
      use_default = true;
      print_out("velkarion: tcc tier using bundled toolchain (" + toolchain + ")\n");
    } else {
      print_out("velkarion: tcc tier active but no bundled toolchain at " + toolchain +
                " (overlay gaps -> interpreter)\n");
    }
  } else {
    if (config.compile_cmd_set) {
      command = config.compile_cmd;
      have_command = true;
    } else if (python) {
      def = overlay_startup_default_command("gcc", toolchain, program_dir, capture, game_toml, compiler);
      use_default = true;
      print_out("velkarion: gcc tier using bundled toolchain (" + toolchain + ") with " +
                (compiler.empty() ? std::string("gcc from PATH") : compiler) + "\n");
    }
  }
  const std::string env_cmd = env_value("PSX_OVERLAY_AUTOCOMPILE_CMD");
  // Replaces a configured or default command, and also supplies one where no toolchain was found.
  // Clearing use_default sends it down the command string path.
  if (!env_cmd.empty()) {
    command = env_cmd;
    have_command = true;
    use_default = false;
    print_out("velkarion: overlay autocompile command overridden by environment\n");
  }

  // 10. Switched off by the environment, or nothing to run.
  const std::string off = env_value("PSX_OVERLAY_AUTOCOMPILE_OFF");
  // Only the first character counts: unset, empty, "0" and "01" leave autocompile on, while "1"
  // and even "no" switch it off.
  if (!off.empty() && off[0] != '0') {
    print_out("velkarion: overlay autocompile disabled by environment\n");
  } else if (have_command || use_default) {
    // 11. Configure.
    autocompile_set_cache_paths(cache_root.c_str(), capture.c_str());
    std::string cwd = config.project_dir;
    const std::string env_cwd = env_value("PSX_OVERLAY_AUTOCOMPILE_CWD");
    if (!env_cwd.empty()) cwd = env_cwd;
    if (use_default) {
      // The pointers borrow the strings in def, which outlives the call. The closing null marks
      // the end, as no count is passed.
      std::vector<const char*> argv;
      for (const std::string& a : def.argv) argv.push_back(a.c_str());
      argv.push_back(nullptr);
      autocompile_configure_argv(argv.data(), def.text.c_str(), cwd.c_str());
    } else {
      autocompile_configure(command.c_str(), cwd.c_str());
    }
    overlay_autocapture_set_enabled(1);
    std::printf("velkarion: overlay autocompile enabled (%s); cache=%s; captures=%s\n", overlay_backend_name(tier),
                cache_root.c_str(), capture.c_str());
    std::fflush(stdout);
  }

  // 12. The code provider.
  code_provider_init(tier_setting, toolchain_flag);
  // Reached only if no step threw, so an exception leaves the timing record without this mark.
  scope.record.ok = 1;
}
