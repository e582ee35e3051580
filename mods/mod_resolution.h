// The mod plan: what the selected mods do to one game image (guarded
// writes, disc overlays, a derived disc, plugins and resources), the
// problems found while resolving it, and the canonical text whose SHA-256
// is the plan fingerprint.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_selection.h"

namespace VelkarionV4 {

struct ModResolution {
  // One guarded write: whole (replacement as long as the guard) or sparse
  // (fields only, sorted by offset).
  struct Write {
    struct Field {
      uint64_t offset = 0;  // relative to address
      ModBytes bytes;
    };
    ModPatchTarget target = ModPatchTarget::main_exe;
    uint64_t address = 0;  // guest address, or byte offset on the disc targets
    ModBytes expected;
    ModBytes replacement;
    std::vector<Field> fields;
    std::string package_id;
    std::string feature_id;
  };
  struct Overlay {
    ModPatchTarget target = ModPatchTarget::disc_raw;
    uint64_t offset = 0;
    ModBytes payload;
    std::string sha256;
    std::string expected_sha256;
    std::string package_id;
    std::string feature_id;
  };
  struct DerivedDisc {
    std::string kind;
    std::filesystem::path patch;
    std::string patch_sha256;
    uint64_t output_size = 0;
    std::string output_sha256;
    std::string package_id;
  };
  struct Plugin {
    std::string id;
    std::string package_id;
    std::string feature_id;
    bool netplay_local_view = false;
    bool netplay_input = false;
  };
  struct Resource {
    std::string package_id;
    std::string feature_id;
    std::string resource_id;
    std::filesystem::path path;
    std::string format;
    std::string sha256;
    std::shared_ptr<const ModBytes> bytes;  // verified media only
  };
  struct Diagnostic {
    std::string message;
    std::string resource;
    std::string package_id;
    std::string feature_id;
    std::string other_package_id;
    std::string other_feature_id;
  };
  struct ImplicitFeature {
    std::string package_id;
    std::string feature_id;
    std::string required_by_package_id;
    std::string required_by_feature_id;
  };

  bool ok = false;
  std::string fingerprint;
  std::vector<const ModPackage*> packages;  // into the catalogue, dependencies first
  std::vector<Write> writes;
  std::vector<Overlay> overlays;
  std::vector<DerivedDisc> derived_discs;
  std::vector<Plugin> plugins;
  std::vector<Resource> resources;
  std::vector<Diagnostic> diagnostics;
  std::vector<ImplicitFeature> implicit_features;
  std::map<std::string, ModSelection> selections;  // effective selections of a successful plan
  std::vector<std::string> errors;
};

// Lower-case hex, two digits per byte, no separators.
std::string hex_bytes(const ModBytes& bytes);
// "<target>:0x<address>-0x<address + 1>", hex without leading zeros.
std::string byte_resource(ModPatchTarget target, uint64_t address);
// "main_exe", "disc_raw", or "disc_user" for any other value.
const char* plan_target_name(ModPatchTarget target);

// The canonical text of a plan: the source disc line, the packages with
// every feature and option under the effective selections, then the writes,
// overlays, derived discs, plugins and resources. Free text (option values,
// the source disc text, paths) is escaped so that one line stays one line:
// a line feed becomes "\n" and a backslash "\\".
std::string plan_canonical_text(const ModResolution& plan, const std::string& source_disc,
                                const std::map<std::string, ModSelection>& effective);

}  // namespace VelkarionV4
