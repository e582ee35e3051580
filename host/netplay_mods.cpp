/*
 * Chooses and runs the mod commit for a netplay start, then applies what the active plan means for
 * the display and the session id. A title profile takes priority over content negotiation, and
 * without either only the player's own view plan is committed. The commit comes first, the display
 * aspect follows once the plug-ins are active, and the session id folds in the plan.
 */
#include "host/netplay_mods.h"

#include <cstdio>
#include <string>

#include "host/host_api.h"
#include "host/host_settings.h"
#include "host/startup_services.h"
#include "mods/mod_netplay.h"
#include "mods/mod_netplay_plans.h"
#include "state/netplay.h"

namespace {

// The profile aspect of a display aspect: 2 for 21:9, 1 for 16:9, else 0.
uint32_t profile_aspect_of(int num, int den) {
  if (num <= 0 || den <= 0) return 0;
  // Widened to 64 bits so the products cannot overflow. Unreduced ratios match too: 32:18 gives
  // 288 on both sides and counts as 16:9.
  const int64_t n9 = int64_t(num) * 9;
  if (n9 == int64_t(den) * 21) return 2;
  if (n9 == int64_t(den) * 16) return 1;
  return 0;
}

// Folds the text into h by FNV-1a. The unsigned char matters: a signed one would extend its sign
// into the upper bits for bytes above 127.
uint32_t fnv1a(uint32_t h, const std::string& text) {
  for (unsigned char c : text) h = (h ^ c) * 0x01000193u;
  return h;
}

}  // namespace

bool startup_commit_netplay_mods(const std::string& disc, std::string* error, bool* negotiated) {
  const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
  const bool matched = caps != nullptr && caps->matched != 0;
  *negotiated = VelkarionV4::mod_runtime_netplay_content_negotiation();
  if (psx_mod_netplay_profile() != nullptr) {
    // The lobby's aspect when it matched a session, else the display's.
    const uint32_t aspect = matched ? profile_aspect_of(caps->aspect_num, caps->aspect_den)
                                    : profile_aspect_of(g_video_aspect_num, g_video_aspect_den);
    // An aspect the profile does not accept falls back to 0 instead of failing the commit.
    if (psx_mod_netplay_set_aspect(aspect) == 0) psx_mod_netplay_set_aspect(0);
    return VelkarionV4::mod_runtime_commit_netplay(disc, error);
  }
  if (*negotiated) {
    return matched ? VelkarionV4::mod_runtime_commit_for_netplay(disc, error)
                   : VelkarionV4::mod_runtime_commit_for_direct_netplay(disc, error);
  }
  return VelkarionV4::mod_runtime_commit_netplay_view(disc, error);
}

void startup_netplay_mods_refused(const std::string& error, bool negotiated) {
  std::fprintf(stderr, negotiated ? "velkarion: cannot apply netplay mods: %s\n"
                                  : "velkarion: cannot clear mods for netplay: %s\n",
               error.c_str());
}

void startup_netplay_mods_activated(void) {
  // Set on every call, before the profile test, so a local-view flag from an earlier plan is
  // cleared as well.
  g_startup_services.gpu_ws_set_local_view_only(VelkarionV4::mod_runtime_netplay_view_active() ? 1 : 0);
  const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
  if (profile == nullptr || profile->aspect_flags == 0) return;
  static const uint32_t kAspects[3][2] = {{4, 3}, {16, 9}, {21, 9}};
  const uint32_t a = psx_mod_netplay_aspect();
  // The table follows the profile's aspect numbers, with 4:3 for 0 and for a number past the
  // table.
  const uint32_t* ratio = kAspects[a <= 2 ? a : 0];
  psx_mod_set_fixed_display_aspect(ratio[0], ratio[1]);
}

uint32_t startup_netplay_session_id(uint32_t base, const std::string& plan_fp, uint32_t cycle_scale) {
  uint32_t id = psx_mod_netplay_session_id(base);
  // An empty fingerprint and a scale of 1 leave the id as the profile made it.
  if (!plan_fp.empty()) id ^= fnv1a(0x811C9DC5u, plan_fp);
  if (cycle_scale != 1) id ^= fnv1a(0x811C9DC5u, "guest_cycle_scale=" + std::to_string(cycle_scale));
  return id;
}
