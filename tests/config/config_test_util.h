// Temporary project folders for the configuration tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velk_test {

// A fresh folder under the system temp folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velk_cfg_XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated buffer
    // and not the string's constant text.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const char* made = mkdtemp(buf.data());
    EXPECT_NE(made, nullptr);
    path_ = made;
  }
  ~TempDir() {
    // With an error_code, a failed removal is not thrown out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

  // Creates missing parent folders and replaces an existing file. The temporary stream closes at
  // the end of its statement, so the content is on file when the path is returned.
  std::filesystem::path write(const std::string& rel, const std::string& text) const {
    const std::filesystem::path p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  std::filesystem::path write_bytes(const std::string& rel, const std::vector<uint8_t>& bytes) const {
    const std::filesystem::path p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             std::streamsize(bytes.size()));
    return p;
  }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces every "$P" with the given path.
inline std::string with_path(std::string text, const std::string& path) {
  // The search resumes behind the inserted path, so a "$P" inside the path itself is not replaced
  // again.
  for (size_t at = text.find("$P"); at != std::string::npos; at = text.find("$P", at + path.size())) {
    text.replace(at, 2, path);
  }
  return text;
}

// A minimal PS-X EXE: header plus image_size bytes of zero image.
inline std::vector<uint8_t> make_exe(uint32_t entry, uint32_t load, uint32_t image_size,
                                     uint32_t word38 = 0) {
  std::vector<uint8_t> b(2048 + image_size, 0);
  const char magic[] = "PS-X EXE";
  // Copies the eight letters without the terminating null.
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(magic[i]);
  // Stores the low byte first: 0x80010200 becomes 00 02 01 80.
  auto put = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
  };
  put(0x10, entry);
  put(0x18, load);
  put(0x1C, image_size);
  put(0x38, word38);
  return b;
}

}  // namespace velk_test
