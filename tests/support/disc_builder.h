// Test-support disc builder: a tiny ISO 9660 volume (primary volume
// descriptor, root, one subdirectory, SYSTEM.CNF, a PS-X EXE) as a cooked
// 2,048-byte image or raw Mode 2 Form 1 sectors with sync, headers, EDC and
// ECC; CD-DA tracks; and cue sheets over them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace disc_builder {

using Bytes = std::vector<uint8_t>;

struct IsoFile {
  std::string name;  // without the ";1" version suffix
  Bytes data;
};

struct IsoSpec {
  std::string volume_id = "VELKTEST";
  std::vector<IsoFile> root_files;
  std::string subdir = "MOVIE";    // empty for none
  std::vector<IsoFile> subdir_files;
  uint32_t min_sectors = 64;       // the volume is padded to at least this many sectors
};

// SYSTEM.CNF booting SCES_044.71, that PS-X EXE, and MOVIE/INTRO.STR of
// 5,000 bytes.
IsoSpec default_spec();
// A PS-X EXE with its 2,048-byte header and code_bytes of code.
Bytes psx_exe(uint32_t pc, uint32_t code_bytes);
// A deterministic byte pattern.
Bytes pattern(size_t n, uint32_t seed);

// The cooked image: 2,048 bytes per sector.
Bytes build_iso(const IsoSpec& spec);

// A volume of any tree: files by path ("TI/TME.0", "EX/ENGINE1."; folders
// are made from the paths, any depth), recorded with the ";1" suffix and
// sorted by name in each folder.
struct TreeFile {
  std::string path;
  Bytes data;
};
struct TreeSpec {
  std::string volume_id = "VELKTEST";
  std::vector<TreeFile> files;
  std::vector<std::string> dirs;  // folders to make even when empty ("A/B")
  uint32_t min_sectors = 64;
};
// Where the builder put things, for tests that damage records: the extent of
// every folder ("" is the root) and of every file, and the byte offset of
// each record inside the image (key: the folder path + "/" + identifier as
// recorded, or the file's path).
struct TreePlacement {
  std::map<std::string, std::pair<uint32_t, uint32_t>> dirs;   // path -> lba, sectors
  std::map<std::string, std::pair<uint32_t, uint32_t>> files;  // path -> lba, size
  std::map<std::string, size_t> records;                       // path -> offset of its record
};
Bytes build_tree_iso(const TreeSpec& spec, TreePlacement* where = nullptr);
// Where the builder put a file (for tests that damage records).
struct Placement {
  uint32_t root_lba = 0, root_sectors = 0;
  uint32_t subdir_lba = 0, subdir_sectors = 0;
};
Bytes build_iso(const IsoSpec& spec, Placement* where);

// One raw sector. Mode 2 Form 1: sync, BCD header of lba + 150, subheader
// twice, user data, EDC, and ECC computed with a zero header.
void make_mode2_form1_sector(uint8_t* out, uint32_t lba, const uint8_t* user, uint8_t submode = 0x08);
// Mode 1: sync, header, user data at 16, EDC, 8 zero bytes, ECC.
void make_mode1_sector(uint8_t* out, uint32_t lba, const uint8_t* user);
// Every 2,048-byte sector of a cooked image as a raw Mode 2 Form 1 sector
// (or Mode 1), addressed from first_lba.
Bytes to_raw_mode2(const Bytes& cooked, uint32_t first_lba = 0);
Bytes to_raw_mode1(const Bytes& cooked, uint32_t first_lba = 0);
// sectors x 2,352 bytes of 16-bit little-endian stereo PCM.
Bytes audio_track(uint32_t sectors, uint32_t seed);

void write_file(const std::filesystem::path& path, const Bytes& data);
void write_text(const std::filesystem::path& path, const std::string& text);
Bytes read_file(const std::filesystem::path& path);

// "mm:ss:ff" of a sector count.
std::string msf(uint32_t sectors);

// A multi-file dump: "<stem> (Track 1).bin" holding data, then
// "<stem> (Track n).bin" for each audio track, each audio track with a
// 150-sector INDEX 00 pregap stored in its file, and "<stem>.cue".
struct BinCue {
  std::filesystem::path cue;
  std::vector<std::filesystem::path> bins;
};
BinCue write_bin_cue(const std::filesystem::path& dir, const std::string& stem, const Bytes& raw_data,
                     const std::vector<Bytes>& audio);

// A lone raw image, dir/"prog.bin", whose SYSTEM.CNF boots the PS-X EXE
// read from exe_path (as PROG.EXE in the root); returns the image's path.
std::string write_exe_disc(const std::filesystem::path& dir, const std::filesystem::path& exe_path);

// A fresh, empty directory under the system temp folder, removed by the
// destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace disc_builder
