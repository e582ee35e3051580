// Stand-ins for host start-up services not built yet.
#include "host/host_paths.h"

namespace VelkarionV4 {

std::filesystem::path host_absolute(const std::filesystem::path& p, std::error_code& ec) {
  ec.clear();
  if (p.has_root_directory()) return p;
  return std::filesystem::absolute(p, ec);
}

}  // namespace VelkarionV4
