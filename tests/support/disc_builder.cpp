/*
 * Assembles small ISO 9660 volumes in memory, wraps them as raw CD sectors and writes bin and cue
 * files for tests. Both image builders work in passes: list the directory records, size the
 * directories from identifier lengths, hand out sectors from 20 on, then patch the addresses into
 * the records and write them. One shared helper fills sectors 16 to 19. The cooked image then goes
 * through a raw converter, which adds headers, EDC and ECC, and on to the file writers. Image
 * buffers start zeroed, and padding relies on that.
 */
#include "tests/support/disc_builder.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "devices/cd_ecc.h"

namespace disc_builder {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSector = 2048;
constexpr uint32_t kRaw = 2352;

// Stores a 32-bit value in both byte orders, little-endian first, as ISO 9660 asks: 20 becomes 14
// 00 00 00 00 00 00 14.
void put733(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = uint8_t(v >> (8 * i));
    p[7 - i] = uint8_t(v >> (8 * i));
  }
}
// The 16-bit counterpart, also in both orders: 2048 (0x0800) becomes 00 08 08 00.
void put723(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put_be32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
// Fills the field with spaces first, so an empty string gives a blank field. Longer text is cut at
// n, and no terminator is written.
void put_padded(uint8_t* p, size_t n, const std::string& s) {
  std::memset(p, ' ', n);
  std::memcpy(p, s.data(), std::min(n, s.size()));
}
// Rounds up: 2,048 bytes need 1 sector and 2,049 need 2. Zero bytes give 0, which is why the
// builders raise the result to at least 1 for files.
uint32_t sectors_for(size_t bytes) { return uint32_t((bytes + kSector - 1) / kSector); }
// Holds two decimal digits, so v must stay below 100: 59 becomes 0x59.
uint8_t bcd(uint32_t v) { return uint8_t(((v / 10) << 4) | (v % 10)); }

// One directory entry before encoding. The address and size may stay 0 until the layout is known,
// since the encoded length depends on the identifier alone.
struct Record {
  std::string id;  // raw identifier bytes
  uint32_t lba = 0;
  uint32_t size = 0;
  bool dir = false;
};

// 33 fixed bytes plus the identifier, rounded up to an even length. "SYSTEM.CNF;1" has 12
// characters, so 45 becomes 46; the one-byte special identifiers give 34.
size_t record_length(const Record& r) {
  size_t len = 33 + r.id.size();
  return len + (len & 1);
}

void write_record(uint8_t* p, const Record& r) {
  const size_t len = record_length(r);
  // Clearing the whole record also zeroes the pad byte and the fields not set below.
  std::memset(p, 0, len);
  p[0] = uint8_t(len);
  put733(p + 2, r.lba);
  put733(p + 10, r.size);
  // 1999-01-01 00:00:00 GMT
  p[18] = 99;
  p[19] = 1;
  p[20] = 1;
  // Bit 1 of the file flags marks a directory.
  p[25] = r.dir ? 0x02 : 0x00;
  put723(p + 28, 1);
  p[32] = uint8_t(r.id.size());
  std::memcpy(p + 33, r.id.data(), r.id.size());
}

// Sectors a directory of these records needs; records never cross sectors.
uint32_t directory_sectors(const std::vector<Record>& recs) {
  // Starts at one, so a directory takes up a sector however few records it has. The split rule
  // here must match write_directory, or records would run past the extent reserved for them. With
  // 46-byte records, 44 fill 2,024 bytes and the 45th opens a new sector.
  uint32_t sectors = 1;
  size_t used = 0;
  for (const Record& r : recs) {
    const size_t len = record_length(r);
    if (used + len > kSector) {
      ++sectors;
      used = 0;
    }
    used += len;
  }
  return sectors;
}

// Places records with the same rule as directory_sectors. The unused tail of a sector is not
// written: it must already be zero, because a zero length byte tells a reader to go on to the next
// sector.
void write_directory(uint8_t* base, const std::vector<Record>& recs) {
  size_t sector = 0, used = 0;
  for (const Record& r : recs) {
    const size_t len = record_length(r);
    if (used + len > kSector) {
      ++sector;
      used = 0;
    }
    write_record(base + sector * kSector + used, r);
    used += len;
  }
}


// The path tables (L at sector 18, M at 19), the primary volume descriptor at
// sector 16 and the set terminator at 17.
void write_volume_descriptors(Bytes& img, const std::string& volume_id, uint32_t total, const Bytes& lpt,
                              const Bytes& mpt, const Record& root) {
  // The image must already span 20 sectors, and root must carry its final address and size,
  // because its record is copied into the descriptor below.
  std::memcpy(&img[18 * kSector], lpt.data(), lpt.size());
  std::memcpy(&img[19 * kSector], mpt.data(), mpt.size());

  uint8_t* pvd = &img[16 * kSector];
  pvd[0] = 1;
  std::memcpy(pvd + 1, "CD001", 5);
  pvd[6] = 1;
  put_padded(pvd + 8, 32, "PLAYSTATION");
  put_padded(pvd + 40, 32, volume_id);
  put733(pvd + 80, total);
  put723(pvd + 120, 1);
  put723(pvd + 124, 1);
  put723(pvd + 128, kSector);
  put733(pvd + 132, uint32_t(lpt.size()));
  // The path table locations are stored in one byte order each: little-endian for the L table,
  // big-endian for the M table.
  put_le32(pvd + 140, 18);
  put_be32(pvd + 148, 19);
  // The root record is 34 bytes long and fills offsets 156 to 189 exactly, right up to the next
  // text field.
  write_record(pvd + 156, root);
  put_padded(pvd + 190, 128, "");
  put_padded(pvd + 318, 128, "VELKARION");
  put_padded(pvd + 446, 128, "VELKARION");
  put_padded(pvd + 574, 128, "");
  pvd[881] = 1;

  uint8_t* term = &img[17 * kSector];
  term[0] = 255;
  std::memcpy(term + 1, "CD001", 5);
  term[6] = 1;
}

}  // namespace

// A xorshift generator that keeps the low byte of each state, so equal seeds give equal bytes. The
// added constant matters for seed 0: a state of zero would stay zero and give a blank pattern.
Bytes pattern(size_t n, uint32_t seed) {
  Bytes out(n);
  uint32_t x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = uint8_t(x);
  }
  return out;
}

Bytes psx_exe(uint32_t pc, uint32_t code_bytes) {
  Bytes exe(2048 + code_bytes, 0);
  std::memcpy(exe.data(), "PS-X EXE", 8);
  // Header fields of the PS-X EXE format: entry point, then load address, then the size of the
  // code that follows the header, then the initial stack address.
  put_le32(&exe[0x10], pc);
  put_le32(&exe[0x18], 0x80010000);
  put_le32(&exe[0x1C], code_bytes);
  put_le32(&exe[0x30], 0x801FFFF0);
  const char* marker = "Sony Computer Entertainment Inc. for Europe area";
  std::memcpy(&exe[0x4C], marker, std::strlen(marker));
  // jr ra; nop
  for (uint32_t i = 0; i + 8 <= code_bytes; i += 8) put_le32(&exe[2048 + i], 0x03E00008);
  return exe;
}

// With these files the root lies at sector 20, MOVIE at 21, SYSTEM.CNF at 22, the 6,144-byte
// program at 23 to 25 and INTRO.STR at 26 to 28. The volume is then padded from 29 sectors to 64.
IsoSpec default_spec() {
  IsoSpec spec;
  const std::string cnf = "BOOT = cdrom:\\SCES_044.71;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
  spec.root_files.push_back({"SYSTEM.CNF", Bytes(cnf.begin(), cnf.end())});
  spec.root_files.push_back({"SCES_044.71", psx_exe(0x80010000, 4096)});
  spec.subdir_files.push_back({"INTRO.STR", pattern(5000, 7)});
  return spec;
}

Bytes build_iso(const IsoSpec& spec) { return build_iso(spec, nullptr); }

Bytes build_iso(const IsoSpec& spec, Placement* where) {
  // Root records first to size the root, then the subdirectory, then files.
  std::vector<Record> root = {{std::string(1, '\0'), 0, 0, true}, {std::string(1, '\1'), 0, 0, true}};
  // File sizes are final here, but addresses stay 0 until both directories have been sized.
  for (const IsoFile& f : spec.root_files) root.push_back({f.name + ";1", 0, uint32_t(f.data.size()), false});
  const bool has_sub = !spec.subdir.empty();
  // The folder must be the last root record, because root.back() is used below to patch it.
  if (has_sub) root.push_back({spec.subdir, 0, 0, true});
  std::vector<Record> sub = {{std::string(1, '\0'), 0, 0, true}, {std::string(1, '\1'), 0, 0, true}};
  for (const IsoFile& f : spec.subdir_files) sub.push_back({f.name + ";1", 0, uint32_t(f.data.size()), false});

  const uint32_t root_lba = 20;
  const uint32_t root_sectors = directory_sectors(root);
  const uint32_t sub_lba = root_lba + root_sectors;
  const uint32_t sub_sectors = has_sub ? directory_sectors(sub) : 0;
  uint32_t next = sub_lba + sub_sectors;

  std::vector<uint32_t> root_file_lba, sub_file_lba;
  for (const IsoFile& f : spec.root_files) {
    root_file_lba.push_back(next);
    // An empty file still takes one sector, so no two files share a start address.
    next += std::max<uint32_t>(1, sectors_for(f.data.size()));
  }
  for (const IsoFile& f : spec.subdir_files) {
    sub_file_lba.push_back(next);
    next += std::max<uint32_t>(1, sectors_for(f.data.size()));
  }
  const uint32_t total = std::max(next, spec.min_sectors);
  Bytes img(size_t(total) * kSector, 0);

  // Directory records with their final places.
  root[0].lba = root[1].lba = root_lba;
  // In the root, both special records point to the root itself, as it has no parent. Directory
  // sizes are whole sectors, given in bytes.
  root[0].size = root[1].size = root_sectors * kSector;
  // File records start at index 2, after the two special ones, and keep the order of the spec.
  for (size_t i = 0; i < spec.root_files.size(); ++i) root[2 + i].lba = root_file_lba[i];
  if (has_sub) {
    root.back().lba = sub_lba;
    root.back().size = sub_sectors * kSector;
    sub[0].lba = sub_lba;
    sub[0].size = sub_sectors * kSector;
    // The second special record names the parent, which here is the root.
    sub[1].lba = root_lba;
    sub[1].size = root_sectors * kSector;
    for (size_t i = 0; i < spec.subdir_files.size(); ++i) sub[2 + i].lba = sub_file_lba[i];
    write_directory(&img[size_t(sub_lba) * kSector], sub);
  }
  write_directory(&img[size_t(root_lba) * kSector], root);

  // Path tables: the root, then the subdirectory.
  Bytes lpt, mpt;
  // Appends one folder to both tables, which differ in byte order alone. An entry is 8 bytes plus
  // the identifier, padded to even: 10 for the root and 14 for MOVIE.
  auto add_path = [&](const std::string& id, uint32_t lba) {
    const size_t len = 8 + id.size() + (id.size() & 1);
    Bytes l(len, 0), m(len, 0);
    l[0] = m[0] = uint8_t(id.size());
    put_le32(&l[2], lba);
    put_be32(&m[2], lba);
    // The parent's directory number, 1 for the root, is a 16-bit field: its low byte comes first
    // in the L table and last in the M table.
    l[6] = 1;
    m[7] = 1;
    std::memcpy(&l[8], id.data(), id.size());
    std::memcpy(&m[8], id.data(), id.size());
    lpt.insert(lpt.end(), l.begin(), l.end());
    mpt.insert(mpt.end(), m.begin(), m.end());
  };
  add_path(std::string(1, '\0'), root_lba);
  if (has_sub) add_path(spec.subdir, sub_lba);
  write_volume_descriptors(img, spec.volume_id, total, lpt, mpt, root[0]);

  for (size_t i = 0; i < spec.root_files.size(); ++i)
    std::copy(spec.root_files[i].data.begin(), spec.root_files[i].data.end(), &img[size_t(root_file_lba[i]) * kSector]);
  for (size_t i = 0; i < spec.subdir_files.size(); ++i)
    std::copy(spec.subdir_files[i].data.begin(), spec.subdir_files[i].data.end(), &img[size_t(sub_file_lba[i]) * kSector]);

  // Without a subdirectory its sector count is 0, and its address is simply the sector after the
  // root.
  if (where) *where = {root_lba, root_sectors, sub_lba, sub_sectors};
  return img;
}

Bytes build_tree_iso(const TreeSpec& spec, TreePlacement* where) {
  // Folders by path ("" the root), each with its children.
  struct Dir {
    std::vector<std::string> subdirs;          // child folder names
    std::vector<const TreeFile*> files;
  };
  std::map<std::string, Dir> dirs;
  // Creates the root entry up front, so a spec with no files or folders still gives a valid root
  // directory.
  dirs[""];
  // Walks a path from the root and creates the folders that are missing. "A/B" adds A to the root
  // and B to A; adding "A/C" later finds A present and does not list it twice.
  auto add_dir = [&dirs](const std::string& path) {
    std::string cur;
    size_t at = 0;
    while (at < path.size()) {
      size_t slash = path.find('/', at);
      if (slash == std::string::npos) slash = path.size();
      const std::string name = path.substr(at, slash - at);
      const std::string next = cur.empty() ? name : cur + "/" + name;
      if (!dirs.count(next)) {
        dirs[next];
        dirs[cur].subdirs.push_back(name);
      }
      cur = next;
      at = slash + 1;
    }
  };
  for (const std::string& d : spec.dirs) add_dir(d);
  for (const TreeFile& f : spec.files) {
    const size_t slash = f.path.rfind('/');
    if (slash != std::string::npos) add_dir(f.path.substr(0, slash));
    // Stores pointers into spec.files, which stays unchanged for the whole call.
    dirs[slash == std::string::npos ? "" : f.path.substr(0, slash)].files.push_back(&f);
  }
  auto base = [](const std::string& p) {
    const size_t s = p.rfind('/');
    return s == std::string::npos ? p : p.substr(s + 1);
  };
  auto parent = [](const std::string& p) {
    const size_t s = p.rfind('/');
    return s == std::string::npos ? std::string() : p.substr(0, s);
  };
  // Records of each folder, sorted by identifier after the two special ones.
  std::map<std::string, std::vector<Record>> recs;
  std::map<std::string, std::vector<std::string>> rec_paths;  // parallel: what each record names
  for (auto& [path, d] : dirs) {
    std::vector<std::pair<std::string, std::string>> named;  // identifier, path
    for (const std::string& sd : d.subdirs) named.push_back({sd, path.empty() ? sd : path + "/" + sd});
    for (const TreeFile* f : d.files) named.push_back({base(f->path) + ";1", f->path});
    std::sort(named.begin(), named.end());
    std::vector<Record> r = {{std::string(1, '\0'), 0, 0, true}, {std::string(1, '\1'), 0, 0, true}};
    // The paths behind the two special records: the folder and its parent. The parent of the root
    // comes out as "", so the root refers to itself.
    std::vector<std::string> rp = {path, parent(path)};
    for (const auto& [id, p] : named) {
      // A file and a folder may have the same path, so being in dirs is not enough. The ";1"
      // suffix on the identifier tells the file apart.
      r.push_back({id, 0, 0, dirs.count(p) && !(id.size() > 2 && id.substr(id.size() - 2) == ";1")});
      rp.push_back(p);
    }
    recs[path] = std::move(r);
    rec_paths[path] = std::move(rp);
  }
  // Folder extents from sector 20 on, in path order; then the files.
  std::map<std::string, std::pair<uint32_t, uint32_t>> dir_at;
  uint32_t next = 20;
  // The map is ordered by path and "" sorts first, so the root gets sector 20.
  for (auto& [path, r] : recs) {
    const uint32_t n = directory_sectors(r);
    dir_at[path] = {next, n};
    next += n;
  }
  std::map<std::string, std::pair<uint32_t, uint32_t>> file_at;
  for (const TreeFile& f : spec.files) {
    file_at[f.path] = {next, uint32_t(f.data.size())};
    next += std::max<uint32_t>(1, sectors_for(f.data.size()));
  }
  const uint32_t total = std::max(next, spec.min_sectors);
  Bytes img(size_t(total) * kSector, 0);
  // All extents are known now, so each record can look up its target by path. Patching must come
  // before write_directory, which encodes the values as they are.
  for (auto& [path, r] : recs) {
    const std::vector<std::string>& rp = rec_paths[path];
    for (size_t i = 0; i < r.size(); ++i) {
      if (r[i].dir) {
        r[i].lba = dir_at[rp[i]].first;
        r[i].size = dir_at[rp[i]].second * kSector;
      } else {
        r[i].lba = file_at[rp[i]].first;
        r[i].size = file_at[rp[i]].second;
      }
    }
    write_directory(&img[size_t(dir_at[path].first) * kSector], r);
    if (where) {
      // Repeats the walk of write_directory to learn where each record landed. In a root at sector
      // 20, the first named record follows two of 34 bytes, at 20 * 2048 + 68 = 41,028.
      size_t sector = 0, used = 0;
      for (size_t i = 0; i < r.size(); ++i) {
        const size_t len = record_length(r[i]);
        if (used + len > kSector) {
          ++sector;
          used = 0;
        }
        if (i >= 2) where->records[rp[i]] = size_t(dir_at[path].first + sector) * kSector + used;
        used += len;
      }
    }
  }
  // A path table of the root only: the readers here walk the records.
  Bytes lpt(10, 0), mpt(10, 0);
  lpt[0] = mpt[0] = 1;
  put_le32(&lpt[2], dir_at[""].first);
  put_be32(&mpt[2], dir_at[""].first);
  lpt[6] = 1;
  mpt[7] = 1;
  write_volume_descriptors(img, spec.volume_id, total, lpt, mpt, recs[""][0]);

  // Empty files are skipped; the sector reserved for them stays zero.
  for (const TreeFile& f : spec.files)
    if (!f.data.empty()) std::memcpy(&img[size_t(file_at[f.path].first) * kSector], f.data.data(), f.data.size());
  if (where) {
    where->dirs = dir_at;
    where->files = file_at;
  }
  return img;
}

static void sector_head(uint8_t* out, uint32_t lba, uint8_t mode) {
  static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  std::memcpy(out, sync, 12);
  // Header addresses count from 150 sectors (two seconds) before sector 0. Sector 16 gives 166,
  // stored as 00:02:16 in BCD.
  const uint32_t a = lba + 150;
  out[12] = bcd(a / 4500);
  out[13] = bcd((a / 75) % 60);
  out[14] = bcd(a % 75);
  out[15] = mode;
}

void make_mode2_form1_sector(uint8_t* out, uint32_t lba, const uint8_t* user, uint8_t submode) {
  std::memset(out, 0, kRaw);
  sector_head(out, lba, 2);
  const uint8_t sub[4] = {0, 0, submode, 0};
  std::memcpy(out + 16, sub, 4);
  std::memcpy(out + 20, sub, 4);
  std::memcpy(out + 24, user, kSector);
  // The EDC covers the subheaders and user data, bytes 16 to 2071. It has to be in place before
  // the ECC, whose parity covers it too.
  put_le32(out + 2072, cd_edc_update(0, out + 16, 2056));
  cd_ecc_generate_mode2(out);
}

void make_mode1_sector(uint8_t* out, uint32_t lba, const uint8_t* user) {
  std::memset(out, 0, kRaw);
  sector_head(out, lba, 1);
  std::memcpy(out + 16, user, kSector);
  // In Mode 1 the EDC starts at the sync, so the header must be written first. The 8 bytes after
  // it stay zero from the memset.
  put_le32(out + 2064, cd_edc_update(0, out, 2064));
  cd_ecc_generate(out);
}

Bytes to_raw_mode2(const Bytes& cooked, uint32_t first_lba) {
  // An incomplete last sector is dropped.
  const size_t n = cooked.size() / kSector;
  Bytes raw(n * kRaw);
  // The index counts from the start of the image, so the terminator is found at 17 whatever
  // first_lba is.
  for (size_t i = 0; i < n; ++i) {
    // The descriptor set terminator ends a record; every other sector is
    // plain data.
    const uint8_t submode = (i == 17) ? 0x89 : 0x08;
    make_mode2_form1_sector(&raw[i * kRaw], uint32_t(first_lba + i), &cooked[i * kSector], submode);
  }
  return raw;
}

Bytes to_raw_mode1(const Bytes& cooked, uint32_t first_lba) {
  const size_t n = cooked.size() / kSector;
  Bytes raw(n * kRaw);
  for (size_t i = 0; i < n; ++i) make_mode1_sector(&raw[i * kRaw], uint32_t(first_lba + i), &cooked[i * kSector]);
  return raw;
}

Bytes audio_track(uint32_t sectors, uint32_t seed) {
  Bytes out(size_t(sectors) * kRaw);
  // A slow stereo ramp with a little noise: compresses like music, not like silence.
  Bytes noise = pattern(out.size() / 4 + 1, seed);
  // One step is a stereo frame of 4 bytes, 588 to a sector. The ramp climbs 37 a frame and wraps
  // after about 540 frames; the low four noise bits go to the left channel and the high four to
  // the right.
  for (size_t i = 0; i < out.size() / 4; ++i) {
    const int16_t l = int16_t((int32_t(i * 37 + seed * 1000) % 20000) - 10000 + (noise[i] & 15));
    const int16_t r = int16_t(-l / 2 + (noise[i] >> 4));
    out[i * 4 + 0] = uint8_t(l);
    out[i * 4 + 1] = uint8_t(uint16_t(l) >> 8);
    out[i * 4 + 2] = uint8_t(r);
    out[i * 4 + 3] = uint8_t(uint16_t(r) >> 8);
  }
  return out;
}

void write_file(const fs::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  // A failed open is caught here too, since writing to an unopened stream sets its error state.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const fs::path& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

// Reads raw bytes without skipping whitespace. A file that cannot be opened gives an empty result,
// not an exception.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// 75 sectors make a second and 4,500 a minute, so 150 gives "00:02:00".
std::string msf(uint32_t sectors) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%02u:%02u:%02u", sectors / 4500, (sectors / 75) % 60, sectors % 75);
  return buf;
}

BinCue write_bin_cue(const fs::path& dir, const std::string& stem, const Bytes& raw_data,
                     const std::vector<Bytes>& audio) {
  BinCue out;
  out.cue = dir / (stem + ".cue");
  std::string cue;
  const std::string data_name = stem + " (Track 1).bin";
  write_file(dir / data_name, raw_data);
  out.bins.push_back(dir / data_name);
  cue += "FILE \"" + data_name + "\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n";
  for (size_t i = 0; i < audio.size(); ++i) {
    const std::string name = stem + " (Track " + std::to_string(i + 2) + ").bin";
    // 150 sectors are two seconds, which is why INDEX 01 below stands at 00:02:00.
    Bytes file(size_t(150) * kRaw, 0);  // the pregap, stored as silence
    file.insert(file.end(), audio[i].begin(), audio[i].end());
    write_file(dir / name, file);
    out.bins.push_back(dir / name);
    char track[64];
    std::snprintf(track, sizeof(track), "  TRACK %02zu AUDIO\r\n", i + 2);
    cue += "FILE \"" + name + "\" BINARY\r\n" + track + "    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n";
  }
  write_text(out.cue, cue);
  return out;
}

std::string write_exe_disc(const fs::path& dir, const fs::path& exe_path) {
  IsoSpec spec;
  const std::string cnf = "BOOT = cdrom:\\PROG.EXE;1\r\n";
  spec.root_files = {{"SYSTEM.CNF", Bytes(cnf.begin(), cnf.end())}, {"PROG.EXE", read_file(exe_path)}};
  // The spec names a MOVIE folder by default; clearing it leaves the two files alone in the root.
  spec.subdir.clear();
  write_file(dir / "prog.bin", to_raw_mode2(build_iso(spec)));
  return (dir / "prog.bin").string();
}

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  const fs::path base = fs::temp_directory_path();
  for (;;) {
    // The process id separates test programs running at once, and the atomic counter separates
    // instances within one.
    fs::path p = base / ("velk-disc-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
    // create_directory returns false without an error when the directory already exists. That case
    // goes round again with the next number; a real error ends the loop.
    if (ec) throw std::runtime_error("cannot create a temp directory");
  }
}

TempDir::~TempDir() {
  // With an error code passed in, a failed removal is ignored instead of thrown from the
  // destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace disc_builder
