#version 450
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
layout(set = 0, binding = 0) uniform sampler2D src;
layout(push_constant) uniform Push { vec4 uv_rect; } pc;
void main() {
  vec2 t = mix(pc.uv_rect.xy, pc.uv_rect.zw, v_uv);
  o_color = vec4(texture(src, t).rgb, 1.0);
}
