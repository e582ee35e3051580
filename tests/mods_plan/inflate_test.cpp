// The archive reader's DEFLATE decoder against zlib's encoder at every
// level and strategy, hand-made bad streams, and the Huffman table builder.
#include <gtest/gtest.h>

#include "mods/mod_packages.h"
#include "tests/mods_plan/zip_writer.h"
#include "tests/support/disc_builder.h"

using namespace VelkarionV4;
using zip_writer::Bytes;

namespace {

// Bits least significant first; Huffman codes most significant bit first.
struct BitWriter {
  Bytes out;
  int used = 8;
  void put(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if (used == 8) {
        out.push_back(0);
        used = 0;
      }
      out.back() |= uint8_t(((value >> i) & 1) << used);
      ++used;
    }
  }
  void code(uint32_t code, int len) {
    for (int i = len - 1; i >= 0; --i) put((code >> i) & 1, 1);
  }
};

Bytes sample(size_t n) {
  Bytes b;
  const std::string words = "the mod package manager reads the archive and writes the files; ";
  while (b.size() < n) b.insert(b.end(), words.begin(), words.end());
  b.resize(n);
  const Bytes noise = disc_builder::pattern(n / 3, 9);
  for (size_t i = 0; i < noise.size(); i += 7) b[i * 3 % n] = noise[i];
  return b;
}

TEST(Inflate, MatchesZlibAtEveryLevelAndStrategy) {
  const std::vector<Bytes> inputs = {{}, {'a'}, Bytes(100000, 0), sample(300000), disc_builder::pattern(70000, 3)};
  for (const Bytes& in : inputs) {
    for (int level = 0; level <= 9; ++level) {
      for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED}) {
        const Bytes z = zip_writer::deflate_raw(in, level, strategy);
        std::vector<uint8_t> out;
        ASSERT_TRUE(inflate_deflate(z.data(), z.size(), in.size(), out))
            << "size " << in.size() << " level " << level << " strategy " << strategy;
        EXPECT_EQ(out, in);
        // One byte less room: the surplus byte fails; trailing input is ignored.
        if (!in.empty()) {
          EXPECT_FALSE(inflate_deflate(z.data(), z.size(), in.size() - 1, out));
        }
        Bytes padded = z;
        padded.push_back(0xFF);
        EXPECT_TRUE(inflate_deflate(padded.data(), padded.size(), in.size(), out));
      }
    }
  }
}

// A dynamic block coding 'A' and end-of-block with one-bit codes; dist_len
// is the length of the one distance code.
Bytes dynamic_block(int dist_len) {
  BitWriter w;
  w.put(1, 1);   // final
  w.put(2, 2);   // dynamic
  w.put(0, 5);   // HLIT: 257
  w.put(0, 5);   // HDIST: 1
  w.put(14, 4);  // HCLEN: 18 code-length lengths
  // Order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1: symbols 18, 0, 1 of length 2.
  const int lens[18] = {0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  for (int l : lens) w.put(uint32_t(l), 3);
  // Codes: 0 -> 00, 1 -> 01, 18 -> 10.
  w.code(2, 2), w.put(65 - 11, 7);   // 65 zeros
  w.code(1, 2);                      // 'A': length 1
  w.code(2, 2), w.put(138 - 11, 7);  // 138 zeros
  w.code(2, 2), w.put(52 - 11, 7);   // 52 zeros
  w.code(1, 2);                      // 256: length 1
  w.code(uint32_t(dist_len), 2);     // the distance code's length (0 or 1)
  w.code(0, 1);                      // 'A'
  w.code(1, 1);                      // end of block
  return w.out;
}

TEST(Inflate, HandMadeStreams) {
  std::vector<uint8_t> out;
  const Bytes good = dynamic_block(1);
  ASSERT_TRUE(inflate_deflate(good.data(), good.size(), 1, out));
  EXPECT_EQ(out, Bytes{'A'});
  const Bytes no_distances = dynamic_block(0);
  EXPECT_FALSE(inflate_deflate(no_distances.data(), no_distances.size(), 1, out))
      << "a block without distance codes is refused";

  struct Case {
    const char* name;
    Bytes stream;
    size_t expected;
  };
  BitWriter far;  // fixed block: a match at distance 1 before any output
  far.put(1, 1), far.put(1, 2), far.code(0x00 + 1, 7), far.code(0, 5);
  BitWriter sixteen;  // dynamic block starting with "repeat previous"
  sixteen.put(1, 1), sixteen.put(2, 2), sixteen.put(0, 5), sixteen.put(0, 5), sixteen.put(0, 4);
  for (int l : {2, 0, 0, 2}) sixteen.put(uint32_t(l), 3);  // 0 -> 00, 16 -> 01
  sixteen.code(1, 2), sixteen.put(0, 2);  // symbol 16 first
  const Bytes stored = {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'};
  const Case cases[] = {
      {"empty input", {}, 0},
      {"block type 3", {0x07}, 0},
      {"stored length check", {0x01, 0x03, 0x00, 0xFC, 0xFE, 'a', 'b', 'c'}, 3},
      {"stored beyond expected", stored, 2},
      {"stored cut short", Bytes(stored.begin(), stored.end() - 1), 3},
      {"no final block", {0x00, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}, 3},
      {"distance beyond output", far.out, 10},
      {"repeat with no length", sixteen.out, 10},
      {"fewer bytes asked", zip_writer::deflate_raw(sample(1000)), 999},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(inflate_deflate(c.stream.data(), c.stream.size(), c.expected, out)) << c.name;
    EXPECT_LE(out.size(), c.expected) << c.name;
  }
  ASSERT_TRUE(inflate_deflate(stored.data(), stored.size(), 3, out));
  EXPECT_EQ(out, (Bytes{'a', 'b', 'c'}));
  // Found by the fuzzer: a fixed block with a match copying from one byte
  // back (its source was once addressed through a wrapping offset), then
  // the input runs out.
  const Bytes overlap = {0x9a, 0x00, 0x01};
  EXPECT_FALSE(inflate_deflate(overlap.data(), overlap.size(), 0x9a * 64, out));
  EXPECT_LE(out.size(), 0x9a * 64u);
}

TEST(Inflate, HuffmanTables) {
  DeflateHuffman h;
  EXPECT_FALSE(build_huffman({0, 0, 0}, h)) << "no code at all";
  EXPECT_FALSE(build_huffman({1, 1, 1}, h)) << "over-subscribed";
  EXPECT_FALSE(build_huffman({16}, h));
  ASSERT_TRUE(build_huffman({2, 1, 0, 3, 3}, h));
  EXPECT_EQ(h.counts[0], 1);
  EXPECT_EQ(h.counts[1], 1);
  EXPECT_EQ(h.counts[2], 1);
  EXPECT_EQ(h.counts[3], 2);
  EXPECT_EQ(h.symbols, (std::vector<uint16_t>{1, 0, 3, 4, 0}));
  EXPECT_TRUE(build_huffman({1, 0, 0}, h)) << "an incomplete code is accepted";
}

}  // namespace
