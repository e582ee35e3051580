// Netplay settings, the lobby endpoint, the player's texts for a failed start
// and for the end of a match, the boot-mismatch timing rule and the
// Start-button traces.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mods/mod_runtime.h"
#include "state/netplay.h"
#include "support/clock.h"

namespace {

// The built-in lobby endpoint: TLS WebSocket, port 8765.
constexpr const char* kDefaultLobbyUrl = "wss://lobby.velkarion.org:8765/";

bool set_nonempty(const char* v) { return v != nullptr && v[0] != '\0'; }
// Only the first character decides: "0" and "01" are off, while "1", "yes" and even "off" are on.
bool switch_on(const char* v) { return set_nonempty(v) && v[0] != '0'; }

void env_int(const char* name, int32_t* out) {
  const char* v = std::getenv(name);
  // An unset or empty variable leaves the value alone. Text that does not start with a number
  // parses as 0, and that 0 is stored.
  if (set_nonempty(v)) *out = int32_t(std::strtol(v, nullptr, 10));
}

// Pairs an exit code with the sentence shown to the player. The code is matched whole and
// case-sensitively by netplay_exit_reason_text.
struct ExitReason {
  const char* code;
  const char* text;
};
constexpr ExitReason k_reasons[] = {
    {"netplay_boot_mismatch",
     "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
    {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
    {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
    {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
    {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
    {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
};

// A switch read once: on only when the variable is exactly "1"; the message
// is printed when it is.
struct TraceSwitch {
  const char* var;
  const char* message;
  int state;  // -1 unread
};

int read_switch(TraceSwitch* s) {
  // The environment is consulted on the first call only. The result then stays in the state field,
  // so a later change of the variable has no effect and the message appears at most once.
  if (s->state < 0) {
    const char* v = std::getenv(s->var);
    s->state = (v != nullptr && std::strcmp(v, "1") == 0) ? 1 : 0;
    if (s->state && s->message != nullptr) std::printf("%s", s->message);
  }
  return s->state;
}

TraceSwitch s_bisect{"PSX_START_BISECT",
                     "velkarion: start-bisect ON (PSX_START_BISECT=1 \xE2\x80\x94 every SDL/cap/stage/sio Start sample; hold "
                     "Start 1s offline + online; compare streams)\n",
                     -1};
TraceSwitch s_no_gc{"PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT",
                    "velkarion: start-bisect NO GameControllerUpdate in admit spin\n", -1};
TraceSwitch s_no_tiphold{"PSX_START_BISECT_NO_TIPHOLD_CAPTURE", "velkarion: start-bisect NO TipHold capture refresh\n",
                         -1};
TraceSwitch s_no_catchup{"PSX_START_BISECT_NO_CATCHUP", "velkarion: start-bisect NO catch-up budget\n", -1};
TraceSwitch s_no_replay{"PSX_START_BISECT_NO_REPLAY_PRODUCE", "velkarion: start-bisect NO Replay tip produce\n", -1};
// Has no message, so read_switch turns it on silently; the null test before the printf exists for
// this entry.
TraceSwitch s_spin{"PSX_START_BISECT_SPIN", nullptr, -1};
TraceSwitch s_consumer{"PSX_START_CONSUMER",
                       "velkarion: start-consumer ON (PSX_START_CONSUMER=1 \xE2\x80\x94 per-sim Start bit at SIO apply; "
                       "hold Start offline + online; compare game-visible timelines)\n",
                       -1};

// Line numbers for the two traces. They advance only when a line is printed, so a gap in a
// captured log means lost output.
uint32_t s_bisect_n = 0;
uint32_t s_consumer_n = 0;
uint32_t s_consumer_frame = 0;
// The last printed sample of one slot. While seen is 0 the other two fields mean nothing, and the
// first sample is printed with the edge "-".
struct ConsumerSlot {
  int seen;
  uint32_t frame;
  int pressed;
};
ConsumerSlot s_consumer_slots[2];

// Three-valued: a negative argument means the stage has no sample and prints "na", which keeps it
// apart from a released button, "0".
const char* sample(int v) { return v < 0 ? "na" : (v ? "1" : "0"); }

}  // namespace

extern "C" {

void psx_netplay_config_defaults(PsxNetplayConfig* config) {
  if (config == nullptr) return;
  // Everything not assigned below starts at zero, so netplay is disabled, the mode is 0 and the
  // peer address is empty. Call this before psx_netplay_apply_env, since the clearing would wipe
  // any overrides already applied.
  std::memset(config, 0, sizeof *config);
  config->slot_count = 2;
  config->input_player = -1;
  config->input_delay = 2;
  config->prediction = 4;
  config->session_id = 1;
  std::snprintf(config->bind, sizeof config->bind, "%s", "0.0.0.0:7777");
}

// Lays the environment over what the config already holds; a variable that is unset leaves its
// field as the caller had it. Numbers are stored without a range check here.
void psx_netplay_apply_env(PsxNetplayConfig* config) {
  if (config == nullptr) return;
  // This can only switch netplay on. With PSX_NETPLAY=0, a config that was already enabled stays
  // enabled.
  if (switch_on(std::getenv("PSX_NETPLAY"))) config->enabled = 1;
  env_int("PSX_NET_SLOT", &config->local_slot);
  env_int("PSX_NET_SLOTS", &config->slot_count);
  env_int("PSX_NET_INPUT_PLAYER", &config->input_player);
  env_int("PSX_NET_DELAY", &config->input_delay);
  env_int("PSX_NET_PREDICTION", &config->prediction);
  const char* v = std::getenv("PSX_NET_SESSION_ID");
  if (set_nonempty(v)) config->session_id = uint32_t(std::strtoul(v, nullptr, 10));
  v = std::getenv("PSX_NET_BIND");
  // At most 63 characters are copied, and snprintf also respects the field's own size, so the
  // result is terminated whatever the length of the variable.
  if (set_nonempty(v)) std::snprintf(config->bind, sizeof config->bind, "%.63s", v);
  v = std::getenv("PSX_NET_PEER");
  if (set_nonempty(v)) std::snprintf(config->peer, sizeof config->peer, "%.63s", v);
  v = std::getenv("PSX_NET_TRANSPORT");
  if (v != nullptr) {
    // Just these spellings count: "Ice" or an unknown word leaves the transport unchanged, as does
    // an empty value.
    if (std::strcmp(v, "ice") == 0 || std::strcmp(v, "ICE") == 0) config->transport = 1;
    if (std::strcmp(v, "lan") == 0 || std::strcmp(v, "LAN") == 0) config->transport = 2;
  }
  if (switch_on(std::getenv("PSX_NET_FORCE_TURN"))) config->force_turn = 1;
  v = std::getenv("PSX_NET_MODE");
  if (v != nullptr) {
    if (std::strcmp(v, "rollback") == 0 || std::strcmp(v, "rb") == 0) config->mode = 1;
    if (std::strcmp(v, "delay") == 0 || std::strcmp(v, "delay-sync") == 0) config->mode = 0;
  }
  v = std::getenv("PSX_NET_GUEST_MEMCARD");
  // Unlike the switches that only turn on, a leading 0 is written here as well, so the variable
  // can clear a setting that the config already had.
  if (set_nonempty(v)) config->guest_memcard = v[0] != '0' ? 1 : 0;
  v = std::getenv("PSX_NET_HOST_SPECTATES");
  if (set_nonempty(v)) config->host_spectates = v[0] != '0' ? 1 : 0;
  // Has to come after PSX_NET_MODE is read: without rollback support in the mod layer, mode 0 wins
  // over both the environment and the caller's own choice.
  if (!psx_mod_netplay_rollback_supported()) config->mode = 0;
}

const char* psx_lobby_default_url(void) {
  const char* v = std::getenv("PSX_NET_LOBBY_URL");
  return set_nonempty(v) ? v : kDefaultLobbyUrl;
}

const char* netplay_exit_reason_text(const char* code) {
  // A null code and an unknown code both give null, so the caller must be ready to have no text.
  if (code == nullptr) return nullptr;
  for (const ExitReason& r : k_reasons) {
    if (std::strcmp(r.code, code) == 0) return r.text;
  }
  return nullptr;
}

bool netplay_boot_mismatch_final(uint32_t since_ms, uint32_t now_ms, uint32_t grace_ms) {
  // A since_ms of 0 means that no mismatch is being timed. The unsigned difference survives the
  // clock's wrap: from 0xFFFFFF00 to 0x00000100 it gives 0x200, or 512 ms.
  return since_ms != 0 && uint32_t(now_ms - since_ms) >= grace_ms;
}

// Folds the error numbers of several systems into the kinds that the texts below distinguish: 1
// for a port already in use, 2 for a port that is not permitted, 3 for an address that is not
// local, and 0 for the rest. The numbers from 10013 up are the Winsock ones.
int netplay_bind_error_kind(int e) {
  if (e == 13 || e == 10013) return 2;
  if (e == 48 || e == 98 || e == 10048) return 1;
  if (e == 49 || e == 99 || e == 10049) return 3;
  return 0;
}

// Writes one message for a failed start, cut to out_size. A build without the library is answered
// first, because the other arguments say nothing useful then. The stage matters only for code -3,
// and the system error only for some of its stages.
void netplay_start_failure_text(int code, int built_with_library, const char* bind, const char* peer, int stage,
                                int sys_error, const char* sys_error_text, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return;
  if (!built_with_library) {
    std::snprintf(out, out_size, "%s", "This build has no netplay: it was built without the netplay library.");
    return;
  }
  const char* b = bind != nullptr ? bind : "";
  // The last colon separates the port, so an address with colons of its own still splits
  // correctly: "[::1]:7777" gives host "[::1]" and port "7777".
  const char* colon = std::strrchr(b, ':');
  char host[64], port[64];
  if (colon != nullptr) {
    // The precision is capped at 63 to leave room for the terminator in host.
    std::snprintf(host, sizeof host, "%.*s", int(colon - b) > 63 ? 63 : int(colon - b), b);
    std::snprintf(port, sizeof port, "%.63s", colon + 1);
  } else {
    std::snprintf(host, sizeof host, "%.63s", b);
    port[0] = '\0';
  }
  // A bind text such as ":7777" has no host part, and the message then names the wildcard address.
  if (host[0] == '\0') std::snprintf(host, sizeof host, "0.0.0.0");
  // The system's own text is quoted only when it is plain printable ASCII of at most 80
  // characters; otherwise the number stands alone. The limit also keeps the whole suffix below 128
  // bytes, as the words around it need fewer than 30.
  bool printable = sys_error_text != nullptr && sys_error_text[0] != '\0' && std::strlen(sys_error_text) <= 80;
  for (const char* p = sys_error_text; printable && *p; ++p) printable = *p >= 32 && *p < 127;
  char suffix[128];
  if (printable) {
    std::snprintf(suffix, sizeof suffix, "(system error %d: %s)", sys_error, sys_error_text);
  } else {
    std::snprintf(suffix, sizeof suffix, "(system error %d)", sys_error);
  }
  if (code == -3) {
    switch (stage) {
      case 1:
        switch (netplay_bind_error_kind(sys_error)) {
          case 2:
            std::snprintf(out, out_size,
                          "Netplay could not open UDP port %.5s on %.15s (system error %d). The operating system does not "
                          "allow this port. Choose another port and start again.",
                          port, host, sys_error);
            return;
          case 1:
            std::snprintf(out, out_size,
                          "Netplay could not open UDP port %.5s on %.15s (system error %d). Another program or the "
                          "operating system holds that port. Choose another port and start again.",
                          port, host, sys_error);
            return;
          case 3:
            std::snprintf(out, out_size,
                          "Netplay could not listen on %.15s (system error %d). That address is not one of this "
                          "computer's addresses. Check the listen address and start again.",
                          host, sys_error);
            return;
          default:
            std::snprintf(out, out_size, "Netplay could not open UDP port %.5s on %.15s %s.", port, host, suffix);
            return;
        }
      case 3:
        std::snprintf(out, out_size, "Netplay could not open a network socket %s.", suffix);
        return;
      case 2:
        std::snprintf(out, out_size, "Netplay could not start: \"%.60s\" is not an address and a port to listen on.", b);
        return;
      case 4:
        std::snprintf(out, out_size, "Netplay could not start: the other player's address \"%.60s\" could not be used.",
                      peer != nullptr ? peer : "");
        return;
      default:
        std::snprintf(out, out_size, "Netplay could not start its connection on %.60s.", b);
        return;
    }
  }
  if (code == -4) {
    std::snprintf(out, out_size, "Netplay could not start the online connection.");
    return;
  }
  std::snprintf(out, out_size, "Netplay could not start (code %d).", code);
}

int psx_start_bisect_enabled(void) { return read_switch(&s_bisect); }
int psx_start_bisect_no_gc_update_in_admit(void) { return read_switch(&s_no_gc); }
int psx_start_bisect_no_tiphold_capture(void) { return read_switch(&s_no_tiphold); }
int psx_start_bisect_no_catchup(void) { return read_switch(&s_no_catchup); }
int psx_start_bisect_no_replay_produce(void) { return read_switch(&s_no_replay); }
int psx_start_bisect_spin_log(void) { return read_switch(&s_spin); }
int psx_start_consumer_enabled(void) { return read_switch(&s_consumer); }

void psx_start_bisect_log(const char* path, uint32_t sim_frame, int sdl, int cap, int deb, int sio, int latch,
                          int tip_hold, int resim) {
  // Tested before the printf because its arguments advance the counter.
  if (!psx_start_bisect_enabled()) return;
  std::printf("velkarion: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
              "tip_hold=%d resim=%d\n",
              ++s_bisect_n, "offline", path != nullptr ? path : "?", unsigned(support_clock_ms()), sim_frame,
              sample(sdl), sample(cap), sample(deb), sample(sio), latch ? 1 : 0, tip_hold ? 1 : 0, resim ? 1 : 0);
}

// Counts calls while the trace is on, beginning at 1; a result of 0 therefore means that the trace
// is off.
uint32_t psx_start_consumer_offline_frame(void) { return psx_start_consumer_enabled() ? ++s_consumer_frame : 0; }

void psx_start_consumer_note(int slot, uint32_t sim_frame, uint16_t buttons) {
  // The slot test also guards the two-element array below.
  if (!psx_start_consumer_enabled() || slot < 0 || slot > 1) return;
  ConsumerSlot& s = s_consumer_slots[slot];
  // Start is bit 3 and active low: buttons 0xFFF7 gives pressed 1, and 0xFFFF gives 0.
  const int pressed = (buttons & 0x0008) == 0 ? 1 : 0;
  const char* edge = "-";
  if (s.seen) {
    // A change of level is printed even within one frame. An unchanged level is printed once per
    // frame, with the edge "-", so repeated calls for the same frame add nothing.
    if (pressed != s.pressed) {
      edge = pressed ? "\xE2\x86\x93" : "\xE2\x86\x91";
    } else if (sim_frame == s.frame) {
      return;  // same frame, nothing changed
    }
  }
  std::printf("velkarion: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
              "resim=%d\n",
              ++s_consumer_n, "offline", sim_frame, slot, pressed, edge, unsigned(buttons),
              unsigned(support_clock_ms()), 0);
  s.seen = 1;
  s.frame = sim_frame;
  s.pressed = pressed;
}

}  // extern "C"
