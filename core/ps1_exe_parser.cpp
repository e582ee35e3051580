/*
 * Reads a PS-X EXE, a 2048-byte header followed by the image, into a PS1Executable and refuses one
 * whose sizes or addresses disagree. Loading from a path ends in the same buffer parser as loading
 * from memory, which checks the header before it trusts the image size, then the total length,
 * then the BSS placement. A separate step can afterwards shorten a parsed image to a configured
 * text size. Failures are reported by the return value with a text in error; that text can also be
 * set on success, so test the result and not the string.
 */
#include "core/ps1_exe_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace Velkarion {

namespace {

constexpr size_t kHeaderSize = 2048;
// The header plus one 4-byte instruction word.
constexpr size_t kMinFileSize = 2052;

// The second mask leaves an offset below 8 MiB: 0x807FFFFC passes, 0x80800000 has bit 23 set and
// fails.
bool in_main_ram(uint32_t addr) {
  const uint32_t seg = addr & 0xE0000000u;
  const bool seg_ok = seg == 0x00000000u || seg == 0x80000000u || seg == 0xA0000000u;
  return seg_ok && (addr & 0x1F800000u) == 0;
}

const char* segment_name(uint32_t addr) {
  switch (addr & 0xE0000000u) {
    case 0x00000000u: return "KUSEG";
    case 0x80000000u: return "KSEG0";
    case 0xA0000000u: return "KSEG1";
    default: return "?";
  }
}

}  // namespace

// Returns 0 for "no guard" when the marker is absent or the count is unusable, so a bad count
// never fails the parse. A usable count is a multiple of 4 from 4 to 4096 and leaves at least one
// word of the image outside it: a count of 16 needs an image of 20 bytes or more.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t image_size) {
  if (std::memcmp(header.bytes.data() + 0x7E0, "VELKGRD1", 8) != 0) return 0;
  const uint32_t count = header.word(0x7E8);
  if (count < 1 || count > 4096 || count % 4 != 0) return 0;
  if (uint64_t(image_size) < uint64_t(count) + 4) return 0;
  return count;
}

bool PS1ExeParser::validate_header(const PS1ExeHeader& h, std::string& error) {
  if (std::memcmp(h.bytes.data(), "PS-X EXE", 8) != 0) {
    // The eight magic bytes need not hold a terminator, so the length is bounded here.
    const std::string got(reinterpret_cast<const char*>(h.bytes.data()),
                          strnlen(reinterpret_cast<const char*>(h.bytes.data()), 8));
    error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{:.8s}'", got);
    return false;
  }
  const uint32_t load = h.load_address();
  const uint32_t size = h.image_size();
  const uint32_t entry = h.entry_pc();
  if (!in_main_ram(load)) {
    error = fmt::format(
        "Invalid load address 0x{:08X}. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, "
        "KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
        load);
    return false;
  }
  if (size == 0) {
    error = "Invalid file size: 0 bytes";
    return false;
  }
  if (size > 0x800000u) {
    error = fmt::format("Suspicious file size: {} bytes (> 8 MiB main-RAM window)", size);
    return false;
  }
  // The end may touch the 8 MiB limit but not pass it: load 0x80700000 with size 0x100000 gives
  // exactly 0x800000 and is accepted, one byte more is refused.
  if (uint64_t(load & 0x7FFFFFu) + size > 0x800000u) {
    error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x{:08X})", load,
                        uint32_t(load + size), (load & 0xE0000000u) | 0x800000u);
    return false;
  }
  if (!in_main_ram(entry)) {
    error = fmt::format(
        "Invalid entry point 0x{:08X}. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", entry);
    return false;
  }
  if ((entry & 0xE0000000u) != (load & 0xE0000000u)) {
    error = fmt::format(
        "Entry point 0x{:08X} ({}) and load address 0x{:08X} ({}) are in different segments; "
        "an image has one link segment",
        entry, segment_name(entry), load, segment_name(load));
    return false;
  }
  // Both lie in one segment and the load region does not wrap, so plain
  // unsigned comparisons hold.
  if (entry < load || entry >= load + size) {
    // Only a warning: the text is set but the header still passes.
    error = fmt::format(
        "Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). This may "
        "indicate overlay-based loading.",
        entry, load, uint32_t(load + size));
  }
  return true;
}

bool PS1Executable::validate(std::string& error) const {
  if (!PS1ExeParser::validate_header(header, error)) return false;
  const uint32_t size = header.image_size();
  // The BSS scan below relies on this equality to keep its start offset inside the payload.
  if (payload.size() != size) {
    error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", size,
                        payload.size());
    return false;
  }
  const uint32_t bss = header.bss_address();
  const uint32_t bss_size = header.bss_size();
  if (bss_size == 0) return true;
  const uint32_t load = header.load_address();
  // Segment bits are dropped so that a BSS address in KSEG1 compares correctly with a load address
  // in KSEG0.
  const uint32_t bss_phys = bss & 0x1FFFFFFFu;
  const uint32_t load_phys = load & 0x1FFFFFFFu;
  const uint32_t end_phys = load_phys + size;
  if (bss_phys >= end_phys) return true;
  if (bss_phys < load_phys) {
    error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})",
                        bss, uint32_t(bss + bss_size), load, uint32_t(load + size));
    return false;
  }
  // BSS may share the tail of the image only if that tail is zero up to the payload's end. With
  // load 0x80010000, size 0x2000 and BSS at 0x80011800, from is 0x1800 and the last 0x800 bytes
  // are scanned.
  const size_t from = bss_phys - load_phys;
  if (std::any_of(payload.begin() + from, payload.end(), [](uint8_t b) { return b != 0; })) {
    error = fmt::format(
        "BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})", bss,
        uint32_t(bss + bss_size), load, uint32_t(load + size));
    return false;
  }
  return true;
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t>& data,
                                                        std::string& error) {
  if (data.size() < kMinFileSize) {
    error = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", data.size());
    return std::nullopt;
  }
  PS1Executable exe;
  std::memcpy(exe.header.bytes.data(), data.data(), kHeaderSize);
  if (!validate_header(exe.header, error)) return std::nullopt;
  const uint32_t size = exe.header.image_size();
  // The length must match exactly; trailing padding is refused as well as a short file.
  if (data.size() != uint64_t(size) + kHeaderSize) {
    error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                        uint64_t(size) + kHeaderSize, size, data.size());
    return std::nullopt;
  }
  exe.payload.assign(data.begin() + kHeaderSize, data.end());
  exe.analysis_guard_bytes = decode_analysis_guard_bytes(exe.header, size);
  if (!exe.validate(error)) return std::nullopt;
  return exe;
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::string& path,
                                                      std::string& error) {
  // Opened at the end so that tellg gives the file size; the seek back to 0 before the read
  // depends on this.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    error = fmt::format("Failed to open file: {}", path);
    return std::nullopt;
  }
  const std::streamoff end = in.tellg();
  if (end < 0) {
    error = "Failed to read file";
    return std::nullopt;
  }
  if (end < std::streamoff(kMinFileSize)) {
    error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", end);
    return std::nullopt;
  }
  // A PS-X EXE never exceeds the header plus 8 MiB; a larger file cannot be
  // one and is refused by the size check without being read whole.
  std::vector<uint8_t> data;
  if (end > std::streamoff(kHeaderSize + 0x800000u + 1)) {
    data.resize(kHeaderSize);
  } else {
    data.resize(size_t(end));
  }
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()))) {
    error = "Failed to read file";
    return std::nullopt;
  }
  // Only the oversized case leaves exactly 2048 bytes here, since smaller files hold at least
  // 2052. The header is checked first so that its own error takes precedence over the size
  // mismatch.
  if (data.size() == kHeaderSize) {
    PS1ExeHeader h;
    std::memcpy(h.bytes.data(), data.data(), kHeaderSize);
    if (!validate_header(h, error)) return std::nullopt;
    error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                        uint64_t(h.image_size()) + kHeaderSize, h.image_size(), end);
    return std::nullopt;
  }
  return parse_buffer(data, error);
}

// Limits the image to t bytes, changing exe only when t is a real truncation. For an image of
// 0x1800 bytes, 0x1000 truncates, 0x1800 and the page-rounded 0x2000 succeed with no change, and
// 0x1400 and 0x3000 are refused.
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t t, std::string& error) {
  const uint32_t load = exe.header.load_address();
  const uint32_t entry = exe.header.entry_pc();
  const uint32_t size = exe.header.image_size();
  if (t == 0) {
    error = "game.text_size must be nonzero";
    return false;
  }
  if (t % 4 != 0) {
    error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", t);
    return false;
  }
  if (uint64_t(load & 0x1FFFFFFFu) + t > 0x800000u) {
    error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", t);
    return false;
  }
  // The entry must lie in bytes that are both kept and present, hence the smaller of t and size;
  // the 64-bit sum cannot wrap.
  if (entry < load || uint64_t(entry) >= uint64_t(load) + std::min(t, size)) {
    error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", t, entry);
    return false;
  }
  if (t > size) {
    const uint64_t rounded = (uint64_t(size) + 0xFFF) & ~uint64_t(0xFFF);
    if (t == rounded) return true;
    error = fmt::format(
        "game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical "
        "page-rounded reservation",
        t, size);
    return false;
  }
  if (t == size) return true;
  if (t % 0x1000 != 0) {
    error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", t);
    return false;
  }
  if (exe.payload.size() != size) {
    error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}",
                        exe.payload.size(), size);
    return false;
  }
  // Every check has passed by now, so a refusal leaves exe untouched. Header size and payload
  // change together because validate requires them to be equal, and the guard count is cleared
  // because it was accepted for the longer image.
  exe.header.set_word(0x1C, t);
  exe.payload.resize(t);
  exe.analysis_guard_bytes = 0;
  return true;
}

}  // namespace Velkarion
