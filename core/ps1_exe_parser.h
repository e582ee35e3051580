// PS-X EXE reader: a 2048-byte header followed by the code and data image,
// checked against the console's memory map. Failures are reported as a
// message in the caller's string, never by an exception.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace Velkarion {

// The header bytes as stored in the file (little-endian words).
struct PS1ExeHeader {
  std::array<uint8_t, 2048> bytes{};

  uint32_t word(size_t offset) const {
    return psx_get_le32(bytes.data() + offset);
  }
  void set_word(size_t offset, uint32_t v) { psx_put_le32(bytes.data() + offset, v); }
  uint32_t entry_pc() const { return word(0x10); }
  uint32_t load_address() const { return word(0x18); }
  uint32_t image_size() const { return word(0x1C); }
  uint32_t bss_address() const { return word(0x28); }
  uint32_t bss_size() const { return word(0x2C); }
};

struct PS1Executable {
  PS1ExeHeader header;
  std::vector<uint8_t> payload;       // exactly the image
  uint32_t analysis_guard_bytes = 0;  // 0 without a valid guard block

  bool validate(std::string& error) const;
};

class PS1ExeParser {
 public:
  static std::optional<PS1Executable> parse_file(const std::string& path, std::string& error);
  static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t>& data,
                                                   std::string& error);
  // May return true with a warning left in error.
  static bool validate_header(const PS1ExeHeader& header, std::string& error);
};

// The analysis-guard byte count of the block at header offset 0x7E0, or 0.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t image_size);

// Checks a configured text size against the executable; may trim the image.
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t text_size, std::string& error);

}  // namespace Velkarion
