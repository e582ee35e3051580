// The command line of the runtime and the start-up environment rules.
//
// startup_options_parse turns the argument vector (and PSX_HEADLESS) into a
// StartupOptions record in one left-to-right pass; nothing on the command
// line ever stops the program. Environment variables are read through an
// EnvLookup so that callers (and tests) can hand in a table; the default is
// the process environment.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "state/netplay.h"

// Returns the variable's text, or null when it is unset.
using EnvLookup = std::function<const char*(const char* name)>;

// The process environment (std::getenv).
const char* startup_getenv(const char* name);

// The boolean rule: on when the variable is set, non-empty and its first
// character is not '0'.
bool env_flag_on(const char* value);
// The rule applied to a variable: -1 unset, else 0 or 1.
int env_flag(const EnvLookup& env, const char* name);

// The variable read as an unsigned number in base-prefix notation (decimal,
// "0x" hexadecimal, leading "0" octal) when it is set and non-empty, else
// def. A text that is not a number gives 0; a number beyond 32 bits gives
// 0xFFFFFFFF.
uint32_t env_u32_or(const char* name, uint32_t def, const EnvLookup& env = startup_getenv);

// The standard decimal conversion used for numeric options and variables:
// leading digits with an optional sign; a text that is not a number gives 0;
// values beyond the int range stop at its ends.
int startup_decimal_int(const char* text);
// The same for unsigned 32-bit values (a negative text wraps as strtoul does,
// a value beyond 32 bits stops at 0xFFFFFFFF).
uint32_t startup_decimal_u32(const char* text);

// The netplay options of the command line; each value is set only when its
// option was given (the last one wins).
struct NetplayOptions {
  bool enabled = false;
  bool has_slot = false;
  int slot = 0;
  bool has_input_player = false;
  int input_player = 0;
  bool has_delay = false;
  int delay = 0;
  bool has_session_id = false;
  uint32_t session_id = 0;
  bool has_bind = false;
  std::string bind;  // at most 63 characters
  bool has_peer = false;
  std::string peer;  // at most 63 characters
};

struct StartupOptions {
  std::string bios = "bios/OpenBIOS.BIN";
  bool bios_given = false;  // "--bios" or the first positional argument
  bool has_game = false;
  std::string game;
  bool has_disc = false;
  std::string disc;
  bool has_memcard_dir = false;
  std::string memcard_dir;
  int renderer_override = -1;  // -1 none, 0 software, 1 OpenGL, 2 Vulkan
  bool has_window_title = false;
  std::string window_title;
  bool no_launcher = false;
  bool headless = false;         // also set by PSX_HEADLESS
  bool headless_opengl = false;
  bool hidden_window = false;
  NetplayOptions netplay;
  // "--debug-port": the text given (only a debug build starts the server).
  bool has_debug_port = false;
  std::string debug_port;
  // Lines for standard error ("velkarion: ignoring unexpected positional
  // argument after BIOS selection: ...\n"), in argument order.
  std::vector<std::string> warnings;
  // Words of "--renderer" that name no renderer, in argument order; each
  // leaves the override as it was, and start-up names what is used instead.
  std::vector<std::string> unknown_renderers;
  // "--audit-mod-plugins" was given: the run is only the plug-in audit of
  // these manifest paths (the rest of the record keeps its defaults).
  bool audit_mod_plugins = false;
  std::vector<std::string> audit_manifests;
};

// Parses argv[1..argc-1]. An option that takes a value applies only when the
// next argument exists and does not begin with "--"; otherwise it is ignored
// like an unknown option and the next argument is parsed as itself.
StartupOptions startup_options_parse(int argc, const char* const* argv,
                                     const EnvLookup& env = startup_getenv);

// The path value of the option at *index (argv[*index + 1] exists and does
// not begin with "--"). Arguments that shell quoting split apart are joined
// with single spaces while the joined path exists; the longest existing
// join wins, and without any existing candidate the next argument alone is
// the value. *index is left on the last argument consumed.
std::string take_path_argument(int argc, const char* const* argv, int* index);

// Writes the netplay options onto the netplay settings (defaults and
// environment already applied): enabled when any netplay option was given.
void startup_options_apply_netplay(const StartupOptions& options, PsxNetplayConfig* config);

// Whether a registered launcher runs: no "--no-launcher" (or headless or
// hidden-window option), not headless, and PSX_NO_LAUNCHER off.
bool startup_launcher_wanted(const StartupOptions& options, bool launcher_registered,
                             const EnvLookup& env = startup_getenv);
