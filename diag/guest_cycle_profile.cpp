// The guest cycle profile and the gcp_ring command. The ring sits in
// zero-initialised static storage: only pages that samples reach are
// touched.
#include "diag/guest_cycle_profile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "diag/command_out_file.h"
#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_hooks.h"
#include "diag/debug_trace.h"
#include "interp/dirty_ram_interp.h"
#include "interp/overlay_loader.h"
#include "support/frame_count.h"

namespace {

// The fields end at byte 38 (8 + 7 * 4 + 2) and alignment pads the sample to 40.
static_assert(sizeof(GcpSample) == 40, "samples are 40 bytes");
constexpr uint64_t kCap = GCP_CAPACITY;
// Slots of the histogram table in handle_gcp_ring. It must stay a power of two, because slot
// numbers are wrapped with kTable - 1.
constexpr uint32_t kTable = 16384;

GcpSample s_gcp[kCap];
uint64_t s_gcp_total = 0;
uint32_t s_period = 0;

bool in_range(const GcpSample& s, uint32_t lo, uint32_t hi) { return s.frame >= lo && s.frame <= hi; }

// Writes the held samples of the frame range, oldest first, after a header row. The column order
// here must match that header. Either out pointer may be null, and f stays open for the caller to
// close.
void write_rows(FILE* f, uint32_t lo, uint32_t hi, uint64_t* rows, uint64_t* weight) {
  std::fputs("seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n", f);
  uint64_t n = 0, w = 0;
  for (uint64_t i = guest_cycle_profile_oldest(); i < s_gcp_total; ++i) {
    const GcpSample& s = s_gcp[i % kCap];
    if (!in_range(s, lo, hi)) continue;
    std::fprintf(f, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n", static_cast<unsigned long long>(i),
                 static_cast<unsigned long long>(s.cycle), s.frame, s.weight, unsigned(s.phase), unsigned(s.flags), s.block,
                 s.fn, s.ra, s.native, s.disp);
    ++n;
    w += s.weight;
  }
  if (rows != nullptr) *rows = n;
  if (weight != nullptr) *weight = w;
}

// Picks the field a histogram groups by; a letter without a case of its own groups by function
// entry, as 'f' does.
uint32_t key_of(const GcpSample& s, char key) {
  switch (key) {
    case 'r': return s.ra;
    case 'n': return s.native;
    case 'b': return s.block;
    case 'd': return s.disp;
    default: return s.fn;
  }
}

}  // namespace

extern "C" {

// Reads the guest's position from the emulator's globals at the moment of the call, so a sample
// describes where the guest is now, while cycle and weight are taken as the caller gives them. The
// total goes up last, after the slot has been filled.
void gcp_record(uint64_t cycle, uint32_t weight) {
  GcpSample& s = s_gcp[s_gcp_total % kCap];
  s.cycle = cycle;
  s.frame = uint32_t(frame_count());
  s.block = 0;
  s.fn = g_psx_last_fn_entry;
  s.ra = debug_guest_ra();
  s.native = overlay_loader_get_inprogress();
  s.disp = g_debug_current_func_addr;
  s.weight = weight;
  s.phase = uint8_t(psx_exec_phase());
  s.flags = psx_get_in_exception() != 0 ? 1 : 0;
  ++s_gcp_total;
}

void guest_cycle_profile_install(void) {
  const char* v = std::getenv("PSX_GCP_PERIOD");
  // Base 0 accepts decimal, 0x and leading-zero octal: "0x1000" gives 4,096 and "010" gives 8.
  // Text that does not start with a number gives 0 and so switches sampling off.
  s_period = (v != nullptr && v[0] != '\0') ? uint32_t(std::strtoul(v, nullptr, 0)) : 4096u;
  psx_cycle_sample_period = s_period;
  psx_cycle_sample_hook = s_period != 0 ? gcp_record : nullptr;
}

uint32_t guest_cycle_profile_period(void) { return s_period; }
uint64_t guest_cycle_profile_total(void) { return s_gcp_total; }
uint32_t guest_cycle_profile_capacity(void) { return uint32_t(kCap); }
uint64_t guest_cycle_profile_oldest(void) { return s_gcp_total > kCap ? s_gcp_total - kCap : 0; }

int guest_cycle_profile_get(uint64_t n, GcpSample* out) {
  // The first test keeps the subtraction from wrapping. With 524,290 samples taken, samples 0 and
  // 1 are gone and 2 is the oldest that can be read.
  if (n >= s_gcp_total || s_gcp_total - n > kCap) return 0;
  // A null out turns the call into a plain test of whether sample n is still held.
  if (out != nullptr) *out = s_gcp[n % kCap];
  return 1;
}

// On a null path or a failed open the outs are left as they were.
int guest_cycle_profile_write_csv(const char* path, uint32_t frame_lo, uint32_t frame_hi, uint64_t* rows,
                                  uint64_t* weight) {
  if (path == nullptr) return 0;
  FILE* f = std::fopen(path, "w");
  if (f == nullptr) return 0;
  write_rows(f, frame_lo, frame_hi, rows, weight);
  std::fclose(f);
  return 1;
}

}  // extern "C"

// Answers in one of three forms. A path writes the matching samples there as CSV and replies with
// the counts; otherwise a key replies with a histogram of the heaviest values of that field; with
// neither, only the state of the ring is sent. A path wins when both are given.
void handle_gcp_ring(int id, const char* req) {
  int64_t v = 0;
  uint32_t lo = 0, hi = 0xFFFFFFFFu;
  // Values are clamped to 32 bits before the cast, which would otherwise wrap 4,294,967,296 round
  // to frame 0. A negative frame_lo becomes 0, while a negative frame_hi is ignored and leaves the
  // range open at the top.
  if (json_get_int(req, "frame_lo", &v)) lo = v <= 0 ? 0 : v > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(v);
  if (json_get_int(req, "frame_hi", &v) && v >= 0) hi = v > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(v);
  char path[512] = "";
  json_get_str(req, "path", path, sizeof path);
  char key[16] = "";
  json_get_str(req, "key", key, sizeof key);
  int64_t top = 32;
  json_get_int(req, "top", &top);
  if (top < 2) top = 1;
  if (top > 256) top = 256;

  GcpSample oldest{}, newest{};
  const bool ends = s_gcp_total > 0 && guest_cycle_profile_get(guest_cycle_profile_oldest(), &oldest) != 0 &&
                    guest_cycle_profile_get(s_gcp_total - 1, &newest) != 0;
  if (!ends) oldest = newest = GcpSample{};
  char common[512];
  // A fragment without its braces, because all three replies begin with these members and then add
  // their own.
  std::snprintf(common, sizeof common,
                "\"id\":%d,\"ok\":true,\"period\":%u,\"total\":%llu,\"capacity\":%u,\"oldest_frame\":%u,\"newest_frame\":%u,"
                "\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
                id, s_period, static_cast<unsigned long long>(s_gcp_total), uint32_t(kCap), oldest.frame, newest.frame,
                static_cast<unsigned long long>(oldest.cycle), static_cast<unsigned long long>(newest.cycle));

  if (path[0] != '\0') {
    if (const char* bad = debug_path_check(path)) {
      debug_send_error(id, bad);
      return;
    }
    DebugOutFile out;
    if (debug_out_open(path, &out) != nullptr) {
      debug_send_error(id, "cannot open path");
      return;
    }
    uint64_t rows = 0, weight = 0;
    write_rows(out.file, lo, hi, &rows, &weight);
    if (!debug_out_finish(&out, true)) {
      debug_send_error(id, "cannot open path");
      return;
    }
    debug_server_send_fmt("{%s,\"rows\":%llu,\"weight\":%llu}", common, static_cast<unsigned long long>(rows),
                          static_cast<unsigned long long>(weight));
    return;
  }
  if (key[0] == '\0') {
    debug_server_send_fmt("{%s}", common);
    return;
  }

  // An open-addressing hash table in three parallel arrays: the key, its summed weight and whether
  // the slot is taken. The zeroed memory of calloc marks every slot free.
  auto* addrs = static_cast<uint32_t*>(std::calloc(kTable, sizeof(uint32_t)));
  auto* weights = static_cast<uint64_t*>(std::calloc(kTable, sizeof(uint64_t)));
  auto* used = static_cast<uint8_t*>(std::calloc(kTable, 1));
  // A row takes at most 67 characters, so 96 for each leaves slack, and the 1,024 hold the members
  // before the list. The default top of 32 gives 4,096 bytes.
  const size_t cap = size_t(top) * 96 + 1024;
  char* buf = static_cast<char*>(std::malloc(cap));
  if (addrs == nullptr || weights == nullptr || used == nullptr || buf == nullptr) {
    // free accepts null, so one exit serves whichever of the four allocations failed.
    std::free(addrs);
    std::free(weights);
    std::free(used);
    std::free(buf);
    debug_send_error(id, "oom");
    return;
  }
  uint64_t rows = 0, total_weight = 0, drops = 0;
  for (uint64_t i = guest_cycle_profile_oldest(); i < s_gcp_total; ++i) {
    const GcpSample& s = s_gcp[i % kCap];
    if (!in_range(s, lo, hi)) continue;
    ++rows;
    total_weight += s.weight;
    const uint32_t a = key_of(s, key[0]);
    // The two low bits are dropped because they are 0 in word-aligned addresses. The multiplier
    // then spreads neighbours apart: 0x80010004 starts at slot 14,769 and 0x80010008 at 13,154.
    const uint32_t start = ((a >> 2) * 14769u) & (kTable - 1);
    bool placed = false;
    for (uint32_t k = 0; k < 64 && !placed; ++k) {
      const uint32_t slot = (start + k) & (kTable - 1);  // pairs s, s + 1, then two further
      // The separate flag is needed because 0 is a legitimate key, for example when no native load
      // is in progress.
      if (used[slot] == 0) {
        used[slot] = 1;
        addrs[slot] = a;
      }
      if (addrs[slot] == a) {
        weights[slot] += s.weight;
        placed = true;
      }
    }
    // A key that finds no place in 64 probes is left out of the table. Its weight still counts in
    // the total, so the listed shares are fractions of all matching samples.
    if (!placed) drops += s.weight;
  }
  char esc[100];
  json_escape_string(key, esc, sizeof esc);
  size_t len = size_t(std::snprintf(buf, cap, "{%s,\"key\":\"%s\",\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[",
                                    common, esc, static_cast<unsigned long long>(rows),
                                    static_cast<unsigned long long>(total_weight), static_cast<unsigned long long>(drops)));
  // Takes the heaviest remaining slot on each pass and then clears its flag, which uses up the
  // table. Equal weights come out in slot order, and the list ends early when there are fewer keys
  // than top.
  for (int64_t t = 0; t < top; ++t) {
    int best = -1;
    for (uint32_t slot = 0; slot < kTable; ++slot) {
      if (used[slot] != 0 && (best < 0 || weights[slot] > weights[best])) best = int(slot);
    }
    if (best < 0) break;
    const double share = total_weight != 0 ? double(weights[best]) / double(total_weight) : 0.0;
    const int w = std::snprintf(buf + len, cap - len, "%s{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}",
                                t == 0 ? "" : ",", addrs[best], static_cast<unsigned long long>(weights[best]), share);
    if (w > 0 && size_t(w) < cap - len) len += size_t(w);
    used[best] = 0;
  }
  std::snprintf(buf + len, cap - len, "]}");
  debug_server_send_line(buf);
  std::free(addrs);
  std::free(weights);
  std::free(used);
  std::free(buf);
}
