// The share rule of the sampled functions (see prof_shares.h).
#include "bench/prof_shares.h"

#include <vector>

namespace {

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool starts_with_any(const std::string& s, std::initializer_list<const char*> prefixes) {
  for (const char* p : prefixes)
    if (starts_with(s, p)) return true;
  return false;
}

// Strips a folder prefix (with its separator) from an absolute path.
bool strip_folder(std::string* path, const std::string& folder) {
  if (folder.empty() || path->size() <= folder.size() || !starts_with(*path, folder.c_str())) return false;
  if ((*path)[folder.size()] != '/') return false;
  path->erase(0, folder.size() + 1);
  return true;
}

// folder + "/" + relative with "." and ".." segments resolved by name (no
// file system access); ".." above the root stays at the root.
std::string lexically_joined(const std::string& folder, const std::string& relative) {
  std::vector<std::string> parts;
  const std::string whole = folder + "/" + relative;
  size_t pos = 0;
  while (pos <= whole.size()) {
    size_t slash = whole.find('/', pos);
    if (slash == std::string::npos) slash = whole.size();
    const std::string part = whole.substr(pos, slash - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = slash + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

}  // namespace

const char* prof_share_key(ProfShare share) {
  switch (share) {
    case PROF_CPU: return "cpu";
    case PROF_GPU: return "gpu";
    case PROF_SPU: return "spu";
    default: return "rest";
  }
}

ProfShare prof_share_of_key(const std::string& key) {
  for (int s = 0; s < PROF_SHARES; ++s)
    if (key == prof_share_key(ProfShare(s))) return ProfShare(s);
  return PROF_SHARES;
}

std::string prof_share_relative_source(const std::string& source, const std::string& source_dir,
                                       const std::string& build_dir) {
  std::string p = source;
  // A relative name is as the compiler was given it, from the build folder
  // (where Ninja runs every compile): resolve it there first, so that a
  // build folder outside the source tree ("../../velk/core/dma.cpp") names
  // the same file as one inside it ("../core/dma.cpp").
  if (!p.empty() && p[0] != '/' && !build_dir.empty() && build_dir[0] == '/') p = lexically_joined(build_dir, p);
  // The build folder usually lies inside the source folder: try it first.
  if (!strip_folder(&p, build_dir)) strip_folder(&p, source_dir);
  for (;;) {
    if (starts_with(p, "./")) p.erase(0, 2);
    else if (starts_with(p, "../")) p.erase(0, 3);
    else break;
  }
  return p;
}

ProfShare prof_share_of(const std::string& source, const std::string& name) {
  if (starts_with_any(name, {"func_", "OpenBIOS_"})) return PROF_CPU;
  if (!source.empty()) {
    if (starts_with_any(source, {"core/", "interp/", "generated/", "tests/guest/bios/image/"})) return PROF_CPU;
    if (starts_with_any(source, {"gpu/", "render/"})) return PROF_GPU;
    if (starts_with(source, "devices/spu")) return PROF_SPU;
    return PROF_REST;
  }
  if (starts_with_any(name, {"gpu_", "gp0_", "gp1_", "gr_", "sw_"})) return PROF_GPU;
  if (starts_with(name, "spu_")) return PROF_SPU;
  if (starts_with_any(name, {"psx_", "interp_", "dirty_ram_", "memory_", "mmio_", "dma_", "timers_", "interrupts_",
                             "gte_"}))
    return PROF_CPU;
  return PROF_REST;
}
