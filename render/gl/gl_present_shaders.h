// GLSL 330 sources of the presentation programs: the present program that
// turns a texture region into window pixels (sharpening or resampling, FMV
// chroma smoothing, scanlines, the CRT look and gamma), the post-AA edge
// smoother, the pillarbox flat-fill program and the touch-pad program. The
// present and post-AA programs use the full-window triangle of kGlUvRectVs.
#pragma once

#include <string>

// What the present and interpolation programs share: the scanline, CRT and
// gamma uniforms and functions over a source `fetch` (clamped into the
// texture rectangle) that each program defines after it.
inline constexpr const char* kGlPictureCommon = R"(#version 330 core
uniform vec4 u_uv_rect;
uniform float u_gamma;
uniform int u_scanline;
uniform int u_crt;
uniform vec2 u_crt_px;
uniform float u_crt_mask;
uniform float u_crt_bloom;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
in vec2 v_uv;
out vec4 frag;

vec2 uv_lo() { return min(u_uv_rect.xy, u_uv_rect.zw); }
vec2 uv_hi() { return max(u_uv_rect.xy, u_uv_rect.zw); }
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
vec4 fetch(vec2 q);

vec3 tap(vec2 q) {
  vec3 c = fetch(q).rgb;
  return c * c;
}

vec3 crt(vec2 uv) {
  vec2 px = u_crt_px;
  float ly = uv.y / px.y;
  float nb = floor(ly) - 1.0;
  float sharp = clamp(u_scanline_strength, 0.0, 1.0);
  vec3 acc = vec3(0.0);
  for (int k = 0; k < 3; ++k) {
    float lc = nb + float(k) + 0.5;
    vec2 q = vec2(uv.x, lc * px.y);
    vec3 c = 0.6 * tap(q) + 0.2 * (tap(q - vec2(0.3 * px.x, 0.0)) + tap(q + vec2(0.3 * px.x, 0.0)));
    float l = luma(c);
    float sigma = mix(mix(0.36, 0.16, sharp), mix(0.50, 0.30, sharp), sqrt(clamp(l, 0.0, 1.0)));
    float d = (ly - lc) / sigma;
    acc += c * exp(-d * d / 2.0) / (sigma * 2.5066283);
  }
  if (u_crt_bloom > 0.0) {
    vec3 g = vec3(0.0);
    for (int i = 0; i < 12; ++i) {
      float a = float(i) * 0.5235988 + 0.26;
      float r = (i % 2 == 0) ? 1.5 : 3.0;
      g += tap(uv + vec2(cos(a), sin(a)) * r * px);
    }
    g /= 12.0;
    acc += u_crt_bloom * 0.5 * g * g;
  }
  float mstr = u_crt_mask * clamp(u_scanline_scale - 2.0, 0.0, 1.0);
  if (mstr > 0.0) {
    vec2 fc = gl_FragCoord.xy;
    float row = floor(fc.y / 3.0);
    int ch = int(mod(floor(fc.x + 1.5 * mod(row, 2.0)), 3.0));
    vec3 m = vec3(1.0 - 0.7 * mstr);
    m[ch] = 1.0;
    if (mod(fc.y, 3.0) < 1.0) m *= 1.0 - 0.25 * mstr;
    acc *= m / dot(m, vec3(1.0 / 3.0));
  }
  acc *= 1.0 + 0.25 * mstr + 0.15 * sharp;
  float mx = max(acc.r, max(acc.g, acc.b));
  if (mx > 1.0) {
    float l = luma(acc);
    acc = l >= 1.0 ? vec3(1.0) : mix(vec3(l), acc, (1.0 - l) / (mx - l));
  }
  return sqrt(max(acc, vec3(0.0)));
}

// No scanlines below one output pixel per source line, full from two.
vec3 scanlines(vec3 rgb, vec2 uv) {
  if (u_scanline == 0) return rgb;
  float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);
  if (gate <= 0.0) return rgb;
  float ph = fract(uv.y * u_scanline_lines);
  float beam = sin(3.14159265 * ph);
  return rgb * (1.0 - u_scanline_strength * gate * (1.0 - beam));
}

vec3 apply_gamma(vec3 c) {
  if (u_gamma > 0.0 && u_gamma != 1.0) return pow(max(c, vec3(0.0)), vec3(1.0 / u_gamma));
  return c;
}
)";

inline constexpr const char* kGlPresentProgramBody = R"(
uniform sampler2D u_tex;
uniform vec2 u_tex_size;
uniform vec2 u_sharp_scale;
uniform int u_sharp;
uniform int u_chroma;

vec4 fetch(vec2 q) { return texture(u_tex, clamp(q, uv_lo(), uv_hi())); }

// Catmull-Rom over 4 x 4 texels as 9 bilinear fetches.
vec4 bicubic(vec2 uv) {
  vec2 sp = uv * u_tex_size;
  vec2 t1 = floor(sp - 0.5) + 0.5;
  vec2 f = sp - t1;
  vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
  vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
  vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
  vec2 w3 = f * f * (-0.5 + 0.5 * f);
  vec2 w12 = w1 + w2;
  vec2 p0 = (t1 - 1.0) / u_tex_size;
  vec2 p1 = (t1 + w2 / w12) / u_tex_size;
  vec2 p2 = (t1 + 2.0) / u_tex_size;
  vec4 c = texture(u_tex, vec2(p0.x, p0.y)) * w0.x * w0.y + texture(u_tex, vec2(p1.x, p0.y)) * w12.x * w0.y +
           texture(u_tex, vec2(p2.x, p0.y)) * w3.x * w0.y;
  c += texture(u_tex, vec2(p0.x, p1.y)) * w0.x * w12.y + texture(u_tex, vec2(p1.x, p1.y)) * w12.x * w12.y +
       texture(u_tex, vec2(p2.x, p1.y)) * w3.x * w12.y;
  c += texture(u_tex, vec2(p0.x, p2.y)) * w0.x * w3.y + texture(u_tex, vec2(p1.x, p2.y)) * w12.x * w3.y +
       texture(u_tex, vec2(p2.x, p2.y)) * w3.x * w3.y;
  return c;
}

// The mean over the source texels one output pixel covers.
vec4 area(vec2 uv) {
  vec2 fp = 1.0 / max(u_sharp_scale, vec2(1e-6));
  ivec2 n = ivec2(clamp(ceil(fp / 2.0), vec2(1.0), vec2(8.0)));
  vec2 st = fp / vec2(n);
  vec2 base = uv * u_tex_size - fp / 2.0 + st / 2.0;
  vec4 acc = vec4(0.0);
  for (int j = 0; j < n.y; ++j)
    for (int i = 0; i < n.x; ++i) acc += fetch((base + vec2(float(i), float(j)) * st) / u_tex_size);
  return acc / float(n.x * n.y);
}

// Flat inside a texel, blended across a band one output pixel wide.
vec4 sharp_bilinear(vec2 uv) {
  vec2 scale = max(u_sharp_scale, vec2(1.0));
  vec2 texel = uv * u_tex_size;
  vec2 tf = floor(texel);
  vec2 cd = texel - tf - 0.5;
  vec2 band = 0.5 - 0.5 / scale;
  vec2 f = (cd - clamp(cd, -band, band)) * scale + 0.5;
  return fetch((tf + f) / u_tex_size);
}

void main() {
  vec2 uv = v_uv;
  vec4 c;
  if (u_sharp == 2) c = bicubic(uv);
  else if (u_sharp == 3) c = area(uv);
  else if (u_sharp == 1) c = sharp_bilinear(uv);
  else c = texture(u_tex, uv);
  if (u_crt != 0 && u_scanline != 0) {
    frag = vec4(apply_gamma(crt(uv)), c.a);
    return;
  }
  vec3 rgb = c.rgb;
  if (u_chroma != 0) {
    vec2 ts = 1.0 / u_tex_size;
    vec2 base = (floor(uv * u_tex_size) + 0.5) * ts;
    float cb = 0.0, cr = 0.0;
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) {
        vec3 s = fetch(base + vec2(float(i), float(j)) * ts).rgb;
        float w = float((2 - abs(i)) * (2 - abs(j)));
        cb += w * dot(s, vec3(-0.168736, -0.331264, 0.5));
        cr += w * dot(s, vec3(0.5, -0.418688, -0.081312));
      }
    cb /= 16.0;
    cr /= 16.0;
    float y = dot(rgb, vec3(0.299, 0.587, 0.114));
    rgb = clamp(vec3(y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb), 0.0, 1.0);
  }
  frag = vec4(apply_gamma(scanlines(rgb, uv)), c.a);
}
)";

// Temporal interpolation: a blend of the previous and the current capture,
// change-adaptive in blend mode 1 (strongly changing pixels snap to the
// nearer frame in time so moving objects do not ghost).
inline constexpr const char* kGlInterpProgramBody = R"(
uniform sampler2D u_prev;
uniform sampler2D u_curr;
uniform float u_alpha;
uniform int u_blend_mode;

vec4 blend(vec2 uv) {
  vec4 p = texture(u_prev, uv);
  vec4 c = texture(u_curr, uv);
  float a = u_alpha;
  if (u_blend_mode == 1) {
    vec3 d = abs(p.rgb - c.rgb);
    float change = max(d.r, max(d.g, d.b));
    float safe = 1.0 - smoothstep(0.08, 0.20, change);
    a = mix(step(0.5, u_alpha), u_alpha, safe);
  }
  return mix(p, c, a);
}

vec4 fetch(vec2 q) { return blend(clamp(q, uv_lo(), uv_hi())); }

void main() {
  vec4 c = blend(v_uv);
  vec3 rgb = (u_crt != 0 && u_scanline != 0) ? crt(v_uv) : scanlines(c.rgb, v_uv);
  frag = vec4(apply_gamma(rgb), 1.0);
}
)";

// Luma edge anti-aliasing of the drawn picture, read back from the window.
inline constexpr const char* kGlPostAaFs = R"(#version 330 core
uniform sampler2D u_tex;
uniform vec2 u_rcp;
uniform int u_quality;
in vec2 v_uv;
out vec4 frag;
float L(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
float Lat(vec2 p) { return L(textureLod(u_tex, p, 0.0).rgb); }
void main() {
  vec2 uv = v_uv;
  vec2 r = u_rcp;
  vec3 cM = textureLod(u_tex, uv, 0.0).rgb;
  float lM = L(cM);
  float lN = Lat(uv + vec2(0.0, r.y));
  float lS = Lat(uv - vec2(0.0, r.y));
  float lE = Lat(uv + vec2(r.x, 0.0));
  float lW = Lat(uv - vec2(r.x, 0.0));
  float lmax = max(lM, max(max(lN, lS), max(lE, lW)));
  float lmin = min(lM, min(min(lN, lS), min(lE, lW)));
  float range = lmax - lmin;
  float thr = u_quality != 0 ? 0.0417 : 0.0625;
  if (range < max(thr, lmax * 0.125)) {
    frag = vec4(cM, 1.0);
    return;
  }
  float lNE = Lat(uv + r);
  float lSW = Lat(uv - r);
  float lNW = Lat(uv + vec2(-r.x, r.y));
  float lSE = Lat(uv + vec2(r.x, -r.y));
  float eH = abs(lNW + lNE - 2.0 * lN) + 2.0 * abs(lW + lE - 2.0 * lM) + abs(lSW + lSE - 2.0 * lS);
  float eV = abs(lNW + lSW - 2.0 * lW) + 2.0 * abs(lN + lS - 2.0 * lM) + abs(lNE + lSE - 2.0 * lE);
  bool horiz = eH >= eV;
  float l1 = horiz ? lS : lW;
  float l2 = horiz ? lN : lE;
  float g1 = abs(l1 - lM);
  float g2 = abs(l2 - lM);
  float grad = 0.25 * max(g1, g2);
  float stp = horiz ? r.y : r.x;
  float lLocal;
  if (g1 >= g2) {
    stp = -stp;
    lLocal = (l1 + lM) / 2.0;
  } else {
    lLocal = (l2 + lM) / 2.0;
  }
  vec2 p = uv;
  if (horiz) p.y += stp * 0.5; else p.x += stp * 0.5;
  vec2 off = horiz ? vec2(r.x, 0.0) : vec2(0.0, r.y);
  vec2 p1 = p - off;
  vec2 p2 = p + off;
  float e1 = Lat(p1) - lLocal;
  float e2 = Lat(p2) - lLocal;
  bool d1 = abs(e1) >= grad;
  bool d2 = abs(e2) >= grad;
  int steps = u_quality != 0 ? 12 : 8;
  for (int i = 1; i < steps && !(d1 && d2); ++i) {
    float k = i < 2 ? 1.0 : (i < 5 ? 1.5 : (i < 8 ? 2.0 : 4.0));
    if (!d1) {
      p1 -= off * k;
      e1 = Lat(p1) - lLocal;
      d1 = abs(e1) >= grad;
    }
    if (!d2) {
      p2 += off * k;
      e2 = Lat(p2) - lLocal;
      d2 = abs(e2) >= grad;
    }
  }
  float dist1 = horiz ? uv.x - p1.x : uv.y - p1.y;
  float dist2 = horiz ? p2.x - uv.x : p2.y - uv.y;
  float dmin = min(dist1, dist2);
  float len = dist1 + dist2;
  float eNear = dist1 < dist2 ? e1 : e2;
  float eo = ((eNear < 0.0) != (lM - lLocal < 0.0)) ? 0.5 - dmin / len : 0.0;
  float avg = (2.0 * (lN + lS + lE + lW) + lNE + lNW + lSE + lSW) / 12.0;
  float s = clamp(abs(avg - lM) / range, 0.0, 1.0);
  s = (3.0 - 2.0 * s) * s * s;
  s = 0.75 * s * s;
  float f = max(eo, s);
  vec2 q = uv;
  if (horiz) q.y += f * stp; else q.x += f * stp;
  frag = vec4(textureLod(u_tex, q, 0.0).rgb, 1.0);
}
)";

// Pillarbox flat fill: per output row, the weighted mean of a strip of the
// picture over 13 rows.
inline constexpr const char* kGlFlatFillFs = R"(#version 330 core
uniform sampler2D u_tex;
uniform vec2 u_strip;
uniform float u_dv;
in vec2 v_uv;
out vec4 frag;
void main() {
  vec3 acc = vec3(0.0);
  float wsum = 0.0;
  for (int j = -6; j <= 6; ++j) {
    float w = 1.0 - abs(float(j)) / 7.0;
    for (int i = 0; i < 16; ++i) {
      float u = mix(u_strip.x, u_strip.y, (float(i) + 0.5) / 16.0);
      acc += w * textureLod(u_tex, vec2(u, v_uv.y + float(j) * u_dv), 0.0).rgb;
      wsum += w;
    }
  }
  frag = vec4(acc / wsum, 1.0);
}
)";

// The touch pad: window-pixel triangles (y down) in their vertex colours.
inline constexpr const char* kGlTouchVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
uniform vec2 u_size;
out vec4 v_col;
void main() {
  v_col = a_col;
  gl_Position = vec4(a_pos.x / u_size.x * 2.0 - 1.0, 1.0 - a_pos.y / u_size.y * 2.0, 0.0, 1.0);
}
)";

inline constexpr const char* kGlTouchFs = R"(#version 330 core
in vec4 v_col;
out vec4 frag;
void main() { frag = v_col; }
)";

// The full fragment sources of the present and interpolation programs.
inline const char* gl_present_program_fs(void) {
  static const std::string src = std::string(kGlPictureCommon) + kGlPresentProgramBody;
  return src.c_str();
}
inline const char* gl_interp_program_fs(void) {
  static const std::string src = std::string(kGlPictureCommon) + kGlInterpProgramBody;
  return src.c_str();
}
