// The recompiler: turns MIPS R3000A code (a PS-X EXE, a BIOS ROM image or a
// captured overlay range) into C++ units in the compiled-function form, with
// the tables the runtime dispatches through.
//
// Three flavours share one analysis and one instruction emitter:
//  - game: one function per entry of the executable (its entry point, call
//    targets and code pointers found in its data), the game dispatch rows,
//    the per-word index and the code ranges;
//  - bios: the OpenBIOS_ functions keyed by dispatch key, resume stubs, the
//    sorted dispatch table, kernel bodies, the image description and the
//    bundled backend;
//  - static overlays: overlay versions compiled into the program, with the
//    entry, variant and hash tables the static overlay dispatch searches;
//  - overlay: a native overlay library that reaches the runtime only through
//    the callback table handed to overlay_init, with its ".ranges" manifest.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace recomp {

// Generated files by name (no directory).
using FileSet = std::map<std::string, std::string>;

// Addresses whose entry or instruction is hooked by mods (game.toml).
struct ModSites {
  std::vector<uint32_t> function_entries;
  std::vector<uint32_t> instructions;
};

struct GameOptions {
  std::vector<uint32_t> extra_entries;  // entries besides the EXE's entry point
  bool standalone = true;               // also write the empty BIOS tables
  bool empty_overlays = true;           // ... and the empty static overlay tables
  bool scan_data_pointers = true;       // code addresses stored in the image's data
  ModSites mods;
  // The compiled code in this many units, game_code_0.cpp on (1: one unit,
  // game_code.cpp).
  uint32_t parts = 1;
};

struct BiosOptions {
  uint32_t base = 0xBFC00000u;         // address the ROM runs at
  std::vector<uint32_t> entries;       // addresses as the code is entered
  // Kernel copied from ROM to RAM at boot (0 size = none).
  uint32_t kernel_ram_lo = 0, kernel_ram_hi = 0, kernel_rom_off = 0;
  uint32_t kernel_segment = 0x80000000u;  // segment the kernel code runs in
  // Shell run from RAM at shell_phys (0 size = none).
  uint32_t shell_phys = 0, shell_size = 0, shell_rom_off = 0;
  std::vector<std::pair<uint32_t, uint32_t>> patch_ranges;  // kernel RAM [lo, hi)
  uint32_t deliver_event_ret = 0;
  std::string image_id = "OPENBIOS";
  bool standalone = true;  // also write the empty game and overlay tables
  // Without standalone: still write the empty overlay tables (a BIOS linked
  // beside a compiled game that has no static overlays).
  bool empty_overlays = false;
  // The compiled code in this many units, bios_code_0.cpp on (1: one unit,
  // bios_code.cpp).
  uint32_t parts = 1;
  // A BIOS module (bios_module.cpp): a shared library whose code and
  // dispatcher reach the runtime only through the two tables handed to
  // psx_bios_module_init.
  bool module = false;
};

struct OverlayOptions {
  uint32_t load_address = 0;       // KSEG0 address of bytes[0]
  std::vector<uint32_t> entries;   // function entries ("F" lines)
  bool has_pair_id = false;
  uint64_t pair_id = 0;
  uint32_t segment = 0x80000000u;  // segment of the entries as written
  std::string stem = "overlay";    // file names: <stem>.cpp and <stem>.ranges
};

// One version of an overlay compiled into the program as static variants.
struct StaticOverlayVersion {
  std::vector<uint8_t> bytes;
  uint32_t load_address = 0;      // KSEG0 address of bytes[0]
  uint32_t id1 = 0, id2 = 0;      // the version's two identifiers (names)
  std::vector<uint32_t> entries;  // function entries
};

// A PS-X EXE as the recompiler needs it.
struct PsxExe {
  uint32_t entry = 0;
  uint32_t gp = 0;
  uint32_t load_address = 0;
  std::vector<uint8_t> image;
};

// Reads a PS-X EXE from memory; false with a message on malformed input.
bool parse_psx_exe(const std::vector<uint8_t>& bytes, PsxExe* out, std::string* error);

bool generate_game(const PsxExe& exe, const GameOptions& options, FileSet* out, std::string* error);
bool generate_bios(const std::vector<uint8_t>& rom, const BiosOptions& options, FileSet* out,
                   std::string* error);
bool generate_overlay(const std::vector<uint8_t>& bytes, const OverlayOptions& options, FileSet* out,
                      std::string* error);
// Writes empty_image.cpp: the image a program links when no guest code is
// compiled in (zero-row tables and an empty bundled BIOS backend).
void generate_empty(FileSet* out);
// Writes ov_code.cpp and ov_tables.cpp: the static overlay variants and
// their entry, variant and address-hash tables.
bool generate_static_overlays(const std::vector<StaticOverlayVersion>& versions, FileSet* out, std::string* error);

}  // namespace recomp
