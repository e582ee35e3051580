// Path helpers of host start-up shared with the rest of the runtime.
#pragma once

#include <filesystem>
#include <system_error>

namespace VelkarionV4 {

// A path with a root directory is returned unchanged (ec cleared); any
// other path is made absolute against the current directory, ec reporting
// a failure.
std::filesystem::path host_absolute(const std::filesystem::path& p, std::error_code& ec);

}  // namespace VelkarionV4
