// The ".ranges" manifest grammar. Every line is read whole (up to 159
// characters); errors do not stop the reading but make the whole manifest
// invalid at the end, so a half-written or foreign file never serves code.
#include "interp/overlay_manifest.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

// Characters past this cap are dropped and mark the manifest invalid, but reading resumes after
// the real line feed, so the tail is never taken for a new line.
constexpr size_t kLineCap = 159;
// Counted up to the first carriage return: 128 characters plus a CR pass, 129 do not.
constexpr size_t kLineMax = 128;
constexpr uint32_t kRamLimit = 0x800000u;
constexpr const char kHeader[] = "# velkarion overlay provenance ";
constexpr size_t kHeaderLen = sizeof kHeader - 1;  // 31

// A carriage return counts as blank, so records in files with CR LF line ends parse the same as
// with plain line feeds.
bool is_blank(char c) { return c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the blank-separated hex fields after a record letter: exactly n
// fields of 1 to max_digits digits each, then only blanks.
bool read_fields(const char* p, const char* end, int n, int max_digits, uint64_t* out) {
  for (int i = 0; i < n; ++i) {
    // Each field needs at least one blank before it, so a missing field fails here at the end of
    // the line.
    if (p == end || !is_blank(*p)) return false;
    while (p != end && is_blank(*p)) ++p;
    uint64_t v = 0;
    int digits = 0;
    while (p != end && !is_blank(*p)) {
      const int h = hex_value(*p);
      // Leading zeros count as digits: with a limit of 8, "000000001" fails. The limit also keeps
      // the value exact, since 8 digits fit 32 bits and 16 fit 64.
      if (h < 0 || ++digits > max_digits) return false;
      v = (v << 4) | uint64_t(h);
      ++p;
    }
    // Reached when only blanks follow, as in "P" with trailing spaces.
    if (digits == 0) return false;
    out[i] = v;
  }
  // An extra field or a trailing remark rejects the record.
  while (p != end) {
    if (!is_blank(*p)) return false;
    ++p;
  }
  return true;
}

// Both sides drop the segment bits, so entry 0x80010000 lies in a range written as 0x80010000 or
// 0x00010000. The end is summed in 64 bits because start plus length can pass 32.
bool inside_own_range(const OverlayManifestEntry& e) {
  const uint32_t entry = e.entry & 0x1FFFFFFFu;
  for (int r = 0; r < e.range_count; ++r) {
    const uint32_t s = e.range_start[r] & 0x1FFFFFFFu;
    if (entry >= s && uint64_t(entry) < uint64_t(s) + e.range_len[r]) return true;
  }
  return false;
}

}  // namespace

int man_structurally_valid(const OverlayManifestEntry* e) {
  if (e == nullptr || !e->used || e->range_count < 1 || e->range_count > kOverlayManifestMaxRanges) return 0;
  const uint32_t seg = e->entry & 0xE0000000u;
  if (seg != 0 && seg != 0x80000000u && seg != 0xA0000000u) return 0;
  // With the segment already checked, this keeps the physical entry below 8 MB (0x80800000 fails)
  // and on a word boundary, as MIPS instructions need.
  if ((e->entry & 0x1F800000u) != 0 || (e->entry & 3) != 0) return 0;
  for (int r = 0; r < e->range_count; ++r) {
    const uint32_t s = e->range_start[r];
    const uint32_t len = e->range_len[r];
    // Ranges must be written with KSEG0 addresses even when the entry itself uses segment 0 or
    // 0xA0000000.
    if (s < 0x80000000u || s > 0x807FFFFFu || (s & 3) != 0) return 0;
    if (len < 4 || (len & 3) != 0) return 0;
    // A range may end exactly at the limit: start 0x807FFFFC with length 4 gives 0x800000 and
    // passes, length 8 does not.
    if (uint64_t(s & 0x1FFFFFFFu) + len > kRamLimit) return 0;
  }
  for (int a = 0; a < e->range_count; ++a) {
    for (int b = a + 1; b < e->range_count; ++b) {
      const uint64_t sa = e->range_start[a] & 0x1FFFFFFFu, sb = e->range_start[b] & 0x1FFFFFFFu;
      // The ranges are half-open, so neighbours may touch: 0x1000 with length 0x10 and one
      // starting at 0x1010 do not overlap.
      if (sa < sb + e->range_len[b] && sb < sa + e->range_len[a]) return 0;
    }
  }
  const uint64_t off = e->entry & 0x1FFFFFFFu;
  for (int r = 0; r < e->range_count; ++r) {
    const uint64_t s = e->range_start[r] & 0x1FFFFFFFu;
    // The whole first instruction, four bytes, has to lie inside a single range.
    if (off >= s && off + 4 <= s + e->range_len[r]) return 1;
  }
  return 0;
}

// Works in two passes: the lines are read into out while faults only set a flag, then the
// collected entries are checked together. Entries may be present after a failure, so callers must
// go by the return value. out must not be null.
int overlay_manifest_parse(const char* data, size_t size, OverlayManifest* out) {
  *out = OverlayManifest{};
  bool error = false;
  bool seen_header = false;
  bool seen_s = false;
  try {
    // Only a starting capacity; longer manifests make the vector grow. Running out of memory here
    // or while adding an entry returns 0 instead of throwing.
    out->entries.reserve(1024);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  size_t pos = 0;
  while (pos < size) {
    // One line: up to the line feed, cut at 159 characters.
    size_t nl = pos;
    while (nl < size && data[nl] != '\n') ++nl;
    const size_t full = nl - pos;
    const size_t len = full > kLineCap ? kLineCap : full;
    const char* line = data + pos;
    pos = nl < size ? nl + 1 : nl;
    if (full > kLineCap) error = true;
    // Bytes a manifest never holds, and the length before the first CR.
    size_t before_cr = len;
    for (size_t i = 0; i < len; ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      if (c == 0 || c >= 0x80) error = true;
      if (c == '\r' && before_cr == len) before_cr = i;
    }
    // The text after the first CR is left out of this length, though it still counts toward the
    // 159-character cap.
    if (before_cr > kLineMax) error = true;
    // Provenance header.
    if (len >= kHeaderLen && std::memcmp(line, kHeader, kHeaderLen) == 0) {
      size_t hl = len;
      if (hl > 0 && line[hl - 1] == '\r') --hl;
      int kind = kOverlayProvenanceOther;
      // 31 characters of prefix plus the nine of "hosted-v1" or "orphan-v1" make 40. A second
      // header fails the first test, so it always turns the provenance into the "other" kind.
      if (!seen_header && hl == 40) {
        if (std::memcmp(line + 31, "hosted-v1", 9) == 0) kind = kOverlayProvenanceHosted;
        else if (std::memcmp(line + 31, "orphan-v1", 9) == 0) kind = kOverlayProvenanceOrphan;
      }
      out->provenance = kind;
      seen_header = true;
      // A header is accepted on any line, and its kind never affects whether the manifest is
      // valid.
      continue;
    }
    // Records: F, P, R or S followed by a blank or the end of the line.
    const char* p = line;
    const char* end = line + len;
    while (p != end && is_blank(*p)) ++p;
    if (p == end) continue;
    const char kind = *p;
    if (kind != 'F' && kind != 'P' && kind != 'R' && kind != 'S') continue;
    // The letter must stand alone, so a word such as "Front" is skipped as unknown text, not
    // reported as a bad F record.
    if (p + 1 != end && !is_blank(p[1])) continue;
    uint64_t v[2] = {0, 0};
    ++p;
    switch (kind) {
      case 'S':
        // S may appear once and only before the first F, because each F line is compared with the
        // segment as it is read.
        if (!read_fields(p, end, 1, 8, v) || (v[0] != 0 && v[0] != 0x80000000u && v[0] != 0xA0000000u) || seen_s ||
            !out->entries.empty()) {
          error = true;
        } else {
          out->segment = uint32_t(v[0]);
          seen_s = true;
        }
        break;
      case 'P':
        if (!read_fields(p, end, 1, 16, v) || out->has_pair) {
          error = true;
        } else {
          out->pair_id = v[0];
          out->has_pair = 1;
        }
        break;
      case 'F': {
        if (!read_fields(p, end, 2, 8, v)) {
          error = true;
          break;
        }
        OverlayManifestEntry e{};
        e.entry = uint32_t(v[0]);
        e.crc = uint32_t(v[1]);
        e.used = 1;
        // Without an S line the segment is the default 0x80000000. A mismatch still stores the
        // entry, so the R lines that follow attach to it and not to the previous function.
        if ((e.entry & 0xE0000000u) != out->segment) error = true;
        try {
          out->entries.push_back(e);
        } catch (const std::bad_alloc&) {
          return 0;
        }
        break;
      }
      case 'R': {
        if (!read_fields(p, end, 2, 8, v)) {
          error = true;
          break;
        }
        if (out->entries.empty()) break;  // before any F line: ignored
        OverlayManifestEntry& e = out->entries.back();
        // The count is tested before the write: a seventeenth range would land past the fixed
        // arrays.
        if (v[1] == 0 || e.range_count >= kOverlayManifestMaxRanges) {
          error = true;
          break;
        }
        e.range_start[e.range_count] = uint32_t(v[0]);
        e.range_len[e.range_count] = uint32_t(v[1]);
        ++e.range_count;
        break;
      }
    }
  }
  if (error || out->entries.empty()) return 0;
  if (!man_structurally_valid(&out->entries.back())) return 0;
  for (const OverlayManifestEntry& e : out->entries) {
    if (e.range_count < 1) return 0;
    for (int r = 0; r < e.range_count; ++r) {
      const uint64_t s = e.range_start[r] & 0x1FFFFFFFu;
      if (s >= kRamLimit || s + e.range_len[r] > kRamLimit) return 0;
    }
    if (!inside_own_range(e)) return 0;
  }
  // No two F lines with the same entry (29 bits).
  std::vector<uint32_t> seen;
  seen.reserve(out->entries.size());
  // Segment bits are removed so that equal physical entries get equal keys; sorting then places
  // duplicates side by side for the loop below.
  for (const OverlayManifestEntry& e : out->entries) seen.push_back(e.entry & 0x1FFFFFFFu);
  std::sort(seen.begin(), seen.end());
  for (size_t i = 1; i < seen.size(); ++i) {
    if (seen[i] == seen[i - 1]) return 0;
  }
  return 1;
}

// Binary mode hands the bytes to the parser unchanged. out is reset first, so it is empty when the
// file cannot be read.
int parse_manifest(const char* path, OverlayManifest* out) {
  *out = OverlayManifest{};
  if (path == nullptr) return 0;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return 0;
  std::string text;
  char buf[65536];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    try {
      text.append(buf, n);
    } catch (const std::bad_alloc&) {
      // Leaves the loop without returning, so that the file is still closed.
      ok = false;
      break;
    }
  }
  // fread returns 0 both at the end and on an error; this tells them apart, so a partly read file
  // is not parsed.
  if (std::ferror(f)) ok = false;
  std::fclose(f);
  if (!ok) return 0;
  return overlay_manifest_parse(text.data(), text.size(), out);
}

// For "cache/seg-kseg1/a.so" dir ends up at the "s" of the folder and n is 9. A path without a
// slash has no folder and gets the default.
uint32_t overlay_segment_of_path(const char* library_path) {
  if (library_path == nullptr) return 0x80000000u;
  const char* slash = std::strrchr(library_path, '/');
  if (slash == nullptr) return 0x80000000u;
  const char* dir_end = slash;
  const char* dir = slash;
  while (dir > library_path && dir[-1] != '/') --dir;
  const size_t n = size_t(dir_end - dir);
  auto iequal = [&](const char* word) {
    const size_t wn = std::strlen(word);
    if (n < wn) return false;
    for (size_t i = 0; i < wn; ++i) {
      // Only the path is lowered, so the word passed in must already be lower case.
      if (std::tolower(static_cast<unsigned char>(dir[i])) != word[i]) return false;
    }
    return true;
  };
  if (n == 9 && iequal("seg-kuseg")) return 0x00000000u;
  // The word has eight letters and matches as a prefix; the ninth character then picks the
  // segment, and anything but "1" means 0x80000000.
  if (n == 9 && iequal("seg-kseg")) return dir[8] == '1' ? 0xA0000000u : 0x80000000u;
  return 0x80000000u;
}

void overlay_cache_tag_name(uint32_t config_hash, char* out, size_t out_size) {
  std::snprintf(out, out_size, "cg%d_%08x_gc%08x_f%u", kOverlayCodegenVersion, kOverlayCodegenHash, config_hash, 0u);
}

int overlay_cache_tier_dir(const char* root, const char* game_id, const char* tier, uint32_t config_hash,
                           char* out, size_t out_size) {
  if (root == nullptr || game_id == nullptr || tier == nullptr || out == nullptr || out_size == 0) return 0;
  if (std::strlen(root) > 511) return 0;
  char tag[64];
  overlay_cache_tag_name(config_hash, tag, sizeof tag);
  // The game id is cut to 63 characters. snprintf returns the full length wanted, so a result
  // equal to out_size has lost its last character and counts as a failure.
  const int n = std::snprintf(out, out_size, "%s/%.63s/%s/%s/%s", root, game_id, tier, kOverlayArchTag, tag);
  return n > 0 && size_t(n) < out_size ? 1 : 0;
}
