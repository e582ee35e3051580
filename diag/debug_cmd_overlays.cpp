// Debug commands for the code-serving side: dispatch and segment-miss
// counters, changed RAM pages written to files, the overlay loader's
// status, switches and dumps, the capture and compile pipeline, and the
// CD-ROM sector log, bursts and timing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_dispatch.h"
#include "core/psx_exceptions.h"
#include "core/psx_overlay_static.h"
#include "devices/cdrom.h"
#include "diag/command_reply.h"
#include "support/crc32.h"
#include "diag/command_out_file.h"
#include "diag/command_request.h"
#include "diag/debug_server_internal.h"
#include "diag/dispatch_records.h"
#include "interp/autocompile.h"
#include "interp/code_provider.h"
#include "interp/overlay_capture.h"
#include "interp/overlay_exec.h"
#include "interp/overlay_loader.h"
#include "interp/segment_miss.h"

namespace {

using ull = unsigned long long;

// The reply buffer is 524288 bytes. The two limits below sit 112 and 160 bytes under that, and the
// loops test them before adding an entry, so one more entry and the closing brackets still have
// room. Change the three together.
constexpr size_t kSegmentReply = 512u << 10;
constexpr size_t kSegmentSummaryLimit = 524176;
constexpr size_t kSegmentEntryLimit = 524128;
constexpr int kSegmentSummaryMax = 200;
constexpr uint32_t kSegmentRing = 4096;
constexpr uint32_t kOverlayDumpFirstPage = 152;  // 0x98000
constexpr size_t kOverlayDumpReply = 64u << 10;
constexpr size_t kStatusReply = 4096;
constexpr size_t kCandidatesBuf = 64u << 10;
constexpr size_t kNativeRingBuf = 2u << 20;
constexpr size_t kShadowBuf = 256u << 10;
constexpr size_t kShadowDetailBuf = 8u << 10;
constexpr int kNativeBlockMax = 64;
constexpr size_t kCompileJson = 4096;
constexpr uint64_t kCdLogWindow = 65536;
constexpr size_t kCdTimingJson = 2048;
// Milliseconds without a capture sample after which the autocompile status reports the capture as
// wedged.
constexpr uint64_t kWedgedMs = 30000;

int int_field(const char* req, const char* key, int fallback) {
  // Clamping before the cast keeps a large number from wrapping: 4294967297 becomes 2147483647,
  // not 1.
  return int(std::clamp(json_get_int_or(req, key, fallback), -2147483648ll, 2147483647ll));
}

// A string field read with automatic base; fallback when absent.
uint32_t auto_base_field(const char* req, const char* key, uint32_t fallback) {
  char text[32];
  if (json_get_str(req, key, text, sizeof text) == nullptr) return fallback;
  // Base 0 lets the text choose: "0x98000" is hexadecimal, "4096" decimal and "010" octal, so 8.
  // Text without a leading number gives 0, not the fallback.
  return uint32_t(std::strtoul(text, nullptr, 0));
}

// Creates the folders of a checked relative path below the working
// directory, one component at a time and never through a symbolic link.
bool make_folders_below_cwd(const char* path) {
  // The walk goes from descriptor to descriptor, starting at the working directory, so each
  // component is resolved inside the folder just opened and not by a fresh path lookup. The caller
  // must have checked the path first.
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  std::string rest(path);
  bool ok = true;
  size_t at = 0;
  while (ok && at < rest.size()) {
    // For "a/b" the first pass takes "a" and the second "b", after which at is past the end. A
    // trailing slash ends the loop the same way, while an empty component, as in "a//b", makes
    // mkdirat fail and the function return false.
    size_t slash = rest.find('/', at);
    if (slash == std::string::npos) slash = rest.size();
    const std::string name = rest.substr(at, slash - at);
    at = slash + 1;
    // An existing name is accepted here. If it is a plain file or a link, the openat below refuses
    // it through O_DIRECTORY and O_NOFOLLOW.
    if (mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) ok = false;
    const int next = ok ? openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (next < 0) ok = false;
    // The parent is closed on success and on failure alike, so one descriptor is held between
    // passes. After a failure dir is -1 and the final close is skipped.
    close(dir);
    dir = next;
  }
  if (dir >= 0) close(dir);
  return ok;
}

// Overlay loader commands that answer one fixed line.
void native_exec(int id, int on) {
  overlay_loader_set_native_exec(on);
  // The reply repeats the value that was requested; it is not read back from the loader.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":%d}\n", id, on);
}
void diff_mode(int id, int on) {
  overlay_loader_set_diff_mode(on);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":%d}\n", id, on);
}

}  // namespace

void handle_dispatch_stats(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d,"
                        "\"segment_miss_total\":%llu,\"segment_miss_unique\":%u}",
                        id, ull(g_dispatch_static_hits), ull(s_unknown_seq), int(s_unknown_unique_count),
                        ull(psx_segment_miss_total()), psx_segment_miss_unique());
}

// With tail absent, zero or negative, the reply sums up misses with a count for each; a positive
// tail lists single events instead, oldest first.
void handle_segment_misses(int id, const char* req) {
  const int tail = int_field(req, "tail", 0);
  // Half a megabyte is taken from the heap and not the stack, and is freed after the line is sent.
  char* buf = static_cast<char*>(std::malloc(kSegmentReply));
  if (buf == nullptr) {
    debug_send_error(id, "oom");
    return;
  }
  const uint64_t total = psx_segment_miss_total();
  DebugText t(buf, kSegmentReply);
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,", id, ull(total), psx_segment_miss_unique());
  if (tail <= 0) {
    uint32_t pcs[kSegmentSummaryMax], homes[kSegmentSummaryMax], kinds[kSegmentSummaryMax];
    uint64_t counts[kSegmentSummaryMax];
    // The returned count is used as an index bound for the four arrays, so it is forced into 0 to
    // 200 first.
    const int n = std::clamp(psx_segment_miss_summary(pcs, homes, counts, kinds, kSegmentSummaryMax), 0,
                             kSegmentSummaryMax);
    t.add("\"summary\":[");
    for (int i = 0; i < n && t.len < kSegmentSummaryLimit; ++i) {
      t.add("%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", i == 0 ? "" : ",", pcs[i],
            homes[i], ull(counts[i]), psx_segment_miss_kind_name(kinds[i]));
    }
  } else {
    // The smallest of what exists, what was asked and what the ring spans. With a total of 10000
    // and a tail of 5000, n is 4096 and the loop runs from 5904 to 9999.
    const uint64_t n = std::min<uint64_t>({total, uint64_t(tail), kSegmentRing});
    t.add("\"tail\":%d,\"entries\":[", int(n));
    for (uint64_t s = total - n; s < total && t.len < kSegmentEntryLimit; ++s) {
      // Starts zeroed, so that fields the getter does not fill print as zeros and not as stack
      // contents.
      PsxSegmentMissEvent e{};
      psx_segment_miss_get(&e, uint32_t(s));
      t.add("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,"
            "\"kind\":\"%s\"}",
            s == total - n ? "" : ",", ull(e.seq), e.addr, e.home, e.ra, e.sp, e.frame,
            psx_segment_miss_kind_name(e.kind));
    }
  }
  t.add("]}\n");
  debug_server_send_line(buf);
  std::free(buf);
}

void handle_dispatch_check(int id, const char* req) {
  // No record of dispatched addresses is kept.
  const uint32_t addr = auto_base_field(req, "addr", 0);
  // The total is a constant 0 and found depends on nothing but the address being 0, which is also
  // what a missing addr parses to.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":%llu}\n", id, addr,
                        addr == 0 ? "true" : "false", 0ull);
}

void handle_dispatch_tail(int id, const char* req) {
  char text[32];
  (void)json_get_str(req, "count", text, sizeof text);
  // Total and count are constants and the list stays empty. The two sends together form one line,
  // ended by the newline in the second.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"addrs\":[", id, 0ull, 0);
  debug_server_send_fmt("]}\n");
}

// Walks the dirty-page bitmap, joins neighbouring dirty pages into regions, and writes each region
// to a file named after its CRC-32.
void handle_overlay_dump(int id, const char* req) {
  // The field is a byte address and is rounded down to its page, so 0x98FFF also starts at page
  // 152.
  const uint32_t first_page = auto_base_field(req, "lo", kOverlayDumpFirstPage * 4096u) / 4096u;
  char dir[512] = "overlays";
  // Puts the default back, whatever a failed read has left in the buffer.
  if (json_get_str(req, "dir", dir, sizeof dir) == nullptr) std::strcpy(dir, "overlays");
  // The folder and the region files stay below the working directory and
  // are never created through a link; region files are named "%08X.bin",
  // which the overlay loader never loads.
  if (const char* bad = debug_path_check(dir); bad != nullptr) {
    debug_send_error(id, bad);
    return;
  }
  // Runs after the path check, because the helper relies on a relative path without further tests
  // of its own.
  if (!make_folders_below_cwd(dir)) {
    debug_send_error(id, "cannot create directory");
    return;
  }
  // Static to keep 64 KiB off the stack, so two dumps must not run at the same time.
  static char buf[kOverlayDumpReply];
  DebugText t(buf, sizeof buf);
  t.add("{\"id\":%d,\"ok\":true,\"regions\":[", id);
  const uint8_t* ram = memory_get_ram_ptr();
  // Bounded by both the bitmap and the RAM size, so neither is read past its end. A bitmap of 16
  // words covers 512 pages, which matches 2 MiB of RAM.
  const uint32_t pages = std::min<uint32_t>(dirty_ram_get_bitmap_word_count() * 32u, g_psx_ram_size / 4096u);
  // Page 152 is bit 24 of word 4, since 4 * 32 + 24 = 152.
  auto dirty = [](uint32_t page) { return (dirty_ram_get_bitmap_word(page / 32u) >> (page % 32u)) & 1u; };
  bool first = true;
  // The header has no step: a clean page advances p by one, and a dirty run advances it to the
  // first page after the run. Without a RAM pointer the loop is skipped and the region list stays
  // empty.
  for (uint32_t p = first_page; p < pages && ram != nullptr;) {
    if (!dirty(p)) {
      ++p;
      continue;
    }
    // If pages 152 to 154 are dirty, p stops at 155, which gives address 0x98000 and size 0x3000.
    const uint32_t start = p;
    while (p < pages && dirty(p)) ++p;
    const uint32_t addr = start * 4096u, size = (p - start) * 4096u;
    const uint32_t crc = crc32_compute(ram + addr, size);
    char name[16];
    // Eight digits, ".bin" and the terminator take 13 of the 16 bytes. Regions with equal contents
    // get the same file name.
    std::snprintf(name, sizeof name, "%08X.bin", crc);
    char path[600];
    std::snprintf(path, sizeof path, "%s/%s", dir, name);
    DebugOutFile out;
    // A null result means the file is open; otherwise the write is skipped and the walk goes on. A
    // short write is passed to debug_out_finish as not ok.
    if (debug_out_open(path, &out) == nullptr) {
      const bool ok = std::fwrite(ram + addr, 1, size, out.file) == size;
      debug_out_finish(&out, ok);
    }
    t.add("%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}", first ? "" : ",", addr, size, crc,
          name);
    first = false;
  }
  t.add("]}\n");
  debug_server_send_line(buf);
}

// Collects figures from the loader, the interrupt code and the static overlay table first, then
// formats them as one line. Some locals are named differently from what they are printed as: libs
// appears as "regions", libs2 as "loads", r_cands and r_libs as "r0_fn_lo" and "r0_fn_hi".
void handle_overlay_loader_status(int id, const char*) {
  int active = 0, valid = 0, checked = 0, region_count = 0, found = 0;
  char cache_dir[768] = "", game_id[128] = "";
  uint32_t regions[8] = {}, last_crc = 0;
  overlay_loader_get_status(&active, &valid, &checked, cache_dir, sizeof cache_dir, game_id, sizeof game_id, regions,
                            8, &region_count, &last_crc, &found);
  uint32_t libs = 0, invalidations = 0, reserved = 0, lw_pc = 0, lw_addr = 0, lw_size = 0, libs2 = 0, revals = 0;
  uint64_t disp_native = 0, disp_interp = 0, stale = 0;
  overlay_loader_get_counters(&libs, &invalidations, &reserved, &disp_native, &disp_interp, &stale, &lw_pc, &lw_addr,
                              &lw_size, &libs2, &revals);
  int r_valid = 0, r_cands = 0, r_libs = 0;
  uint32_t r_selfmod = 0, r_crc = 0, r_crc2 = 0;
  uint64_t rehashes = 0, rehash_miss = 0;
  overlay_loader_get_reload_debug(&r_valid, &r_selfmod, &r_cands, &r_libs, &r_crc, &rehashes, &rehash_miss, &r_crc2);
  // The position in this array is the meaning: entries 0 to 5 are printed in order as the six irq_
  // fields further down.
  uint64_t irq[6] = {};
  psx_interrupt_delivery_diag(irq);
  uint64_t st_checks = 0, st_hits = 0, st_vmiss = 0, st_amiss = 0, st_rehash = 0, st_crcmiss = 0, st_memo = 0;
  psx_overlay_static_get_stats(&st_checks, &st_hits, &st_vmiss, &st_amiss);
  overlay_loader_static_match_stats(&st_rehash, &st_crcmiss, &st_memo);

  // Every text the loader holds is escaped for JSON (the cache folder and
  // the game id may hold quotes or control characters).
  char dir_esc[767], game_esc[256], msg_esc[511];
  // The three escape buffers also cap how much of the 4096-byte reply text can take: at most 766 +
  // 255 + 510 = 1531 characters, with the rest left for the numbers.
  json_escape_string(cache_dir, dir_esc, sizeof dir_esc);
  json_escape_string(game_id, game_esc, sizeof game_esc);
  json_escape_string(overlay_loader_last_msg(), msg_esc, sizeof msg_esc);

  static char buf[kStatusReply];
  DebugText t(buf, sizeof buf);
  t.add("{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
        "\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\"",
        id, active, valid, checked, last_crc, found, dir_esc, game_esc, msg_esc);
  if (checked > 0) {
    t.add(",\"checked\":[");
    // The array has eight slots, so a larger region count from the loader is cut to eight before
    // indexing.
    for (int i = 0; i < std::min(region_count, 8); ++i) t.add("%s\"0x%08X\"", i == 0 ? "" : ",", regions[i]);
    t.add("]");
  }
  t.add(",\"regions\":%u,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,\"unregistered_funcs\":%d,"
        "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,"
        "\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u",
        libs, libs2, invalidations, revals, 0, ull(disp_native), ull(disp_interp), ull(stale), lw_pc, lw_addr, lw_size);
  t.add(",\"r0_valid\":%d,\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
        "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%llu,\"reval_crc_miss\":%llu,\"last_reval_crc\":\"0x%08X\","
        "\"gen_fastpath\":%llu",
        r_valid, r_selfmod, uint32_t(r_cands), uint32_t(r_libs), r_crc, ull(rehashes), ull(rehash_miss), r_crc2,
        ull(overlay_loader_gen_fastpath()));
  t.add(",\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,\"lazy_manifest_overflow\":%d,"
        "\"candidate_overflow\":%llu,\"pair_aliases\":%llu,\"segment_alias_interp\":%llu,\"segment_native\":%llu",
        overlay_loader_range_link_count(), overlay_loader_range_index_overflow(), overlay_loader_lazy_manifest_count(),
        overlay_loader_lazy_manifest_overflow(), ull(overlay_loader_candidate_overflow()),
        ull(overlay_loader_pair_aliases()), ull(overlay_loader_segment_alias_interp()),
        ull(overlay_loader_segment_native()));
  t.add(",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
        "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu,\"image_warm_loaded\":%lld,\"image_warm_pending\":%lld",
        ull(irq[0]), ull(irq[1]), ull(irq[2]), ull(irq[3]), ull(irq[4]), ull(irq[5]),
        static_cast<long long>(g_overlay_image_warm_loaded), static_cast<long long>(g_overlay_image_warm_pending));
  t.add(",\"static_checks\":%llu,\"static_hits\":%llu,\"static_variant_misses\":%llu,\"static_address_misses\":%llu,"
        "\"static_rehashes\":%llu,\"static_crc_misses\":%llu,\"static_gen_fastpath\":%llu}\n",
        ull(st_checks), ull(st_hits), ull(st_vmiss), ull(st_amiss), ull(st_rehash), ull(st_crcmiss), ull(st_memo));
  debug_server_send_line(buf);
}

// Picks one of three dumps: without a pc the general one, with a pc the candidates at that
// address, and with a pc and a nonzero lazy the lazy ones there. The lazy field has no effect
// without a pc.
void handle_overlay_candidates(int id, const char* req) {
  static char json[kCandidatesBuf];
  json[0] = '\0';
  uint32_t pc = 0;
  if (!json_get_hex(req, "pc", &pc)) {
    overlay_loader_dump_candidates(json, int(sizeof json));
  } else if (json_get_int_or(req, "lazy", 0) != 0) {
    overlay_loader_dump_lazy_at(pc, json, int(sizeof json));
  } else {
    overlay_loader_dump_candidates_at(pc, json, int(sizeof json));
  }
  // The dump is inserted as raw JSON, so an empty one becomes null to keep the reply parseable.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"candidates\":%s}\n", id, json[0] != '\0' ? json : "null");
}

// Goes through the static overlay table once, summing hits and keeping the most-hit entries of an
// address range in a small sorted array.
void handle_overlay_static_entries(int id, const char* req) {
  uint32_t lo = 0, hi = 0x20000000u;
  if (!json_get_hex(req, "addr_lo", &lo)) lo = 0;
  if (!json_get_hex(req, "addr_hi", &hi)) hi = 0x20000000u;
  // Dropping the top three bits lets a MIPS segment address match its physical one: 0x80098000 and
  // 0xA0098000 both become 0x00098000.
  lo &= 0x1FFFFFFFu;
  // The range excludes hi, so the default end of 0x20000000 has to survive unmasked; the mask
  // would turn it into 0 and leave the range empty.
  hi = hi == 0x20000000u ? hi : (hi & 0x1FFFFFFFu);
  const int limit = int(std::clamp(json_get_int_or(req, "limit", 64), 0ll, 1024ll));
  struct Top {
    uint32_t addr, variants;
    uint64_t hits;
  };
  // Asks for at least one element, because malloc(0) may return null and would then be reported as
  // out of memory.
  Top* top = static_cast<Top*>(std::malloc(sizeof(Top) * size_t(std::max(limit, 1))));
  if (top == nullptr) {
    debug_send_error(id, "oom");
    return;
  }
  const uint32_t count = psx_overlay_static_entry_count();
  uint32_t entries = 0, range_entries = 0, range_variants = 0, range_hit_entries = 0;
  uint64_t total_hits = 0, range_hits = 0;
  int n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t addr = 0, variants = 0;
    uint64_t hits = 0;
    if (psx_overlay_static_entry_stats(i, &addr, &variants, &hits) == 0) break;
    // The entry count and total hits cover the whole table; the range_ figures below count just
    // what passes the address filter.
    ++entries;
    total_hits += hits;
    const uint32_t a = addr & 0x1FFFFFFFu;
    if (a < lo || a >= hi) continue;
    ++range_entries;
    range_variants += variants;
    range_hits += hits;
    // Entries without hits are counted in the range but take no place in the top list.
    if (hits == 0) continue;
    ++range_hit_entries;
    // Finds the insertion place in descending order. The strict comparison puts an entry behind
    // earlier ones with equal hits, so ties stay in table order.
    int pos = n;
    while (pos > 0 && top[pos - 1].hits < hits) --pos;
    // Also covers a limit of 0, where nothing may be stored.
    if (pos >= limit) continue;
    // A full list loses its last entry. With limit 3 and hits 9, 5, 2, a new 7 gets pos 1, the 5
    // moves down over the 2, and the list reads 9, 7, 5.
    const int last = n < limit ? n : limit - 1;
    for (int k = last; k > pos; --k) top[k] = top[k - 1];
    top[pos] = {addr, variants, hits};
    if (n < limit) ++n;
  }
  std::string out;
  char piece[160];
  // With every number at its longest this part is 158 characters, just under the size of piece. A
  // further field needs its own snprintf or a larger buffer.
  std::snprintf(piece, sizeof piece,
                "{\"id\":%d,\"ok\":true,\"entries\":%u,\"total_hits\":%llu,\"range_lo\":\"0x%08X\",\"range_hi\":\"0x%08X\","
                "\"range_entries\":%u,",
                id, entries, ull(total_hits), lo, hi, range_entries);
  out += piece;
  std::snprintf(piece, sizeof piece, "\"range_variants\":%u,\"range_hits\":%llu,\"range_hit_entries\":%u,\"top\":[",
                range_variants, ull(range_hits), range_hit_entries);
  out += piece;
  // The reply grows in a string since up to 1024 entries may follow.
  for (int i = 0; i < n; ++i) {
    std::snprintf(piece, sizeof piece, "%s{\"addr\":\"0x%08X\",\"variants\":%u,\"hits\":%llu}", i == 0 ? "" : ",",
                  top[i].addr, top[i].variants, ull(top[i].hits));
    out += piece;
  }
  out += "]}";
  std::free(top);
  debug_server_send_line(out.c_str());
}

void handle_overlay_native_ring(int id, const char*) {
  static char json[kNativeRingBuf];
  json[0] = '\0';
  int n = overlay_loader_dump_native_ring(json, int(sizeof json));
  // The returned value is used as the text length, so it is held within the buffer before the
  // terminator is written at it. A negative value becomes 0 and is answered as null.
  n = std::clamp(n, 0, int(sizeof json) - 1);
  json[n] = '\0';
  // The extra 128 bytes hold the wrapper around the dump, including the id and the terminator.
  char* buf = static_cast<char*>(std::malloc(size_t(n) + 128));
  if (buf == nullptr) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
    return;
  }
  std::snprintf(buf, size_t(n) + 128, "{\"id\":%d,\"ok\":true,\"ring\":%s}", id, n > 0 ? json : "null");
  debug_server_send_line(buf);
  std::free(buf);
}

void handle_overlay_shadow_dump(int id, const char*) {
  static char json[kShadowBuf];
  json[0] = '\0';
  overlay_loader_dump_shadow(json, int(sizeof json));
  // Emptiness is judged by the first byte, which is why the buffer is cleared before the call:
  // being static, it would otherwise still hold the previous dump.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"shadow\":%s}\n", id, json[0] != '\0' ? json : "null");
}

void handle_overlay_shadow_detail(int id, const char*) {
  static char json[kShadowDetailBuf];
  json[0] = '\0';
  overlay_loader_dump_shadow_detail(json, int(sizeof json));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"detail\":%s}\n", id, json[0] != '\0' ? json : "null");
}

void handle_overlay_fp_dump(int id, const char* req) {
  char path[512] = "overlay_fp.json";
  if (json_get_str(req, "path", path, sizeof path) == nullptr) std::strcpy(path, "overlay_fp.json");
  // The client names a file the process writes: only below the working
  // directory, never a loadable library.
  const char* bad = debug_path_check(path);
  // A refused path does not reach the writer; the client sees it as an entry count of -1.
  const int entries = bad == nullptr ? overlay_loader_write_fp_file(path) : -1;
  // Twice the path buffer, enough when each character needs a backslash before it.
  char esc[1024];
  json_escape_string(path, esc, sizeof esc);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, esc, entries);
}

void handle_overlay_cps_probe(int id, const char* req) {
  uint32_t addr = 0;
  // The probe address is changed only when the request has one, so a request without addr reads
  // the current probe and leaves it in place.
  if (json_get_hex(req, "addr", &addr)) overlay_loader_cps_probe_set(addr);
  uint32_t pc = 0, count = 0, chosen = 0;
  int ci = 0, nranges = 0, matched = 0, outcome = 0, in_range = 0;
  overlay_loader_cps_probe_get(&pc, &count, &chosen, &ci, &nranges, &matched, &outcome, &in_range);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\","
                        "\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}\n",
                        id, pc, ull(count), chosen, ci, nranges, in_range, matched, outcome);
}

void handle_overlay_native_on(int id, const char*) { native_exec(id, 1); }
void handle_overlay_native_off(int id, const char*) { native_exec(id, 0); }
void handle_overlay_diff_on(int id, const char*) { diff_mode(id, 1); }
void handle_overlay_diff_off(int id, const char*) { diff_mode(id, 0); }

void handle_overlay_irq_suppress_on(int id, const char*) {
  overlay_loader_set_irq_suppress(1, 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}\n", id);
}

void handle_overlay_irq_suppress_off(int id, const char*) {
  int on = 0;
  uint32_t rate = 0;
  uint64_t suppressed = 0;
  // Read before the switch-off, so the reply gives the count reached while suppression was still
  // set.
  overlay_loader_get_irq_suppress(&on, &rate, &suppressed);
  overlay_loader_set_irq_suppress(0, 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}\n", id, ull(suppressed));
}

void handle_overlay_irq_ratelimit(int id, const char* req) {
  int n = int_field(req, "n", 1);
  // Zero and negative values become 1, and the reply shows the adjusted number.
  if (n < 2) n = 1;
  overlay_loader_set_irq_suppress(1, uint32_t(n));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}\n", id, n);
}

void handle_overlay_rescan(int id, const char*) {
  overlay_loader_rescan();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void handle_overlay_native_event_granularity(int id, const char* req) {
  char mode[32];
  if (json_get_str(req, "mode", mode, sizeof mode) == nullptr) {
    debug_send_error(id, "missing mode (conservative|normal)");
    return;
  }
  // Any text other than "conservative" selects normal, misspellings included. The reply is built
  // from the stored flag, so the client can see which mode took effect.
  g_event_step_conservative = std::strcmp(mode, "conservative") == 0 ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}\n", id,
                        g_event_step_conservative != 0 ? "conservative" : "normal");
}

void handle_overlay_native_block(int id, const char* req) {
  // Clearing comes before adding, so a request with both leaves the new address in place and not
  // an empty list. With neither field the command just lists.
  if (json_get_int_or(req, "clear", 0) != 0) overlay_loader_native_block_clear();
  uint32_t addr = 0;
  if (json_get_hex(req, "addr", &addr)) overlay_loader_native_block_add(addr & 0x1FFFFFFFu);
  uint32_t list[kNativeBlockMax];
  const int n = std::clamp(overlay_loader_native_block_list(list, kNativeBlockMax), 0, kNativeBlockMax);
  // Sixty-four addresses take 831 characters and the whole reply at most 912, so raising
  // kNativeBlockMax means enlarging this buffer too.
  char buf[1200];
  DebugText t(buf, sizeof buf);
  t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, n, ull(overlay_loader_native_block_hits()));
  for (int i = 0; i < n; ++i) t.add("%s\"0x%08X\"", i == 0 ? "" : ",", list[i]);
  t.add("]}\n");
  debug_server_send_line(buf);
}

void handle_overlay_capture_dump(int id, const char*) {
  // The count in the reply is taken after the write and says nothing about whether the file was
  // written.
  overlay_capture_write_json();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}\n", id, overlay_capture_count());
}

// Gathers the capture side's counters and gates and the compile side's own JSON into one reply,
// without changing any state.
void handle_autocompile_status(int id, const char*) {
  int enabled = 0;
  uint64_t triggers = 0, last_delta = 0, futile = 0;
  uint32_t backoff = 0, job_retries = 0, provider_attempts = 0;
  int active = 0, write_state = 0, has_job = 0, provider_pending = 0;
  overlay_autocapture_get_status(&enabled, &triggers, &last_delta);
  overlay_autocapture_get_futility(&backoff, &futile);
  overlay_autocapture_get_gates(&active, &write_state, &has_job, &job_retries, &provider_pending, &provider_attempts);
  const uint64_t since = overlay_autocapture_ms_since_sample();
  static char compile[kCompileJson];
  compile[0] = '\0';
  autocompile_status_json(compile, sizeof compile);
  // Needs capture to be enabled and more than 30000 ms since the last sample; exactly 30000 is not
  // yet wedged, and a disabled capture is not reported as such.
  const int wedged = enabled != 0 && since > kWedgedMs ? 1 : 0;
  const char* gate = overlay_autocapture_gate_name();
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,\"backoff_mult\":%u,"
      "\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\","
      "\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,"
      "\"write_job_attempts\":%u,\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":%s}\n",
      id, enabled, uint32_t(triggers), uint32_t(futile), backoff, ull(last_delta),
      ull(overlay_autocapture_last_insns_delta()), wedged, gate != nullptr ? gate : "none", ull(since), active,
      write_state, has_job, job_retries, provider_pending, provider_attempts, compile[0] != '\0' ? compile : "null");
}

void handle_autocompile_run(int id, const char*) {
  const CodeProvider* p = code_provider_active();
  // Started stays 0 when there is no active provider or it has no request function; neither case
  // is an error reply.
  const int started = p != nullptr && p->request != nullptr ? p->request() : 0;
  char name[64];
  json_escape_string(p != nullptr && p->name != nullptr ? p->name : "", name, sizeof name);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}\n", id, started, name);
}

// Streams the newest log entries that pass the sector filter. The reply goes out in pieces that
// make up one line, so nothing else may be sent on the connection before the closing piece.
void handle_cd_read_log(int id, const char* req) {
  const int tail = int_field(req, "tail", 256);
  const int lba_lo = int_field(req, "lba_lo", -1);
  const int lba_hi = int_field(req, "lba_hi", -1);
  const int max_entries = int_field(req, "max_entries", 65536);
  const uint64_t total = cd_dma_log_get_total();
  // A total of 100000 with the default tail gives entries 99744 to 99999. A tail of -1 turns into
  // 4294967295 when unsigned, which leaves the total and the 65536 window as the bounds.
  const uint64_t count = std::min<uint64_t>({total, uint64_t(uint32_t(tail)), kCdLogWindow});
  // Count is the size of the window searched, before filtering, so the entries array may be
  // shorter.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, uint32_t(total),
                        int(count));
  int written = 0;
  for (uint64_t i = total - count; i < total && written < max_entries; ++i) {
    int32_t lba = -1;
    uint32_t addr = 0, len = 0;
    if (cd_dma_log_get_entry(i, &lba, &addr, &len) == 0) continue;
    // The upper bound is compared unsigned, so the default of -1 becomes the largest value and
    // sets no limit. With a real bound such as 100, an entry whose lba is -1 is dropped.
    if (lba < lba_lo || uint32_t(lba) > uint32_t(lba_hi)) continue;
    debug_server_send_fmt("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", written == 0 ? "" : ",", lba, addr, len);
    ++written;
  }
  debug_server_send_fmt("]}\n");
}

void handle_cdrom_instant_rate(int id, const char* req) {
  const int n = int_field(req, "n", 0);
  // Zero, negative or absent n leaves the rate alone, which makes the command a plain query. The
  // reply reads the rate back.
  if (n > 0) cdrom_set_instant_rate(n);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}\n", id, int(cdrom_get_instant_rate()));
}

void handle_cdrom_bursts(int id, const char* req) {
  // The range of 1 to 128 matches the array below, which must grow if the upper bound does.
  const int count = int(std::clamp(json_get_int_or(req, "count", 32), 1ll, 128ll));
  CdromBurst bursts[128];
  const uint32_t n = std::min<uint32_t>(cdrom_get_bursts(bursts, uint32_t(count)), uint32_t(count));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                        cdrom_get_burst_total(), int(cdrom_get_instant_rate()));
  for (uint32_t i = 0; i < n; ++i) {
    const CdromBurst& b = bursts[i];
    // Both end frames belong to the burst, hence the + 1: frames 10 to 12 count as 3.
    debug_server_send_fmt("%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,"
                          "\"rate\":%u,\"divisor\":%u}",
                          i == 0 ? "" : ",", b.first_frame, b.last_frame, b.last_frame - b.first_frame + 1,
                          ull(b.last_ms - b.first_ms), b.sectors, uint32_t(b.budget), uint32_t(b.divisor));
  }
  debug_server_send_fmt("]}\n");
}

void handle_cdrom_timing(int id, const char* req) {
  // The reset comes before the statistics are read, so the same reply shows the state after it.
  // Only the value 1 triggers it.
  if (json_get_int_or(req, "reset", 0) == 1) cdrom_timing_reset();
  char json[kCdTimingJson];
  json[0] = '\0';
  cdrom_timing_stats_json(json, sizeof json);
  // The text is placed directly inside the reply object, so cdrom_timing_stats_json has to supply
  // bare members without outer braces.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, json);
}

void handle_cd_overwrite(int id, const char*) {
  // Reports the first and the latest overwrite side by side. Reading clears nothing, so repeated
  // requests see a running count.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u},"
      "\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}\n",
      id, g_cd_overwrite_count, g_cd_overwrite_first_prev, g_cd_overwrite_first_new, g_cd_overwrite_first_frame,
      g_cd_overwrite_last_prev, g_cd_overwrite_last_new, g_cd_overwrite_last_frame);
}
