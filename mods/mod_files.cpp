/*
 * Loads a whole file into memory and turns bytes into SHA-256 text. read_file measures the open
 * file by seeking to its end, tests the size against the limit, then rewinds and reads; each
 * failure goes through fail, which fills the caller's message if there is one. The two hash
 * functions share one path, the string form passing its bytes to the buffer form.
 */
#include "mods/mod_files.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "support/sha256.h"

namespace VelkarionV4 {

namespace {

bool fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

bool read_file(const std::filesystem::path& path, ModBytes& out, std::string* error) {
  std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  // A folder opens for reading on this platform but holds no bytes to read.
  struct stat st {};
  if (f == nullptr || fstat(fileno(f.get()), &st) != 0 || S_ISDIR(st.st_mode)) {
    return fail(error, "cannot open " + path.string());
  }
  if (fseeko(f.get(), 0, SEEK_END) != 0) return fail(error, "cannot read " + path.string());
  const off_t size = ftello(f.get());
  if (size < 0) return fail(error, "cannot read " + path.string());
  if (uint64_t(size) > kModReadFileLimit) return fail(error, "archive is too large");
  // The limit test has to come before this, so an oversized file never causes a large allocation.
  // If the read below comes up short, out keeps this size, so callers must ignore it on false.
  out.resize(size_t(size));
  if (size == 0) return true;
  if (fseeko(f.get(), 0, SEEK_SET) != 0 || std::fread(out.data(), 1, out.size(), f.get()) != out.size()) {
    return fail(error, "cannot read " + path.string());
  }
  return true;
}

std::string fingerprint_text(const std::string& text) {
  return fingerprint_text(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string fingerprint_text(const uint8_t* data, size_t size) {
  uint8_t digest[32];
  psx_sha256_compute(data, size, digest);
  char text[65];
  psx_sha256_hex(digest, text);
  return text;
}

}  // namespace VelkarionV4
