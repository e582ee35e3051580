// The plug-in audit: compiled-in plug-ins against what mod manifests declare.
#pragma once

#include <string>
#include <vector>

namespace VelkarionV4 {

struct ModPluginAudit {
  std::vector<std::string> undeclared;  // registered ids no manifest declares
  std::vector<std::string> declared;    // ids the manifests declare
  std::vector<std::string> errors;      // manifests or paths that could not be used
  size_t manifest_count = 0;
};

// Searches each path (recursively for a folder) for "manifest.toml" files and
// compares what they declare with the registered plug-ins.
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::string>& paths);
// The ids of the plug-ins compiled into the program.
std::vector<std::string> mod_registered_plugin_ids(void);

}  // namespace VelkarionV4
