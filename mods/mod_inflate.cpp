// Raw DEFLATE (RFC 1951) for the archive reader: canonical Huffman codes
// matched bit by bit against the code's counts, with a lookup table of the
// short codes in front (it finds exactly the symbol the bitwise match
// would), and every read of input and every write of output bounded. The
// output never grows past the size the archive declares for the entry.
#include <cstring>

#include "mods/mod_packages.h"

namespace VelkarionV4 {

namespace {

constexpr int kMaxBits = 15;
constexpr int kFastBits = 9;

const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint16_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint16_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the code-length code's lengths are stored.
const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Stream {
  const uint8_t* data;
  size_t length;
  size_t pos = 0;     // next byte
  uint64_t bits = 0;  // bits not used yet, least significant first
  int count = 0;
  std::vector<uint8_t>& out;
  size_t expected;
};

// A code with its table of the codes up to kFastBits long, indexed by the
// next kFastBits input bits: symbol | length << 12, 0 where a longer code
// (or none) starts.
struct FastCode {
  DeflateHuffman h;
  uint16_t table[1 << kFastBits] = {};
};

bool build_fast(const std::vector<uint8_t>& lengths, FastCode& f) {
  if (!build_huffman(lengths, f.h)) return false;
  std::memset(f.table, 0, sizeof f.table);
  uint32_t code = 0;
  size_t index = 0;
  for (int len = 1; len <= kFastBits; ++len) {
    for (int i = 0; i < f.h.counts[len]; ++i, ++code, ++index) {
      uint32_t reversed = 0;
      for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
      for (uint32_t t = reversed; t < (1u << kFastBits); t += 1u << len) {
        f.table[t] = uint16_t(f.h.symbols[index] | len << 12);
      }
    }
    code <<= 1;
  }
  return true;
}

void refill(Stream& s) {
  while (s.count <= 56 && s.pos < s.length) {
    s.bits |= uint64_t(s.data[s.pos++]) << s.count;
    s.count += 8;
  }
}

// need bits of input; false past its end.
bool take(Stream& s, int need, uint32_t& value) {
  if (s.count < need) {
    refill(s);
    if (s.count < need) return false;
  }
  value = uint32_t(s.bits & ((1u << need) - 1u));
  s.bits >>= need;
  s.count -= need;
  return true;
}

// One symbol, matched bit by bit against the code's counts.
bool decode_slow(Stream& s, const DeflateHuffman& h, int& symbol) {
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= kMaxBits; ++len) {
    uint32_t bit = 0;
    if (!take(s, 1, bit)) return false;
    code |= int(bit);
    const int count = h.counts[len];
    if (code - count < first) {
      symbol = h.symbols[size_t(index + (code - first))];
      return true;
    }
    index += count;
    first += count;
    first <<= 1;
    code <<= 1;
  }
  return false;
}

bool decode(Stream& s, const FastCode& f, int& symbol) {
  if (s.count < kFastBits) refill(s);
  const uint16_t entry = f.table[s.bits & ((1u << kFastBits) - 1u)];
  const int len = entry >> 12;
  if (len != 0 && len <= s.count) {
    symbol = entry & 0xFFF;
    s.bits >>= len;
    s.count -= len;
    return true;
  }
  return decode_slow(s, f.h, symbol);
}

bool stored(Stream& s) {
  // Back to the byte boundary: whole bytes still in the bit buffer were
  // read ahead and are given back.
  const int drop = s.count % 8;
  s.bits >>= drop;
  s.count -= drop;
  s.pos -= size_t(s.count / 8);
  s.bits = 0;
  s.count = 0;
  if (s.length - s.pos < 4) return false;
  const uint32_t len = uint32_t(s.data[s.pos]) | uint32_t(s.data[s.pos + 1]) << 8;
  const uint32_t nlen = uint32_t(s.data[s.pos + 2]) | uint32_t(s.data[s.pos + 3]) << 8;
  s.pos += 4;
  if ((len ^ nlen) != 0xFFFF) return false;
  if (len > s.expected - s.out.size() || len > s.length - s.pos) return false;
  s.out.insert(s.out.end(), s.data + s.pos, s.data + s.pos + len);
  s.pos += len;
  return true;
}

bool codes(Stream& s, const FastCode& lencode, const FastCode& distcode) {
  for (;;) {
    int symbol = 0;
    if (!decode(s, lencode, symbol)) return false;
    if (symbol < 256) {
      if (s.out.size() >= s.expected) return false;
      s.out.push_back(uint8_t(symbol));
      continue;
    }
    if (symbol == 256) return true;
    symbol -= 257;
    if (symbol >= 29) return false;
    uint32_t extra = 0;
    if (!take(s, kLengthExtra[symbol], extra)) return false;
    const size_t len = kLengthBase[symbol] + extra;
    int dsym = 0;
    if (!decode(s, distcode, dsym) || dsym >= 30) return false;
    if (!take(s, kDistanceExtra[dsym], extra)) return false;
    const size_t dist = kDistanceBase[dsym] + extra;
    if (dist > s.out.size() || len > s.expected - s.out.size()) return false;
    // Byte by byte: the source may overlap the bytes being written.
    const size_t at = s.out.size();
    s.out.resize(at + len);
    uint8_t* p = s.out.data() + at;
    const uint8_t* from = p - dist;
    for (size_t i = 0; i < len; ++i) p[i] = from[i];
  }
}

bool fixed(Stream& s) {
  static FastCode lencode, distcode;
  static bool built = [] {
    std::vector<uint8_t> lengths(288);
    for (int i = 0; i < 144; ++i) lengths[size_t(i)] = 8;
    for (int i = 144; i < 256; ++i) lengths[size_t(i)] = 9;
    for (int i = 256; i < 280; ++i) lengths[size_t(i)] = 7;
    for (int i = 280; i < 288; ++i) lengths[size_t(i)] = 8;
    build_fast(lengths, lencode);
    build_fast(std::vector<uint8_t>(32, 5), distcode);
    return true;
  }();
  (void)built;
  return codes(s, lencode, distcode);
}

bool dynamic(Stream& s) {
  uint32_t hlit = 0, hdist = 0, hclen = 0;
  if (!take(s, 5, hlit) || !take(s, 5, hdist) || !take(s, 4, hclen)) return false;
  const size_t nlen = hlit + 257, ndist = hdist + 1, ncode = hclen + 4;
  std::vector<uint8_t> lengths(19, 0);
  for (size_t i = 0; i < ncode; ++i) {
    uint32_t v = 0;
    if (!take(s, 3, v)) return false;
    lengths[kOrder[i]] = uint8_t(v);
  }
  FastCode lencode;
  if (!build_fast(lengths, lencode)) return false;
  lengths.assign(nlen + ndist, 0);
  size_t index = 0;
  while (index < nlen + ndist) {
    int symbol = 0;
    if (!decode(s, lencode, symbol)) return false;
    if (symbol < 16) {
      lengths[index++] = uint8_t(symbol);
      continue;
    }
    uint8_t len = 0;
    uint32_t rep = 0;
    if (symbol == 16) {
      if (index == 0) return false;
      len = lengths[index - 1];
      if (!take(s, 2, rep)) return false;
      rep += 3;
    } else if (symbol == 17) {
      if (!take(s, 3, rep)) return false;
      rep += 3;
    } else {
      if (!take(s, 7, rep)) return false;
      rep += 11;
    }
    if (index + rep > nlen + ndist) return false;
    while (rep-- > 0) lengths[index++] = len;
  }
  FastCode distcode;
  if (!build_fast(std::vector<uint8_t>(lengths.begin(), lengths.begin() + nlen), lencode)) return false;
  if (!build_fast(std::vector<uint8_t>(lengths.begin() + nlen, lengths.end()), distcode)) return false;
  return codes(s, lencode, distcode);
}

}  // namespace

bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman& code) {
  std::memset(code.counts, 0, sizeof code.counts);
  code.symbols.clear();
  for (const uint8_t len : lengths) {
    if (len > kMaxBits) return false;
    ++code.counts[len];
  }
  if (code.counts[0] == lengths.size()) return false;
  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    left <<= 1;
    left -= code.counts[len];
    if (left < 0) return false;
  }
  uint16_t offs[kMaxBits + 1] = {};
  for (int len = 1; len < kMaxBits; ++len) offs[len + 1] = uint16_t(offs[len] + code.counts[len]);
  code.symbols.assign(lengths.size(), 0);
  for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    if (lengths[symbol] != 0) code.symbols[offs[lengths[symbol]]++] = uint16_t(symbol);
  }
  return true;
}

bool inflate_deflate(const uint8_t* data, size_t length, size_t expected, std::vector<uint8_t>& out) {
  out.clear();
  out.reserve(expected);
  Stream s{data, length, 0, 0, 0, out, expected};
  for (;;) {
    uint32_t last = 0, type = 0;
    if (!take(s, 1, last) || !take(s, 2, type)) return false;
    bool ok = false;
    if (type == 0) {
      ok = stored(s);
    } else if (type == 1) {
      ok = fixed(s);
    } else if (type == 2) {
      ok = dynamic(s);
    }
    if (!ok) return false;
    if (last != 0) return true;
  }
}

}  // namespace VelkarionV4
