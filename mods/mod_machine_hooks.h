// The mod runtime's services handed to the machine: the function-entry,
// instruction, guest-function and dispatch hooks (core/fn_hooks.h), the GPU's
// VBlank, texture-bank and upload hooks (gpu/gpu_mod_hooks.h), the disc
// reader's sector sources (devices/disc_sector_hooks.h) and the OpenGL
// renderer's texture banks (render/gl/gl_texture_banks.h).
#pragma once

extern "C" {
// Registers every hook above; the runtime's start-up calls it (it may be
// called again: each call installs the same services).
void mod_runtime_register_machine_hooks(void);
}
