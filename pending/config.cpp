// Stand-in for the reader of the runtime sections of "game.toml" until it is
// built: every runtime setting keeps its default.
#include "config/runtime_config.h"

namespace VelkarionV4 {

RuntimeConfig parse_runtime_block(const toml::value&, const std::filesystem::path&) {
  return RuntimeConfig{};
}

}  // namespace VelkarionV4
