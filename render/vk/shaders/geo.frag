#version 450
layout(location = 0) noperspective in vec4 v_color;
layout(location = 0) out vec4 o_color;
// Colours are 8-bit channels over 255: flat ones a 5-bit value times 8,
// Gouraud ones the values of the console's fixed-point colour planes, so
// that a pixel's interpolated value is the plane's there (to well within
// half a unit of its 12 fraction bits, which the added 1/8192 covers). The
// channel's integer part, clamped to 0-255, is cut to five bits as the
// console drops the low bits of a colour it does not dither.
void main() {
  vec3 c8 = clamp(floor(v_color.rgb * 255.0 + 1.0 / 8192.0), 0.0, 255.0);
  o_color = vec4(floor(c8 / 8.0) / 31.0, v_color.a);
}
