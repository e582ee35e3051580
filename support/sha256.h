// SHA-256 (FIPS 180-4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

struct PsxSha256Ctx {
  uint32_t state[8];
  uint64_t total_bytes;
  uint8_t buffer[64];
  uint64_t buffered;  // 0..63 between calls
};

void psx_sha256_init(PsxSha256Ctx* ctx);
void psx_sha256_update(PsxSha256Ctx* ctx, const void* data, size_t len);
// Pads, finishes and writes the digest; re-initialise before reuse.
void psx_sha256_final(PsxSha256Ctx* ctx, uint8_t out[32]);
void psx_sha256_compute(const void* data, size_t len, uint8_t out[32]);
// The digest as 64 lower-case hex digits and a NUL.
void psx_sha256_hex(const uint8_t digest[32], char out[65]);
// Digest of a whole file, streamed 1 MiB at a time: 0 ok, 1 the file cannot
// be opened, 2 a read error (out is then not written).
int32_t psx_sha256_file(const std::filesystem::path& path, uint8_t out[32]);
