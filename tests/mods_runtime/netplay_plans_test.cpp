// Netplay mod plans with a fake lobby record: feature lists, the negotiated
// commit and its refusals (selections restored), the direct commit and its
// portable fingerprint, session fingerprint checks, the title profile
// commit and its settings text, own-view plans and the end of a session.
#include <gtest/gtest.h>

#include <cstring>

#include "mods/mod_netplay.h"
#include "mods/mod_netplay_plans.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "support/sha256.h"
#include "tests/mods_plan/plan_test_util.h"

namespace fs = std::filesystem;
using namespace VelkarionV4;

namespace {

// The lobby record the runtime reads through fake_lobby. Tests edit it in place, and since the
// reader hands out its address, the next commit sees the edits without registering the reader
// again.
PsxLobbyMatchCaps s_offer{};
const PsxLobbyMatchCaps* fake_lobby() { return &s_offer; }

// Fills one package entry, cut to the field size and always terminated. It does not touch matched,
// package_count or plan_fp, which a test sets itself.
void offer_package(int i, const char* id, const char* version, const char* features) {
  std::snprintf(s_offer.packages[i].id, sizeof s_offer.packages[i].id, "%s", id);
  std::snprintf(s_offer.packages[i].version, sizeof s_offer.packages[i].version, "%s", version);
  std::snprintf(s_offer.packages[i].features, sizeof s_offer.packages[i].features, "%s", features);
}

// Two options for a feature: "mode", slow unless set to fast, and "level", 1 by default within 0
// to 9. Tests rely on these defaults to tell an applied option from an ignored one.
std::string options(const std::string& feature) {
  return "[[option]]\nfeature = \"" + feature +
         "\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"slow\"\nchoice = [{ value = \"slow\", "
         "label = \"S\" }, { value = \"fast\", label = \"F\" }]\n"
         "[[option]]\nfeature = \"" +
         feature + "\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\ndefault = 1\nmin = 0\nmax = 9\n";
}

// The role marks a plugin as "local_view" or "input" for netplay; without one the netplay line is
// left out altogether.
std::string plugin(const std::string& feature, const std::string& id, const char* role = nullptr) {
  return "[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\n" +
         (role != nullptr ? std::string("netplay = \"") + role + "\"\n" : "");
}

// Gives each test a fresh mods root, a built disc image and a cleared lobby record. Package "pkg"
// starts with its features off and "view" with its features on, so a commit that follows the host
// has something to switch on and something to switch off.
class Netplay : public ::testing::Test {
 protected:
  void SetUp() override {
    // The plugin ids named by the packages are registered with empty bodies, as the tests look at
    // the resulting plans and not at what the callbacks do.
    for (const char* id : {"np.a", "np.b", "np.view", "np.input", "np.mixed", "np.render"}) {
      mod_register_vblank_plugin(id, [] {});
    }
    mods = dir / "mods";
    // Package "pkg" 1.0.0 and 2.0.0: features a (options) and b.
    for (const char* v : {"1.0.0", "2.0.0"}) {
      plan_test::write_package(mods, "installed", "pkg", v,
                               plan_test::feature("a") + plan_test::feature("b") + options("a") +
                                   plugin("a", "np.a") + plugin("b", "np.b"));
    }
    // "hud" and "pad" each have a single plugin with a netplay role. "mixed" pairs a local-view
    // plugin with np.b, which has no role here, so the feature as a whole can't pass as own view.
    plan_test::write_package(mods, "installed", "view", "1.0.0",
                             plan_test::feature("hud", true) + plan_test::feature("pad", true) +
                                 plan_test::feature("mixed", true) + plugin("hud", "np.view", "local_view") +
                                 plugin("pad", "np.input", "input") + plugin("mixed", "np.mixed", "local_view") +
                                 plugin("mixed", "np.b"));
    disc_builder::write_file(dir / "game.iso", disc_builder::build_iso(disc_builder::default_spec()));
    disc = dir / "game.iso";
    std::string error;
    // Packages and disc are written first because initialization reads the mods root. The lobby
    // reader is installed last, after the record has been cleared.
    ASSERT_TRUE(mod_runtime_initialize(mods.string(), "GAME", 0x80010000u, "", &error)) << error;
    s_offer = PsxLobbyMatchCaps{};
    mod_runtime_set_lobby_offer_reader(fake_lobby);
  }
  void TearDown() override { mod_runtime_set_lobby_offer_reader(nullptr); }
  ModPackageManager& m() { return runtime_mods().package_manager; }
  disc_builder::TempDir dir;
  fs::path mods, disc;
};

}  // namespace

TEST(NetplayFeatureLists, TokensAndWants) {
  struct Split {
    const char* token;
    const char* name;
    const char* rest;
  };
  // Only the first '=' separates the name from the options, so "a=b=c" yields "a" and "b=c". A
  // token that starts with '=' gives an empty name rather than a failure.
  for (const Split& c : {Split{"hud", "hud", ""}, Split{"speed=mode~fast+level~3", "speed", "mode~fast+level~3"},
                         Split{"a=b=c", "a", "b=c"}, Split{"=x", "", "x"}}) {
    std::string name, rest;
    feat_token_split(c.token, name, rest);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(rest, c.rest);
  }
  // An empty or null list wants every feature. Otherwise names are compared whole, with options
  // cut off first: "speed=mode~fast" matches "speed" but not "spee".
  EXPECT_TRUE(feat_csv_wants("", "x"));
  EXPECT_TRUE(feat_csv_wants(nullptr, "x"));
  EXPECT_TRUE(feat_csv_wants("hud,speed=mode~fast", "speed"));
  EXPECT_FALSE(feat_csv_wants("hud,speed=mode~fast", "spee"));
  EXPECT_FALSE(feat_csv_wants("hud, speed", "speed")) << "nothing is trimmed";
}

TEST_F(Netplay, MatchedWithoutPackagesIsAVanillaSession) {
  s_offer.matched = 1;
  // The old fingerprint and the "x" in error are planted so that the checks below can tell that a
  // successful commit clears both.
  mod_runtime_set_session_plan_fp("old");
  testing::internal::CaptureStdout();
  std::string error = "x";
  EXPECT_TRUE(mod_runtime_commit_for_netplay(disc, &error));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "velkarion: mods cleared for netplay (vanilla session)\n");
  EXPECT_EQ(mod_runtime_session_plan_fp(), "");
  EXPECT_EQ(error, "");
  // A negative count is treated as no packages, giving the vanilla session again instead of
  // reaching the package array.
  s_offer.package_count = -5;
  EXPECT_TRUE(mod_runtime_commit_for_netplay(disc, &error));
}

TEST_F(Netplay, NegotiatedCommitFollowsTheHost) {
  // What the host resolves: pkg 2.0.0 with a (mode fast, level 3) and b.
  ASSERT_TRUE(m().select_version("pkg", "2.0.0", nullptr));
  ASSERT_TRUE(m().set_feature_enabled("pkg", "a", true, nullptr));
  ASSERT_TRUE(m().set_feature_enabled("pkg", "b", true, nullptr));
  ASSERT_TRUE(m().set_feature_option("pkg", "a", "mode", "fast", nullptr));
  ASSERT_TRUE(m().set_feature_option("pkg", "a", "level", "3", nullptr));
  // The "view" features are on by default and would enter the host's fingerprint. They are not
  // part of the offer, so the joining side could then never match it.
  ASSERT_TRUE(m().set_feature_enabled("view", "hud", false, nullptr));
  ASSERT_TRUE(m().set_feature_enabled("view", "pad", false, nullptr));
  ASSERT_TRUE(m().set_feature_enabled("view", "mixed", false, nullptr));
  const std::string host_fp = mod_runtime_plan_fingerprint_portable();
  ASSERT_EQ(host_fp.size(), 64u);
  // This player: pkg 1.0.0, nothing enabled, view on.
  std::string error;
  // Initializing again on the same root discards the selections made as the host, so the offer
  // alone has to bring them back.
  ASSERT_TRUE(mod_runtime_initialize(mods.string(), "GAME", 0x80010000u, "", &error)) << error;
  const auto offline = m().selections;
  s_offer.matched = 1;
  s_offer.package_count = 1;
  std::snprintf(s_offer.plan_fp, sizeof s_offer.plan_fp, "%s", host_fp.c_str());
  // In the feature list ',' separates features, '=' starts a feature's options, '+' separates
  // options and '~' separates id from value: here a with mode fast and level 3, then b with its
  // defaults.
  offer_package(0, "pkg", "2.0.0", "a=mode~fast+level~3,b");
  ASSERT_TRUE(mod_runtime_commit_for_netplay(disc, &error)) << error;
  EXPECT_TRUE(runtime_mods().plan.ok);
  EXPECT_EQ(mod_runtime_plan_fingerprint_portable(), host_fp);
  EXPECT_EQ(mod_runtime_session_plan_fp(), host_fp);
  EXPECT_EQ(m().feature_option_value("pkg", "a", "level"), "3");
  EXPECT_FALSE(m().feature_enabled("view", "hud")) << "not offered: switched off";
  // A second commit keeps the selections from before the first.
  ASSERT_TRUE(mod_runtime_commit_for_netplay(disc, &error)) << error;
  mod_runtime_end_netplay();
  EXPECT_EQ(m().selections.size(), offline.size());
  EXPECT_TRUE(m().feature_enabled("view", "hud"));
  EXPECT_EQ(mod_runtime_session_plan_fp(), "");
  // Ending netplay restores selections and clears the session fingerprint, but leaves no plan in
  // force; another commit is needed for offline play.
  EXPECT_FALSE(runtime_mods().plan.ok);
}

TEST_F(Netplay, NegotiationRefusalsRestoreTheSelections) {
  struct Case {
    const char* version;
    const char* features;
    const char* fp;
    const char* error;
  };
  const std::string other(64, 'a');
  // In order: a version that is not installed, an unknown feature, an option without '~', an empty
  // option id, an empty value, a missing fingerprint, and an offer that resolves but to another
  // fingerprint. A null error means that only a non-empty message is required.
  const Case cases[] = {
      {"3.0.0", "", other.c_str(), nullptr},
      {"1.0.0", "a,c", other.c_str(), "pkg: unknown netplay feature c"},
      {"1.0.0", "a=mode", other.c_str(), "pkg/a: malformed option in netplay mod plan"},
      {"1.0.0", "a=~x", other.c_str(), "pkg/a: malformed option in netplay mod plan"},
      {"1.0.0", "a=level~", other.c_str(), nullptr},
      {"1.0.0", "", "", "Netplay mod plan is missing its fingerprint."},
      {"1.0.0", "a", other.c_str(), "this machine resolves the session's mods differently from the host (host aaaa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.features);
    const auto before = m().selections;
    // A planted value shows that a refusal neither clears nor replaces the session fingerprint.
    mod_runtime_set_session_plan_fp("before");
    s_offer = PsxLobbyMatchCaps{};
    s_offer.matched = 1;
    s_offer.package_count = 1;
    std::snprintf(s_offer.plan_fp, sizeof s_offer.plan_fp, "%s", c.fp);
    offer_package(0, "pkg", c.version, c.features);
    std::string error;
    EXPECT_FALSE(mod_runtime_commit_for_netplay(disc, &error));
    if (c.error != nullptr) {
      // rfind at position 0 is a prefix test; the last message goes on with this machine's own
      // fingerprint, which varies.
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(mod_runtime_session_plan_fp(), "before");
    EXPECT_EQ(m().selections.count("pkg"), before.count("pkg"));
    EXPECT_EQ(m().selected_package("pkg")->version, "2.0.0") << "the newest stays selected";
    // This matters most in the last case: feature a was switched on to resolve the offer, and the
    // mismatch was found only afterwards, so the change has to be undone.
    EXPECT_FALSE(m().feature_enabled("pkg", "a"));
  }
}

TEST_F(Netplay, OnlyTheFirstTokenOfAFeatureSetsOptions) {
  ASSERT_TRUE(m().set_feature_enabled("view", "hud", false, nullptr));
  ASSERT_TRUE(m().set_feature_enabled("view", "pad", false, nullptr));
  ASSERT_TRUE(m().set_feature_enabled("view", "mixed", false, nullptr));
  s_offer.matched = 1;
  s_offer.package_count = 1;
  std::snprintf(s_offer.plan_fp, sizeof s_offer.plan_fp, "%s", std::string(64, 'b').c_str());
  // Feature a appears twice. The first token sets the mode; the level in the second must be
  // ignored, not merged and not refused.
  offer_package(0, "pkg", "2.0.0", "a=mode~fast,a=level~5");
  std::string error;
  EXPECT_FALSE(mod_runtime_commit_for_netplay(disc, &error));  // the fingerprint differs
  // The options the offer applied are visible in the message-free path:
  // run the same offer against the fingerprint it produces.
  ASSERT_TRUE(m().select_version("pkg", "2.0.0", nullptr));
  ASSERT_TRUE(m().set_feature_enabled("pkg", "a", true, nullptr));
  ASSERT_TRUE(m().set_feature_option("pkg", "a", "mode", "fast", nullptr));
  // The fingerprint of pkg 2.0.0 with mode fast and level left at 1. If the commit applied level 5
  // from the second token, it would resolve to something else and be refused below.
  const std::string fp = mod_runtime_plan_fingerprint_portable();
  std::string init_error;
  // Starts again from default selections, so that mode fast can only come from the offer.
  ASSERT_TRUE(mod_runtime_initialize(mods.string(), "GAME", 0x80010000u, "", &init_error));
  ASSERT_TRUE(m().set_feature_enabled("view", "hud", false, nullptr));
  ASSERT_TRUE(m().set_feature_enabled("view", "pad", false, nullptr));
  ASSERT_TRUE(m().set_feature_enabled("view", "mixed", false, nullptr));
  std::snprintf(s_offer.plan_fp, sizeof s_offer.plan_fp, "%s", fp.c_str());
  ASSERT_TRUE(mod_runtime_commit_for_netplay(disc, &error)) << error;
  EXPECT_EQ(m().feature_option_value("pkg", "a", "level"), "1") << "the second token is not applied";
}

TEST_F(Netplay, LobbyRecordIsBounded) {
  s_offer.matched = 1;
  // The count exceeds the array and has to be clamped before the entries are walked.
  s_offer.package_count = 1000;
  std::memset(s_offer.plan_fp, 'f', sizeof s_offer.plan_fp);  // no NUL anywhere
  // Every field is filled to its last byte without a terminator, so reading must stop at the field
  // size. The text is then simply a package that is not installed, which gives an ordinary
  // refusal.
  for (auto& p : s_offer.packages) {
    std::memset(p.id, 'x', sizeof p.id);
    std::memset(p.version, '1', sizeof p.version);
    std::memset(p.features, 'y', sizeof p.features);
  }
  std::string error;
  EXPECT_FALSE(mod_runtime_commit_for_netplay(disc, &error));
  EXPECT_EQ(error, "package version is not installed") << "the first of the clamped entries";
  EXPECT_EQ(mod_runtime_session_plan_fp(), "");
}

TEST_F(Netplay, DirectCommitAndSessionFingerprint) {
  std::string error;
  s_offer.matched = 0;
  ASSERT_TRUE(mod_runtime_commit_for_netplay(disc, &error)) << error;  // hands over to the direct commit
  // With no match there is no host value to compare against, so the direct commit records this
  // machine's own portable fingerprint as the session's.
  const std::string fp = mod_runtime_session_plan_fp();
  EXPECT_EQ(fp.size(), 64u);
  EXPECT_EQ(fp, mod_runtime_plan_fingerprint_portable());
  EXPECT_TRUE(mod_runtime_verify_session_plan_fp(&error));
  // Stands for a peer that resolved other mods. The message shortens both fingerprints to their
  // first 16 characters.
  mod_runtime_set_session_plan_fp(std::string(64, 'c'));
  EXPECT_FALSE(mod_runtime_verify_session_plan_fp(&error));
  EXPECT_EQ(error, "this machine resolves the session's mods differently from the host (host cccccccccccccccc, here " +
                       fp.substr(0, 16) + ")");
}

TEST_F(Netplay, DirectCommitWithoutAPortableFingerprintRestoresThePreviousPlan) {
  std::string hash, ignored;
  ASSERT_TRUE(sha256_file(disc, hash, &ignored));
  // The target accepts any game id but names the disc by its own hash, computed from the image
  // just built, so that the package does apply to this disc.
  plan_test::write_package(mods, "installed", "disconly", "1.0.0", plan_test::feature("main", true), "",
                           "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + hash + "\"\n");
  std::string error;
  ASSERT_TRUE(mod_runtime_initialize(mods.string(), "GAME", 0x80010000u, "", &error)) << error;
  ASSERT_TRUE(m().set_feature_enabled("view", "hud", false, nullptr));
  ASSERT_TRUE(m().set_feature_enabled("disconly", "main", false, nullptr));
  // Installs a plan without "disconly" first, so that there is a previous fingerprint to compare
  // with after the refusal.
  ASSERT_TRUE(mod_runtime_commit(disc.c_str(), &error, true)) << error;
  const std::string previous = runtime_mods().plan.fingerprint;
  // With the disc-bound feature on, the plan resolves but yields no portable fingerprint, which
  // the direct commit needs for comparing peers.
  ASSERT_TRUE(m().set_feature_enabled("disconly", "main", true, nullptr));
  const auto selections = m().selections;
  EXPECT_FALSE(mod_runtime_commit_for_direct_netplay(disc, &error));
  EXPECT_EQ(error, "LAN mods did not produce a verified content fingerprint.");
  EXPECT_EQ(runtime_mods().plan.fingerprint, previous) << "the plan installed for the session is taken back";
  // Only the installed plan is rolled back; the player's choice of features survives the refusal.
  EXPECT_TRUE(m().feature_enabled("disconly", "main"));
  EXPECT_EQ(mod_runtime_session_plan_fp(), "");
}

TEST_F(Netplay, OwnViewPlan) {
  ModResolution plan;
  // The flags are set directly, with no package behind them, to test the feature filter apart from
  // resolution.
  auto plug = [&](const char* pkg, const char* f, bool view, bool input) {
    ModResolution::Plugin p;
    p.id = "x";
    p.package_id = pkg;
    p.feature_id = f;
    p.netplay_local_view = view;
    p.netplay_input = input;
    plan.plugins.push_back(p);
  };
  // p/f has one view plugin and one without a role, which rules the feature out. The others have a
  // single plugin each, p/g and r/k for view and q/h for input.
  plug("p", "f", true, false);
  plug("p", "f", false, false);
  plug("p", "g", true, false);
  plug("q", "h", false, true);
  plug("r", "k", true, false);
  // The write belongs to p/g and rules out that feature although its plugin is view only.
  ModResolution::Write w;
  w.package_id = "p";
  w.feature_id = "g";
  plan.writes.push_back(w);
  // A derived disc names a package and no feature, so it rules out r/k through its package. Only
  // q/h is left.
  ModResolution::DerivedDisc d;
  d.package_id = "r";
  plan.derived_discs.push_back(d);
  EXPECT_EQ(mod_runtime_netplay_view_features(plan), (std::vector<std::string>{"q/h"}));

  testing::internal::CaptureStdout();
  std::string error = "x";
  // "hud" and "pad" qualify and are announced; "mixed" is dropped without a line because of np.b.
  EXPECT_TRUE(mod_runtime_commit_netplay_view(disc, &error));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("velkarion: netplay keeps view/hud for this player's own view only\n"), std::string::npos);
  EXPECT_NE(out.find("velkarion: netplay keeps view/pad for this player's own view only\n"), std::string::npos);
  EXPECT_EQ(out.find("view/mixed"), std::string::npos);
  EXPECT_EQ(error, "");
  EXPECT_TRUE(mod_runtime_netplay_view_active());
  EXPECT_TRUE(mod_runtime_netplay_input_active());
  EXPECT_TRUE(m().feature_enabled("view", "mixed")) << "the player's own selections are kept";
  std::vector<std::string> ids;
  // The reduction is made in the plan, not in the selections: "mixed" is still enabled, but
  // neither of its plugins is here.
  for (const auto& p : runtime_mods().plan.plugins) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"np.view", "np.input"}));
}

TEST_F(Netplay, TitleProfileCommitAndSettingsText) {
  // Static storage keeps the registered address valid after the test body returns.
  static PSXModNetplayProfile profile{};
  profile.simulation_plugin = "np.sim";
  profile.version = "title-1";
  profile.settings_package = "pkg";
  profile.settings_feature = "a";
  ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
  // The settings text for an offer of mode fast and level 3.
  s_offer.matched = 1;
  s_offer.package_count = 1;
  offer_package(0, "pkg", "2.0.0", "a=mode~fast+level~3");
  std::string fp, error;
  ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(s_offer, fp, &error)) << error;
  // The hashed text is a header, package, version and feature, then the options in id order, each
  // line ended by a newline. The offer names mode before level, so hashing in offer order would
  // give another value.
  const std::string text = "psx-trusted-settings-v1\npkg\n2.0.0\na\nlevel=3\nmode=fast\n";
  uint8_t d[32];
  psx_sha256_compute(text.data(), text.size(), d);
  char want[65];
  // Each call writes two digits and a NUL at 2 * i, and the next call overwrites that NUL. The
  // last one lands at index 64, which is why the array has 65 elements.
  for (int i = 0; i < 32; ++i) std::snprintf(want + 2 * i, 3, "%02x", d[i]);
  EXPECT_EQ(fp, want);
  // Even a known feature of the right package is refused if the profile does not declare it, since
  // the settings text could not represent it.
  offer_package(0, "pkg", "2.0.0", "a,b");
  EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(s_offer, fp, &error));
  EXPECT_EQ(error, "Title netplay profile accepts only its declared settings feature");
  // The package id is the declared one; version 1.0.0 alone is enough for the refusal.
  offer_package(0, "pkg", "1.0.0", "a");
  EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(s_offer, fp, &error));
  EXPECT_EQ(error, "Title netplay profile accepts only its declared settings package");

  // The commit against a host offer: the plugin must exist, then the
  // fingerprints must agree.
  offer_package(0, "pkg", "2.0.0", "a=mode~fast+level~3");
  std::snprintf(s_offer.plan_fp, sizeof s_offer.plan_fp, "%s", std::string(64, '0').c_str());
  // The fingerprint is wrong as well at this point, but the missing plugin is reported first. The
  // second attempt, with the plugin registered, gets as far as the comparison.
  EXPECT_FALSE(mod_runtime_commit_netplay(disc, &error));
  EXPECT_EQ(error, "Title netplay simulation plugin is not registered");
  ASSERT_TRUE(mod_register_activation_plugin("np.sim", [] {}));
  EXPECT_FALSE(mod_runtime_commit_netplay(disc, &error));
  EXPECT_EQ(error, "Title netplay settings fingerprint does not match the host offer");
  // In a profile session plan_fp carries the hash of the settings text, not the portable
  // fingerprint of a package plan.
  std::snprintf(s_offer.plan_fp, sizeof s_offer.plan_fp, "%s", want);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(mod_runtime_commit_for_direct_netplay(disc, &error)) << error;  // hands over to the profile
  EXPECT_NE(testing::internal::GetCapturedStdout().find("velkarion: title netplay profile title-1 (np.sim)\n"),
            std::string::npos);
  EXPECT_EQ(psx_mod_netplay_is_active(), 1);
  char identity[65];
  ASSERT_EQ(psx_mod_netplay_content_identity("", identity), 1);
  // The plan takes the profile's content identity as its fingerprint, so code that compares plans
  // sees the same value as the netplay side.
  EXPECT_EQ(runtime_mods().plan.fingerprint, identity);
  // The plan holds a single plugin, filed under the settings package, and the offered values sit
  // in the plan's own selections.
  ASSERT_EQ(runtime_mods().plan.plugins.size(), 1u);
  EXPECT_EQ(runtime_mods().plan.plugins[0].package_id, "pkg");
  EXPECT_EQ(runtime_mods().plan.selections.at("pkg").features.at("a").values.at("mode"), "fast");
  mod_runtime_end_netplay();
  EXPECT_EQ(psx_mod_netplay_is_active(), 0);
  EXPECT_FALSE(runtime_mods().plan.ok);
}

TEST_F(Netplay, TitleProfileWithoutSettings) {
  static PSXModNetplayProfile profile{};
  profile.simulation_plugin = "np.sim";
  profile.version = "title-2";
  ASSERT_TRUE(mod_register_activation_plugin("np.sim", [] {}));
  ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
  std::string error;
  // Without a settings package the profile needs no offer, and its version string becomes the
  // plan's fingerprint unchanged.
  ASSERT_TRUE(mod_runtime_commit_netplay(disc, &error)) << error;
  EXPECT_EQ(runtime_mods().plan.fingerprint, "title-2");
  s_offer.matched = 1;
  s_offer.package_count = 1;
  // One offered package is enough for a refusal, even with no features listed: this profile
  // declares no settings it could be checked against.
  offer_package(0, "pkg", "2.0.0", "");
  EXPECT_FALSE(mod_runtime_commit_netplay(disc, &error));
  EXPECT_EQ(error, "Title netplay profile does not accept package mod plans");
}
