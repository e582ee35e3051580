// The safe-point hook record (see safe_point_hook.h).
#include "core/safe_point_hook.h"

extern "C" {

PsxSafePointHooks g_psx_safe_point_hooks = {};

void psx_safe_point_set_hooks(const PsxSafePointHooks* hooks) {
  g_psx_safe_point_hooks = hooks != nullptr ? *hooks : PsxSafePointHooks{};
}

}  // extern "C"
