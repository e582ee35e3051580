// Reading the run report (see boot_report.h).
#include "bench/boot_report.h"

#include <charconv>
#include <fstream>

#include "bench/boot_json.h"

namespace {

// The report is at most 8 MiB; anything much larger is not one.
constexpr std::streamsize kMaxReportBytes = 16 << 20;

// Turns the report file into a BootReport: a bounded read, a JSON parse, then picking members out
// of the tree. A file that is missing, oversized or malformed, or a bad "frame", ends in false
// with a message. The other members are optional and keep their defaults when absent or of the
// wrong kind. hex_digit serves console_of, which decodes the dump two digits at a time.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The console text from the report's hex dump of it, carriage returns
// left out; empty when the dump is not hex.
std::string console_of(const std::string& hex) {
  if (hex.size() % 2 != 0) return {};
  std::string text;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    const char c = char(hi * 16 + lo);
    if (c != '\r') text += c;
  }
  return text;
}

}  // namespace

bool boot_report_read(const std::string& path, BootReport* out, std::string* error) {
  *out = BootReport{};
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "no report " + path;
    return false;
  }
  // One byte more than the limit, so a file of exactly 16 MiB passes while a larger one fills the
  // extra byte and is refused below. Reaching the end early is normal; gcount gives the real
  // length.
  std::string text(size_t(kMaxReportBytes) + 1, '\0');
  in.read(text.data(), kMaxReportBytes + 1);
  text.resize(size_t(in.gcount()));
  if (text.size() > size_t(kMaxReportBytes)) {
    *error = path + " is larger than a report can be";
    return false;
  }
  JsonValue root;
  std::string why;
  if (!json_parse(text, &root, &why)) {
    *error = path + ": " + why;
    return false;
  }
  const JsonValue* frame = root.member("frame");
  uint64_t frames = 0;
  if (frame == nullptr || frame->kind != JsonValue::Number) {
    *error = path + " has no number \"frame\"";
    return false;
  }
  const auto [end, ec] = std::from_chars(frame->text.data(), frame->text.data() + frame->text.size(), frames);
  // from_chars stops at the first character it cannot use: "12.5" yields 12 with end at the point.
  // Requiring end at the end of the text refuses that, and ec catches values beyond 64 bits.
  if (ec != std::errc() || end != frame->text.data() + frame->text.size()) {
    *error = path + ": \"frame\" is not an unsigned integer: " + frame->text;
    return false;
  }
  out->frames = frames;
  if (const JsonValue* reason = root.member("reason"); reason != nullptr && reason->kind == JsonValue::String)
    out->reason = reason->text;
  const JsonValue* guest = root.member("guest");
  const JsonValue* hex = guest != nullptr ? guest->member("tty_hex") : nullptr;
  if (hex != nullptr && hex->kind == JsonValue::String) out->console = console_of(hex->text);
  out->compiled_entries = 0;
  const JsonValue* entries = guest != nullptr ? guest->member("compiled_entries") : nullptr;
  if (entries != nullptr && entries->kind == JsonValue::Number) {
    uint64_t n = 0;
    const auto [e, c] = std::from_chars(entries->text.data(), entries->text.data() + entries->text.size(), n);
    // The same whole-text test, but here a failure just leaves 0.
    if (c == std::errc() && e == entries->text.data() + entries->text.size()) out->compiled_entries = n;
  }
  return true;
}
