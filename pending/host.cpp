// Stand-ins for the render-pass store router of the OpenGL renderer, until
// it is built.
#include "render/gl/render_pass_plan.h"

extern "C" {
// Without the render-pass router a store made during a pass is swallowed.
int render_pass_store_to(const RenderPassStoreTarget*, uint32_t, uint32_t, uint32_t) { return -1; }
}
