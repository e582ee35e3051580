// Debug commands over BIOS calls and their emulation, the guest's console,
// the serial port's interrupt history, memory-card transactions and
// hand-offs, I_MASK writes and the kernel's event control blocks.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "core/mmio.h"
#include "core/psx_bios_hle.h"
#include "core/psx_bios_registry.h"
#include "devices/sio.h"
#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_hooks.h"
#include "diag/debug_records.h"
#include "diag/debug_server_internal.h"
#include "support/frame_count.h"

namespace {

using ull = unsigned long long;

// The reply buffer holds 2097152 bytes, and the two limits below stay 256 and 512 bytes short of
// it. The length is tested before an entry is appended, so that gap must hold one whole entry, the
// closing brackets and the terminator. Making an entry longer means rechecking its gap.
constexpr size_t kBiosCallReply = 2u << 20;
constexpr size_t kBiosCallCountLimit = 2096896;
constexpr size_t kBiosCallEntryLimit = 2096640;
constexpr long long kTtyDefault = 4096;
// Also fixes the size of the static buffers in handle_guest_tty_dump: 65536 raw bytes and 131073
// for the hex text.
constexpr long long kTtyMax = 65536;
constexpr size_t kHleReply = 8u << 20;
// 512 bytes below kHleReply, room for the last entry plus the closing text with its truncated
// flag.
constexpr size_t kHleLimit = 8388096;
constexpr uint64_t kHleWindow = PSX_HLE_RING_SIZE;
constexpr long long kCardTraceMax = 65536;
constexpr uint32_t kEvcbSize = 28;
constexpr uint32_t kEvcbShown = 32;
constexpr uint32_t kEvcbRingSlots = 4096;
constexpr size_t kEvcbRingSlotBytes = 960;
// Used as the modulus for the ring that memory_get_imask_trace returns, so it has to equal that
// ring's slot count.
constexpr uint32_t kImaskRing = 4096;

// The EvCB walk ring: allocated zeroed when the server starts; nothing
// records into it.
uint8_t* s_evcb_ring = nullptr;

// Integer request fields are signed 32-bit.
int int_field(const char* req, const char* key, int fallback) {
  // Saturates instead of wrapping: 5000000000 becomes 2147483647, so a huge tail still means "as
  // many as possible" and cannot turn negative, which would select another mode or switch a filter
  // off.
  return int(std::clamp(json_get_int_or(req, key, fallback), -2147483648ll, 2147483647ll));
}

// The src request field of the interrupt commands is compared with these same numbers, so src 1
// selects "card" and src 2 selects "pad".
const char* sio_source_name(uint8_t source) { return source == 1 ? "card" : source == 2 ? "pad" : "unknown"; }

// Sends the bare object; the caller sends the comma first when an earlier entry went out.
void send_sio_record(const SioIrqRecord& r) {
  debug_server_send_fmt(
      "{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,\"active_device\":%u,"
      "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,\"i_stat_before\":\"0x%08X\","
      "\"i_stat_after\":\"0x%08X\"}",
      r.seq, sio_source_name(r.source), unsigned(r.slot), unsigned(r.delay), r.byte_seq, r.mc_state, r.device,
      r.ctrl, r.func, r.guest_byte, r.i_stat_before, r.i_stat_after);
}

// Assembles the word from four byte reads, lowest address in the lowest bits: 10 32 54 76 in
// memory gives 0x76543210. Nothing here requires addr to be aligned.
uint32_t read_word(uint32_t addr) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(psx_read_byte(addr + uint32_t(i))) << (8 * i);
  return v;
}

}  // namespace

// Repeated calls keep the first allocation. If calloc fails the pointer stays null,
// handle_evcb_walk_dump answers with an error, and a later call tries again.
void debug_evcb_start_ring(void) {
  if (s_evcb_ring == nullptr) s_evcb_ring = static_cast<uint8_t*>(std::calloc(kEvcbRingSlots, kEvcbRingSlotBytes));
}

// Without a positive tail the reply lists call counts per table and index; with one it lists the
// latest calls, oldest first. The table and index filters apply in both modes.
void handle_bioscall_dump(int id, const char* req) {
  const int tail = int_field(req, "tail", 0);
  const int index = int_field(req, "index", -1);
  char text[32];
  const bool by_table = json_get_str(req, "table", text, sizeof text) != nullptr;
  // The table arrives as text and base 0 follows its prefix: "0xA0" is 160, "160" is the same, and
  // "010" is octal 8. Text that is no number gives 0 and still filters, because by_table depends
  // only on the field being there.
  const uint32_t table = by_table ? uint32_t(std::strtoul(text, nullptr, 0)) : 0;
  auto selected = [&](uint32_t t, uint32_t i) { return (index < 0 || uint32_t(index) == i) && (!by_table || t == table); };

  char* buf = static_cast<char*>(std::malloc(kBiosCallReply));
  if (buf == nullptr) {
    debug_send_error(id, "oom");
    return;
  }
  DebugText t(buf, kBiosCallReply);
  const uint64_t total = s_bioscall_seq;
  bool first = true;
  if (tail <= 0) {
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"counts\":[", id, ull(total),
          int(s_bioscall_unique_count));
    for (uint32_t s = 0; s < kBiosCallUnique; ++s) {
      const BiosCallCount& c = s_bioscall_unique[s];
      // A zero count marks a slot without calls. It is skipped rather than ending the scan, so
      // used slots need not be contiguous.
      if (c.count == 0 || !selected(c.table, c.index)) continue;
      if (t.len > kBiosCallCountLimit) break;
      t.add("%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", first ? "" : ",", c.table, c.index, ull(c.count));
      first = false;
    }
  } else {
    // Limiting n by total keeps total - n from going below zero: with 10 calls recorded and tail
    // 64, n is 10 and the walk starts at 0. The ring bound avoids listing a slot twice.
    const uint64_t n = std::min<uint64_t>({uint64_t(tail), kBiosCallRing, total});
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%d,\"entries\":[", id, ull(total), int(n));
    for (uint64_t s = total - n; s < total; ++s) {
      const BiosCallRecord& r = s_bioscall_ring[s % kBiosCallRing];
      // Filtering happens inside the window already chosen, so "tail" in the reply is the number
      // of records examined and the entries may be fewer.
      if (!selected(r.table, r.index)) continue;
      if (t.len > kBiosCallEntryLimit) break;
      t.add("%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
            "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"current_func\":\"0x%08X\",\"in_exc\":%u,"
            "\"frame\":%u}",
            first ? "" : ",", ull(r.seq), r.table, r.index, r.func, r.a0, r.a1, r.a2, r.a3, r.ra, r.current_func,
            unsigned(r.in_exc), r.frame);
      first = false;
    }
  }
  t.add("]}\n");
  debug_server_send_line(buf);
  std::free(buf);
}

// Sends the guest's console output as hex, so control characters and quotes need no JSON escaping.
// A tail of zero or less yields an empty string together with the total.
void handle_guest_tty_dump(int id, const char* req) {
  long long want = json_get_int_or(req, "tail", kTtyDefault);
  want = std::clamp(want, 0ll, kTtyMax);
  // Static because of its size, as is the hex buffer; both are shared between calls, so this
  // handler must not run on two threads at once.
  static char bytes[kTtyMax];
  uint64_t total = 0;
  // The second bound keeps the loop below inside bytes even if the snapshot reports a count larger
  // than was asked for.
  const size_t n = std::min(psx_guest_tty_snapshot(bytes, size_t(want), &total), size_t(want));
  static char hex[2 * kTtyMax + 1];
  // Each call writes two digits and a terminator that the next call overwrites. The cast matters
  // where char is signed: byte 0x80 would widen to ffffff80 and be cut to "ff" instead of "80".
  for (size_t i = 0; i < n; ++i) std::snprintf(hex + 2 * i, 3, "%02x", static_cast<unsigned char>(bytes[i]));
  // With n at 0 the loop writes nothing, and this line is what stops the text of an earlier dump
  // from being sent again.
  hex[2 * n] = '\0';
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"hex\":\"%s\"}\n", id, ull(total), ull(n),
                        hex);
}

void handle_bios_info(int id, const char*) {
  const PsxBiosImage* img = psx_bios_active != nullptr ? psx_bios_active->image : nullptr;
  // Stands in when no BIOS is active or it has no image record, so the reply keeps the same fields
  // either way.
  const PsxBiosImage none{};
  const PsxBiosImage& i = img != nullptr ? *img : none;
  char image_id[128], sha[160];
  json_escape_string(i.image_id != nullptr ? i.image_id : "", image_id, sizeof image_id);
  json_escape_string(i.sha256 != nullptr ? i.sha256 : "", sha, sizeof sha);
  const uint32_t loaded = memory_get_bios_checksum();
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,\"bundled\":%d,"
      "\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\",\"shell_entry_phys\":\"0x%X\","
      "\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\",\"loaded_wordsum\":\"%08X\",\"match\":%d}\n",
      id, image_id, sha, i.crc32, i.size, int(i.bundled), i.kbless_ram_lo, i.kbless_ram_hi, i.kbless_rom_off,
      i.shell_entry_phys, i.deliver_event_ret, i.image_wordsum, loaded, i.image_wordsum == loaded ? 1 : 0);
}

// Without a positive tail only the backend and boot state are reported, even if since is given.
// Otherwise the records follow, filtered by fn and route when those are not negative.
void handle_hle_dump(int id, const char* req) {
  const int tail = int_field(req, "tail", 0);
  const int fn = int_field(req, "fn", -1);
  const int route = int_field(req, "route", -1);
  const uint64_t total = psx_hle_ring_seq();
  if (tail <= 0) {
    char backend[128];
    json_escape_string(psx_bios_hle_backend_name(), backend, sizeof backend);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,"
                          "\"total\":%llu}\n",
                          id, backend, psx_bios_hle_boot_skip_enabled(), psx_bios_hle_boot_turbo_active(), ull(total));
    return;
  }
  const uint64_t n = std::min<uint64_t>({uint64_t(tail), kHleWindow, total});
  uint64_t start = total - n;
  int64_t since = -1;
  if (json_get_int(req, "since", &since) && since >= 0) {
    // A since value replaces the start that tail gave, but is moved up to the oldest record in the
    // window. With a window of W and a total of W + 100, since 50 starts at 100 and since 200
    // starts at 200. A value at or past total lists nothing.
    start = uint64_t(since) + kHleWindow >= total ? uint64_t(since) : total - kHleWindow;
  }
  char* buf = static_cast<char*>(std::malloc(kHleReply));
  if (buf == nullptr) {
    debug_send_error(id, "oom");
    return;
  }
  DebugText t(buf, kHleReply);
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id, ull(total), ull(start));
  bool first = true;
  int truncated = 0;
  for (uint64_t s = start; s < total; ++s) {
    const PsxHleRecord* r = psx_hle_ring_entry(s);
    if (r == nullptr) continue;
    if (fn >= 0 && uint32_t(fn) != r->function) continue;
    if (route >= 0 && uint32_t(route) != r->how) continue;
    // Tested after the filters, so truncated is set only when a matching record was really left
    // out.
    if (t.len > kHleLimit) {
      truncated = 1;
      break;
    }
    t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\",\"a0\":\"0x%08X\","
          "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\",\"repeat\":%u,"
          "\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
          first ? "" : ",", ull(r->seq), ull(r->first_cycle), ull(r->last_cycle), r->vector, r->function, r->a[0],
          r->a[1], r->a[2], r->a[3], r->ra, r->result, r->repeats, r->thread, unsigned(r->in_exception),
          unsigned(r->how));
    first = false;
  }
  t.add("],\"truncated\":%d}\n", truncated);
  debug_server_send_line(buf);
  std::free(buf);
}

void handle_card_trace_dump(int id, const char* req) {
  const long long count = std::min(json_get_int_or(req, "count", 200), kCardTraceMax);
  // No memory-card byte trace is kept: the listing is always empty.
  char text[32];
  // Only the presence of either bound is reported; the text itself is not used.
  const bool filtered = json_get_str(req, "addr_lo", text, sizeof text) != nullptr ||
                        json_get_str(req, "addr_hi", text, sizeof text) != nullptr;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"filtered\":%d,\"entries\":[]}\n", id, 0ull,
                        int(std::max(count, -2147483648ll)), filtered ? 1 : 0);
}

// Lists closed transactions oldest first, then the one still in progress. "count" is the number of
// closed ones examined before the slot filter, while "emitted" counts what was sent, the live one
// included; it comes last because the entries are streamed as they are found.
void handle_card_txn_dump(int id, const char* req) {
  const int count = int(std::clamp(json_get_int_or(req, "count", 16), 1ll, 65536ll));
  const int slot = int_field(req, "slot", -1);
  const SioCardTxn* ring = nullptr;
  uint32_t next = 0;
  int open = 0;
  const uint32_t total = sio_get_card_txns(&ring, &next, &open);
  const uint32_t n = std::min<uint32_t>(total, uint32_t(count));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%d,"
                        "\"entries\":[",
                        id, total, open != 0 ? "true" : "false", slot, int(n));
  int emitted = 0;
  for (uint32_t k = 0; k < n && ring != nullptr; ++k) {
    // Treats next as the slot after the newest. With next 2 and n 5 the walk visits the ring's
    // last three slots, then 0 and 1; adding the ring size brings the wrapped unsigned difference
    // back into range.
    const SioCardTxn& tx = ring[(next - n + k + SIO_TXN_RING) % SIO_TXN_RING];
    if (slot >= 0 && uint32_t(slot) != tx.port) continue;
    if (emitted > 0) debug_server_send_line(",");
    emit_card_txn_json(&tx, 0);
    ++emitted;
  }
  const SioCardTxn* live = sio_get_card_txn_live();
  if (live != nullptr && (slot < 0 || uint32_t(slot) == live->port)) {
    if (emitted > 0) debug_server_send_line(",");
    // Goes out in addition to the requested count, and shares the emitted counter so that the
    // comma is right even when no closed transaction matched.
    emit_card_txn_json(live, 1);
    ++emitted;
  }
  debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void handle_sio_irq_dump(int id, const char* req) {
  const int count = int(std::clamp(json_get_int_or(req, "count", 64), 1ll, 1048576ll));
  const int src = int_field(req, "src", -1);
  const SioIrqRecord* ring = nullptr;
  uint32_t next = 0;
  const uint32_t total = sio_get_irq_ring(&ring, &next);
  const uint32_t n = std::min<uint32_t>(total, uint32_t(count));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%d,\"src_filter\":%d,\"entries\":[", id, total,
                        int(n), src);
  int emitted = 0;
  for (uint32_t k = 0; k < n && ring != nullptr; ++k) {
    const SioIrqRecord& r = ring[(next - n + k + SIO_IRQ_RING) % SIO_IRQ_RING];
    if (src >= 0 && uint32_t(src) != r.source) continue;
    if (emitted > 0) debug_server_send_line(",");
    send_sio_record(r);
    ++emitted;
  }
  debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

// Lists the interrupt records whose byte_seq lies around a given one, both ends included: byte_seq
// 100 with before 8 and after 16 covers 92 to 116.
void handle_sio_irq_window(int id, const char* req) {
  int64_t byte_seq = -1;
  if (!json_get_int(req, "byte_seq", &byte_seq) || byte_seq < 0 || byte_seq > 0xFFFFFFFFll) {
    debug_send_error(id, "missing byte_seq");
    return;
  }
  int before = int_field(req, "before", 8), after = int_field(req, "after", 16);
  // Zero or a negative value selects the default, so a window cannot be narrowed to nothing on
  // either side.
  if (before <= 0) before = 8;
  if (after <= 0) after = 16;
  const int src = int_field(req, "src", -1);
  const SioIrqRecord* ring = nullptr;
  uint32_t next = 0;
  const uint32_t total = sio_get_irq_ring(&ring, &next);
  const uint32_t avail = std::min<uint32_t>(total, SIO_IRQ_RING);
  const uint32_t center = uint32_t(byte_seq);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,"
                        "\"entries\":[",
                        id, total, avail, int(center), src);
  int emitted = 0;
  for (uint32_t k = 0; k < avail && ring != nullptr; ++k) {
    // Slots are addressed by running record number. While total is below the ring size this starts
    // at slot 0; with a total of ring size + 3 it starts at slot 3, the oldest record still held.
    const SioIrqRecord& r = ring[(total - avail + k) % SIO_IRQ_RING];
    const uint32_t b = r.byte_seq;
    if (b > center + uint32_t(after)) continue;
    // The first test guards the subtraction: for center 5 and before 8, 5 - 8 would wrap to
    // 4294967293 and drop nearly everything, so there is then no lower bound.
    if (center > uint32_t(before) && b < center - uint32_t(before)) continue;
    if (src >= 0 && uint32_t(src) != r.source) continue;
    if (emitted > 0) debug_server_send_line(",");
    send_sio_record(r);
    ++emitted;
  }
  debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

// Reads the event control blocks straight from guest memory at the time of the request; the walk
// ring is not involved.
void handle_evcb_snapshot(int id, const char*) {
  const CPUState* cpu = debug_server_cpu();
  if (cpu == nullptr) {
    debug_send_error(id, "no cpu ptr");
    return;
  }
  // The kernel keeps the address of its event control blocks at 0x120 and their total size in
  // bytes at 0x124. Dividing by 28 gives the number of blocks, of which at most 32 are shown.
  const uint32_t base = read_word(0x120), size = read_word(0x124);
  const uint32_t counter = read_word(0x7514);
  const uint32_t flag_755a = psx_read_byte(0x755A);
  const uint32_t flag_75c0 = read_word(0x75C0);
  const uint32_t count = std::min<uint32_t>(size / kEvcbSize, kEvcbShown);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
  debug_server_send_fmt(
      "{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"entry\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,"
      "\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,"
      "\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
      ~0ull, ~0ull, base, size, count, cpu->gpr[4], cpu->gpr[5], cpu->gpr[2], counter, flag_755a, flag_75c0,
      uint32_t(frame_count()));
  if (size >= kEvcbSize) {
    // Drops the segment bits so the address can be compared with the RAM size: 0x8000E028 becomes
    // 0xE028.
    const uint32_t phys = base & g_psx_ram_mask & 0x7FFFFFu;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t w[5] = {0, 0, 0, 0, 0};
      // A block is read only if all 28 bytes lie in RAM. With 0x200000 bytes of RAM and phys
      // 0x1FFFE0, block 0 ends at 0x1FFFFC and is read, while block 1 would end at 0x200018 and is
      // listed as zeros, which keeps i equal to the block's position. The sum is 64-bit so it
      // cannot wrap.
      if (uint64_t(phys) + uint64_t(kEvcbSize) * (i + 1) <= g_psx_ram_size) {
        for (int k = 0; k < 5; ++k) w[k] = read_word(phys + kEvcbSize * i + 4u * uint32_t(k));
      }
      if (i > 0) debug_server_send_line(",");
      debug_server_send_fmt("{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\","
                            "\"mode\":\"0x%08X\",\"fhandler\":\"0x%08X\"}",
                            i, w[0], w[1], w[2], w[3], w[4]);
    }
  }
  // Closes the entries and the snapshot object; the next send closes the reply itself.
  debug_server_send_line("]}");
  debug_server_send_fmt("}\n");
}

void handle_evcb_walk_dump(int id, const char* req) {
  (void)json_get_int_or(req, "count", 0);
  if (s_evcb_ring == nullptr) {
    debug_send_error(id, "evcb ring not allocated");
    return;
  }
  // Fixed zeros and an empty list, as nothing fills the ring; its allocation only decides between
  // this reply and the error.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"shown\":%d,"
                        "\"snapshots\":[",
                        id, 0ull, 0ull, 0ull, 0);
  debug_server_send_fmt("]}\n");
}

void handle_evcb_walk_stats(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"unwound_count\":%llu,"
      "\"pending_active\":%d,\"ring_cap\":%d,\"max_entries\":%d}\n",
      id, 0ull, 0ull, 0ull, 0ull, 0, int(kEvcbRingSlots), int(kEvcbShown));
}

// Lists the latest I_MASK writes, oldest first. With only_b7c set, just those that cleared bit 7
// are sent, picked from the last count writes rather than searched for further back.
void handle_imask_trace(int id, const char* req) {
  const long long count = json_get_int_or(req, "count", 64);
  const bool only_b7c = json_get_int_or(req, "only_b7c", 0) != 0;
  uint32_t next = 0;
  uint64_t total = 0;
  const ImaskTraceEntry* ring = memory_get_imask_trace(&next, &total);
  const long long held = (long long)std::min<uint64_t>(total, kImaskRing);
  // The floor of 1 turns a zero or negative count into one record. It also makes n 1 for an empty
  // trace, which is why the loop tests total as well: otherwise a slot never written would be
  // listed.
  const uint32_t n = uint32_t(std::clamp<long long>(std::min(count, held), 1, kImaskRing));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,"
                        "\"entries\":[",
                        id, int(memory_get_imask_bit7_set_count()), int(memory_get_imask_bit7_clear_count()),
                        int(total), int(n));
  int emitted = 0;
  for (uint32_t k = 0; k < n && ring != nullptr && total > 0; ++k) {
    const ImaskTraceEntry& e = ring[(next - n + k + kImaskRing) % kImaskRing];
    if (only_b7c && e.bit7_cleared == 0) continue;
    if (emitted > 0) debug_server_send_line(",");
    debug_server_send_fmt("{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%d,"
                          "\"b7s\":%d,\"b7c\":%d,\"exc\":%d}",
                          e.old_mask, e.new_mask, e.func_addr, e.store_pc, int(e.width), int(e.bit7_set),
                          int(e.bit7_cleared), int(e.in_exception));
    ++emitted;
  }
  debug_server_send_fmt("]}\n");
}

void handle_card_handoff(int id, const char* req) {
  const long long count = json_get_int_or(req, "count", 64);
  uint32_t next = 0, total = 0;
  const SioCardHandoffRecord* ring = sio_get_card_handoff(&next, &total);
  const uint32_t cap = sio_card_handoff_cap();
  // Signed on purpose: a negative count gives a negative n, the loop does not run and the reply
  // says 0.
  const long long n = std::min<long long>({count, (long long)total, (long long)cap});
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
                        sio_card_handoff_armed(), int(total), n > 0 ? int(n) : 0);
  // Indexed by the record's kind. A new kind needs its name here and a higher bound in the test
  // below, which prints "?" for numbers past the end.
  static const char* const kKinds[] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
  for (long long k = 0; k < n && ring != nullptr && cap > 0; ++k) {
    // Adding cap first keeps the unsigned sum from going below zero, as n is at most cap: with cap
    // 8, next 1 and n 3 the slots are 6, 7 and 0.
    const SioCardHandoffRecord& r = ring[(cap + next - uint32_t(n) + uint32_t(k)) % cap];
    if (k > 0) debug_server_send_line(",");
    debug_server_send_fmt("{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\","
                          "\"func\":\"0x%08X\",\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
                          r.kind <= 5 ? kKinds[r.kind] : "?", unsigned(r.byte), unsigned(r.i_mask), r.pc, r.func,
                          r.ctrl, r.stat, r.card_state, ull(r.cycle));
  }
  debug_server_send_fmt("]}\n");
}
