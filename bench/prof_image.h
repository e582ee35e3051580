// The sampled program's own code, read from its ELF file: the function
// symbols of .symtab and, from the DWARF debug information, the source file
// every address range was compiled from (.debug_aranges and the name of each
// compile unit). A build without debug information has functions but no
// sources; a stripped one has neither.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ProfFunction {
  uint64_t start = 0;  // link-time address
  uint64_t size = 0;   // 0: up to the next function
  std::string name;    // as in the symbol table (mangled)
};

struct ProfSourceRange {
  uint64_t low = 0, high = 0;  // [low, high)
  uint32_t source = 0;         // index into ProfImage::sources
};

struct ProfImage {
  std::vector<ProfFunction> functions;      // sorted by start, one per address
  std::vector<std::string> sources;         // compile-unit names as recorded
  std::vector<ProfSourceRange> ranges;      // sorted by low
};

// Reads the ELF file at path (a 64-bit little-endian executable). Missing
// symbol or debug sections leave those parts empty; false with a message
// only when the file cannot be read as ELF at all. Every offset and length
// in the file is checked before use.
bool prof_image_load(const char* path, ProfImage* out, std::string* error);

// The function whose range holds the address, or null.
const ProfFunction* prof_image_function_at(const ProfImage& image, uint64_t address);

// The compile unit the address belongs to (its name), or null when the
// debug information does not cover it.
const std::string* prof_image_source_at(const ProfImage& image, uint64_t address);
