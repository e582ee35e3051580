// The background overlay compile service.
#pragma once

extern "C" {
// Why the service is degraded; null (or empty text) while it is not.
const char* autocompile_degraded_reason(void);

// 1 when "gcc", "cc" or "clang" can be opened in a folder of PATH (empty
// entries and entries of 480 characters or more are skipped); computed on the
// first call and cached for the life of the process.
int autocompile_toolchain_available(void);
}
