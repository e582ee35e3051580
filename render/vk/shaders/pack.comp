// Packs the scaled RGBA8 VRAM image back into 16-bit words (first texel of
// each pixel's block) in the raw mirror.
#version 450
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0) uniform sampler2D vram_img;
layout(set = 0, binding = 1, r16ui) uniform writeonly uimage2D vram_raw;
layout(push_constant) uniform Push {
  int scale;
  int origin_x;
  int origin_y;
} pc;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy) + ivec2(pc.origin_x, pc.origin_y);
  if (p.x >= 1024 || p.y >= 512) return;
  vec4 c = texelFetch(vram_img, p * pc.scale, 0);
  uint r = uint(c.r * 255.0 + 0.5) >> 3;
  uint g = uint(c.g * 255.0 + 0.5) >> 3;
  uint b = uint(c.b * 255.0 + 0.5) >> 3;
  uint word = r | (g << 5) | (b << 10) | (c.a >= 0.5 ? 0x8000u : 0u);
  imageStore(vram_raw, p, uvec4(word, 0u, 0u, 0u));
}
