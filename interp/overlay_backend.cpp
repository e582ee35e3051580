/*
 * Settles the tier from the environment override first, then the configured name, then whether gcc
 * is available, and keeps the result for later queries. The environment is read at the first
 * resolve and cached, so a later change to the variable has no effect.
 */
#include "interp/overlay_backend.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int s_active = 0;
int s_env_read = -1;
std::string s_env;

int wish_of(const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  if (std::strcmp(name, "gcc") == 0) return 1;
  if (std::strcmp(name, "tcc") == 0) return 3;
  if (std::strcmp(name, "auto-no-gcc") == 0) return 4;
  return 0;
}

}  // namespace

int overlay_backend_resolve(const char* configured, int gcc_available) {
  if (s_env_read < 0) {
    const char* v = std::getenv("PSX_OVERLAY_BACKEND");
    s_env = v != nullptr ? v : "";
    s_env_read = 1;
  }
  int result = -1;
  // An override outside the four known names leaves result at -1 and the configured name decides.
  // "auto" here beats a configured "tcc" when gcc is available.
  if (!s_env.empty()) {
    if (s_env == "gcc") result = 1;
    else if (s_env == "tcc" || s_env == "auto-no-gcc") result = 3;
    else if (s_env == "auto") result = gcc_available ? 1 : 3;
  }
  if (result < 0) {
    switch (wish_of(configured)) {
      case 1: result = 1; break;
      case 3:
      case 4: result = 3; break;
      default: result = gcc_available ? 1 : 3; break;
    }
  }
  s_active = result;
  return result;
}

const char* overlay_backend_name(int code) {
  switch (code) {
    case 1: return "gcc";
    case 3: return "tcc";
    case 4: return "auto-no-gcc";
    default: return "auto";
  }
}

int overlay_backend_active(void) { return s_active; }
