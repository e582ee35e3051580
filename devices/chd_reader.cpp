/*
 * Opens a CHD image, expands its compressed hunk map into memory and decodes hunks one at a time
 * on request. chd_open_file runs parse_header first and decode_map second, because the map can
 * only be read once the hunk count, hunk size and codec list are known and checked. chd_read then
 * looks up one map entry, loads its bytes and lets decode_cd_hunk pick the codec helper, which
 * unpacks sector data and subcode separately before they are interleaved into frames. ChdFile
 * carries the stream position, work buffers and decoder contexts from call to call, so calls on
 * one ChdFile must not overlap.
 */
#include "devices/chd_reader.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "devices/cd_ecc.h"

namespace {

// Hunk map entry kinds of a compressed v5 map.
enum : uint8_t {
  kCompType0 = 0,  // compressed with compression[0..3]
  kCompType3 = 3,
  kCompNone = 4,   // stored uncompressed
  kCompSelf = 5,   // same data as an earlier hunk
  kCompParent = 6,
  // This and the kinds below exist only in the packed map: decode_map rewrites them as one of the
  // kinds above, so chd_read has no case for them.
  kCompRleSmall = 7,
  kCompRleLarge = 8,
  kCompSelf0 = 9,
  kCompSelf1 = 10,
  kCompParentSelf = 11,
  kCompParent0 = 12,
  kCompParent1 = 13,
};

// Bounds the walk in chd_get_metadata: entries are linked by file offsets, and a list that points
// back to itself would otherwise never end.
constexpr uint32_t kMaxMetadataEntries = 16384;
// The pattern that opens a CD data sector; decode_cd_hunk puts it back into frames stored without
// it.
const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Where one hunk's data lies, as left by decode_map. For types 0 to 3 and kCompNone the offset is
// a byte position in the file; for kCompParent it is a unit number in the parent. The crc covers
// the decoded hunk, not its compressed bytes.
struct MapEntry {
  uint8_t type = 0;
  uint32_t length = 0;
  uint64_t offset = 0;
  uint16_t crc = 0;
};

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
// The first four bytes form the upper part: 00 00 00 01 02 03 gives 1 << 16, then 0x0200 and 0x03,
// so 0x010203.
uint64_t be48(const uint8_t* p) {
  return (uint64_t(be32(p)) << 16) | (uint64_t(p[4]) << 8) | p[5];
}
uint64_t be64(const uint8_t* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

// MSB-first bit reader; reading past the end yields zeros and sets overflow.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t len) : data_(data), len_(len) {}
  // Takes at most 32 bits, the width of the result. A width of 0 returns 0 and consumes nothing,
  // which is what a map with a zero field width relies on.
  uint32_t read(int bits) {
    uint32_t v = 0;
    for (int i = 0; i < bits; ++i) v = (v << 1) | bit();
    return v;
  }
  // Restores the overflow flag along with the position. decode looks 8 bits ahead even when the
  // last code is shorter, and that must not count as reading past the end.
  uint32_t peek(int bits) {
    const size_t save = pos_;
    const bool save_over = overflow_;
    uint32_t v = read(bits);
    pos_ = save;
    overflow_ = save_over;
    return v;
  }
  void skip(int bits) {
    for (int i = 0; i < bits; ++i) bit();
  }
  bool overflow() const { return overflow_; }

 private:
  uint32_t bit() {
    if (pos_ >= len_ * 8) {
      overflow_ = true;
      ++pos_;
      return 0;
    }
    // Position 10, for example, is byte 1, shifted right by 5: the third bit from the top.
    uint32_t b = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
    ++pos_;
    return b;
  }
  const uint8_t* data_;
  size_t len_;
  size_t pos_ = 0;
  bool overflow_ = false;
};

// Canonical Huffman decoder of the map: 16 symbols, codes of up to 8 bits,
// the tree stored as run-length coded code lengths.
class MapHuffman {
 public:
  static constexpr int kCodes = 16;
  static constexpr int kMaxBits = 8;

  // Reads 4-bit values. Anything but 1 is a code length itself; 1 is an escape. After it, another
  // 1 means a single length of 1, and any other value is a length followed by a repeat count less
  // 3. The values 1, 0, 5 thus set eight symbols to length 0, meaning unused.
  bool import_tree(BitReader& br) {
    int lengths[kCodes] = {};
    int cur = 0;
    while (cur < kCodes) {
      int nb = int(br.read(4));
      if (nb != 1) {
        lengths[cur++] = nb;
        continue;
      }
      nb = int(br.read(4));
      if (nb == 1) {
        lengths[cur++] = 1;
        continue;
      }
      int rep = int(br.read(4)) + 3;
      // Checked before the run is written, since it could otherwise go past the end of lengths.
      if (cur + rep > kCodes) return false;
      while (rep-- > 0) lengths[cur++] = nb;
    }
    if (br.overflow()) return false;
    return build(lengths);
  }

  // Symbol, or -1 for a bit pattern no code covers.
  int decode(BitReader& br) {
    // An entry holds the symbol above the low five bits and the code length in them: symbol 4 with
    // a 3-bit code is 0x83. A real code has a length of at least 1, so 0 is free to mark patterns
    // without a code.
    const uint16_t e = lookup_[br.peek(kMaxBits)];
    if (e == 0) return -1;
    br.skip(e & 0x1F);
    return e >> 5;
  }

 private:
  bool build(const int* lengths) {
    uint32_t histo[33] = {};
    for (int i = 0; i < kCodes; ++i) {
      // A 4-bit value can reach 15, but the lookup table only resolves 8 bits.
      if (lengths[i] > kMaxBits) return false;
      histo[lengths[i]]++;
    }
    // Codes are assigned from the longest length down.
    uint32_t start = 0;
    // Turns each count in histo into the first code of that length. Moving up a level halves the
    // running total, so an odd total means a code without a sibling and the tree is refused;
    // length 1 is exempt, which allows a tree with a single code. With lengths 1, 2, 2 the two
    // long codes become 00 and 01 and the short one becomes 1.
    for (int len = 32; len > 0; --len) {
      const uint32_t next = (start + histo[len]) >> 1;
      if (len != 1 && next * 2 != start + histo[len]) return false;
      histo[len] = start;
      start = next;
    }
    uint32_t codes[kCodes] = {};
    for (int i = 0; i < kCodes; ++i)
      if (lengths[i] > 0) codes[i] = histo[lengths[i]]++;
    std::memset(lookup_, 0, sizeof(lookup_));
    for (int i = 0; i < kCodes; ++i) {
      if (lengths[i] == 0) continue;
      // A short code owns every table slot that begins with its bits, so a 3-bit code fills 32 of
      // the 256 slots and decode needs just one lookup.
      const int shift = kMaxBits - lengths[i];
      const uint32_t first = codes[i] << shift;
      const uint32_t count = 1u << shift;
      // Lengths that claim more codes than exist would run past the table here.
      if (first + count > (1u << kMaxBits)) return false;
      for (uint32_t k = 0; k < count; ++k)
        lookup_[first + k] = uint16_t((i << 5) | lengths[i]);
    }
    return true;
  }
  uint16_t lookup_[1 << kMaxBits] = {};
};

bool codec_known(uint32_t c) {
  return c == CHD_CODEC_CD_ZLIB || c == CHD_CODEC_CD_LZMA || c == CHD_CODEC_CD_FLAC ||
         c == CHD_CODEC_CD_ZSTD;
}

}  // namespace

// State of one open image. The decoder contexts are created by the first hunk that needs them and
// reused afterwards; the destructor releases whichever exist, so a partly opened image can be
// destroyed at any point.
struct ChdFile {
  FILE* fp = nullptr;
  bool owns_fp = false;
  uint64_t file_size = 0;
  ChdHeader header;
  std::vector<MapEntry> map;
  std::vector<uint8_t> compressed;  // one hunk's compressed bytes
  std::vector<uint8_t> scratch;     // sector data then subcode of one hunk
  z_stream inflater{};
  // Set only once inflateInit2 has succeeded, so that the destructor does not end a stream that
  // was never set up.
  bool inflater_ready = false;
  ZSTD_DCtx* zstd = nullptr;
  FLAC__StreamDecoder* flac = nullptr;

  ~ChdFile() {
    if (inflater_ready) inflateEnd(&inflater);
    if (zstd) ZSTD_freeDCtx(zstd);
    if (flac) FLAC__stream_decoder_delete(flac);
    if (fp && owns_fp) std::fclose(fp);
  }

  bool read_at(uint64_t offset, void* dst, size_t len) {
    // Compares by subtraction because offset + len could wrap for a large offset taken from the
    // file. With a file of 100 bytes and offset 90, a len of 20 exceeds the 10 that remain and
    // fails.
    if (offset > file_size || len > file_size - offset) return false;
    if (fseeko(fp, off_t(offset), SEEK_SET) != 0) return false;
    return std::fread(dst, 1, len, fp) == len;
  }
};

// Works a byte at a time through a table that the static initializer fills on the first call.
// Empty input returns the start value 0xFFFF.
uint16_t chd_crc16(const void* data, size_t len) {
  static uint16_t table[256];
  static bool ready = [] {
    for (uint32_t i = 0; i < 256; ++i) {
      uint16_t c = uint16_t(i << 8);
      // Runs one byte value through eight single-bit steps. For i = 1 the bit reaches the top
      // after seven shifts and the eighth brings in the polynomial, so table[1] is 0x1021.
      for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
      table[i] = c;
    }
    return true;
  }();
  (void)ready;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < len; ++i) crc = uint16_t((crc << 8) ^ table[((crc >> 8) ^ p[i]) & 0xFF]);
  return crc;
}

namespace {

// Fills chd.header and rejects what later code could not handle. The first 16 bytes are checked on
// their own, so that a file of another version is reported as such before its remaining fields are
// interpreted.
ChdError parse_header(ChdFile& chd) {
  uint8_t raw[CHD_V5_HEADER_SIZE];
  if (chd.file_size < CHD_V5_HEADER_SIZE) return CHDERR_INVALID_FILE;
  if (!chd.read_at(0, raw, 16)) return CHDERR_READ_ERROR;
  if (std::memcmp(raw, "MComprHD", 8) != 0) return CHDERR_INVALID_FILE;
  ChdHeader& h = chd.header;
  h.length = be32(raw + 8);
  h.version = be32(raw + 12);
  if (h.version != 5) return CHDERR_UNSUPPORTED_VERSION;
  if (h.length != CHD_V5_HEADER_SIZE) return CHDERR_INVALID_FILE;
  if (!chd.read_at(0, raw, CHD_V5_HEADER_SIZE)) return CHDERR_READ_ERROR;
  for (int i = 0; i < 4; ++i) h.compression[i] = be32(raw + 16 + 4 * i);
  h.logicalbytes = be64(raw + 32);
  h.mapoffset = be64(raw + 40);
  h.metaoffset = be64(raw + 48);
  h.hunkbytes = be32(raw + 56);
  h.unitbytes = be32(raw + 60);
  std::memcpy(h.rawsha1, raw + 64, 20);
  std::memcpy(h.sha1, raw + 84, 20);
  std::memcpy(h.parentsha1, raw + 104, 20);

  if (h.hunkbytes == 0 || h.hunkbytes > CHD_MAX_HUNK_BYTES) return CHDERR_INVALID_FILE;
  if (h.unitbytes == 0 || h.unitbytes > h.hunkbytes) return CHDERR_INVALID_FILE;
  if (h.logicalbytes == 0) return CHDERR_INVALID_FILE;
  // Rounds up, since a partly used last hunk still takes a full one: 20000 logical bytes in hunks
  // of 19584 make 2 hunks. The limit is tested in 64 bits, before the count is narrowed.
  const uint64_t hunks = (h.logicalbytes + h.hunkbytes - 1) / h.hunkbytes;
  if (hunks > CHD_MAX_HUNK_COUNT) return CHDERR_INVALID_FILE;
  h.hunkcount = uint32_t(hunks);
  if (h.mapoffset < CHD_V5_HEADER_SIZE || h.mapoffset >= chd.file_size) return CHDERR_INVALID_FILE;
  // A metaoffset of 0 means the image has no metadata and is accepted.
  if (h.metaoffset != 0 && (h.metaoffset < CHD_V5_HEADER_SIZE || h.metaoffset >= chd.file_size))
    return CHDERR_INVALID_FILE;
  // An all-zero hash stands for no parent; one non-zero byte is enough to refuse the image.
  for (uint8_t b : h.parentsha1)
    if (b != 0) return CHDERR_REQUIRES_PARENT;
  // An uncompressed image (compression[0] == 0) is not produced for CDs.
  if (h.compression[0] == 0) return CHDERR_NOT_SUPPORTED;
  // Empty codec slots are allowed here. decode_map refuses a hunk that refers to one.
  for (uint32_t c : h.compression)
    if (c != 0 && !codec_known(c)) return CHDERR_NOT_SUPPORTED;
  return CHDERR_NONE;
}

// Expands the map into 12-byte records, checks them against the stored CRC and converts them to
// MapEntry. The packed form holds a 16-byte header, the Huffman tree, the kinds of all hunks and
// then all their numeric fields, hence the two passes over one BitReader, which have to run in
// this order.
ChdError decode_map(ChdFile& chd) {
  const ChdHeader& h = chd.header;
  uint8_t mh[16];
  if (!chd.read_at(h.mapoffset, mh, 16)) return CHDERR_INVALID_FILE;
  const uint32_t mapbytes = be32(mh);
  const uint64_t firstoffs = be48(mh + 4);
  const uint16_t mapcrc = uint16_t((mh[10] << 8) | mh[11]);
  const int lengthbits = mh[12];
  const int selfbits = mh[13];
  const int parentbits = mh[14];
  // BitReader returns 32 bits at most, so wider fields cannot be read.
  if (lengthbits > 32 || selfbits > 32 || parentbits > 32) return CHDERR_INVALID_DATA;
  // The header read above succeeded, so at least 16 bytes follow mapoffset and the subtraction
  // cannot wrap.
  if (mapbytes == 0 || mapbytes > chd.file_size - h.mapoffset - 16) return CHDERR_INVALID_FILE;

  std::vector<uint8_t> packed(mapbytes);
  if (!chd.read_at(h.mapoffset + 16, packed.data(), mapbytes)) return CHDERR_READ_ERROR;
  BitReader br(packed.data(), packed.size());
  MapHuffman huff;
  if (!huff.import_tree(br)) return CHDERR_INVALID_DATA;

  const uint32_t count = h.hunkcount;
  // Each record is one byte of type, three of length, six of offset and two of CRC, all
  // big-endian. The stored map CRC is computed over exactly this layout.
  std::vector<uint8_t> raw(size_t(count) * 12, 0);

  // Pass 1: the kind of every hunk, run-length coded.
  uint8_t last = 0;
  // Hunks still to be given the kind in last, not counting the current one. A run that goes beyond
  // the last hunk is cut off by the loop.
  uint32_t repeat = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (repeat > 0) {
      raw[size_t(i) * 12] = last;
      --repeat;
      continue;
    }
    int v = huff.decode(br);
    if (v < 0) return CHDERR_INVALID_DATA;
    if (v == kCompRleSmall) {
      raw[size_t(i) * 12] = last;
      int a = huff.decode(br);
      if (a < 0) return CHDERR_INVALID_DATA;
      // The operand is itself a Huffman symbol from 0 to 15, so 2 to 17 further hunks follow the
      // current one.
      repeat = 2 + uint32_t(a);
    } else if (v == kCompRleLarge) {
      raw[size_t(i) * 12] = last;
      int a = huff.decode(br);
      int b = huff.decode(br);
      if (a < 0 || b < 0) return CHDERR_INVALID_DATA;
      // Two symbols form the high and low half of the count, starting where the small form ends: a
      // = 1 and b = 3 give 18 + 16 + 3 = 37 further hunks.
      repeat = 2 + 16 + (uint32_t(a) << 4) + uint32_t(b);
    } else {
      raw[size_t(i) * 12] = last = uint8_t(v);
    }
    // Bits past the end read as zeros and may still decode to a valid symbol, so a truncated map
    // has to be caught through this flag.
    if (br.overflow()) return CHDERR_INVALID_DATA;
  }

  // Pass 2: lengths, offsets and CRCs.
  uint64_t cur = firstoffs;
  // Base for the kinds that store no number of their own. This one is a hunk number, last_parent a
  // unit number in the parent.
  uint64_t last_self = 0;
  uint64_t last_parent = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* e = &raw[size_t(i) * 12];
    uint8_t type = e[0];
    // Hunk data lies back to back in hunk order, so offsets are not stored but summed. With
    // firstoffs 124 and lengths 1000 and 500 the hunks start at 124 and 1124. References take no
    // space and leave cur alone.
    uint64_t offset = cur;
    uint32_t length = 0;
    uint16_t crc = 0;
    switch (type) {
      case 0: case 1: case 2: case 3:
        length = br.read(lengthbits);
        crc = uint16_t(br.read(16));
        cur += length;
        break;
      case kCompNone:
        length = h.hunkbytes;
        crc = uint16_t(br.read(16));
        cur += length;
        break;
      case kCompSelf:
        last_self = offset = br.read(selfbits);
        break;
      case kCompParent:
        offset = br.read(parentbits);
        last_parent = offset;
        break;
      case kCompSelf1:
        last_self++;
        [[fallthrough]];
      case kCompSelf0:
        type = kCompSelf;
        offset = last_self;
        break;
      case kCompParentSelf:
        type = kCompParent;
        // Same position in the parent, counted in units: hunk 3 with hunkbytes 19584 and unitbytes
        // 2448 starts at unit 24.
        offset = last_parent = (uint64_t(i) * h.hunkbytes) / h.unitbytes;
        break;
      case kCompParent1:
        // Moves on by one hunk's worth of units, for a run of hunks that follow each other in the
        // parent.
        last_parent += h.hunkbytes / h.unitbytes;
        [[fallthrough]];
      case kCompParent0:
        type = kCompParent;
        offset = last_parent;
        break;
      default:
        return CHDERR_INVALID_DATA;
    }
    e[0] = type;
    e[1] = uint8_t(length >> 16);
    e[2] = uint8_t(length >> 8);
    e[3] = uint8_t(length);
    for (int k = 0; k < 6; ++k) e[4 + k] = uint8_t(offset >> (40 - 8 * k));
    e[10] = uint8_t(crc >> 8);
    e[11] = uint8_t(crc);
  }
  if (br.overflow()) return CHDERR_INVALID_DATA;
  // Must come before the conversion below, which replaces self references and would change the
  // bytes the CRC was made from.
  if (chd_crc16(raw.data(), raw.size()) != mapcrc) return CHDERR_INVALID_DATA;

  // Check every entry against the file and resolve references to earlier
  // hunks, so that a read never follows a chain.
  chd.map.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = &raw[size_t(i) * 12];
    MapEntry m;
    m.type = e[0];
    m.length = (uint32_t(e[1]) << 16) | (uint32_t(e[2]) << 8) | e[3];
    m.offset = be48(e + 4);
    m.crc = uint16_t((e[10] << 8) | e[11]);
    if (m.type <= kCompType3) {
      // The slot has to name a codec, because chd_read uses the type directly as an index into
      // compression.
      if (h.compression[m.type] == 0 || m.length == 0) return CHDERR_INVALID_DATA;
      if (m.offset > chd.file_size || m.length > chd.file_size - m.offset) return CHDERR_INVALID_DATA;
    } else if (m.type == kCompNone) {
      if (m.offset > chd.file_size || m.length > chd.file_size - m.offset) return CHDERR_INVALID_DATA;
    } else if (m.type == kCompSelf) {
      // Only an earlier hunk is allowed. Its entry is already resolved, so one copy is enough: if
      // 9 refers to 5 and 5 to 2, both end up with the entry of 2. The copy also brings the CRC,
      // which a self record does not have.
      if (m.offset >= i) return CHDERR_INVALID_DATA;
      m = chd.map[size_t(m.offset)];
    }
    chd.map[i] = m;
  }
  return CHDERR_NONE;
}

// ---- codecs -----------------------------------------------------------

bool inflate_exact(ChdFile& chd, const uint8_t* src, size_t srclen, uint8_t* dst, size_t dstlen) {
  if (!chd.inflater_ready) {
    std::memset(&chd.inflater, 0, sizeof(chd.inflater));
    if (inflateInit2(&chd.inflater, -MAX_WBITS) != Z_OK) return false;
    chd.inflater_ready = true;
  } else if (inflateReset(&chd.inflater) != Z_OK) {
    return false;
  }
  z_stream& z = chd.inflater;
  z.next_in = const_cast<Bytef*>(src);
  z.avail_in = uInt(srclen);
  z.next_out = dst;
  z.avail_out = uInt(dstlen);
  const int err = inflate(&z, Z_FINISH);
  // A full output buffer can end the call before the end marker is seen, so Z_OK and Z_BUF_ERROR
  // are let through and the byte count decides.
  if (err != Z_STREAM_END && err != Z_OK && err != Z_BUF_ERROR) return false;
  return z.total_out == dstlen;
}

// Dictionary size the CD LZMA codec's encoder settles on for a hunk.
uint32_t lzma_dict_size(uint32_t hunkbytes) {
  uint32_t dict = 1u << 26;
  for (uint32_t i = 11; i <= 30; ++i) {
    if (hunkbytes <= (2u << i)) { dict = 2u << i; break; }
    if (hunkbytes <= (3u << i)) { dict = 3u << i; break; }
  }
  return std::max<uint32_t>(dict, LZMA_DICT_SIZE_MIN);
}

bool lzma_exact(uint32_t hunkbytes, const uint8_t* src, size_t srclen, uint8_t* dst, size_t dstlen) {
  lzma_options_lzma opt{};
  // lzma_lzma_preset returns true on failure. The preset only supplies a base; the fields that
  // matter for decoding are set below.
  if (lzma_lzma_preset(&opt, 9)) return false;
  opt.dict_size = lzma_dict_size(hunkbytes);
  opt.lc = 3;
  opt.lp = 0;
  opt.pb = 2;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&s, filters) != LZMA_OK) return false;
  s.next_in = src;
  s.avail_in = srclen;
  s.next_out = dst;
  s.avail_out = dstlen;
  bool ok = false;
  for (;;) {
    const lzma_ret r = lzma_code(&s, LZMA_RUN);
    // Looks at the output before the return code: a filled buffer is success, with or without an
    // end marker in the data. Input that runs out earlier ends the loop as a failure.
    if (s.avail_out == 0) { ok = true; break; }
    if (r != LZMA_OK || s.avail_in == 0) break;
  }
  lzma_end(&s);
  return ok;
}

bool zstd_exact(ChdFile& chd, const uint8_t* src, size_t srclen, uint8_t* dst, size_t dstlen) {
  if (!chd.zstd) {
    chd.zstd = ZSTD_createDCtx();
    if (!chd.zstd) return false;
    // Caps the window a frame may ask for at 32 MiB, and with it the memory the decoder allocates.
    ZSTD_DCtx_setParameter(chd.zstd, ZSTD_d_windowLogMax, 25);
  }
  // Drops whatever an earlier, possibly aborted hunk left behind but keeps the window limit, which
  // is set only at creation.
  ZSTD_DCtx_reset(chd.zstd, ZSTD_reset_session_only);
  ZSTD_inBuffer in{src, srclen, 0};
  ZSTD_outBuffer out{dst, dstlen, 0};
  while (out.pos < dstlen) {
    const size_t before_in = in.pos, before_out = out.pos;
    const size_t r = ZSTD_decompressStream(chd.zstd, &out, &in);
    if (ZSTD_isError(r)) return false;
    // Truncated input makes no progress on either side and would keep this loop running forever.
    if (in.pos == before_in && out.pos == before_out) return false;
    // A result of 0 means a frame is complete. Another may follow while input is left; without
    // any, the output stays short.
    if (r == 0 && out.pos < dstlen && in.pos == in.size) return false;
  }
  return true;
}

// FLAC frames of a hunk are stored without the stream header; a header with
// the CD's format (44.1 kHz, two channels, 16 bits) is fed in front of them.
struct FlacFeed {
  // 42 bytes: the 4-byte stream marker, a 4-byte block header and the 34 bytes of STREAMINFO.
  uint8_t header[42];
  const uint8_t* data = nullptr;
  size_t len = 0;
  size_t pos = 0;        // position in header + data
  uint8_t* out = nullptr;
  size_t out_samples = 0;  // stereo sample pairs wanted
  size_t done = 0;
  // Set by the callbacks, which have no other way to tell flac_exact why decoding stopped.
  bool failed = false;
};

// Presents header and data to the decoder as one continuous stream. The split falls inside a
// single request if need be, so each byte picks its source by position.
FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                        void* ud) {
  FlacFeed* f = static_cast<FlacFeed*>(ud);
  const size_t total = sizeof(f->header) + f->len;
  if (f->pos >= total) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  size_t n = std::min(*bytes, total - f->pos);
  for (size_t i = 0; i < n; ++i) {
    const size_t p = f->pos + i;
    buffer[i] = p < sizeof(f->header) ? f->header[p] : f->data[p - sizeof(f->header)];
  }
  f->pos += n;
  *bytes = n;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// Needed for FLAC__stream_decoder_get_decode_position, which takes this value and subtracts the
// bytes the decoder has buffered but not yet used.
FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* ud) {
  *offset = static_cast<FlacFeed*>(ud)->pos;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* ud) {
  FlacFeed* f = static_cast<FlacFeed*>(ud);
  if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
    f->failed = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  const size_t n = frame->header.blocksize;
  // done never exceeds out_samples, so the difference cannot wrap; a block larger than the space
  // left in dst is refused whole.
  if (n > f->out_samples - f->done) {
    f->failed = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  for (size_t i = 0; i < n; ++i) {
    uint8_t* o = f->out + (f->done + i) * 4;
    const int32_t l = buffer[0][i], r = buffer[1][i];
    o[0] = uint8_t(l >> 8);  // stored big-endian, like the other codecs
    o[1] = uint8_t(l);
    o[2] = uint8_t(r >> 8);
    o[3] = uint8_t(r);
  }
  f->done += n;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* ud) {
  static_cast<FlacFeed*>(ud)->failed = true;
}

}  // namespace

// Block size the CD FLAC codec encodes with (also written into the stream
// header given to the decoder).
uint32_t chd_cdfl_block_size(uint32_t hunkbytes) {
  // One stereo sample is four bytes; blocks of at most one sector's worth
  // of samples (2,352) suit CD audio.
  uint32_t samples = hunkbytes / CHD_CD_FRAME_SIZE * CHD_CD_SECTOR_SIZE / 4;
  while (samples > CHD_CD_SECTOR_SIZE) samples /= 2;
  // Halves instead of clamping, so the result can lie well below the limit: 8 frames give 4704
  // samples and then 2352, while 9 frames give 5292, 2646 and finally 1323.
  return samples;
}

namespace {

// Decodes the FLAC part of a cdfl hunk into dst (samples big-endian) and
// reports how many bytes of src it used.
bool flac_exact(ChdFile& chd, const uint8_t* src, size_t srclen, uint8_t* dst, size_t dstlen,
                size_t* used) {
  if (!chd.flac) {
    chd.flac = FLAC__stream_decoder_new();
    if (!chd.flac) return false;
  }
  FlacFeed f;
  const uint32_t bs = chd_cdfl_block_size(chd.header.hunkbytes);
  uint8_t* h = f.header;
  std::memcpy(h, "fLaC", 4);
  h[4] = 0x80;  // last metadata block, STREAMINFO
  h[5] = 0;
  h[6] = 0;
  h[7] = 34;
  uint8_t* si = h + 8;
  std::memset(si, 0, 34);
  // Minimum and maximum block size are the same value.
  si[0] = uint8_t(bs >> 8);
  si[1] = uint8_t(bs);
  si[2] = uint8_t(bs >> 8);
  si[3] = uint8_t(bs);
  // Packs the sample rate in 20 bits, channels less one in 3 and bits per sample less one in 5, so
  // 1 means two channels and 15 means 16 bits. The lower 36 bits, the total sample count, stay 0
  // for unknown.
  const uint64_t packed = (uint64_t(44100) << 44) | (uint64_t(1) << 41) | (uint64_t(15) << 36);
  for (int i = 0; i < 8; ++i) si[10 + i] = uint8_t(packed >> (56 - 8 * i));
  f.data = src;
  f.len = srclen;
  f.out = dst;
  f.out_samples = dstlen / 4;

  FLAC__StreamDecoder* d = chd.flac;
  if (FLAC__stream_decoder_init_stream(d, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write,
                                       nullptr, flac_error, &f) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return false;
  bool ok = FLAC__stream_decoder_process_until_end_of_metadata(d) != 0;
  // Goes frame by frame and stops once all samples are in, because the bytes after the last frame
  // are deflated subcode and not FLAC.
  while (ok && !f.failed && f.done < f.out_samples) {
    if (!FLAC__stream_decoder_process_single(d)) { ok = false; break; }
    const FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(d);
    if (st == FLAC__STREAM_DECODER_END_OF_STREAM || st == FLAC__STREAM_DECODER_ABORTED) break;
  }
  ok = ok && !f.failed && f.done == f.out_samples;
  FLAC__uint64 position = 0;
  // Has to be asked before finish, which resets the decoder. f.pos would not do, as the decoder
  // reads ahead into the subcode.
  if (ok && !FLAC__stream_decoder_get_decode_position(d, &position)) ok = false;
  FLAC__stream_decoder_finish(d);
  // The position includes the made-up header: 1042 means that 1000 bytes of src were used.
  if (!ok || position < sizeof(f.header) || position - sizeof(f.header) > srclen) return false;
  *used = size_t(position - sizeof(f.header));
  return true;
}

// Decodes one hunk compressed with a CD codec into dst (hunkbytes bytes).
bool decode_cd_hunk(ChdFile& chd, uint32_t codec, const uint8_t* src, size_t srclen, uint8_t* dst) {
  const uint32_t hunkbytes = chd.header.hunkbytes;
  if (hunkbytes % CHD_CD_FRAME_SIZE != 0) return false;
  const uint32_t frames = hunkbytes / CHD_CD_FRAME_SIZE;
  const size_t sector_bytes = size_t(frames) * CHD_CD_SECTOR_SIZE;
  const size_t sub_bytes = size_t(frames) * CHD_CD_SUBCODE_SIZE;
  chd.scratch.resize(sector_bytes + sub_bytes);
  uint8_t* buf = chd.scratch.data();
  const uint8_t* ecc = nullptr;

  if (codec == CHD_CODEC_CD_FLAC) {
    size_t used = 0;
    if (!flac_exact(chd, src, srclen, buf, sector_bytes, &used)) return false;
    if (!inflate_exact(chd, src + used, srclen - used, buf + sector_bytes, sub_bytes)) return false;
  } else {
    const size_t ecc_bytes = (frames + 7) / 8;
    // Hunks of 64 KiB and more need a third length byte. A hunk of 8 frames (19584 bytes) has one
    // bitmap byte and two length bytes, so its data starts at byte 3.
    const size_t len_bytes = hunkbytes < 65536 ? 2 : 3;
    const size_t head = ecc_bytes + len_bytes;
    if (srclen < head) return false;
    size_t base = (size_t(src[ecc_bytes]) << 8) | src[ecc_bytes + 1];
    if (len_bytes == 3) base = (base << 8) | src[ecc_bytes + 2];
    // Keeps the sector part inside src; what remains after it is the subcode.
    if (base > srclen - head) return false;
    const uint8_t* b = src + head;
    const uint8_t* s = b + base;
    const size_t slen = srclen - head - base;
    bool ok = false;
    if (codec == CHD_CODEC_CD_ZLIB) {
      ok = inflate_exact(chd, b, base, buf, sector_bytes) &&
           inflate_exact(chd, s, slen, buf + sector_bytes, sub_bytes);
    } else if (codec == CHD_CODEC_CD_LZMA) {
      ok = lzma_exact(hunkbytes, b, base, buf, sector_bytes) &&
           inflate_exact(chd, s, slen, buf + sector_bytes, sub_bytes);
    } else if (codec == CHD_CODEC_CD_ZSTD) {
      ok = zstd_exact(chd, b, base, buf, sector_bytes) &&
           zstd_exact(chd, s, slen, buf + sector_bytes, sub_bytes);
    }
    // Also taken for a codec that none of the branches handle, since ok starts out false.
    if (!ok) return false;
    ecc = src;
  }

  // Interleaves the two parts again. Frame 2 goes to dst + 4896, with its sector from buf + 4704
  // and its subcode from 192 bytes into the subcode part. Its bitmap flag is bit 2 of byte 0; for
  // frame 10 it would be bit 2 of byte 1.
  for (uint32_t f = 0; f < frames; ++f) {
    uint8_t* frame = dst + size_t(f) * CHD_CD_FRAME_SIZE;
    std::memcpy(frame, buf + size_t(f) * CHD_CD_SECTOR_SIZE, CHD_CD_SECTOR_SIZE);
    std::memcpy(frame + CHD_CD_SECTOR_SIZE, buf + sector_bytes + size_t(f) * CHD_CD_SUBCODE_SIZE,
                CHD_CD_SUBCODE_SIZE);
    // Frames whose sync and parity the encoder could recompute were stored
    // without them.
    if (ecc && (ecc[f / 8] & (1u << (f % 8)))) {
      std::memcpy(frame, kSync, sizeof(kSync));
      cd_ecc_generate(frame);
    }
  }
  return true;
}

}  // namespace

// With take_ownership, a non-null file is closed on every failure: by hand until the ChdFile holds
// it, by the destructor afterwards. out stays null unless everything succeeded.
ChdError chd_open_file(FILE* file, bool take_ownership, ChdFile** out) {
  if (!out) {
    if (take_ownership && file) std::fclose(file);
    return CHDERR_INVALID_PARAMETER;
  }
  *out = nullptr;
  if (!file) return CHDERR_INVALID_PARAMETER;
  std::unique_ptr<ChdFile> chd;
  try {
    chd = std::make_unique<ChdFile>();
  } catch (const std::bad_alloc&) {
    if (take_ownership) std::fclose(file);
    return CHDERR_OUT_OF_MEMORY;
  }
  chd->fp = file;
  chd->owns_fp = take_ownership;
  if (fseeko(file, 0, SEEK_END) != 0) return CHDERR_READ_ERROR;
  const off_t end = ftello(file);
  if (end < 0) return CHDERR_READ_ERROR;
  chd->file_size = uint64_t(end);
  // The vectors are sized from values in the file, so running out of memory is an expected outcome
  // and is turned into an error code.
  try {
    ChdError err = parse_header(*chd);
    if (err != CHDERR_NONE) return err;
    err = decode_map(*chd);
    if (err != CHDERR_NONE) return err;
  } catch (const std::bad_alloc&) {
    return CHDERR_OUT_OF_MEMORY;
  }
  *out = chd.release();
  return CHDERR_NONE;
}

ChdError chd_open(const char* filename, int32_t mode, ChdFile* parent, ChdFile** out) {
  if (!out) return CHDERR_INVALID_PARAMETER;
  *out = nullptr;
  if (!filename || mode != CHD_OPEN_READ || parent) return CHDERR_INVALID_PARAMETER;
  FILE* f = std::fopen(filename, "rb");
  if (!f) return CHDERR_FILE_NOT_FOUND;
  return chd_open_file(f, true, out);
}

void chd_close(ChdFile* chd) { delete chd; }

// The pointer refers into chd and is valid only until chd_close.
const ChdHeader* chd_get_header(const ChdFile* chd) { return chd ? &chd->header : nullptr; }

// Follows the linked list of entries from metaoffset. Each has a 16-byte header: tag, one byte of
// flags, a 24-bit length and the offset of the next entry, where 0 ends the list. The result
// pointers are written only on success.
ChdError chd_get_metadata(ChdFile* chd, uint32_t searchtag, uint32_t searchindex, void* output,
                          uint32_t outputlen, uint32_t* resultlen, uint32_t* resulttag,
                          uint8_t* resultflags) {
  if (!chd) return CHDERR_INVALID_PARAMETER;
  uint64_t offset = chd->header.metaoffset;
  for (uint32_t n = 0; offset != 0 && n < kMaxMetadataEntries; ++n) {
    uint8_t e[16];
    if (!chd->read_at(offset, e, 16)) return CHDERR_INVALID_DATA;
    const uint32_t tag = be32(e);
    const uint32_t length = (uint32_t(e[5]) << 16) | (uint32_t(e[6]) << 8) | e[7];
    const uint64_t next = be64(e + 8);
    // The header was read, so offset + 16 lies within the file and the subtraction cannot wrap.
    if (length > chd->file_size - offset - 16) return CHDERR_INVALID_DATA;
    // searchindex is counted down only on entries with a matching tag, thanks to the
    // short-circuit; index 1 passes over the first match and stops at the second.
    if (tag == searchtag && searchindex-- == 0) {
      const uint32_t n_copy = std::min(length, outputlen);
      if (n_copy > 0) {
        if (!output) return CHDERR_INVALID_PARAMETER;
        if (!chd->read_at(offset + 16, output, n_copy)) return CHDERR_READ_ERROR;
      }
      // Reports the full length even if less was copied, so a caller can pass outputlen 0 with a
      // null output to learn the size.
      if (resultlen) *resultlen = length;
      if (resulttag) *resulttag = tag;
      if (resultflags) *resultflags = e[4];
      return CHDERR_NONE;
    }
    offset = next;
  }
  return CHDERR_METADATA_NOT_FOUND;
}

// Uses the buffers and decoders in chd. On an error the buffer may already hold partial or wrong
// data and must not be used.
ChdError chd_read(ChdFile* chd, uint32_t hunknum, void* buffer) {
  if (!chd || !buffer) return CHDERR_INVALID_PARAMETER;
  if (hunknum >= chd->header.hunkcount) return CHDERR_HUNK_OUT_OF_RANGE;
  const MapEntry& m = chd->map[hunknum];
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  const uint32_t hunkbytes = chd->header.hunkbytes;
  try {
    switch (m.type) {
      case 0: case 1: case 2: case 3: {
        chd->compressed.resize(m.length);
        if (!chd->read_at(m.offset, chd->compressed.data(), m.length)) return CHDERR_READ_ERROR;
        if (!decode_cd_hunk(*chd, chd->header.compression[m.type], chd->compressed.data(), m.length, dst))
          return CHDERR_DECOMPRESSION_ERROR;
        break;
      }
      case kCompNone:
        if (!chd->read_at(m.offset, dst, hunkbytes)) return CHDERR_READ_ERROR;
        break;
      // Opening accepts maps with parent entries; only reading such a hunk fails.
      case kCompParent:
        return CHDERR_REQUIRES_PARENT;
      default:
        return CHDERR_INVALID_DATA;
    }
  } catch (const std::bad_alloc&) {
    return CHDERR_OUT_OF_MEMORY;
  }
  // Runs over the decoded bytes, so it covers the codecs, the rebuilt sync and parity, and
  // uncompressed hunks alike.
  if (chd_crc16(dst, hunkbytes) != m.crc) return CHDERR_DECOMPRESSION_ERROR;
  return CHDERR_NONE;
}
