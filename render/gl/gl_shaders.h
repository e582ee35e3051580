// GLSL 330 sources of the OpenGL renderer's start-up programs.
#pragma once

// The widescreen horizontal mapping of a vertex program, shared by the
// geometry and textured programs: x from a_pos.x, either scaled about
// u_xcenter (u_xscale >= 0) or kept as it is inside the centre band of
// half-width u_xhalf / -u_xscale and scaled by -u_xscale outside it.
// Undefined at the end of this header.
#define VELK_GL_WIDE_X \
  "  float x = a_pos.x;\n" \
  "  if (u_xscale < 0.0) {\n" \
  "    float s = -u_xscale;\n" \
  "    float h = u_xhalf / s;\n" \
  "    float l = u_xcenter - h;\n" \
  "    float r = u_xcenter + h;\n" \
  "    if (x < l) x = l + (x - l) * s;\n" \
  "    else if (x > r) x = r + (x - r) * s;\n" \
  "  } else {\n" \
  "    x = (x - u_xcenter) * u_xscale + u_xcenter;\n" \
  "  }\n"

// Full-screen triangle from the vertex index.
inline constexpr const char* kGlFullScreenVs = R"(#version 330 core
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
}
)";

// Full-screen triangle with a texture rectangle; the top of the screen samples y0.
inline constexpr const char* kGlUvRectVs = R"(#version 330 core
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));
  gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
}
)";

// Untextured geometry: colour and mask in a_col, precise depth and the
// perspective-colour flag packed into its alpha.
inline constexpr const char* kGlGeoVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
uniform float u_shift;
uniform float u_xoff;
uniform float u_xhalf;
uniform float u_xscale;
uniform float u_xcenter;
uniform float u_zbias;
noperspective out vec4 v_col;
smooth out vec3 v_pcol;
flat out float v_cp;
void main() {
  float a = a_col.a;
  float m = 0.0;
  float zn = 0.0;
  float w = 1.0;
  float cp = 0.0;
  if (a < 0.0) {
    zn = 0.9999;
  } else {
    float code = floor(a / 2.0);
    m = a - 2.0 * code;
    cp = code >= 65536.0 ? 1.0 : 0.0;
    float sz = code - 65536.0 * cp;
    if (sz > 0.5) {
      float zb = max(sz * (1.0 - u_zbias) - (u_zbias > 0.0 ? 48.0 : 0.0), 1.0);
      zn = 1.0 - 512.0 / (zb + 256.0);
      if (cp == 1.0) w = sz / 1024.0;
    }
  }
)" VELK_GL_WIDE_X R"(  gl_Position = vec4(((x + u_shift + u_xoff) / u_xhalf - 1.0) * w, ((a_pos.y + u_shift) / 256.0 - 1.0) * w,
                     zn * w, w);
  v_col = vec4(a_col.rgb, m);
  v_pcol = a_col.rgb;
  v_cp = cp;
}
)";

inline constexpr const char* kGlGeoFs = R"(#version 330 core
noperspective in vec4 v_col;
smooth in vec3 v_pcol;
flat in float v_cp;
out vec4 frag;
void main() { frag = v_cp > 0.5 ? vec4(v_pcol, v_col.a) : v_col; }
)";

// The textured program's vertex format, with the position mapping of the
// geometry program. Its shading (texels, palettes, windows, blending passes)
// arrives with textured drawing; until then it passes the vertex colour.
inline constexpr const char* kGlTexVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
layout(location = 3) in vec2 a_tpage;
layout(location = 4) in vec2 a_clut;
layout(location = 5) in float a_depth;
layout(location = 6) in float a_raw;
layout(location = 7) in vec4 a_limits;
layout(location = 8) in float a_semi;
layout(location = 9) in float a_q;
layout(location = 10) in float a_twin;
layout(location = 11) in vec4 a_hd_source;
layout(location = 12) in float a_hd_mode;
layout(location = 13) in float a_filter;
uniform float u_shift;
uniform float u_xoff;
uniform float u_xhalf;
uniform float u_xscale;
uniform float u_xcenter;
uniform float u_zbias;
out vec4 v_col;
void main() {
)" VELK_GL_WIDE_X R"(  gl_Position = vec4((x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
  v_col = a_col;
}
)";

inline constexpr const char* kGlTexFs = R"(#version 330 core
uniform usampler2D u_vram;
uniform usampler2D u_palette;
uniform sampler2D u_hd_texture;
uniform int u_semipass;
uniform int u_semimode;
uniform int u_maskset;
uniform int u_aniso;
uniform int u_accurate;
in vec4 v_col;
layout(location = 0, index = 0) out vec4 frag;
layout(location = 0, index = 1) out vec4 blend_factor;
void main() {
  frag = vec4(v_col.rgb, u_maskset != 0 ? 1.0 : 0.0);
  blend_factor = vec4(0.5);
}
)";

// Native-VRAM blit: VRAM row r is framebuffer row r.
inline constexpr const char* kGlBlitVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
void main() { gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0); }
)";

// Blit into a high-resolution tile whose columns start at -u_xoff.
inline constexpr const char* kGlBlitHiVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
uniform float u_xoff;
uniform float u_xhalf;
void main() {
  gl_Position = vec4((a_pos.x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

// Texel fetch without filtering; pass 1 keeps texels without the mask bit,
// pass 2 those with it; the written alpha carries the mask bit.
inline constexpr const char* kGlBlitFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_stp_pass;
uniform int u_maskset;
uniform int u_src_div;
uniform ivec2 u_src_off;
out vec4 frag;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 t = texelFetch(u_src, p / u_src_div + u_src_off, 0);
  bool stp = t.a >= 0.5;
  if (u_stp_pass == 1 && stp) discard;
  if (u_stp_pass == 2 && !stp) discard;
  frag = vec4(t.rgb, (stp || u_maskset != 0) ? 1.0 : 0.0);
}
)";

// Colour surface back into 16-bit VRAM words: the first sample of each
// S x S block.
inline constexpr const char* kGlPackFs = R"(#version 330 core
uniform sampler2D u_hr;
uniform int u_scale;
out uint o_pix;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 c = texelFetch(u_hr, p * u_scale, 0);
  uint r = uint(c.r * 255.0 + 0.5) >> 3;
  uint g = uint(c.g * 255.0 + 0.5) >> 3;
  uint b = uint(c.b * 255.0 + 0.5) >> 3;
  o_pix = r | (g << 5) | (b << 10) | (c.a >= 0.5 ? 0x8000u : 0u);
}
)";

// Stencil from alpha: fragments whose texel has no mask bit are discarded.
inline constexpr const char* kGlStencilFs = R"(#version 330 core
uniform sampler2D u_src;
uniform ivec2 u_off;
out vec4 frag;
void main() {
  vec4 t = texelFetch(u_src, ivec2(gl_FragCoord.xy) - u_off, 0);
  if (t.a < 0.5) discard;
  frag = vec4(0.0);
}
)";

#undef VELK_GL_WIDE_X
