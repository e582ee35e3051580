#include "tests/support/run_report.h"

#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

namespace run_report {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string console(const std::string& report) {
  std::smatch m;
  if (!std::regex_search(report, m, std::regex("\"tty_hex\": \"([0-9a-f]*)\""))) return "<no tty>";
  const std::string hex = m[1];
  std::string text;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const char c = char(std::stoul(hex.substr(i, 2), nullptr, 16));
    if (c != '\r') text += c;
  }
  return text;
}

uint64_t guest_cycles(const std::string& report) {
  std::smatch m;
  if (!std::regex_search(report, m, std::regex("\"guest\": \\{\"cycles\": ([0-9]+)"))) return 0;
  return std::stoull(m[1]);
}

std::string ram_crc32(const std::string& report) {
  std::smatch m;
  if (!std::regex_search(report, m, std::regex("\"ram_crc32\": \"(0x[0-9A-F]{8})\""))) return "";
  return m[1];
}

uint64_t compiled_entries(const std::string& report) {
  std::smatch m;
  if (!std::regex_search(report, m, std::regex("\"compiled_entries\": ([0-9]+)"))) return 0;
  return std::stoull(m[1]);
}

}  // namespace run_report
