// The background overlay compile service.
#pragma once

extern "C" {
// Why the service is degraded; null (or empty text) while it is not.
const char* autocompile_degraded_reason(void);
}
