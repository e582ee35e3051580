// One triangle covering the viewport, uv 0..1 over it.
#version 450
layout(location = 0) out vec2 v_uv;
void main() {
  v_uv = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  gl_Position = vec4(v_uv * 2.0 - 1.0, 0.0, 1.0);
}
