/*
 * Hands one screenshot request at a time to the presenter. A request checks its path and stores it
 * under a mutex, replacing one not yet taken; the presenter takes it, which clears it, and reports
 * the result. The requester then sees the sequence number move and reads the result.
 */
#include "host/present_shot.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

#include "support/png_write.h"
#include "host/host_objects.h"
#include "host/startup_state.h"

namespace fs = std::filesystem;

namespace {

std::mutex s_present_shot_mtx;
char s_present_shot_path[512];
uint8_t s_present_shot_pending = 0;
int s_present_shot_ok = 0;
std::atomic<uint32_t> s_present_shot_seq{0};
fs::path s_state_dir;

// The canonical form of p: the existing part with its links resolved, the
// rest normalised lexically.
fs::path canonical_of(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return {};
  return fs::weakly_canonical(abs, ec).lexically_normal();
}

// Compares whole path components, not text: for root /a/b, /a/b/c.png gives c.png and passes,
// /a/bc.png gives ../bc.png and fails, and the root itself gives . and fails.
bool inside(const fs::path& child, const fs::path& root) {
  if (root.empty() || child.empty()) return false;
  const fs::path rel = child.lexically_relative(root);
  if (rel.empty()) return false;
  const std::string first = rel.begin()->string();
  return first != ".." && rel != ".";
}

}  // namespace

void present_shot_set_state_dir(const fs::path& dir) { s_state_dir = dir; }

bool present_shot_path_allowed(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  const fs::path target = canonical_of(path);
  if (target.empty() || !target.has_filename()) return false;
  std::error_code ec;
  const fs::path cwd = canonical_of(fs::current_path(ec));
  if (!ec && inside(target, cwd)) return true;
  return !s_state_dir.empty() && inside(target, canonical_of(s_state_dir));
}

int present_shot_request(const char* path) {
  if (path == nullptr || path[0] == '\0' || g_headless || g_vk_active) return 0;
  // The path comes from a debug client: it may only name a file inside
  // the working directory or the writable-state folder.
  if (!present_shot_path_allowed(path)) return 0;
  std::lock_guard<std::mutex> lock(s_present_shot_mtx);
  std::snprintf(s_present_shot_path, sizeof s_present_shot_path, "%s", path);
  s_present_shot_pending = 1;
  return 1;
}

int present_shot_take(char* buf, int size) {
  if (buf == nullptr || size <= 0) return 0;
  std::lock_guard<std::mutex> lock(s_present_shot_mtx);
  if (!s_present_shot_pending) return 0;
  std::snprintf(buf, size_t(size), "%s", s_present_shot_path);
  s_present_shot_pending = 0;
  return 1;
}

void present_shot_done(int ok) {
  s_present_shot_ok = ok != 0 ? 1 : 0;
  // The result is stored before this release increment, so a reader that sees the new number
  // through the acquire load also sees the result; the other order could pair it with the previous
  // shot's.
  s_present_shot_seq.fetch_add(1, std::memory_order_release);
}

int present_shot_seq(void) { return static_cast<int>(s_present_shot_seq.load(std::memory_order_acquire)); }
int present_shot_ok(void) { return s_present_shot_ok; }
