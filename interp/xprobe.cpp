// The boundary probe: counts the calls native overlay code makes through
// the dispatcher into watched guest addresses, per host frame, and can stop
// the run when a frame's crossings exceed an armed threshold. Diagnostic
// only; it never steers execution until it trips.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "diag/fatal.h"
#include "interp/dirty_ram_interp.h"
#include "support/bounded_text.h"
#include "interp/precise_slice.h"
#include "support/frame_count.h"

namespace {

constexpr int kWatchCap = 32;
constexpr uint32_t kSummarySize = 512;
constexpr uint32_t kDetailSize = 16384;
constexpr uint32_t kHotSite = 0x8001A954u;

struct Summary {
  uint32_t frame, crossings, hot, deepest, stack;
  uint64_t cycles;
};

struct Detail {
  uint32_t frame;
  uint64_t cycle;
  uint32_t ret, target, value, sp, ra, istat, imask;
  int32_t depth, kind, site;
};

uint32_t s_watch[kWatchCap];
int s_watch_count = 0;
bool s_env_read = false;
uint32_t s_frame_trip = 0, s_stk_kb = 0, s_warmup = 0;

bool s_frame_open = false;
uint32_t s_frame = 0, s_crossings = 0, s_hot = 0, s_deepest = 0;
uint64_t s_frame_cycle = 0;
Summary s_summary[kSummarySize];
uint64_t s_summary_seq = 0;
Detail s_detail[kDetailSize];
uint64_t s_detail_seq = 0;
uint64_t s_frame_detail_start = 0;  // first detail of the current frame
bool s_tripped = false;
uint32_t s_trip_frame = 0;
int64_t s_first_depth_frame = -1;
uint64_t s_first_depth_cycle = 0;

// Base 0 lets strtoul take decimal, 0x hex and leading-zero octal. Unset, empty or partly numeric
// text gives 0, which read as a setting means off: "12x" gives 0, not 12.
uint32_t env_u32(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] == '\0') return 0;
  char* end = nullptr;
  const unsigned long n = std::strtoul(v, &end, 0);
  return (end != v && *end == '\0') ? uint32_t(n) : 0;
}

// Takes effect once, at the first count query or call note. The environment fills just the
// settings still zero or empty, so nonzero values set earlier through the arm and watch_set calls
// take precedence.
void read_env() {
  if (s_env_read) return;
  s_env_read = true;
  if (const char* w = std::getenv("PSX_XPROBE_WATCH"); w != nullptr && s_watch_count == 0) dirty_ram_xprobe_watch_set(w);
  if (s_frame_trip == 0) s_frame_trip = env_u32("PSX_XPROBE_FRAME_TRIP");
  if (s_stk_kb == 0) s_stk_kb = env_u32("PSX_XPROBE_STK_KB");
  if (s_warmup == 0) s_warmup = env_u32("PSX_XPROBE_WARMUP");
}

// Does nothing when no frame is open, so a repeated call cannot store a summary twice. The cycles
// run from the frame's first watched call to this moment, which is a later frame's first watched
// call or a JSON dump, not the frame's own end.
void close_frame() {
  if (!s_frame_open) return;
  s_summary[s_summary_seq % kSummarySize] = {s_frame, s_crossings, s_hot, s_deepest, 0,
                                             psx_get_cycle_count() - s_frame_cycle};
  ++s_summary_seq;
  s_frame_open = false;
}

void open_frame(uint32_t frame) {
  s_frame_open = true;
  s_frame = frame;
  s_crossings = s_hot = s_deepest = 0;
  s_frame_cycle = psx_get_cycle_count();
  s_frame_detail_start = s_detail_seq;
}

// The mask drops the segment bits, so one entry matches a routine through its address mirrors:
// 0x8001A954 and 0xA001A954 both become 0x0001A954. The entries in s_watch are stored already
// masked.
bool watched(uint32_t target) {
  const uint32_t phys = target & 0x1FFFFFFFu;
  for (int i = 0; i < s_watch_count; ++i) {
    if (s_watch[i] == phys) return true;
  }
  return false;
}

}  // namespace

extern "C" {

void dirty_ram_xprobe_arm(uint32_t frame_trip, uint32_t stk_kb, uint32_t warmup) {
  s_frame_trip = frame_trip;
  s_stk_kb = stk_kb;
  s_warmup = warmup;
}

// Replaces the whole list; null or text without a valid number leaves it empty. From "0x8001A954,
// 0x1A954;zz" the first token stores 0x0001A954, the second masks to the same address and is
// dropped, and "zz" is skipped.
void dirty_ram_xprobe_watch_set(const char* text) {
  s_watch_count = 0;
  if (text == nullptr) return;
  const std::string t(text);
  size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == ',' || t[i] == ';')) ++i;
    size_t j = i;
    while (j < t.size() && t[j] != ' ' && t[j] != '\t' && t[j] != ',' && t[j] != ';') ++j;
    if (j > i) {
      const std::string tok = t.substr(i, j - i);
      char* end = nullptr;
      // strtoull wraps a negative number and clamps an overflow to the largest 64-bit value; the
      // sign test and the 32-bit limit below turn both away.
      const unsigned long long n = std::strtoull(tok.c_str(), &end, 0);
      // Bad numbers are skipped; repeats are kept once.
      if (end != tok.c_str() && *end == '\0' && tok[0] != '-' && n <= 0xFFFFFFFFull) {
        const uint32_t phys = uint32_t(n) & 0x1FFFFFFFu;
        bool seen = false;
        for (int k = 0; k < s_watch_count; ++k) seen = seen || s_watch[k] == phys;
        if (!seen && s_watch_count < kWatchCap) s_watch[s_watch_count++] = phys;
      }
    }
    i = j;
  }
}

int dirty_ram_xprobe_watch_get(int index, uint32_t* out) {
  if (index < 0 || index >= s_watch_count) return 0;
  if (out != nullptr) *out = s_watch[index];
  return 1;
}

int dirty_ram_xprobe_watch_count(void) {
  read_env();
  return s_watch_count;
}

// Each note is one crossing, so a call noted both before and after it counts twice towards the
// threshold. Unwatched targets return before the frame or the rings change, so a frame without a
// watched call gets no summary.
void dirty_ram_xprobe_call_note(CPUState* ctx, uint32_t target, uint32_t ret_addr, int after) {
  read_env();
  if (s_watch_count == 0 || !watched(target)) return;
  const uint32_t frame = uint32_t(frame_count());
  // A JSON dump closes the frame, so the next watched call opens one again even under the same
  // frame number; that number then has two summaries, each with its own count.
  if (!s_frame_open || frame != s_frame) {
    close_frame();
    open_frame(frame);
    // Depth left over from an earlier frame must not count towards this one's deepest value.
    g_mixed_depth = 0;
  }
  ++s_crossings;
  if (target == kHotSite) ++s_hot;
  const uint32_t depth = uint32_t(g_mixed_depth > 0 ? g_mixed_depth : 0);
  if (depth > s_deepest) s_deepest = depth;
  if (depth > 0 && s_first_depth_frame < 0) {
    s_first_depth_frame = frame;
    s_first_depth_cycle = psx_get_cycle_count();
  }
  // In the MIPS calling convention register 4 carries the first argument and register 2 the
  // result, so value holds what went in on a before record and what came out on an after record.
  s_detail[s_detail_seq % kDetailSize] = {frame,
                                          psx_get_cycle_count(),
                                          ret_addr,
                                          target,
                                          after ? ctx->gpr[2] : ctx->gpr[4],
                                          ctx->gpr[29],
                                          ctx->gpr[31],
                                          i_stat,
                                          i_mask,
                                          int32_t(depth),
                                          after,
                                          after ? 21 : 20};
  ++s_detail_seq;
  // Tested after the record is stored, so the crossing that trips is the newest detail. The
  // comparison is strict: a threshold of 100 trips on the 101st crossing, and 0 turns the trip
  // off.
  if (!s_tripped && frame >= s_warmup && s_frame_trip > 0 && s_crossings > s_frame_trip) {
    s_tripped = true;
    s_trip_frame = frame;
    static const char kTrip[] =
        "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold "
        "\xE2\x80\x94 see xprobe rings)";
    std::fprintf(stderr, "velkarion: %s\n", kTrip);
    psx_fatal_halt(kTrip);
  }
}

// Closes the running frame first so that its counts so far appear in the summary list.
int dirty_ram_xprobe_json(char* buf, int size) {
  if (buf == nullptr || size <= 0) return 0;
  buf[0] = '\0';
  close_frame();
  int n = 0;
  auto put = [&](const char* fmt, auto... args) { bounded_put(buf, size, &n, fmt, args...); };
  using ull = unsigned long long;
  put("{\"tripped\":%d,\"trip_frame\":%u,\"mixed_depth_now\":%d,\"first_depth_frame\":%lld,\"first_depth_cycle\":%llu,"
      "\"frame_trip\":%u,\"stk_kb_trip\":%u,\"warmup\":%u,\"watched\":[",
      s_tripped ? 1 : 0, s_trip_frame, g_mixed_depth, static_cast<long long>(s_first_depth_frame),
      ull(s_first_depth_cycle), s_frame_trip, s_stk_kb, s_warmup);
  for (int i = 0; i < s_watch_count; ++i) put("%s\"0x%08X\"", i ? "," : "", s_watch[i]);
  put("],\"summary\":[");
  const uint64_t sfirst = s_summary_seq > kSummarySize ? s_summary_seq - kSummarySize : 0;
  for (uint64_t k = sfirst; k < s_summary_seq; ++k) {
    const Summary& s = s_summary[k % kSummarySize];
    put("%s{\"frame\":%u,\"crossings\":%u,\"hot\":%u,\"deepest\":%u,\"stack\":%u,\"cycles\":%llu}",
        k > sfirst ? "," : "", s.frame, s.crossings, s.hot, s.deepest, s.stack, ull(s.cycles));
  }
  put("],\"detail\":[");
  // The last records: those of the last frame and at most 24 before it.
  uint64_t dfirst = s_frame_detail_start > 24 ? s_frame_detail_start - 24 : 0;
  // Skips records the ring has already overwritten. With 20000 records and a frame that began at
  // 3000, the start would be 2976, but the ring holds 3616 to 19999, so the list starts at 3616.
  if (s_detail_seq > kDetailSize && dfirst < s_detail_seq - kDetailSize) dfirst = s_detail_seq - kDetailSize;
  for (uint64_t k = dfirst; k < s_detail_seq; ++k) {
    const Detail& d = s_detail[k % kDetailSize];
    put("%s{\"frame\":%u,\"cycle\":%llu,\"ret\":\"0x%08X\",\"target\":\"0x%08X\",\"value\":\"0x%08X\",\"sp\":\"0x%08X\","
        "\"ra\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"depth\":%d,\"kind\":%d,\"site\":%d}",
        k > dfirst ? "," : "", d.frame, ull(d.cycle), d.ret, d.target, d.value, d.sp, d.ra, d.istat, d.imask, d.depth,
        d.kind, d.site);
  }
  put("]}");
  return n;
}

}  // extern "C"
