#version 450
layout(location = 0) noperspective in vec4 v_color;
layout(location = 0) out vec4 o_color;
// Colours are 5-bit values / 31; an interpolated colour is cut to its 5-bit
// step, as the console drops the low bits of a shaded colour.
void main() { o_color = vec4(floor(v_color.rgb * 31.0 + 1.0 / 256.0) / 31.0, v_color.a); }
