// elf2psxexe: turns a statically linked little-endian MIPS ELF into a PS-X EXE.
//
// The loadable segments are laid out from the lowest load address into one
// image, padded to a multiple of 2048 bytes, behind the 2048-byte header:
//   0x000 "PS-X EXE"   0x010 entry pc    0x014 gp
//   0x018 load address 0x01C image size  0x028 BSS start  0x02C BSS size
//   0x030 stack base   0x034 stack size  0x04C region text
// BSS (memory size beyond file size of the last segment) is not stored; the
// loader zeroes it. Used to build the guest test programs.
//
// usage: elf2psxexe <in.elf> <out.exe> [--stack 0x801FFF00]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

uint32_t rd32(const std::vector<uint8_t>& b, size_t off) {
  if (off + 4 > b.size()) throw std::runtime_error("truncated ELF");
  return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
         uint32_t(b[off + 3]) << 24;
}
uint16_t rd16(const std::vector<uint8_t>& b, size_t off) {
  if (off + 2 > b.size()) throw std::runtime_error("truncated ELF");
  return uint16_t(b[off] | b[off + 1] << 8);
}
void wr32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

struct Segment {
  uint32_t vaddr, filesz, memsz;
  size_t offset;
};

int convert(const char* in_path, const char* out_path, uint32_t stack) {
  std::ifstream in(in_path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot open ") + in_path);
  std::vector<uint8_t> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (elf.size() < 52 || std::memcmp(elf.data(), "\x7f" "ELF", 4) != 0)
    throw std::runtime_error("not an ELF file");
  if (elf[4] != 1 || elf[5] != 1) throw std::runtime_error("not a 32-bit little-endian ELF");
  if (rd16(elf, 18) != 8) throw std::runtime_error("not a MIPS ELF");
  uint32_t entry = rd32(elf, 24);
  uint32_t phoff = rd32(elf, 28);
  uint16_t phentsize = rd16(elf, 42), phnum = rd16(elf, 44);
  uint32_t shoff = rd32(elf, 32);
  uint16_t shentsize = rd16(elf, 46), shnum = rd16(elf, 48), shstrndx = rd16(elf, 50);

  std::vector<Segment> segs;
  for (uint32_t i = 0; i < phnum; ++i) {
    size_t p = size_t(phoff) + size_t(i) * phentsize;
    if (rd32(elf, p) != 1 /* PT_LOAD */) continue;
    Segment s{rd32(elf, p + 8), rd32(elf, p + 16), rd32(elf, p + 20), rd32(elf, p + 4)};
    if (s.memsz == 0) continue;
    if (s.offset + s.filesz > elf.size()) throw std::runtime_error("segment outside file");
    segs.push_back(s);
  }
  if (segs.empty()) throw std::runtime_error("no loadable segment");
  uint32_t lo = segs[0].vaddr, file_end = 0, mem_end = 0;
  for (const Segment& s : segs) {
    lo = std::min(lo, s.vaddr);
    file_end = std::max(file_end, s.vaddr + s.filesz);
    mem_end = std::max(mem_end, s.vaddr + s.memsz);
  }
  uint32_t size = (file_end - lo + 2047) & ~2047u;
  std::vector<uint8_t> image(size, 0);
  for (const Segment& s : segs)
    std::memcpy(image.data() + (s.vaddr - lo), elf.data() + s.offset, s.filesz);

  // gp: the _gp symbol when the program has one (it is linked with -G0, so
  // nothing uses gp-relative addressing; 0 is fine otherwise).
  uint32_t gp = 0;
  if (shoff != 0 && shstrndx < shnum) {
    for (uint32_t i = 0; i < shnum; ++i) {
      size_t sh = size_t(shoff) + size_t(i) * shentsize;
      if (rd32(elf, sh + 4) != 2 /* SHT_SYMTAB */) continue;
      uint32_t sym_off = rd32(elf, sh + 16), sym_size = rd32(elf, sh + 20);
      uint32_t link = rd32(elf, sh + 24);
      size_t str_sh = size_t(shoff) + size_t(link) * shentsize;
      uint32_t str_off = rd32(elf, str_sh + 16), str_size = rd32(elf, str_sh + 20);
      for (uint32_t k = 0; k + 16 <= sym_size; k += 16) {
        uint32_t name = rd32(elf, sym_off + k);
        if (name >= str_size || str_off + name >= elf.size()) continue;
        const char* nm = reinterpret_cast<const char*>(elf.data() + str_off + name);
        if (std::strncmp(nm, "_gp", 4) == 0) gp = rd32(elf, sym_off + k + 4);
      }
    }
  }

  std::vector<uint8_t> header(2048, 0);
  std::memcpy(header.data(), "PS-X EXE", 8);
  wr32(header, 0x10, entry);
  wr32(header, 0x14, gp);
  wr32(header, 0x18, lo);
  wr32(header, 0x1C, size);
  uint32_t bss_start = file_end;
  uint32_t bss_size = mem_end > file_end ? mem_end - file_end : 0;
  // The tail of the image padding is already zero; BSS beyond it is zeroed by the loader.
  wr32(header, 0x28, bss_start);
  wr32(header, 0x2C, bss_size);
  wr32(header, 0x30, stack);
  wr32(header, 0x34, 0);
  const char* region = "Sony Computer Entertainment Inc. for Europe area";
  std::memcpy(header.data() + 0x4C, region, std::strlen(region));

  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error(std::string("cannot write ") + out_path);
  out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
  out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  if (!out) throw std::runtime_error(std::string("write failed: ") + out_path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: elf2psxexe <in.elf> <out.exe> [--stack ADDR]\n");
    return 2;
  }
  uint32_t stack = 0x801FFF00u;
  for (int i = 3; i + 1 < argc; i += 2)
    if (std::strcmp(argv[i], "--stack") == 0) stack = uint32_t(std::strtoul(argv[i + 1], nullptr, 0));
  try {
    return convert(argv[1], argv[2], stack);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "elf2psxexe: %s: %s\n", argv[1], e.what());
    return 1;
  }
}
