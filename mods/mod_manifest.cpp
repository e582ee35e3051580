// The manifest reader's entry point and the package's own keys, targets,
// dependencies, conflicts, features and options. The reads and checks run
// in one fixed order, so the first failing check decides the message.
#include <exception>
#include <set>
#include <stdexcept>
#include <string>

#include "config/toml_file.h"
#include "mods/mod_manifest_internal.h"
#include "mods/mod_options.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_text.h"

namespace VelkarionV4 {
namespace manifest {

// Turns a parsed TOML manifest into a filled ModPackage, or into one error text. read_manifest
// parses the file, clears the output and passes one Reader, which ties together the document, the
// package being filled and the feature-style flag, to each table reader in turn. Later readers
// look things up in what earlier ones stored: an option needs its feature to be in the package
// already, and patches need finished options. Checks fail by throwing, which ends the read at once
// and lands in read_manifest's catch.
void reject(const std::string& reason) { throw std::runtime_error(reason); }

std::string required_string(const toml::value& v, const char* key) { return toml::find<std::string>(v, key); }
int64_t required_int(const toml::value& v, const char* key) { return toml::find<toml::integer>(v, key); }
bool required_bool(const toml::value& v, const char* key) { return toml::find<toml::boolean>(v, key); }

// The explicit contains test is what keeps this stricter than the lenient readers: the fallback
// covers an absent key only, and a present key still goes through the throwing find.
std::string optional_string(const toml::value& v, const char* key, const std::string& fallback) {
  return v.contains(key) ? toml::find<std::string>(v, key) : fallback;
}

// find_or swallows a type mismatch as well as an absence, so prepare = 5 reads exactly like a
// manifest without that key.
std::string lenient_string(const toml::value& v, const char* key, const std::string& fallback) {
  return toml::find_or(v, key, fallback);
}

int64_t lenient_int(const toml::value& v, const char* key, int64_t fallback) {
  return toml::find_or<toml::integer>(v, key, fallback);
}

bool lenient_bool(const toml::value& v, const char* key, bool fallback) {
  return toml::find_or<toml::boolean>(v, key, fallback);
}

// Null means an absent key and nothing else; an empty array gives a valid pointer, so callers that
// need entries must test for that themselves. The pointer refers into the document and is good
// only while the document lives.
const toml::array* table_array(const toml::value& v, const char* key) {
  if (!v.contains(key)) return nullptr;
  return &toml::find(v, key).as_array();
}

const toml::table& entry_table(const toml::value& entry) { return entry.as_table(); }

void reject_unknown_keys(const toml::value& table, std::initializer_list<const char*> allowed,
                         const std::string& prefix) {
  for (const auto& [key, value] : table.as_table()) {
    bool known = false;
    // key is a std::string, so this compares text and not pointers.
    for (const char* a : allowed) known = known || key == a;
    if (!known) reject(prefix + key);
  }
}

// "legacy" must stay the same as the id that read_features gives its stand-alone feature, or each
// lookup by owner in an old-style package would fail.
std::string owning_feature(const Reader& r, const toml::value& entry) {
  return r.feature_style ? required_string(entry, "feature") : std::string("legacy");
}

// A missing option and one of another type both give null, so callers report them with one
// message. A non-null result lets them use min, max and step, which read_options fills and checks
// for integer options.
const ModOption* integer_option(const ModPackage& p, const std::string& feature, const std::string& id) {
  const ModOption* o = find_option(p, feature, id);
  return o != nullptr && o->type == ModOptionType::integer ? o : nullptr;
}

namespace {

bool http_url(const std::string& url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

// Reads the top-level keys before it judges the version, id and name, so a manifest with
// format_version 12 and no name fails on the missing name. The author link, source URL and channel
// checks come earlier, in between the reads.
void read_package_keys(Reader& r, const std::filesystem::path& path) {
  const toml::value& doc = r.doc;
  ModPackage& out = r.out;
  const int64_t format_version = required_int(doc, "format_version");
  // An unsupported number is stored as 0, which keeps the narrowing to 32 bits from turning a huge
  // value into a plausible version. The rejection further down tests the full 64-bit local
  // instead.
  out.format_version = format_version >= 1 && format_version <= 9 ? int32_t(format_version) : 0;
  out.id = required_string(doc, "id");
  out.version = required_string(doc, "version");
  out.name = required_string(doc, "name");
  out.author = optional_string(doc, "author", "");
  if (const toml::array* links = table_array(doc, "author_link")) {
    for (const toml::value& e : *links) {
      ModAuthorLink link;
      link.name = required_string(e, "name");
      link.url = required_string(e, "url");
      bool duplicate = false;
      // Compares with the links stored so far; the current one is added only after its checks, so
      // it can't match itself.
      for (const ModAuthorLink& earlier : out.author_links) duplicate = duplicate || earlier.name == link.name;
      if (link.name.empty() || duplicate) reject("empty or duplicate author link name");
      if (!http_url(link.url)) reject("author link URL must use http or https");
      out.author_links.push_back(std::move(link));
    }
  }

  out.description = optional_string(doc, "description", "");
  out.license = optional_string(doc, "license", "");
  out.source_name = optional_string(doc, "source_name", "");
  out.source_url = optional_string(doc, "source_url", "");
  if (!out.source_url.empty() && !http_url(out.source_url)) reject("source URL must use http or https");
  // Runs after the URL check and fills the name only when there is a URL to label.
  if (out.source_name.empty() && !out.source_url.empty()) out.source_name = "Project page";

  out.resolver = optional_string(doc, "resolver", "declarative");
  out.save_compatibility = optional_string(doc, "save_compatibility", "shared");
  if (!mod_channel_from_name(optional_string(doc, "channel", "stable"), out.channel)) {
    reject("channel must be stable, experimental or developer");
  }

  out.directory = path.parent_path();

  if (format_version < 1 || format_version > 9) reject("unsupported format_version");
  if (!mod_id_valid(out.id)) reject("invalid package id");
  if (!parse_semver(out.version).valid) reject("invalid semantic version");
  if (out.name.empty()) reject("package name is empty");
  if (out.resolver != "declarative" && out.resolver.rfind("builtin:", 0) != 0) {
    reject("resolver must be declarative or builtin:<id>");
  }
  if (out.save_compatibility != "shared" && out.save_compatibility != "isolated") {
    reject("save_compatibility must be shared or isolated");
  }

  // Read leniently, so a value of another type counts as no provider and passes. The version
  // condition applies only once a non-empty provider is named.
  out.prepare_provider = lenient_string(doc, "prepare", "");
  if (!out.prepare_provider.empty() && (out.format_version < 9 || !mod_id_valid(out.prepare_provider))) {
    reject("media preparation requires format_version 9 and a valid provider id");
  }
}

void read_targets_and_dependencies(Reader& r) {
  const toml::value& doc = r.doc;
  ModPackage& out = r.out;
  if (const toml::array* targets = table_array(doc, "target")) {
    for (const toml::value& e : *targets) {
      ModTarget t;
      t.game_id = required_string(e, "game_id");
      t.exe_sha256 = optional_string(e, "exe_sha256", "");
      t.disc_sha256 = optional_string(e, "disc_sha256", "");
      if (t.game_id.empty()) reject("target game_id is empty");
      out.targets.push_back(std::move(t));
    }
  }
  // Covers both an absent key and an empty array, because each leaves the list empty.
  if (out.targets.empty()) reject("package has no [[target]] entries");

  if (const toml::array* dependencies = table_array(doc, "dependency")) {
    for (const toml::value& e : *dependencies) {
      ModRequirement d;
      d.id = required_string(e, "id");
      d.version = optional_string(e, "version", "*");
      if (!mod_id_valid(d.id)) reject("invalid dependency id");
      out.dependencies.push_back(std::move(d));
    }
  }

  // An absent key leaves the list empty. A present one must be an array of strings, since the
  // typed find throws on anything else.
  if (doc.contains("conflicts")) {
    out.conflicts = toml::find<std::vector<std::string>>(doc, "conflicts");
    for (const std::string& id : out.conflicts) {
      if (!mod_id_valid(id)) reject("invalid conflict id");
    }
  }
}

// Leaves at least one feature behind on success. An old-style package gets a single feature built
// from its own name, author, description and channel, so that the later readers can look up an
// owner in both styles without a special case.
void read_features(Reader& r) {
  ModPackage& out = r.out;
  if (!r.feature_style) {
    ModFeature legacy;
    legacy.id = "legacy";
    legacy.name = out.name;
    legacy.author = out.author;
    legacy.description = out.description;
    legacy.channel = out.channel;
    legacy.legacy = true;
    out.features.push_back(std::move(legacy));
    return;
  }
  // The pointer can't be null here: feature_style is set only when the document has the "feature"
  // key.
  for (const toml::value& e : *table_array(r.doc, "feature")) {
    ModFeature f;
    f.id = required_string(e, "id");
    f.name = required_string(e, "name");
    f.author = optional_string(e, "author", "");
    f.description = optional_string(e, "description", "");
    f.group = optional_string(e, "group", "General");
    f.default_enabled = lenient_bool(e, "default_enabled", false);
    f.hidden = lenient_bool(e, "hidden", false);
    // Whether the key is present is remembered separately from its text, because an explicit empty
    // channel must be rejected while an absent one inherits the package's channel.
    const bool has_channel = e.contains("channel");
    const std::string channel = has_channel ? required_string(e, "channel") : "";
    // The lookup sees only features already stored, so the second of two equal ids is the one
    // rejected.
    if (!mod_id_valid(f.id) || find_feature(out, f.id) != nullptr) reject("invalid or duplicate feature id");
    if (f.name.empty()) reject("feature name is empty");
    f.channel = out.channel;
    if (has_channel) {
      if (out.format_version < 6) reject("per-feature channel requires format_version 6");
      if (!mod_channel_from_name(channel, f.channel)) reject("channel must be stable, experimental or developer");
    }
    out.features.push_back(std::move(f));
  }
  // Reached with nothing stored when the manifest says feature = [], which makes the package
  // feature-style without naming a feature.
  if (out.features.empty()) reject("package has no [[feature]] entries");
}

// The default of a boolean option as text. A TOML boolean counts as the
// value it holds; any other type than a string falls back to "false".
std::string boolean_default(const toml::value& e) {
  if (!e.contains("default")) return "false";
  const toml::value& v = toml::find(e, "default");
  // The text form lets read_options check both spellings alike: a string "yes" is passed through
  // and rejected there, while a number such as 1 becomes "false" and is accepted.
  if (v.is_boolean()) return v.as_boolean() ? "true" : "false";
  return v.is_string() ? v.as_string().str : std::string("false");
}

// Works in two passes per entry: the first reads the keys its type needs, the second checks them.
// A missing "default" is therefore reported before an unknown feature or a duplicate id.
void read_options(Reader& r) {
  ModPackage& out = r.out;
  if (const toml::array* options = table_array(r.doc, "option")) {
    for (const toml::value& e : *options) {
      // Called only for its throw, so an entry that is not a table fails before any key is looked
      // up.
      entry_table(e);
      ModOption o;
      o.feature = owning_feature(r, e);
      o.id = required_string(e, "id");
      o.label = required_string(e, "label");
      o.description = optional_string(e, "description", "");
      o.group = optional_string(e, "group", "General");
      o.disabled_by = optional_string(e, "disabled_by", "");
      const std::string type = required_string(e, "type");
      int64_t integer_default = 0;
      if (type == "boolean") {
        o.type = ModOptionType::boolean;
        o.default_value = boolean_default(e);
      } else if (type == "choice") {
        o.type = ModOptionType::choice;
        o.default_value = required_string(e, "default");
        // The "choice" key must be present, as find throws otherwise. An empty array gets past
        // this loop but then fails the test that the default is declared.
        for (const toml::value& c : toml::find(e, "choice").as_array()) {
          ModChoice choice;
          choice.value = required_string(c, "value");
          choice.label = required_string(c, "label");
          o.choices.push_back(std::move(choice));
        }
      } else if (type == "integer") {
        o.type = ModOptionType::integer;
        integer_default = required_int(e, "default");
        o.min = required_int(e, "min");
        o.max = required_int(e, "max");
        o.step = lenient_int(e, "step", 1);
      }

      if (find_feature(out, o.feature) == nullptr) reject("option references unknown feature");
      // Ids need to be unique only within a feature; two features may each have an option of the
      // same id.
      if (!mod_id_valid(o.id) || find_option(out, o.feature, o.id) != nullptr) {
        reject("invalid or duplicate option id");
      }
      if (type == "boolean") {
        if (o.default_value != "true" && o.default_value != "false") {
          reject("boolean default must be true or false");
        }
      } else if (type == "choice") {
        bool declared = false;
        for (const ModChoice& c : o.choices) declared = declared || c.value == o.default_value;
        if (!declared) reject("choice default is not declared");
      } else if (type == "integer") {
        // The order of tests matters: step is known to be at least 1 before the modulo, and the
        // default to be no less than min before the subtraction. Unsigned arithmetic then gives
        // the true distance even across zero. With min -10 and step 5, a default of 5 lies 15
        // above min and passes, while 3 lies 13 above and is rejected.
        if (o.min > o.max || o.step < 1 || integer_default < o.min || integer_default > o.max ||
            (uint64_t(integer_default) - uint64_t(o.min)) % uint64_t(o.step) != 0) {
          reject("invalid integer bounds/default");
        }
        // Stored as decimal text, because default_value is a string for each option type.
        o.default_value = std::to_string(integer_default);
      } else {
        // An unknown type falls through the first chain without an error and is rejected only
        // here.
        reject("unknown option type");
      }
      out.options.push_back(std::move(o));
    }
  }

  // Runs after the whole table is stored, so disabled_by may name an option declared further down.
  for (const ModOption& o : out.options) {
    if (o.disabled_by.empty()) continue;
    // Needs its own test, since a boolean option naming itself would pass the lookup below.
    if (o.disabled_by == o.id) reject("option disabled_by references itself");
    const ModOption* target = find_option(out, o.feature, o.disabled_by);
    if (target == nullptr || target->type != ModOptionType::boolean) {
      reject("option disabled_by must name a boolean option in the same feature");
    }
  }
}

}  // namespace
}  // namespace manifest

bool ModPackageManager::read_manifest(const std::filesystem::path& manifest, ModPackage& out, std::string* error) {
  try {
    const toml::value doc = parse_toml_file(manifest.string());
    // Reset only after the parse succeeds: a file that can't be parsed leaves the caller's package
    // as it was, while a later rejection leaves it partly filled. The contents count only when the
    // result is true.
    out = ModPackage{};
    // The parameter called manifest doesn't hide the namespace here, because a name before :: is
    // looked up among namespaces and types only. Reader holds references, so doc must outlive the
    // calls below.
    manifest::Reader r{doc, out, doc.contains("feature")};
    manifest::read_package_keys(r, manifest);
    manifest::read_targets_and_dependencies(r);
    manifest::read_features(r);
    manifest::read_options(r);
    manifest::read_resources(r);
    manifest::read_constraints(r);
    manifest::read_requirements(r);
    manifest::read_patches(r);
    manifest::read_overlays(r);
    manifest::read_plugins(r);
    manifest::read_derived_discs(r);
    return true;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = manifest.string() + ": " + e.what();
    return false;
  }
}

}  // namespace VelkarionV4
