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
  if (!std::regex_search(report, m,
                         std::regex("\"scratchpad\":\\{\"addr\":\"0x1F800000\",\"len\":1024,\"hex\":\"([0-9a-f]*)\""))) {
    return "<no scratchpad>";
  }
  const std::string hex = m[1];
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  if (bytes.size() < 4) return "<short scratchpad>";
  const uint32_t len = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
  if (len > bytes.size() - 4) return "<bad console length>";
  return std::string(bytes.begin() + 4, bytes.begin() + 4 + len);
}

}  // namespace run_report
