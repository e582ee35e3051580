// The renderer's record of the mod texture-bank answers (see
// gl_texture_banks.h).
#include "render/gl/gl_texture_banks.h"

extern "C" {

GlTextureBankHooks g_gl_texture_bank_hooks = {};

void gl_renderer_set_texture_bank_hooks(const GlTextureBankHooks* hooks) {
  g_gl_texture_bank_hooks = hooks != nullptr ? *hooks : GlTextureBankHooks{};
}

}  // extern "C"
