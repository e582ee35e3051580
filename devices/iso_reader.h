// Disc image reader: a cue sheet with BINARY track files, a CHD image, or a
// single raw (2,352-byte) or cooked (2,048-byte) image file, seen as one
// sequence of CD sectors addressed by LBA (LBA 0 = disc time 00:02:00), with
// its track table and ISO 9660 file lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ChdFile;

namespace PS1 {

struct ISOFileEntry {
  std::string name;  // identifier up to the first ';'; "." and ".." for the special records
  uint32_t lba = 0;
  uint32_t size = 0;
  bool is_directory = false;
};

struct TrackEntry {
  int32_t number = 0;
  bool audio = false;
  uint32_t start_lba = 0;   // INDEX 01
  uint32_t pregap_lba = 0;  // INDEX 00 or the first sector of a generated pregap
};

struct DiscSpan {
  uint32_t first_lba = 0;
  uint32_t count = 0;
  int32_t file_index = -1;  // index into segments; -1 for a gap that reads as zeros
  uint32_t file_sector = 0;
};

struct BinSegment {
  std::string path;
  std::ifstream stream;
  uint32_t first_lba = 0;
  uint32_t sector_count = 0;
  bool raw = false;  // 2,352-byte sectors; otherwise 2,048 bytes of user data
  // Where the 2,048 user-data bytes begin in a raw sector: 24 for Mode 2
  // Form 1 (after the subheader), 16 for Mode 1 (right after the header).
  uint32_t user_offset = 24;
};

enum class CHDTrackMode : int32_t {
  Mode1 = 0,
  Mode1Raw = 1,
  Mode2 = 2,
  Mode2Form1 = 3,
  Mode2Form2 = 4,
  Mode2FormMix = 5,
  Mode2Raw = 6,
  Audio = 7,
};

struct CHDSpan {
  uint32_t first_lba = 0;
  uint32_t count = 0;
  uint64_t chd_frame = 0;
  CHDTrackMode mode = CHDTrackMode::Mode1;
  bool has_data = false;  // false for a pregap the image does not store
};

struct CHDState {
  ChdFile* handle = nullptr;
  uint32_t hunk_bytes = 0;
  uint32_t frames_per_hunk = 0;
  int32_t cached_hunk = -1;
  uint32_t total_sectors = 0;
  std::vector<uint8_t> hunk_buffer;
  std::vector<CHDSpan> spans;

  CHDState() = default;
  CHDState(const CHDState&) = delete;
  CHDState& operator=(const CHDState&) = delete;
  ~CHDState();
};

// Reads the 2,352-byte sector lba of a CHD image; reports the span's mode.
bool read_chd_raw(CHDState& state, uint32_t lba, uint8_t* out, CHDTrackMode* mode = nullptr);

class ISOReader {
 public:
  ISOReader() = default;
  ~ISOReader();
  ISOReader(const ISOReader&) = delete;
  ISOReader& operator=(const ISOReader&) = delete;

  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return is_open; }

  bool ReadSector(uint32_t lba, uint8_t* out);     // 2,048 user-data bytes
  bool ReadRawSector(uint32_t lba, uint8_t* out);  // the whole 2,352-byte sector
  uint32_t GetSectorCount() const;

  int32_t TrackCount() const;
  uint32_t TrackStartLBA(int32_t track) const;
  uint32_t TrackPregapLBA(int32_t track) const;
  bool TrackIsAudio(int32_t track) const;
  std::optional<DiscSpan> SpanForLBA(uint32_t lba) const;

  // Why the last Open failed, as one sentence for the player ("the cue sheet
  // \"game.cue\" names \"game.bin\", which is missing"); empty after a
  // successful Open.
  const std::string& OpenError() const { return open_error; }
  // What the last successful Open tolerated but the player should know (a
  // partial last sector that is ignored).
  const std::vector<std::string>& Warnings() const { return warnings; }

  std::string GetVolumeID() const { return volume_id; }
  std::string GetBinPath() const { return bin_path; }

  // ISO 9660 lookup.
  bool ParseVolumeDescriptor();
  std::pair<uint32_t, uint32_t> GetRootDirectory() const { return {root_lba, root_size}; }
  static uint32_t Read733(const uint8_t* p);
  static bool ParseDirectoryRecord(const uint8_t* record, ISOFileEntry& out);
  std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t size);
  std::vector<ISOFileEntry> ListFiles(const std::string& directory);
  bool FindFile(const std::string& path, ISOFileEntry& out);
  size_t ReadFile(const std::string& path, uint8_t* out, size_t max);
  uint32_t GetFileSize(const std::string& path);

  // Largest directory extent the lookup reads. PlayStation directories are
  // a few sectors; a larger recorded size only comes from a damaged image.
  static constexpr uint32_t kMaxDirectoryBytes = 1u << 20;

  bool is_open = false;
  std::string volume_id;
  std::string bin_path;
  uint32_t root_lba = 0;
  uint32_t root_size = 0;
  std::vector<TrackEntry> tracks;
  std::vector<BinSegment> segments;
  std::vector<DiscSpan> spans;
  uint32_t sector_count = 0;
  std::unique_ptr<CHDState> chd;
  std::string open_error;
  std::vector<std::string> warnings;

 private:
  bool OpenChd(const std::string& path);
  bool OpenFiles(const std::string& path, bool cue);
  bool Fail(std::string reason);
  const TrackEntry* FindTrack(int32_t track) const;
  bool ReadFileSpan(uint32_t lba, uint8_t* out, bool raw);
};

}  // namespace PS1
