// Data shards: the recorded effect of one call of a guest function (bytes
// read with their values, bytes written with their final values, the
// caller-saved registers and the guest cycles), keyed by the entry address
// and the four argument registers. A later call with the same key and
// arguments whose read bytes are unchanged can be served from the shard.
// Shards are also written to files under the overlay cache.
//
// Dormant in this system: nothing calls the entry and return hooks, so the
// bus notes return at once; start-up and the statistics are reached.
#include "interp/data_shards.h"
#include "support/bounded_text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "support/crc32.h"

extern "C" {
// Set by an armed entry and cleared by the matching return. It stays 1 while a spoiled recording
// runs out, so the notes test s_poisoned as well.
int g_ds_recording = 0;
}

namespace {

constexpr uint32_t kIndexSpace = 0x800400u;  // RAM, then the 1 KiB scratchpad
// Rounds up to 2,049 pages. The last one holds just the 1 KiB scratchpad, which is why loops over
// a page clip their end to kIndexSpace.
constexpr uint32_t kPages = (kIndexSpace + 0xFFFu) >> 12;
// Limit on distinct bytes touched by one recording; touching a byte again costs nothing.
constexpr uint32_t kTouchBudget = 4194304u;
constexpr uint32_t kMagic = 0x31534450u;  // "PDS1"
constexpr int kSeenCap = 256;

// Reasons for giving up a recording. kPoisonKinds must stay last, because it sizes the counter
// array in Stats.
enum Poison { kPoisonMmio, kPoisonDma, kPoisonThread, kPoisonBudget, kPoisonStale, kPoisonKinds };

// A run of bytes in index space (see index_of), not in guest addresses.
struct Range {
  uint32_t start;
  uint32_t length;
};

// One recorded call. read_data and write_data hold the bytes of their ranges end to end in range
// order, so a reader walks both with one running offset.
struct Shard {
  uint32_t key;
  uint32_t args[4];
  uint32_t read_crc;
  std::vector<Range> reads;
  std::vector<uint8_t> read_data;
  std::vector<Range> writes;
  std::vector<uint8_t> write_data;
  uint32_t exit_regs[19];  // gpr 1..15, 24, 25, hi, lo
  uint64_t cycles;
  uint64_t replays;
};

// Gates new entries only: a recording already under way still takes notes and finishes after this
// is switched off.
int s_enabled = 0;
char s_cache_dir[1024] = "";

// Recording state.
const CPUState* s_ctx = nullptr;
uint32_t s_key = 0, s_sp = 0, s_ra = 0;
uint32_t s_args[4] = {};
uint64_t s_start_cycle = 0;
bool s_poisoned = false;
uint32_t s_touched = 0;
std::vector<uint32_t> s_pages;
std::vector<uint8_t> s_page_marked;
// One byte per index, allocated by the first recording. An s_first_value entry has meaning only
// where s_read_mark is set.
std::vector<uint8_t> s_read_mark, s_write_mark, s_first_value;

// Buckets chosen by bits 2 to 7 of the key: 0x80010048 goes to list 18. Different keys can share a
// list, so a search must still compare the whole key.
std::vector<Shard> s_lists[64];
uint32_t s_seen[kSeenCap];
int s_seen_count = 0;

struct Stats {
  uint64_t enters, replays, armed, ok, poisoned, verify_fail, shards, bytes_replayed, cyc_credited;
  uint32_t last_key, last_poison_key;
  uint64_t poison[kPoisonKinds];
} s_stats = {};

// Index of a guest byte, or -1 for an I/O address (-2: BIOS ROM, ignored).
int64_t index_of(uint32_t addr) {
  // Drops the segment bits, so 0x80001000 and 0xA0001000 both give index 0x1000. The RAM mask on
  // the next line folds mirrors of RAM in the same way.
  const uint32_t phys = addr & 0x1FFFFFFFu;
  if (phys < 0x800000u) return phys & g_psx_ram_mask;
  if (phys >= 0x1F800000u && phys < 0x1F800400u) return 0x800000 + (phys - 0x1F800000u);
  if (phys < 0x1FC00000u) return -1;
  return -2;
}

uint8_t* byte_at(uint32_t index) {
  if (index < 0x800000u) {
    uint8_t* ram = memory_get_ram_ptr();
    return ram != nullptr ? ram + (index & g_psx_ram_mask) : nullptr;
  }
  uint8_t* sp = memory_get_scratchpad_ptr();
  return sp != nullptr ? sp + (index - 0x800000u) : nullptr;
}

// Counts only the first reason. The recording stays open until its return, which then discards it.
void poison(Poison why) {
  if (s_poisoned) return;
  s_poisoned = true;
  ++s_stats.poisoned;
  ++s_stats.poison[why];
  s_stats.last_poison_key = s_key;
}

// Wipes only the pages the last recording touched, since clearing the full arrays for each call
// would cost megabytes of writes. s_first_value can keep old bytes because it is read only under a
// read mark.
void clear_marks() {
  for (uint32_t p : s_pages) {
    const uint32_t lo = p << 12;
    const uint32_t hi = std::min(lo + 0x1000u, kIndexSpace);
    std::memset(&s_read_mark[lo], 0, hi - lo);
    std::memset(&s_write_mark[lo], 0, hi - lo);
    s_page_marked[p] = 0;
  }
  s_pages.clear();
  s_touched = 0;
  s_poisoned = false;
}

bool recording_live() { return g_ds_recording != 0 && !s_poisoned; }

// Marks each byte of an access. The first read of a byte also saves its value, as that is an input
// of the call; final written values are not taken here but when the call returns.
void note(uint32_t addr, uint32_t length, bool write) {
  for (uint32_t i = 0; i < length; ++i) {
    const int64_t ix = index_of(addr + i);
    // BIOS ROM does not change, so it needs no check before a replay.
    if (ix == -2) continue;
    if (ix < 0) {
      poison(kPoisonMmio);
      return;
    }
    const uint32_t x = uint32_t(ix);
    const bool fresh = !s_read_mark[x] && !s_write_mark[x];
    if (write) {
      // Once written, a byte is the call's own output, and later reads of it add no input. A byte
      // read first and written afterwards carries both marks.
      s_write_mark[x] = 1;
    } else if (fresh) {
      s_read_mark[x] = 1;
      const uint8_t* b = byte_at(x);
      s_first_value[x] = b != nullptr ? *b : 0;
    }
    if (fresh) {
      if (++s_touched > kTouchBudget) {
        poison(kPoisonBudget);
        return;
      }
      const uint32_t p = x >> 12;
      if (!s_page_marked[p]) {
        s_page_marked[p] = 1;
        s_pages.push_back(p);
      }
    }
  }
}

// Every maximal run of marked bytes over the touched pages, ascending; a run
// open at a page's end continues only into the page directly after it.
std::vector<Range> build_ranges(const std::vector<uint8_t>& mark, const std::vector<uint32_t>& pages) {
  std::vector<Range> out;
  out.reserve(64);
  bool open = false;
  uint32_t prev_page = 0;
  for (uint32_t p : pages) {
    // Pages must arrive sorted. Without this reset, a run ending at the last byte of page 0 would
    // swallow a marked byte at the start of page 5; for neighbours, marks at 0xFFE to 0x1001
    // correctly give one range of length 4.
    if (open && p != prev_page + 1) open = false;
    const uint32_t lo = p << 12;
    const uint32_t hi = std::min(lo + 0x1000u, kIndexSpace);
    for (uint32_t x = lo; x < hi; ++x) {
      if (mark[x]) {
        if (open) ++out.back().length;
        else out.push_back({x, 1});
        open = true;
      } else {
        open = false;
      }
    }
    prev_page = p;
  }
  return out;
}

// Low byte first whatever the host's order.
void put32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(char((v >> (8 * i)) & 0xFF));
}

void make_dirs(const std::string& path) {
  // Starts at 1 so that the leading slash of an absolute path is not taken as an empty folder
  // name: "/a/b" makes "/a", then "/a/b". The result is ignored because existing folders fail too.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
  }
}

// Writes the shard file; a folder or file that cannot be written is skipped.
void write_file(const Shard& sh) {
  if (s_cache_dir[0] == '\0') return;
  std::string b;
  // Layout: eight header words, four arguments and 19 registers (124 bytes), then the read ranges,
  // their bytes, the write ranges and their bytes.
  put32(&b, kMagic);
  put32(&b, sh.key);
  put32(&b, uint32_t(sh.cycles));
  put32(&b, uint32_t(sh.cycles >> 32));
  put32(&b, uint32_t(sh.reads.size()));
  put32(&b, uint32_t(sh.writes.size()));
  put32(&b, uint32_t(sh.read_data.size()));
  put32(&b, uint32_t(sh.write_data.size()));
  for (uint32_t a : sh.args) put32(&b, a);
  for (uint32_t r : sh.exit_regs) put32(&b, r);
  for (const Range& r : sh.reads) {
    put32(&b, r.start);
    put32(&b, r.length);
  }
  b.append(reinterpret_cast<const char*>(sh.read_data.data()), sh.read_data.size());
  for (const Range& r : sh.writes) {
    put32(&b, r.start);
    put32(&b, r.length);
  }
  b.append(reinterpret_cast<const char*>(sh.write_data.data()), sh.write_data.size());
  make_dirs(s_cache_dir);
  char path[1100], tmp[1110];
  std::snprintf(path, sizeof path, "%s/%08X_%08X.dss", s_cache_dir, sh.key, sh.read_crc);
  // Written under a temporary name and renamed when complete, so the final name never shows a
  // half-written file.
  std::snprintf(tmp, sizeof tmp, "%s.tmp", path);
  FILE* f = std::fopen(tmp, "wb");
  if (f == nullptr) return;
  const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  // The close comes first because buffered data may fail to reach the disk only then, and the file
  // must be closed on every path.
  if (std::fclose(f) != 0 || !ok || std::rename(tmp, path) != 0) std::remove(tmp);
}

// Replays a shard in the order memory, registers, cycles, so that an interrupt raised while the
// cycles pass finds the call's results in place.
void apply(CPUState* ctx, Shard& sh) {
  size_t off = 0;
  for (const Range& r : sh.writes) {
    for (uint32_t i = 0; i < r.length; ++i) {
      const uint32_t x = r.start + i;
      // Turns an index back into a guest address: RAM at 0x80000000, and scratchpad index 0x800000
      // at 0x1F800000.
      const uint32_t addr = x < 0x800000u ? 0x80000000u + x : 0x1F000000u + x;
      psx_write_byte(addr, sh.write_data[off + i]);
    }
    if (r.start < 0x800000u) dirty_ram_mark_executable_range(r.start, r.length);
    off += r.length;
    s_stats.bytes_replayed += r.length;
  }
  for (int i = 0; i < 15; ++i) ctx->gpr[i + 1] = sh.exit_regs[i];
  ctx->gpr[24] = sh.exit_regs[15];
  ctx->gpr[25] = sh.exit_regs[16];
  ctx->hi = sh.exit_regs[17];
  ctx->lo = sh.exit_regs[18];
  uint64_t left = sh.cycles;
  while (left > 0) {
    // Time passes in steps of at most 2,048 cycles with an interrupt check after each, so a long
    // call does not hold interrupts back until its end: 5,000 cycles run as 2,048, 2,048 and 904.
    const uint32_t chunk = left > 2048 ? 2048u : uint32_t(left);
    psx_advance_cycles(chunk);
    psx_check_interrupts_at(ctx, ctx->gpr[31]);
    left -= chunk;
  }
  s_stats.cyc_credited += sh.cycles;
}

// Compares current memory with the recorded inputs. A shard without reads matches at once; a byte
// without backing memory counts as changed.
bool read_bytes_match(const Shard& sh) {
  size_t off = 0;
  for (const Range& r : sh.reads) {
    for (uint32_t i = 0; i < r.length; ++i) {
      const uint8_t* b = byte_at(r.start + i);
      if (b == nullptr || *b != sh.read_data[off + i]) return false;
    }
    off += r.length;
  }
  return true;
}

}  // namespace

extern "C" {

int ds_init(const char* root, const char* game_id) {
  s_cache_dir[0] = '\0';
  if (root == nullptr || root[0] == '\0') return 1;
  if (game_id == nullptr || game_id[0] == '\0') return 0;
  const int n = std::snprintf(s_cache_dir, sizeof s_cache_dir, "%s/%s/datashards", root, game_id);
  if (n < 0 || size_t(n) >= sizeof s_cache_dir) {
    // A cut path would name another folder: no files then.
    s_cache_dir[0] = '\0';
    return 0;
  }
  return n;
}

void ds_set_enabled(int on) { s_enabled = on != 0 ? 1 : 0; }

// Serves the call from a shard when one fits; otherwise starts recording it and returns 0, so that
// the caller runs the function as usual.
int psx_datashard_enter(CPUState* ctx, uint32_t key) {
  if (!s_enabled) return 0;
  ++s_stats.enters;
  s_stats.last_key = key;
  if (g_ds_recording) {
    // Calls nested in a recording are neither replayed nor recorded separately; their accesses
    // belong to the outer call. Re-entering the recorded key, or entering with another context,
    // spoils the recording.
    if (key == s_key || ctx != s_ctx) poison(kPoisonStale);
    return 0;
  }
  bool seen = false;
  for (int i = 0; i < s_seen_count; ++i) seen = seen || s_seen[i] == key;
  if (!seen && s_seen_count < kSeenCap) s_seen[s_seen_count++] = key;
  for (Shard& sh : s_lists[(key >> 2) & 0x3F]) {
    if (sh.key != key || std::memcmp(sh.args, &ctx->gpr[4], sizeof sh.args) != 0) continue;
    if (read_bytes_match(sh)) {
      ++sh.replays;
      ++s_stats.replays;
      apply(ctx, sh);
      ctx->pc = ctx->gpr[31];
      return 1;
    }
    // The arguments fit but memory has changed. The search goes on, as several shards can share a
    // key and arguments and differ in the bytes they read.
    ++s_stats.verify_fail;
  }
  try {
    // An empty s_read_mark means that none of the arrays can be relied on. The failure path
    // empties it again, so a later entry retries the allocation of roughly 24 MiB.
    if (s_read_mark.empty()) {
      s_read_mark.assign(kIndexSpace, 0);
      s_write_mark.assign(kIndexSpace, 0);
      s_first_value.assign(kIndexSpace, 0);
      s_page_marked.assign(kPages, 0);
    }
  } catch (const std::bad_alloc&) {
    s_read_mark.clear();
    s_write_mark.clear();
    s_first_value.clear();
    return 0;
  }
  clear_marks();
  s_ctx = ctx;
  s_key = key;
  // The stack pointer and return address identify the matching return; psx_datashard_ret ignores
  // returns where either differs, such as those of nested calls with their own return address.
  s_sp = ctx->gpr[29];
  s_ra = ctx->gpr[31];
  std::memcpy(s_args, &ctx->gpr[4], sizeof s_args);
  s_start_cycle = psx_get_cycle_count();
  // Set last, once the marks are clear and the key, arguments and start cycle are stored.
  g_ds_recording = 1;
  ++s_stats.armed;
  return 0;
}

// Closes the recording and, unless it was spoiled, builds the shard. It has to run before other
// code changes memory or registers, because the final values are taken from their current state.
void psx_datashard_ret(CPUState* ctx) {
  if (!g_ds_recording || ctx != s_ctx || ctx->gpr[29] != s_sp || ctx->gpr[31] != s_ra) return;
  g_ds_recording = 0;
  if (!s_poisoned) {
    // Pages were listed in order of first touch, while build_ranges needs them ascending.
    std::sort(s_pages.begin(), s_pages.end());
    Shard sh{};
    sh.key = s_key;
    std::memcpy(sh.args, s_args, sizeof sh.args);
    sh.reads = build_ranges(s_read_mark, s_pages);
    for (const Range& r : sh.reads) {
      // Uses the values saved at first read, as the call may have overwritten its own inputs
      // since.
      sh.read_data.insert(sh.read_data.end(), s_first_value.begin() + r.start,
                          s_first_value.begin() + r.start + r.length);
    }
    sh.writes = build_ranges(s_write_mark, s_pages);
    for (const Range& r : sh.writes) {
      for (uint32_t i = 0; i < r.length; ++i) {
        const uint8_t* b = byte_at(r.start + i);
        sh.write_data.push_back(b != nullptr ? *b : 0);
      }
    }
    sh.read_crc = crc32_compute(sh.read_data.data(), sh.read_data.size());
    for (int i = 0; i < 15; ++i) sh.exit_regs[i] = ctx->gpr[i + 1];
    sh.exit_regs[15] = ctx->gpr[24];
    sh.exit_regs[16] = ctx->gpr[25];
    sh.exit_regs[17] = ctx->hi;
    sh.exit_regs[18] = ctx->lo;
    // Covers everything that ran between entry and return, nested calls included.
    sh.cycles = psx_get_cycle_count() - s_start_cycle;
    ++s_stats.ok;
    ++s_stats.shards;
    // Must precede the move below, which empties the shard's vectors.
    write_file(sh);
    auto& list = s_lists[(sh.key >> 2) & 0x3F];
    // Newest first, so the most recent recording is compared first.
    list.insert(list.begin(), std::move(sh));
  }
  clear_marks();
}

void ds_note_read(uint32_t addr, uint32_t length) {
  if (recording_live()) note(addr, length, false);
}

void ds_note_write(uint32_t addr, uint32_t length) {
  if (recording_live()) note(addr, length, true);
}

void ds_note_dma_write(uint32_t, uint32_t) {
  if (recording_live()) poison(kPoisonDma);
}

void ds_note_thread_switch(uint32_t, uint32_t) {
  if (recording_live()) poison(kPoisonThread);
}

void ds_note_mmio(uint32_t) {
  if (recording_live()) poison(kPoisonMmio);
}

int ds_stats_json(char* buf, int size) {
  if (buf == nullptr || size <= 0) return 0;
  buf[0] = '\0';
  int n = 0;
  // Output that does not fit is cut at size - 1 characters, possibly in the middle of a member.
  auto put = [&](const char* fmt, auto... args) { bounded_put(buf, size, &n, fmt, args...); };
  using ull = unsigned long long;
  put("\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
      "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%llu,\"bytes_replayed\":%llu,\"cyc_credited\":%llu,"
      "\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%llu,\"poison_dma\":%llu,"
      "\"poison_thread\":%llu,\"poison_budget\":%llu,\"poison_stale\":%llu",
      s_enabled, ull(s_stats.enters), ull(s_stats.replays), ull(s_stats.armed), ull(s_stats.ok), ull(s_stats.poisoned),
      ull(s_stats.verify_fail), ull(s_stats.shards), ull(s_stats.bytes_replayed), ull(s_stats.cyc_credited),
      g_ds_recording, s_stats.last_key, s_stats.last_poison_key, ull(s_stats.poison[kPoisonMmio]),
      ull(s_stats.poison[kPoisonDma]), ull(s_stats.poison[kPoisonThread]), ull(s_stats.poison[kPoisonBudget]),
      ull(s_stats.poison[kPoisonStale]));
  return n;
}

}  // extern "C"
