#include "tests/support/run_report.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

namespace run_report {

// A plain scan rather than a regular expression: the console's hex runs to
// thousands of characters, and the standard library's matcher recurses once
// per character it matches (deep enough to overflow the stack of a
// sanitizer build).
std::string after(const std::string& report, const std::string& prefix, const char* allowed) {
  const size_t at = report.find(prefix);
  if (at == std::string::npos) return "";
  const size_t from = at + prefix.size();
  const size_t to = report.find_first_not_of(allowed, from);
  return report.substr(from, (to == std::string::npos ? report.size() : to) - from);
}

namespace {

constexpr const char* kDigits = "0123456789";

}  // namespace

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string console(const std::string& report) {
  const std::string prefix = "\"tty_hex\": \"";
  if (report.find(prefix) == std::string::npos) return "<no tty>";
  const std::string hex = after(report, prefix, "0123456789abcdef");
  std::string text;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const char c = char(std::stoul(hex.substr(i, 2), nullptr, 16));
    if (c != '\r') text += c;
  }
  return text;
}

uint64_t guest_cycles(const std::string& report) {
  const std::string n = after(report, "\"guest\": {\"cycles\": ", kDigits);
  return n.empty() ? 0 : std::stoull(n);
}

std::string ram_crc32(const std::string& report) {
  const std::string crc = after(report, "\"ram_crc32\": \"", "0123456789ABCDEFx");
  return crc.size() == 10 && crc.compare(0, 2, "0x") == 0 ? crc : "";
}

uint64_t compiled_entries(const std::string& report) {
  const std::string n = after(report, "\"compiled_entries\": ", kDigits);
  return n.empty() ? 0 : std::stoull(n);
}

}  // namespace run_report
