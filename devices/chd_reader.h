// Read-only reader of CHD version 5 images ("MComprHD") holding CD-ROM
// data: the header, the compressed hunk map, metadata, and hunks compressed
// with the CD codecs cdzl (deflate), cdlz (LZMA), cdfl (FLAC) and cdzs
// (Zstandard). Parent images are not supported. Every size, offset and CRC
// read from the file is checked; a damaged image gives an error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum ChdError : int32_t {
  CHDERR_NONE = 0,
  CHDERR_OUT_OF_MEMORY = 2,
  CHDERR_INVALID_FILE = 3,
  CHDERR_INVALID_PARAMETER = 4,
  CHDERR_INVALID_DATA = 5,
  CHDERR_FILE_NOT_FOUND = 6,
  CHDERR_REQUIRES_PARENT = 7,
  CHDERR_READ_ERROR = 9,
  CHDERR_CODEC_ERROR = 11,
  CHDERR_HUNK_OUT_OF_RANGE = 13,
  CHDERR_DECOMPRESSION_ERROR = 14,
  CHDERR_NOT_SUPPORTED = 18,
  CHDERR_METADATA_NOT_FOUND = 19,
  CHDERR_UNSUPPORTED_VERSION = 21,
};

constexpr int32_t CHD_OPEN_READ = 1;

constexpr uint32_t chd_make_tag(char a, char b, char c, char d) {
  return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) |
         (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}

constexpr uint32_t CHD_CODEC_CD_ZLIB = chd_make_tag('c', 'd', 'z', 'l');
constexpr uint32_t CHD_CODEC_CD_LZMA = chd_make_tag('c', 'd', 'l', 'z');
constexpr uint32_t CHD_CODEC_CD_FLAC = chd_make_tag('c', 'd', 'f', 'l');
constexpr uint32_t CHD_CODEC_CD_ZSTD = chd_make_tag('c', 'd', 'z', 's');
constexpr uint32_t CHD_CDROM_TRACK_METADATA2_TAG = chd_make_tag('C', 'H', 'T', '2');
constexpr uint32_t CHD_CDROM_TRACK_METADATA_TAG = chd_make_tag('C', 'H', 'T', 'R');

constexpr uint32_t CHD_V5_HEADER_SIZE = 124;
constexpr uint32_t CHD_CD_FRAME_SIZE = 2448;     // sector + subcode
constexpr uint32_t CHD_CD_SECTOR_SIZE = 2352;
constexpr uint32_t CHD_CD_SUBCODE_SIZE = 96;
// Limits of what the reader accepts: larger values only come from damaged
// or hostile files and would size huge allocations.
constexpr uint32_t CHD_MAX_HUNK_BYTES = 1u << 24;
constexpr uint32_t CHD_MAX_HUNK_COUNT = 1u << 22;

struct ChdHeader {
  uint32_t length = 0;
  uint32_t version = 0;
  uint32_t compression[4] = {};
  uint64_t logicalbytes = 0;
  uint64_t mapoffset = 0;
  uint64_t metaoffset = 0;
  uint32_t hunkbytes = 0;
  uint32_t unitbytes = 0;
  uint32_t hunkcount = 0;
  uint8_t rawsha1[20] = {};
  uint8_t sha1[20] = {};
  uint8_t parentsha1[20] = {};
};

struct ChdFile;

// Opens filename for reading; mode must be CHD_OPEN_READ and parent null.
ChdError chd_open(const char* filename, int32_t mode, ChdFile* parent, ChdFile** out);
// The same over a stream the caller opened; with take_ownership the stream is
// closed by chd_close (and on failure).
ChdError chd_open_file(FILE* file, bool take_ownership, ChdFile** out);
void chd_close(ChdFile* chd);
const ChdHeader* chd_get_header(const ChdFile* chd);
// Finds the searchindex-th metadata entry whose tag is searchtag and copies
// up to outputlen bytes of it; resultlen, resulttag and resultflags may be
// null. A missing entry gives CHDERR_METADATA_NOT_FOUND.
ChdError chd_get_metadata(ChdFile* chd, uint32_t searchtag, uint32_t searchindex, void* output,
                          uint32_t outputlen, uint32_t* resultlen, uint32_t* resulttag,
                          uint8_t* resultflags);
// Decodes hunk hunknum into buffer (hunkbytes bytes) and checks its CRC.
ChdError chd_read(ChdFile* chd, uint32_t hunknum, void* buffer);

// FLAC block size (samples per channel) of the cdfl codec for a hunk size.
uint32_t chd_cdfl_block_size(uint32_t hunkbytes);

// CRC-16/CCITT (polynomial 0x1021, initial 0xFFFF) used by the hunk map.
uint16_t chd_crc16(const void* data, size_t len);
