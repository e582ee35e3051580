// Replacements-folder pack: creation from a root (the replacements scan,
// layers.txt and the catalogue of parsed names), notes, the summary and the
// dump flush.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "enhance/duck_texture_pack_internal.h"

namespace fs = std::filesystem;
using namespace duck_pack;

// Creates a pack from a folder and manages it until it is destroyed. Creation resolves the root,
// reads the optional layers.txt, walks the chosen folders, sorts the files found and indexes each
// parsed name by texel hash, for uploads directly and for pages within groups of equal rectangles;
// the configuration is read last. Broken limits and unreadable folders abort creation by
// exception, which the C entry point turns into an error text, while lesser problems become notes.
// Dumps are written by a worker whose queue and counters are shared under its mutex, so flushing
// waits on that worker and the summary copies its figures under the lock.
DuckTexturePack::DuckTexturePack() {
  config = DuckTexturePackConfig{};
  config.dump_texture_width_threshold = 16;
  config.dump_texture_height_threshold = 16;
  config.dump_vram_write_width_threshold = 128;
  config.dump_vram_write_height_threshold = 128;
  config.dump_vram_write_force_alpha_channel = 1;
  config.reduce_palette_range = 1;
  next_checkpoint = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  dump_history = std::make_shared<DumpHistory>();
}

// The destructor body runs before the members are destroyed, so stop_worker is called while the
// worker's mutex and queue still exist.
DuckTexturePack::~DuckTexturePack() { stop_worker(&worker); }

namespace duck_pack {

void note(DuckTexturePack* pack, const std::string& text) {
  ++pack->notes_count;
  // The counter rises even when the text is dropped. The length is tested before appending, so the
  // text can pass 2,047 characters by one note.
  if (pack->notes.size() > 2047) return;
  if (!pack->notes.empty()) pack->notes += "; ";
  pack->notes += text;
}

void add_entry(DuckTexturePack* pack, const DuckTextureKey& key, const std::string& path) {
  // The stem is rebuilt from the key, so names that differ only in extension, hex letter case or
  // leading zeros collide here. The first path stays in the catalogue, and its entry is flagged
  // and counted as ambiguous once, however many duplicates follow.
  const std::string name = stem(key);
  auto known = pack->name_index.find(name);
  if (known != pack->name_index.end()) {
    Entry& first = pack->entries[known->second];
    if (!first.ambiguous) {
      first.ambiguous = true;
      ++pack->ambiguous_count;
    }
    return;
  }
  if (pack->entries.size() >= kMaxEntries)
    throw std::runtime_error("texture replacement entry limit (524288) exceeded");
  // The indexes store this position before the entry is pushed, so nothing in between may add to
  // entries.
  const uint32_t index = static_cast<uint32_t>(pack->entries.size());
  pack->name_index.emplace(name, index);
  if (key.kind == 0) {
    pack->upload_index[key.mode][key.texel_hash].push_back(index);
  } else {
    // Packs four 16-bit values into one map key, so parts with the same rectangle share a group
    // and page_pass hashes that rectangle once for all of them. For 128, 0, 64, 32 the low half is
    // 64 * 65536 + 32 = 4194336.
    const uint64_t rect_key = (static_cast<uint64_t>(key.part_x) << 48) | (static_cast<uint64_t>(key.part_y) << 32) |
                              (static_cast<uint64_t>(key.part_width) << 16) | key.part_height;
    PageGroup& group = pack->page_groups[key.mode][rect_key];
    group.x = key.part_x;
    group.y = key.part_y;
    group.width = key.part_width;
    group.height = key.part_height;
    group.index[key.texel_hash].push_back(index);
  }
  pack->entries.push_back(Entry{key, path, false});
}

}  // namespace duck_pack

namespace {

constexpr uint64_t kMaxScanEntries = 2097152;
constexpr size_t kMaxCollected = 524288;
constexpr int kMaxDepth = 16;

struct Scan {
  fs::path dir;
  std::vector<fs::path> skips;
};

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Whether a lexically normal absolute path lies inside folder (or is it).
bool inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin(), f = folder.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator of folder
    // Whole path components are compared, so /packs/duck2 is not inside /packs/duck, as a plain
    // text prefix test would claim.
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

void walk(DuckTexturePack* pack, const Scan& scan, uint64_t* visited, std::vector<fs::path>* collected) {
  std::error_code ec;
  const fs::file_status status = fs::status(scan.dir, ec);
  // A folder that does not exist is simply skipped, so a pack without replacements can still be
  // created; other inspection errors refuse it.
  if (!fs::is_directory(status)) {
    if (ec && ec != std::errc::no_such_file_or_directory && status.type() != fs::file_type::not_found)
      throw std::runtime_error("cannot inspect replacement directory: " + ec.message());
    return;
  }
  fs::recursive_directory_iterator it(scan.dir, fs::directory_options::skip_permission_denied, ec), end;
  if (ec) throw std::runtime_error("cannot scan replacement directory: " + ec.message());
  // A failed increment turns the iterator into the end iterator, so the loop can finish without
  // reaching the break. The check of ec after the loop is what reports that failure.
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (++*visited > kMaxScanEntries) throw std::runtime_error("texture replacement directory scan limit exceeded");
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    // A link to a directory is not treated as a directory, and it fails the regular-file test
    // further down, so the walk does not follow it.
    const bool is_dir = entry.is_directory(type_ec) && !entry.is_symlink(type_ec);
    // Direct children have depth 0. At depth 16 a directory is noted and not entered, while a file
    // is noted but still goes through the checks below.
    if (it.depth() >= kMaxDepth) {
      note(pack, "replacement nesting exceeds 16 levels");
      if (is_dir) {
        it.disable_recursion_pending();
        continue;
      }
    }
    if (is_dir) {
      const fs::path rel = entry.path().lexically_relative(scan.dir);
      // Skips are compared as whole paths relative to the scanned folder: "old/ducks" stops only
      // that folder and what lies under it, not another "ducks" elsewhere.
      if (std::find(scan.skips.begin(), scan.skips.end(), rel) != scan.skips.end()) it.disable_recursion_pending();
      continue;
    }
    const std::string name = entry.path().filename().string();
    if (!starts_with(name, "texupload-") && !starts_with(name, "texpage-") && !starts_with(name, "vram-write-"))
      continue;
    if (!entry.is_regular_file(type_ec)) continue;
    if (!image_extension(name)) {
      note(pack, "unsupported replacement image format");
      continue;
    }
    if (collected->size() >= kMaxCollected)
      throw std::runtime_error("texture replacement file limit (524288) exceeded");
    collected->push_back(entry.path());
  }
  if (ec) throw std::runtime_error("cannot scan replacement directory: " + ec.message());
}

// layers.txt: the base pack, folders of the base to skip, further folders.
// A base or added folder must lie inside the folder that holds the pack
// (sibling packs); anything else gets a note and is not scanned.
bool read_layers(DuckTexturePack* pack, std::ifstream& in, const fs::path& root, fs::path* config_path,
                 std::vector<Scan>* scans) {
  const fs::path packs_folder = root.parent_path();
  bool has_base = false;
  Scan base;
  std::vector<Scan> adds;
  std::string line;
  while (std::getline(in, line)) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n'))
      line.pop_back();
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string keyword = line.substr(0, space);
    size_t value_at = space;
    while (value_at < line.size() && line[value_at] == ' ') ++value_at;
    const std::string value = line.substr(value_at);
    if (keyword == "base" || keyword == "add") {
      fs::path dir = fs::path(value);
      if (dir.is_relative()) dir = root / dir;
      // Normalising has to come before the inside test, which compares components literally. With
      // root /packs/mallard, "../duck" becomes /packs/duck and is accepted, while "../../duck"
      // becomes /duck and is refused.
      dir = dir.lexically_normal();
      if (!inside(dir, packs_folder)) {
        note(pack, "layers.txt folder outside the packs folder");
        continue;
      }
      if (keyword == "base") {
        has_base = true;
        base.dir = dir / "replacements";
        pack->replacements_dir = base.dir;
        std::error_code ec;
        // The pack's own config.yaml takes precedence; the base's path is used only when that file
        // is not found.
        if (!fs::exists(*config_path, ec)) *config_path = dir / "config.yaml";
      } else {
        adds.push_back(Scan{dir, {}});
      }
    } else if (keyword == "skip") {
      base.skips.push_back(fs::path(value).lexically_normal());
    } else {
      note(pack, "unknown layers.txt line");
    }
  }
  if (!has_base) return false;
  scans->push_back(base);
  scans->insert(scans->end(), adds.begin(), adds.end());
  return true;
}

void put_text(char* buffer, size_t size, const std::string& text) {
  if (buffer != nullptr && size != 0) std::snprintf(buffer, size, "%s", text.c_str());
}

// Builds the pack; refusals throw with their message.
void build(DuckTexturePack* pack, const char* root_text) {
  std::error_code ec;
  fs::path root = fs::absolute(fs::path(root_text), ec);
  if (ec) throw std::runtime_error("texture pack root is not a directory");
  // Normalising keeps an empty last component for a trailing separator, as in /packs/duck/. The
  // loop below removes it, since filename and parent_path would otherwise not refer to the folder
  // itself.
  root = root.lexically_normal();
  while (root.has_relative_path() && root.filename().empty()) root = root.parent_path();
  const fs::file_status status = fs::status(root, ec);
  if (fs::exists(status) && !fs::is_directory(status)) throw std::runtime_error("texture pack root is not a directory");
  // The caller may pass the replacements folder itself, in any letter case. Its parent then
  // becomes the root, so layers.txt, config.yaml and dumps are looked for beside it.
  if (lower(root.filename().string()) == "replacements") {
    pack->replacements_dir = root;
    root = root.parent_path();
  } else {
    pack->replacements_dir = root / "replacements";
  }
  pack->root = root.string();
  pack->dumps_dir = root / "dumps";
  fs::path config_path = root / "config.yaml";

  std::vector<Scan> scans;
  std::ifstream layers(root / "layers.txt", std::ios::binary);
  if (!layers) {
    scans.push_back(Scan{pack->replacements_dir, {}});
  } else if (!read_layers(pack, layers, root, &config_path, &scans)) {
    throw std::runtime_error("layers.txt has no base");
  }

  uint64_t visited = 0;
  std::vector<fs::path> collected;
  for (const Scan& scan : scans) walk(pack, scan, &visited, &collected);
  // Sorting by path makes entry numbers and the surviving file of a duplicate name independent of
  // directory order and of the order of layers.
  std::sort(collected.begin(), collected.end());
  for (const fs::path& path : collected) {
    DuckTextureKey key{};
    if (duck_texture_parse_name(path.filename().string().c_str(), &key) != 0)
      add_entry(pack, key, path.string());
    else
      note(pack, "invalid or unsupported replacement filename");
  }
  read_config(pack, config_path);
}

}  // namespace

extern "C" {

int duck_texture_pack_create(const char* root, DuckTexturePack** out, char* error, size_t error_size) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || root == nullptr || root[0] == '\0') {
    put_text(error, error_size, "texture pack root is unset");
    return 0;
  }
  // Until release is called the pointer owns the pack, so an exception in build destroys the
  // partial pack and *out stays null.
  std::unique_ptr<DuckTexturePack> pack;
  try {
    pack = std::make_unique<DuckTexturePack>();
    build(pack.get(), root);
  } catch (const std::exception& e) {
    put_text(error, error_size, e.what());
    return 0;
  } catch (...) {
    put_text(error, error_size, "texture pack allocation failed");
    return 0;
  }
  *out = pack.release();
  return 1;
}

void duck_texture_pack_destroy(DuckTexturePack* pack) {
  if (pack == nullptr) return;
  // Flushing comes first because it hands pending records to the worker and waits for them; its
  // result is ignored and the pack is deleted either way.
  duck_texture_pack_flush_dumps(pack, nullptr, 0);
  delete pack;
}

int duck_texture_pack_flush_dumps(DuckTexturePack* pack, char* message, size_t size) {
  if (pack == nullptr) return -1;
  try {
    bool ok = true;
    // Finalising may retire nothing here, but copy the list: a source's
    // records are handed to the worker, the list itself stays.
    const auto sources = pack->sources;
    for (const auto& source : sources)
      if (!finalize_source(pack, source, false)) ok = false;
    std::string worker_error;
    {
      std::unique_lock<std::mutex> lock(pack->worker.mutex);
      // Both conditions are needed: the queue can be empty while the last dump is still being
      // written. The wait has no timeout, so the caller blocks until the worker is idle.
      pack->worker.condition.wait(lock, [&] { return pack->worker.dumps.empty() && !pack->worker.writer_busy.load(); });
      worker_error = pack->worker.dump_error;
    }
    if (!worker_error.empty()) {
      put_text(message, size, worker_error);
      return -1;
    }
    if (!ok) {
      put_text(message, size, pack->error_text);
      return -1;
    }
    return 1;
  } catch (const std::exception& e) {
    put_text(message, size, e.what());
  } catch (...) {
    put_text(message, size, "texture dump finalization allocation failed");
  }
  return -1;
}

void duck_texture_pack_get_info(DuckTexturePack* pack, DuckTexturePackInfo* info) {
  if (info == nullptr) return;
  *info = DuckTexturePackInfo{};
  if (pack == nullptr) return;
  std::string worker_error;
  {
    std::lock_guard<std::mutex> lock(pack->worker.mutex);
    info->decodes = pack->worker.decoded_count;
    info->evictions = pack->worker.eviction_count;
    info->decoded_bytes = pack->worker.bytes_held;
    worker_error = pack->worker.dump_error;
  }
  // The text is rebuilt in the pack because info only receives a pointer to it. That pointer is
  // good until the next call here or until the pack is destroyed.
  pack->message.clear();
  for (const std::string* part : {&pack->notes, &pack->error_text, &worker_error}) {
    if (part->empty()) continue;
    if (!pack->message.empty()) pack->message += "; ";
    pack->message += *part;
  }
  info->root = pack->root.c_str();
  info->message = pack->message.c_str();
  info->replacements = pack->entries.size();
  info->ambiguous = pack->ambiguous_count;
  // This is the number of notes, including those whose text was dropped and those not about a
  // file, such as the budget note from matching.
  info->ignored = pack->notes_count;
  info->dumps_queued = pack->dumps_queued;
  for (const auto& source : pack->sources)
    if (source->owner == pack && source->records_pending && !source->palette_records.empty()) {
      ++info->pending_sources;
      info->pending_records += source->palette_records.size();
    }
  info->snapshot_bytes = pack->snapshot_bytes;
}

// A null pack yields a value-initialised config, not the defaults that the pack's constructor
// sets.
void duck_texture_pack_get_config(const DuckTexturePack* pack, DuckTexturePackConfig* config) {
  if (config == nullptr) return;
  *config = pack != nullptr ? pack->config : DuckTexturePackConfig{};
}

int duck_texture_pack_linear_filter(const DuckTexturePack* pack) {
  return pack != nullptr && pack->config.replacement_scale_linear_filter ? 1 : 0;
}

uint64_t duck_texture_pack_revision(const DuckTexturePack* pack) { return pack != nullptr ? pack->revision : 0; }

}  // extern "C"
