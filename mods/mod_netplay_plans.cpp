// Netplay mod plans. A session must run the same game code and mod plan on
// every peer: the title profile commit runs only the profile's plugins with
// its settings feature, the negotiated commit follows the lobby host's
// packages, the direct commit publishes this machine's portable plan
// fingerprint, and the own-view commit keeps only features that act on the
// player's own view. The offline selections come back when the session ends.
#include "mods/mod_netplay_plans.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "mods/mod_hooks.h"
#include "mods/mod_netplay.h"
#include "mods/mod_options.h"
#include "mods/mod_packages.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "support/sha256.h"

namespace VelkarionV4 {
namespace {

constexpr int kMaxOfferPackages = 12;

bool s_content_negotiation = false;
std::optional<ModPackageManager> s_offline_manager;  // selections before the first netplay commit
const PsxLobbyMatchCaps* (*s_offer_reader)(void) = nullptr;

std::string& session_plan_fp() {
  // A function-local static is built on first use, so the string exists even if another file's
  // static initializer asks for it.
  static std::string fp;
  return fp;
}

// Returns false in each case so that a caller can report and fail in one return statement.
bool set_error(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

const PsxLobbyMatchCaps* lobby_offer() {
  return s_offer_reader != nullptr ? s_offer_reader() : psx_lobby_match_caps();
}

// A text of a peer's record, bounded by its array.
template <size_t N>
std::string bounded(const char (&field)[N]) {
  // strnlen stops at the array's end, so a record filled to its last byte without a terminator is
  // still read within bounds.
  return std::string(field, strnlen(field, N));
}

// The count comes from a peer and later indexes caps->packages, so it is clamped: -3 becomes 0 and
// 40 becomes 12.
int offer_count(const PsxLobbyMatchCaps& caps) {
  return caps.package_count < 0 ? 0 : caps.package_count > kMaxOfferPackages ? kMaxOfferPackages : caps.package_count;
}

// A negative count is still present here, although offer_count makes it 0. The profile commit
// therefore refuses such an offer instead of treating it as no offer.
bool offer_present(const PsxLobbyMatchCaps* caps) {
  return caps != nullptr && caps->matched != 0 && caps->package_count != 0;
}

std::string hex(const uint8_t d[32]) {
  char text[65];
  psx_sha256_hex(d, text);
  return text;
}

bool is_legacy(const ModPackage& p) { return p.features.size() == 1 && p.features[0].legacy; }

// Calls fn(name, rest) for the comma-separated "name=rest" tokens of a
// feature list, in order, until fn answers true; answers whether one did.
template <class Fn>
bool find_feature_token(const std::string& text, Fn fn) {
  size_t pos = 0;
  // The bound is inclusive so that the piece after the last comma is delivered as well: "hud,map"
  // gives two tokens, "hud," gives "hud" and an empty name, and an empty text gives one empty
  // token.
  while (pos <= text.size()) {
    size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    std::string name, rest;
    feat_token_split(text.substr(pos, end - pos), name, rest);
    if (fn(name, rest)) return true;
    pos = end + 1;
  }
  return false;
}

// Applies the options a list carries for one feature. From "hud=size~2+color~red,map" and feature
// "hud" it takes "size~2+color~red" and makes two set calls, size to 2 and color to red. No list,
// or no token with options for the feature, changes nothing and succeeds. Options set before a
// failure stay set in m, so callers work on a scratch copy or restore a saved one.
bool feat_csv_apply_options(ModPackageManager& m, const std::string& package, const std::string& feature,
                            const char* list, std::string* error) {
  if (list == nullptr || list[0] == '\0') return true;
  std::string rest;
  if (!find_feature_token(list, [&](const std::string& n, const std::string& r) {
        // A token that names the feature without options doesn't end the search; a later token for
        // the same feature may still carry them.
        if (n != feature || r.empty()) return false;
        rest = r;
        return true;
      })) {
    return true;
  }
  size_t at = 0;
  while (at <= rest.size()) {
    size_t stop = rest.find('+', at);
    if (stop == std::string::npos) stop = rest.size();
    const std::string setting = rest.substr(at, stop - at);
    at = stop + 1;
    // The first tilde splits the setting, so a value may contain further tildes but no plus sign
    // or comma. An empty value is passed on, while an empty name is malformed, as is the empty
    // piece after a trailing plus.
    const size_t tilde = setting.find('~');
    if (tilde == std::string::npos || tilde == 0) {
      return set_error(error, package + "/" + feature + ": malformed option in netplay mod plan");
    }
    const std::string option = setting.substr(0, tilde);
    std::string message;
    if (!m.set_feature_option(package, feature, option, setting.substr(tilde + 1), &message)) {
      return set_error(error, !message.empty() ? message
                                               : package + "/" + feature + ": unsupported netplay option " + option);
    }
  }
  return true;
}

// The committed plan and everything installation derives from it, so a
// failed netplay commit can put the previous plan back.
struct CommittedPlan {
  ModResolution plan;
  std::map<uint32_t, std::vector<uint32_t>> raw_write_index, user_write_index, raw_overlay_index, user_overlay_index;
  std::filesystem::path effective_disc_path;
  bool main_writes_applied = false, main_writes_refused = false;
  std::vector<RuntimeMods::DiscExtent> disc_extents;
  std::vector<RuntimeMods::AudioTrack> audio_tracks;
  uint32_t extent_base = 0;

  // Initialization is by position, so this list must follow the order of the members above. The
  // four index maps share one type, and two of them swapped would still compile.
  static CommittedPlan save(const RuntimeMods& s) {
    return CommittedPlan{s.plan,          s.raw_write_index,      s.user_write_index,    s.raw_overlay_index,
                         s.user_overlay_index, s.effective_disc_path, s.main_writes_applied, s.main_writes_refused,
                         s.disc_extents,  s.audio_tracks,         s.extent_base};
  }
  // Moves the saved state out, so one saved copy can be restored once.
  void restore(RuntimeMods& s) {
    s.plan = std::move(plan);
    s.raw_write_index = std::move(raw_write_index);
    s.user_write_index = std::move(user_write_index);
    s.raw_overlay_index = std::move(raw_overlay_index);
    s.user_overlay_index = std::move(user_overlay_index);
    s.effective_disc_path = std::move(effective_disc_path);
    s.main_writes_applied = main_writes_applied;
    s.main_writes_refused = main_writes_refused;
    s.disc_extents = std::move(disc_extents);
    s.audio_tracks = std::move(audio_tracks);
    s.extent_base = extent_base;
  }
};

// The selections of a manager copy put back; the catalogue is never changed
// by a netplay commit, so plan records keep pointing into it.
void restore_selections(RuntimeMods& s, const ModPackageManager& copy) {
  s.package_manager.selections = copy.selections;
  s.package_manager.source_bindings = copy.source_bindings;
}

// Works out the settings feature's values, stores them in plan.selections and puts their digest in
// out. Everything is tried on a scratch manager, so the player's selections don't change whether
// it succeeds or fails. A profile without a settings package succeeds with out empty, which
// callers read as "no settings to compare".
bool prepare_profile_settings(const PSXModNetplayProfile* profile, const PsxLobbyMatchCaps* caps, ModResolution& plan,
                              std::string& out, std::string* error) {
  RuntimeMods& s = runtime_mods();
  if (!s.initialized) return set_error(error, "Title netplay settings catalog is not initialized");
  out.clear();
  if (profile->settings_package == nullptr) return true;
  const std::string package = profile->settings_package, feature = profile->settings_feature;
  const ModPackage* p = s.package_manager.selected_package(package);
  if (p == nullptr || find_feature(*p, feature) == nullptr) {
    return set_error(error, "Title netplay settings feature is not installed");
  }
  ModPackageManager scratch = s.package_manager;
  std::string message;
  if (!scratch.set_feature_enabled(package, feature, true, &message)) return set_error(error, message);
  // Without an offer the player's own values are used. With one, the package defaults are the base
  // and the host's options go on top, so this machine's choices have no influence.
  bool follow = false;
  std::string offered;
  if (offer_present(caps)) {
    const int count = offer_count(*caps);
    // The count is tested first, so packages[0] is read only when the offer has exactly one entry.
    // The version must match exactly, because the option list and its defaults come from the
    // installed package.
    if (count != 1 || bounded(caps->packages[0].id) != package || bounded(caps->packages[0].version) != p->version) {
      return set_error(error, "Title netplay profile accepts only its declared settings package");
    }
    offered = bounded(caps->packages[0].features);
    std::string name, rest;
    feat_token_split(offered, name, rest);
    // The comma test is needed besides the name: "hud=size~2,map" starts with the right feature
    // but asks for a second one.
    if (name != feature || offered.find(',') != std::string::npos) {
      return set_error(error, "Title netplay profile accepts only its declared settings feature");
    }
    follow = true;
  }
  // Each option of the feature is set, not just those the host lists. If the host sends "size~2"
  // and the player had changed color, color goes back to its default here, and both sides reach
  // the same digest.
  for (const ModOption& o : p->options) {
    if (o.feature != feature) continue;
    const std::string value = follow ? o.default_value : s.package_manager.feature_option_value(package, feature, o.id);
    if (!scratch.set_feature_option(package, feature, o.id, value, &message)) return set_error(error, message);
  }
  if (follow && !feat_csv_apply_options(scratch, package, feature, offered.c_str(), error)) return false;
  ModSelection selection;
  selection.version = p->version;
  ModFeatureSelection& fs = selection.features[feature];
  fs.enabled = true;
  fs.enabled_set = true;
  // Values are read back from the scratch manager, so the selection records what the manager holds
  // after the set calls and leaves no option of the feature unstated.
  for (const ModOption& o : p->options) {
    if (o.feature == feature) fs.values[o.id] = scratch.feature_option_value(package, feature, o.id);
  }
  // This text is what peers compare through its digest, so the heading, the field order and the
  // newlines are part of the agreement between them. An option size with value 2 adds the line
  // "size=2".
  std::string text = "psx-trusted-settings-v1\n" + package + "\n" + p->version + "\n" + feature + "\n";
  for (const auto& [id, value] : fs.values) text += id + "=" + value + "\n";
  plan.selections[package] = selection;
  uint8_t digest[32];
  psx_sha256_compute(text.data(), text.size(), digest);
  out = hex(digest);
  return true;
}

}  // namespace

// Splits at the first equals sign: "hud=size~2" gives "hud" and "size~2". Without one, find
// returns npos, substr then takes the whole token as the name, and rest is empty.
void feat_token_split(const std::string& token, std::string& name, std::string& rest) {
  const size_t eq = token.find('=');
  name = token.substr(0, eq);
  rest = eq == std::string::npos ? std::string() : token.substr(eq + 1);
}

// A null or empty list means that the whole package is wanted, so it accepts each feature.
// Otherwise the name must match a token exactly: "hud=size~2,map" wants "hud" and "map" and
// nothing else.
bool feat_csv_wants(const char* list, const std::string& feature) {
  if (list == nullptr || list[0] == '\0') return true;
  return find_feature_token(list, [&](const std::string& n, const std::string&) { return n == feature; });
}

// Passing null goes back to psx_lobby_match_caps.
void mod_runtime_set_lobby_offer_reader(const PsxLobbyMatchCaps* (*reader)(void)) { s_offer_reader = reader; }

void mod_runtime_set_netplay_content_negotiation(bool on) { s_content_negotiation = on; }
bool mod_runtime_netplay_content_negotiation(void) { return s_content_negotiation; }
void mod_runtime_set_session_plan_fp(const std::string& fp) { session_plan_fp() = fp; }
const std::string& mod_runtime_session_plan_fp(void) { return session_plan_fp(); }

// Discards the saved offline selections without putting them back; mod_runtime_end_netplay is the
// call that restores them.
void mod_runtime_reset_netplay(void) {
  s_offline_manager.reset();
  session_plan_fp().clear();
  psx_mod_netplay_set_active(0);
  psx_mod_netplay_set_options_identity("");
}

// Takes the runtime to a state without mods and reports success in each case. The profile's flag
// and settings identity are reset even before the runtime is initialized. The package manager and
// the session fingerprint are left alone, so callers that need the fingerprint gone clear it
// themselves.
bool mod_runtime_clear_for_netplay(std::string* error) {
  psx_mod_netplay_set_active(0);
  psx_mod_netplay_set_options_identity("");
  RuntimeMods& s = runtime_mods();
  if (s.initialized) {
    clear_function_entry_hooks();
    s.disc_extents.clear();
    s.extent_base = 0;
    s.audio_tracks.clear();
    // The plan goes together with the indexes and disc state derived from it; keeping one of them
    // would leave lookups that refer to a plan no longer there.
    s.plan = ModResolution{};
    s.raw_write_index.clear();
    s.user_write_index.clear();
    s.raw_overlay_index.clear();
    s.user_overlay_index.clear();
    s.effective_disc_path.clear();
    s.last_error.clear();
    s.main_writes_applied = false;
    s.main_writes_refused = false;
    s.disc_patches_enabled = false;
    s.disc_overlay_disabled = false;
    s.netplay_view_active = false;
    std::printf("velkarion: mods cleared for netplay (vanilla session)\n");
  }
  if (error != nullptr) error->clear();
  return true;
}

// Computes the digest for an offer without committing: the plan is filled in a scratch object and
// dropped. Unlike the commit, it insists on a matched offer with one package.
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps& caps, std::string& out, std::string* error) {
  out.clear();
  const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
  if (profile == nullptr || profile->settings_package == nullptr || caps.matched == 0 || caps.package_count != 1) {
    return set_error(error, "Title netplay settings offer is missing");
  }
  ModResolution scratch;
  return prepare_profile_settings(profile, &caps, scratch, out, error);
}

bool mod_runtime_commit_netplay(const std::filesystem::path& disc, std::string* error) {
  // Clearing comes first, so each failure below leaves a session without mods and an inactive
  // profile, not the previous plan. With no profile registered, clearing is all this function
  // does.
  mod_runtime_clear_for_netplay(nullptr);
  const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
  if (profile == nullptr) return true;
  RuntimeMods& s = runtime_mods();
  if (!s.initialized || !mod_plugin_registered(profile->simulation_plugin)) {
    return set_error(error, "Title netplay simulation plugin is not registered");
  }
  ModResolution plan;
  const PsxLobbyMatchCaps* caps = lobby_offer();
  std::string settings_fp;
  if (!prepare_profile_settings(profile, caps, plan, settings_fp, error)) return false;
  // The host's digest is compared with the one computed here from the host's options, so a
  // differing installed package or altered offer stops the commit before a plan is stored.
  if (profile->settings_package != nullptr && offer_present(caps) && settings_fp != bounded(caps->plan_fp)) {
    return set_error(error, "Title netplay settings fingerprint does not match the host offer");
  }
  // A wide aspect needs the renderer, and so may the settings option. The value is read through
  // plan, not from the live selections: if the host's list turns the option on and the player has
  // it off, the renderer is used.
  bool renderer = psx_mod_netplay_aspect() != 0;
  if (profile->renderer_option != nullptr && profile->settings_feature != nullptr) {
    renderer = renderer || s.package_manager.feature_option_value(plan, profile->settings_package,
                                                                  profile->settings_feature,
                                                                  profile->renderer_option) ==
                               profile->renderer_option_value;
  }
  if (renderer && profile->renderer_plugin != nullptr && !mod_plugin_registered(profile->renderer_plugin)) {
    return set_error(error, "Title netplay renderer plugin is not registered");
  }
  // A profile without a settings package can't check a package offer, so it refuses one instead of
  // ignoring it.
  if (profile->settings_package == nullptr && offer_present(caps)) {
    return set_error(error, "Title netplay profile does not accept package mod plans");
  }
  // Must come before psx_mod_netplay_content_identity below, which hashes the stored settings
  // identity into its result. An empty digest clears the stored one.
  if (psx_mod_netplay_set_options_identity(settings_fp.c_str()) == 0) {
    return set_error(error, "Title netplay settings identity is invalid");
  }
  // This plan is put together by hand and not by resolve, so ok and fingerprint are filled here.
  // It holds selections and plugins but no writes or overlays, which agrees with the indexes
  // emptied at the start.
  plan.ok = true;
  plan.fingerprint = profile->version;
  if (!settings_fp.empty()) {
    char identity[65];
    if (psx_mod_netplay_content_identity("", identity) != 0) plan.fingerprint = identity;
  }
  ModResolution::Plugin sim;
  sim.id = profile->simulation_plugin;
  sim.package_id = profile->settings_package != nullptr ? profile->settings_package : "";
  sim.feature_id = profile->settings_feature != nullptr ? profile->settings_feature : "";
  plan.plugins.push_back(sim);
  if (renderer && profile->renderer_plugin != nullptr) {
    ModResolution::Plugin r;
    r.id = profile->renderer_plugin;
    plan.plugins.push_back(r);
  }
  s.stock_disc_path = disc;
  s.plan = std::move(plan);
  // Profile sessions have no plan fingerprint to verify; with it empty,
  // mod_runtime_verify_session_plan_fp succeeds at once.
  session_plan_fp().clear();
  // Switched on last, when the plan is in place, because save state support and the state digest
  // follow this flag.
  psx_mod_netplay_set_active(1);
  std::printf("velkarion: title netplay profile %s (%s)\n", profile->version, profile->simulation_plugin);
  return true;
}

// Chooses the commit path: a registered profile comes first, an unmatched lobby means a direct
// session, and a matched lobby without packages means a session without mods. Otherwise this
// machine's selections are brought in line with the host's offer and committed, with the player's
// own kept for the end of the session.
bool mod_runtime_commit_for_netplay(const std::filesystem::path& disc, std::string* error) {
  if (psx_mod_netplay_profile() != nullptr) return mod_runtime_commit_netplay(disc, error);
  const PsxLobbyMatchCaps* caps = lobby_offer();
  if (caps == nullptr || caps->matched == 0) return mod_runtime_commit_for_direct_netplay(disc, error);
  const int count = offer_count(*caps);
  if (count <= 0) {
    session_plan_fp().clear();
    return mod_runtime_clear_for_netplay(error);
  }
  const std::string host_fp = bounded(caps->plan_fp);
  // Checked before any state is touched, so this refusal has nothing to undo.
  if (host_fp.empty()) return set_error(error, "Netplay mod plan is missing its fingerprint.");
  RuntimeMods& s = runtime_mods();
  const ModPackageManager saved = s.package_manager;
  const std::string saved_fp = session_plan_fp();
  session_plan_fp() = host_fp;
  // Later refusals go through here, because versions, features and options are changed in the live
  // manager. The selections and the earlier session fingerprint return together.
  auto failed = [&](const std::string& message) {
    restore_selections(s, saved);
    session_plan_fp() = saved_fp;
    return set_error(error, message);
  };
  ModPackageManager& m = s.package_manager;
  if (s.initialized) {
    std::string message;
    // Versions are settled before features, since selected_package below answers for the chosen
    // version and its feature list. Entries without an id or version are passed over.
    for (int i = 0; i < count; ++i) {
      const std::string id = bounded(caps->packages[i].id), version = bounded(caps->packages[i].version);
      if (id.empty() || version.empty()) continue;
      message.clear();
      if (!m.select_version(id, version, &message)) {
        return failed(!message.empty() ? message : id + " " + version + " is not installed");
      }
    }
    auto offer_index = [&](const std::string& id) {
      for (int i = 0; i < count; ++i) {
        if (bounded(caps->packages[i].id) == id) return i;
      }
      return -1;
    };
    // Refusing to turn off an unwanted feature isn't fatal, and another pass may succeed. If the
    // manager won't turn off A while B is on, the first pass turns off B and the second A. The
    // loop stops when a pass changes nothing, or after eight. Failing to turn on a wanted feature
    // ends the commit at once.
    for (int pass = 0; pass < 8; ++pass) {
      bool changed = false;
      for (const auto& [id, versions] : m.packages) {
        const ModPackage* p = m.selected_package(id);
        if (p == nullptr) continue;
        const int at = offer_index(id);
        // A legacy package has one feature and no option list, so being in the offer decides for
        // the package as a whole.
        if (is_legacy(*p)) {
          const bool offered = at >= 0;
          if (m.feature_enabled(id, "legacy") != offered) {
            message.clear();
            if (m.set_enabled(id, offered, &message)) {
              changed = true;
            } else if (offered) {
              return failed(message);
            }
          }
          continue;
        }
        const std::string list = at >= 0 ? bounded(caps->packages[at].features) : std::string();
        for (const ModFeature& f : p->features) {
          // An installed package the host didn't offer has index -1, so its features are turned
          // off. An offered package with an empty list has them all turned on.
          const bool wanted = at >= 0 && feat_csv_wants(list.c_str(), f.id);
          if (m.feature_enabled(id, f.id) == wanted) continue;
          message.clear();
          if (m.set_feature_enabled(id, f.id, wanted, &message)) {
            changed = true;
          } else if (wanted) {
            return failed(message);
          }
        }
      }
      if (!changed) break;
    }
    // Options are applied in a second walk over the offer, after the passes above have settled
    // which features are on.
    for (int i = 0; i < count; ++i) {
      const std::string id = bounded(caps->packages[i].id);
      if (id.empty()) continue;
      const ModPackage* p = m.selected_package(id);
      if (p == nullptr) return failed(id + " is not installed");
      message.clear();
      if (is_legacy(*p)) {
        if (!m.set_enabled(id, true, &message)) return failed(message);
        continue;
      }
      const std::string list = bounded(caps->packages[i].features);
      size_t pos = 0;
      // The empty test matters: an empty list means all features, but this loop would read it as
      // one empty name and refuse it.
      while (!list.empty() && pos <= list.size()) {
        size_t end = list.find(',', pos);
        if (end == std::string::npos) end = list.size();
        std::string name, rest;
        feat_token_split(list.substr(pos, end - pos), name, rest);
        pos = end + 1;
        // An unknown name must be caught here, because feat_csv_wants is asked only about features
        // this package has and would pass over it silently.
        if (find_feature(*p, name) == nullptr) return failed(id + ": unknown netplay feature " + name);
      }
      for (const ModFeature& f : p->features) {
        const bool wanted = feat_csv_wants(list.c_str(), f.id);
        message.clear();
        // The feature is turned on before its options are set. A failure to turn one off is
        // tolerated; mod_runtime_verify_session_plan_fp can still compare the outcome with the
        // host's fingerprint.
        if (!m.set_feature_enabled(id, f.id, wanted, &message) && wanted) return failed(message);
        if (wanted) {
          std::string option_error;
          if (!feat_csv_apply_options(m, id, f.id, list.c_str(), &option_error)) return failed(option_error);
        }
      }
    }
  }
  std::string commit_error;
  if (!mod_runtime_commit(disc.string().c_str(), &commit_error, false)) return failed(commit_error);
  // Stored only if nothing is stored yet. After a second commit in the same session, saved holds
  // the first host's choices, and keeping those would lose the player's own.
  if (!s_offline_manager.has_value()) s_offline_manager = saved;
  return true;
}

// Commits the player's own selections for a session without a lobby offer and publishes their
// fingerprint for the other side to compare. Without an initialized runtime there is nothing to
// publish, and that counts as success.
bool mod_runtime_commit_for_direct_netplay(const std::filesystem::path& disc, std::string* error) {
  if (psx_mod_netplay_profile() != nullptr) return mod_runtime_commit_netplay(disc, error);
  RuntimeMods& s = runtime_mods();
  if (!s.initialized) {
    session_plan_fp().clear();
    return true;
  }
  const ModPackageManager saved = s.package_manager;
  const std::string saved_fp = session_plan_fp();
  // Copied before the commit, which replaces the plan; it is needed when the commit works but
  // yields no usable fingerprint.
  CommittedPlan previous = CommittedPlan::save(s);
  session_plan_fp().clear();
  if (!mod_runtime_commit(disc.string().c_str(), error, false)) {
    restore_selections(s, saved);
    session_plan_fp() = saved_fp;
    return false;
  }
  const std::string fp = mod_runtime_plan_fingerprint_portable();
  // A SHA-256 in hex has 64 characters; the function above returns an empty string when it can't
  // vouch for the plan.
  if (fp.size() == 64) {
    session_plan_fp() = fp;
    if (!s_offline_manager.has_value()) s_offline_manager = saved;
    return true;
  }
  // The plan was installed but cannot be published: the previous plan comes
  // back with the selections, so a refused session leaves nothing behind.
  restore_selections(s, saved);
  session_plan_fp() = saved_fp;
  previous.restore(s);
  return set_error(error, "LAN mods did not produce a verified content fingerprint.");
}

// Resolves the current selections afresh instead of reading the installed plan, and changes
// neither. A resource without loaded bytes or a 64-character digest makes the answer empty, since
// its content couldn't be compared between machines.
std::string mod_runtime_plan_fingerprint_portable(void) {
  const RuntimeMods& s = runtime_mods();
  if (!s.initialized) return {};
  const ModResolution plan = s.package_manager.resolve(s.game_id, s.exe_sha256, "", false);
  if (!plan.ok) return {};
  for (const auto& r : plan.resources) {
    if (r.bytes == nullptr || r.sha256.size() != 64) return {};
  }
  return plan.fingerprint;
}

// No session fingerprint means nothing was agreed, so the check passes. A plan that doesn't
// resolve here fails like a differing one, but its message leaves out the two shortened
// fingerprints.
bool mod_runtime_verify_session_plan_fp(std::string* error) {
  const std::string& session = session_plan_fp();
  if (session.empty()) return true;
  const std::string here = mod_runtime_plan_fingerprint_portable();
  if (!here.empty() && here == session) return true;
  std::string message = "this machine resolves the session's mods differently from the host";
  if (!here.empty()) message += " (host " + session.substr(0, 16) + ", here " + here.substr(0, 16) + ")";
  return set_error(error, message);
}

std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan) {
  std::map<std::string, bool> keep;
  for (const auto& p : plan.plugins) {
    const std::string key = p.package_id + "/" + p.feature_id;
    const bool flag = p.netplay_local_view || p.netplay_input;
    const auto it = keep.find(key);
    // A feature qualifies only if each of its plugins does. Two plugins of "demo/hud" with flags
    // true and false give false, in either order.
    keep[key] = it == keep.end() ? flag : (it->second && flag);
  }
  for (const auto& w : plan.writes) keep[w.package_id + "/" + w.feature_id] = false;
  for (const auto& o : plan.overlays) keep[o.package_id + "/" + o.feature_id] = false;
  for (const auto& d : plan.derived_discs) keep[d.package_id + "/*"] = false;
  std::vector<std::string> out;
  for (const auto& [key, flag] : keep) {
    if (!flag) continue;
    const std::string package = key.substr(0, key.find('/'));
    if (keep.count(package + "/*") != 0) continue;
    out.push_back(key);
  }
  return out;
}

// Own-view mods are optional, so a plan that doesn't resolve, has nothing to keep or fails to
// install still returns true, with the mods cleared. The player's selections are the same
// afterwards.
bool mod_runtime_commit_netplay_view(const std::filesystem::path& disc, std::string* error) {
  std::string ignored;
  mod_runtime_clear_for_netplay(&ignored);
  RuntimeMods& s = runtime_mods();
  if (!s.initialized) return true;
  // The image is hashed again only when the path changes. If hashing fails, the hash is left empty
  // so that the previous disc's hash isn't carried over to the new one.
  if (disc != s.stock_disc_path) {
    std::string hash, unused;
    if (!sha256_file(disc, hash, &unused)) hash.clear();
    s.stock_disc_path = disc;
    s.disc_sha256 = hash;
  }
  // The full selection is resolved first, because what a feature does is known from the plugins,
  // writes and overlays it adds to a plan.
  const ModResolution own = s.package_manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, false);
  if (!own.ok) return true;
  const std::vector<std::string> kept = mod_runtime_netplay_view_features(own);
  if (kept.empty()) return true;
  std::map<std::string, ModSelection> view = s.package_manager.selections;
  for (const auto& [id, versions] : s.package_manager.packages) {
    const ModPackage* p = s.package_manager.selected_package(id);
    if (p == nullptr) continue;
    for (const ModFeature& f : p->features) {
      if (f.legacy) continue;
      if (std::find(kept.begin(), kept.end(), id + "/" + f.id) != kept.end()) continue;
      // The lookup creates a missing entry, so the feature is switched off explicitly; enabled_set
      // marks this as a choice made and not as an absent one.
      ModFeatureSelection& fs = view[id].features[f.id];
      fs.enabled = false;
      fs.enabled_set = true;
    }
  }
  // resolve reads the manager's own selections, so the reduced set is swapped in for this one
  // call. Both the normal path and the handler put the player's set back, since an exception would
  // otherwise leave the reduced one in place.
  std::map<std::string, ModSelection> player = std::move(s.package_manager.selections);
  s.package_manager.selections = std::move(view);
  ModResolution view_plan;
  try {
    view_plan = s.package_manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, false);
  } catch (...) {
    s.package_manager.selections = std::move(player);
    throw;
  }
  s.package_manager.selections = std::move(player);
  std::string message;
  if (install_plan(std::move(view_plan), false, false, &message)) {
    // Set after installing, because the clear at the top reset it.
    s.netplay_view_active = true;
    for (const auto& key : kept) std::printf("velkarion: netplay keeps %s for this player's own view only\n", key.c_str());
    if (error != nullptr) error->clear();
  } else {
    std::fprintf(stderr, "velkarion: netplay own-view mods unavailable (%s)\n", message.c_str());
    // A failed install is cleared again, so no part of the reduced plan stays in the session.
    mod_runtime_clear_for_netplay(error);
  }
  return true;
}

bool mod_runtime_netplay_view_active(void) {
  const RuntimeMods& s = runtime_mods();
  return s.plan.ok && s.netplay_view_active && !s.plan.plugins.empty();
}

// One input plugin in the plan is enough, and it counts only while the own-view plan is the
// installed one.
bool mod_runtime_netplay_input_active(void) {
  const RuntimeMods& s = runtime_mods();
  if (!s.netplay_view_active || !s.plan.ok) return false;
  for (const auto& p : s.plan.plugins) {
    if (p.netplay_input) return true;
  }
  return false;
}

// A profile session leaves the selections alone, so clearing is enough for it. Negotiated and
// direct sessions saved the manager and get it back here. A second call finds neither an active
// profile nor a saved copy and does nothing.
void mod_runtime_end_netplay(void) {
  if (psx_mod_netplay_is_active() != 0) mod_runtime_clear_for_netplay(nullptr);
  if (s_offline_manager.has_value()) {
    // The plan must be gone before the manager is replaced, because its records point into the
    // catalogue that the next line overwrites.
    mod_runtime_clear_for_netplay(nullptr);
    runtime_mods().package_manager = std::move(*s_offline_manager);
    s_offline_manager.reset();
    session_plan_fp().clear();
  }
}

}  // namespace VelkarionV4
