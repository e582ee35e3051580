/*
 * Builds ZIP archives in memory. Items go out one after another as a local header, name and
 * payload, while a second buffer collects their directory records; that buffer and the end record
 * follow once all items are written. Numbers are stored low byte first. Checksum, sizes and
 * payload come from the item's data unless it overrides them, so a header may disagree with the
 * bytes behind it.
 */
#include "tests/mods_plan/zip_writer.h"

#include <stdexcept>

namespace zip_writer {

namespace {

void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

}  // namespace

// The output is sized from deflateBound, so a single Z_FINISH call can take all the input; any
// result but Z_STREAM_END throws. Negative window bits leave out the zlib header and trailer.
Bytes deflate_raw(const Bytes& data, int level, int strategy) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
  Bytes out(deflateBound(&z, uLong(data.size())) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes build(const std::vector<Item>& items, const std::string& comment, Layout* layout) {
  Bytes out, central;
  Layout where;
  for (const Item& i : items) {
    // An override replaces only the payload: crc and usize still describe i.data, while csize
    // follows the payload.
    const Bytes payload = i.payload ? *i.payload : (i.method == 8 ? deflate_raw(i.data, i.level, i.strategy) : i.data);
    const uint32_t crc = i.crc ? *i.crc : uint32_t(crc32(0, i.data.data(), uInt(i.data.size())));
    const uint32_t csize = i.compressed_size ? *i.compressed_size : uint32_t(payload.size());
    const uint32_t usize = i.uncompressed_size ? *i.uncompressed_size : uint32_t(i.data.size());
    // Taken before the header is written, so the directory record points at the local signature.
    const uint32_t offset = uint32_t(out.size());
    where.local.push_back(out.size());
    put32(out, 0x04034B50);
    put16(out, 20);
    put16(out, i.flags);
    put16(out, i.method);
    put32(out, 0);
    put32(out, crc);
    put32(out, csize);
    put32(out, usize);
    put16(out, uint32_t(i.name.size()));
    put16(out, 0);
    out.insert(out.end(), i.name.begin(), i.name.end());
    out.insert(out.end(), payload.begin(), payload.end());

    where.central.push_back(central.size());
    put32(central, 0x02014B50);
    put16(central, 20);
    put16(central, 20);
    put16(central, i.flags);
    put16(central, i.method);
    put32(central, 0);
    put32(central, crc);
    put32(central, csize);
    put32(central, usize);
    put16(central, uint32_t(i.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central.insert(central.end(), i.name.begin(), i.name.end());
  }
  const uint32_t dir_offset = uint32_t(out.size());
  // Positions were relative to the directory buffer: with dir_offset 100, a record at 46 moves to
  // 146.
  for (size_t& c : where.central) c += dir_offset;
  out.insert(out.end(), central.begin(), central.end());
  where.end = out.size();
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  put16(out, uint32_t(items.size()));
  put16(out, uint32_t(items.size()));
  put32(out, uint32_t(central.size()));
  put32(out, dir_offset);
  put16(out, uint32_t(comment.size()));
  out.insert(out.end(), comment.begin(), comment.end());
  if (layout != nullptr) *layout = where;
  return out;
}

}  // namespace zip_writer
