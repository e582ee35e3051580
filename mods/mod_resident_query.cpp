// Resident pack accessors for mods, the guest-range digest check, the ring
// of served reads and the two JSON reports the debug server reads.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/psx_cycles.h"
#include "mods/mod_interface.h"
#include "mods/mod_resident_registry.h"
#include "support/frame_count.h"
#include "support/sha256.h"

using namespace VelkarionV4;

namespace {

constexpr uint32_t kEventCapacity = 8192;
constexpr size_t kOpBytes = 48;

// One slot of the ring. seq is the running number of the event, so gaps in a filtered report
// remain visible.
struct ResidentEvent {
  uint64_t seq, frame, cycle;
  char op[kOpBytes];  // a copy: callers' texts need not outlive the call
  int32_t file;
  uint32_t lba, bytes, served;
};

ResidentEvent g_events[kEventCapacity];
// Counts every event ever recorded and is not reduced when the ring is full. Modulo the capacity
// it gives the next slot, so event 8192 overwrites slot 0.
uint64_t g_event_total = 0;

void json_string(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  out += '"';
}

// All or nothing: a text that does not fit with its terminator leaves the buffer as it was and
// returns 0. An empty list "[]" needs a size of 3.
int copy_json(const std::string& text, char* buffer, uint32_t size) {
  if (buffer == nullptr || text.size() >= size) return 0;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 1;
}

}  // namespace

extern "C" {

uint32_t psx_resident_file_count(const PSXResidentPack* pack) {
  return pack != nullptr ? uint32_t(pack->files.size()) : 0;
}

// The pointer leads into the pack and lives as long as it does. size is the file's length, stored
// the readable length in whole sectors. With a bad index both outputs stay unwritten.
const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t index, uint32_t* size, uint32_t* stored) {
  if (pack == nullptr || index >= pack->files.size()) return nullptr;
  const auto& f = pack->files[index];
  if (size != nullptr) *size = f.size;
  if (stored != nullptr) *stored = f.stored;
  return pack->bytes.data() + pack->blobs[f.blob].offset;
}

uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t index) {
  return pack != nullptr && index < pack->files.size() ? pack->files[index].lba : 0;
}

uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t index) {
  return pack != nullptr && index < pack->files.size() ? pack->files[index].stock : 0;
}

uint32_t psx_resident_modified_files(const PSXResidentPack* pack) { return pack != nullptr ? pack->modified_files : 0; }

const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t lba, uint32_t count, uint32_t* file) {
  if (pack == nullptr || pack->files.empty()) return nullptr;
  const auto& order = pack->lba_order;
  // Finds the first file that starts after lba; the one before it is the only candidate. With
  // files at sectors 24 and 300, lba 310 selects the second, at byte offset 10 * 2048 = 20480.
  auto it = std::upper_bound(order.begin(), order.end(), lba,
                             [&](uint32_t l, uint32_t i) { return l < pack->files[i].lba; });
  // The sector lies before the first file.
  if (it == order.begin()) return nullptr;
  const uint32_t index = *(it - 1);
  const auto& f = pack->files[index];
  const uint64_t o = uint64_t(lba - f.lba) * 2048;
  // Rejects sectors in the gap behind a file and reads that would run past its end. With 6144
  // bytes stored, a read from the third sector (offset 4096) may take at most 2048 bytes. The
  // first test keeps the subtraction from wrapping.
  if (o > f.stored || count > f.stored - o) return nullptr;
  if (file != nullptr) *file = index;
  return pack->bytes.data() + pack->blobs[f.blob].offset + o;
}

uint32_t psx_resident_derived_count(const PSXResidentPack* pack) {
  return pack != nullptr ? uint32_t(pack->derived.size()) : 0;
}

// Outputs that are null are skipped. An empty blob can still return a non-null pointer, so count
// has to be looked at before reading.
const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t index, uint32_t* file, int32_t* kind,
                                    uint32_t meta[4], uint32_t* count) {
  if (pack == nullptr || index >= pack->derived.size()) return nullptr;
  const auto& d = pack->derived[index];
  if (file != nullptr) *file = d.file;
  if (kind != nullptr) *kind = d.kind;
  if (meta != nullptr) std::memcpy(meta, d.meta, sizeof d.meta);
  if (count != nullptr) *count = pack->blobs[d.blob].size;
  return pack->bytes.data() + pack->blobs[d.blob].offset;
}

// Hashes the ranges as one stream in the given order, so the same ranges in another order give
// another digest. No ranges at all count as no match; an empty range adds nothing.
int psx_resident_guest_ranges_match(const PSXResidentRange* ranges, uint32_t count, const char* sha256_hex) {
  if (count == 0 || ranges == nullptr || sha256_hex == nullptr) return 0;
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  for (uint32_t i = 0; i < count; ++i) {
    const PSXResidentRange& r = ranges[i];
    if (r.end < r.start) return 0;
    uint8_t piece[256];
    for (uint32_t a = r.start; a < r.end;) {
      // Reads in pieces of at most 256 bytes, 600 bytes as 256, 256 and 88. Clamping to the rest
      // makes a stop exactly at the end, so it cannot wrap at the top of the address space.
      const uint32_t n = std::min<uint32_t>(256, r.end - a);
      for (uint32_t k = 0; k < n; ++k) piece[k] = psx_mod_read_byte(a + k);
      psx_sha256_update(&ctx, piece, n);
      a += n;
    }
  }
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  char text[65];
  // Each call writes two digits and a terminator that the next call overwrites; the last
  // terminator lands in text[64].
  for (int i = 0; i < 32; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  // A plain text comparison, so a digest in upper case never matches.
  return std::strcmp(text, sha256_hex) == 0 ? 1 : 0;
}

// Overwrites the oldest slot once the ring is full. The counter moves on only after the slot is
// filled, so seq modulo the capacity is the event's slot.
void psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, int served) {
  ResidentEvent& e = g_events[g_event_total % kEventCapacity];
  e.seq = g_event_total;
  e.frame = frame_count();
  e.cycle = psx_get_cycle_count();
  const char* text = op != nullptr && op[0] != '\0' ? op : "?";
  // Cuts longer texts to 47 bytes and always terminates them.
  std::snprintf(e.op, sizeof e.op, "%s", text);
  e.file = file;
  e.lba = lba;
  e.bytes = bytes;
  e.served = served != 0 ? 1 : 0;
  ++g_event_total;
}

// Writes one object per record, failed ones included; without a pack its counts are 0 while state
// and error tell why.
int psx_resident_status_json(char* buffer, uint32_t size) {
  std::string out = "[";
  bool first = true;
  for (const auto& r : resident_records()) {
    if (!first) out += ",";
    first = false;
    out += "{\"title\":";
    json_string(out, r.title);
    out += ",\"format\":";
    json_string(out, r.format);
    out += ",\"state\":";
    json_string(out, r.state);
    out += ",\"error\":";
    json_string(out, r.error);
    out += ",\"path\":";
    json_string(out, r.path);
    const PSXResidentPack* p = r.pack.get();
    char tail[256];
    // Only numbers go through the fixed buffer; texts of any length are appended to the string
    // above.
    std::snprintf(tail, sizeof tail, ",\"files\":%u,\"modified\":%u,\"derived\":%u,\"blobs\":%u,\"bytes\":%llu,\"ms\":%.1f}",
                  p != nullptr ? uint32_t(p->files.size()) : 0u, p != nullptr ? p->modified_files : 0u,
                  p != nullptr ? uint32_t(p->derived.size()) : 0u, p != nullptr ? uint32_t(p->blobs.size()) : 0u,
                  static_cast<unsigned long long>(p != nullptr ? p->bytes.size() : 0), r.ms);
    out += tail;
  }
  out += "]";
  return copy_json(out, buffer, size);
}

// Collects from the newest event backwards, so max_entries keeps the latest matches, then prints
// them oldest first. If events 5, 6 and 7 match and the limit is 2, the output is 6, 7. Both frame
// bounds are inclusive.
int psx_resident_events_json(char* buffer, uint32_t size, uint64_t first_frame, uint64_t last_frame,
                             uint32_t max_entries) {
  std::vector<const ResidentEvent*> kept;
  const uint64_t span = std::min<uint64_t>(g_event_total, kEventCapacity);
  for (uint64_t k = 0; k < span && kept.size() < max_entries; ++k) {
    // k stays below the number of recorded events, so the index cannot wrap. With a total of 8195
    // the newest event is 8194, in slot 2.
    const ResidentEvent& e = g_events[(g_event_total - 1 - k) % kEventCapacity];
    if (e.frame >= first_frame && e.frame <= last_frame) kept.push_back(&e);
  }
  char head[96];
  std::snprintf(head, sizeof head, "{\"total\":%llu,\"capacity\":%u,\"entries\":[",
                static_cast<unsigned long long>(g_event_total), kEventCapacity);
  std::string out = head;
  // Counts down to 0 within the condition because i is unsigned; the entry at 0 is printed last
  // and gets no comma.
  for (size_t i = kept.size(); i-- > 0;) {
    const ResidentEvent& e = *kept[i];
    out += "{\"seq\":" + std::to_string(e.seq) + ",\"frame\":" + std::to_string(e.frame) +
           ",\"cycle\":" + std::to_string(e.cycle) + ",\"op\":";
    json_string(out, e.op);
    char tail[128];
    std::snprintf(tail, sizeof tail, ",\"file\":%d,\"lba\":%u,\"bytes\":%u,\"served\":%u}%s", e.file, e.lba, e.bytes,
                  e.served, i > 0 ? "," : "");
    out += tail;
  }
  out += "]}";
  return copy_json(out, buffer, size);
}

}  // extern "C"
