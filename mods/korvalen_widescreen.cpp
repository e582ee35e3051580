// The game's widescreen mod. The host widens geometry and culling in
// general; this plugin fixes the places where the game itself draws only
// 320 pixels' worth: the display aspect from its option, a 4:3 title
// screen, HUD sprites anchored to the screen edges, extra backdrop columns,
// side copies of panorama backgrounds and one wider arena level. Every hook
// checks that its code is present and does nothing while the widescreen
// view adds no margin.
#include <cstdlib>

#include "mods/korvalen_memory_map.h"
#include "mods/mod_plugin_host.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"

namespace {

using namespace korvalen;

// Corrects the game's drawing by changing guest registers and stack words at chosen instructions,
// or by calling a guest routine again with other arguments. The backdrop, panorama and arena hooks
// take their cue from view_x_margin and leave the game alone when it is not positive.
// widescreen_vblank works on the host's aspect instead and remembers the player's ratio while the
// title is held at 4:3. The panorama hook also keeps state between calls, since one part of a
// picture decides how the next is repeated.
constexpr int kV0 = 2, kA0 = 4, kA1 = 5, kA2 = 6, kA3 = 7, kT5 = 13, kS0 = 16, kS3 = 19, kS7 = 23, kSp = 29,
              kRa = 31;

// One HUD site per engine module: the store that queues a HUD primitive, the
// code check, the window of callers and the callers anchored to the right.
struct HudSite {
  const Module* module;
  uint32_t hook;
  uint32_t check_address;
  uint32_t check_word;
  uint32_t window_start;
  uint32_t window_end;  // exclusive
  // Distances from window_start to the return address: 1068 in the first row stands for
  // 0x80049568.
  uint32_t right_offsets[4];  // 0: empty slot
};
constexpr HudSite k_helpers[2] = {
    {&kEngine1, 0x8004A064u, 0x80049FFCu, 0x0C005F43u, 0x8004913Cu, 0x80049FB0u, {1068, 1184, 1372, 3288}},
    {&kEngine3, 0x80046E18u, 0x80046DB0u, 0x0C005F43u, 0x800465C4u, 0x80046D64u, {936, 976, 1164, 0}},
};

// Panorama routines: entry and two code checks.
constexpr uint32_t kPanoramaCheck1 = 0x0C00600Eu;
constexpr uint32_t kPanoramaCheck2 = 0x34020064u;
// Per row the entry address, then the addresses that must hold kPanoramaCheck1 and
// kPanoramaCheck2.
constexpr uint32_t k_panoramas[3][3] = {
    {0x800688D8u, 0x8006892Cu, 0x80068960u},
    {0x800687B0u, 0x80068804u, 0x80068838u},
    {0x800753A8u, 0x800753FCu, 0x80075430u},
};

// True while the 4:3 aspect is this plugin's doing; s_player_num and s_player_den then hold the
// ratio to go back to.
bool s_clamped = false;
uint8_t s_clamp_num = 0, s_clamp_den = 0;
int32_t s_player_num = 0, s_player_den = 0;
bool s_in_panorama = false;
// Two stack arguments and the entry address of the last part drawn with a width other than 256. A
// function of 0 means none is waiting.
uint32_t s_side_v = 0, s_side_page = 0, s_side_func = 0;

uint32_t reg(const CPUState* cpu, int r) { return cpu->gpr[r]; }
uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }

// ---- Aspect and the title clamp ----

void widescreen_activate() {
  uint32_t num = 0, den = 0;
  char aspect[8];
  if (g_mod_plugin_host.option("aspect", aspect, sizeof aspect) != 0) {
    // strtoul stops at the colon, so "21:9" gives 21 here and 9 from the text after it.
    num = uint32_t(std::strtoul(aspect, nullptr, 10));
    for (const char* p = aspect; *p != '\0'; ++p) {
      if (*p == ':') {
        den = uint32_t(std::strtoul(p + 1, nullptr, 10));
        break;
      }
    }
  }
  // A missing option, a text without a colon, a zero or a number too large for int32_t all end up
  // as 16:9.
  if (int32_t(num) <= 0 || int32_t(den) <= 0) num = 16, den = 9;
  if (g_mod_plugin_host.set_fixed_display_aspect(num, den) == 0) {
    psx_mod_counter_add("korvalen.widescreen.aspect_refused", 1);
  }
}

// Cross-multiplied to avoid fractions: 16:9 gives 48 > 36, while 4:3 gives 12 > 12 and is not
// wider.
bool wider_than_4_3(int64_t num, int64_t den) { return num * 3 > den * 4; }

void widescreen_vblank() {
  const ModPluginHost& h = g_mod_plugin_host;
  const bool title = module_loaded(kTitle) && !module_loaded(kEngine1) && !module_loaded(kEngine3);
  uint32_t cn = 0, cd = 0;
  h.get_display_aspect(&cn, &cd);
  // While the aspect is still 4:3, it stays so as long as the title is up; afterwards the player's
  // ratio is set again, and a refused call is retried on the next VBlank because s_clamped stays
  // true. Any other aspect was set elsewhere in the meantime: it becomes the player's new ratio,
  // and the code below may clamp it at once.
  if (s_clamped) {
    if (cn == 4 && cd == 3) {
      if (title && s_player_den != 0 && wider_than_4_3(s_player_num, s_player_den)) return;
      if (h.set_display_aspect_live(s_player_num, s_player_den) != 0) s_clamped = false;
      return;
    }
    s_player_num = int32_t(cn);
    s_player_den = int32_t(cd);
    s_clamped = false;
  }
  if (!title || cd == 0) return;
  if (!wider_than_4_3(cn, cd)) return;
  s_player_num = int32_t(cn);
  s_player_den = int32_t(cd);
  // s_clamped is set only when the host accepts; after a refusal the next VBlank tries again.
  if (h.set_display_aspect_live(4 * 1, 3 * 1) != 0) {
    s_clamped = true;
    s_clamp_num = 1;
    s_clamp_den = 1;
    psx_mod_counter_add("korvalen.widescreen.title_4_3", 1);
  }
}

// ---- HUD anchors ----

void hud_anchor(CPUState* cpu, uint32_t pc) {
  for (const HudSite& site : k_helpers) {
    if (phys(site.hook) != phys(pc)) continue;
    // Overlay modules share these addresses, so the check word shows whether the expected code is
    // loaded.
    if (psx_mod_read_word(site.check_address) != site.check_word) return;
    // The return address saved on the stack tells which HUD part is being drawn. Callers outside
    // the window are left unanchored.
    const uint32_t ra = psx_mod_read_word(reg(cpu, kSp) + 44);
    if (ra < site.window_start || ra >= site.window_end) return;
    // Callers in the window get -1 unless their offset is listed. Zero slots are skipped, or a
    // caller exactly at window_start would match them.
    int anchor = -1;
    for (uint32_t off : site.right_offsets) {
      if (off != 0 && ra - site.window_start == off) anchor = 1;
    }
    g_mod_plugin_host.anchor_hud_primitive(reg(cpu, kS0), anchor);
    psx_mod_counter_add("korvalen.widescreen.hud_anchor", 1);
    return;
  }
}

// ---- Backdrop columns (two copies of one routine) ----

void backdrop(CPUState* cpu, uint32_t pc) {
  const int margin = g_mod_plugin_host.view_x_margin();
  if (margin <= 0) return;
  // Extra 16-pixel columns per side, rounded up, plus one: a margin of 53 gives 4 + 1 = 5. The
  // column total y is then 21 + 2 * 5 = 31.
  const uint32_t x = (uint32_t(margin) + 15u) / 16u + 1u;
  const int32_t y = int32_t(21 + 2 * x);
  // One column count serves all the steps, which must agree: the start moves by x columns, the
  // first column index moves back by x, and both loop tests run to y.
  switch (phys(pc)) {
    case 0x3D3C4u:
    case 0x3C290u:
      cpu->gpr[kS7] += 16u * x;
      break;
    case 0x3D434u:
    case 0x3C300u: {
      const int32_t s3 = int32_t(reg(cpu, kS3));
      if (s3 > 0) {
        // The % operator keeps the sign of the dividend, so a negative result is moved back into
        // range: s7 = 2, x = 5, s3 = 16 gives -3, then 13. The s3 > 0 test also rules out a
        // division by zero.
        int64_t v = (int64_t(int32_t(reg(cpu, kS7))) - int64_t(x)) % s3;
        if (v < 0) v += s3;
        cpu->gpr[kS7] = uint32_t(v);
      }
      break;
    }
    case 0x3D4C0u:
    case 0x3C38Cu:
      // Replaces the result of the game's own comparison, which is tied to the unwidened column
      // count.
      cpu->gpr[kV0] = int32_t(reg(cpu, kT5)) < y ? 1u : 0u;
      break;
    case 0x3D608u:
    case 0x3C4D4u:
      cpu->gpr[kV0] = int32_t(reg(cpu, kT5)) < y ? 1u : 0u;
      psx_mod_counter_add("korvalen.widescreen.backdrop_cols", 1);
      break;
    default:
      break;
  }
}

// ---- Panorama side copies ----

void panorama_pair(CPUState* cpu, uint32_t fn, uint32_t ra, uint32_t a0, uint32_t a1, uint32_t a3, uint32_t dist) {
  s_in_panorama = true;
  g_mod_plugin_host.call_guest(cpu, fn, ra, a0 - dist, a1, 256, a3);
  g_mod_plugin_host.call_guest(cpu, fn, ra, a0 + dist, a1, 256, a3);
  s_in_panorama = false;
}

void panorama(CPUState* cpu, uint32_t pc) {
  if (s_in_panorama || g_mod_plugin_host.view_x_margin() <= 0) return;
  const uint32_t* row = nullptr;
  for (const auto& r : k_panoramas) {
    if (phys(r[0]) == phys(pc) && psx_mod_read_word(r[1]) == kPanoramaCheck1 &&
        psx_mod_read_word(r[2]) == kPanoramaCheck2) {
      row = r;
      break;
    }
  }
  if (row == nullptr) return;
  const uint32_t sp = reg(cpu, kSp);
  // A part of another width gets no copies itself. Its arguments are kept for the next 256-wide
  // call of the same routine.
  if (reg(cpu, kA2) != 256) {
    s_side_v = psx_mod_read_word(sp + 20);
    s_side_page = psx_mod_read_word(sp + 24);
    s_side_func = row[0];
    return;
  }
  // The guest calls are free to change the argument registers, so the values are saved here and
  // put back at the end for the game's own draw, which follows this hook.
  const uint32_t ra = reg(cpu, kRa), a0 = reg(cpu, kA0), a1 = reg(cpu, kA1), a3 = reg(cpu, kA3);
  const uint32_t st16 = psx_mod_read_word(sp + 16), st20 = psx_mod_read_word(sp + 20),
                 st24 = psx_mod_read_word(sp + 24);
  // With no differing part waiting, the picture repeats every 256 pixels and one pair is enough.
  // Otherwise, with a0 = 0, the remembered half goes to -256 and 256, and the current half to -512
  // and 512.
  if (s_side_func != row[0] || (st20 == s_side_v && st24 == s_side_page)) {
    panorama_pair(cpu, row[0], ra, a0, a1, a3, 256);
    s_side_func = 0;
  } else {
    // The routine just drew another part with other texture coordinates:
    // the panorama is 512 pixels wide, so both halves go to each side.
    psx_mod_write_word(sp + 16, 0);
    psx_mod_write_word(sp + 20, s_side_v);
    psx_mod_write_word(sp + 24, s_side_page);
    psx_mod_counter_add("korvalen.widescreen.panorama_512", 1);
    panorama_pair(cpu, row[0], ra, a0, a1, a3, 256);
    s_side_func = 0;
    // The game's arguments must be back before the second pair, which draws the current half, and
    // before the routine's own draw.
    psx_mod_write_word(sp + 16, st16);
    psx_mod_write_word(sp + 20, st20);
    psx_mod_write_word(sp + 24, st24);
    panorama_pair(cpu, row[0], ra, a0, a1, a3, 512);
  }
  cpu->gpr[kA0] = a0;
  cpu->gpr[kA1] = a1;
  cpu->gpr[kA2] = 256;
  cpu->gpr[kA3] = a3;
  psx_mod_counter_add("korvalen.widescreen.panorama", 1);
}

// ---- The arena level under ENGINE1 ----

bool arena_active() {
  return g_mod_plugin_host.view_x_margin() > 0 && module_loaded(kEngine1) &&
         psx_mod_read_byte(kLevelByte) == kArenaLevel;
}

// Raises the count from 32 to 44, and only when it is exactly 32, so other values pass through
// unchanged.
void arena_count(CPUState* cpu, uint32_t) {
  if (arena_active() && reg(cpu, kV0) == 32) cpu->gpr[kV0] = 44;
}

void arena_start(CPUState* cpu, uint32_t) {
  // Six is half of the 12 added by arena_count, so the wider area grows equally on both sides.
  if (arena_active()) cpu->gpr[kV0] -= 6;
}

}  // namespace

extern "C" void korvalen_register_widescreen(void) {
  const char* id = "korvalen.widescreen";
  psx_mod_register_vblank_plugin(id, widescreen_vblank);
  psx_mod_register_activation_plugin(id, widescreen_activate);
  psx_mod_register_instruction_plugin(id, 0x8004A064u, 0xAE040000u, hud_anchor);
  psx_mod_register_instruction_plugin(id, 0x80046E18u, 0xAE040000u, hud_anchor);
  // The eight backdrop hooks are the same four steps in two copies of the routine; their addresses
  // must match the cases in backdrop, which ignores others.
  psx_mod_register_instruction_plugin(id, 0x8003D3C4u, 0xAFB70020u, backdrop);
  psx_mod_register_instruction_plugin(id, 0x8003D434u, 0xAFB70008u, backdrop);
  psx_mod_register_instruction_plugin(id, 0x8003D4C0u, 0x10400007u, backdrop);
  psx_mod_register_instruction_plugin(id, 0x8003D608u, 0x1440FF9Cu, backdrop);
  psx_mod_register_instruction_plugin(id, 0x8003C290u, 0xAFB70020u, backdrop);
  psx_mod_register_instruction_plugin(id, 0x8003C300u, 0xAFB70008u, backdrop);
  psx_mod_register_instruction_plugin(id, 0x8003C38Cu, 0x10400007u, backdrop);
  psx_mod_register_instruction_plugin(id, 0x8003C4D4u, 0x1440FF9Cu, backdrop);
  // Entry hooks are registered without a code word, so panorama tests two words of the routine
  // itself.
  for (const auto& r : k_panoramas) psx_mod_register_function_entry_plugin(id, r[0], panorama);
  psx_mod_register_instruction_plugin(id, 0x80045520u, 0xAFA2001Cu, arena_count);
  psx_mod_register_instruction_plugin(id, 0x800455D0u, 0xAFA20010u, arena_start);
  psx_mod_register_instruction_plugin(id, 0x800455DCu, 0xAFA20014u, arena_start);
}

namespace {
const bool s_registered = (korvalen_register_widescreen(), true);
}  // namespace
