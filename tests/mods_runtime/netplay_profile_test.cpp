// The title netplay profile: registration rules, answers without and with a
// profile, aspects, the session id, options and content identities.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mods/mod_netplay.h"
#include "mods/mod_runtime.h"
#include "support/sha256.h"

namespace {

// Checks the netplay profile functions in three states: nothing registered, malformed profiles
// refused, and one profile accepted. The registration tests start from one known-good profile and
// edit it, so a refusal comes down to the edited fields. Accepted profiles are static because the
// runtime hands back the very pointer it was given. A second profile cannot replace the first, so
// each test relies on starting with none registered, for example in a process of its own.
PSXModNetplayProfile base_profile() {
  PSXModNetplayProfile p{};
  p.simulation_plugin = "game.sim";
  p.version = "v1";
  p.rollback_supported = 1;
  p.savestates_supported = 0;
  p.aspect_flags = 6;
  return p;
}

// The same 64 hex digits in both cases, so a test can pass the upper form and expect the lower one
// back.
const std::string kUpper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
const std::string kLower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

}  // namespace

TEST(NetplayProfile, AnswersWithoutAProfile) {
  EXPECT_EQ(psx_mod_netplay_profile(), nullptr);
  EXPECT_EQ(psx_mod_netplay_rollback_supported(), 1);
  EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
  EXPECT_EQ(psx_mod_netplay_session_id(0x1234u), 0x1234u);
  for (int r : {0, 1, 2}) EXPECT_EQ(psx_mod_netplay_renderer_allowed(r), 1);
  // Room for 64 hex digits and the terminating NUL.
  char out[65];
  ASSERT_EQ(psx_mod_netplay_content_identity(kUpper.c_str(), out), 1);
  EXPECT_EQ(out, kLower);
  // A null identity means none: the call succeeds and writes an empty string, unlike the malformed
  // texts below.
  ASSERT_EQ(psx_mod_netplay_content_identity(nullptr, out), 1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(psx_mod_netplay_content_identity("abc", out), 0);
  // The length is right here and only the last character is no hex digit, so a check of the length
  // alone would let it through.
  EXPECT_EQ(psx_mod_netplay_content_identity((kLower.substr(0, 63) + "g").c_str(), out), 0);
  EXPECT_EQ(psx_mod_netplay_content_identity("", nullptr), 0);
  EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
  EXPECT_EQ(psx_mod_netplay_set_options_identity(kLower.c_str()), 0) << "no profile with settings";
  EXPECT_STREQ(psx_mod_netplay_version("fallback"), "fallback");
  // Activation has no effect while no profile is registered.
  psx_mod_netplay_set_active(1);
  EXPECT_EQ(psx_mod_netplay_is_active(), 0);
  EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0);
}

TEST(NetplayProfile, RegistrationRules) {
  struct Case {
    const char* why;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*edit)(PSXModNetplayProfile&);
  };
  const Case refused[] = {
      {"no simulation plugin", [](PSXModNetplayProfile& p) { p.simulation_plugin = ""; }},
      {"no version", [](PSXModNetplayProfile& p) { p.version = nullptr; }},
      {"64-character version",
       [](PSXModNetplayProfile& p) { p.version = "0123456789012345678901234567890123456789012345678901234567890123"; }},
      {"aspect flags 8", [](PSXModNetplayProfile& p) { p.aspect_flags = 8; }},
      {"empty renderer", [](PSXModNetplayProfile& p) { p.renderer_plugin = ""; }},
      {"package without feature", [](PSXModNetplayProfile& p) { p.settings_package = "pkg"; }},
      {"empty feature",
       [](PSXModNetplayProfile& p) {
         p.settings_package = "pkg";
         p.settings_feature = "";
       }},
      {"option without value", [](PSXModNetplayProfile& p) { p.renderer_option = "wide"; }},
      {"option without renderer",
       [](PSXModNetplayProfile& p) {
         // Package and feature are valid here, so the missing renderer plugin is the only thing
         // left to refuse.
         p.settings_package = "pkg";
         p.settings_feature = "f";
         p.renderer_option = "wide";
         p.renderer_option_value = "on";
       }},
  };
  for (const Case& c : refused) {
    static PSXModNetplayProfile p;
    // Starting again from the good profile drops the edit of the previous case.
    p = base_profile();
    c.edit(p);
    EXPECT_EQ(psx_mod_register_netplay_profile(&p), 0) << c.why;
  }
  EXPECT_EQ(psx_mod_register_netplay_profile(nullptr), 0);
  static PSXModNetplayProfile first = base_profile();
  // The longest accepted version; the refused case above is one character longer.
  first.version = "012345678901234567890123456789012345678901234567890123456789012";  // 63 characters
  static PSXModNetplayProfile second = base_profile();
  EXPECT_EQ(psx_mod_register_netplay_profile(&first), 1);
  EXPECT_EQ(psx_mod_register_netplay_profile(&first), 1) << "the same pointer again";
  EXPECT_EQ(psx_mod_register_netplay_profile(&second), 0) << "the first stays";
  EXPECT_EQ(psx_mod_netplay_profile(), &first);
}

TEST(NetplayProfile, AspectsStateAndSessionId) {
  static PSXModNetplayProfile p = base_profile();
  p.requires_texture_banks = 1;
  // A nonzero digest lets the test tell the profile's answer from the 0 given before activation.
  p.state_digest = [] { return 0xABCDu; };
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
  EXPECT_EQ(psx_mod_netplay_aspect(), 1u) << "flags 6: 16:9 is the lowest allowed";
  // Flags 6 are binary 110, so aspects 1 and 2 are allowed while 0 is not; 3 has no valid flag, as
  // flags of 8 are refused at registration.
  EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0);
  EXPECT_EQ(psx_mod_netplay_set_aspect(3), 0);
  EXPECT_EQ(psx_mod_netplay_set_aspect(2), 1);
  EXPECT_EQ(psx_mod_netplay_aspect(), 2u);
  EXPECT_EQ(psx_mod_netplay_renderer_allowed(1), 1);
  EXPECT_EQ(psx_mod_netplay_renderer_allowed(2), 0);
  EXPECT_EQ(psx_mod_netplay_requires_texture_banks(), 1);
  EXPECT_EQ(psx_mod_netplay_rollback_supported(), 1);
  EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1) << "not active yet";
  EXPECT_EQ(psx_mod_netplay_state_digest(), 0u) << "not active yet";
  // Activation switches on the profile's savestate refusal and its state digest; any nonzero
  // argument reads back as 1.
  psx_mod_netplay_set_active(5);
  EXPECT_EQ(psx_mod_netplay_is_active(), 1);
  EXPECT_EQ(psx_mod_netplay_savestates_supported(), 0);
  EXPECT_EQ(psx_mod_netplay_has_state_digest(), 1);
  EXPECT_EQ(psx_mod_netplay_state_digest(), 0xABCDu);
  // Recomputes the expected id independently: a 32-bit FNV-1a hash over the version's characters,
  // then over the selected aspect, 2.
  uint32_t h = 0x811C9DC5u;
  for (char c : std::string("v1")) h = (h ^ uint8_t(c)) * 0x01000193u;
  h = (h ^ 2u) * 0x01000193u;
  // The hash is XORed into the caller's id, so peers with another version or aspect normally end
  // up with different ids.
  EXPECT_EQ(psx_mod_netplay_session_id(7), 7u ^ h);
  EXPECT_STREQ(psx_mod_netplay_version("x"), "v1");
}

TEST(NetplayProfile, OptionsAndContentIdentity) {
  static PSXModNetplayProfile p = base_profile();
  p.aspect_flags = 0;
  p.settings_package = "pkg";
  p.settings_feature = "net";
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
  ASSERT_EQ(psx_mod_netplay_set_options_identity(kUpper.c_str()), 1);
  // The three refused calls must leave the accepted identity in place, since the digest below
  // still contains it.
  EXPECT_EQ(psx_mod_netplay_set_options_identity(kLower.substr(0, 63).c_str()), 0);
  EXPECT_EQ(psx_mod_netplay_set_options_identity((kLower.substr(0, 63) + "x").c_str()), 0);
  EXPECT_EQ(psx_mod_netplay_set_options_identity(nullptr), 0);
  char out[65];
  ASSERT_EQ(psx_mod_netplay_content_identity("", out), 1);
  // The digest over the documented sequence, options identity lowered.
  std::string seq;
  // Appends the text with its NUL, so neighbouring fields cannot run together: "ab","c" and
  // "a","bc" give different bytes.
  auto add = [&](const std::string& t) { seq.append(t.c_str(), t.size() + 1); };
  add("psx-trusted-netplay-profile-v1");
  add("");
  add("game.sim");
  add("v1");
  // The explicit length 6 is needed because the literal starts with a NUL and would otherwise
  // yield an empty string.
  seq += std::string("\x00\x00\x01\x00\x00\x00", 6);
  add("");
  add("pkg");
  add("net");
  add(kLower);
  add("");
  add("");
  add("");
  uint8_t d[32];
  psx_sha256_compute(seq.data(), seq.size(), d);
  char want[65];
  // Each step writes two digits and a NUL that the next step overwrites; the last NUL lands in
  // want[64].
  for (int i = 0; i < 32; ++i) std::snprintf(want + 2 * i, 3, "%02x", d[i]);
  EXPECT_STREQ(out, want);
}
