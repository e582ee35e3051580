// Path arithmetic the configuration readers and the start-up share: a path
// resolved against a base folder, or made absolute against the working
// directory. Nothing here looks at a file; the working directory is the only
// thing read.
#pragma once

#include <filesystem>
#include <system_error>

namespace VelkarionV4 {

// A rooted p unchanged; otherwise base/p, made absolute against the working
// directory when still relative. Touches nothing on disk; throws when the
// working directory cannot be read.
std::filesystem::path host_resolve(const std::filesystem::path& base,
                                   const std::filesystem::path& p);

// A rooted p unchanged (ec cleared); otherwise p made absolute against the
// working directory, a failure reported through ec.
std::filesystem::path host_absolute(const std::filesystem::path& p, std::error_code& ec);

}  // namespace VelkarionV4
