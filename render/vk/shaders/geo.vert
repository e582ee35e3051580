// Untextured VRAM geometry: positions in VRAM pixels, colour passed through
// unchanged (its fourth component is the mask bit to store). A target pixel
// is sampled 1/1024 of its width right of its top-left corner and on its
// row (bias is half a target pixel), so coverage follows the console: a
// left edge and the top row are drawn, a right edge and the bottom row are
// not.
#version 450
layout(location = 0) in vec2 pos;
layout(location = 1) in vec4 color;
layout(location = 0) noperspective out vec4 v_color;
layout(push_constant) uniform Push {
  float bias;
  float x_shift;
  float half_width;
} pc;
void main() {
  v_color = color;
  gl_Position = vec4((pos.x + pc.bias * (1.0 - 1.0 / 512.0) + pc.x_shift) / pc.half_width - 1.0,
                     (pos.y + pc.bias) * (1.0 / 256.0) - 1.0, 0.0, 1.0);
}
