/*
 * Builds small CHD images in memory with chd_writer, writes them to a temporary directory and
 * checks what the CHD layer and ISOReader make of them. The first tests go from known sectors
 * through build and write_file to ISOReader::Open, then compare sectors, track positions and the
 * volume ID with the source. The later ones start from a good image, patch bytes at offsets taken
 * from the writer's Layout, and expect an error. Damage to the header, map or metadata has to stop
 * the open, while damage to a hunk has to fail only when that hunk is read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "devices/chd_reader.h"
#include "devices/iso_reader.h"
#include "tests/support/chd_writer.h"
#include "tests/support/disc_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace disc_builder;
using chd_writer::Layout;
using chd_writer::Options;
using chd_writer::Track;
using PS1::ISOReader;

// Bytes of a raw sector as a .bin holds it. A CHD frame is 2448 bytes, because 96 subcode bytes
// follow the sector, so file offsets here use 2352 and hunk sizes use 2448.
constexpr uint32_t kRaw = 2352;

// The type string goes into the track metadata and has to agree with the layout of raw: MODE2_RAW
// for to_raw_mode2 output, MODE1_RAW for to_raw_mode1 output.
Track data_track(const Bytes& raw, const char* type = "MODE2_RAW") {
  Track t;
  t.type = type;
  t.sectors = raw;
  return t;
}

// pregap counts frames, and pgtype decides where they come from. With a leading V, as in VAUDIO,
// pcm already contains them; with plain AUDIO they are extra and pcm starts at the track's index
// 1.
Track audio(const Bytes& pcm, uint32_t pregap = 0, const char* pgtype = "AUDIO") {
  Track t;
  t.type = "AUDIO";
  t.sectors = pcm;
  t.pregap = pregap;
  t.pgtype = pgtype;
  return t;
}

// The image must hold at least (i + 1) * 2352 bytes, since the range is not checked.
Bytes sector_of(const Bytes& image, uint32_t i) {
  return Bytes(image.begin() + size_t(i) * kRaw, image.begin() + size_t(i + 1) * kRaw);
}

// A failed read gives an empty vector, which can never equal a 2352-byte sector, so comparisons
// with sector_of also catch read errors.
Bytes read_raw(ISOReader& r, uint32_t lba) {
  Bytes s(kRaw);
  if (!r.ReadRawSector(lba, s.data())) return {};
  return s;
}

// One codec and hunk size to test; name becomes the suffix of the test name, so it has to be
// unique in the suite and free of spaces and dashes.
struct CodecCase {
  const char* name;
  uint32_t codec;
  uint32_t frames_per_hunk;
};

class ChdCodecs : public ::testing::TestWithParam<CodecCase> {};

// Every codec gives back the sectors of the .bin it was made from: data
// sectors as they are, audio little-endian as in the .bin.
TEST_P(ChdCodecs, RoundTripsDataAndAudio) {
  const CodecCase c = GetParam();
  TempDir dir;
  const Bytes data = to_raw_mode2(build_iso(default_spec()));
  const Bytes pcm = audio_track(45, 9);
  Options opt;
  opt.codecs = {c.codec};
  opt.frames_per_hunk = c.frames_per_hunk;
  // Without this the writer could store a hunk as it is, and the test would pass without the codec
  // having decoded it.
  opt.allow_uncompressed = false;
  Layout layout;
  write_file(dir / "game.chd", chd_writer::build({data_track(data), audio(pcm)}, opt, &layout));
  // Type 0 is a hunk packed with the first codec slot, the only one filled here, and type 5 is a
  // copy of an earlier hunk. Anything else would mean that the codec was bypassed.
  for (uint8_t t : layout.hunk_type) EXPECT_TRUE(t == 0 || t == 5);

  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "game.chd").string()));
  const uint32_t n = uint32_t(data.size() / kRaw);
  ASSERT_EQ(r.GetSectorCount(), n + 45);
  EXPECT_EQ(r.GetVolumeID(), "VELKTEST");
  EXPECT_EQ(r.GetBinPath(), (dir / "game.chd").string());
  for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(read_raw(r, i), sector_of(data, i)) << i;
  // Audio follows the data directly in LBA terms, at n to n + 44, whatever padding the CHD puts
  // between the tracks.
  for (uint32_t i = 0; i < 45; ++i) ASSERT_EQ(read_raw(r, n + i), sector_of(pcm, i)) << i;
  uint8_t user[2048];
  ASSERT_TRUE(r.ReadSector(16, user));
  // In a Mode 2 sector the user data starts at byte 24, after 12 sync, 4 header and 8 subheader
  // bytes. Sector 16 holds the primary volume descriptor of an ISO 9660 volume.
  EXPECT_EQ(0, std::memcmp(user, data.data() + 16 * kRaw + 24, 2048));
  PS1::ISOFileEntry e;
  EXPECT_TRUE(r.FindFile("MOVIE/INTRO.STR", e));
  EXPECT_FALSE(r.ReadRawSector(n + 45, user));
}

// The odd hunk sizes are edge cases. 27 frames give 27 * 2448 = 66096 bytes, which no longer fits
// 16 bits (26 frames, 63648 bytes, still would), and 1 frame gives the smallest possible hunk.
INSTANTIATE_TEST_SUITE_P(Codecs, ChdCodecs,
                         ::testing::Values(CodecCase{"cdzl", CHD_CODEC_CD_ZLIB, 8},
                                           CodecCase{"cdlz", CHD_CODEC_CD_LZMA, 8},
                                           CodecCase{"cdfl", CHD_CODEC_CD_FLAC, 8},
                                           CodecCase{"cdzs", CHD_CODEC_CD_ZSTD, 8},
                                           CodecCase{"cdzl_big_hunk", CHD_CODEC_CD_ZLIB, 27},
                                           CodecCase{"cdlz_one_frame", CHD_CODEC_CD_LZMA, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The FLAC stream header the reader supplies must carry the block size the
// CD FLAC encoder uses (samples of at most one sector); the decoder rejects
// frames of another fixed size.
TEST(ChdReader, CdFlacBlockSize) {
  // A sector holds 588 stereo samples, and the expected sizes are the hunk's sample count halved
  // until it is at most 2352. 8 frames give 4704, then 2352; 27 frames give 15876, 7938, 3969 and
  // then 1984, the odd half being dropped.
  EXPECT_EQ(chd_cdfl_block_size(8 * 2448), 2352u);
  EXPECT_EQ(chd_cdfl_block_size(4 * 2448), 2352u);
  EXPECT_EQ(chd_cdfl_block_size(1 * 2448), 588u);
  EXPECT_EQ(chd_cdfl_block_size(27 * 2448), 1984u);
}

// Mode 1 sectors are stored without sync and parity, which the reader
// regenerates; user data comes from byte 16.
TEST(ChdReader, Mode1SectorsGetSyncAndParityBack) {
  TempDir dir;
  const Bytes data = to_raw_mode1(build_iso(default_spec()));
  Options opt;
  opt.codecs = {CHD_CODEC_CD_ZLIB};
  opt.allow_uncompressed = false;
  Layout layout;
  const Bytes file = chd_writer::build({data_track(data, "MODE1_RAW")}, opt, &layout);
  // The check of the first byte below only makes sense for a hunk packed by the codec, as a copied
  // or stored hunk has no such prefix.
  ASSERT_EQ(layout.hunk_type[0], 0);
  // A CD codec hunk starts with a bitmap of one bit per frame, set where sync and parity were left
  // out. The default 8 frames per hunk fill exactly one byte.
  EXPECT_EQ(file[layout.hunk_offset[0]], 0xFF);  // every frame of hunk 0 had its parity dropped
  write_file(dir / "m1.chd", file);
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "m1.chd").string()));
  for (uint32_t i = 0; i < data.size() / kRaw; ++i) ASSERT_EQ(read_raw(r, i), sector_of(data, i)) << i;
  uint8_t user[2048];
  ASSERT_TRUE(r.ReadSector(16, user));
  // Mode 1 has no subheader, so the user data follows the 12 sync and 4 header bytes.
  EXPECT_EQ(0, std::memcmp(user, data.data() + 16 * kRaw + 16, 2048));
  EXPECT_EQ(r.GetVolumeID(), "VELKTEST");
}

// Frame numbers in the CHD and LBAs drift apart after a track whose length is not a multiple of
// four. Track 1 has 1001 frames and is padded to 1004, so track 2 begins at CHD frame 1004 but at
// LBA 1001, and the padding must not show up in the sector count.
TEST(ChdReader, TracksArePaddedToFourFrames) {
  TempDir dir;
  const Bytes a = audio_track(1001, 1), b = audio_track(1001, 2);
  write_file(dir / "cd.chd", chd_writer::build({audio(a), audio(b)}));
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "cd.chd").string()));
  ASSERT_EQ(r.chd->spans.size(), 2u);
  EXPECT_EQ(r.chd->spans[1].chd_frame, 1004u);
  EXPECT_EQ(r.TrackCount(), 2);
  EXPECT_EQ(r.TrackStartLBA(2), 1001u);
  EXPECT_TRUE(r.TrackIsAudio(1));
  EXPECT_EQ(r.GetSectorCount(), 2002u);
  EXPECT_EQ(read_raw(r, 1000), sector_of(a, 1000));
  EXPECT_EQ(read_raw(r, 1001), sector_of(b, 0));
  EXPECT_EQ(read_raw(r, 2001), sector_of(b, 1000));
  // Without a data track there is no volume descriptor to read. The image still opens, with an
  // empty volume ID.
  EXPECT_EQ(r.GetVolumeID(), "");
}

TEST(ChdReader, StoredAndGeneratedPregaps) {
  TempDir dir;
  const Bytes data = to_raw_mode2(build_iso(default_spec()));
  const uint32_t n = uint32_t(data.size() / kRaw);
  const Bytes pcm = audio_track(200, 5);

  // VAUDIO: the 150 pregap frames are part of the track's 200 stored frames.
  write_file(dir / "v.chd", chd_writer::build({data_track(data), audio(pcm, 150, "VAUDIO")}));
  ISOReader v;
  ASSERT_TRUE(v.Open((dir / "v.chd").string()));
  // The pregap occupies LBA n to n + 149 in both variants, so the track starts at n + 150 either
  // way. Only the total length and the source of the pregap sectors differ.
  EXPECT_EQ(v.TrackPregapLBA(2), n);
  EXPECT_EQ(v.TrackStartLBA(2), n + 150);
  EXPECT_EQ(v.GetSectorCount(), n + 200);
  EXPECT_EQ(v.chd->spans.size(), 2u);
  // Stored frames count from the pregap, so index 1 lands on frame 150 of pcm.
  EXPECT_EQ(read_raw(v, n + 150), sector_of(pcm, 150));

  // AUDIO: the pregap is not stored; 150 silent sectors come first.
  write_file(dir / "g.chd", chd_writer::build({data_track(data), audio(pcm, 150, "AUDIO")}));
  ISOReader g;
  ASSERT_TRUE(g.Open((dir / "g.chd").string()));
  EXPECT_EQ(g.TrackPregapLBA(2), n);
  EXPECT_EQ(g.TrackStartLBA(2), n + 150);
  // 150 generated plus 200 stored sectors follow the n data sectors.
  EXPECT_EQ(g.GetSectorCount(), n + 350);
  // The generated pregap gets a span of its own between the two tracks, marked as having no data
  // in the CHD.
  ASSERT_EQ(g.chd->spans.size(), 3u);
  EXPECT_FALSE(g.chd->spans[1].has_data);
  EXPECT_EQ(read_raw(g, n), Bytes(kRaw, 0));
  EXPECT_EQ(read_raw(g, n + 149), Bytes(kRaw, 0));
  // Here nothing of pcm was used up by the pregap, so the track starts with its frame 0.
  EXPECT_EQ(read_raw(g, n + 150), sector_of(pcm, 0));
}

TEST(ChdReader, OlderTrackMetadata) {
  TempDir dir;
  const Bytes data = to_raw_mode2(build_iso(default_spec()));
  Track t = data_track(data);
  t.old_tag = true;
  // The pregap of 150 is passed on purpose: it cannot be expressed in the older metadata, so track
  // 2 has to start right after the data and not 150 sectors later.
  Track a = audio(audio_track(10, 3), 150);
  a.old_tag = true;  // the older form has no pregap
  write_file(dir / "old.chd", chd_writer::build({t, a}));
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "old.chd").string()));
  EXPECT_EQ(r.TrackCount(), 2);
  EXPECT_EQ(r.TrackStartLBA(2), data.size() / kRaw);
  EXPECT_EQ(r.GetVolumeID(), "VELKTEST");
}

// Long runs of identical hunks become copies of the first one, coded as
// runs in the map.
TEST(ChdReader, RepeatedHunksAndLongRuns) {
  TempDir dir;
  Bytes silence(size_t(600) * kRaw, 0);
  const Bytes tail = audio_track(30, 8);
  Options opt;
  // One frame per hunk turns the 600 silent sectors into 600 identical hunks, of which up to 599
  // can be copies of the first.
  opt.frames_per_hunk = 1;
  Layout layout;
  write_file(dir / "s.chd", chd_writer::build({audio(silence), audio(tail)}, opt, &layout));
  size_t copies = 0;
  for (uint8_t t : layout.hunk_type) copies += t == 5;
  EXPECT_GT(copies, 590u);
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "s.chd").string()));
  // The last silent sector is reached through a copy entry at the end of the long run. The tail
  // sectors after it show that the map stays in step once the run is over.
  EXPECT_EQ(read_raw(r, 599), Bytes(kRaw, 0));
  for (uint32_t i = 0; i < 30; ++i) ASSERT_EQ(read_raw(r, 600 + i), sector_of(tail, i));
}

TEST(ChdReader, MetadataLookup) {
  TempDir dir;
  write_file(dir / "m.chd", chd_writer::build({audio(audio_track(4, 1)), audio(audio_track(4, 2))}));
  ChdFile* chd = nullptr;
  ASSERT_EQ(chd_open((dir / "m.chd").c_str(), CHD_OPEN_READ, nullptr, &chd), CHDERR_NONE);
  char text[256] = {};
  uint32_t len = 0, tag = 0;
  uint8_t flags = 0;
  // The index counts entries with the given tag from 0, so 1 is the second track. The size of 255
  // leaves the last byte of text zero.
  ASSERT_EQ(chd_get_metadata(chd, CHD_CDROM_TRACK_METADATA2_TAG, 1, text, 255, &len, &tag, &flags), CHDERR_NONE);
  EXPECT_STREQ(text, "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:4 PREGAP:0 PGTYPE:AUDIO PGSUB:NONE POSTGAP:0");
  // The reported length includes the terminating zero of the stored text.
  EXPECT_EQ(len, std::strlen(text) + 1);
  EXPECT_EQ(tag, CHD_CDROM_TRACK_METADATA2_TAG);
  // The short read below fills 5 bytes and adds no terminator, so the string comparison depends on
  // the buffer being cleared first.
  std::memset(text, 0, sizeof(text));
  // A buffer that is too small is no error; the text is cut to fit. The tag and flags outputs may
  // be null.
  ASSERT_EQ(chd_get_metadata(chd, CHD_CDROM_TRACK_METADATA2_TAG, 0, text, 5, &len, nullptr, nullptr), CHDERR_NONE);
  EXPECT_STREQ(text, "TRACK");
  EXPECT_EQ(chd_get_metadata(chd, CHD_CDROM_TRACK_METADATA2_TAG, 2, text, 255, &len, nullptr, nullptr),
            CHDERR_METADATA_NOT_FOUND);
  EXPECT_EQ(chd_get_metadata(chd, CHD_CDROM_TRACK_METADATA_TAG, 0, text, 255, &len, nullptr, nullptr),
            CHDERR_METADATA_NOT_FOUND);
  const ChdHeader* h = chd_get_header(chd);
  EXPECT_EQ(h->hunkbytes, 8u * 2448);
  // Two tracks of 4 frames fill one hunk of 8, which makes hunk 1 the first one out of range.
  EXPECT_EQ(h->hunkcount, 1u);
  std::vector<uint8_t> hunk(h->hunkbytes);
  EXPECT_EQ(chd_read(chd, 0, hunk.data()), CHDERR_NONE);
  EXPECT_EQ(chd_read(chd, 1, hunk.data()), CHDERR_HUNK_OUT_OF_RANGE);
  chd_close(chd);
  EXPECT_EQ(chd_open((dir / "none.chd").c_str(), CHD_OPEN_READ, nullptr, &chd), CHDERR_FILE_NOT_FOUND);
  // chd still held the closed handle before this call, so a null here shows that a failed open
  // clears the output.
  EXPECT_EQ(chd, nullptr);
}

// ---- damaged images --------------------------------------------------

struct Fixture {
  Bytes file;
  Layout layout;
};

// Returns a fresh valid image on each call, so a caller can patch it freely. Four codecs are
// offered, which fills the four codec slots of the header.
Fixture good_fixture() {
  Fixture f;
  const Bytes data = to_raw_mode2(build_iso(default_spec()));
  Options opt;
  opt.codecs = {CHD_CODEC_CD_LZMA, CHD_CODEC_CD_ZLIB, CHD_CODEC_CD_FLAC, CHD_CODEC_CD_ZSTD};
  f.file = chd_writer::build({data_track(data), audio(audio_track(20, 6))}, opt, &f.layout);
  return f;
}

// CHD stores its numbers big-endian, so 4 is written as 00 00 00 04. The four bytes at the offset
// must already exist.
void put_be32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// One kind of damage: apply patches the image in place, and being a plain function pointer it can
// only take lambdas without captures.
struct Damage {
  const char* name;
  ChdError open_error;  // CHDERR_NONE: opens, but the reader rejects the image
  void (*apply)(Fixture&);
};

// Fixed offsets are fields of the version 5 header: 8 length, 12 version, 16 codecs, 32 logical
// size, 40 map offset, 48 metadata offset, 56 hunk bytes, 60 unit bytes, 104 parent SHA-1. Setting
// the first byte of a 64-bit field makes it huge. In the map header, 0 is the length, 4 the first
// hunk offset, 10 the CRC, 12 the bit width of lengths, and the bitstream starts at 16. Damage
// visible from sizes gives CHDERR_INVALID_FILE; damage found in the map's contents gives
// CHDERR_INVALID_DATA.
const Damage kHeaderDamage[] = {
    {"tag", CHDERR_INVALID_FILE, [](Fixture& f) { f.file[0] = 'X'; }},
    {"version4", CHDERR_UNSUPPORTED_VERSION, [](Fixture& f) { put_be32(f.file, 12, 4); }},
    {"header_length", CHDERR_INVALID_FILE, [](Fixture& f) { put_be32(f.file, 8, 100); }},
    {"hunk_bytes_zero", CHDERR_INVALID_FILE, [](Fixture& f) { put_be32(f.file, 56, 0); }},
    {"hunk_bytes_huge", CHDERR_INVALID_FILE, [](Fixture& f) { put_be32(f.file, 56, 0x7FFFFFFF); }},
    {"unit_bytes_zero", CHDERR_INVALID_FILE, [](Fixture& f) { put_be32(f.file, 60, 0); }},
    {"logical_huge", CHDERR_INVALID_FILE, [](Fixture& f) { f.file[32] = 0x7F; }},
    {"logical_zero", CHDERR_INVALID_FILE, [](Fixture& f) { std::memset(&f.file[32], 0, 8); }},
    {"map_beyond_file", CHDERR_INVALID_FILE, [](Fixture& f) { f.file[40] = 0x10; }},
    {"meta_beyond_file", CHDERR_INVALID_FILE, [](Fixture& f) { f.file[48] = 0x10; }},
    {"needs_parent", CHDERR_REQUIRES_PARENT, [](Fixture& f) { f.file[110] = 1; }},
    {"unknown_codec", CHDERR_NOT_SUPPORTED, [](Fixture& f) { put_be32(f.file, 16, 0x41424344); }},
    {"uncompressed", CHDERR_NOT_SUPPORTED, [](Fixture& f) { std::memset(&f.file[16], 0, 16); }},
    {"truncated_header", CHDERR_INVALID_FILE, [](Fixture& f) { f.file.resize(100); }},
    {"truncated_map", CHDERR_INVALID_FILE, [](Fixture& f) { f.file.resize(f.layout.map_offset + 10); }},
    {"map_length", CHDERR_INVALID_FILE, [](Fixture& f) { put_be32(f.file, f.layout.map_offset, 0x00FFFFFF); }},
    {"map_crc", CHDERR_INVALID_DATA, [](Fixture& f) { f.file[f.layout.map_offset + 11] ^= 1; }},
    {"map_bits", CHDERR_INVALID_DATA, [](Fixture& f) { f.file[f.layout.map_offset + 16 + 3] ^= 0x5A; }},
    {"map_length_bits", CHDERR_INVALID_DATA, [](Fixture& f) { f.file[f.layout.map_offset + 12] = 40; }},
    {"map_first_offset", CHDERR_INVALID_DATA, [](Fixture& f) { f.file[f.layout.map_offset + 4] = 0x7F; }},
    {"map_truncated_bits", CHDERR_INVALID_DATA, [](Fixture& f) {
       // A length of 2 lies well within the file, so unlike map_length it passes the size check,
       // and the decoder runs out of bits instead.
       put_be32(f.file, f.layout.map_offset, 2);
     }},
};

class ChdDamagedHeader : public ::testing::TestWithParam<Damage> {};

TEST_P(ChdDamagedHeader, OpenFailsWithItsError) {
  Fixture f = good_fixture();
  GetParam().apply(f);
  TempDir dir;
  write_file(dir / "bad.chd", f.file);
  // A non-null marker that is never dereferenced; it proves that the failing open itself writes
  // the null.
  ChdFile* chd = reinterpret_cast<ChdFile*>(1);
  EXPECT_EQ(chd_open((dir / "bad.chd").c_str(), CHD_OPEN_READ, nullptr, &chd), GetParam().open_error);
  EXPECT_EQ(chd, nullptr);
  ISOReader r;
  EXPECT_FALSE(r.Open((dir / "bad.chd").string()));
  EXPECT_EQ(r.chd, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Damage, ChdDamagedHeader, ::testing::ValuesIn(kHeaderDamage),
                         [](const auto& info) { return std::string(info.param.name); });

// A hunk whose bytes changed on disk fails its read (the hunk CRC or the
// codec catches it), forgets the cached hunk, and leaves the rest readable.
TEST(ChdReader, DamagedHunkFailsOnlyItsReads) {
  Fixture f = good_fixture();
  const uint32_t fph = f.layout.hunkbytes / 2448;
  // A copy has no bytes of its own to damage, so hunk 2 must be a packed or stored one.
  ASSERT_LT(f.layout.hunk_type[2], 5);
  for (uint32_t k = 0; k < f.layout.hunk_length[2]; k += 7) f.file[f.layout.hunk_offset[2] + k] ^= 0x21;
  TempDir dir;
  write_file(dir / "bad.chd", f.file);
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "bad.chd").string()));
  Bytes s(kRaw);
  // With 8 frames per hunk this is sector 15, the last of hunk 1, which puts a good hunk in the
  // cache before the damaged one is read.
  ASSERT_TRUE(r.ReadRawSector(2 * fph - 1, s.data()));
  EXPECT_EQ(r.chd->cached_hunk, 1);
  EXPECT_FALSE(r.ReadRawSector(2 * fph, s.data()));
  // -1 stands for no cached hunk, so nothing left in the buffer by the failed read can be taken
  // for valid data.
  EXPECT_EQ(r.chd->cached_hunk, -1);
  // Another sector of the same hunk, through the 2048-byte path, has to fail as well.
  EXPECT_FALSE(r.ReadSector(2 * fph + 1, s.data()));
  EXPECT_TRUE(r.ReadRawSector(3 * fph, s.data()));
}

// Hunks stored as they are (data that does not compress): only the hunk CRC can tell
// that their bytes changed.
TEST(ChdReader, StoredHunkCheckedByItsCrc) {
  Layout layout;
  Options opt;
  opt.store_only = true;
  // 16 sectors make two hunks of 8, so hunk 0 stays intact as the control for hunk 1.
  Bytes file = chd_writer::build({data_track(pattern(16 * kRaw, 3))}, opt, &layout);
  ASSERT_EQ(layout.hunk_type[1], 4);
  file[layout.hunk_offset[1] + 100] ^= 1;
  TempDir dir;
  write_file(dir / "n.chd", file);
  ChdFile* chd = nullptr;
  ASSERT_EQ(chd_open((dir / "n.chd").c_str(), CHD_OPEN_READ, nullptr, &chd), CHDERR_NONE);
  std::vector<uint8_t> hunk(layout.hunkbytes);
  EXPECT_EQ(chd_read(chd, 0, hunk.data()), CHDERR_NONE);
  // chd_read is called directly because ISOReader only reports success or failure, not the error
  // code.
  EXPECT_EQ(chd_read(chd, 1, hunk.data()), CHDERR_DECOMPRESSION_ERROR);
  chd_close(chd);
}

// A replacement text for the metadata of track 1, which must not be longer than the original.
struct MetaCase {
  const char* name;
  const char* text;
};

class ChdBadTrackMetadata : public ::testing::TestWithParam<MetaCase> {};

TEST_P(ChdBadTrackMetadata, ImageDoesNotOpen) {
  Fixture f = good_fixture();
  // Overwrite the first metadata entry's text in place (same length).
  const size_t at = f.layout.meta_offset + 16;
  const size_t len = std::strlen(reinterpret_cast<const char*>(&f.file[at]));
  std::string t = GetParam().text;
  ASSERT_LE(t.size(), len);
  // Padding with spaces keeps the entry's length field and the following offsets valid, so the
  // open can only fail because of the text.
  t.resize(len, ' ');
  std::memcpy(&f.file[at], t.data(), len);
  TempDir dir;
  write_file(dir / "bad.chd", f.file);
  ISOReader r;
  EXPECT_FALSE(r.Open((dir / "bad.chd").string()));
}

INSTANTIATE_TEST_SUITE_P(
    Metadata, ChdBadTrackMetadata,
    ::testing::Values(MetaCase{"wrong_number", "TRACK:2 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:64 PREGAP:0 PGTYPE:A PGSUB:B POSTGAP:0"},
                      MetaCase{"zero_frames", "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:0 PREGAP:0 PGTYPE:A PGSUB:B POSTGAP:0"},
                      MetaCase{"unknown_type", "TRACK:1 TYPE:MODE3 SUBTYPE:NONE FRAMES:64 PREGAP:0 PGTYPE:A PGSUB:B POSTGAP:0"},
                      MetaCase{"missing_fields", "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:64"},
                      MetaCase{"garbage", "hello"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChdReader, BrokenMetadataChains) {
  TempDir dir;
  {
    // The first entry's length runs past the end of the file.
    Fixture f = good_fixture();
    // Byte 5 is the top byte of the 24-bit length, after the 4-byte tag and the flags, so the
    // entry now claims at least 0x7F0000 bytes, about 8 MB.
    f.file[f.layout.meta_offset + 5] = 0x7F;
    write_file(dir / "len.chd", f.file);
    ISOReader r;
    EXPECT_FALSE(r.Open((dir / "len.chd").string()));
  }
  {
    // Entries that point at themselves end the walk instead of spinning:
    // the track entry is found again as track 2 (a wrong number), and an
    // entry of another tag is passed over until the walk gives up.
    for (bool other_tag : {false, true}) {
      Fixture f = good_fixture();
      const size_t at = f.layout.meta_offset;
      // Bytes 8 to 15 of an entry hold the big-endian file offset of the next one; here it becomes
      // the entry's own offset.
      for (int i = 0; i < 8; ++i) f.file[at + 8 + i] = uint8_t(uint64_t(at) >> (56 - 8 * i));
      if (other_tag) f.file[at] = 'X';
      write_file(dir / "loop.chd", f.file);
      ISOReader r;
      EXPECT_FALSE(r.Open((dir / "loop.chd").string()));
    }
  }
  {
    // No track metadata at all.
    Fixture f = good_fixture();
    // A metadata offset of zero in the header means that there is no chain.
    std::memset(&f.file[48], 0, 8);
    write_file(dir / "none.chd", f.file);
    ISOReader r;
    EXPECT_FALSE(r.Open((dir / "none.chd").string()));
  }
}

}  // namespace
