// Free functions of the package module: the catalogue look-up of a
// selection, the feature-enabled rule and effective values, version order
// and constraints, feature requirements and constraints on a selection, the
// developer-channel filter, and the archive reader's DEFLATE decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_selection.h"

namespace VelkarionV4 {

using ModCatalogue = std::map<std::string, std::map<std::string, ModPackage>>;

// What a media preparer is handed for one feature of one package.
struct ModPrepareContext {
  const ModPackage* package = nullptr;
  std::string feature_id;
  std::filesystem::path source_disc;   // the disc the plan is committed for
  std::filesystem::path imports_root;  // the caller's imports cache folder
  std::filesystem::path program_root;  // the folder holding the mods root
  std::map<std::string, std::filesystem::path> inputs;  // input resource id to bound path
};

// What a built-in resolver sees of the resolution under way.
struct ModBuiltinResolverContext {
  const std::map<std::string, const ModPackage*>& active;
  const std::map<std::string, ModSelection>& selections;
};

// Removes the developer-channel features and every entry they own; true
// when a feature remains.
bool strip_developer_features(ModPackage& package);

// The catalogue entry a selection stands for: its exact version, or the
// newest (compare_semver) when the selection names none.
const ModPackage* find_selected(const ModCatalogue& catalogue, const std::string& package_id,
                                const ModSelection& selection);

// The feature-enabled rule: a legacy feature follows the package's enabled
// flag; any other the explicit choice, else the manifest default.
bool feature_on(const ModPackage& package, const ModSelection& selection, const ModFeature& feature);
bool has_enabled_feature(const ModPackage& package, const ModSelection& selection);
bool version_satisfies(const std::string& version, const std::string& constraint);
// Only the sign counts.
int compare_semver(const std::string& a, const std::string& b);
const ModFeatureSelection* find_feature_selection(const ModPackage& package, const ModSelection& selection,
                                                  const std::string& feature_id);
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature_id, const std::string& option_id);
const ModResource* find_resource(const ModPackage& package, const std::string& feature_id,
                                 const std::string& resource_id);
std::filesystem::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                              const std::string& feature_id, const std::string& resource_id);
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                      const ModConditions& conditions);

// Feature requirements and constraints within one package.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature_id,
                                std::set<std::string>& visiting, std::string* error);
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection);
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failing_feature, std::string* message);
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& rule, std::string* message);

// A TOML basic string: quotes around the text with line feed, carriage
// return, double quote and backslash escaped, and other control characters
// as \uXXXX.
std::string quote_toml(const std::string& text);

// One canonical Huffman code: counts[n] symbols of length n (counts[0]:
// symbols without a code), symbols by length, then by value.
struct DeflateHuffman {
  uint16_t counts[16] = {};
  std::vector<uint16_t> symbols;
};
bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman& code);
// Decodes one raw DEFLATE stream (no zlib or gzip wrapper) of at most
// expected bytes into out; true only when the final block ended.
bool inflate_deflate(const uint8_t* data, size_t length, size_t expected, std::vector<uint8_t>& out);

// One central-directory entry of a ZIP archive.
struct ZipEntry {
  std::string name;  // backslashes turned into slashes
  uint16_t method = 0;
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_header_offset = 0;
  bool directory = false;
};
inline constexpr uint64_t kZipExpandedLimit = 268435456;
inline constexpr uint32_t kZipMaxEntries = 4096;
// Reads the end record and central directory of a whole archive in
// memory, with every bound checked; false with the install's message.
bool zip_read_directory(const uint8_t* data, size_t size, std::vector<ZipEntry>& entries, std::string* error);
// The entry's expanded bytes: stored data is pointed to in place (view),
// deflated data decoded into buffer; the CRC is checked. False with the
// install's message.
bool zip_entry_bytes(const uint8_t* data, size_t size, const ZipEntry& entry, std::vector<uint8_t>& buffer,
                     const uint8_t** view, size_t* view_size, std::string* error);

}  // namespace VelkarionV4
