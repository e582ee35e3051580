// The renderer's nine shader programs as SPIR-V words, compiled from
// render/vk/shaders/ by glslangValidator when the renderer is built.
#pragma once

#include <cstdint>

#include "spv_blit_frag.h"
#include "spv_blit_vert.h"
#include "spv_geo_frag.h"
#include "spv_geo_tex_frag.h"
#include "spv_geo_tex_vert.h"
#include "spv_geo_vert.h"
#include "spv_pack_comp.h"
#include "spv_present_frag.h"
#include "spv_present_vert.h"
