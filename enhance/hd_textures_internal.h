// State of the texture-pack front end, shared by its units: the session and
// live switching, the VRAM event routing and the per-draw lookup.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "enhance/duck_texture_pack.h"
#include "enhance/hd_texture_pack.h"
#include "enhance/hd_textures.h"

namespace hd_front {

struct HdPackDeleter {
  void operator()(HdTexturePack* p) const { hd_texture_pack_destroy(p); }
};
struct DuckPackDeleter {
  void operator()(DuckTexturePack* p) const { duck_texture_pack_destroy(p); }
};

struct Composition {
  std::vector<uint64_t> signature;
  std::vector<uint8_t> rgba;
  uint32_t width = 0, height = 0;
  uint64_t key = 0;
  uint64_t last_use = 0;
  uint64_t present_mask = 0;
};

struct StagedUpload {
  uint16_t x, y, width, height;
};

struct Session {
  std::string root;
  std::unique_ptr<HdTexturePack, HdPackDeleter> hd_pack;
  std::unique_ptr<DuckTexturePack, DuckPackDeleter> duck_pack;
  bool replacements = false;
  bool dumps = false;
  bool dump_failed = false;
  bool copy_pending = false;
  std::vector<std::shared_ptr<Composition>> compositions;
  uint64_t composition_bytes = 0;
  uint64_t use_clock = 0;
  std::string last_error;
  std::string switch_error;  // the last failed live switch
  std::deque<std::string> messages;
  std::vector<StagedUpload> staged_uploads;
  uint64_t draw_queries = 0, matched_draws = 0, ready_draws = 0, applied_draws = 0;
  uint64_t composition_hits = 0, composition_builds = 0, composition_pixels = 0;
  uint64_t gl_uploads = 0, gl_evictions = 0;
};

// Module state.
extern std::unique_ptr<Session> session;
extern uint64_t generation;
extern uint16_t* native_vram;
extern bool dumps_suppressed;

// Whether the OpenGL renderer's cache (gpu_hd_textures_set_gl_side) holds a
// replacement; false while the renderer has not registered its side.
bool gl_cached(uint64_t key, uint64_t generation, uint32_t* width, uint32_t* height);
// Records a reason and resets tracking.
void reset_tracking_for(const char* reason);
// The last reason and the number of tracking resets.
const char* reset_reason();
uint64_t reset_count();

// Composition of several parts with the native texture (hd_textures_compose.cpp).
constexpr size_t kMaxParts = 64;
std::shared_ptr<Composition> compose(Session* s, const HdTextureDrawQuery& q, const DuckTextureMatch* matches,
                                     const DuckPixelLease* parts, size_t count, std::vector<uint64_t> signature,
                                     bool linear);
// At most 24 synchronous decodes per 16 ms window (hd_textures_draw.cpp).
bool sync_decode_allowance();
std::shared_ptr<Composition> find_composition(Session* s, const std::vector<uint64_t>& signature, uint64_t mask);

}  // namespace hd_front

struct HdTextureLease {
  HdTexturePixels hd{};
  DuckPixelLease duck{};
  std::shared_ptr<hd_front::Composition> composition;
};
