// Expected pieces of the reports' byte dumps.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace report_text {

// count bytes first, first + 1, ... (mod 256) as lower-case hex.
inline std::string hex_run(int first, int count) {
  std::string s;
  char b[3];
  for (int i = 0; i < count; ++i) {
    std::snprintf(b, sizeof b, "%02x", (first + i) & 0xFF);
    s += b;
  }
  return s;
}

// The 32 registers as the reports list them: "0x%08X" strings joined by
// bare commas.
inline std::string gpr_list(const uint32_t (&gpr)[32]) {
  std::string out;
  for (int i = 0; i < 32; ++i) {
    char b[16];
    std::snprintf(b, sizeof b, "%s\"0x%08X\"", i == 0 ? "" : ",", gpr[i]);
    out += b;
  }
  return out;
}

// bytes zero bytes as hex.
inline std::string zeros(int bytes) { return std::string(size_t(bytes) * 2, '0'); }

}  // namespace report_text
