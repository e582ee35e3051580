// Moving a netplay session onto the CPU-authoritative software GPU, and the
// question whether OpenGL presents that session at its own quality.
#pragma once

// Makes the software rasteriser the authority for VRAM: OpenGL (when it
// runs) keeps presenting at its scale from the CPU copy; Vulkan is shut
// down; otherwise the software GPU runs at scale 1 on the SDL presenter,
// created when missing. Locks the session in on success.
void psx_frontend_netplay_force_sw_gpu(void);
// OpenGL presents the CPU-authoritative VRAM at its own scale: the netplay
// OpenGL-present flag is set, OpenGL is active, it does not present from its
// own frame buffer and the renderer is in CPU-authoritative dual mode.
bool netplay_gl_dual_quality(void);
