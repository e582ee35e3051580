#include "config/broken_settings.h"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace VelkarionV4 {

namespace {

std::string read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

bool move_broken_settings(const fs::path& file, fs::path* moved_to) {
  std::error_code ec;
  fs::path bad = file;
  bad += ".bad";
  if (fs::exists(bad, ec)) {
    if (read_whole(bad) != read_whole(file)) {
      fs::path older = file;
      older += ".bad.1";
      fs::rename(bad, older, ec);
    } else {
      fs::remove(bad, ec);
    }
  }
  ec.clear();
  fs::rename(file, bad, ec);
  if (moved_to != nullptr) *moved_to = ec ? file : bad;
  return !ec;
}

}  // namespace VelkarionV4
