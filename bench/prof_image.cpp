// Reading the sampled program's ELF file: function symbols and the source
// file of each address range. The file is mapped read-only; every field is
// read through a bounds-checked cursor, so a damaged or unexpected file
// yields fewer symbols or sources, never a read outside the mapping.
#include "bench/prof_image.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

struct Span {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// A little-endian reader over one span; a read past the end clears ok and
// returns zeros from then on.
struct Cursor {
  const uint8_t* base;
  size_t size;
  size_t pos = 0;
  bool ok = true;

  Cursor(Span s, size_t at = 0) : base(s.data), size(s.size), pos(at), ok(at <= s.size) {}

  bool take(size_t n) {
    if (!ok || n > size - pos) {
      ok = false;
      return false;
    }
    return true;
  }
  uint64_t fixed(size_t n) {
    if (!take(n)) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t(base[pos + i]) << (8 * i);
    pos += n;
    return v;
  }
  uint8_t u8() { return uint8_t(fixed(1)); }
  uint16_t u16() { return uint16_t(fixed(2)); }
  uint32_t u32() { return uint32_t(fixed(4)); }
  uint64_t u64() { return fixed(8); }
  uint64_t uleb() {
    uint64_t v = 0;
    for (int shift = 0; take(1); shift += 7) {
      const uint8_t b = base[pos++];
      if (shift < 64) v |= uint64_t(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return v;
    }
    return 0;
  }
  void sleb() { uleb(); }  // only ever skipped
  void skip(uint64_t n) {
    if (n > size || !take(size_t(n))) {
      ok = false;
      return;
    }
    pos += size_t(n);
  }
  // A NUL-terminated string at the cursor.
  std::string cstring() {
    if (!ok) return {};
    const void* nul = std::memchr(base + pos, 0, size - pos);
    if (nul == nullptr) {
      ok = false;
      return {};
    }
    const size_t n = size_t(static_cast<const uint8_t*>(nul) - (base + pos));
    std::string s(reinterpret_cast<const char*>(base + pos), n);
    pos += n + 1;
    return s;
  }
};

// A NUL-terminated string at offset in a string section, empty when out of
// range.
std::string string_at(Span s, uint64_t offset) {
  if (offset >= s.size) return {};
  Cursor c(s, size_t(offset));
  return c.cstring();
}

class ElfFile {
 public:
  ~ElfFile() {
    if (map_ != MAP_FAILED) munmap(map_, size_);
  }

  bool open(const char* path, std::string* error) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(error, std::string("cannot open ") + path + ": " + std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= 0) {
      ::close(fd);
      return fail(error, std::string("cannot read the size of ") + path);
    }
    size_ = size_t(st.st_size);
    map_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map_ == MAP_FAILED) return fail(error, std::string("cannot map ") + path);
    const Span all = file();
    if (all.size < sizeof(Elf64_Ehdr) || std::memcmp(all.data, ELFMAG, SELFMAG) != 0)
      return fail(error, std::string(path) + " is not an ELF file");
    if (all.data[EI_CLASS] != ELFCLASS64 || all.data[EI_DATA] != ELFDATA2LSB)
      return fail(error, std::string(path) + " is not a 64-bit little-endian ELF file");
    Elf64_Ehdr eh;
    std::memcpy(&eh, all.data, sizeof eh);
    shoff_ = eh.e_shoff;
    shentsize_ = eh.e_shentsize;
    shnum_ = eh.e_shnum;
    shstrndx_ = eh.e_shstrndx;
    if (shentsize_ < sizeof(Elf64_Shdr) || shoff_ > all.size ||
        uint64_t(shnum_) * shentsize_ > all.size - shoff_)
      return fail(error, std::string(path) + " has no readable section table");
    return true;
  }

  Span file() const { return {static_cast<const uint8_t*>(map_), size_}; }

  // The contents of section i (empty for NOBITS or out-of-range sections),
  // and its link field. A zlib-compressed section (the linker's
  // --compress-debug-sections) is inflated once and kept with the file.
  Span section(uint32_t i, uint32_t* link = nullptr) const {
    if (i >= shnum_) return {};
    Elf64_Shdr sh;
    std::memcpy(&sh, file().data + shoff_ + uint64_t(i) * shentsize_, sizeof sh);
    if (link != nullptr) *link = sh.sh_link;
    if (sh.sh_type == SHT_NOBITS) return {};
    if (sh.sh_offset > size_ || sh.sh_size > size_ - sh.sh_offset) return {};
    const Span raw{file().data + sh.sh_offset, size_t(sh.sh_size)};
    if ((sh.sh_flags & SHF_COMPRESSED) == 0) return raw;
    auto cached = inflated_.find(i);
    if (cached == inflated_.end()) cached = inflated_.emplace(i, inflate(raw)).first;
    return {cached->second.data(), cached->second.size()};
  }

  // The index of the section with this name and type, or 0.
  uint32_t find(const char* name, uint32_t type) const {
    const Span names = section(shstrndx_);
    for (uint32_t i = 1; i < shnum_; ++i) {
      Elf64_Shdr sh;
      std::memcpy(&sh, file().data + shoff_ + uint64_t(i) * shentsize_, sizeof sh);
      if (sh.sh_type == type && string_at(names, sh.sh_name) == name) return i;
    }
    return 0;
  }

 private:
  static bool fail(std::string* error, const std::string& message) {
    if (error != nullptr) *error = message;
    return false;
  }

  // A compressed section's contents, or nothing when its header is damaged,
  // it is not zlib, or it claims more than 64 times its stored size.
  static std::vector<uint8_t> inflate(Span raw) {
    Elf64_Chdr ch;
    if (raw.size < sizeof ch) return {};
    std::memcpy(&ch, raw.data, sizeof ch);
    const size_t stored = raw.size - sizeof ch;
    if (ch.ch_type != ELFCOMPRESS_ZLIB || ch.ch_size == 0 || ch.ch_size / 64 > stored) return {};
    std::vector<uint8_t> out(size_t(ch.ch_size));
    uLongf got = uLongf(out.size());
    if (uncompress(out.data(), &got, raw.data + sizeof ch, uLong(stored)) != Z_OK ||
        got != out.size())
      return {};
    return out;
  }

  mutable std::unordered_map<uint32_t, std::vector<uint8_t>> inflated_;
  void* map_ = MAP_FAILED;
  size_t size_ = 0;
  uint64_t shoff_ = 0;
  uint16_t shentsize_ = 0, shnum_ = 0, shstrndx_ = 0;
};

void read_functions(const ElfFile& elf, ProfImage* out) {
  uint32_t strtab = 0;
  const Span symtab = elf.section(elf.find(".symtab", SHT_SYMTAB), &strtab);
  const Span names = elf.section(strtab);
  struct Entry {
    ProfFunction f;
    bool global;
  };
  std::vector<Entry> entries;
  for (size_t off = 0; off + sizeof(Elf64_Sym) <= symtab.size; off += sizeof(Elf64_Sym)) {
    Elf64_Sym sym;
    std::memcpy(&sym, symtab.data + off, sizeof sym);
    if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_shndx == SHN_UNDEF || sym.st_value == 0) continue;
    std::string name = string_at(names, sym.st_name);
    if (name.empty()) continue;
    entries.push_back({{sym.st_value, sym.st_size, std::move(name)}, ELF64_ST_BIND(sym.st_info) != STB_LOCAL});
  }
  // One function per address: a global name before a local alias.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.f.start != b.f.start ? a.f.start < b.f.start : a.global > b.global;
  });
  for (Entry& e : entries) {
    if (!out->functions.empty() && out->functions.back().start == e.f.start) continue;
    out->functions.push_back(std::move(e.f));
  }
}

// DWARF attribute and form codes this reader uses (DWARF 2 to 5).
enum : uint64_t {
  kAtName = 0x03,
  kFormAddr = 0x01, kFormBlock2 = 0x03, kFormBlock4 = 0x04, kFormData2 = 0x05, kFormData4 = 0x06,
  kFormData8 = 0x07, kFormString = 0x08, kFormBlock = 0x09, kFormBlock1 = 0x0a, kFormData1 = 0x0b,
  kFormFlag = 0x0c, kFormSdata = 0x0d, kFormStrp = 0x0e, kFormUdata = 0x0f, kFormRefAddr = 0x10,
  kFormRef1 = 0x11, kFormRef2 = 0x12, kFormRef4 = 0x13, kFormRef8 = 0x14, kFormRefUdata = 0x15,
  kFormIndirect = 0x16, kFormSecOffset = 0x17, kFormExprloc = 0x18, kFormFlagPresent = 0x19,
  kFormStrx = 0x1a, kFormAddrx = 0x1b, kFormRefSup4 = 0x1c, kFormStrpSup = 0x1d, kFormData16 = 0x1e,
  kFormLineStrp = 0x1f, kFormRefSig8 = 0x20, kFormImplicitConst = 0x21, kFormLoclistx = 0x22,
  kFormRnglistx = 0x23, kFormRefSup8 = 0x24, kFormStrx1 = 0x25, kFormStrx2 = 0x26, kFormStrx3 = 0x27,
  kFormStrx4 = 0x28, kFormAddrx1 = 0x29, kFormAddrx2 = 0x2a, kFormAddrx3 = 0x2b, kFormAddrx4 = 0x2c,
};
// Unit types of DWARF 5 unit headers.
enum : uint8_t { kUnitCompile = 1, kUnitPartial = 3, kUnitSkeleton = 4, kUnitSplitCompile = 5 };

// Skips one attribute value of the given form; false for a form this reader
// does not know (the rest of the entry cannot be read then).
bool skip_form(Cursor& c, uint64_t form, int offset_size, int address_size, int version) {
  switch (form) {
    case kFormAddr: c.skip(address_size); return true;
    case kFormBlock2: c.skip(c.u16()); return true;
    case kFormBlock4: c.skip(c.u32()); return true;
    case kFormBlock: case kFormExprloc: c.skip(c.uleb()); return true;
    case kFormBlock1: c.skip(c.u8()); return true;
    case kFormData1: case kFormRef1: case kFormFlag: case kFormStrx1: case kFormAddrx1: c.skip(1); return true;
    case kFormData2: case kFormRef2: case kFormStrx2: case kFormAddrx2: c.skip(2); return true;
    case kFormStrx3: case kFormAddrx3: c.skip(3); return true;
    case kFormData4: case kFormRef4: case kFormRefSup4: case kFormStrx4: case kFormAddrx4: c.skip(4); return true;
    case kFormData8: case kFormRef8: case kFormRefSig8: case kFormRefSup8: c.skip(8); return true;
    case kFormData16: c.skip(16); return true;
    case kFormString: c.cstring(); return true;
    case kFormSdata: c.sleb(); return true;
    case kFormUdata: case kFormRefUdata: case kFormStrx: case kFormAddrx: case kFormLoclistx:
    case kFormRnglistx: c.uleb(); return true;
    case kFormStrp: case kFormSecOffset: case kFormStrpSup: case kFormLineStrp: c.skip(offset_size); return true;
    case kFormRefAddr: c.skip(version <= 2 ? address_size : offset_size); return true;
    case kFormFlagPresent: case kFormImplicitConst: return true;
    case kFormIndirect: {
      const uint64_t actual = c.uleb();
      return actual != kFormIndirect && skip_form(c, actual, offset_size, address_size, version);
    }
    default: return false;
  }
}

// The name of the compile unit whose header is at offset in .debug_info,
// or empty when it cannot be read.
std::string unit_name(Span info, Span abbrev, Span str, Span line_str, uint64_t offset) {
  Cursor c(info, offset > info.size ? info.size + 1 : size_t(offset));
  uint64_t length = c.u32();
  int offset_size = 4;
  if (length == 0xFFFFFFFFu) {
    length = c.u64();
    offset_size = 8;
  }
  if (!c.ok || length > c.size - c.pos) return {};
  const size_t unit_end = c.pos + size_t(length);
  const int version = c.u16();
  uint64_t abbrev_offset = 0;
  int address_size = 8;
  if (version >= 5) {
    const uint8_t unit_type = c.u8();
    address_size = c.u8();
    abbrev_offset = offset_size == 8 ? c.u64() : c.u32();
    if (unit_type == kUnitSkeleton || unit_type == kUnitSplitCompile) c.skip(8);  // unit id
    else if (unit_type != kUnitCompile && unit_type != kUnitPartial) return {};
  } else if (version >= 2) {
    abbrev_offset = offset_size == 8 ? c.u64() : c.u32();
    address_size = c.u8();
  } else {
    return {};
  }
  const uint64_t code = c.uleb();
  if (!c.ok || code == 0) return {};

  // The abbreviation of the unit's first entry.
  Cursor a(abbrev, abbrev_offset > abbrev.size ? abbrev.size + 1 : size_t(abbrev_offset));
  while (a.ok) {
    const uint64_t this_code = a.uleb();
    if (this_code == 0) return {};
    a.uleb();  // tag
    a.u8();    // children
    if (this_code == code) break;
    for (;;) {
      const uint64_t at = a.uleb(), form = a.uleb();
      if (form == kFormImplicitConst) a.sleb();
      if (!a.ok || (at == 0 && form == 0)) break;
    }
  }
  for (;;) {
    const uint64_t at = a.uleb(), form = a.uleb();
    if (form == kFormImplicitConst) a.sleb();
    if (!a.ok || !c.ok || c.pos > unit_end || (at == 0 && form == 0)) return {};
    if (at == kAtName) {
      switch (form) {
        case kFormString: return c.cstring();
        case kFormStrp: return string_at(str, offset_size == 8 ? c.u64() : c.u32());
        case kFormLineStrp: return string_at(line_str, offset_size == 8 ? c.u64() : c.u32());
        default: return {};  // indexed strings need the string-offsets table
      }
    }
    if (!skip_form(c, form, offset_size, address_size, version)) return {};
  }
}

void read_sources(const ElfFile& elf, ProfImage* out) {
  const Span aranges = elf.section(elf.find(".debug_aranges", SHT_PROGBITS));
  const Span info = elf.section(elf.find(".debug_info", SHT_PROGBITS));
  const Span abbrev = elf.section(elf.find(".debug_abbrev", SHT_PROGBITS));
  const Span str = elf.section(elf.find(".debug_str", SHT_PROGBITS));
  const Span line_str = elf.section(elf.find(".debug_line_str", SHT_PROGBITS));
  if (aranges.size == 0 || info.size == 0) return;

  std::unordered_map<uint64_t, uint32_t> unit_sources;  // .debug_info offset -> index
  Cursor c(aranges);
  while (c.ok && c.pos < c.size) {
    const size_t set_start = c.pos;
    uint64_t length = c.u32();
    int offset_size = 4;
    if (length == 0xFFFFFFFFu) {
      length = c.u64();
      offset_size = 8;
    }
    if (!c.ok || length > c.size - c.pos) break;
    const size_t set_end = c.pos + size_t(length);
    c.u16();  // version
    const uint64_t unit = offset_size == 8 ? c.u64() : c.u32();
    const uint8_t address_size = c.u8();
    const uint8_t segment_size = c.u8();
    if (!c.ok || address_size != 8 || segment_size != 0) {
      c = Cursor(aranges, set_end);
      continue;
    }
    // The tuples start at a multiple of twice the address size from the set.
    const size_t tuple_align = 2 * address_size;
    c.skip((tuple_align - (c.pos - set_start) % tuple_align) % tuple_align);

    auto known = unit_sources.find(unit);
    uint32_t source;
    if (known != unit_sources.end()) {
      source = known->second;
    } else {
      std::string name = unit_name(info, abbrev, str, line_str, unit);
      source = uint32_t(out->sources.size());
      out->sources.push_back(std::move(name));
      unit_sources.emplace(unit, source);
    }
    while (c.ok && c.pos + 16 <= set_end) {
      const uint64_t low = c.u64(), len = c.u64();
      if (low == 0 && len == 0) break;
      // Code the linker discarded (a duplicate inline or template copy)
      // keeps its length but has address 0.
      if (low == 0 || len == 0 || low + len < low || out->sources[source].empty()) continue;
      out->ranges.push_back({low, low + len, source});
    }
    c = Cursor(aranges, set_end);
  }
  std::sort(out->ranges.begin(), out->ranges.end(),
            [](const ProfSourceRange& a, const ProfSourceRange& b) { return a.low < b.low; });
}

}  // namespace

bool prof_image_load(const char* path, ProfImage* out, std::string* error) {
  *out = ProfImage{};
  ElfFile elf;
  if (!elf.open(path, error)) return false;
  read_functions(elf, out);
  read_sources(elf, out);
  return true;
}

const ProfFunction* prof_image_function_at(const ProfImage& image, uint64_t address) {
  const auto& fs = image.functions;
  auto it = std::upper_bound(fs.begin(), fs.end(), address,
                             [](uint64_t a, const ProfFunction& f) { return a < f.start; });
  if (it == fs.begin()) return nullptr;
  const ProfFunction& f = *(it - 1);
  if (f.size != 0 ? address - f.start < f.size : it != fs.end()) return &f;
  return nullptr;
}

const std::string* prof_image_source_at(const ProfImage& image, uint64_t address) {
  const auto& rs = image.ranges;
  auto it = std::upper_bound(rs.begin(), rs.end(), address,
                             [](uint64_t a, const ProfSourceRange& r) { return a < r.low; });
  // Ranges of different units do not overlap: only the last range starting
  // at or before the address can hold it.
  if (it == rs.begin()) return nullptr;
  --it;
  return address < it->high ? &image.sources[it->source] : nullptr;
}
