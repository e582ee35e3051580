// One mod package version as its "manifest.toml" describes it: the package
// record and every record nested in it. Plain values: each record owns its
// texts, bytes and lists, and lists keep the order of the manifest's tables.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace VelkarionV4 {

enum class ModChannel : int32_t { stable = 0, experimental = 1, developer = 2 };
enum class ModPackageOrigin : int32_t { bundled = 0, installed = 1 };
enum class ModPatchTarget : int32_t { main_exe = 0, disc_raw = 1, disc_user = 2 };
// How an integer option value is written into guard bytes: u8, u16le and
// u32le little-endian at the value's offset; mips_lui_ori_u32 into the two
// 16-bit immediates of a LUI/ORI pair (bytes 0-1 high half, 4-5 low half).
enum class ModValueEncoding : int32_t { u8 = 0, u16le = 1, u32le = 2, mips_lui_ori_u32 = 3 };
enum class ModIntegerPredicateOp : int32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };
enum class ModOptionType : int32_t { boolean = 0, choice = 1, integer = 2 };
enum class ModConstraintKind : int32_t { ordered_integer = 0, requires_feature = 1 };
enum class ModOrderDirection : int32_t { nondecreasing = 0, nonincreasing = 1 };

using ModBytes = std::vector<uint8_t>;
// Option id to the value text a condition asks for, in byte-wise key order.
using ModConditions = std::map<std::string, std::string>;

struct ModAuthorLink {
  std::string name;  // non-empty, unique within the package
  std::string url;   // http:// or https://
};

// One game and image combination the package is made for; empty hashes
// match any image.
struct ModTarget {
  std::string game_id;
  std::string exe_sha256;
  std::string disc_sha256;
};

// One [[dependency]]: another package and a version constraint on it.
struct ModRequirement {
  std::string id;
  std::string version = "*";
};

struct ModFeature {
  std::string id;
  std::string name;
  std::string author;
  std::string description;
  std::string group = "General";
  ModChannel channel = ModChannel::stable;  // the package's channel unless the feature names one
  bool default_enabled = false;
  bool hidden = false;
  bool legacy = false;  // the one implicit feature of a package without [[feature]] tables
};

struct ModChoice {
  std::string value;
  std::string label;
};

struct ModOption {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string group = "General";
  ModOptionType type = ModOptionType::boolean;
  // "true"/"false", a choice value, or the canonical decimal text of an
  // integer default.
  std::string default_value;
  int64_t min = 0;
  int64_t max = 0;
  int64_t step = 1;
  std::vector<ModChoice> choices;
  std::string disabled_by;  // a boolean option of the same feature
};

struct ModResource {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string file_patterns;
  std::string file_description;
  std::string format = "file";  // file, directory, folder, psx-disc, n64-rom
  bool required = false;
  int64_t size = 0;    // verified media: exact size; 0 for other resources
  std::string sha256;  // verified media: SHA-256 of the medium
  std::string shared_source;
  bool input_only = false;
  bool hidden = false;
  std::string default_path;  // package-relative
};

struct ModConstraint {
  std::string feature;
  ModConstraintKind kind = ModConstraintKind::ordered_integer;
  ModOrderDirection direction = ModOrderDirection::nondecreasing;
  std::vector<std::string> options;  // ordered_integer
  std::string requires_feature;      // requires_feature, with an optional option value
  std::string requires_option;
  std::string requires_value;
};

// One [[requirement]]: a feature of this package needs a feature of another.
struct ModFeatureRequirement {
  std::string feature;
  std::string package;
  std::string version = "*";
  std::string requires_feature;
  ModConditions conditions;
};

// A literal field (replace) or an option-valued one (option, encoding,
// addend) inside a sparse patch's guard.
struct ModPatchField {
  int64_t offset = 0;
  ModBytes replace;
  std::string option;
  ModValueEncoding encoding = ModValueEncoding::u8;
  int64_t addend = 0;
};

// One guarded write: literal (replace), option-valued (replace_from_*) or
// sparse (fields).
struct ModPatch {
  std::string feature;
  ModPatchTarget target = ModPatchTarget::main_exe;
  int64_t address = 0;  // guest address, or byte offset into the disc
  ModBytes expected;
  ModBytes replace;
  std::string replace_from_option;
  ModValueEncoding replace_from_encoding = ModValueEncoding::u8;
  int64_t replace_from_offset = 0;
  int64_t replace_from_addend = 0;
  bool omit_when_default = false;
  std::string when_option;  // first entry of conditions in key order
  std::string when_value;
  ModConditions conditions;
  bool has_when_integer = false;
  std::string when_integer_option;
  ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
  int64_t when_integer_value = 0;
  std::vector<ModPatchField> fields;
  int64_t order = 0;  // the entry's position unless the manifest gives one
};

// A byte range of the disc image replaced by a file of the package.
struct ModOverlay {
  struct FeaturePredicate {
    bool present = false;
    std::string package;
    std::string feature;
    bool enabled = true;
  };

  std::string feature;
  ModPatchTarget target = ModPatchTarget::disc_raw;
  int64_t offset = 0;
  std::filesystem::path file;  // inside the package directory
  std::string sha256;
  std::string expected_sha256;  // of the stock bytes under the range; empty: unchecked
  uint64_t size = 0;            // payload length
  ModConditions conditions;
  FeaturePredicate when_feature;
  int64_t order = 0;
};

// A compiled-in plugin that a feature activates.
struct ModPlugin {
  std::string feature;
  std::string id;
  ModConditions conditions;
  int64_t order = 0;
  bool netplay_local_view = false;
  bool netplay_input = false;
};

// A disc image derived from the player's disc by a VCDIFF delta (legacy
// packages only).
struct ModDerivedDisc {
  std::string kind = "vcdiff";
  std::filesystem::path patch;
  std::string patch_sha256;
  int64_t output_size = 0;
  std::string output_sha256;
  std::string when_option;
  std::string when_value;
  ModConditions conditions;
};

struct ModPackage {
  int32_t format_version = 0;
  std::string id;
  std::string version;
  std::string name;
  std::string author;
  std::vector<ModAuthorLink> author_links;
  std::string description;
  std::string license;
  std::string source_name;
  std::string source_url;
  std::string resolver = "declarative";
  std::string prepare_provider;
  std::string save_compatibility = "shared";
  ModChannel channel = ModChannel::stable;
  // Set by the catalogue scan, not by the manifest.
  ModPackageOrigin origin = ModPackageOrigin::installed;
  bool updates_bundled = false;
  std::filesystem::path directory;  // the folder holding the manifest
  std::vector<ModTarget> targets;
  std::vector<ModRequirement> dependencies;
  std::vector<std::string> conflicts;
  std::vector<ModFeature> features;
  std::vector<ModOption> options;
  std::vector<ModConstraint> constraints;
  std::vector<ModFeatureRequirement> requirements;
  std::vector<ModPatch> patches;
  std::vector<ModOverlay> overlays;
  std::vector<ModPlugin> plugins;
  std::vector<ModResource> resources;
  std::vector<ModDerivedDisc> derived_discs;
};

}  // namespace VelkarionV4
