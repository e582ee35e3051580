// Path arithmetic over std::filesystem (see paths.h).
#include "support/paths.h"

namespace fs = std::filesystem;

namespace VelkarionV4 {

fs::path host_resolve(const fs::path& base, const fs::path& p) {
  // An empty or relative base can leave the joined path relative; only then is the working
  // directory read.
  const fs::path candidate = p.has_root_directory() ? p : base / p;
  if (candidate.has_root_directory()) return candidate;
  return fs::absolute(candidate);
}

fs::path host_absolute(const fs::path& p, std::error_code& ec) {
  if (p.has_root_directory()) {
    ec.clear();
    return p;
  }
  return fs::absolute(p, ec);
}

bool host_path_exists(const fs::path& p) {
  // With the error_code form a failure gives false instead of an exception. status follows links,
  // so a link to nothing counts as absent.
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

}  // namespace VelkarionV4
