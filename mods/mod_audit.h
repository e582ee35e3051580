// The plugin audit: the plugins compiled into the program against the
// plugin ids that mod manifests declare, so that a build can be checked for
// plugins no package could ever enable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace VelkarionV4 {

struct ModPluginAudit {
  std::vector<std::string> undeclared;  // registered ids no manifest declares, in id order
  std::vector<std::string> declared;    // ids the manifests declare, sorted, once each
  std::vector<std::string> errors;      // paths and manifests that could not be used
  uint64_t manifest_count = 0;          // manifests read successfully
};

// Walks each path (a folder, recursively) for "manifest.toml" files, reads
// them and compares the plugin ids they declare with mod_registered_plugin_ids.
// Never stops: a path that is not a folder, a failed walk and a rejected
// manifest each become one error line.
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::string>& paths);

}  // namespace VelkarionV4
