// Hand-written native overlay libraries for the contract checks: each
// variant breaks one rule (or none). overlay_init and the constructor leave
// marker files named by the environment, so a test sees whether a refused
// library ran any code.
#include <cstdio>
#include <cstdint>
#include <cstdlib>

#include "core/cpu_state.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
void mark(const char* var) {
  const char* path = std::getenv(var);
  if (path == nullptr) return;
  if (FILE* f = std::fopen(path, "ab")) {
    std::fputs(VELK_VARIANT "\n", f);
    std::fclose(f);
  }
}
__attribute__((constructor)) void on_load() { mark("VELK_CONTRACT_CTOR_MARK"); }
}  // namespace

#ifndef NO_ABI
EXPORT uint32_t overlay_abi(void) { return ABI_VALUE; }
#endif
#ifdef PAIR_ID
EXPORT uint64_t overlay_pair_id(void) { return PAIR_ID; }
#endif
#ifndef NO_INIT
EXPORT int overlay_init(const void*) {
  mark("VELK_CONTRACT_INIT_MARK");
  return 0;
}
#endif
#ifndef NO_FLUSH
EXPORT void overlay_flush_cycles(void) {}
#endif
// The function at 0x80100AB0: returns to ra. Exported with upper-case hex
// digits, or only with lower-case ones in the LOWER_NAME variant.
#ifdef LOWER_NAME
EXPORT void func_80100ab0(CPUState* ctx) { ctx->pc = ctx->gpr[31]; }
#else
EXPORT void func_80100AB0(CPUState* ctx) { ctx->pc = ctx->gpr[31]; }
#endif
