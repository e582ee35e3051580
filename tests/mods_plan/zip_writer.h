// A small ZIP writer for the archive tests, compressing with zlib: entries
// stored or deflated at any level and strategy, with fields that a case
// may override to make a damaged archive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

namespace zip_writer {

using Bytes = std::vector<uint8_t>;

// A raw DEFLATE stream (no zlib wrapper) of data.
Bytes deflate_raw(const Bytes& data, int level = 6, int strategy = Z_DEFAULT_STRATEGY);

struct Item {
  std::string name;
  Bytes data;
  uint16_t method = 8;  // 0 stored, 8 deflated
  int level = 6;
  int strategy = Z_DEFAULT_STRATEGY;
  uint16_t flags = 0;
  std::optional<Bytes> payload;  // the bytes stored in place of the compressed data
  std::optional<uint32_t> crc, compressed_size, uncompressed_size;
};

inline Item text(const std::string& name, const std::string& content, uint16_t method = 8) {
  Item i;
  i.name = name;
  i.data.assign(content.begin(), content.end());
  i.method = method;
  return i;
}

// Local headers and data, then the central directory and the end record.
// Where each record starts, for tests that damage them.
struct Layout {
  std::vector<size_t> local;
  std::vector<size_t> central;
  size_t end = 0;
};
Bytes build(const std::vector<Item>& items, const std::string& comment = "", Layout* layout = nullptr);

}  // namespace zip_writer
