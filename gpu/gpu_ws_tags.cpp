// Packet tags and primitive roles: the memory of GPU command packets that
// the widescreen layer must treat differently from the 3D world (HUD
// elements, backdrop polygons, margin repeats and clears, screen masks). A
// role is attached to a packet by its key and trusted only while fresh
// (written this frame or one of the two before) and, for most tables, while
// the packet's command words are unchanged (a content hash).
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/memory.h"
#include "support/fnv.h"
#include "core/mod_memory.h"
#include "gpu/gpu.h"
#include "gpu/gpu_decode_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"

using namespace ws_internal;

namespace {

// A tag on a packet, with key 0 marking a free slot. Unguarded entries are matched by key and age
// alone; guarded ones also need the same word count and hash. Field order matters:
// tag_screen_packet clears everything from word_count to the end.
struct WsTagEntry {
  uint32_t key, frame;
  int32_t anchor_x, extent, tile;
  uint32_t guarded, word_count, reserved;
  uint64_t content_hash;
  int32_t stretch_lo, stretch_hi, stretch_anchor_lo, stretch_anchor_hi;
};
static_assert(sizeof(WsTagEntry) * 4096 == WS_TAGS_BYTES);

// One layout shared by the HUD anchor, background, reveal clear and screen mask tables, so
// store_anchor serves all four. A separate used flag marks occupied slots, and the asserts pin its
// offset for code that sees the tables as bytes.
struct WsAnchorTag {
  uint32_t key, frame;
  int8_t anchor;
  uint8_t used;
  uint8_t reserved0[2];
  uint32_t word_count;
  uint64_t content_hash;
  uint8_t reserved1[8];
};
static_assert(sizeof(WsAnchorTag) == WS_TAG_ENTRY_BYTES);
static_assert(offsetof(WsAnchorTag, used) == WS_TAG_VALID_AT);

// Like WsAnchorTag but carrying a scale. Two of these fill one WS_RADIAL_ENTRY_BYTES unit, and the
// code below indexes the table as 256 slots.
struct WsRadialMaskTag {
  uint32_t key, frame;
  uint8_t reserved0;
  uint8_t used;
  uint8_t reserved1[2];
  uint32_t word_count;
  uint64_t content_hash;
  float scale;
  uint8_t reserved2[12];
};
static_assert(sizeof(WsRadialMaskTag) * 2 == WS_RADIAL_ENTRY_BYTES);
static_assert(offsetof(WsRadialMaskTag, used) == 9);

// Holds a HUD sign and a world flag for the same packet. There is no content hash, so a role lasts
// as long as it is fresh even if the packet's words change.
struct WsPrimitiveRole {
  uint32_t key, frame;
  int8_t hud_sign;
  uint8_t world;
  uint8_t reserved[2];
};
static_assert(sizeof(WsPrimitiveRole) * 4096 == WS_PRIMITIVE_ROLES_BYTES);

WsTagEntry* tags() { return reinterpret_cast<WsTagEntry*>(ws_tags); }
WsAnchorTag* anchor_table(uint8_t* t) { return reinterpret_cast<WsAnchorTag*>(t); }
WsRadialMaskTag* radial() { return reinterpret_cast<WsRadialMaskTag*>(ws_radial_screen_mask_tags); }
WsPrimitiveRole* roles() { return reinterpret_cast<WsPrimitiveRole*>(ws_primitive_roles); }

WsTagStats s_hud_stats = {};
WsTagStats s_bg_stats = {};

int s_nw_phase_backdrop = 0;
int s_nw_textured_edges = 0;
int s_tex_edge_pct = 0;
int s_nw_hud_corners = 0;
int s_nw_hud_tag_rects = 0;
int s_nw_backdrop = 0;
int s_nw_flat_backdrop = 0;

uint32_t s_dbg_match_n = 0, s_dbg_match_tagged = 0;
uint32_t s_bdg_src_frame = 0xFFFFFFFFu;

// Unsigned subtraction keeps this right when the counter wraps: a tag from frame 0xFFFFFFFF is 2
// frames old at frame 1. At frame 10, tags from 8, 9 and 10 are fresh and one from 7 is not.
inline bool fresh(uint32_t frame, uint32_t now) { return now - frame <= 2; }
inline bool stale_slot(uint32_t frame, uint32_t now) { return now - frame >= 3; }
// Cross-multiplied to avoid division: 16:9 gives 48 > 36 and passes, while 4:3 gives 12 > 12 and
// does not.
inline bool wider_than_43() { return 3 * g_cfg_num > 4 * g_cfg_den; }
inline int sign_of(int v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

template <typename Entry>
inline uint32_t key_of(const Entry& e) {
  return e.key;
}
// The repeat table keeps its key in addr; this overload lets store_slot treat it like the others.
inline uint32_t key_of(const WsRepeatRectTag& e) { return e.addr; }

// The slot to store a key in: the first free or same-key slot of the probe
// window, else the last stale one, else the home slot.
template <typename Entry, typename Free>
Entry* store_slot(Entry* table, uint32_t size, uint32_t home, int probes, uint32_t key, uint32_t now, Free free_slot) {
  // The whole window is searched before a stale slot is taken, so a key that is already stored
  // further on is updated in place and not duplicated. If every slot is fresh and foreign, the
  // home slot is overwritten and its tag is lost. The size must be a power of two for the mask to
  // work.
  Entry* stale = nullptr;
  for (int i = 0; i < probes; ++i) {
    Entry* e = &table[(home + static_cast<uint32_t>(i)) & (size - 1)];
    if (free_slot(*e) || key_of(*e) == key) return e;
    if (stale_slot(e->frame, now)) stale = e;
  }
  return stale != nullptr ? stale : &table[home & (size - 1)];
}

// Hashes the command now in the GP0 buffer, to be compared with the hash taken from guest memory
// at tagging time. The length is clamped to 0 to 16 so the local copy cannot overrun.
uint64_t current_guard_hash(int n) {
  uint32_t w[16];
  for (int i = 0; i < n && i < 16; ++i) w[i] = gp0_cmd_buf[i];
  return ws_content_hash(w, n < 0 ? 0 : (n > 16 ? 16 : n));
}

// Tables differ in which address they are keyed by. Screen tags and primitive roles use the packet
// header, one word before the command, while the anchor, repeat and radial tables use the command
// word itself. A lookup must use the same form as its tagger; 0 means the command has no usable
// source.
uint32_t header_key() { return gp0_cmd_source_addr == 0xFFFFFFFFu ? 0 : psx_gpu_packet_key(gp0_cmd_source_addr - 4); }
uint32_t word_key() { return gp0_cmd_source_addr == 0xFFFFFFFFu ? 0 : psx_gpu_packet_key(gp0_cmd_source_addr); }

// One pass of the tag test over ws_tags for a key: the answering slot.
const WsTagEntry* tag_pass(uint32_t key, bool guarded_ok, uint32_t now) {
  if (key == 0) return nullptr;
  const uint64_t h = current_guard_hash(gp0_words_needed);
  for (int i = 0; i < 8; ++i) {
    const WsTagEntry* e = &tags()[((key >> 2) + static_cast<uint32_t>(i)) & 0xFFF];
    if (e->key != key || !fresh(e->frame, now)) continue;
    // An unguarded entry answers whatever the command's words are. A guarded one is skipped, not
    // treated as a failure, when its words differ, so the search goes on through the window.
    if (!e->guarded) return e;
    if (guarded_ok && e->word_count == static_cast<uint32_t>(gp0_words_needed) && e->content_hash == h) return e;
  }
  return nullptr;
}

// The slot that answers the tag test of the current command.
const WsTagEntry* tagged_slot() {
  if (ws_mode == 0 || gp0_cmd_source_addr == 0xFFFFFFFFu) return nullptr;
  const uint32_t now = frame32();
  // Tried first by packet header, where guarded tags count in mode 1 alone, and then by command
  // word, where just unguarded tags can answer.
  if (const WsTagEntry* e = tag_pass(header_key(), ws_mode == 1, now)) return e;
  return tag_pass(word_key(), false, now);
}

// Besides alignment, this refuses the last word of the address space, where packet + 4 would wrap
// to 0.
bool packet_address_ok(uint32_t packet) { return (packet & 3) == 0 && packet < 0xFFFFFFFCu; }

bool background_live(uint32_t now) {
  // Background tagging counts as live for two frames after the latest accepted tag, so a game that
  // stops tagging falls back to the other backdrop tests.
  return ws_background_tags_used && ws_mode == 2 && !gpu_ws_present_native_43() && now - ws_background_tag_frame <= 2;
}

void store_anchor(uint8_t* table, uint32_t key, int anchor, uint32_t count, uint64_t hash) {
  const uint32_t now = frame32();
  WsAnchorTag* e = store_slot(anchor_table(table), 4096, key >> 2, 8, key, now,
                              [](const WsAnchorTag& t) { return t.used == 0; });
  e->used = 1;
  e->key = key;
  e->frame = now;
  // Only the side is stored: an anchor of -37 becomes -1, and 0 stays centred.
  e->anchor = static_cast<int8_t>(sign_of(anchor));
  e->word_count = count;
  e->content_hash = hash;
}

bool read_packet(uint32_t packet, uint32_t* words, int* count) {
  return packet_address_ok(packet) && ws_hud_command_words(packet + 4, words, count);
}

}  // namespace

extern "C" {

uint8_t ws_tags[WS_TAGS_BYTES];
uint8_t ws_hud_anchor_tags[WS_TAG_TABLE_BYTES];
uint8_t ws_background_tags[WS_TAG_TABLE_BYTES];
uint8_t ws_reveal_clear_tags[WS_TAG_TABLE_BYTES];
uint8_t ws_screen_mask_tags[WS_TAG_TABLE_BYTES];
uint8_t ws_radial_screen_mask_tags[WS_RADIAL_TAGS * WS_RADIAL_ENTRY_BYTES];
WsRepeatRectTag ws_repeat_rect_tags[WS_REPEAT_RECT_TAGS];
uint8_t ws_primitive_roles[WS_PRIMITIVE_ROLES_BYTES];
// Raised by the first accepted background tag and not lowered in this code. Whether tags are
// current is judged by ws_background_tag_frame.
int32_t ws_background_tags_used = 0;
uint32_t ws_background_tag_frame = 0;
// Wraps below zero so that at frame 0 the last tag already looks 1000 frames old.
uint32_t ws_last_tag_stamp = 0u - kStampPast;
uint32_t ws_nw_left_hud_packet_lo = 0;
uint32_t ws_nw_left_hud_packet_hi = 0;
int g_dbg_mode = 0;
uint32_t g_dbg_lo = 0, g_dbg_hi = 0;
uint16_t g_dbg_clut = 0;
uint32_t g_dbg_match_n = 0, g_dbg_match_tagged = 0;
// Starts as an empty range, with the low end at its maximum, so the first address seen replaces
// it.
uint32_t g_bdg_src_lo = 0xFFFFFFFFu, g_bdg_src_hi = 0;
int g_bdg_applied = 0, g_bdg_prims = 0, g_bdg_cur = 0, g_bdg_base = 0, g_bdg_w = 0, g_bdg_off = 0;

// 64-bit FNV-1a over the words, lowest byte first, so the result does not depend on host byte
// order. The word count is mixed in last. Stored hashes are compared with fresh ones, so taggers
// and lookups must both go through this function.
uint64_t ws_content_hash(const uint32_t* words, int count) {
  uint64_t h = PSX_FNV1A64_INIT;
  for (int i = 0; i < count; ++i) {
    for (int b = 0; b < 4; ++b) {
      h ^= (words[i] >> (8 * b)) & 0xFF;
      h *= PSX_FNV1A64_PRIME;
    }
  }
  h ^= static_cast<uint64_t>(count);
  return h * PSX_FNV1A64_PRIME;
}

// Reads one drawing command from guest memory and returns 0 if it is not one. The first word is
// checked and read alone because its opcode gives the length, and then the full range is checked
// before the rest is read.
int ws_hud_command_words(uint32_t address, uint32_t* words, int* count) {
  if ((address & 3) != 0) return 0;
  // Strips the segment bits so that mirrored addresses compare as physical ones: 0x80012340
  // becomes 0x00012340.
  const uint32_t a = address & 0x1FFFFFFCu;
  const bool ram1 = a <= g_psx_ram_size - 4;
  if (!ram1 && !psx_mod_gpu_dma_memory_contains(address, 4)) return 0;
  const uint32_t w0 = psx_read_word(address);
  // The signed comparison passes opcodes 0x20 to 0x7F, the polygons, lines and rectangles;
  // anything from 0x80 up is negative.
  if (static_cast<int32_t>(w0) < 0x20000000) return 0;
  const int n = gp0_command_word_count(w0 >> 24);
  // Twelve words is the length of a shaded textured quad and the size of the arrays the callers
  // pass in.
  if (n <= 0 || n > 12) return 0;
  const bool ram = a <= g_psx_ram_size - 4u * static_cast<uint32_t>(n);
  if (!ram && !psx_mod_gpu_dma_memory_contains(address, 4u * static_cast<uint32_t>(n))) return 0;
  words[0] = w0;
  for (int i = 1; i < n; ++i) words[i] = psx_read_word(address + 4u * static_cast<uint32_t>(i));
  *count = n;
  return 1;
}

int ws_prepass_packet_guard(uint32_t packet, uint32_t* count, uint64_t* hash) {
  uint32_t w[12];
  int n = 0;
  if (!read_packet(packet, w, &n)) return 0;
  if (count) *count = static_cast<uint32_t>(n);
  if (hash) *hash = ws_content_hash(w, n);
  return 1;
}

// ---- Tagging ----

void psx_ws_sprite_tag(CPUState* ctx) {
  // Takes the packet from guest register a0 (gpr 4) and the anchor from the configured guest
  // address, as a signed 16-bit value. Without a HUD anchor address there is nothing to tag with.
  if (ctx == nullptr || ws_mode == 0 || gpu_ws_hud_anchor_addr() == 0) return;
  const uint32_t key = psx_gpu_packet_key(ctx->gpr[4]);
  if (key == 0) return;
  const uint32_t now = frame32();
  const uint32_t raw = ctx->read_word != nullptr ? ctx->read_word(gpu_ws_hud_anchor_addr()) : 0;
  WsTagEntry* e = store_slot(tags(), 4096, key >> 2, 8, key, now, [](const WsTagEntry& t) { return t.key == 0; });
  e->key = key;
  e->frame = now;
  e->anchor_x = static_cast<int16_t>(raw & 0xFFFF);
  e->extent = 0;
  e->tile = 0;
  // Left unguarded, so the command's words are not checked at draw time. The hash and stretch
  // fields may hold old values here, but they are read for guarded entries alone.
  e->guarded = 0;
  ws_last_tag_stamp = now;
}

void gpu_ws_tag_hud_prim(uint32_t packet, int anchor) {
  ++s_hud_stats.tag_calls;
  uint32_t w[12];
  int n = 0;
  // HUD tags are useful either in mode 2 on a display wider than 4:3 or when the picture is
  // scaled. The tag functions for backdrops, clears and masks need mode 2.
  const bool mode_ok = (ws_mode == 2 && wider_than_43()) || ws_xnum != ws_xden;
  const uint32_t key = packet_address_ok(packet) ? psx_gpu_packet_key(packet + 4) : 0;
  if (!mode_ok || key == 0 || !read_packet(packet, w, &n)) {
    ++s_hud_stats.tag_rejected;
    return;
  }
  store_anchor(ws_hud_anchor_tags, key, anchor, static_cast<uint32_t>(n), ws_content_hash(w, n));
  s_hud_stats.last_tag_frame = frame32();
}

void gpu_ws_tag_background_prim(uint32_t packet) {
  ++s_bg_stats.tag_calls;
  uint32_t w[12];
  int n = 0;
  const uint32_t key = packet_address_ok(packet) ? psx_gpu_packet_key(packet + 4) : 0;
  // The mask accepts polygons with the semi-transparency bit clear: 0x2C passes and 0x2E is
  // refused.
  if (ws_mode != 2 || !wider_than_43() || key == 0 || !read_packet(packet, w, &n) ||
      (w[0] & 0xE2000000u) != 0x20000000u) {
    ++s_bg_stats.tag_rejected;
    return;
  }
  store_anchor(ws_background_tags, key, 0, static_cast<uint32_t>(n), ws_content_hash(w, n));
  const uint32_t now = frame32();
  s_bg_stats.last_tag_frame = now;
  ws_background_tags_used = 1;
  ws_background_tag_frame = now;
}

void gpu_ws_tag_black_reveal_rect(uint32_t packet) {
  uint32_t w[12];
  int n = 0;
  const uint32_t key = packet_address_ok(packet) ? psx_gpu_packet_key(packet + 4) : 0;
  if (ws_mode != 2 || !wider_than_43() || key == 0 || !read_packet(packet, w, &n)) return;
  const uint32_t op = w[0] >> 24;
  // Opaque textured rectangles of variable size, with or without colour modulation.
  if (op != 0x64 && op != 0x65) return;
  store_anchor(ws_reveal_clear_tags, key, 0, static_cast<uint32_t>(n), ws_content_hash(w, n));
}

void gpu_ws_tag_repeat_rect(uint32_t packet, int period) {
  if (ws_mode != 2 || period < 1 || period > 4096 || !wider_than_43()) return;
  uint32_t w[12];
  int n = 0;
  const uint32_t key = packet_address_ok(packet) ? psx_gpu_packet_key(packet + 4) : 0;
  if (key == 0 || !read_packet(packet, w, &n)) return;
  const uint32_t op = w[0] >> 24;
  if ((op != 0x64 && op != 0x65) || n < 4) return;
  const uint32_t width = w[3] & 0xFFFF, height = w[3] >> 16;
  // The height must stay below 512, which is what the limit on the whole size word checks.
  if (width < 1 || width > 256 || height < 1 || w[3] >= 0x02000000u) return;
  // The texture columns must not run past the 256-wide page. With u at 200, a width of 56 is
  // accepted and 57 is refused.
  if ((w[2] & 0xFF) + width > 256) return;
  const uint32_t now = frame32();
  WsRepeatRectTag* e = store_slot(ws_repeat_rect_tags, WS_REPEAT_RECT_TAGS, key >> 2, 8, key, now,
                                  [](const WsRepeatRectTag& t) { return t.valid == 0; });
  e->valid = 1;
  e->addr = key;
  e->frame = now;
  e->period = period;
  e->words = static_cast<uint8_t>(n);
  e->hash = ws_content_hash(w, n);
}

void gpu_ws_tag_screen_mask_quad(uint32_t packet) {
  uint32_t w[12];
  int n = 0;
  const uint32_t key = packet_address_ok(packet) ? psx_gpu_packet_key(packet + 4) : 0;
  // Flat untextured quads have exactly five words: the command and four vertices.
  if (ws_mode != 2 || !wider_than_43() || key == 0 || !read_packet(packet, w, &n) || n != 5) return;
  const uint32_t op = w[0] >> 24;
  if (op != 0x28 && op != 0x2A) return;
  store_anchor(ws_screen_mask_tags, key, 0, 5, ws_content_hash(w, 5));
}

// Returns the scale for the caller to go on with. It comes back unchanged when the packet cannot
// be tagged, and as 1.0 when a suitable quad has a scale that is not finite or is below 1.
float gpu_ws_tag_radial_screen_mask_quad(uint32_t packet, float scale) {
  const uint32_t key = packet_address_ok(packet) ? psx_gpu_packet_key(packet + 4) : 0;
  if (ws_mode != 2 || !wider_than_43() || key == 0) return scale;
  uint32_t w[12];
  int n = 0;
  if (!read_packet(packet, w, &n)) return scale;
  const uint32_t op = w[0] >> 24;
  const bool quad5 = n == 5 && (op == 0x28 || op == 0x2A), quad8 = n == 8 && (op == 0x38 || op == 0x3A);
  if (!quad5 && !quad8) return scale;
  if (std::isnan(scale) || std::isinf(scale) || scale < 1.0f) return 1.0f;
  // Scales above 64 are handed back without storing a tag.
  if (scale > 64.0f) return scale;
  const uint32_t now = frame32();
  WsRadialMaskTag* e = store_slot(radial(), 256, key >> 2, 8, key, now,
                                  [](const WsRadialMaskTag& t) { return t.used == 0; });
  e->key = key;
  e->frame = now;
  e->used = 1;
  e->word_count = static_cast<uint32_t>(n);
  e->content_hash = ws_content_hash(w, n);
  e->scale = scale;
  return scale;
}

// The screen tag of a packet (null when refused): fields from word_count on
// cleared, then filled.
static WsTagEntry* tag_screen_packet(uint32_t packet, int anchor_x, int extent, int tile) {
  if (!packet_address_ok(packet) || ws_mode == 0) return nullptr;
  uint32_t w[12];
  int n = 0;
  if (!read_packet(packet, w, &n)) return nullptr;
  const uint32_t key = psx_gpu_packet_key(packet);
  if (key == 0) return nullptr;
  const uint32_t now = frame32();
  WsTagEntry* e = store_slot(tags(), 4096, key >> 2, 8, key, now, [](const WsTagEntry& t) { return t.key == 0; });
  // A reused slot may hold a stretch from another packet. Clearing it here leaves lo and hi at 0,
  // which ws_screen_tag_stretch reports as no stretch.
  std::memset(&e->word_count, 0, sizeof(WsTagEntry) - offsetof(WsTagEntry, word_count));
  e->key = key;
  e->frame = now;
  e->anchor_x = anchor_x;
  e->extent = extent;
  e->tile = tile;
  e->guarded = 1;
  e->word_count = static_cast<uint32_t>(n);
  e->content_hash = ws_content_hash(w, n);
  return e;
}

int ws_tag_screen_packet(uint32_t packet, int anchor_x, int extent, int tile) {
  return tag_screen_packet(packet, anchor_x, extent, tile) != nullptr ? 1 : 0;
}

void gpu_ws_tag_screen_prim(uint32_t packet, int anchor_x) { tag_screen_packet(packet, anchor_x, 0, 0); }

void gpu_ws_tag_tiled_strip(uint32_t packet, int anchor_x, int extent, int tile) {
  // The extent must hold at least one tile, and the limits are checked before the table is
  // touched, so a refused call leaves an earlier tag as it was.
  if (tile < 1 || tile > 256 || extent > 4096 || extent < tile) return;
  tag_screen_packet(packet, anchor_x, extent, tile);
}

void gpu_ws_tag_stretched_prim(uint32_t packet, int lo, int hi, int anchor_lo, int anchor_hi) {
  // An empty or reversed range is refused, so a stored stretch has hi above lo and can be told
  // from the cleared 0 and 0.
  if (hi <= lo) return;
  WsTagEntry* e = tag_screen_packet(packet, anchor_lo, 0, 0);
  if (e == nullptr) return;
  // Set after the helper returns, because it clears these fields.
  e->stretch_lo = lo;
  e->stretch_hi = hi;
  e->stretch_anchor_lo = anchor_lo;
  e->stretch_anchor_hi = anchor_hi;
}

static void tag_role(uint32_t packet, bool hud, int value) {
  const uint32_t key = psx_gpu_packet_key(packet);
  if (key == 0) return;
  const uint32_t now = frame32();
  WsPrimitiveRole* e = store_slot(roles(), 4096, key >> 2, 4, key, now, [](const WsPrimitiveRole& r) { return r.key == 0; });
  // A packet may get both roles in one frame, in either order, and keep both. If the slot held
  // another packet or an earlier frame, the role not being set now is cleared so that it cannot
  // carry over.
  if (e->key != key || e->frame != now) {
    if (hud) e->world = 0;
    else e->hud_sign = 0;
  }
  e->key = key;
  e->frame = now;
  if (hud) e->hud_sign = static_cast<int8_t>(sign_of(value));
  else e->world = value != 0 ? 1 : 0;
}

void gpu_ws_tag_hud_primitive(uint32_t packet, int sign) { tag_role(packet, true, sign); }
void gpu_ws_tag_world_primitive(uint32_t packet, int world) { tag_role(packet, false, world); }

// ---- Lookups ----

int ws_hud_anchor_lookup_result(const void* table, uint32_t key, int words, uint32_t frame, int* out) {
  // Returns 1 for a match, 0 when the key is absent, -1 when the tag is too old or from a later
  // frame, and -2 when the words differ. The first entry with the key decides. The hash is taken
  // from the GP0 buffer, so words must be the length of the command now held there.
  if (table == nullptr) return 0;
  const WsAnchorTag* t = static_cast<const WsAnchorTag*>(table);
  for (int i = 0; i < 8; ++i) {
    const WsAnchorTag& e = t[((key >> 2) + static_cast<uint32_t>(i)) & 0xFFF];
    if (!e.used || e.key != key) continue;
    if (frame < e.frame || frame - e.frame >= 3) return -1;
    if (e.word_count != static_cast<uint32_t>(words) || e.content_hash != current_guard_hash(words)) return -2;
    if (out != nullptr) *out = e.anchor;
    return 1;
  }
  return 0;
}

int ws_explicit_hud_anchor(int* anchor) {
  const uint32_t s = gp0_cmd_source_addr;
  // The length limits match what ws_hud_command_words can tag, so longer commands are not looked
  // up at all.
  if (s == 0xFFFFFFFFu || gp0_words_needed < 1 || gp0_words_needed > 12 || (s & 3) != 0) return 0;
  const uint32_t a = s & 0x1FFFFFFFu;
  if (a >= g_psx_ram_size && !psx_mod_gpu_dma_memory_contains(s, 4)) return 0;
  const uint32_t now = frame32();
  const int r = ws_hud_anchor_lookup_result(ws_hud_anchor_tags, psx_gpu_packet_key(s), gp0_words_needed, now, anchor);
  if (r == 1) {
    ++s_hud_stats.hit;
    s_hud_stats.last_hit_frame = now;
    return 1;
  }
  // Misses are split by cause in the statistics: a mismatch means the game rewrote the packet
  // after tagging, a stale entry that it stopped tagging it.
  if (r == -2) ++s_hud_stats.guard_mismatch;
  if (r == -1) ++s_hud_stats.stale;
  return 0;
}

int psx_ws_prim_is_tagged(void) { return tagged_slot() != nullptr ? 1 : 0; }

namespace {

// The guarded, fresh screen tag of the current command (same words, same
// content hash) while scaled widescreen squashes the picture; null when none.
const WsTagEntry* guarded_screen_tag() {
  if (ws_mode != 1 || ws_xnum == ws_xden || gpu_ws_present_native_43() || gp0_cmd_source_addr == 0xFFFFFFFFu) {
    return nullptr;
  }
  const uint32_t key = header_key();
  if (key == 0) return nullptr;
  const uint32_t now = frame32();
  // Hashed once before the loop, as the current command is the same for each slot tried.
  const uint64_t h = current_guard_hash(gp0_words_needed);
  for (int i = 0; i < 8; ++i) {
    const WsTagEntry& e = tags()[((key >> 2) + static_cast<uint32_t>(i)) & 0xFFF];
    if (e.key != key || !e.guarded || !fresh(e.frame, now)) continue;
    if (e.word_count != static_cast<uint32_t>(gp0_words_needed) || e.content_hash != h) continue;
    return &e;
  }
  return nullptr;
}

}  // namespace

// Any guarded tag answers here, including one with no tiling; period and tile_width then come back
// as 0. For a strip, period receives the extent it was tagged with.
int ws_screen_tag(int* anchor, int* period, int* tile_width) {
  const WsTagEntry* e = guarded_screen_tag();
  if (e == nullptr) return 0;
  if (anchor) *anchor = e->anchor_x;
  if (period) *period = e->extent;
  if (tile_width) *tile_width = e->tile;
  return 1;
}

int ws_screen_tag_stretch(int* lo, int* hi, int* anchor_lo, int* anchor_hi) {
  const WsTagEntry* e = guarded_screen_tag();
  // Also returns 1 for a tag without a stretch, with all four values 0, so callers have to look at
  // lo and hi.
  if (e == nullptr) return 0;
  if (lo) *lo = e->stretch_lo;
  if (hi) *hi = e->stretch_hi;
  if (anchor_lo) *anchor_lo = e->stretch_anchor_lo;
  if (anchor_hi) *anchor_hi = e->stretch_anchor_hi;
  return 1;
}

int ws_radial_tag_scale(float* scale) {
  if (gp0_cmd_source_addr == 0xFFFFFFFFu) return 0;
  const uint32_t key = word_key();
  if (key == 0) return 0;
  const uint32_t now = frame32();
  for (int i = 0; i < 8; ++i) {
    const WsRadialMaskTag& e = radial()[((key >> 2) + static_cast<uint32_t>(i)) & 0xFF];
    if (!e.used || e.key != key) continue;
    // A matching key that is too old, or whose words have changed, ends the search: the packet is
    // then treated as untagged.
    if (now < e.frame || now - e.frame > 2) return 0;
    if (e.word_count != static_cast<uint32_t>(gp0_words_needed) || e.content_hash != current_guard_hash(gp0_words_needed))
      return 0;
    if (scale) *scale = e.scale;
    return 1;
  }
  return 0;
}

int ws_tagged_anchor(int* anchor) {
  if (ws_xnum == ws_xden || gpu_ws_present_native_43() || gp0_cmd_source_addr == 0xFFFFFFFFu) return 0;
  int explicit_anchor = 0;
  // An explicit HUD anchor takes precedence over a screen or sprite tag, so this reports no anchor
  // and leaves the command to that path. The check also updates the HUD hit statistics.
  if (ws_explicit_hud_anchor(&explicit_anchor)) return 0;
  const WsTagEntry* e = tagged_slot();
  if (e == nullptr) return 0;
  if (anchor) *anchor = e->anchor_x;
  return 1;
}

int ws_tagged_world_primitive(void) {
  const uint32_t key = header_key();
  if (key == 0) return 0;
  const uint32_t now = frame32();
  // Four probes, the same window tag_role stores into; the two must change together.
  for (int i = 0; i < 4; ++i) {
    const WsPrimitiveRole& r = roles()[((key >> 2) + static_cast<uint32_t>(i)) & 0xFFF];
    if (r.key == key && fresh(r.frame, now)) return r.world;
  }
  return 0;
}

int ws_hud_primitive_sign(void) {
  const uint32_t key = header_key();
  if (key == 0) return 0;
  const uint32_t now = frame32();
  for (int i = 0; i < 4; ++i) {
    const WsPrimitiveRole& r = roles()[((key >> 2) + static_cast<uint32_t>(i)) & 0xFFF];
    // A packet with a world role alone is found here too and yields 0, the same as no role.
    if (r.key == key && fresh(r.frame, now)) return r.hud_sign;
  }
  return 0;
}

void ws_bg_phase_note(uint32_t opcode) {
  const uint32_t now = frame32();
  // The first command noted in a frame reopens the backdrop phase.
  if (s_bg_phase_frame != now) {
    s_bg_phase_frame = now;
    s_bg_phase_over = 0;
  }
  // The first shaded polygon ends the backdrop phase for the rest of the frame, as it is taken for
  // the start of the 3D scene.
  if (opcode >= 0x30 && opcode <= 0x3F) {
    s_bg_phase_over = 1;
    ws_last_3d_stamp = now;
  }
}

// Decides whether the current command is backdrop: 0 for no, 1 for yes, 2 for a textured polygon
// under the textured-edges switch. The tests run in order of authority: explicit background tags,
// the debug matcher, the world role, the switches, and last the sprite and screen tags.
int psx_ws_prim_in_backdrop(void) {
  const uint32_t now = frame32();
  const uint32_t s = gp0_cmd_source_addr;
  if (background_live(now) && s != 0xFFFFFFFFu && gp0_words_needed >= 1 && gp0_words_needed <= 12 &&
      (s & 0x1FFFFFFFu) < 0x200000u && (s & 3) == 0) {
    // Looked up by the plain physical address, which the checks above limit to aligned words in
    // the first 2 MB.
    const int r = ws_hud_anchor_lookup_result(ws_background_tags, s & 0x1FFFFFFFu, gp0_words_needed, now, nullptr);
    if (r == 1) {
      ++s_bg_stats.hit;
      s_bg_stats.last_hit_frame = now;
      return 1;
    }
    if (r == -2) ++s_bg_stats.guard_mismatch;
    if (r == -1) ++s_bg_stats.stale;
  }
  if (s != 0xFFFFFFFFu) {
    if (s_bdg_src_frame != now) {
      s_bdg_src_frame = now;
      g_bdg_src_hi = 0;
      g_bdg_src_lo = s;
    } else {
      if (s < g_bdg_src_lo) g_bdg_src_lo = s;
      if (s > g_bdg_src_hi) g_bdg_src_hi = s;
    }
  }
  const uint32_t w0 = gp0_cmd_buf[0];
  const bool textured_poly = (w0 & 0xE4000000u) == 0x24000000u;
  // While a debug mode is set its verdict is final, and the world role, switches and phase are not
  // consulted. Matches are counted for the per-frame snapshot.
  if (g_dbg_mode != 0) {
    const bool textured = textured_poly || (w0 & 0xFC000000u) == 0x64000000u;
    const bool tagged = psx_ws_prim_is_tagged() != 0;
    const uint32_t a = s & 0x1FFFFFFFu;
    bool match = false;
    switch (g_dbg_mode) {
      case 1: match = g_dbg_lo < g_dbg_hi && g_dbg_lo <= a && a <= g_dbg_hi; break;
      case 2: match = textured && (gp0_cmd_buf[2] >> 16) == g_dbg_clut; break;
      case 3: match = textured && ((gp0_cmd_buf[4] >> 16) & 0x1FF) == (g_dbg_clut & 0x1FFu); break;
      case 4: match = tagged; break;
      case 5: match = textured && !tagged; break;
      case 6: match = textured; break;
      case 7: match = true; break;
      case 8: match = !textured; break;
      default: return 0;
    }
    if (!match) return 0;
    ++s_dbg_match_n;
    if (tagged) ++s_dbg_match_tagged;
    return 1;
  }
  // A packet the game marked as world is never backdrop by the guesses that follow.
  if (ws_tagged_world_primitive()) return 0;
  if (s_nw_textured_edges && textured_poly) return 2;
  const bool new_frame = s_bg_phase_frame != now;
  // With the phase switch on, everything drawn before the first shaded polygon of the frame counts
  // as backdrop, tagged or not.
  if (s_nw_phase_backdrop && (new_frame || !s_bg_phase_over)) {
    if (new_frame) {
      s_bg_phase_frame = now;
      s_bg_phase_over = 0;
    }
    return 1;
  }
  if (new_frame) {
    s_bg_phase_frame = now;
    s_bg_phase_over = 0;
  }
  // Without the phase switch, a command before the first shaded polygon still needs a tag to count
  // as backdrop.
  if (s_bg_phase_over) return 0;
  return psx_ws_prim_is_tagged();
}

int gpu_ws_background_stretch_active(void) { return background_live(frame32()) ? 1 : 0; }

int gpu_ws_background_requires_full_composite(void) {
  // Unlike the stretch test above, this ignores the age of the last tag, so it does not flip back
  // and forth when a game skips tagging for a few frames.
  return ws_background_tags_used && ws_mode == 2 && wider_than_43() ? 1 : 0;
}

void gpu_ws_get_tag_stats(WsTagStats* hud, WsTagStats* background) {
  if (hud) *hud = s_hud_stats;
  if (background) *background = s_bg_stats;
}

// Publishes the debug match counts and restarts them. It is meant for one call per frame: a second
// call straight after would publish zeros.
uint32_t psx_ws_dbg_gate_frame_snapshot(void) {
  g_dbg_match_n = s_dbg_match_n;
  g_dbg_match_tagged = s_dbg_match_tagged;
  s_dbg_match_n = s_dbg_match_tagged = 0;
  return g_dbg_match_tagged;
}

// In a split layout the width is that of one viewport, not of the whole display.
int gpu_ws_display_width(void) {
  int x = 0, half = 0;
  if (ws_local_viewport_layout(&x, &half, nullptr, nullptr)) return half;
  return display_width();
}

// ---- Switches ----

void gpu_ws_set_nw_phase_backdrop(int on) { s_nw_phase_backdrop = on ? 1 : 0; }
void gpu_ws_set_nw_backdrop(int on) { s_nw_backdrop = on ? 1 : 0; }
void gpu_ws_set_nw_flat_backdrop(int on) { s_nw_flat_backdrop = on ? 1 : 0; }
int gpu_ws_nw_flat_backdrop_enabled(void) { return s_nw_flat_backdrop; }
int gpu_ws_nw_backdrop_enabled(void) { return s_nw_backdrop; }
void gpu_ws_set_nw_hud_corners(int on) { s_nw_hud_corners = on ? 1 : 0; }
int gpu_ws_nw_hud_corners(void) { return s_nw_hud_corners; }
// The percentage is stored even when the switch is turned off, and the getter reports both.
void gpu_ws_set_nw_textured_edges(int on, int scale_percent) {
  s_nw_textured_edges = on ? 1 : 0;
  s_tex_edge_pct = scale_percent;
}
int gpu_ws_nw_textured_edges(int* scale_percent) {
  if (scale_percent) *scale_percent = s_tex_edge_pct;
  return s_nw_textured_edges;
}
void gpu_ws_set_nw_hud_tag_rects(int on) { s_nw_hud_tag_rects = on ? 1 : 0; }
int gpu_ws_nw_hud_tag_rects(void) { return s_nw_hud_tag_rects; }
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi) {
  // Both ends are reduced to physical addresses, so a range given through any memory segment
  // compares the same.
  ws_nw_left_hud_packet_lo = lo & 0x1FFFFFFFu;
  ws_nw_left_hud_packet_hi = hi & 0x1FFFFFFFu;
}

}  // extern "C"
