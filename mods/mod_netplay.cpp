// The title netplay profile a compiled-in game mod may register: which
// plugin carries the netplay simulation and which renders the wide view,
// the settings feature, and what netplay may do with the title. The rest of
// the runtime asks it about rollback, save states, renderers, the session
// id and the identities peers compare.
#include "mods/mod_netplay.h"

#include <cctype>
#include <cstring>

#include "support/sha256.h"

namespace {

// Set once by the first accepted registration and not replaced afterwards. profile_active can be 1
// only while this is non-null, which is why some functions below test the flag alone before using
// the pointer.
const PSXModNetplayProfile* title_profile = nullptr;
uint32_t profile_aspect = 0;
uint32_t profile_active = 0;
char options_identity[65] = {0};

bool given(const char* s) { return s != nullptr; }
bool filled(const char* s) { return s != nullptr && s[0] != '\0'; }

// 0, 64 hex digits, lowered into out; false for anything else.
bool lowered_hex(const char* text, size_t want_nonempty, char* out) {
  // text must not be null, and out needs room for the digits and the terminator. On failure out
  // may be partly written, so callers pass a local buffer.
  const size_t n = std::strlen(text);
  if (n != 0 && n != want_nonempty) return false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isxdigit(c)) return false;
    out[i] = char(std::tolower(c));
  }
  out[n] = '\0';
  return true;
}

}  // namespace

extern "C" {

// The whole profile is checked before anything is stored, so a refused one leaves the state as it
// was.
int psx_mod_register_netplay_profile(const PSXModNetplayProfile* p) {
  if (p == nullptr || !filled(p->simulation_plugin) || !filled(p->version) || std::strlen(p->version) >= 64 ||
      p->aspect_flags > 7) {
    return 0;
  }
  if (given(p->renderer_plugin) && p->renderer_plugin[0] == '\0') return 0;
  if (given(p->settings_package) != given(p->settings_feature)) return 0;
  if ((given(p->settings_package) && p->settings_package[0] == '\0') ||
      (given(p->settings_feature) && p->settings_feature[0] == '\0')) {
    return 0;
  }
  if (given(p->renderer_option) != given(p->renderer_option_value)) return 0;
  // The option is looked up in the settings package and switches the renderer plugin on, so it
  // makes no sense without both.
  if (given(p->renderer_option) && (p->renderer_option[0] == '\0' || p->renderer_option_value[0] == '\0' ||
                                    !given(p->renderer_plugin) || !given(p->settings_package))) {
    return 0;
  }
  if (title_profile != nullptr) return title_profile == p ? 1 : 0;
  title_profile = p;
  // Picks the lowest aspect allowed: flags 6 give 1, flags 4 give 2, and no flags give 0.
  profile_aspect = (p->aspect_flags & 1) != 0 || p->aspect_flags == 0 ? 0 : (p->aspect_flags & 2) != 0 ? 1 : 2;
  return 1;
}

const PSXModNetplayProfile* psx_mod_netplay_profile(void) { return title_profile; }

const char* psx_mod_netplay_version(const char* fallback) {
  return title_profile != nullptr ? title_profile->version : fallback;
}

int psx_mod_netplay_rollback_supported(void) {
  return title_profile == nullptr || title_profile->rollback_supported != 0 ? 1 : 0;
}

int psx_mod_netplay_savestates_supported(void) {
  return profile_active != 0 && title_profile->savestates_supported == 0 ? 0 : 1;
}

void psx_mod_netplay_set_active(int on) { profile_active = title_profile != nullptr && on != 0 ? 1 : 0; }

int psx_mod_netplay_is_active(void) { return int(profile_active); }

uint32_t psx_mod_netplay_session_id(uint32_t base) {
  if (title_profile == nullptr) return base;
  uint32_t h = 0x811C9DC5u;
  // An FNV-1a hash of the version text. The chosen aspect is mixed in next, so the aspect must be
  // settled before peers compare session ids.
  for (const char* c = title_profile->version; *c != '\0'; ++c) h = (h ^ uint8_t(*c)) * 0x01000193u;
  if (title_profile->aspect_flags != 0) h = (h ^ profile_aspect) * 0x01000193u;
  return base ^ h;
}

int psx_mod_netplay_set_options_identity(const char* text) {
  if (text == nullptr) return 0;
  // Clearing works even without a profile; storing a digest needs one that has a settings package.
  if (text[0] == '\0') {
    options_identity[0] = '\0';
    return 1;
  }
  if (title_profile == nullptr || title_profile->settings_package == nullptr || std::strlen(text) != 64) return 0;
  // Lowered into a local first, so text with a bad digit leaves the stored identity untouched.
  char lowered[65];
  if (!lowered_hex(text, 64, lowered)) return 0;
  std::memcpy(options_identity, lowered, sizeof options_identity);
  return 1;
}

// A null text counts as empty. out is written only on success.
int psx_mod_netplay_content_identity(const char* text, char out[65]) {
  if (out == nullptr) return 0;
  char lowered[65];
  if (!lowered_hex(text != nullptr ? text : "", 64, lowered)) return 0;
  const PSXModNetplayProfile* p = title_profile;
  if (p == nullptr) {
    std::memcpy(out, lowered, std::strlen(lowered) + 1);
    return 1;
  }
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  // The terminator is hashed too, which keeps neighbouring fields apart: "ab" then "c" differs
  // from "a" then "bc". Null hashes like an empty string. Peers must feed the same fields in the
  // same order.
  auto text_nul = [&](const char* t) {
    const char* s = t != nullptr ? t : "";
    psx_sha256_update(&ctx, s, std::strlen(s) + 1);
  };
  text_nul("psx-trusted-netplay-profile-v1");
  text_nul(lowered);
  text_nul(p->simulation_plugin);
  text_nul(p->version);
  // The support fields are reduced to 0 or 1, so profiles that write 1 and 2 for "yes" still
  // agree.
  const uint8_t flags[6] = {uint8_t(p->aspect_flags),
                            uint8_t(p->aspect_flags != 0 ? profile_aspect : 0),
                            uint8_t(p->rollback_supported != 0),
                            uint8_t(p->savestates_supported != 0),
                            uint8_t(p->force_boot_skip != 0),
                            uint8_t(p->requires_texture_banks != 0)};
  psx_sha256_update(&ctx, flags, sizeof flags);
  text_nul(profile_aspect != 0 && p->renderer_plugin != nullptr ? p->renderer_plugin : "");
  // Here the renderer counts at aspect 0 too, because the settings option can turn it on by
  // itself.
  if (p->settings_package != nullptr) {
    text_nul(p->settings_package);
    text_nul(p->settings_feature);
    text_nul(options_identity);
    text_nul(p->renderer_plugin);
    text_nul(p->renderer_option);
    text_nul(p->renderer_option_value);
  }
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  psx_sha256_hex(digest, out);
  return 1;
}

int psx_mod_netplay_set_aspect(uint32_t aspect) {
  // The range test comes first and keeps the shift small. Flags 5 allow 0 and 2 but refuse 1;
  // flags 0 refuse all three.
  if (aspect > 2 || title_profile == nullptr || (title_profile->aspect_flags & (1u << aspect)) == 0) return 0;
  profile_aspect = aspect;
  return 1;
}

uint32_t psx_mod_netplay_aspect(void) { return profile_aspect; }

int psx_mod_netplay_has_state_digest(void) {
  return profile_active != 0 && title_profile->state_digest != nullptr ? 1 : 0;
}

uint32_t psx_mod_netplay_state_digest(void) {
  // Asks the sibling first, so the callback runs only in an active session whose profile supplies
  // one; otherwise the digest is 0.
  return psx_mod_netplay_has_state_digest() != 0 ? title_profile->state_digest() : 0;
}

int psx_mod_netplay_requires_texture_banks(void) {
  return title_profile != nullptr && title_profile->requires_texture_banks != 0 ? 1 : 0;
}

int psx_mod_netplay_renderer_allowed(int backend) {
  if (title_profile == nullptr) return 1;
  // A profile that needs texture banks accepts backend 1 alone; other profiles accept whatever
  // number is passed.
  return backend == 1 || title_profile->requires_texture_banks == 0 ? 1 : 0;
}

}  // extern "C"
