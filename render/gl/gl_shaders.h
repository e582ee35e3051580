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

// Pairs with kGlGeoVs: v_cp chooses between the colour interpolated linearly on screen and the one
// corrected by w, while the mask value in alpha comes from v_col either way. The output keeps
// 8-bit steps of eight: a channel of 100 becomes floor(100 / 8) * 8 = 96 and 255 becomes 248.
// kGlPackFs then recovers exactly 12 and 31 by shifting right three bits. This is the same scaling
// as col5 in kGlTexFs with u_accurate set to 1, so changing the 8 / 255 factor here would make
// flat and textured pixels of equal 5-bit colour differ.
inline constexpr const char* kGlGeoFs = R"(#version 330 core
noperspective in vec4 v_col;
smooth in vec3 v_pcol;
flat in float v_cp;
out vec4 frag;
// Colours are 8-bit channels over 255: flat ones a 5-bit value times 8,
// Gouraud ones the values of the console's fixed-point colour planes, so
// that a pixel's interpolated value is the plane's there (to well within
// half a unit of its 12 fraction bits, which the added 1/8192 covers). The
// channel's integer part, clamped to 0-255, is cut to five bits as the
// console drops the low bits of a colour it does not dither.
void main() {
  vec4 c = v_cp > 0.5 ? vec4(v_pcol, v_col.a) : v_col;
  vec3 c8 = clamp(floor(c.rgb * 255.0 + 1.0 / 8192.0), 0.0, 255.0);
  frag = vec4(floor(c8 / 8.0) * (8.0 / 255.0), c.a);
}
)";

// The textured program. The vertex stage maps positions as the geometry
// program does, multiplies the clip position by 1/q for perspective-correct
// texture coordinates and turns the precise depth packed in a_col.a into a
// depth value; integer attributes go to flat outputs rounded to nearest.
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
noperspective out vec2 v_uv;
smooth out vec2 v_uv_p;
flat out int v_persp;
noperspective out vec3 v_col;
smooth out vec3 v_col_p;
flat out int v_cp;
flat out ivec2 v_tpage;
flat out ivec2 v_clut;
flat out int v_depth;
flat out int v_raw;
flat out ivec4 v_limits;
flat out int v_semi;
flat out int v_twin;
flat out vec4 v_hd_source;
flat out int v_hd_mode;
flat out int v_filter;
int rnd(float f) { return int(f + 0.5); }
void main() {
)" VELK_GL_WIDE_X R"(  float w = a_q > 0.0 ? 1.0 / a_q : 1.0;
  float pz = a_col.a < 0.0 ? -a_col.a : 0.0;
  float cp = pz >= 65536.0 ? 1.0 : 0.0;
  float sz = pz - 65536.0 * cp;
  float zn = 0.0;
  if (sz > 0.5) zn = 1.0 - 512.0 / (max(sz * (1.0 - u_zbias) - (u_zbias > 0.0 ? 48.0 : 0.0), 1.0) + 256.0);
  if (a_q <= 0.0 && cp == 1.0) w = sz / 1024.0;
  vec2 ndc = vec2((x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0);
  gl_Position = vec4(ndc.x * w, ndc.y * w, zn * w, w);
  v_uv = a_uv;
  v_uv_p = a_uv;
  v_persp = a_q > 0.0 ? 1 : 0;
  v_col = a_col.rgb;
  v_col_p = a_col.rgb;
  v_cp = cp > 0.5 ? 1 : 0;
  v_tpage = ivec2(rnd(a_tpage.x), rnd(a_tpage.y));
  v_clut = ivec2(rnd(a_clut.x), rnd(a_clut.y));
  v_depth = rnd(a_depth);
  v_raw = rnd(a_raw);
  v_limits = ivec4(floor(a_limits + 0.5));
  v_semi = rnd(a_semi);
  v_twin = rnd(a_twin);
  v_hd_source = a_hd_source;
  v_hd_mode = rnd(a_hd_mode);
  v_filter = rnd(a_filter);
}
)";

// The textured program's fragment stage: texels straight from the raw
// 16-bit VRAM surface (4- and 8-bit through the CLUT, 15-bit direct), the
// texture window or texel limits, cut-out of texel 0, the STP bit, four
// filters, the LOD box average, HD replacements, modulation and the second
// output of dual-source semi-transparency.
inline constexpr const char* kGlTexFs = R"(#version 330 core
uniform usampler2D u_vram;
uniform usampler2D u_palette;
uniform sampler2D u_hd_texture;
uniform int u_semipass;
uniform int u_semimode;
uniform int u_maskset;
uniform int u_aniso;
uniform int u_accurate;
uniform float u_shift;
noperspective in vec2 v_uv;
smooth in vec2 v_uv_p;
flat in int v_persp;
noperspective in vec3 v_col;
smooth in vec3 v_col_p;
flat in int v_cp;
flat in ivec2 v_tpage;
flat in ivec2 v_clut;
flat in int v_depth;
flat in int v_raw;
flat in ivec4 v_limits;
flat in int v_semi;
flat in int v_twin;
flat in vec4 v_hd_source;
flat in int v_hd_mode;
flat in int v_filter;
layout(location = 0, index = 0) out vec4 frag;
layout(location = 0, index = 1) out vec4 blend_factor;

uint vram_word(int x, int y) {
  x &= 1023;
  y &= 511;
  ivec2 sz = textureSize(u_vram, 0);
  if (x >= sz.x || y >= sz.y) return 0u;
  return texelFetch(u_vram, ivec2(x, y), 0).r;
}
uint clut_word(int index) {
  int x = (v_clut.x + index) & 1023;
  int y = v_clut.y & 511;
  ivec2 sz = textureSize(u_palette, 0);
  if (x >= sz.x || y >= sz.y) return 0u;
  return texelFetch(u_palette, ivec2(x, y), 0).r;
}
// Window (when its mask is non-zero) or limits, on coordinates taken & 255.
ivec2 texel_address(ivec2 p) {
  int u = p.x & 255;
  int v = p.y & 255;
  int mx = v_twin & 31, my = (v_twin >> 5) & 31;
  int ox = (v_twin >> 10) & 31, oy = (v_twin >> 15) & 31;
  if (mx != 0 || my != 0) {
    u = (u & ~(mx * 8)) | ((ox & mx) * 8);
    v = (v & ~(my * 8)) | ((oy & my) * 8);
  } else {
    u = clamp(u, v_limits.x, v_limits.z);
    v = clamp(v, v_limits.y, v_limits.w);
  }
  return ivec2(u, v);
}
uint raw_texel(ivec2 a) {
  int u = a.x, v = a.y;
  if (v_depth == 0) {
    uint w = vram_word(v_tpage.x + u / 4, v_tpage.y + v);
    return clut_word(int((w >> uint((u & 3) * 4)) & 15u));
  }
  if (v_depth == 1) {
    uint w = vram_word(v_tpage.x + u / 2, v_tpage.y + v);
    return clut_word(int((w >> uint((u & 1) * 8)) & 255u));
  }
  return vram_word(v_tpage.x + u, v_tpage.y + v);
}
uint fetch_texel(ivec2 p) { return raw_texel(texel_address(p)); }
vec3 col5(uint w) {
  vec3 c = vec3(float(w & 31u), float((w >> 5) & 31u), float((w >> 10) & 31u));
  return u_accurate == 1 ? c * (8.0 / 255.0) : c * (1.0 / 31.0);
}
uint stp_of(uint w) { return (w >> 15) & 1u; }
uint stable_texel(ivec2 p) {
  if ((v_twin & 1023) == 0) p = clamp(p, v_limits.xy, v_limits.zw);
  return fetch_texel(p);
}
float yuv_dist(uint a, uint b) {
  vec3 d = col5(a) - col5(b);
  float dy = dot(d, vec3(0.299, 0.587, 0.114));
  float du = dot(d, vec3(-0.169, -0.331, 0.5));
  float dv = dot(d, vec3(0.5, -0.419, -0.081));
  float r = 48.0 * abs(dy) + 7.0 * abs(du) + 6.0 * abs(dv);
  if ((a == 0u) != (b == 0u)) r += 64.0;
  return r;
}
vec3 edge_colour(ivec2 e, vec2 f, vec2 fw, uint E) {
  ivec2 s = ivec2(f.x < 0.5 ? -1 : 1, f.y < 0.5 ? -1 : 1);
  vec2 l = vec2(f.x < 0.5 ? 1.0 - f.x : f.x, f.y < 0.5 ? 1.0 - f.y : f.y);
  vec3 ce = col5(E);
  if (max(fw.x, fw.y) >= 0.5) return ce;
  uint F = stable_texel(e + ivec2(s.x, 0));
  uint H = stable_texel(e + ivec2(0, s.y));
  if (E == F || E == H) return ce;
  uint I = stable_texel(e + s * ivec2(1, 1));
  uint B = stable_texel(e + s * ivec2(0, -1));
  uint C = stable_texel(e + s * ivec2(1, -1));
  uint D = stable_texel(e + s * ivec2(-1, 0));
  uint G = stable_texel(e + s * ivec2(-1, 1));
  uint F4 = stable_texel(e + s * ivec2(2, 0));
  uint I4 = stable_texel(e + s * ivec2(2, 1));
  uint H5 = stable_texel(e + s * ivec2(0, 2));
  uint I5 = stable_texel(e + s * ivec2(1, 2));
  float we = yuv_dist(E, C) + yuv_dist(E, G) + yuv_dist(I, H5) + yuv_dist(I, F4) + 4.0 * yuv_dist(H, F);
  float wi = yuv_dist(H, D) + yuv_dist(H, I5) + yuv_dist(F, I4) + yuv_dist(F, B) + 4.0 * yuv_dist(E, I);
  if (!(we < wi)) return ce;
  uint px = yuv_dist(E, F) <= yuv_dist(E, H) ? F : H;
  if (px == 0u) return ce;
  float a = clamp((l.x + l.y - 1.5) / max(fw.x + fw.y, 0.001) + 0.5, 0.0, 1.0);
  return mix(ce, col5(px), a);
}

void main() {
  vec2 uv = v_persp != 0 ? v_uv_p : v_uv;
  vec2 dx = dFdx(uv);
  vec2 dy = dFdy(uv);
  int mode = v_filter & 15;
  // Triangles with the console's planes (sampling word bit 32) bring their
  // coordinates rounded as the console rounds them: an unfiltered texel is
  // their integer part (1/8192 covers the interpolation's error, well
  // within half a unit of the planes' 12 fraction bits); the filters and
  // replacements take the plane itself, without the half.
  if ((v_filter & 32) != 0) uv = (mode == 0 && v_hd_mode == 0) ? uv + vec2(1.0 / 8192.0) : uv - vec2(0.5);
  vec3 rgb;
  uint stp;
  bool plain = false;  // rgb is one unfiltered VRAM texel
  if (v_hd_mode != 0) {
    ivec2 p = texel_address(ivec2(floor(uv)));
    vec2 t = (vec2(p) + fract(uv) - v_hd_source.xy) / max(v_hd_source.zw, vec2(1.0));
    ivec2 sz = textureSize(u_hd_texture, 0);
    ivec2 q = clamp(ivec2(floor(t * vec2(sz))), ivec2(0), sz - 1);
    vec4 h = texelFetch(u_hd_texture, q, 0);
    rgb = h.rgb;
    if (v_hd_mode == 1) {
      if (h.a == 0.0) discard;
      uint n = fetch_texel(ivec2(floor(uv)));
      if (n == 0u) discard;
      stp = stp_of(n);
    } else if (v_hd_mode == 2) {
      if (h.a < 128.0 / 255.0) discard;
      stp = 0u;
    } else if (v_hd_mode == 4) {
      if (h.a == 0.0) discard;
      stp = h.a < 1.0 ? 1u : 0u;
    } else {
      stp = h.a <= 242.0 / 255.0 ? 1u : 0u;
      if (h == vec4(0.0) || (stp == 0u && h.rgb == vec3(0.0))) discard;
    }
  } else if (mode == 3) {
    ivec2 e = ivec2(floor(uv));
    uint E = stable_texel(e);
    if (E == 0u) discard;
    stp = stp_of(E);
    rgb = edge_colour(e, fract(uv), abs(dx) + abs(dy), E);
  } else if (mode == 2) {
    vec2 su = uv + vec2(u_shift);
    uint c = stable_texel(ivec2(floor(su)));
    if (c == 0u) discard;
    stp = stp_of(c);
    vec2 ddx = dx * min(1.0, 8.0 / max(length(dx), 0.001));
    vec2 ddy = dy * min(1.0, 8.0 / max(length(dy), 0.001));
    int nx = clamp(int(ceil(length(dx))), 1, 4);
    int ny = clamp(int(ceil(length(dy))), 1, 4);
    vec4 sum = vec4(0.0);
    for (int y = 0; y < ny; ++y) {
      for (int x = 0; x < nx; ++x) {
        vec2 sp = su + ((float(x) + 0.5) / float(nx) - 0.5) * ddx + ((float(y) + 0.5) / float(ny) - 0.5) * ddy;
        vec2 b = sp - 0.5;
        ivec2 i0 = ivec2(floor(b));
        vec2 fr = b - floor(b);
        for (int k = 0; k < 4; ++k) {
          ivec2 o = ivec2(k & 1, k >> 1);
          uint t = stable_texel(i0 + o);
          if (t == 0u || stp_of(t) != stp) continue;
          float wgt = (o.x == 1 ? fr.x : 1.0 - fr.x) * (o.y == 1 ? fr.y : 1.0 - fr.y);
          sum += vec4(col5(t) * wgt, wgt);
        }
      }
    }
    rgb = sum.w > 0.00001 ? sum.rgb / sum.w : col5(c);
  } else if (mode == 1) {
    vec2 su = uv + vec2(u_shift);
    ivec2 i = ivec2(floor(su));
    vec2 fr = su - floor(su) - 0.5;
    ivec2 sg = ivec2(fr.x < 0.0 ? -1 : 1, fr.y < 0.0 ? -1 : 1);
    vec2 a = abs(fr);
    uint c00 = fetch_texel(i);
    if (c00 == 0u) discard;
    uint c10 = fetch_texel(i + ivec2(sg.x, 0));
    uint c01 = fetch_texel(i + ivec2(0, sg.y));
    uint c11 = fetch_texel(i + sg);
    float w00 = (1.0 - a.x) * (1.0 - a.y);
    float w10 = c10 == 0u ? 0.0 : a.x * (1.0 - a.y);
    float w01 = c01 == 0u ? 0.0 : (1.0 - a.x) * a.y;
    float w11 = c11 == 0u ? 0.0 : a.x * a.y;
    float wsum = w00 + w10 + w01 + w11;
    rgb = (col5(c00) * w00 + col5(c10) * w10 + col5(c01) * w01 + col5(c11) * w11) / wsum;
    float sp = (float(stp_of(c00)) * w00 + float(stp_of(c10)) * w10 + float(stp_of(c01)) * w01 +
                float(stp_of(c11)) * w11) / wsum;
    stp = sp >= 0.5 ? 1u : 0u;
  } else {
    uint c = fetch_texel(ivec2(floor(uv)));
    if (c == 0u) discard;
    rgb = col5(c);
    stp = stp_of(c);
    plain = true;
  }
  if ((v_filter & 16) != 0 && v_hd_mode == 0) {
    float lx = length(dx), ly = length(dy);
    float major = max(lx, ly);
    float minor = max(min(lx, ly), 1.0);
    if (major > 1.0) {
      int n = clamp(int(ceil(major / minor)), 1, max(u_aniso, 1));
      float box = max(minor, major / float(n));
      int k = clamp(int(ceil(box)), 1, 8);
      while (k > 1 && n * k * k > 64) --k;
      vec2 ax = lx < 0.000001 ? vec2(box, 0.0) : dx / lx * box;
      vec2 ay = ly < 0.000001 ? vec2(0.0, box) : dy / ly * box;
      vec2 major_axis = lx >= ly ? dx : dy;
      vec4 sum = vec4(0.0);
      for (int m = 0; m < n; ++m) {
        vec2 along = ((float(m) + 0.5) / float(n) - 0.5) * major_axis;
        for (int y = 0; y < k; ++y) {
          for (int x = 0; x < k; ++x) {
            vec2 sp = uv + along + ((float(x) + 0.5) / float(k) - 0.5) * ax + ((float(y) + 0.5) / float(k) - 0.5) * ay;
            uint t = stable_texel(ivec2(floor(sp)));
            if (t == 0u || stp_of(t) != stp) continue;
            sum += vec4(col5(t), 1.0);
          }
        }
      }
      if (sum.w > 0.0) {
        rgb = sum.rgb / sum.w;
        plain = false;
      }
    }
  }
  if (u_semipass == 1 && stp == 1u) discard;
  if (u_semipass == 2 && stp == 0u) discard;
  if (v_raw == 0) {
    // Modulation by the 8-bit vertex colour, 128 neutral. A plain texel takes
    // the console's integer rule per 5-bit channel, min(31, (texel * colour)
    // >> 7); filtered, averaged and replaced colours scale smoothly.
    vec3 c8 = clamp(floor((v_cp != 0 ? v_col_p : v_col) * 255.0 + 1.0 / 8192.0), 0.0, 255.0);
    if (plain) {
      float unit = u_accurate == 1 ? 8.0 / 255.0 : 1.0 / 31.0;
      rgb = min(floor(floor(rgb / unit + 0.5) * c8 / 128.0), vec3(31.0)) * unit;
    } else {
      rgb = clamp(rgb * c8 / 128.0, 0.0, 1.0);
    }
  }
  float factor = 0.0;
  if (u_semimode == 4 && v_semi != 0 && stp == 1u) {
    if (v_semi == 1) {
      factor = 0.5;
      rgb *= 0.5;
    } else if (v_semi == 2) {
      factor = 1.0;
    } else if (v_semi == 4) {
      factor = 1.0;
      rgb *= 0.25;
    }
  }
  // Bit 15 of a written pixel comes from the set-mask flag alone, as on the
  // software renderer: the texel's own bit 15 only selects blending.
  frag = vec4(rgb, u_maskset == 1 ? 1.0 : 0.0);
  blend_factor = vec4(0.0, 0.0, 0.0, factor);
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
