// The game's HD sprites. The game decodes sprite graphics into a staging
// buffer in guest RAM and sends them to VRAM together when it flushes. This
// plugin records each sprite block as it is decoded and, after the game's
// own flush, uploads every block again by itself, so that the HD-texture
// replacement, which keys replacements by the upload that filled VRAM, sees
// one upload per sprite block.
#include <cstring>

#include "mods/korvalen_memory_map.h"
#include "mods/mod_plugin_host.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"

namespace {

using namespace korvalen;

// Keeps a list of decoded sprite blocks between two flushes. decode runs at a module's signature
// instruction and works out, from the registers and stack at that moment, where the block lies in
// staging and where it belongs in VRAM. flush takes over the module's flush routine: it runs the
// original first, then uploads the listed blocks one at a time and empties the list. s_owner ties
// the list to one overlay module, so blocks of one module are not uploaded by the flush of
// another.
constexpr int kT1 = 9, kS1 = 17, kGp = 28, kSp = 29, kS8 = 30, kRa = 31;
constexpr uint32_t kMaxBlocks = 256;
constexpr uint32_t kRingSize = 64;
constexpr uint32_t kSpriteDrawerReturnWord = 0x00401821u;  // the instruction after the drawer's decode call
constexpr uint32_t kEffectFlag = 1u << 2;
constexpr uint32_t kPreUploadRoutine = 0x800189E8u;

// source is a guest address in the staging buffer; x and y are the VRAM position in 16-bit units.
// The width is in bytes, so the upload halves it.
struct Block {
  uint32_t source;
  uint16_t x, y;
  uint8_t width;   // bytes per row
  uint8_t height;  // rows
};

// The last 64 objects drawn without the effect flag. When the ring is full the oldest entry is
// overwritten.
uint32_t s_opaque[kRingSize];
uint32_t s_opaque_next = 0;
uint32_t s_count = 0;
const Module* s_owner = nullptr;
bool s_in_flush = false;
bool s_effects_hd = true;
Block s_blocks[kMaxBlocks];
// 1024 bytes hold the largest block, 32 bytes by 32 rows.
uint8_t s_pixels[kMaxBlocks][1024];

// Drops the segment bits, so 0x8003FD90 and 0x0003FD90 compare equal.
uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }

bool in_opaque_ring(uint32_t object) {
  for (uint32_t o : s_opaque) {
    if (o == object) return true;
  }
  return false;
}

void hd_sprites_activate() {
  std::memset(s_opaque, 0, sizeof s_opaque);
  s_opaque_next = 0;
  s_count = 0;
  s_owner = nullptr;
  s_in_flush = false;
  const ModPluginHost& h = g_mod_plugin_host;
  char value[16];
  s_effects_hd = true;
  if (h.option("effects", value, sizeof value) != 0) s_effects_hd = mod_option_is_true(value);
  // A missing option counts as on for replacements but as off for dump, hence the opposite tests.
  const bool replacements = h.option("replacements", value, sizeof value) == 0 || mod_option_is_true(value);
  const bool dump = h.option("dump", value, sizeof value) != 0 && mod_option_is_true(value);
  h.set_hd_texture_pack("pack", replacements ? 1 : 0, dump ? 1 : 0);
}

// The list describes staging memory from before the state was loaded, so it is dropped. The ring
// of opaque objects is kept.
void hd_sprites_restored() {
  s_count = 0;
  s_owner = nullptr;
  s_in_flush = false;
}

void decode(CPUState* cpu, uint32_t pc) {
  const Module* row = nullptr;
  for (const Module& m : k_modules) {
    if (phys(m.signature_address) == phys(pc)) row = &m;
  }
  if (row == nullptr) return;
  psx_mod_counter_add("korvalen.hd-sprites.decode", 1);
  // The first decode of another module starts a new list. Only a list that continues can be full,
  // and a block beyond the 256th is not recorded.
  if (row != s_owner) {
    s_count = 0;
    s_owner = row;
  } else if (s_count >= kMaxBlocks) {
    psx_mod_counter_add("korvalen.hd-sprites.overflow", 1);
    return;
  }
  const uint32_t sp = cpu->gpr[kSp];
  const uint32_t caller = psx_mod_read_word(sp + 100);
  // The sprite drawer is recognised by the instruction at the return address, not by the address
  // itself, which need not be the same in each module.
  if (psx_mod_read_word(caller) == kSpriteDrawerReturnWord) {
    const uint32_t object = psx_mod_read_word(sp + 64);
    const bool seen = in_opaque_ring(object);
    // An object seen without the flag is remembered, so when it later carries the flag it is taken
    // as a flash and still recorded. A flagged object not in the ring is an effect, recorded only
    // while s_effects_hd is set.
    if ((psx_mod_read_word(object + 84) & kEffectFlag) == 0) {
      if (!seen) {
        s_opaque[s_opaque_next] = object;
        s_opaque_next = (s_opaque_next + 1) % kRingSize;
      }
    } else if (!seen && !s_effects_hd) {
      psx_mod_counter_add("korvalen.hd-sprites.effect_native", 1);
      return;
    } else {
      psx_mod_counter_add(seen ? "korvalen.hd-sprites.flash_hd" : "korvalen.hd-sprites.effect_hd", 1);
    }
  }
  const uint32_t t1 = cpu->gpr[kT1];
  const uint32_t s1 = cpu->gpr[kS1];
  const uint32_t p = psx_mod_read_half(row->sprite_vram_table + 2 * t1);
  const uint32_t base = psx_mod_read_word(cpu->gpr[kGp] + row->staging_gp_offset);
  const uint8_t z = psx_mod_read_byte(cpu->gpr[kS8]);
  Block& b = s_blocks[s_count++];
  // A staging page is 1024 bytes, 32 per row; bit 0 of s1 picks the right half and bit 1 the lower
  // half. With t1 = 2 and s1 = 3 the source is base + 2048 + 512 + 16. With p = 0x0043 the page is
  // at 832,96, so the block goes to 840,112.
  b.source = base + 1024 * t1 + 512 * ((s1 >> 1) & 1) + 16 * (s1 & 1);
  b.x = uint16_t((p & 0xFFF0u) + 8 * (s1 & 1) + 768);
  b.y = uint16_t(32 * (p & 0xFu) + 16 * ((s1 >> 1) & 1));
  // Two bits each for width and height, in steps of 8: z = 5 gives 16 bytes by 16 rows, z = 15
  // gives 32 by 32.
  b.width = uint8_t(8 + 8 * (z & 3));
  b.height = uint8_t(8 + 8 * ((z >> 2) & 3));
}

void flush(CPUState* cpu, uint32_t pc) {
  // The call_guest below enters the same routine and so this hook again; the flag lets that inner
  // call pass.
  if (s_in_flush) return;
  const Module* row = nullptr;
  for (const Module& m : k_modules) {
    // The modules share one code region, so a matching address is not enough: the code words and
    // the signature must also be there.
    if (phys(m.flush_routine) == phys(pc) && psx_mod_read_word(m.flush_routine) == m.flush_first_word &&
        psx_mod_read_word(m.flush_check_address) == kFlushCheckWord && module_loaded(m)) {
      row = &m;
    }
  }
  if (row == nullptr) {
    psx_mod_counter_add("korvalen.hd-sprites.foreign_code", 1);
    return;
  }
  const ModPluginHost& h = g_mod_plugin_host;
  psx_mod_counter_add("korvalen.hd-sprites.flush", 1);
  const uint32_t ra = cpu->gpr[kRa];
  s_in_flush = true;
  h.call_guest(cpu, row->flush_routine, ra, 0, 0, 0, 0);
  s_in_flush = false;
  if (s_count > 0 && s_owner == row) {
    h.call_guest(cpu, kPreUploadRoutine, ra, 0, 0, 0, 0);
    const uint32_t staging = psx_mod_read_word(cpu->gpr[kGp] + row->staging_gp_offset);
    // Every block is copied out before the first upload, because the uploads reuse the start of
    // the staging buffer and would overwrite blocks not yet read. Rows are 32 bytes apart in
    // staging but packed tightly in s_pixels.
    for (uint32_t i = 0; i < s_count; ++i) {
      const Block& b = s_blocks[i];
      for (uint32_t r = 0; r < b.height; ++r) {
        for (uint32_t c = 0; c < b.width; ++c) s_pixels[i][r * b.width + c] = psx_mod_read_byte(b.source + 32 * r + c);
      }
    }
    for (uint32_t i = 0; i < s_count; ++i) {
      const Block& b = s_blocks[i];
      const uint32_t bytes = uint32_t(b.width) * b.height;
      if (h.host_write_ram(staging, s_pixels[i], bytes) == 0 ||
          h.load_image(b.x, b.y, b.width / 2u, b.height, staging) == 0) {
        psx_mod_counter_add("korvalen.hd-sprites.upload_failed", 1);
      }
    }
    psx_mod_counter_add("korvalen.hd-sprites.blocks", s_count);
  }
  // Also drops blocks that belonged to another module. finish_function is called only on this
  // path, where the routine has already run; the early returns above have not run it.
  s_count = 0;
  h.finish_function(cpu);
}

}  // namespace

extern "C" void korvalen_register_hd_sprites(void) {
  const char* id = "korvalen.hd-sprites";
  psx_mod_register_activation_plugin(id, hd_sprites_activate);
  psx_mod_register_savestate_plugin(id, hd_sprites_restored);
  for (const Module& m : k_modules) {
    // The decode hook is registered with its instruction word. The entry hook takes only an
    // address, which is why flush checks the code itself.
    psx_mod_register_instruction_plugin(id, m.signature_address, m.signature_word, decode);
    psx_mod_register_function_entry_plugin(id, m.flush_routine, flush);
  }
}

namespace {
const bool s_registered = (korvalen_register_hd_sprites(), true);
}  // namespace
