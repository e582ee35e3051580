/*
 * Builds a complete CHD version 5 CD image in memory from raw track sectors, as input for tests of
 * the reader. build lays out the frames, writes the metadata chain, stores each hunk in the
 * smallest form the options allow, and appends the compressed hunk map. The header is filled in
 * last, since it holds offsets known only then. compress_cd splits a hunk into sector data and
 * subcode and passes them to the codec helpers, whose streams carry few or no headers, so their
 * settings must agree with the reader's. Failures are thrown as std::runtime_error.
 */
#include "tests/support/chd_writer.h"

#include <FLAC/stream_encoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <queue>
#include <stdexcept>

#include "devices/cd_ecc.h"
#include "devices/chd_reader.h"

namespace chd_writer {

namespace {

constexpr uint32_t kFrame = CHD_CD_FRAME_SIZE;
constexpr uint32_t kSector = CHD_CD_SECTOR_SIZE;
constexpr uint32_t kSub = CHD_CD_SUBCODE_SIZE;
const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Overwrites bytes that must already exist; it never grows the buffer. Value bits above the given
// width are dropped. For example, 0x1234 in 3 bytes becomes 00 12 34.
void put_be(Bytes& b, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

// Packs bit fields without gaps, highest bit first. Writing 5 in 3 bits and then 1 in 1 bit gives
// 1011, stored as 0xB0; the unused low bits of the last byte stay 0.
class BitWriter {
 public:
  void write(uint32_t v, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      // A zero byte is added at each byte boundary, so only the 1 bits need to be written
      // afterwards.
      if (used_ % 8 == 0) out_.push_back(0);
      if ((v >> i) & 1) out_.back() |= uint8_t(0x80 >> (used_ % 8));
      ++used_;
    }
  }
  const Bytes& bytes() const { return out_; }

 private:
  Bytes out_;
  size_t used_ = 0;
};

Bytes deflate_raw(const uint8_t* src, size_t len) {
  z_stream z{};
  // The negative window size selects raw deflate, without the zlib header and checksum.
  if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
  Bytes out(deflateBound(&z, uLong(len)) + 16);
  z.next_in = const_cast<Bytef*>(src);
  z.avail_in = uInt(len);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  // The buffer is sized from deflateBound, so one call with Z_FINISH must reach the end of the
  // stream; any other result is an error.
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes lzma_raw(const uint8_t* src, size_t len, uint32_t hunkbytes) {
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, 9);
  uint32_t dict = 1u << 26;
  // A raw LZMA stream doesn't record its dictionary size, so it is derived from the hunk size by a
  // fixed rule: the first of 4096, 6144, 8192, 12288 and so on that holds the hunk. A hunk of
  // 19584 bytes gets 3 << 13 = 24576.
  for (uint32_t i = 11; i <= 30; ++i) {
    if (hunkbytes <= (2u << i)) { dict = 2u << i; break; }
    if (hunkbytes <= (3u << i)) { dict = 3u << i; break; }
  }
  opt.dict_size = std::max<uint32_t>(dict, LZMA_DICT_SIZE_MIN);
  // These three are not recorded in the raw stream either, so the decoder has to use the same
  // values.
  opt.lc = 3;
  opt.lp = 0;
  opt.pb = 2;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, filters) != LZMA_OK) throw std::runtime_error("lzma");
  // Leaves room for input that grows when compressed. If it were still too small, the loop would
  // end with a code other than LZMA_STREAM_END and throw.
  Bytes out(len + len / 2 + 1024);
  s.next_in = src;
  s.avail_in = len;
  s.next_out = out.data();
  s.avail_out = out.size();
  lzma_ret r;
  do {
    r = lzma_code(&s, LZMA_FINISH);
  } while (r == LZMA_OK);
  if (r != LZMA_STREAM_END) throw std::runtime_error("lzma encode");
  out.resize(s.total_out);
  lzma_end(&s);
  return out;
}

Bytes zstd_raw(const uint8_t* src, size_t len) {
  Bytes out(ZSTD_compressBound(len));
  const size_t n = ZSTD_compress(out.data(), out.size(), src, len, 3);
  // The return value is either a size or an error code, so it has to be tested before it is used
  // as a length.
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}

FLAC__StreamEncoderWriteStatus flac_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                          uint32_t samples, uint32_t, void* ud) {
  // Metadata (written with samples == 0) is left out: the reader supplies
  // its own stream header.
  if (samples != 0) {
    // ud is the output vector that flac_frames passes when it opens the stream; the encoder may
    // call this several times, so the bytes are appended.
    Bytes* out = static_cast<Bytes*>(ud);
    out->insert(out->end(), buffer, buffer + bytes);
  }
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Encodes the bytes as 16-bit stereo, four bytes to a sample pair. The coding is lossless, so data
// sectors pass through it unchanged as well.
Bytes flac_frames(const uint8_t* be_samples, size_t len, uint32_t hunkbytes) {
  FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(e, 2);
  FLAC__stream_encoder_set_bits_per_sample(e, 16);
  FLAC__stream_encoder_set_sample_rate(e, 44100);
  // The block size comes from the reader's own function, so that both sides use the same one. The
  // streamable subset is turned off below because it limits the permitted sizes.
  FLAC__stream_encoder_set_blocksize(e, chd_cdfl_block_size(hunkbytes));
  FLAC__stream_encoder_set_compression_level(e, 8);
  FLAC__stream_encoder_set_streamable_subset(e, false);
  Bytes out;
  if (FLAC__stream_encoder_init_stream(e, flac_write, nullptr, nullptr, nullptr, &out) !=
      FLAC__STREAM_ENCODER_INIT_STATUS_OK)
    throw std::runtime_error("flac init");
  const size_t pairs = len / 4;
  // The samples are big-endian and must keep their sign when widened: the bytes FF FE become
  // 0xFFFE and then -2.
  std::vector<FLAC__int32> pcm(pairs * 2);
  for (size_t i = 0; i < pairs * 2; ++i)
    pcm[i] = int16_t(uint16_t((be_samples[i * 2] << 8) | be_samples[i * 2 + 1]));
  if (!FLAC__stream_encoder_process_interleaved(e, pcm.data(), uint32_t(pairs))) throw std::runtime_error("flac");
  // Finishing flushes the last block through flac_write, so out is complete only after this call.
  FLAC__stream_encoder_finish(e);
  FLAC__stream_encoder_delete(e);
  return out;
}

// A raw Mode 1 sector whose sync and parity the reader can regenerate.
bool ecc_restorable(const uint8_t* s) {
  if (std::memcmp(s, kSync, 12) != 0 || s[15] != 1) return false;
  uint8_t copy[kSector];
  std::memcpy(copy, s, kSector);
  // The parity is generated on a copy and then compared with the sector's own. A sector with
  // altered parity must be stored in full, or the reader would put back different bytes.
  cd_ecc_generate(copy);
  return std::memcmp(copy + 0x81C, s + 0x81C, 276) == 0;
}

// Separates sector data from subcode, as each compresses better with its own kind. The result is a
// bitmap with one bit per frame, the length of the compressed sector data, that data, and the
// compressed subcode. The FLAC form has neither bitmap nor length: the frames are followed
// directly by the subcode.
Bytes compress_cd(uint32_t codec, const uint8_t* hunk, uint32_t hunkbytes) {
  const uint32_t frames = hunkbytes / kFrame;
  Bytes base(size_t(frames) * kSector), sub(size_t(frames) * kSub);
  // Rounded up to whole bytes: 8 frames need one byte, 9 need two.
  Bytes ecc((frames + 7) / 8, 0);
  for (uint32_t f = 0; f < frames; ++f) {
    const uint8_t* frame = hunk + size_t(f) * kFrame;
    uint8_t* b = &base[size_t(f) * kSector];
    std::memcpy(b, frame, kSector);
    std::memcpy(&sub[size_t(f) * kSub], frame + kSector, kSub);
    // FLAC output has no bitmap to tell the reader which sectors to restore, so there the sectors
    // stay as they are.
    if (codec != CHD_CODEC_CD_FLAC && ecc_restorable(frame)) {
      ecc[f / 8] |= uint8_t(1u << (f % 8));
      // Clears the 12 sync bytes and the 276 parity bytes, which then cost almost nothing; the set
      // bit tells the reader to regenerate them. Only the copy in base changes, so the hunk's CRC
      // still covers the full data.
      std::memset(b, 0, 12);
      std::memset(b + 0x81C, 0, 276);
    }
  }
  Bytes out;
  if (codec == CHD_CODEC_CD_FLAC) {
    out = flac_frames(base.data(), base.size(), hunkbytes);
    Bytes s = deflate_raw(sub.data(), sub.size());
    out.insert(out.end(), s.begin(), s.end());
    return out;
  }
  Bytes cb, cs;
  if (codec == CHD_CODEC_CD_ZLIB) {
    cb = deflate_raw(base.data(), base.size());
    cs = deflate_raw(sub.data(), sub.size());
  } else if (codec == CHD_CODEC_CD_LZMA) {
    cb = lzma_raw(base.data(), base.size(), hunkbytes);
    cs = deflate_raw(sub.data(), sub.size());
  } else if (codec == CHD_CODEC_CD_ZSTD) {
    cb = zstd_raw(base.data(), base.size());
    cs = zstd_raw(sub.data(), sub.size());
  } else {
    throw std::runtime_error("unknown codec");
  }
  // The length field grows to three bytes once the hunk itself reaches 65536 bytes.
  const int len_bytes = hunkbytes < 65536 ? 2 : 3;
  out = ecc;
  out.resize(ecc.size() + len_bytes);
  put_be(out, ecc.size(), cb.size(), len_bytes);
  out.insert(out.end(), cb.begin(), cb.end());
  out.insert(out.end(), cs.begin(), cs.end());
  return out;
}

// Code lengths (at most 8 bits) of a Huffman code for 16 symbols.
void huffman_lengths(const uint32_t* histo, int* lengths) {
  std::fill(lengths, lengths + 16, 0);
  using Node = std::pair<uint64_t, std::vector<int>>;
  auto cmp = [](const Node& a, const Node& b) { return a.first > b.first; };
  std::priority_queue<Node, std::vector<Node>, decltype(cmp)> q(cmp);
  for (int i = 0; i < 16; ++i)
    if (histo[i]) q.push({histo[i], {i}});
  // No hunks means no symbols, but the tree still needs a code, so symbol 0 gets one bit.
  if (q.empty()) {
    lengths[0] = 1;
    return;
  }
  // A lone symbol would never be merged and would keep length 0, which means unused, so it is
  // given one bit.
  if (q.size() == 1) {
    lengths[q.top().second[0]] = 1;
    return;
  }
  // Joins the two lightest groups until one is left. Every join puts the members one level deeper,
  // so each gets one more bit. Counts 5, 2 and 1: first 1 and 2 are joined, then that group with
  // 5, giving the lengths 1, 2 and 2.
  while (q.size() > 1) {
    Node a = q.top(); q.pop();
    Node b = q.top(); q.pop();
    for (int s : a.second) lengths[s]++;
    for (int s : b.second) lengths[s]++;
    a.second.insert(a.second.end(), b.second.begin(), b.second.end());
    q.push({a.first + b.first, a.second});
  }
  for (int i = 0; i < 16; ++i) {
    // Very uneven counts can make the tree deeper than 8 levels. Sixteen codes of 4 bits cover all
    // symbols, at the cost of some compression.
    if (lengths[i] > 8) {
      std::fill(lengths, lengths + 16, 4);  // a flat code always fits
      return;
    }
  }
}

// Canonical codes in the map's order (longest lengths get the lowest codes).
void canonical_codes(const int* lengths, uint32_t* codes) {
  uint32_t histo[33] = {};
  for (int i = 0; i < 16; ++i) histo[lengths[i]]++;
  uint32_t start = 0;
  // Turns the number of codes per length into the first code of that length, from the longest up.
  // For the lengths 1, 2, 2 the two long codes start at 0 (00 and 01), and (0 + 2) >> 1 = 1 is the
  // short code, so no code is the beginning of another.
  for (int len = 32; len > 0; --len) {
    const uint32_t next = (start + histo[len]) >> 1;
    histo[len] = start;
    start = next;
  }
  // Symbols of equal length get consecutive codes in symbol order; unused ones have none.
  for (int i = 0; i < 16; ++i)
    if (lengths[i] > 0) codes[i] = histo[lengths[i]]++;
}

// Writes the 16 code lengths in 4-bit units, with 1 as the escape: 1, v, n stands for v repeated n
// + 3 times. Five zeros become 1, 0, 2.
void write_tree(BitWriter& bw, const int* lengths) {
  int i = 0;
  while (i < 16) {
    const int v = lengths[i];
    int run = 1;
    while (i + run < 16 && lengths[i + run] == v && run < 18) ++run;
    // Comes before the run test, because the pair 1, 1 already stands for a single length of 1.
    // Such lengths are therefore written one by one, never as a run.
    if (v == 1) {
      bw.write(1, 4);
      bw.write(1, 4);
      ++i;
    } else if (run >= 3) {
      bw.write(1, 4);
      bw.write(uint32_t(v), 4);
      bw.write(uint32_t(run - 3), 4);
      i += run;
    } else {
      bw.write(uint32_t(v), 4);
      ++i;
    }
  }
}

// Number of bits needed to hold v: 0 needs 0, 255 needs 8, 256 needs 9. The limit of 64 avoids a
// shift by the full width of the type.
int bits_for(uint64_t v) {
  int b = 0;
  while (b < 64 && (v >> b) != 0) ++b;
  return b;
}

}  // namespace

Bytes build(const std::vector<Track>& tracks, const Options& options, Layout* layout) {
  std::vector<uint32_t> codecs = options.codecs;
  if (codecs.empty()) codecs = {CHD_CODEC_CD_LZMA, CHD_CODEC_CD_ZLIB, CHD_CODEC_CD_FLAC};
  // The header has four codec slots, and a hunk's kind from 0 to 3 is the index of its slot.
  if (codecs.size() > 4) throw std::runtime_error("at most four codecs");
  const uint32_t fph = options.frames_per_hunk;
  const uint32_t hunkbytes = fph * kFrame;

  // Frames of every track, padded to four frames; audio stored big-endian.
  Bytes frames;
  std::vector<std::string> meta;
  for (size_t t = 0; t < tracks.size(); ++t) {
    const Track& tr = tracks[t];
    // An incomplete sector at the end of a track is ignored.
    const uint32_t n = uint32_t(tr.sectors.size() / kSector);
    const bool audio = tr.type == "AUDIO";
    for (uint32_t s = 0; s < n; ++s) {
      const size_t at = frames.size();
      // The subcode behind the sector data stays zero.
      frames.resize(at + kFrame, 0);
      std::memcpy(&frames[at], &tr.sectors[size_t(s) * kSector], kSector);
      if (audio)
        for (uint32_t k = 0; k < kSector; k += 2) std::swap(frames[at + k], frames[at + k + 1]);
    }
    // For example, 5 frames are padded to 8. The metadata text still gives the unpadded count, n.
    const uint32_t padded = (n + 3) & ~3u;
    frames.resize(frames.size() + size_t(padded - n) * kFrame, 0);
    char text[256];
    if (tr.old_tag)
      std::snprintf(text, sizeof(text), "TRACK:%zu TYPE:%s SUBTYPE:NONE FRAMES:%u", t + 1, tr.type.c_str(), n);
    else
      std::snprintf(text, sizeof(text), "TRACK:%zu TYPE:%s SUBTYPE:NONE FRAMES:%u PREGAP:%u PGTYPE:%s PGSUB:NONE POSTGAP:0",
                    t + 1, tr.type.c_str(), n, tr.pregap, tr.pgtype.c_str());
    meta.push_back(text);
  }
  // Taken before the padding to whole hunks below, so the header reports the size without it.
  const uint64_t logical = frames.size();
  const uint32_t hunkcount = uint32_t((logical + hunkbytes - 1) / hunkbytes);
  frames.resize(size_t(hunkcount) * hunkbytes, 0);

  // Reserves the header, so every file.size() from here on is a final file offset.
  Bytes file(CHD_V5_HEADER_SIZE, 0);
  // Metadata chain.
  const uint64_t meta_offset = file.size();
  for (size_t i = 0; i < meta.size(); ++i) {
    const size_t at = file.size();
    // The stored length includes the terminating zero.
    const uint32_t len = uint32_t(meta[i].size() + 1);
    // An entry is a 16-byte head (tag 4, flags 1, length 3, offset of the next entry 8) followed
    // by the text.
    file.resize(at + 16 + len, 0);
    const uint32_t tag = tracks[i].old_tag ? CHD_CDROM_TRACK_METADATA_TAG : CHD_CDROM_TRACK_METADATA2_TAG;
    put_be(file, at, tag, 4);
    file[at + 4] = 0x01;
    put_be(file, at + 5, len, 3);
    std::memcpy(&file[at + 16], meta[i].c_str(), len);
    // Entries lie back to back, so the next one starts at the current end of the file; 0 ends the
    // chain.
    const uint64_t next = (i + 1 < meta.size()) ? file.size() : 0;
    put_be(file, at + 8, next, 8);
  }

  // Hunks.
  const uint64_t firstoffs = file.size();
  // Kinds: 0 to 3 is a codec slot, 4 is stored uncompressed, 5 repeats an earlier hunk.
  std::vector<uint8_t> type(hunkcount);
  std::vector<uint64_t> offset(hunkcount);
  std::vector<uint32_t> length(hunkcount);
  std::vector<uint16_t> crc(hunkcount);
  for (uint32_t h = 0; h < hunkcount; ++h) {
    const uint8_t* data = &frames[size_t(h) * hunkbytes];
    crc[h] = chd_crc16(data, hunkbytes);
    if (options.self_refs) {
      bool found = false;
      for (uint32_t p = 0; p < h && !found; ++p) {
        // References are skipped as targets, so a reference always leads straight to real data.
        // The CRC is a quick filter; the byte comparison decides.
        if (type[p] != 5 && crc[p] == crc[h] && std::memcmp(&frames[size_t(p) * hunkbytes], data, hunkbytes) == 0) {
          type[h] = 5;
          // For a reference this is the index of the hunk, not a file offset.
          offset[h] = p;
          length[h] = 0;
          found = true;
        }
      }
      if (found) continue;
    }
    Bytes best;
    int best_slot = -1;
    for (size_t c = 0; c < codecs.size() && !options.store_only; ++c) {
      Bytes b = compress_cd(codecs[c], data, hunkbytes);
      // The strict comparison keeps the earlier codec when two results are equally long.
      if (best_slot < 0 || b.size() < best.size()) {
        best = std::move(b);
        best_slot = int(c);
      }
    }
    // When uncompressed hunks aren't allowed, the smallest result is kept even if it is larger
    // than the hunk.
    if (options.store_only || (options.allow_uncompressed && best.size() >= hunkbytes)) {
      type[h] = 4;
      best.assign(data, data + hunkbytes);
    } else {
      type[h] = uint8_t(best_slot);
    }
    offset[h] = file.size();
    length[h] = uint32_t(best.size());
    file.insert(file.end(), best.begin(), best.end());
  }

  // The map as the reader rebuilds it, for its CRC.
  Bytes raw(size_t(hunkcount) * 12, 0);
  uint32_t max_len = 0;
  uint64_t max_self = 0;
  for (uint32_t h = 0; h < hunkcount; ++h) {
    // A rebuilt entry has 12 bytes: kind 1, length 3, offset 6, CRC 2. References have zero length
    // and CRC.
    uint8_t* e = &raw[size_t(h) * 12];
    e[0] = type[h];
    put_be(raw, size_t(h) * 12 + 1, type[h] == 5 ? 0 : length[h], 3);
    put_be(raw, size_t(h) * 12 + 4, offset[h], 6);
    put_be(raw, size_t(h) * 12 + 10, type[h] == 5 ? 0 : crc[h], 2);
    // Only compressed hunks write their length into the packed map, so only they determine the
    // width of that field.
    if (type[h] < 4) max_len = std::max(max_len, length[h]);
    if (type[h] == 5) max_self = std::max(max_self, offset[h]);
  }
  const int lengthbits = bits_for(max_len);
  const int selfbits = bits_for(max_self);

  // Kinds, run-length coded, then Huffman coded.
  std::vector<int> symbols;
  // Codes the repeats after the first symbol of a run: 7 plus one unit for 3 to 18 repeats, 8 plus
  // two units for 19 to 274. Ten equal kinds become kind, 7, 6. With 299 repeats the output is 8,
  // 15, 15 for 274 of them and 8, 0, 6 for the other 25.
  for (uint32_t h = 0; h < hunkcount;) {
    const uint8_t t = type[h];
    symbols.push_back(t);
    uint32_t run = 1;
    while (h + run < hunkcount && type[h + run] == t) ++run;
    uint32_t rest = run - 1;
    h += 1;
    while (rest >= 3) {
      if (rest < 19) {
        symbols.push_back(7);
        symbols.push_back(int(rest - 3));
        h += rest;
        rest = 0;
      } else {
        const uint32_t n = std::min<uint32_t>(rest - 19, 255);
        symbols.push_back(8);
        symbols.push_back(int(n >> 4));
        symbols.push_back(int(n & 15));
        h += 19 + n;
        rest -= 19 + n;
      }
    }
    // One or two repeats are too short for a run code and are written out.
    while (rest > 0) {
      symbols.push_back(t);
      ++h;
      --rest;
    }
  }
  uint32_t histo[16] = {};
  // The repeat counts share the alphabet with the kinds, so they are counted here too and get
  // codes.
  for (int s : symbols) histo[s]++;
  int lengths[16];
  uint32_t codes[16] = {};
  huffman_lengths(histo, lengths);
  canonical_codes(lengths, codes);

  BitWriter bw;
  write_tree(bw, lengths);
  for (int s : symbols) bw.write(codes[s], lengths[s]);
  // The fields follow the kinds in the same bit stream, without alignment. No file offset is
  // written: it follows from firstoffs and the lengths before it, so the hunk data must stay
  // contiguous and in order. A stored hunk needs no length, since it is always hunkbytes long.
  for (uint32_t h = 0; h < hunkcount; ++h) {
    if (type[h] < 4) {
      bw.write(length[h], lengthbits);
      bw.write(crc[h], 16);
    } else if (type[h] == 4) {
      bw.write(crc[h], 16);
    } else {
      bw.write(uint32_t(offset[h]), selfbits);
    }
  }
  const Bytes& packed = bw.bytes();

  const uint64_t map_offset = file.size();
  file.resize(map_offset + 16, 0);
  put_be(file, map_offset, packed.size(), 4);
  put_be(file, map_offset + 4, firstoffs, 6);
  // The CRC covers the rebuilt 12-byte entries, not the packed bits, so it also catches a mistake
  // in unpacking.
  put_be(file, map_offset + 10, chd_crc16(raw.data(), raw.size()), 2);
  file[map_offset + 12] = uint8_t(lengthbits);
  file[map_offset + 13] = uint8_t(selfbits);
  // The width for references to a parent image, a kind that is never written here.
  file[map_offset + 14] = 0;
  file.insert(file.end(), packed.begin(), packed.end());

  std::memcpy(&file[0], "MComprHD", 8);
  put_be(file, 8, CHD_V5_HEADER_SIZE, 4);
  put_be(file, 12, 5, 4);
  // Unused codec slots keep the zeros from the reserved header.
  for (size_t c = 0; c < codecs.size(); ++c) put_be(file, 16 + 4 * c, codecs[c], 4);
  put_be(file, 32, logical, 8);
  put_be(file, 40, map_offset, 8);
  put_be(file, 48, meta.empty() ? 0 : meta_offset, 8);
  put_be(file, 56, hunkbytes, 4);
  put_be(file, 60, kFrame, 4);

  // Optional; it tells a test where the parts lie in the file. For kind 5, hunk_offset holds a
  // hunk index and hunk_length is 0.
  if (layout) {
    layout->hunkbytes = hunkbytes;
    layout->hunkcount = hunkcount;
    layout->meta_offset = meta_offset;
    layout->map_offset = map_offset;
    layout->hunk_type = type;
    layout->hunk_offset = offset;
    layout->hunk_length = length;
  }
  return file;
}

}  // namespace chd_writer
