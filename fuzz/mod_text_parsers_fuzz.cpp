// libFuzzer target: the mod packages' small text parsers, by their
// round-trip properties. A canonical int64 is exactly the decimal text of
// its value; hex bytes written out read back the same; a safe
// package-relative name never leads out of its folder; a valid semantic
// version written out reads back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "mods/mod_text.h"

using namespace VelkarionV4;

namespace {

std::string hex_text(const ModBytes& bytes, const char* separator) {
  static const char kDigits[] = "0123456789aBcDeF";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
    out += separator;
  }
  return out;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  int64_t value = 0;
  if (parse_canonical_int64(text, value)) check(std::to_string(value) == text);
  if (size >= 8) {
    int64_t x = 0;
    std::memcpy(&x, data, 8);
    int64_t back = 0;
    check(parse_canonical_int64(std::to_string(x), back) && back == x);
    check(!parse_canonical_int64("+" + std::to_string(x), back));
    check(!parse_canonical_int64("0" + std::to_string(x), back));
  }

  ModBytes bytes;
  if (parse_hex_bytes(text, bytes)) {
    ModBytes again;
    check(parse_hex_bytes(hex_text(bytes, "_ "), again) && again == bytes);
  }
  const ModBytes raw(data, data + size);
  ModBytes decoded;
  check(parse_hex_bytes(hex_text(raw, ""), decoded) && decoded == raw);

  if (safe_archive_name(text)) {
    const std::filesystem::path base = "/package";
    const std::filesystem::path joined = (base / text).lexically_normal();
    const std::filesystem::path inside = joined.lexically_relative(base);
    check(!inside.empty() && *inside.begin() != ".." && *inside.begin() != ".");
  }

  const SemanticVersion v = parse_semver(text);
  if (v.valid) {
    std::string written = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    if (text.find('-') != std::string::npos) written += "-" + v.prerelease;
    const SemanticVersion w = parse_semver(written);
    check(w.valid && w.major == v.major && w.minor == v.minor && w.patch == v.patch && w.prerelease == v.prerelease);
  }
  return 0;
}
