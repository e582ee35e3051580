// Path arithmetic the configuration readers and the start-up share: a path
// resolved against a base folder, or made absolute against the working
// directory; and whether a path names something on disk. Apart from that
// last question, the working directory is the only thing read.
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

// Whether p names a file, folder or other entry whose status can be read;
// false for an empty path and on any error.
bool host_path_exists(const std::filesystem::path& p);

}  // namespace VelkarionV4
