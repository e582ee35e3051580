// Blit into VRAM space: two triangles over dst_rect (exclusive ends).
#version 450
layout(push_constant) uniform Push {
  float bias;
  int pass;
  int mask_set;
  int divisor;
  ivec2 src_offset;
  ivec4 dst_rect;
} pc;
const vec2 kCorners[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(0, 1), vec2(1, 1));
void main() {
  vec2 c = kCorners[gl_VertexIndex];
  float x = mix(float(pc.dst_rect.x), float(pc.dst_rect.z), c.x);
  float y = mix(float(pc.dst_rect.y), float(pc.dst_rect.w), c.y);
  gl_Position = vec4((x + pc.bias) * (1.0 / 512.0) - 1.0, (y + pc.bias) * (1.0 / 256.0) - 1.0, 0.0, 1.0);
}
