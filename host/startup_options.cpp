/*
 * Turns the command line and a few environment variables into a StartupOptions record, which later
 * steps read. The parser walks the arguments once, looks each one up in a table and lets the
 * matching case consume its value by advancing the shared index. Problems are collected in the
 * record and not printed here. Presence flags keep "not given" apart from a given value, and the
 * netplay step relies on them to overwrite just what the user named. Number helpers clamp values
 * that are too large.
 */
#include "host/startup_options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "support/paths.h"

namespace {

// Longest bind or peer text kept, without a terminator: a 70-character argument is cut to its
// first 63.
constexpr size_t kNetAddressMax = 63;

bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Options that take a value, in the order the parser compares them.
enum class Opt {
  Bios,
  Game,
  Disc,
  DebugPort,
  MemcardDir,
  Renderer,
  WindowTitle,
  NetplayQuery,
  Launcher,
  NoLauncher,
  HeadlessOpengl,
  Headless,
  HiddenWindow,
  Netplay,
  NetSlot,
  NetInputPlayer,
  NetBind,
  NetPeer,
  NetDelay,
  NetSessionId,
  None,
};

struct OptName {
  const char* text;
  Opt opt;
  bool takes_value;
};

// A new option needs a row here and a case in the parser's switch. The last column must agree with
// that case: true means a value is known to follow, so the case may step the index onto it.
constexpr OptName kOptions[] = {
    {"--bios", Opt::Bios, true},
    {"--game", Opt::Game, true},
    {"--disc", Opt::Disc, true},
    {"--debug-port", Opt::DebugPort, true},
    {"--memcard-dir", Opt::MemcardDir, true},
    {"--renderer", Opt::Renderer, true},
    {"--window-title", Opt::WindowTitle, true},
    {"--netplay-query", Opt::NetplayQuery, true},
    {"--launcher", Opt::Launcher, false},
    {"--no-launcher", Opt::NoLauncher, false},
    {"--headless-opengl", Opt::HeadlessOpengl, false},
    {"--headless", Opt::Headless, false},
    {"--hidden-window", Opt::HiddenWindow, false},
    {"--netplay", Opt::Netplay, false},
    {"--net-slot", Opt::NetSlot, true},
    {"--net-input-player", Opt::NetInputPlayer, true},
    {"--net-bind", Opt::NetBind, true},
    {"--net-peer", Opt::NetPeer, true},
    {"--net-delay", Opt::NetDelay, true},
    {"--net-session-id", Opt::NetSessionId, true},
};

// Compares whole strings, so "--headless" and "--headless-opengl" cannot be confused, and a joined
// form such as "--game=x" matches nothing. Returns null for an unknown argument.
const OptName* find_option(const char* arg) {
  for (const OptName& o : kOptions) {
    if (std::strcmp(arg, o.text) == 0) return &o;
  }
  return nullptr;
}

std::string cut_address(const char* text) { return std::string(text, strnlen(text, kNetAddressMax)); }

// "--audit-mod-plugins" anywhere: the paths after it up to the next "--"
// argument. Returns false when the option is absent.
bool find_audit(int argc, const char* const* argv, StartupOptions* out) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr || std::strcmp(argv[i], "--audit-mod-plugins") != 0) continue;
    out->audit_mod_plugins = true;
    for (int j = i + 1; j < argc && argv[j] != nullptr && !starts_with(argv[j], "--"); ++j) {
      out->audit_manifests.emplace_back(argv[j]);
    }
    return true;
  }
  return false;
}

}  // namespace

const char* startup_getenv(const char* name) { return std::getenv(name); }

// Looks at the first character alone: "0", "01" and an empty value are off, while "1" and even
// "false" are on.
bool env_flag_on(const char* value) { return value != nullptr && value[0] != '\0' && value[0] != '0'; }

// Three results: -1 when unset, 0 when set but off or empty, 1 when on. Callers that care about an
// explicit "off" must not treat the result as a bool, since -1 is true.
int env_flag(const EnvLookup& env, const char* name) {
  const char* v = env(name);
  if (v == nullptr) return -1;
  return env_flag_on(v) ? 1 : 0;
}

// Base 0 accepts prefixes: "16" and "0x10" both give 16, and "010" gives 8. The default covers an
// unset or empty variable; text without digits gives 0. Values beyond 32 bits saturate.
uint32_t env_u32_or(const char* name, uint32_t def, const EnvLookup& env) {
  const char* v = env(name);
  if (v == nullptr || v[0] == '\0') return def;
  errno = 0;
  const unsigned long long n = std::strtoull(v, nullptr, 0);
  if (errno == ERANGE || n > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(n);
}

// Null or text without digits gives 0, and trailing text is ignored, so "12ab" gives 12. The
// clamps matter where long is wider than int.
int startup_decimal_int(const char* text) {
  if (text == nullptr) return 0;
  errno = 0;
  const long n = std::strtol(text, nullptr, 10);
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return static_cast<int>(n);
}

// Parsed as signed 64-bit so that large positive input can be told from negative: 4294967296
// saturates to 0xFFFFFFFF, and -2 becomes 0xFFFFFFFE.
uint32_t startup_decimal_u32(const char* text) {
  if (text == nullptr) return 0;
  errno = 0;
  const long long n = std::strtoll(text, nullptr, 10);
  if (n > 0xFFFFFFFFll || (errno == ERANGE && n > 0)) return 0xFFFFFFFFu;
  // A negative number wraps as the unsigned conversion does.
  return static_cast<uint32_t>(n);
}

// Rebuilds a path that was split at its spaces. For "--disc My Game.cue" it tries "My", then "My
// Game.cue", and keeps the longest candidate that exists. The index ends on the last word used, so
// the caller's loop continues after it. If nothing exists, the first word is returned and the
// others are parsed as separate arguments. The caller must have checked that a first word is
// present.
std::string take_path_argument(int argc, const char* const* argv, int* index) {
  const int first = *index + 1;
  std::string candidate = argv[first];
  std::string best;
  bool found = false;
  int last = first;
  if (VelkarionV4::host_path_exists(candidate)) {
    best = candidate;
    found = true;
  }
  // Goes on after a hit, because a longer existing path replaces a shorter one.
  for (int j = first + 1; j < argc && argv[j] != nullptr && !starts_with(argv[j], "--"); ++j) {
    candidate += ' ';
    candidate += argv[j];
    if (VelkarionV4::host_path_exists(candidate)) {
      best = candidate;
      found = true;
      last = j;
    }
  }
  *index = found ? last : first;
  return found ? best : std::string(argv[first]);
}

StartupOptions startup_options_parse(int argc, const char* const* argv, const EnvLookup& env) {
  StartupOptions out;
  // An audit run takes nothing else from the command line or the environment; the other members
  // keep their defaults.
  if (find_audit(argc, argv, &out)) return out;

  bool positional_taken = false;
  bool bios_option_seen = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr) break;
    const OptName* o = find_option(arg);
    if (o == nullptr) {
      if (arg[0] == '-') continue;  // an option this runtime does not know
      // A bare word selects the BIOS only if it is the first and no "--bios" came before it. In
      // "a.bin --bios b.bin" the option replaces a.bin without a warning; in the reverse order
      // a.bin is reported as ignored.
      if (!positional_taken && !bios_option_seen) {
        out.bios = arg;
        out.bios_given = true;
        positional_taken = true;
      } else {
        out.warnings.push_back(
            std::string("velkarion: ignoring unexpected positional argument after BIOS selection: ") + arg + "\n");
      }
      continue;
    }
    // Just a double dash is refused as a value, so "--net-delay -1" stores -1.
    if (o->takes_value) {
      // A missing value, or one that is itself an option, leaves the option
      // without effect; the "--" argument is then parsed on its own.
      if (i + 1 >= argc || argv[i + 1] == nullptr || starts_with(argv[i + 1], "--")) continue;
    }
    switch (o->opt) {
      case Opt::Bios:
        out.bios = take_path_argument(argc, argv, &i);
        out.bios_given = true;
        bios_option_seen = true;
        break;
      case Opt::Game:
        out.game = take_path_argument(argc, argv, &i);
        out.has_game = true;
        break;
      case Opt::Disc:
        out.disc = take_path_argument(argc, argv, &i);
        out.has_disc = true;
        break;
      case Opt::DebugPort:
        out.debug_port = argv[++i];
        out.has_debug_port = true;
        break;
      case Opt::NetplayQuery:
        // The value is stepped over without being stored, so that it is not taken for a BIOS path.
        ++i;
        break;
      case Opt::MemcardDir:
        out.memcard_dir = take_path_argument(argc, argv, &i);
        out.has_memcard_dir = true;
        break;
      case Opt::Renderer: {
        const char* word = argv[++i];
        if (std::strcmp(word, "software") == 0) {
          out.renderer_override = 0;
        } else if (std::strcmp(word, "opengl") == 0) {
          out.renderer_override = 1;
        } else if (std::strcmp(word, "vulkan") == 0) {
          out.renderer_override = 2;
        } else {
          // The override keeps whatever an earlier "--renderer" set.
          out.unknown_renderers.push_back(word);
        }
        break;
      }
      case Opt::WindowTitle:
        out.window_title = argv[++i];
        out.has_window_title = true;
        break;
      case Opt::Launcher:
        // Accepted without effect; it does not undo an earlier "--no-launcher".
        break;
      case Opt::NoLauncher:
        out.no_launcher = true;
        break;
      case Opt::HeadlessOpengl:
        out.headless = true;
        out.headless_opengl = true;
        out.no_launcher = true;
        break;
      case Opt::Headless:
        out.headless = true;
        out.no_launcher = true;
        break;
      case Opt::HiddenWindow:
        out.hidden_window = true;
        out.no_launcher = true;
        break;
      case Opt::Netplay:
        out.netplay.enabled = true;
        break;
      case Opt::NetSlot:
        // A slot turns netplay on without "--netplay", as do the other "--net-" options below.
        out.netplay.enabled = true;
        out.netplay.has_slot = true;
        out.netplay.slot = startup_decimal_int(argv[++i]);
        break;
      case Opt::NetInputPlayer:
        out.netplay.enabled = true;
        out.netplay.has_input_player = true;
        out.netplay.input_player = startup_decimal_int(argv[++i]);
        break;
      case Opt::NetBind:
        out.netplay.enabled = true;
        out.netplay.has_bind = true;
        out.netplay.bind = cut_address(argv[++i]);
        break;
      case Opt::NetPeer:
        out.netplay.enabled = true;
        out.netplay.has_peer = true;
        out.netplay.peer = cut_address(argv[++i]);
        break;
      case Opt::NetDelay:
        out.netplay.enabled = true;
        out.netplay.has_delay = true;
        out.netplay.delay = startup_decimal_int(argv[++i]);
        break;
      case Opt::NetSessionId:
        out.netplay.enabled = true;
        out.netplay.has_session_id = true;
        out.netplay.session_id = startup_decimal_u32(argv[++i]);
        break;
      case Opt::None:
        break;
    }
  }
  // The only variable consulted before the launcher: it only turns on.
  if (env_flag(env, "PSX_HEADLESS") == 1) {
    out.headless = true;
  }
  return out;
}

// Writes only what the command line gave, so values already in the configuration survive for the
// rest.
void startup_options_apply_netplay(const StartupOptions& options, PsxNetplayConfig* config) {
  const NetplayOptions& n = options.netplay;
  if (n.enabled) config->enabled = 1;
  if (n.has_slot) config->local_slot = n.slot;
  if (n.has_input_player) config->input_player = n.input_player;
  if (n.has_delay) config->input_delay = n.delay;
  if (n.has_session_id) config->session_id = n.session_id;
  if (n.has_bind) {
    // Clearing first and copying at most one byte less than the array keeps the text terminated
    // and removes the tail of a longer old address.
    std::memset(config->bind, 0, sizeof config->bind);
    std::memcpy(config->bind, n.bind.data(), std::min(n.bind.size(), sizeof config->bind - 1));
  }
  if (n.has_peer) {
    std::memset(config->peer, 0, sizeof config->peer);
    std::memcpy(config->peer, n.peer.data(), std::min(n.peer.size(), sizeof config->peer - 1));
  }
}

bool startup_launcher_wanted(const StartupOptions& options, bool launcher_registered, const EnvLookup& env) {
  if (!launcher_registered || options.no_launcher || options.headless) return false;
  // Unset (-1) and "0" both allow the launcher; only an "on" value blocks it.
  return env_flag(env, "PSX_NO_LAUNCHER") != 1;
}
