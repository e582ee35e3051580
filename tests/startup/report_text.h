// Expected pieces of the reports' byte dumps.
#pragma once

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

// bytes zero bytes as hex.
inline std::string zeros(int bytes) { return std::string(size_t(bytes) * 2, '0'); }

}  // namespace report_text
