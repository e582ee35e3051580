// Shared by the units of the manifest reader: the state of one read, the
// typed key readers and the readers of each manifest table. Every failure
// is thrown (a rejection as std::runtime_error with its reason, the TOML
// reader's errors as they are) and read_manifest turns it into the
// manifest's one message.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include <toml.hpp>

#include "mods/mod_package.h"

namespace VelkarionV4::manifest {

struct Reader {
  const toml::value& doc;
  ModPackage& out;
  bool feature_style = false;  // the manifest has a top-level "feature" key
};

[[noreturn]] void reject(const std::string& reason);

// Required keys: absent or of another type raises the TOML reader's error.
std::string required_string(const toml::value& v, const char* key);
int64_t required_int(const toml::value& v, const char* key);
bool required_bool(const toml::value& v, const char* key);
// Optional keys: absent gives the default, another type raises the error.
std::string optional_string(const toml::value& v, const char* key, const std::string& fallback);
// Lenient keys: absent or of another type both give the default.
std::string lenient_string(const toml::value& v, const char* key, const std::string& fallback);
int64_t lenient_int(const toml::value& v, const char* key, int64_t fallback);
bool lenient_bool(const toml::value& v, const char* key, bool fallback);

// The entries of an array of tables, or null when the key is absent; a
// value that is not an array raises the TOML reader's error.
const toml::array* table_array(const toml::value& v, const char* key);
// The entry as a table (another type raises the TOML reader's error).
const toml::table& entry_table(const toml::value& entry);
// Rejects with prefix + key at the first key (in the TOML reader's order)
// outside the allowed set.
void reject_unknown_keys(const toml::value& table, std::initializer_list<const char*> allowed,
                         const std::string& prefix);
// The feature an option, resource or patch belongs to: the required
// "feature" key of a feature-style package, "legacy" otherwise.
std::string owning_feature(const Reader& r, const toml::value& entry);
// The option if it is an integer option of the feature, else null.
const ModOption* integer_option(const ModPackage& p, const std::string& feature, const std::string& id);

// The tables after [[option]], in reading order.
void read_resources(Reader& r);
void read_constraints(Reader& r);
void read_requirements(Reader& r);
void read_patches(Reader& r);
void read_overlays(Reader& r);
void read_plugins(Reader& r);
void read_derived_discs(Reader& r);

}  // namespace VelkarionV4::manifest
