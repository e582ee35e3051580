// Textured VRAM geometry: texels are read as raw 16-bit VRAM words from the
// raw mirror (4-bit and 8-bit through the colour table), optionally filtered,
// split into two passes by their bit 15 and modulated by the vertex colour.
#version 450
layout(location = 0) noperspective in vec2 v_uv;
layout(location = 7) smooth in vec2 v_uv_persp;
layout(location = 1) noperspective in vec4 v_color;
layout(location = 2) flat in ivec2 v_page;
layout(location = 3) flat in ivec2 v_clut;
layout(location = 4) flat in int v_depth;
layout(location = 5) flat in int v_raw;
layout(location = 6) flat in ivec4 v_clamp;
layout(location = 8) flat in int v_persp;
layout(location = 0) out vec4 o_color;
layout(set = 0, binding = 0) uniform usampler2D vram_raw;
layout(push_constant) uniform Push {
  float bias;
  float x_shift;
  float half_width;
  int pass;
  int mask_set;
  int filter_on;
  ivec4 tex_window;
} pc;

uint T(int x, int y) { return texelFetch(vram_raw, ivec2(x & 1023, y & 511), 0).r & 0xFFFFu; }

uint lookup(int iu, int iv) {
  iu &= 255;
  iv &= 255;
  if (pc.tex_window.x != 0 || pc.tex_window.y != 0) {
    iu = (iu & ~(pc.tex_window.x * 8)) | ((pc.tex_window.z & pc.tex_window.x) * 8);
    iv = (iv & ~(pc.tex_window.y * 8)) | ((pc.tex_window.w & pc.tex_window.y) * 8);
  } else {
    iu = clamp(iu, v_clamp.x, v_clamp.z);
    iv = clamp(iv, v_clamp.y, v_clamp.w);
  }
  if (v_depth == 0) {
    uint w = T(v_page.x + (iu >> 2), v_page.y + iv);
    int index = int((w >> uint((iu & 3) * 4)) & 15u);
    return T(v_clut.x + index, v_clut.y);
  }
  if (v_depth == 1) {
    uint w = T(v_page.x + (iu >> 1), v_page.y + iv);
    int index = int((w >> uint((iu & 1) * 8)) & 255u);
    return T(v_clut.x + index, v_clut.y);
  }
  return T(v_page.x + iu, v_page.y + iv);
}

vec3 rgb(uint t) { return vec3(float(t & 31u), float((t >> 5) & 31u), float((t >> 10) & 31u)) / 31.0; }
float stp(uint t) { return float((t >> 15) & 1u); }

void main() {
  vec2 uv = v_persp != 0 ? v_uv_persp : v_uv;
  bool planes = (v_raw & 2) != 0;
  if (planes) {
    // A triangle with the console's planes brings its coordinates rounded
    // as the console rounds them: an unfiltered texel is their integer part
    // (1/8192 covers the interpolation's error, well within half a unit of
    // the planes' 12 fraction bits); the filter takes the plane itself,
    // without the half.
    uv += pc.filter_on == 0 ? vec2(1.0 / 8192.0) : vec2(-0.5);
  } else {
    // Rectangles: texels are looked up 1/64 pixel below the sampled row
    // (bias is half a target pixel, 0.5 / S), so that a texel edge never
    // falls exactly on a sample.
    float per_row = 2.0 * pc.bias;  // VRAM rows per target pixel
    uv += dFdy(uv) * ((1.0 / 64.0) / per_row);
  }
  vec3 colour;
  int s;
  if (pc.filter_on == 0) {
    uint t = lookup(int(floor(uv.x)), int(floor(uv.y)));
    if (t == 0u) discard;
    colour = rgb(t);
    s = int(stp(t));
  } else {
    vec2 p = uv + vec2(pc.bias - 1.0 / 64.0);
    ivec2 i = ivec2(floor(p));
    float fx = p.x - float(i.x) - 0.5;
    float fy = p.y - float(i.y) - 0.5;
    int sx = fx < 0.0 ? -1 : 1;
    int sy = fy < 0.0 ? -1 : 1;
    float ax = abs(fx), ay = abs(fy);
    uint t00 = lookup(i.x, i.y);
    if (t00 == 0u) discard;
    uint t10 = lookup(i.x + sx, i.y);
    uint t01 = lookup(i.x, i.y + sy);
    uint t11 = lookup(i.x + sx, i.y + sy);
    float w00 = (1.0 - ax) * (1.0 - ay);
    float w10 = t10 == 0u ? 0.0 : ax * (1.0 - ay);
    float w01 = t01 == 0u ? 0.0 : (1.0 - ax) * ay;
    float w11 = t11 == 0u ? 0.0 : ax * ay;
    float W = w00 + w10 + w01 + w11;
    colour = (w00 * rgb(t00) + w10 * rgb(t10) + w01 * rgb(t01) + w11 * rgb(t11)) / W;
    float m = (w00 * stp(t00) + w10 * stp(t10) + w01 * stp(t01) + w11 * stp(t11)) / W;
    s = m >= 0.5 ? 1 : 0;
  }
  if (pc.pass == 1 && s == 1) discard;
  if (pc.pass == 2 && s == 0) discard;
  if ((v_raw & 1) == 0) {
    // Modulation by the 8-bit vertex colour, 128 neutral. An unfiltered
    // texel takes the console's integer rule per 5-bit channel,
    // min(31, (texel * colour) >> 7); filtered colours scale smoothly.
    vec3 c8 = clamp(floor(v_color.rgb * 255.0 + 1.0 / 8192.0), 0.0, 255.0);
    if (pc.filter_on == 0)
      colour = min(floor(floor(colour * 31.0 + 0.5) * c8 / 128.0), vec3(31.0)) / 31.0;
    else
      colour = clamp(colour * c8 / 128.0, 0.0, 1.0);
  }
  // Bit 15 of a written pixel comes from the set-mask flag alone, as on the
  // software renderer: the texel's own bit 15 only selects blending.
  o_color = vec4(colour, pc.mask_set == 1 ? 1.0 : 0.0);
}
