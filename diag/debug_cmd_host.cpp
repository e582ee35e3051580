// Debug commands over the host side: the host code profile, mod counters,
// start-up stage timings, resident disc packs and their reads, the netplay
// state, the capture mark, the render thread and frame generation, debug
// overlay keys and the scanline effect.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_hooks.h"
#include "diag/debug_server_internal.h"
#include "diag/gpu_timeline.h"
#include "diag/host_sampler.h"
#include "diag/launch_timing.h"
#include "diag/present_image_ring.h"
#include "gpu/gpu.h"
#include "host/debug_overlay.h"
#include "host/frame_services.h"
#include "host/host_api.h"
#include "mods/mod_interface.h"
#include "mods/mod_resident.h"
#include "render/gl/gl_hd_textures.h"
#include "render/gl/gl_renderer.h"
#include "state/netplay_inert.h"
#include "support/frame_count.h"

namespace {

using ull = unsigned long long;

// Answers debug commands that inspect or adjust the host side of the program. A handler takes the
// request id and text, reads optional fields with defaults, gets a snapshot from the subsystem it
// covers and replies with one JSON line or an error. Replies whose length varies widely are built
// in heap buffers that are freed before the handler returns; short ones use fixed buffers. The
// profile bins and some snapshot arrays are static and refilled in place, so these handlers rely
// on running one at a time.
constexpr uint64_t kHostSamplerWindow = 65536;
constexpr int kHostBins = 4096;
constexpr long long kHostTopDefault = 60;
// The limits on request values are long long like the values themselves, because std::min needs
// both arguments to have one type.
constexpr long long kHostTopMax = 400;
constexpr int kModCounters = 128;
constexpr size_t kModCounterName = 94;
constexpr long long kLaunchTimings = 256;
constexpr size_t kLaunchLabel = 384;
constexpr size_t kNetplayReply = 768;
constexpr size_t kStatsJson = 4096;
constexpr size_t kToggleState = 256;
// Each size is four times the one before, so a small status costs one 4 KiB allocation and the
// largest takes six tries.
constexpr size_t kResidentStatusSizes[] = {4096, 16384, 65536, 262144, 1048576, 4194304};
constexpr size_t kResidentEventsSizes[] = {65536, 262144, 1048576, 4194304, 16777216};
constexpr long long kResidentEventsDefault = 4096;

// Parallel arrays: bin b pairs an address with its hit count. They are not cleared between
// profiles, since a new bin sets its address and a count of 1 before it is read; entries from bins
// upward hold leftovers.
uint64_t s_bin_addr[kHostBins];
uint32_t s_bin_count[kHostBins];

// A JSON text written by fill, tried at each size in turn with a fresh
// buffer (never resized in place) until fill reports that it fit; null when
// none fits or memory runs out. The caller frees it.
template <size_t N, class Fill>
char* json_at_sizes(const size_t (&sizes)[N], Fill fill) {
  for (size_t size : sizes) {
    char* text = static_cast<char*>(std::malloc(size));
    if (text == nullptr) return nullptr;
    text[0] = '\0';
    // A nonzero result means the text fit, and ownership passes to the caller. On 0 the partial
    // text is thrown away and the next size starts from an empty string.
    if (fill(text, uint32_t(size)) != 0) return text;
    std::free(text);
  }
  return nullptr;
}

// Sends {"id":..,"ok":true, then head, body and tail; body lies within
// text, which is freed.
void send_with_json(int id, char* text, const char* head, const char* body, const char* tail) {
  // The 64 spare bytes cover everything but the text: up to 28 for the id and ok members, 8 for
  // the longest head in use, 1 for the tail and 1 for the terminator, 38 in all. A longer head or
  // tail needs this raised.
  const size_t cap = std::strlen(text) + 64;
  char* buf = static_cast<char*>(std::malloc(cap));
  if (buf == nullptr) {
    std::free(text);
    debug_send_error(id, "alloc failed");
    return;
  }
  std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,%s%s%s", id, head, body, tail);
  debug_server_send_line(buf);
  std::free(buf);
  std::free(text);
}

}  // namespace

void handle_host_profile(int id, const char* req) {
  const long long since = json_get_int_or(req, "since", -1);
  const long long frames = json_get_int_or(req, "frames", -1);
  const long long pass = json_get_int_or(req, "pass", -1);
  long long top = json_get_int_or(req, "top", kHostTopDefault);
  // Zero and negative values become 1, and 1000 becomes 400, which also bounds the reply buffer
  // sized from top below.
  top = top < 2 ? 1 : std::min(top, kHostTopMax);

  const uint64_t seq = host_sampler_seq();
  // Walks at most the newest 65536 sequence numbers. A since value can move the start forward but
  // not back beyond that window; one at or past seq leaves nothing to walk.
  uint64_t first = seq > kHostSamplerWindow ? seq - kHostSamplerWindow : 0;
  if (since >= 0 && uint64_t(since) > first) first = uint64_t(since);
  uint64_t samples = 0, unbinned = 0;
  int bins = 0;
  for (uint64_t s = first; s < seq; ++s) {
    HostSample h{};
    if (host_sampler_get(s, &h) == 0) continue;
    // Keeps samples no older than frames before the current one. The sum is taken in 32 bits and
    // read as signed, so it survives a wrap of the frame counter: at frame 1000 with frames 60, a
    // sample from 940 gives 0 and stays, one from 939 gives -1 and is skipped.
    if (frames > 0 && int32_t(uint32_t(frames) + h.frame - uint32_t(frame_count())) < 0) continue;
    if (pass >= 0 && int64_t(h.pass) != pass) continue;
    ++samples;
    int b = 0;
    while (b < bins && s_bin_addr[b] != h.addr) ++b;
    if (b < bins) {
      ++s_bin_count[b];
    } else if (bins < kHostBins) {
      s_bin_addr[bins] = h.addr;
      s_bin_count[bins++] = 1;
    } else {
      // With all 4096 bins taken, a sample at a new address is counted here as well as in samples,
      // so the reply shows how much the list leaves out.
      ++unbinned;
    }
  }
  // A row takes at most 34 bytes, with a 16-digit address and a 10-digit count, so 48 per row
  // leaves room to spare.
  const size_t cap = size_t(48 * top + 256);
  char* buf = static_cast<char*>(std::malloc(cap));
  if (buf == nullptr) {
    debug_send_error(id, "oom");
    return;
  }
  DebugText t(buf, cap);
  t.add("{\"id\":%d,\"ok\":true,\"supported\":%d,\"seq\":%llu,\"image_base\":\"0x%llX\",\"samples\":%llu,"
        "\"unbinned\":%llu,\"top\":[",
        id, host_sampler_supported(), ull(seq), ull(host_sampler_image_base()), ull(samples), ull(unbinned));
  // Picks the largest remaining bin on each pass instead of sorting. Equal counts go to the
  // address met first in the walk, and the list ends early when the bins run out.
  for (long long k = 0; k < top; ++k) {
    int best = -1;
    for (int b = 0; b < bins; ++b) {
      if (s_bin_count[b] != 0 && (best < 0 || s_bin_count[b] > s_bin_count[best])) best = b;
    }
    if (best < 0) break;
    t.add("%s[\"0x%llX\",%u]", k == 0 ? "" : ",", ull(s_bin_addr[best]), s_bin_count[best]);
    // Zero marks the bin as listed, so the next pass skips it; the counts are used up by the time
    // the reply is sent.
    s_bin_count[best] = 0;
  }
  t.add("]}");
  debug_server_send_line(buf);
  std::free(buf);
}

void handle_mod_counters(int id, const char*) {
  static const char* names[kModCounters];
  static uint64_t counts[kModCounters], last[kModCounters];
  uint64_t overflow = 0;
  int n = psx_mod_counters_snapshot(names, counts, last, kModCounters, &overflow);
  // Bounds the result to the arrays' length before it sizes the buffer and drives the loop.
  n = std::clamp(n, 0, kModCounters);
  const size_t cap = size_t(n) * 160 + 256;
  char* buf = static_cast<char*>(std::malloc(cap));
  if (buf == nullptr) {
    debug_send_error(id, "alloc failed");
    return;
  }
  DebugText t(buf, cap);
  t.add("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", id, ull(frame_count()));
  for (int i = 0; i < n; ++i) {
    // Control characters, quotes and backslashes are dropped from names.
    char name[kModCounterName + 1];
    size_t len = 0;
    // A null name is treated as empty. The limit of 94 applies to characters kept, so dropped ones
    // don't use it up.
    for (const char* p = names[i] != nullptr ? names[i] : ""; *p != '\0' && len < kModCounterName; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') continue;
      name[len++] = char(c);
    }
    name[len] = '\0';
    t.add("%s{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%llu}", i == 0 ? "" : ",", name, ull(counts[i]),
          ull(last[i]));
  }
  t.add("],\"overflow\":%llu}", ull(overflow));
  debug_server_send_line(buf);
  std::free(buf);
}

void handle_host_launch_timings(int id, const char* req) {
  long long count = json_get_int_or(req, "count", kLaunchTimings);
  count = count < 2 ? 1 : std::min(count, kLaunchTimings);
  HostLaunchTimingEntry* entries =
      static_cast<HostLaunchTimingEntry*>(std::malloc(size_t(count) * sizeof(HostLaunchTimingEntry)));
  // The two escaped labels take at most 768 of an entry's 1536 bytes, leaving the other half for
  // numbers and member names.
  const size_t cap = size_t(count) * 1536 + 512;
  char* buf = static_cast<char*>(std::malloc(cap));
  // Both allocations are tested together; free accepts null, so whichever one succeeded is
  // released.
  if (entries == nullptr || buf == nullptr) {
    std::free(entries);
    std::free(buf);
    debug_send_error(id, "alloc failed");
    return;
  }
  uint64_t total = 0, overwritten = 0;
  const uint32_t n = host_launch_timing_snapshot(entries, uint32_t(count), &total, &overwritten);
  DebugText t(buf, cap);
  t.add("{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":%u,"
        "\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
        id, 256u, ull(total), ull(overwritten));
  for (uint32_t i = 0; i < n && i < uint32_t(count); ++i) {
    const HostLaunchTimingEntry& e = entries[i];
    // The labels are copied into arrays one byte longer and terminated there, so a label that
    // fills its whole field still ends before it is escaped.
    char package[sizeof e.package + 1], feature[sizeof e.feature + 1];
    std::memcpy(package, e.package, sizeof e.package);
    package[sizeof e.package] = '\0';
    std::memcpy(feature, e.feature, sizeof e.feature);
    feature[sizeof e.feature] = '\0';
    char pkg_esc[kLaunchLabel + 1], feat_esc[kLaunchLabel + 1];
    json_escape_string(package, pkg_esc, sizeof pkg_esc);
    json_escape_string(feature, feat_esc, sizeof feat_esc);
    t.add("%s{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":\"%s\",\"start_us\":%llu,"
          "\"duration_us\":%llu,\"ok\":%u,\"package\":\"%s\",\"feature\":\"%s\",\"labels_truncated\":%u}",
          i == 0 ? "" : ",", ull(e.seq), ull(e.scope_id), ull(e.parent_id),
          host_launch_timing_stage_name(uint32_t(e.stage)), ull(e.start_us), ull(e.duration_us), unsigned(e.ok),
          pkg_esc, feat_esc, unsigned(e.labels_truncated));
  }
  t.add("]}");
  debug_server_send_line(buf);
  std::free(buf);
  std::free(entries);
}

void handle_resident_status(int id, const char*) {
  char* packs = json_at_sizes(kResidentStatusSizes, [](char* out, uint32_t size) {
    return psx_resident_status_json(out, size);
  });
  if (packs == nullptr) {
    debug_send_error(id, "resident status too large");
    return;
  }
  // The same pointer serves as the text to free and as the body, so the complete JSON becomes the
  // value of packs.
  send_with_json(id, packs, "\"packs\":", packs, "}");
}

void handle_netplay_status(int id, const char*) {
  char arch[32] = "";
  uint32_t max_players = 0, players = 0;
  psx_netplay_diag_snapshot(arch, sizeof arch, &max_players, &players);
  char stall[64] = "";
  uint32_t tick = 0, lead = 0;
  psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &lead);
  // Twice the source size leaves room for every character to gain a backslash: 31 characters
  // become 62 plus the terminator.
  char arch_esc[64], stall_esc[128];
  json_escape_string(arch, arch_esc, sizeof arch_esc);
  json_escape_string(stall, stall_esc, sizeof stall_esc);
  char buf[kNetplayReply];
  std::snprintf(buf, sizeof buf,
                "{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":%d,\"rollback\":%d,\"architecture\":\"%s\","
                "\"max_players\":%d,\"players\":%d,\"tick\":%u,\"resolved_through\":%u,\"stall\":\"%s\","
                "\"remote_lead\":%d,\"desync\":%d,\"desync_tick\":%u,\"local_hash\":%u,\"remote_hash\":%u}",
                id, psx_netplay_active(), psx_netplay_is_host(), psx_netplay_rollback_mode(), arch_esc,
                int(max_players), int(players), tick, unsigned(psx_netplay_resolved_through()), stall_esc, int(lead),
                psx_netplay_input_desync(), 0u, 0u, 0u);
  debug_server_send_line(buf);
}

void handle_resident_events(int id, const char* req) {
  long long lo = json_get_int_or(req, "frame_lo", 0);
  if (lo < 0) lo = 0;
  const long long hi = json_get_int_or(req, "frame_hi", -1);
  // A missing or negative frame_hi means no upper limit.
  const uint64_t last = hi < 0 ? UINT64_MAX : uint64_t(hi);
  int64_t count = kResidentEventsDefault;
  if (!json_get_int(req, "count", &count)) count = kResidentEventsDefault;
  if (count <= 0) {
    debug_send_error(id, "count must be positive");
    return;
  }
  // Capped before narrowing, since a count of 4294967296 would otherwise wrap to 0.
  const uint32_t max_entries = uint32_t(std::min<int64_t>(count, UINT32_MAX));
  char* events = json_at_sizes(kResidentEventsSizes, [&](char* out, uint32_t size) {
    return psx_resident_events_json(out, size, uint64_t(lo), last, max_entries);
  });
  // The opening brace is required because it is skipped when the members are joined to the reply;
  // the object's own closing brace then ends the line, which is why the tail is empty. Freeing
  // null here is harmless.
  if (events == nullptr || events[0] != '{') {
    std::free(events);
    debug_send_error(id, "resident events too large");
    return;
  }
  // The object's members follow ok directly.
  send_with_json(id, events, "", events + 1, "");
}

void handle_capture_mark(int id, const char* req) {
  char op[16] = "status";
  if (json_get_str(req, "op", op, sizeof op) == nullptr) std::strcpy(op, "status");
  DebugCaptureMark& c = g_dbg_capture;
  if (std::strcmp(op, "mark") == 0) {
    debug_server_capture_mark();
  } else if (std::strcmp(op, "release") == 0) {
    // Release clears the mark's flag and lifts the freeze on the GP0, present image and timeline
    // rings together; the mark's frame and count stay for the reply.
    c.frozen = 0;
    gpu_gp0_ring_set_frozen(0);
    present_image_ring_set_frozen(0);
    gpu_timeline_set_frozen(0);
  } else if (std::strcmp(op, "status") != 0) {
    debug_send_error(id, "op must be status|mark|release");
    return;
  }
  uint32_t gp0_oldest = 0, gp0_newest = 0;
  gpu_gp0_ring_frame_span(&gp0_oldest, &gp0_newest);
  // Keep this sync ahead of the slot scan, which reads the shared display ring without a lock of
  // its own.
  gl_renderer_render_thread_sync("display_ring");
  // Needed because 0 is also a possible frame number: the first valid slot sets both ends. With no
  // valid slot the reply shows [0,0].
  bool any = false;
  uint32_t lo = 0, hi = 0;
  for (const DebugDisplaySlot& s : g_dbg_disp_ring.slots) {
    if (s.valid == 0) continue;
    if (!any || s.frame < lo) lo = s.frame;
    if (!any || s.frame > hi) hi = s.frame;
    any = true;
  }
  char path[sizeof c.wide_path * 6 + 1];
  json_escape_string(c.wide_path, path, sizeof path);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\",\"wide_ok\":%d,"
      "\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],\"frame\":%llu}",
      id, int(c.frozen), ull(c.mark_frame), ull(c.mark_count), path, c.wide_ok, lo, hi, gp0_oldest, gp0_newest,
      ull(frame_count()));
}

namespace {

// {"id":N,"ok":true, the renderer's members (or the stand-in member), }.
void renderer_stats_reply(int id, int (*json)(char*, int), const char* none) {
  static char members[kStatsJson];
  members[0] = '\0';
  const int n = json(members, int(sizeof members));
  // A renderer that reports nothing still gets a well-formed reply, for example
  // {"id":5,"ok":true,"active":0}.
  if (n <= 0 || members[0] == '\0') std::snprintf(members, sizeof members, "%s", none);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

}  // namespace

void handle_render_thread(int id, const char*) {
  renderer_stats_reply(id, gl_renderer_render_thread_json, "\"active\":0");
}

void handle_frame_gen(int id, const char*) { renderer_stats_reply(id, gl_renderer_frame_gen_json, "\"enabled\":0"); }

void handle_debug_key(int id, const char* req) {
  int64_t key = -1;
  int key_char = -1;
  if (json_get_int(req, "key", &key)) {
    // Digits 0 to 9 become their characters, and 110 to 112 become 98 to 100, the ASCII codes of
    // b, c and d. Any other key leaves -1, so the toggle is not called and ok is false.
    if (key >= 0 && key <= 9) key_char = '0' + int(key);
    else if (key >= 110 && key <= 112) key_char = int(key) - 12;
  }
  char state[kToggleState] = "";
  const int ok = key_char >= 0 ? psx_debug_toggle_key(key_char, state, sizeof state) : 0;
  state[sizeof state - 1] = '\0';
  // Replaces what would break the JSON string instead of escaping it, so the text keeps its length
  // and fits in place.
  for (char* p = state; *p != '\0'; ++p) {
    if (*p == '"' || *p == '\\') *p = '\'';
    else if (static_cast<unsigned char>(*p) < 0x20) *p = ' ';
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"state\":\"%s\"}", id, ok != 0 ? "true" : "false", state);
}

void handle_scanline(int id, const char* req) {
  float strength = 0.0f;
  const int current = psx_video_get_scanlines(&strength);
  const long long on = json_get_int_or(req, "on", -1);
  const long long pct = json_get_int_or(req, "pct", -1);
  // A field left out keeps its present setting, and so does a pct outside 0 to 100. A request with
  // neither field therefore works as a query.
  psx_video_set_scanlines(on < 0 ? current : (on != 0 ? 1 : 0),
                          pct >= 0 && pct <= 100 ? float(pct) / 100.0f : strength);
  float after = 0.0f;
  const int now = psx_video_get_scanlines(&after);
  // Reads back what took effect and rounds to the nearest percent: 29 is stored as a float just
  // under 0.29, which plain truncation would report as 28.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, now,
                        int(std::floor(double(after) * 100.0 + 0.5)));
}
