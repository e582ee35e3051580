// Stand-ins for the host frame, the debug overlay, mod render passes and the
// path services of start-up until they are built.
#include "host/debug_overlay.h"
#include "host/host_frame.h"
#include "host/host_paths.h"
#include "host/render_pass.h"
#include "render/gl/render_pass_plan.h"

extern "C" {
// No frame has been shown yet.
uint64_t s_frame_count = 0;
// Nothing is presented, so no present is slow.
uint32_t g_present_slow_count = 0;
int g_present_vsync_disabled = 0;
// No stack depth is sampled: there is no profile to report.
int stack_profile_json(char* buf, int size) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
  return 0;
}
// No render pass runs, so no read is ever refused.
int render_pass_mmio_read_allowed(uint32_t, uint32_t) { return 1; }
// Without the render-pass router a store made during a pass is swallowed.
int render_pass_store_to(const RenderPassStoreTarget*, uint32_t, uint32_t, uint32_t) { return -1; }
// The debug overlay's inspector is off, so no draws are recorded.
int psx_dbgov_wants_draws(void) { return 0; }
void psx_dbgov_note_draw(const int*, const int*, int, const int*, int, int, int, uint32_t, int) {}
}

namespace VelkarionV4 {

// Path arithmetic as the host does it: a rooted path stays as it is, any
// other resolves against the base folder and then the working directory.
std::filesystem::path host_resolve(const std::filesystem::path& base,
                                   const std::filesystem::path& p) {
  const std::filesystem::path candidate = p.has_root_directory() ? p : base / p;
  if (candidate.has_root_directory()) return candidate;
  return std::filesystem::absolute(candidate);
}

std::filesystem::path host_absolute(const std::filesystem::path& p, std::error_code& ec) {
  if (p.has_root_directory()) {
    ec.clear();
    return p;
  }
  return std::filesystem::absolute(p, ec);
}

// Kept as given: what the host does when no image of the named BIOS model
// lies beside the path.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& p) { return p; }

}  // namespace VelkarionV4
