// Debug commands for profiling, runtime accelerations, lockstep and the
// diagnostic JSON of other modules: the phase sampler's profile and hot
// addresses, the starvation ring, the data-shard, VSync-query, warm CD route
// and idle-skip switches, lockstep windows, the emulation thread's ping,
// translation, Vulkan present timing, game options, guest stack depth and
// the interpreter's cross-probe.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/game_options.h"
#include "core/psx_cycle_scale.h"
#include "core/psx_vsync_query.h"
#include "devices/cdrom.h"
#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_server_internal.h"
#include "diag/dispatch_records.h"
#include "diag/phase_sampler.h"
#include "diag/stack_profile.h"
#include "diag/starvation_ring.h"
#include "host/host_frame.h"
#include "interp/data_shards.h"
#include "interp/dirty_ram_interp.h"
#include "interp/lockstep.h"
#include "interp/segment_miss.h"
#include "mods/mod_runtime.h"
#include "render/vk/vk_renderer.h"
#include "support/frame_count.h"

namespace {

// The counters are independent and are loaded one by one without ordering, so a reply may mix
// values from slightly different moments. Arithmetic across them must allow for that, as the other
// count in handle_phase_profile does.
constexpr auto kRelaxed = std::memory_order_relaxed;

constexpr int kPhaseWindowDefault = 10;
constexpr int kPhaseWindowMax = 62;  // the 64 buckets keep 62 complete seconds
constexpr int kPhaseHotDefault = 20;
constexpr int kPhaseHotMax = 64;
constexpr size_t kPhaseHotReply = 4096;
// A new entry is started only below this length. An entry needs at most 68 characters, so the 96
// bytes left up to kPhaseHotReply also hold the closing brackets and the terminator.
constexpr size_t kPhaseHotEntryLimit = 4000;
constexpr int kStarvDefault = 128;
constexpr int kStarvMax = 2048;
constexpr size_t kStarvRecordBytes = 160;
// Free room required before another starvation entry is written. It is larger than the per-record
// budget, so the closing brackets still fit after the last entry.
constexpr size_t kStarvRoomNeeded = 192;
constexpr size_t kDataShardsJson = 1024;
constexpr size_t kVsyncQueryJson = 512;
constexpr size_t kWarmRouteJson = 512;
constexpr size_t kLockstepJson = 4096;
constexpr size_t kLockstepFuncJson = 8192;
constexpr size_t kXlateJson = 1048576;
constexpr size_t kVkPerfJson = 49152;
constexpr int kVkPerfDefault = 60;
constexpr size_t kGameOptionsJson = 3072;
constexpr size_t kStackProfileJson = 24576;
constexpr size_t kXprobeJson = 56000;
constexpr size_t kXprobeTargets = 512;
// Length below which another watched address is added. The first takes 12 characters and later
// ones 13 with their comma: 57 addresses make 740, so a 58th still goes in and ends at 753, within
// the 760-byte buffer.
constexpr size_t kXprobeWatchList = 744;

// Begins with a comma because it is spliced in behind the watching array as one more member of the
// reply.
constexpr const char kXprobeNoTargetsNote[] =
    ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless of what the game calls; "
    "pass targets=0x... to watch\"";

// Takes long long so that a huge request value is bounded before the cast to int instead of being
// cut by it.
long long clamp(long long v, long long lo, long long hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A 0 or 1 switch value of a key; -1 when absent or anything else.
int switch_value(const char* req, const char* key) {
  int64_t v = -1;
  if (!json_get_int(req, key, &v) || (v != 0 && v != 1)) return -1;
  return int(v);
}

// A producing module's JSON value, or null when it wrote nothing.
const char* value_or_null(const char* text) { return text[0] != '\0' ? text : "null"; }

// An empty window gives 0 instead of a division by zero; 25 of 100 gives 0.25.
double share(uint64_t part, uint64_t whole) { return whole != 0 ? double(part) / double(whole) : 0.0; }

}  // namespace

// Sums complete seconds only: the current one is still filling, so the window starts one second
// back. At second 100 a window of 10 covers seconds 99 down to 90.
void handle_phase_profile(int id, const char* req) {
  const int window = int(clamp(json_get_int_or(req, "window", kPhaseWindowDefault), 1, kPhaseWindowMax));
  const uint64_t now = phase_sampler_now_ms() / 1000u;
  uint32_t samples = 0, interp = 0, native = 0, stat = 0, gpu = 0, exc = 0;
  for (int k = 1; k <= window; ++k) {
    // Early in a run fewer seconds exist than were asked for; going on would wrap the unsigned
    // subtraction below.
    if (now < uint64_t(k)) break;
    const uint64_t sec = now - uint64_t(k);
    const PhaseBucket& b = s_phase_bucket[sec % kPhaseBuckets];
    // Buckets are reused by second modulo kPhaseBuckets, so one may still hold an older second.
    // Such a bucket adds nothing, and samples then covers less time than window_s says.
    if (b.sec.load(kRelaxed) != sec) continue;
    samples += b.total.load(kRelaxed);
    interp += b.interp.load(kRelaxed);
    native += b.native.load(kRelaxed);
    stat += b.stat.load(kRelaxed);
    gpu += b.gpu.load(kRelaxed);
    exc += b.exc.load(kRelaxed);
  }
  // exc is left out of the sum and reported beside it, so its share is not one of the parts that
  // add up with other to the whole.
  const uint32_t known = interp + native + stat + gpu;
  // The loads are not one snapshot, so known can briefly pass samples; the test then gives 0
  // instead of a wrapped, huge number. 100 samples with 80 known leave 20.
  const uint32_t other = samples > known ? samples - known : 0;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%.4f,"
      "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,\"gpu_samples\":%u,"
      "\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,\"exc_samples\":%u,\"exc_share\":%.4f,"
      "\"samples_total\":%llu,\"interp_total\":%llu}",
      id, window, samples, interp, share(interp, samples), native, share(native, samples), stat, share(stat, samples),
      gpu, share(gpu, samples), other, share(other, samples), exc, share(exc, samples),
      static_cast<unsigned long long>(s_phase_samples_all.load(kRelaxed)),
      static_cast<unsigned long long>(s_phase_interp_all.load(kRelaxed)));
}

// Scans the whole address table once and keeps the best entries in a small sorted list by
// insertion, highest count first, so the table itself is neither copied nor sorted.
void handle_phase_hot(int id, const char* req) {
  const int top = int(clamp(json_get_int_or(req, "top", kPhaseHotDefault), 1, kPhaseHotMax));
  char set[16] = "native";
  // Sets the default again, whatever the reader did to the buffer. The first letter alone decides
  // below: a set that starts with s means static, anything else native.
  if (json_get_str(req, "set", set, sizeof set) == nullptr) std::strcpy(set, "native");
  const bool is_static = set[0] == 's';
  const PhotTable& table = is_static ? s_phot_static : s_phot_native;
  const uint64_t total = (is_static ? s_phot_static_total : s_phot_native_total).load(kRelaxed);

  struct Hot {
    uint32_t addr;
    uint64_t count;
  } list[kPhaseHotMax];
  int n = 0;
  for (int slot = 0; slot < kPhotSlots; ++slot) {
    const uint32_t addr = table.addr[slot].load(kRelaxed);
    // Address 0 marks an unused slot.
    if (addr == 0) continue;
    const uint64_t count = table.cnt[slot].load(kRelaxed);
    // Position after every entry with an equal or higher count: the first
    // met stays ahead among equals.
    int pos = n;
    while (pos > 0 && list[pos - 1].count < count) --pos;
    // The list is full and no entry in it has a lower count.
    if (pos >= top) continue;
    // While there is room the list grows by one; once full, its last entry is overwritten. With
    // top 3, counts 9, 5, 2 and a new 5, the new entry lands at position 2 and the 2 drops out.
    const int last = n < top ? n : top - 1;
    for (int i = last; i > pos; --i) list[i] = list[i - 1];
    list[pos] = {addr, count};
    if (n < top) ++n;
  }

  char buf[kPhaseHotReply];
  DebugText t(buf, sizeof buf);
  t.add("{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,\"top\":[", id,
        is_static ? "static" : "native", static_cast<unsigned long long>(total),
        static_cast<unsigned long long>(table.drops.load(kRelaxed)));
  // Shares are taken against the set's total, not against the listed entries, so they need not add
  // up to 1.
  for (int i = 0; i < n && t.len < kPhaseHotEntryLimit; ++i) {
    t.add("%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}", i == 0 ? "" : ",", list[i].addr,
          static_cast<unsigned long long>(list[i].count), share(list[i].count, total));
  }
  t.add("]}");
  debug_server_send_line(buf);
}

// Picks the newest matching records by sequence number, then fetches them again oldest first to
// print them. The buffer can so be sized from the number of matches.
void handle_starv_ring(int id, const char* req) {
  const int count = int(clamp(json_get_int_or(req, "count", kStarvDefault), 1, kStarvMax));
  int64_t kind = -1;
  // A negative kind counts as not given, so records of all kinds are taken.
  const bool by_kind = json_get_int(req, "kind", &kind) && kind >= 0;
  const uint64_t total = starvation_ring_total();

  static uint64_t taken[kStarvMax];
  int n = 0;
  StarvationRecord rec{};
  // seq runs one above the record it reads, so the unsigned counter can stop at 0 without
  // wrapping: total 5 reads records 4 down to 0.
  for (uint64_t seq = total; seq > 0 && n < count; --seq) {
    // A record that cannot be fetched ends the search, so nothing older than it is tried.
    if (starvation_ring_get(seq - 1, &rec) == 0) break;
    if (by_kind && int64_t(rec.kind) != kind) continue;
    taken[n++] = seq - 1;
  }

  // The two extra records pay for the header and the closing brackets, which leaves 320 bytes even
  // when nothing matched.
  const size_t cap = (size_t(n) + 2) * kStarvRecordBytes;
  char* buf = static_cast<char*>(std::malloc(cap));
  if (buf == nullptr) {
    debug_send_error(id, "oom");
    return;
  }
  DebugText t(buf, cap);
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"returned\":%d,\"entries\":[", id,
        static_cast<unsigned long long>(total), n);
  bool first = true;
  for (int i = n - 1; i >= 0; --i) {
    // Stops before an entry could be cut in the middle. returned was written earlier, so entries
    // may hold fewer than it says.
    if (cap - t.len < kStarvRoomNeeded) break;
    // A record picked in the first pass may no longer be available and is skipped. For that reason
    // the comma depends on first and not on the index.
    if (starvation_ring_get(taken[i], &rec) == 0) continue;
    t.add("%s{\"seq\":%llu,\"kind\":%u,\"cyc\":%llu,\"us\":%llu,\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"in_exc\":%u}",
          first ? "" : ",", static_cast<unsigned long long>(rec.seq), unsigned(rec.kind),
          static_cast<unsigned long long>(rec.cycle), static_cast<unsigned long long>(rec.us), rec.func, rec.store_pc,
          unsigned(rec.in_exception));
    first = false;
  }
  t.add("]}");
  debug_server_send_line(buf);
  std::free(buf);
}

// The switch is applied before the statistics are read. The module supplies bare members without
// outer braces, which are spliced straight into the reply object.
void handle_data_shards(int id, const char* req) {
  const int enable = switch_value(req, "enable");
  if (enable >= 0) ds_set_enabled(enable);
  char json[kDataShardsJson];
  json[0] = '\0';
  ds_stats_json(json, int(sizeof json));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, json);
}

// Three independent switches: one that is absent, or neither 0 nor 1, stays as it is. They are
// applied before the statistics are read.
void handle_vsync_query_hle(int id, const char* req) {
  const int enable = switch_value(req, "enable");
  const int horizon = switch_value(req, "horizon");
  const int extra = switch_value(req, "extra");
  if (enable >= 0) psx_vsync_query_hle_set_enabled(enable);
  if (horizon >= 0) psx_vsync_query_hle_set_horizon_enabled(horizon);
  if (extra >= 0) psx_vsync_query_hle_set_extra_horizon_enabled(extra);
  char json[kVsyncQueryJson];
  json[0] = '\0';
  psx_vsync_query_hle_stats_json(json, sizeof json);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, json);
}

void handle_warm_cd_route(int id, const char* req) {
  const int enable = switch_value(req, "enable");
  if (enable >= 0) cdrom_warm_route_set_enabled(enable);
  char json[kWarmRouteJson];
  json[0] = '\0';
  cdrom_warm_route_stats_json(json, sizeof json);
  // The format's own line feed leaves an empty line after the reply.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, json);
}

void handle_idle_skip(int id, const char* req) {
  const int enable = switch_value(req, "enable");
  // The switch is a plain global, written here without a setter, and the reply reads the same
  // variable back.
  if (enable >= 0) g_idle_skip_enabled = enable;
  uint64_t skips = 0, cycles = 0;
  uint32_t last_pc = 0, last_quantum = 0;
  psx_idle_skip_stats(&skips, &cycles, &last_pc, &last_quantum);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,\"last_pc\":\"0x%08X\","
      "\"last_quantum\":%u}",
      id, g_idle_skip_enabled, static_cast<unsigned long long>(skips), static_cast<unsigned long long>(cycles),
      last_pc, last_quantum);
}

namespace {

// lockstep and lockstep_func: the record-only switch when given, then the
// window when both ends are given.
void lockstep_request(const char* req, void (*set_record_only)(int), void (*set_window)(uint32_t, uint32_t)) {
  // The mode is set before the window, so a request with both sets the window under the requested
  // mode. Any positive record_only counts as 1, and a negative one leaves the mode alone.
  const long long record_only = json_get_int_or(req, "record_only", -1);
  if (record_only >= 0) set_record_only(record_only != 0 ? 1 : 0);
  const long long lo = json_get_int_or(req, "lo", -1);
  const long long hi = json_get_int_or(req, "hi", -1);
  // One end alone changes nothing, so a window is not built from a new end and an old one.
  if (lo >= 0 && hi >= 0) set_window(uint32_t(lo), uint32_t(hi));
}

}  // namespace

// A request without any of the three keys only fetches the report. handle_lockstep_func follows
// the same path with its own setters and its own report.
void handle_lockstep(int id, const char* req) {
  lockstep_request(req, ls_set_record_only, ls_set_window);
  char json[kLockstepJson];
  json[0] = '\0';
  ls_get_diverge_json(json, int(sizeof json));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lockstep\":%s}", id, value_or_null(json));
}

void handle_lockstep_func(int id, const char* req) {
  lockstep_request(req, ls_func_set_record_only, ls_func_set_window);
  static char json[kLockstepFuncJson];
  json[0] = '\0';
  ls_get_func_json(json, int(sizeof json));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lockstep_func\":%s}", id, value_or_null(json));
}

// Reads counters and changes nothing. Two pings with different frame numbers show that frames are
// still advancing.
void handle_ping(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%d,"
      "\"segment_miss_total\":%llu}",
      id, static_cast<unsigned long long>(frame_count()), static_cast<unsigned long long>(s_unknown_seq),
      int(s_unknown_unique_count), static_cast<unsigned long long>(psx_segment_miss_total()));
}

void handle_xlate(int id, const char* req) {
  char sub[32] = "stats";
  if (json_get_str(req, "sub", sub, sizeof sub) == nullptr) std::strcpy(sub, "stats");
  // 1 MiB is too much for many stacks, so the buffer is static and shared between calls, which
  // must not overlap.
  static char json[kXlateJson];
  json[0] = '\0';
  int n = text_xlate_debug_json(sub, json, int(sizeof json));
  // The returned length is not taken at face value: a negative one becomes 0, which ends up as
  // null in the reply, and one past the buffer is cut to 1048575, so the terminator is written
  // inside the array.
  if (n < 0) n = 0;
  if (size_t(n) > sizeof json - 1) n = int(sizeof json - 1);
  json[n] = '\0';
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xlate\":%s}", id, value_or_null(json));
}

void handle_vk_perf(int id, const char* req) {
  long long count = json_get_int_or(req, "count", kVkPerfDefault);
  // A negative count means the default, not zero; 0 itself is passed on.
  if (count < 0) count = kVkPerfDefault;
  // Keeps the cast to unsigned from wrapping: 0x100000000 would otherwise arrive as 0.
  if (count > 0xFFFFFFFFll) count = 0xFFFFFFFFll;
  static char json[kVkPerfJson];
  json[0] = '\0';
  vk_perf_json(json, int(sizeof json), unsigned(count));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", id, value_or_null(json));
}

void handle_game_options(int id, const char*) {
  char json[kGameOptionsJson];
  json[0] = '\0';
  game_options_debug_json(json, int32_t(sizeof json));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, value_or_null(json));
}

void handle_stack_profile(int id, const char*) {
  static char json[kStackProfileJson];
  json[0] = '\0';
  stack_profile_json(json, int(sizeof json));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sp\":%s}", id, value_or_null(json));
}

void handle_xprobe(int id, const char*) {
  static char json[kXprobeJson];
  json[0] = '\0';
  dirty_ram_xprobe_json(json, int(sizeof json));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, value_or_null(json));
}

// Arms on every call, even without arguments, since an absent key is passed on as 0. The reply
// echoes the signed values: -1 is shown as -1 but reaches the probe as 4294967295.
void handle_xprobe_arm(int id, const char* req) {
  const int frame_trip = int(json_get_int_or(req, "frame_trip", 0));
  const int stk_kb = int(json_get_int_or(req, "stk_kb", 0));
  const int warmup = int(json_get_int_or(req, "warmup", 0));
  dirty_ram_xprobe_arm(uint32_t(frame_trip), uint32_t(stk_kb), uint32_t(warmup));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, frame_trip, stk_kb,
                        warmup);
}

void handle_xprobe_watch(int id, const char* req) {
  char targets[kXprobeTargets];
  // Without targets the current list is only reported. The count is read after the update and
  // covers the whole list, so it can be larger than the number of addresses printed below.
  if (json_get_str(req, "targets", targets, sizeof targets) != nullptr) dirty_ram_xprobe_watch_set(targets);
  const int count = dirty_ram_xprobe_watch_count();
  char list[kXprobeWatchList + 16];
  DebugText t(list, sizeof list);
  for (int i = 0; i < count && t.len < kXprobeWatchList; ++i) {
    uint32_t addr = 0;
    // Ends the list early if an index below the count is no longer available.
    if (dirty_ram_xprobe_watch_get(i, &addr) == 0) break;
    t.add("%s\"0x%08X\"", i == 0 ? "" : ",", addr);
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]%s}", id, count, list,
                        count != 0 ? "" : kXprobeNoTargetsNote);
}

// Apart from the id the reply is fixed text, so a client still finds ce, trip and an empty frames
// array where it looks for them.
void handle_ce_profile(int id, const char*) {
  // The call-entry stack profile is not kept: the reply is its empty form.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"ce\":{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,"
      "\"kb\":%u,\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},\"frames\":[]}}",
      id, 4294967295u, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull);
}
