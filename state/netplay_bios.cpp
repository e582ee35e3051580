// Netplay BIOS agreement and seat map (see netplay_bios.h).
#include "state/netplay_bios.h"

#include <cstdio>
#include <cstring>

#include "core/known_bios.h"

namespace {
// Cuts the text to the buffer and always terminates it. A null buffer or size 0 is skipped, so
// callers may pass either.
void put_text(char* buf, size_t size, const char* text) {
  if (buf != nullptr && size > 0) std::snprintf(buf, size, "%s", text);
}
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

extern "C" {

// One pass gathers the votes and records the first obstacle to a shared dump; later obstacles
// don't replace it. Null or empty input yields kind 0 with both indices -1.
NetplayBiosAgreement netplay_bios_settle(const NetplayBiosPlayer* players, int count) {
  NetplayBiosAgreement r{0, 0, -1, -1};
  if (players == nullptr || count <= 0) return r;
  bool all_openbios = true, any_p = false, wants_dump = false, agree = true, anomaly = false;
  int holder = -1;
  for (int i = 0; i < count; ++i) {
    const NetplayBiosPlayer& p = players[i];
    if (p.present) {
      all_openbios = all_openbios && p.has_openbios;
      any_p = any_p || p.votes_openbios;
      // A dump vote counts only from a player who holds a usable dump and did not also vote for
      // OpenBIOS.
      wants_dump = wants_dump || (p.votes_dump && p.has_usable_dump && !p.votes_openbios);
    }
    // A checksum of 0 counts as having no dump. Such a player never becomes the holder the others
    // are compared with.
    if (!p.present || !p.has_usable_dump || p.dump_crc == 0) {
      agree = false;
      if (!anomaly) {
        anomaly = true;
        r.first = i;
        r.second = -1;
      }
      continue;
    }
    if (holder < 0) {
      holder = i;
    } else if (p.dump_crc != players[holder].dump_crc) {
      agree = false;
      if (!anomaly) {
        anomaly = true;
        r.first = holder;
        r.second = i;
      }
    }
  }
  if (agree) {
    // With a dump common to all, OpenBIOS is chosen only if someone voted for it, every player has
    // it and no dump vote counted. Agreement also means that holder was set, so indexing with it
    // is valid.
    if (wants_dump || !any_p || !all_openbios) {
      r.kind = 1;
      r.crc = players[holder].dump_crc;
    }
    r.first = r.second = -1;
    return r;
  }
  // Without a common dump OpenBIOS is the fallback. Only a refusal keeps the recorded indices, for
  // netplay_bios_describe_refusal.
  if (!all_openbios) {
    r.kind = 2;
    return r;
  }
  r.first = r.second = -1;
  return r;
}

void netplay_bios_describe_refusal(const NetplayBiosAgreement* result, const NetplayBiosPlayer* players, int count,
                                   char* buf, size_t size) {
  put_text(buf, size, "");
  if (result == nullptr || result->kind != 2 || buf == nullptr || size == 0) return;
  // Both indices must lie within the list before they are used; second is -1 when the obstacle was
  // a missing dump, which leads to the general text below.
  if (players != nullptr && result->first >= 0 && result->first < count && result->second >= 0 &&
      result->second < count) {
    char a[32], b[32];
    netplay_bios_describe_crc(players[result->first].dump_crc, a, sizeof a);
    netplay_bios_describe_crc(players[result->second].dump_crc, b, sizeof b);
    std::snprintf(buf, size,
                  "Players use different BIOS images (%s and %s), and not everyone has OpenBIOS. Use the same BIOS dump.",
                  a, b);
    return;
  }
  put_text(buf, size,
           "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.");
}

const char* netplay_bios_token(int kind) { return kind == 0 ? "openbios" : (kind == 1 ? "scph1001" : ""); }

// Zero padding keeps the eight digits netplay_bios_parse_crc requires: 0x1a2b becomes "00001a2b".
// The full text needs 9 bytes.
void netplay_bios_format_crc(uint32_t crc, char* buf, size_t size) {
  if (buf == nullptr || size == 0) return;
  if (crc == 0) {
    buf[0] = '\0';
  } else {
    std::snprintf(buf, size, "%08x", crc);
  }
}

// Accepts exactly eight hex digits without a prefix, with blanks around them. Zero is the failure
// result, so "00000000" reads the same as bad text.
uint32_t netplay_bios_parse_crc(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i, ++p) {
    // The terminator is not a hex digit, so short text ends here before anything past it is read.
    if (!is_hex(*p)) return 0;
    const char c = *p;
    v = v << 4 | uint32_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  return *p == '\0' ? v : 0;
}

void netplay_bios_describe_crc(uint32_t crc, char* buf, size_t size) {
  for (const PsxKnownBiosImage& k : psx_known_bios_images) {
    if (k.crc32 == crc) {
      put_text(buf, size, k.display_name);
      return;
    }
  }
  if (buf != nullptr && size > 0) std::snprintf(buf, size, "BIOS %08x", crc);
}

// The order of tests decides: a nonzero f yields only 2 or -1, whatever a, b, c and g hold. With
// f, a, b and c all 0, t = 1 and d = 1 give 1, while t = 2 gives 0.
int psx_transport_decide(int t, int f, int a, int b, int c, int g, int d) {
  if (f) return (t != 2 && d) ? 2 : -1;
  if (a != 0 || t == 2) return 0;
  if (b != 0 || c != 0) return g ? 0 : -1;
  return (t == 1 && d) ? 1 : 0;
}

// Slot 0 is never handed out, and slots 1 to slot_count - 1 must each get one seat. With 4 slots
// and an offset of 1, seats 0, 1, 2 map to slots 1, 2, 3. On failure, out_slots may already hold
// the entries mapped before the error.
int psx_ice_hub_map_seats(const uint32_t* session_ids, int by_id, int slot_count, int index_offset, const int* seats,
                          int seat_count, int* out_slots, int* out_error) {
  int err = 0;
  if (out_error != nullptr) *out_error = 0;
  bool taken[32] = {};
  // The limit of 32 slots matches the size of taken, which slot numbers index directly.
  if (slot_count < 2 || slot_count > 32 || seat_count < 1 || seat_count > 8 || seats == nullptr ||
      out_slots == nullptr || (by_id && session_ids == nullptr)) {
    err = 1;
  }
  const int offset = index_offset != 0 ? 1 : 0;
  for (int i = 0; err == 0 && i < seat_count; ++i) {
    const int seat = seats[i];
    if (seat < 0) {
      err = 2;
      break;
    }
    for (int j = 0; j < i; ++j) {
      if (seats[j] == seat) err = 3;
    }
    if (err) break;
    int slot = -1;
    if (by_id) {
      for (int j = 1; j < slot_count; ++j) {
        if (session_ids[j] == uint32_t(seat)) {
          slot = j;
          break;
        }
      }
      if (slot < 0) {
        err = 2;
        break;
      }
    } else {
      // The sum is widened so that adding the offset to the largest int can't overflow before the
      // range test.
      const long long s = (long long)seat + offset;
      if (s == 0 || s >= slot_count || s > 0x7FFFFFFF) {
        err = 2;
        break;
      }
      slot = int(s);
    }
    if (taken[slot]) {
      err = 3;
      break;
    }
    taken[slot] = true;
    out_slots[i] = slot;
  }
  // Reached without error only when every seat was mapped; a slot still free means a session
  // member has no connection.
  for (int s = 1; err == 0 && s < slot_count; ++s) {
    if (!taken[s]) err = 4;
  }
  if (err != 0) {
    if (out_error != nullptr) *out_error = err;
    return -1;
  }
  return 0;
}

const char* psx_ice_hub_map_error_text(int code) {
  switch (code) {
    case 0: return "ok";
    case 1: return "bad arguments";
    case 2: return "a connected seat holds no session slot";
    case 3: return "two connections for one seat";
    case 4: return "a session slot has no connection";
    default: return "unknown";
  }
}

}  // extern "C"
