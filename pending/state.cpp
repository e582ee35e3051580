// Stand-ins for netplay services not built yet: no lobby client runs, so
// the lobby's record of a matched session stays all zero (nothing matched).
#include "mods/mod_netplay_plans.h"

extern "C" const PsxLobbyModOffer* psx_lobby_mod_offer(void) {
  static const PsxLobbyModOffer none{};
  return &none;
}
