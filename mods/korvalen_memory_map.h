// The game's memory map as its own mods use it (PAL release, KSEG0
// addresses): the three overlay modules that share one code region, each
// known by the instruction word at its signature address, the title state
// machine and the progress block. Every address and word is written here
// once; the mods read guest memory only through the mod interface.
#pragma once

#include <cstdint>

#include "mods/mod_interface.h"

namespace korvalen {

// One overlay module. The signature word loads the module's staging-buffer
// pointer from the gp-relative global whose offset is its low half.
struct Module {
  const char* name;
  uint32_t signature_address;
  uint32_t signature_word;
  uint32_t staging_gp_offset;    // staging pointer at gp + this
  uint32_t sprite_vram_table;    // u16 VRAM positions of sprite pages
  uint32_t flush_routine;
  uint32_t flush_first_word;     // the routine's first instruction
  uint32_t flush_check_address;  // holds kFlushCheckWord
};

constexpr uint32_t kFlushCheckWord = 0x0C00632Bu;

// In this order: the HD-sprite mod keeps the rows as its module table.
inline constexpr Module k_modules[3] = {
    {"ENGINE1", 0x8003FD90u, 0x8F842914u, 0x2914u, 0x80072A34u, 0x80040250u, 0x8F820064u, 0x80040318u},
    {"ENGINE3", 0x8003F1A0u, 0x8F8432C8u, 0x32C8u, 0x80065FE0u, 0x8003F660u, 0x8F820064u, 0x8003F728u},
    {"TITLE", 0x80054178u, 0x8F843ACCu, 0x3ACCu, 0x8007BD10u, 0x80054638u, 0x8F820170u, 0x80054700u},
};
inline constexpr const Module& kEngine1 = k_modules[0];
inline constexpr const Module& kEngine3 = k_modules[1];
inline constexpr const Module& kTitle = k_modules[2];

inline bool module_loaded(const Module& m) { return psx_mod_read_word(m.signature_address) == m.signature_word; }

// Title state machine.
constexpr uint32_t kTitleHandler = 0x80065C78u;       // kTitleHandlerRunning while the title runs
constexpr uint32_t kTitleHandlerRunning = 0x8003EF94u;
constexpr uint32_t kTitleState = 0x80065C7Cu;         // u32 state word
constexpr uint32_t kTitleStateChanged = 0x80065C80u;  // 1 after every change of the state word
constexpr uint32_t kStateAfterIntro = 51;
constexpr uint32_t kStateMemoryCard = 231;
constexpr uint32_t kStateLoading = 230;
constexpr uint32_t kStateDirectStart = 41;
constexpr uint32_t kStateGameOver = 40;
constexpr uint32_t kStateContinueFirst = 200;
constexpr uint32_t kStateContinueLast = 201;

// Progress block (byte n counts from the least significant byte).
constexpr uint32_t kLevelWord = 0x80035048u;    // byte 0 level index, byte 3 exit code
constexpr uint32_t kLevelByte = 0x80035048u;
constexpr uint32_t kExitCodeByte = 0x8003504Bu;
constexpr uint32_t kDemoFlagsLow = 0x8003504Eu;   // byte 2 of 0x8003504C
constexpr uint32_t kDemoFlagsHigh = 0x80035050u;  // byte 0 of 0x80035050
constexpr uint32_t kLivesWord = 0x80035054u;      // byte 0 lives, 1 deaths, 2 difficulty
constexpr uint32_t kLivesByte = 0x80035054u;
constexpr uint32_t kContinuesWord = 0x80035058u;  // byte 0 continues, byte 1 password pieces
constexpr uint32_t kContinuesByte = 0x80035058u;
constexpr uint32_t kCoinsA = 0x8003505Cu;          // low count, high total
constexpr uint32_t kCoinsB = 0x80035060u;          // low count, high total
constexpr uint32_t kLettersWord = 0x80035064u;     // low letters, high maximum energy (s16)
constexpr uint32_t kEnergyWord = 0x8003506Cu;      // low energy (s16), high power slot 0
constexpr uint32_t kPowerWord = 0x80035070u;       // power slots 1 and 2
constexpr uint32_t kPowerSlot3Word = 0x80035074u;  // low half: power slot 3
constexpr uint32_t kCheatBits = 0x80035078u;

// Other locations.
constexpr uint32_t kPasswordValue = 0x8007BCFCu;  // while TITLE is loaded
inline constexpr uint32_t kPadWords[3] = {0x800350A4u, 0x800350A8u, 0x800350ACu};
constexpr uint32_t kHeroPointer = 0x80074A00u;  // x at +2, y at +6 (s16)
constexpr uint32_t kArenaLevel = 6;              // under ENGINE1: the level the widescreen mod widens

}  // namespace korvalen
