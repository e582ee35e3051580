// Code providers: the operations through which the capture side asks for
// captured overlays to be compiled. This system has one provider, "gcc",
// whose operations are the background overlay compile service's.
#pragma once

extern "C" {
struct CodeProvider {
  const char* name;
  int (*configured)(void);
  int (*request)(void);  // 1 when a compile run was started
  int (*busy)(void);
  void (*poll)(void);
};

// Resolves the compile tier (1 gcc, 3 tcc) for the providers.
int code_provider_init(const char* tier, int toolchain_available);
// The active provider (the "gcc" provider whatever the tier).
const CodeProvider* code_provider_active(void);
// Test seam: replaces the active provider (null restores the real one).
void code_provider_set_active_for_test(const CodeProvider* provider);
}
