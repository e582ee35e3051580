// Hand-written native overlay libraries for the contract checks: each
// variant breaks one rule (or none). overlay_init and the constructor leave
// marker files named by the environment, so a test sees whether a refused
// library ran any code.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/cpu_state.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Appends "<variant>:<what>" to the file named by the variable.
void mark(const char* var, const char* what) {
  const char* path = std::getenv(var);
  if (path == nullptr) return;
  if (FILE* f = std::fopen(path, "ab")) {
    std::fprintf(f, "%s:%s\n", VELK_VARIANT, what);
    std::fclose(f);
  }
}
__attribute__((constructor)) void on_load() { mark("VELK_CONTRACT_CTOR_MARK", "ctor"); }
}  // namespace

#ifndef NO_ABI
EXPORT uint32_t overlay_abi(void) { return ABI_VALUE; }
#endif
#ifdef PAIR_ID
EXPORT uint64_t overlay_pair_id(void) { return PAIR_ID; }
#endif
#ifndef NO_INIT
EXPORT int overlay_init(const void*) {
  mark("VELK_CONTRACT_INIT_MARK", "init");
  return 0;
}
#endif
#ifndef NO_FLUSH
EXPORT void overlay_flush_cycles(void) { mark("VELK_CONTRACT_LOG", "flush"); }
#endif
// The function at 0x80100AB0: returns to ra. Exported with upper-case hex
// digits, or only with lower-case ones in the LOWER_NAME variant.
#ifdef LOWER_NAME
EXPORT void func_80100ab0(CPUState* ctx) { ctx->pc = ctx->gpr[31]; }
#else
EXPORT void func_80100AB0(CPUState* ctx) {
  mark("VELK_CONTRACT_LOG", "run");
  ctx->gpr[2] = 0xAB0;
  ctx->pc = ctx->gpr[31];
}
#endif
// The same function for KSEG1.
EXPORT void func_A0100AB0(CPUState* ctx) {
  ctx->gpr[2] = 0xA0;
  ctx->pc = ctx->gpr[31];
}
// Stores the byte a1 at a0 through the bus, then returns.
EXPORT void func_80100AC0(CPUState* ctx) {
  ctx->write_byte(ctx->gpr[4], ctx->gpr[5]);
  ctx->pc = ctx->gpr[31];
}
// A function below 0x10000 (the kernel area), returning at once.
EXPORT void func_80008000(CPUState* ctx) { ctx->pc = ctx->gpr[31]; }
