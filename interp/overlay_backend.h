// Which C compiler tier the overlay compile command uses, "gcc" or "tcc";
// the tier also names the cache folder the compiler writes into.
#pragma once

extern "C" {
// Tier codes: 0 auto (a wish only), 1 gcc, 3 tcc, 4 auto-no-gcc (a wish only).
// Resolves the configured name, with PSX_OVERLAY_BACKEND overriding, to 1 or
// 3 and remembers the result.
int overlay_backend_resolve(const char* configured, int gcc_available);
const char* overlay_backend_name(int code);
// The last resolution; 0 before the first.
int overlay_backend_active(void);
}
