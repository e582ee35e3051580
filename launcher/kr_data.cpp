// kr::Image and kr::Disc: the launcher's picture and its ISO 9660 file map
// on the runtime's disc image reader.
#include "launcher/kr_data.h"

#include <algorithm>
#include <cstring>

#include "devices/disc_path.h"
#include "devices/iso_reader.h"

namespace kr {

namespace {

constexpr uint32_t kSector = 2048;

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

Image& Image::operator=(Image&& o) noexcept {
  if (this != &o) {
    rgba = std::move(o.rgba);
    o.rgba.clear();
    w = o.w;
    h = o.h;
    ox = o.ox;
    oy = o.oy;
  }
  return *this;
}

Image Image::crop(int x0, int y0, int x1, int y1) const {
  const int X0 = std::max(x0, 0), Y0 = std::max(y0, 0);
  const int X1 = std::min(x1, w), Y1 = std::min(y1, h);
  Image r;
  r.w = std::max(X1 - X0, 0);
  r.h = std::max(Y1 - Y0, 0);
  r.rgba.assign(size_t(r.w) * r.h * 4, 0);
  if (r.w == 0) return r;
  for (int y = 0; y < r.h; ++y)
    std::memcpy(r.rgba.data() + size_t(y) * r.w * 4, rgba.data() + (size_t(Y0 + y) * w + X0) * 4, size_t(r.w) * 4);
  return r;
}

Image Image::crop_alpha() const {
  int minx = w, miny = h, maxx = -1, maxy = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (rgba[(size_t(y) * w + x) * 4 + 3] != 0) {
        minx = std::min(minx, x);
        maxx = std::max(maxx, x);
        miny = std::min(miny, y);
        maxy = std::max(maxy, y);
      }
  if (maxx < 0) return *this;
  return crop(minx, miny, maxx + 1, maxy + 1);
}

// ---- Disc ---------------------------------------------------------------------

bool Disc::open(const std::filesystem::path& path, std::string* err) {
  const VelkarionV4::DiscPathResolution res = VelkarionV4::resolve_disc_path(path);
  std::string mount;
  try {
    mount = res.mount_path.string();
  } catch (...) {
    if (err) {
      const std::u8string u = res.mount_path.u8string();
      *err = "the path " + std::string(reinterpret_cast<const char*>(u.data()), u.size()) +
             " has characters the disc reader cannot open";
    }
    return false;
  }
  auto r = std::make_shared<PS1::ISOReader>();
  if (!r->Open(mount)) {
    // The disc reader's own reason (an empty file, a sheet's missing
    // track file) says more than the path alone.
    if (err) *err = !res.message.empty() ? res.message : !r->OpenError().empty() ? r->OpenError() : "cannot open " + mount;
    return false;
  }
  reader = std::move(r);
  image_sectors_ = reader->GetSectorCount();
  uint8_t pvd[kSector];
  if (!sector(16, pvd) || std::memcmp(pvd + 1, "CD001", 5) != 0) {
    if (err) *err = "no ISO 9660 volume on the disc image";
    return false;
  }
  entries.clear();
  visited_.clear();
  walk(le32(pvd + 158), le32(pvd + 166), "", 0);
  return !entries.empty();
}

bool Disc::sector(uint32_t lba, uint8_t* buf) {
  if (!reader || !buf) return false;
  return reader->ReadSector(lba, buf);
}

void Disc::walk(uint32_t lba, uint32_t size, const std::string& prefix, int depth) {
  if (depth > 8) return;
  // A damaged image may record a huge extent or point a directory at itself
  // or an ancestor: the extent is cut at the image's end (and at the
  // largest directory the disc reader accepts, 1 MiB; PlayStation folders
  // are a few sectors) and each extent is walked once.
  if (lba >= image_sectors_) return;
  const uint64_t room = uint64_t(image_sectors_ - lba) * kSector;
  uint64_t bytes = (uint64_t(size) + kSector - 1) / kSector * kSector;
  bytes = std::min({bytes, room, uint64_t(PS1::ISOReader::kMaxDirectoryBytes)});
  if (bytes == 0) return;
  if (!visited_.insert({lba, uint32_t(bytes / kSector)}).second) return;
  Bytes buf(bytes, 0);
  for (uint64_t i = 0; i < bytes / kSector; ++i)
    if (!sector(uint32_t(lba + i), buf.data() + i * kSector)) return;
  size_t e = 0;
  while (e < buf.size()) {
    const uint8_t len = buf[e];
    if (len == 0) {
      e = (e / kSector + 1) * kSector;
      continue;
    }
    // A record shorter than its fixed part, or whose name runs past the
    // record or the extent, is skipped.
    const size_t namelen = len >= 33 && e + 32 < buf.size() ? buf[e + 32] : 0;
    if (len < 34 || e + len > buf.size() || 33 + namelen > len) {
      e += len;
      continue;
    }
    std::string name(reinterpret_cast<const char*>(&buf[e + 33]), namelen);
    if (!(namelen == 1 && (name[0] == '\0' || name[0] == '\1'))) {
      const size_t semi = name.find(';');
      if (semi != std::string::npos) name.resize(semi);
      const uint32_t l = le32(&buf[e + 2]);
      const uint32_t s = le32(&buf[e + 10]);
      if (buf[e + 25] & 2)
        walk(l, s, prefix + name + "/", depth + 1);
      else
        entries[prefix + name] = {l, s};
    }
    e += len;
  }
}

bool Disc::read(const std::string& name, Bytes& out) {
  auto it = entries.find(name);
  if (it == entries.end() || !reader) return false;
  const Entry en = it->second;
  // 64-bit so that a size near 4 GiB cannot wrap; a file that runs past the
  // image's end is refused before anything is allocated.
  const uint64_t n = (uint64_t(en.size) + kSector - 1) / kSector;
  if (uint64_t(en.lba) + n > image_sectors_) return false;
  out.resize(size_t(n * kSector));
  for (uint64_t i = 0; i < n; ++i)
    if (!sector(uint32_t(en.lba + i), out.data() + i * kSector)) return false;
  out.resize(en.size);
  return true;
}

std::string Disc::read_failure(const std::string& name) {
  auto it = entries.find(name);
  if (it == entries.end() || !reader) return name + " is not on the disc";
  const Entry en = it->second;
  const uint64_t n = (uint64_t(en.size) + kSector - 1) / kSector;
  if (uint64_t(en.lba) + n > image_sectors_) {
    return "the image is cut short: it ends at sector " + std::to_string(image_sectors_) + ", but " + name +
           " needs the sectors up to " + std::to_string(uint64_t(en.lba) + n);
  }
  uint8_t buf[kSector];
  for (uint64_t i = 0; i < n; ++i)
    if (!sector(uint32_t(en.lba + i), buf)) return "sector " + std::to_string(en.lba + i) + " of " + name + " cannot be read";
  return {};
}

std::vector<std::string> Disc::list(const std::string& dir) const {
  const std::string prefix = dir.empty() ? "" : dir + "/";
  std::vector<std::string> names;
  for (auto it = entries.lower_bound(prefix); it != entries.end(); ++it) {
    const std::string& k = it->first;
    if (k.compare(0, prefix.size(), prefix) != 0) break;
    const std::string rest = k.substr(prefix.size());
    if (rest.find('/') == std::string::npos) names.push_back(rest);
  }
  return names;
}

}  // namespace kr
