// Debug commands for multi-disc rosters, disc reinsertion and the host's
// fast loading: disc selection, the lid cycle, turbo loads, the audio sink
// of turbo frames and the history of load transitions.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "devices/cdrom.h"
#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_server_internal.h"
#include "host/audio_output.h"
#include "host/host_settings.h"
#include "host/load_turbo.h"
#include "interp/fntrace.h"

namespace {

using ull = unsigned long long;

// The reply buffer is 32 KiB and the escape buffer 2 KiB, so a long roster can outgrow the reply;
// handle_disc_select then cuts the path list short instead of the closing members.
constexpr size_t kDiscSelectReply = 32u << 10;
constexpr size_t kDiscPath = 2048;
constexpr long long kTransitionsDefault = 128;
constexpr long long kTransitionsMax = 512;

// A 0 or 1 switch value of "n"; -1 for anything else.
int switch_n(const char* req) {
  int64_t v = -1;
  return json_get_int(req, "n", &v) && (v == 0 || v == 1) ? int(v) : -1;
}

}  // namespace

void handle_disc_select(int id, const char* req) {
  const int count = cdrom_disc_roster_count();
  if (count == 0) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"no multi-disc roster registered\"}", id);
    return;
  }
  // Clamping to the int range before the cast keeps a huge number from wrapping onto a real disc:
  // 4294967297 becomes 2147483647, where a plain cast would give 1. A missing n gives 0.
  const int n = int(std::clamp(json_get_int_or(req, "n", 0), -2147483648ll, 2147483647ll));
  // Zero is the query form: nothing is selected and ok is true. When a selection is refused, ok is
  // false but the roster is still sent.
  const bool ok = n == 0 || cdrom_disc_select(n) != 0;
  static char buf[kDiscSelectReply];
  DebugText t(buf, sizeof buf);
  t.add("{\"id\":%d,\"ok\":%s,\"count\":%d,\"selected\":%d,\"discs\":[", id, ok ? "true" : "false", count,
        int(cdrom_disc_selected()));
  char tail[160];
  // The closing members are formatted before the list, because the loop needs their length to
  // reserve room for them. They are read after the selection, so they describe the disc mounted by
  // then.
  std::snprintf(tail, sizeof tail, "],\"has_disc\":%s,\"sectors\":%u,\"tracks\":%d}",
                cdrom_has_disc() != 0 ? "true" : "false", uint32_t(cdrom_mounted_sector_count()),
                int(cdrom_mounted_track_count()));
  // Paths stop once the rest of the text would no longer fit.
  for (int i = 1; i <= count; ++i) {
    static char esc[kDiscPath];
    const char* path = cdrom_disc_roster_path(i);
    json_escape_string(path != nullptr ? path : "", esc, sizeof esc);
    // The 4 covers two quotes, a comma and the terminator. After an early stop, discs holds fewer
    // paths than count says.
    if (t.len + std::char_traits<char>::length(esc) + 4 + std::char_traits<char>::length(tail) >= sizeof buf) break;
    t.add("%s\"%s\"", i == 1 ? "" : ",", esc);
  }
  t.add("%s", tail);
  debug_server_send_line(buf);
}

void handle_cd_reinsert(int id, const char*) {
  debug_force_cd_reinsert();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"has_disc\":%s}", id, cdrom_has_disc() != 0 ? "true" : "false");
}

void handle_turbo_loads(int id, const char* req) {
  const int n = switch_n(req);
  // Without a valid n the switch keeps its value, so the same command also serves as a plain
  // query.
  if (n >= 0) g_turbo_loads_enabled = n;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,"
                        "\"turbo_frames\":%llu}\n",
                        id, int(g_turbo_loads_enabled), cdrom_load_in_progress(), fntrace_is_game_started(),
                        ull(g_turbo_loads_frames));
}

void handle_turbo_audio_sink(int id, const char* req) {
  const int n = switch_n(req);
  if (n >= 0) g_turbo_audio_sink_enabled = n;
  // Only enabled can be changed here; active and the discarded frame count are just reported.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}\n", id,
                        int(g_turbo_audio_sink_enabled), int(g_turbo_audio_sink_active),
                        ull(g_turbo_audio_sink_frames));
}

void handle_load_transitions(int id, const char* req) {
  const long long count = std::clamp(json_get_int_or(req, "count", kTransitionsDefault), 1ll, kTransitionsMax);
  const uint64_t total = load_transition_total();
  // The reply goes out in pieces, header, edges, then closer, so no buffer has to hold up to 512
  // records. A return before the closer would leave the JSON open.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, ull(total));
  const uint64_t n = std::min<uint64_t>(total, uint64_t(count));
  bool first = true;
  // Walks the newest n records, oldest first: with total 1000 and count 128, s runs from 872 to
  // 999. With total 0 the loop does not run and edges is empty.
  for (uint64_t s = total - n; s < total; ++s) {
    LoadTransitionRecord r{};
    // A record that cannot be fetched is skipped. The comma therefore depends on first and not on
    // s, or a skip at the start would leave a leading comma.
    if (load_transition_get(s, &r) == 0) continue;
    debug_server_send_fmt("%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,"
                          "\"load_run\":%u}",
                          first ? "" : ",", ull(s), r.frame, r.time_ms, unsigned(r.reading), unsigned(r.loading),
                          unsigned(r.turbo), unsigned(r.load_run));
    first = false;
  }
  debug_server_send_fmt("]}\n");
}
