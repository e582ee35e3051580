// Stand-ins for path services of start-up until the host module is built.
// host_resolve and host_absolute are plain path arithmetic and behave as the
// host's own; resolve_bios_rom keeps the path as given, which is what the
// host does when no image of the named BIOS model lies beside it.
#include "host/host_paths.h"

namespace VelkarionV4 {

std::filesystem::path host_resolve(const std::filesystem::path& base,
                                   const std::filesystem::path& p) {
  const std::filesystem::path candidate = p.has_root_directory() ? p : base / p;
  if (candidate.has_root_directory()) return candidate;
  return std::filesystem::absolute(candidate);
}

std::filesystem::path host_absolute(const std::filesystem::path& p, std::error_code& ec) {
  if (p.has_root_directory()) {
    ec.clear();
    return p;
  }
  return std::filesystem::absolute(p, ec);
}

std::filesystem::path resolve_bios_rom(const std::filesystem::path& p) { return p; }

}  // namespace VelkarionV4
