// Which part of the emulated console a sampled function works for. The
// rule, in order:
//  1. Compiled guest code, by its generated name ("func_...", "OpenBIOS_...")
//     -> CPU.
//  2. By the source file the code was compiled from, as the debug
//     information names it, relative to the source or build tree:
//     core/ (bus, memory, DMA, timers, interrupts, GTE, dispatch, scheduler),
//     interp/ (interpreter, overlays), generated/ and the compiled BIOS
//     (tests/guest/bios/image/) -> CPU; gpu/ (GP0/GP1, software rasteriser)
//     and render/ -> GPU; devices/spu* -> SPU; every other file (CD-ROM,
//     MDEC, SIO and the other devices, host/, diag/, config/, ...)
//     -> rest.
//  3. Without a source file, by name: gpu_, gp0_, gp1_, gr_, sw_ -> GPU;
//     spu_ -> SPU; psx_, interp_, dirty_ram_, memory_, mmio_, dma_, timers_,
//     interrupts_, gte_ -> CPU; anything else -> rest. This is the
//     approximate fallback of a build without debug information.
//  4. Code outside the program (the C and C++ libraries, the vDSO) -> rest.
#pragma once

#include <string>

enum ProfShare { PROF_CPU = 0, PROF_GPU, PROF_SPU, PROF_REST, PROF_SHARES };

// "cpu", "gpu", "spu", "rest": the keys of the profile file.
const char* prof_share_key(ProfShare share);
// The share of a key, PROF_SHARES for an unknown one.
ProfShare prof_share_of_key(const std::string& key);

// A compile-unit name relative to the source or build tree: a relative
// name is first resolved from the build folder (the compiler's working
// folder), then the build folder's or source folder's prefix (the two given
// absolute folders) is dropped; a name in neither stays absolute.
std::string prof_share_relative_source(const std::string& source, const std::string& source_dir,
                                       const std::string& build_dir);

// Rules 1 to 3 for a function of the program: source is the relative
// compile-unit name (empty when unknown), name the function's symbol
// (mangled or demangled).
ProfShare prof_share_of(const std::string& source, const std::string& name);
