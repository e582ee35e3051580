// Preparing resident packs: the spec check, one registry record per title
// and format, the key digest and cache path, loading and re-verifying a
// cached pack, building a pack from the plan's view of the disc with the
// mod's derived blobs, writing the cache under a temporary name, and
// pruning old packs of the format.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "mods/mod_disc.h"
#include "mods/mod_resident_internal.h"
#include "mods/mod_resident_registry.h"
#include "mods/mod_runtime.h"
#include "support/sha256.h"

namespace fs = std::filesystem;

namespace VelkarionV4 {
namespace {

// Stands in for a spec's max_file_bytes of 0. The key digest takes the spec's raw value, so 0 and
// 737280000 yield different keys although they allow the same file size.
constexpr uint32_t kDefaultMaxFile = 737280000u;

std::string hex(const uint8_t d[32]) {
  char text[65];
  psx_sha256_hex(d, text);
  return text;
}

// Runs before anything in the spec is used, so the code after it can rely on non-null, non-empty
// names and at least one file. A struct_size above 72 passes, and only the known fields are read.
bool valid_spec(const PSXResidentSpec* spec) {
  if (spec == nullptr || spec->struct_size < 72 || spec->title == nullptr || spec->title[0] == '\0' ||
      spec->format == nullptr || spec->format[0] == '\0' || spec->files == nullptr || spec->file_count == 0 ||
      spec->require_stock > 1) {
    return false;
  }
  // The format becomes the start of a file name, so path separators and spaces are refused.
  for (const char* c = spec->format; *c != '\0'; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
                    u == '_' || u == '-';
    if (!ok) return false;
  }
  // Without dots and separators the title stays a single folder name below the cache root; "Demo
  // 2" passes, "Demo.2" and ".." do not.
  if (std::strpbrk(spec->title, "./:\\") != nullptr) return false;
  for (uint32_t i = 0; i < spec->file_count; ++i) {
    const PSXResidentFile& f = spec->files[i];
    if (f.name == nullptr || f.name[0] == '\0') return false;
    // A null digest is allowed and means that the file can never count as stock.
    if (f.sha256 != nullptr && std::strlen(f.sha256) != 64) return false;
  }
  return true;
}

// Hashes everything that decides the pack's content, in a fixed order: a layout tag, the
// fingerprint, title, format, limits and each file's name, size and digest. The derive function
// itself is not part of it, so a mod that changes what it derives has to change its format text to
// get a new key.
void key_digest(const PSXResidentSpec& spec, uint8_t out[32]) {
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  // The terminating null is hashed too and separates the fields: without it "ab" followed by "c"
  // would give the same digest as "a" followed by "bc".
  auto text = [&](const std::string& t) { psx_sha256_update(&ctx, t.c_str(), t.size() + 1); };
  text("PSXRES01");
  text(mod_runtime_fingerprint());
  text(spec.title);
  text(spec.format);
  text(std::to_string(spec.require_stock) + "/" + std::to_string(spec.max_file_bytes));
  for (uint32_t i = 0; i < spec.file_count; ++i) {
    const PSXResidentFile& f = spec.files[i];
    text(f.name);
    text(std::to_string(f.size));
    text(f.sha256 != nullptr ? f.sha256 : "");
  }
  psx_sha256_final(&ctx, out);
}

// A non-empty PSX_RESIDENT_CACHE wins and gets only the title appended. Otherwise, with just HOME
// set to /home/u and the title "Demo", the result is /home/u/.cache/Demo/seamless. The exception
// for a missing base does not fail the preparation: the caller catches it and keeps the pack in
// memory only.
fs::path cache_folder(const std::string& title) {
  const char* explicit_dir = std::getenv("PSX_RESIDENT_CACHE");
  if (explicit_dir != nullptr && explicit_dir[0] != '\0') return fs::path(explicit_dir) / title;
  fs::path base;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr) {
    base = fs::path(home) / ".cache";
  }
  if (base.empty()) throw std::runtime_error("no cache directory");
  return base / title / "seamless";
}

std::unique_ptr<PSXResidentPack> load_cache(const fs::path& path, uint32_t file_count, const uint8_t key[32]) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  // The size is bounded before the buffer is allocated, so an oversized file costs no memory.
  if (ec || size < 64 || size > kResidentMaxBytes) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::vector<uint8_t> file(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(file.data()), std::streamsize(size));
  // Catches a file that became shorter after its size was taken.
  if (in.gcount() != std::streamsize(size)) return nullptr;
  auto pack = std::make_unique<PSXResidentPack>();
  if (!resident_cache_decode(std::move(file), file_count, key, *pack)) return nullptr;
  return pack;
}

// Compares the position and size of each file with the current disc, without reading sectors.
// Reads are later looked up by sector number, so a pack whose files have moved would answer with
// the wrong bytes.
bool still_on_disc(const PSXResidentPack& pack, const PSXResidentSpec& spec) {
  for (uint32_t i = 0; i < spec.file_count; ++i) {
    uint32_t lba = 0, size = 0;
    if (psx_mod_disc_file_extent(spec.files[i].name, &lba, &size) == 0) return false;
    if (lba != pack.files[i].lba || size != pack.files[i].size) return false;
  }
  return true;
}

// Keeps the current pack plus the newest others of the format: with keep 0 up to four packs
// remain, the current one and three more. File system errors are swallowed, because a failed
// clean-up must not cost the caller its pack.
void prune(const fs::path& current, const std::string& format, uint32_t keep) {
  if (keep == 0) keep = 3;
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> others;
  for (fs::directory_iterator it(current.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    if (p.filename() == current.filename()) continue;
    const std::string name = p.filename().string();
    // The extension test also passes over temporary files, whose names end in ".tmp".
    if (name.rfind(format + "-", 0) != 0 || p.extension() != ".pack") continue;
    std::error_code tec;
    // On an error last_write_time yields the smallest time value, so such a file sorts as the
    // oldest and goes first.
    others.emplace_back(fs::last_write_time(p, tec), p);
  }
  if (others.size() <= keep) return;
  std::sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = keep; i < others.size(); ++i) fs::remove(others[i].second, ec);
}

// Writes header, tables and data area to a temporary file and renames it when complete. Throws on
// failure; the caller then still returns the pack from memory.
void write_cache(const fs::path& path, const PSXResidentPack& pack, const uint8_t key[32]) {
  fs::create_directories(path.parent_path());
  const std::vector<uint8_t> head = resident_cache_head(pack, key);
  // The process id keeps two running processes from writing into the same temporary file. It lies
  // in the target's folder, so the rename stays within one file system.
  const fs::path tmp = path.string() + "." + std::to_string(getpid()) + ".tmp";
  bool ok = false;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (out) {
      out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
      out.write(reinterpret_cast<const char*>(pack.bytes.data()), std::streamsize(pack.bytes.size()));
      // Closing flushes the buffer, so the stream state has to be read afterwards to notice a full
      // disk.
      out.close();
      ok = bool(out);
    }
  }
  std::error_code ec;
  if (!ok) {
    fs::remove(tmp, ec);
    throw std::runtime_error("cannot write " + tmp.string());
  }
  // The rename replaces an older file in one step; a reader finds either the old file or the
  // complete new one.
  fs::rename(tmp, path);
}

// Returns the index of a stored blob with the same SHA-256, or appends the bytes as a new one.
// Files and derived blobs share this path, so a derived blob equal to a whole file takes no extra
// space. Appending may reallocate pack.bytes, so records hold offsets, not pointers.
uint32_t add_blob(PSXResidentSink& sink, const uint8_t* bytes, uint32_t count) {
  std::array<uint8_t, 32> digest;
  psx_sha256_compute(bytes, count, digest.data());
  const auto it = sink.index.find(digest);
  if (it != sink.index.end()) return it->second;
  PSXResidentPack& pack = *sink.pack;
  // Rounds up to a multiple of 16: after 2049 bytes the next blob starts at 2064, and the 15 bytes
  // between are zero.
  const uint64_t offset = (uint64_t(pack.bytes.size()) + 15) & ~uint64_t(15);
  if (offset + count > kResidentMaxBytes) throw std::runtime_error("pack size limit");
  pack.bytes.resize(size_t(offset), 0);
  pack.bytes.insert(pack.bytes.end(), bytes, bytes + count);
  PSXResidentPack::Blob blob{offset, count, {}};
  std::memcpy(blob.sha256, digest.data(), 32);
  pack.blobs.push_back(blob);
  const uint32_t index = uint32_t(pack.blobs.size() - 1);
  sink.index.emplace(digest, index);
  return index;
}

// Reads every file through the mod plan, stores its sectors and lets the mod derive blobs before
// the next file is read. Any failure throws and drops the unfinished pack, so callers never see a
// partial one.
std::unique_ptr<PSXResidentPack> build(const PSXResidentSpec& spec, ResidentRecord& record) {
  auto pack = std::make_unique<PSXResidentPack>();
  PSXResidentSink sink{pack.get(), {}, spec.file_count, {}};
  const uint32_t max = spec.max_file_bytes != 0 ? spec.max_file_bytes : kDefaultMaxFile;
  for (uint32_t i = 0; i < spec.file_count; ++i) {
    const PSXResidentFile& f = spec.files[i];
    std::vector<uint8_t> sectors;
    uint32_t lba = 0, size = 0;
    if (!mod_runtime_read_disc_file_sectors(f.name, max, sectors, lba, size, &record.error)) {
      throw std::runtime_error(record.error);
    }
    uint8_t digest[32];
    psx_sha256_compute(sectors.data(), sectors.size(), digest);
    // Stock needs a given digest, a matching size unless the spec leaves it 0, and equal sectors.
    // A file without a digest therefore counts as modified.
    const uint32_t stock = f.sha256 != nullptr && (f.size == 0 || f.size == size) && hex(digest) == f.sha256 ? 1 : 0;
    // Files without a digest are exempt from require_stock, since there is nothing to compare them
    // with.
    if (stock == 0 && spec.require_stock == 1 && f.sha256 != nullptr) {
      throw std::runtime_error(std::string(f.name) + ": differs from the original disc");
    }
    const uint32_t stored = uint32_t(sectors.size());
    const uint32_t blob = add_blob(sink, sectors.data(), stored);
    pack->files.push_back({lba, size, stored, stock, blob});
    if (spec.derive != nullptr) {
      const size_t before = pack->derived.size();
      // The callback gets the local sector buffer, not the copy in the pack, because each blob it
      // emits may move pack.bytes.
      if (spec.derive(&sink, i, sectors.data(), stored, stock, spec.user) == 0) {
        throw std::runtime_error(!sink.error.empty() ? sink.error : std::string(f.name) + ": derive failed");
      }
      // Checks only the records this call added; each must name the file that was just passed in.
      for (size_t k = before; k < pack->derived.size(); ++k) {
        if (pack->derived[k].file != i) {
          throw std::runtime_error(std::string(f.name) + ": derived blob names another file");
        }
      }
    }
  }
  resident_index_lba(*pack);
  return pack;
}

}  // namespace

// One list for the whole process, filled by psx_resident_prepare and read by the status report.
std::vector<ResidentRecord>& resident_records(void) {
  static std::vector<ResidentRecord> records;
  return records;
}

}  // namespace VelkarionV4

using namespace VelkarionV4;

extern "C" {

// Called from within a derive callback. Exceptions must not cross the C interface, so they turn
// into a 0 and a text in the sink, which build raises as its own error once the callback returns
// 0.
int psx_resident_emit(PSXResidentSink* sink, uint32_t file, int32_t kind, const uint32_t* meta, const void* bytes,
                      uint32_t count) {
  if (sink == nullptr || file >= sink->file_count || (bytes == nullptr && count != 0)) return 0;
  try {
    // Gives an empty blob a valid address to pass on; all empty blobs share one record because
    // their digests are equal.
    static const uint8_t kEmpty = 0;
    const uint32_t blob = add_blob(*sink, bytes != nullptr ? static_cast<const uint8_t*>(bytes) : &kEmpty, count);
    PSXResidentPack::Derived d{file, kind, {0, 0, 0, 0}, blob};
    if (meta != nullptr) std::memcpy(d.meta, meta, sizeof d.meta);
    sink->pack->derived.push_back(d);
    return 1;
  } catch (const std::exception& e) {
    sink->error = e.what();
    return 0;
  } catch (...) {
    return 0;
  }
}

// Tries the cache first and builds from the disc when no valid pack is found there. The record
// owns the pack, so the returned pointer lasts until the next call with the same title and format,
// even if that call fails. Cache trouble only changes the state text; null means an invalid spec
// or a failed build.
const PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* spec) {
  if (!valid_spec(spec)) {
    psx_mod_counter_add("resident.invalid_spec", 1);
    return nullptr;
  }
  auto& records = resident_records();
  ResidentRecord* record = nullptr;
  for (auto& r : records) {
    if (r.title == spec->title && r.format == spec->format) record = &r;
  }
  if (record == nullptr) {
    records.push_back(ResidentRecord{});
    record = &records.back();
    record->title = spec->title;
    record->format = spec->format;
  }
  // Clears the last result first, so a failure cannot leave an old pack or path beside a new
  // error.
  record->pack.reset();
  record->error.clear();
  record->path.clear();
  const auto start = std::chrono::steady_clock::now();
  // Every exit after the record is found passes through here, so the time is also stored for
  // failures.
  auto finish = [&]() -> const PSXResidentPack* {
    record->ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return record->pack.get();
  };
  try {
    uint8_t key[32];
    key_digest(*spec, key);
    std::string reason;
    fs::path path;
    // Without a fingerprint the key could not tell one set of mods from another, so the path stays
    // empty and the cache is neither read nor written.
    const bool planned = !mod_runtime_fingerprint().empty();
    if (planned) {
      try {
        // The name carries only the first 16 bytes of the key; the decoder compares all 32 with
        // the header.
        path = cache_folder(record->title) / (std::string(spec->format) + "-" + hex(key).substr(0, 32) + ".pack");
        record->path = path.string();
      } catch (const std::exception& e) {
        reason = e.what();
        path.clear();
      }
    }
    if (!path.empty()) {
      std::unique_ptr<PSXResidentPack> loaded = load_cache(path, spec->file_count, key);
      if (loaded != nullptr && !still_on_disc(*loaded, *spec)) loaded.reset();
      if (loaded == nullptr) {
        std::error_code ec;
        // Counts a rejection only if something exists at the path; a first start without a cache
        // file is not one. symlink_status also sees a link whose target is gone.
        if (fs::exists(fs::symlink_status(path, ec))) psx_mod_counter_add("resident.cache_rejected", 1);
      } else {
        record->state = "verified";
        std::error_code ec;
        // Marks the pack as recently used, since prune ranks by write time.
        fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
        prune(path, spec->format, spec->keep);
        psx_mod_counter_add("resident.verified", 1);
        record->pack = std::move(loaded);
        return finish();
      }
    }
    std::unique_ptr<PSXResidentPack> pack = build(*spec, *record);
    if (!path.empty()) {
      try {
        write_cache(path, *pack, key);
        prune(path, spec->format, spec->keep);
      } catch (const std::exception& e) {
        reason = e.what();
      }
    }
    if (!reason.empty()) {
      record->state = "prepared (memory only: " + reason + ")";
      psx_mod_counter_add("resident.cache_write_failed", 1);
    } else {
      record->state = planned ? "prepared" : "prepared (uncached: no mod plan)";
    }
    psx_mod_counter_add("resident.prepared", 1);
    record->pack = std::move(pack);
  } catch (const std::exception& e) {
    record->pack.reset();
    record->state = "failed";
    // A message already stored by the disc read is kept.
    if (record->error.empty()) record->error = e.what();
    psx_mod_counter_add("resident.prepare_failed", 1);
  } catch (...) {
    record->pack.reset();
    record->state = "failed";
    if (record->error.empty()) record->error = "unknown error";
    psx_mod_counter_add("resident.prepare_failed", 1);
  }
  return finish();
}

}  // extern "C"
