// Resource preparation: every selected package that names a media preparer
// has the input files of its enabled features handed to that preparer, and
// the outputs it reports become the feature's resource paths. One failure
// anywhere discards every output of the call.
#include <stdexcept>

#include "diag/launch_timing.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_packages.h"
#include "mods/mod_registry.h"

namespace VelkarionV4 {

// Reads choices from the effective selections and writes results to a copy of the stored ones, so
// a failure at a late package leaves no trace of the earlier ones.
bool ModPackageManager::prepare_resources(const std::string& game_id, const std::filesystem::path& source_disc,
                                          const std::filesystem::path& imports_root, std::string* error,
                                          bool use_secondary) {
  try {
    const std::map<std::string, ModSelection> effective = effective_selections(nullptr, nullptr, nullptr);
    std::map<std::string, ModSelection> work = selections;
    for (const auto& [id, versions] : packages) {
      const ModPackage* p = selected_package(id);
      if (p == nullptr || p->prepare_provider.empty()) continue;
      bool targeted = false;
      // A target of "*" fits every game; a package without targets is skipped.
      for (const ModTarget& t : p->targets) targeted = targeted || t.game_id == "*" || t.game_id == game_id;
      if (!targeted) continue;
      const auto eff = effective.find(id);
      // Without an effective selection, an empty one lets feature_on decide.
      const ModSelection s = eff != effective.end() ? eff->second : ModSelection{};
      for (const ModFeature& f : p->features) {
        if (!feature_on(*p, s, f)) continue;
        const auto& registry = media_preparers();
        const auto preparer = registry.find(p->prepare_provider);
        // Looked up per enabled feature, so a missing preparer is no error while all features of
        // its package are off.
        if (preparer == registry.end()) throw std::runtime_error(p->name + ": media preparer is not installed");
        ModPrepareContext context;
        context.package = p;
        context.feature_id = f.id;
        context.source_disc = source_disc;
        context.imports_root = imports_root;
        context.program_root = root.parent_path();
        for (const ModResource& r : p->resources) {
          if (r.feature != f.id || !r.input_only) continue;
          const std::filesystem::path bound = feature_resource_path(id, f.id, r.id);
          if (bound.empty() && r.required) throw std::runtime_error(p->name + ": select " + r.label);
          // An optional input without a file is still entered, with an empty path, so the preparer
          // has to test for that.
          context.inputs[r.id] = bound;
        }
        HostLaunchTimingScope scope(HOST_LAUNCH_MEDIA_PROVIDER, p->id.c_str(), f.id.c_str(),
                                    host_launch_timing_ring());
        const ModPrepareFunction& callback = use_secondary ? preparer->second.secondary : preparer->second.primary;
        ModPreparedOutputs outputs;
        std::string reason;
        // Registration lets the secondary function be empty; asking for it then fails here with an
        // empty reason.
        if (!callback || !callback(context, outputs, reason)) throw std::runtime_error(p->name + ": " + reason);
        // Set before the outputs are checked, so the record speaks for the preparer call alone.
        scope.record.ok = 1;
        for (const auto& [rid, path] : outputs) {
          const ModResource* r = find_resource(*p, f.id, rid);
          // An output must be declared for this feature, not be an input and name a hash. The hash
          // is not compared in this method.
          if (r == nullptr || r->input_only || r->sha256.empty()) {
            throw std::runtime_error("preparer returned an undeclared or unverified output");
          }
          work[id].features[f.id].resources[rid] = path.string();
        }
        // The opposite check: each required output of the feature must have been reported.
        for (const ModResource& r : p->resources) {
          if (r.feature == f.id && r.required && !r.input_only && outputs.count(r.id) == 0) {
            throw std::runtime_error(p->name + ": preparer omitted " + r.label);
          }
        }
      }
    }
    selections = std::move(work);
    return true;
  } catch (const std::exception& e) {
    // Exceptions thrown by the preparer itself also end here as a message and false.
    if (error != nullptr) *error = e.what();
    return false;
  }
}

}  // namespace VelkarionV4
