// The manifest's [[resource]], [[constraint]] and [[requirement]] tables.
#include <set>
#include <string>

#include "mods/mod_manifest_internal.h"
#include "mods/mod_options.h"
#include "mods/mod_text.h"

namespace VelkarionV4::manifest {

namespace {

// The largest verified medium: 512 MiB.
constexpr int64_t kVerifiedMediaLimit = 536870912;

// The comparison is exact and case-sensitive, so "File" does not match "file" and a misspelled
// format reaches the rejections in read_resources.
bool one_of(const std::string& s, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (s == n) return true;
  }
  return false;
}

}  // namespace

// Needs format_version, the features and prepare_provider already read into r.out, because entries
// are checked against them here. The code after each reject relies on control not coming back, so
// a failed entry ends the read.
void read_resources(Reader& r) {
  ModPackage& out = r.out;
  // A manifest without the table passes before the version test, so older format versions stay
  // valid as long as they don't use resources.
  if (!r.doc.contains("resource")) return;
  if (out.format_version < 5) reject("resources require format_version 5");
  for (const toml::value& e : *table_array(r.doc, "resource")) {
    entry_table(e);
    ModResource res;
    res.feature = owning_feature(r, e);
    res.id = required_string(e, "id");
    res.label = required_string(e, "label");
    res.description = lenient_string(e, "description", "");
    res.file_patterns = lenient_string(e, "file_patterns", "");
    res.file_description = lenient_string(e, "file_description", "");
    res.format = lenient_string(e, "format", "file");
    res.required = lenient_bool(e, "required", false);

    // Any one of the three signs turns on full verification: with format "file" and just a sha256
    // key, required_int still asks for size, and "n64-rom" or "psx-disc" needs both keys even when
    // neither was written.
    const bool verified = e.contains("size") || e.contains("sha256") || one_of(res.format, {"n64-rom", "psx-disc"});
    if (verified) {
      if (out.format_version < 8) reject("verified media requires format_version 8");
      const int64_t size = required_int(e, "size");
      res.sha256 = required_string(e, "sha256");
      // The size is tested while still signed, so zero and negative numbers are refused before it
      // is stored. 536870912 passes and 536870913 does not. The format list here leaves out
      // "directory" and "folder", because one size and one digest describe a single run of bytes.
      if (size < 1 || size > kVerifiedMediaLimit || !mod_sha256_text_valid(res.sha256) ||
          !one_of(res.format, {"file", "n64-rom", "psx-disc"})) {
        reject("invalid verified media identity or format");
      }
      res.size = size;
    }

    res.shared_source = lenient_string(e, "shared_source", "");
    res.input_only = lenient_bool(e, "input_only", false);
    res.hidden = lenient_bool(e, "hidden", false);
    res.default_path = lenient_string(e, "default", "");

    // A default points at content inside the package, so it excludes every other way to identify
    // the content: verified media, an input-only resource or a shared source. A "directory"
    // resource with default "textures" can pass; the same entry with shared_source set is refused.
    if (!res.default_path.empty() &&
        (!safe_archive_name(res.default_path) || verified || res.input_only || !res.shared_source.empty() ||
         !one_of(res.format, {"file", "directory", "folder"}))) {
      reject("resource default must be a safe package-relative file or folder");
    }
    // Setting hidden alone is enough to need version 9, but it doesn't permit shared_source: that
    // also needs input_only and a well-formed id.
    if (res.input_only || res.hidden) {
      if (out.format_version < 9) reject("source bindings require format_version 9");
      if (!res.shared_source.empty() && (!res.input_only || !mod_id_valid(res.shared_source))) {
        reject("shared_source requires an input resource and valid id");
      }
      if (res.input_only && out.prepare_provider.empty()) reject("source inputs require a trusted preparer");
    } else if (!res.shared_source.empty()) {
      // Reached when shared_source is set while input_only and hidden are both false. That is an
      // error at each version; the version just picks the message.
      reject(out.format_version < 9 ? "source bindings require format_version 9"
                                    : "shared_source requires an input resource and valid id");
    }
    if (find_feature(out, res.feature) == nullptr) reject("resource references unknown feature");
    // Uniqueness is by the pair of feature and id, so two features may both have a resource "rom".
    // The entry isn't in out.resources yet and can't match itself.
    bool duplicate = false;
    for (const ModResource& earlier : out.resources) {
      duplicate = duplicate || (earlier.feature == res.feature && earlier.id == res.id);
    }
    if (!mod_id_valid(res.id) || duplicate) reject("invalid or duplicate resource id");
    if (res.label.empty()) reject("resource label is empty");
    // Verified entries have already passed a narrower list, so this test mainly decides for the
    // unverified ones.
    if (!one_of(res.format, {"file", "directory", "folder", "n64-rom", "psx-disc"})) {
      reject("unsupported resource format");
    }
    // Appended last, so an entry that fails a check never becomes part of the package.
    out.resources.push_back(std::move(res));
  }
}

// Features and options must be in r.out before this runs, since ids are resolved at once and not
// in a later pass.
void read_constraints(Reader& r) {
  ModPackage& out = r.out;
  if (!r.doc.contains("constraint")) return;
  if (out.format_version < 3) reject("constraints require format_version 3");
  for (const toml::value& e : *table_array(r.doc, "constraint")) {
    ModConstraint c;
    c.feature = required_string(e, "feature");
    const std::string kind = required_string(e, "kind");
    if (find_feature(out, c.feature) == nullptr) reject("constraint references unknown feature");

    if (kind == "ordered_integer") {
      c.kind = ModConstraintKind::ordered_integer;
      const std::string direction = required_string(e, "direction");
      c.options = toml::find<std::vector<std::string>>(e, "options");
      if (direction == "nondecreasing") {
        c.direction = ModOrderDirection::nondecreasing;
      } else if (direction == "nonincreasing") {
        c.direction = ModOrderDirection::nonincreasing;
      } else {
        reject("ordered_integer direction must be nondecreasing or nonincreasing");
      }
      if (c.options.size() < 2) reject("ordered_integer requires at least two options");
      // Without the duplicate test, a list naming one option twice would meet the minimum of two
      // and still order nothing.
      std::set<std::string> seen;
      for (const std::string& id : c.options) {
        if (integer_option(out, c.feature, id) == nullptr) {
          reject("ordered_integer must reference same-feature integer options");
        }
        if (!seen.insert(id).second) reject("ordered_integer contains a duplicate option");
      }
      std::string reason;
      // The pointer is used without a null test because the loop above has already matched each id
      // to an integer option of this feature.
      const auto default_of = [&](const std::string& id) { return find_option(out, c.feature, id)->default_value; };
      // The defaults must obey the order themselves: with "nondecreasing", defaults 2 and 5 are
      // accepted, 5 and 2 are rejected with the reason.
      if (!constraint_satisfied(out, c, default_of, &reason)) reject("constraint defaults are invalid: " + reason);
    } else if (kind == "requires_feature") {
      c.kind = ModConstraintKind::requires_feature;
      if (out.format_version < 4) reject("requires_feature constraints require format_version 4");
      c.requires_feature = required_string(e, "requires_feature");
      if (find_feature(out, c.requires_feature) == nullptr) reject("requires_feature references unknown feature");
      c.requires_option = lenient_string(e, "requires_option", "");
      c.requires_value = lenient_string(e, "requires_value", "");
      // True when exactly one of the two is empty. Both empty means the constraint asks just for
      // the feature; both filled adds the option test below.
      if (c.requires_option.empty() != c.requires_value.empty()) {
        reject("requires_feature option constraint requires both requires_option and requires_value");
      }
      if (!c.requires_option.empty()) {
        // The option is looked up in the required feature, not in the feature that owns the
        // constraint.
        const ModOption* o = find_option(out, c.requires_feature, c.requires_option);
        if (o == nullptr) reject("requires_feature references unknown option");
        if (!valid_option_value(*o, c.requires_value)) reject("requires_feature references invalid option value");
      }
    } else {
      reject("unknown constraint kind");
    }
    out.constraints.push_back(std::move(c));
  }
}

// The target lies in another package, so its package and feature ids are checked for form alone;
// the owning feature must exist here.
void read_requirements(Reader& r) {
  ModPackage& out = r.out;
  if (!r.doc.contains("requirement")) return;
  if (!r.feature_style) reject("requirements require explicit [[feature]] ownership");
  if (out.format_version < 7) reject("requirements require format_version 7");
  for (const toml::value& e : *table_array(r.doc, "requirement")) {
    entry_table(e);
    reject_unknown_keys(e, {"feature", "package", "version", "requires_feature", "when", "when_option", "when_value"},
                        "requirement has unknown field: ");
    ModFeatureRequirement q;
    q.feature = required_string(e, "feature");
    if (find_feature(out, q.feature) == nullptr) reject("requirement references unknown feature");
    q.package = required_string(e, "package");
    q.requires_feature = required_string(e, "requires_feature");
    // Leaving the key out gives "*", while a version written as an empty string is rejected below.
    q.version = lenient_string(e, "version", "*");
    if (!mod_id_valid(q.package) || !mod_id_valid(q.requires_feature)) {
      reject("requirement references an invalid id");
    }
    if (q.package == out.id) {
      reject("requirement names its own package; use a requires_feature [[constraint]] instead");
    }
    if (q.version.empty()) reject("requirement version is empty");
    // The when keys allowed above aren't read in this loop; the whole entry is passed on together
    // with the options, which must have been read by now.
    read_conditions(e, out.options, q.feature, q.conditions, "requirement");
    out.requirements.push_back(std::move(q));
  }
}

}  // namespace VelkarionV4::manifest
