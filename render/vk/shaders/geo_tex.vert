// Textured VRAM geometry: texture addressing values go flat to the fragment
// program, uv both affine and perspective-correct. Positions are placed as
// in geo.vert.
#version 450
layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 color;
layout(location = 3) in vec2 page;
layout(location = 4) in vec2 clut;
layout(location = 5) in float depth;
layout(location = 6) in float raw;
layout(location = 7) in vec4 uv_clamp;
layout(location = 8) in float q;
layout(location = 0) noperspective out vec2 v_uv;
layout(location = 7) smooth out vec2 v_uv_persp;
layout(location = 1) noperspective out vec4 v_color;
layout(location = 2) flat out ivec2 v_page;
layout(location = 3) flat out ivec2 v_clut;
layout(location = 4) flat out int v_depth;
layout(location = 5) flat out int v_raw;
layout(location = 6) flat out ivec4 v_clamp;
layout(location = 8) flat out int v_persp;
layout(push_constant) uniform Push {
  float bias;
  float x_shift;
  float half_width;
  int pass;
  int mask_set;
  int filter_on;
  ivec4 tex_window;
} pc;
void main() {
  v_uv = uv;
  v_uv_persp = uv;
  v_color = color;
  v_page = ivec2(page + 0.5);
  v_clut = ivec2(clut + 0.5);
  v_depth = int(depth + 0.5);
  v_raw = int(raw + 0.5);
  v_clamp = ivec4(floor(uv_clamp + 0.5));
  v_persp = q > 0.0 ? 1 : 0;
  float w = q > 0.0 ? 1.0 / q : 1.0;
  float nx = (pos.x + pc.bias * (1.0 - 1.0 / 512.0) + pc.x_shift) / pc.half_width - 1.0;
  float ny = (pos.y + pc.bias) * (1.0 / 256.0) - 1.0;
  gl_Position = vec4(nx * w, ny * w, 0.0, w);
}
