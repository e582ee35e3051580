/*
 * Reads donor media into memory in one canonical byte form and releases it to the caller only when
 * size and SHA-256 match the declared ones. load_mod_media checks the declaration, picks the disc
 * or file loader by format, hashes what comes back and publishes it last. Both loaders compare
 * sizes before allocating the full buffer. Failures below load_mod_media travel as exceptions,
 * which it turns into false and a message.
 */
#include "mods/mod_media.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "devices/iso_reader.h"
#include "mods/mod_files.h"
#include "mods/mod_text.h"

namespace fs = std::filesystem;

namespace VelkarionV4 {

namespace {

[[noreturn]] void refuse(const char* message) { throw std::runtime_error(message); }

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24; }

ModBytes load_disc(const fs::path& file, uint64_t size) {
  PS1::ISOReader reader;
  if (!reader.Open(file.string())) refuse("cannot open donor disc");
  uint8_t pvd[2048] = {};
  read_disc_sector(reader, 16, pvd);
  static const uint8_t kBlock[4] = {0x00, 0x08, 0x08, 0x00};
  // Sector 16 must hold a primary volume descriptor: type 1, the standard identifier, version 1,
  // and a block size stored in both byte orders.
  if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0 || pvd[6] != 1 || std::memcmp(pvd + 128, kBlock, 4) != 0) {
    refuse("donor disc is not a 2048-byte ISO9660 volume");
  }
  // With a second track, the data ends where that track's pregap begins, so audio sectors stay out
  // of the digest.
  const uint32_t n = reader.TrackCount() >= 2 ? reader.TrackPregapLBA(2) : reader.GetSectorCount();
  const uint32_t v = le32(pvd + 80);
  // The volume size must read the same in both byte orders and cover the track. Fewer than 17
  // sectors couldn't include sector 16. The product is taken in 64 bits: 2097152 sectors times
  // 2048 would wrap to 0 in 32.
  if (reader.TrackCount() < 1 || reader.TrackIsAudio(1) || reader.TrackStartLBA(1) != 0 || v != be32(pvd + 84) ||
      v < n || n < 17 || uint64_t(n) * 2048 != size) {
    refuse("donor data-track size does not match");
  }
  ModBytes out(static_cast<size_t>(size));
  for (uint32_t lba = 0; lba < n; ++lba) read_disc_sector(reader, lba, out.data() + size_t(lba) * 2048);
  return out;
}

ModBytes load_file(const fs::path& file, const std::string& format, uint64_t size) {
  const uint64_t actual = fs::file_size(file);  // throws with its own message for a missing file
  if (actual != size) refuse("donor file size does not match");
  const bool n64 = format == "n64-rom";
  if (n64 && (size < 64 || size > kModN64MaxSize || size % 4 != 0)) refuse("invalid N64 ROM size");
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (f == nullptr) refuse("cannot read complete donor file");
  ModBytes out(static_cast<size_t>(size));
  // The extra fgetc refuses a file that has grown since its size was taken.
  if (std::fread(out.data(), 1, out.size(), f.get()) != out.size() || std::fgetc(f.get()) != EOF) {
    refuse("cannot read complete donor file");
  }
  if (n64) {
    // Both other orders are rearranged to start 80 37 12 40: 37 80 40 12 by swapping pairs, 40 12
    // 37 80 by reversing groups of four. The size test above ensures whole groups.
    const uint32_t start = be32(out.data());
    if (start == 0x37804012) {
      for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
    } else if (start == 0x40123780) {
      for (size_t i = 0; i + 3 < out.size(); i += 4) {
        std::swap(out[i], out[i + 3]);
        std::swap(out[i + 1], out[i + 2]);
      }
    } else if (start != 0x80371240) {
      refuse("unrecognized N64 ROM byte order");
    }
  }
  return out;
}

}  // namespace

void read_disc_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* out) {
  uint8_t raw[2352] = {};
  // User data follows 16 bytes of sync and header in mode 1, and 8 more of subheader in mode 2.
  if (reader.ReadRawSector(lba, raw)) {
    const uint8_t mode = raw[15];
    if (mode == 1) {
      std::memcpy(out, raw + 16, 2048);
    } else if (mode == 2) {
      std::memcpy(out, raw + 24, 2048);
    } else {
      refuse("donor volume contains a non-data sector");
    }
    return;
  }
  if (!reader.ReadSector(lba, out)) refuse("cannot read donor volume sector");
}

bool load_mod_media(const fs::path& file, const std::string& format, uint64_t size, const std::string& sha256,
                    std::shared_ptr<const ModBytes>& data, std::string* error) {
  data.reset();
  if (error != nullptr) error->clear();
  try {
    if (size < 1 || size > kModMediaMaxSize || !mod_sha256_text_valid(sha256)) {
      refuse("invalid donor size or SHA-256");
    }
    ModBytes bytes;
    if (format == "psx-disc") {
      bytes = load_disc(file, size);
    } else if (format == "file" || format == "n64-rom") {
      bytes = load_file(file, format, size);
    } else {
      refuse("unsupported donor media format");
    }
    // The digest covers the rearranged bytes, so one declared SHA-256 serves all three cartridge
    // byte orders.
    if (fingerprint_text(bytes.data(), bytes.size()) != sha256) refuse("donor SHA-256 does not match");
    data = std::make_shared<const ModBytes>(std::move(bytes));
    return true;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return false;
  }
}

}  // namespace VelkarionV4
