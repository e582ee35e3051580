// Small parsers of manifest and archive texts: ids, integers, versions, hex
// bytes, hash texts, package-relative names and the enumeration names.
#pragma once

#include <cstdint>
#include <string>

#include "mods/mod_package.h"

namespace VelkarionV4 {

// The id rule of plugins, packages, features, options and resources: 1 to
// 96 characters of "a"-"z", "0"-"9", ".", "_" and "-", the first and the
// last not ".".
bool mod_id_valid(const std::string& id);
// Exactly 64 characters of "0"-"9" and "a"-"f".
bool mod_sha256_text_valid(const std::string& text);

// True only when the whole text is the canonical decimal form of a signed
// 64-bit number (an optional "-" only for negatives, no "+", no leading
// zeros, no white space, "0" for zero). The value is stored whenever the
// number itself parsed (leading white space skipped, no overflow), also when
// the form is then refused.
bool parse_canonical_int64(const std::string& text, int64_t& value);

struct SemanticVersion {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
  std::string prerelease;
  bool valid = false;
};
// MAJOR.MINOR.PATCH with an optional "-" and any pre-release text after it;
// leading zeros allowed, no build metadata.
SemanticVersion parse_semver(const std::string& text);

// Hex digit pairs, underscores and white space ignored. False for an odd
// digit count or a non-hex character; no digits at all gives true and no
// bytes.
bool parse_hex_bytes(const std::string& text, ModBytes& out);

// A package-relative name that stays inside its folder: 1 to 512
// characters, not absolute, no drive prefix, and after lexical normalisation
// no empty, "." or ".." component.
bool safe_archive_name(const std::string& name);

// "stable", "experimental", "developer"; "stable" for any other value.
std::string mod_channel_name(ModChannel channel);
// The exact names above; anything else returns false and leaves out alone.
bool mod_channel_from_name(const std::string& name, ModChannel& out);

// "u8", "u16le", "u32le", "mips_lui_ori_u32".
bool parse_value_encoding(const std::string& name, ModValueEncoding& out);
// "eq", "ne", "lt", "le", "gt", "ge".
bool parse_integer_predicate_op(const std::string& name, ModIntegerPredicateOp& out);

}  // namespace VelkarionV4
