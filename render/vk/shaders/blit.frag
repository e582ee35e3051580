// Blit: each target pixel takes the source texel at pixel / divisor +
// src_offset; the two passes split by the source's mask bit (alpha).
#version 450
layout(location = 0) out vec4 o_color;
layout(set = 0, binding = 0) uniform sampler2D src;
layout(push_constant) uniform Push {
  float bias;
  int pass;
  int mask_set;
  int divisor;
  ivec2 src_offset;
  ivec4 dst_rect;
} pc;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  ivec2 s = p / pc.divisor + pc.src_offset;
  vec4 c = texelFetch(src, s, 0);
  bool m = c.a >= 0.5;
  if (pc.pass == 1 && m) discard;
  if (pc.pass == 2 && !m) discard;
  o_color = vec4(c.rgb, (m || pc.mask_set != 0) ? 1.0 : 0.0);
}
