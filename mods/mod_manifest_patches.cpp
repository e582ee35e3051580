// The manifest's [[patch]] table: guarded writes with literal, option-valued
// (replace_from) or sparse (fields) replacement bytes, and where they may sit.
#include <string>
#include <vector>

#include "mods/mod_manifest_internal.h"
#include "mods/mod_options.h"
#include "mods/mod_text.h"

namespace VelkarionV4::manifest {

namespace {

// Reads each patch as a guard, the bytes expected at a place, plus one of three forms of
// replacement, and rejects patches that could write outside that guard. read_patches fixes the
// target and guard first, because the replacement readers measure offsets against the guard and
// look at its bytes. Placement is checked afterwards on the guard alone, which suffices since each
// form stays within it. Option-driven values are tested against the option's whole range, so
// options must have been read before.
constexpr uint64_t kRawSector = 2352;
constexpr uint64_t kUserSector = 2048;

// For the MIPS pair this is the span of both instructions, not the number of bytes that change.
uint64_t encoding_width(ModValueEncoding e) {
  switch (e) {
    case ModValueEncoding::u8:
      return 1;
    case ModValueEncoding::u16le:
      return 2;
    case ModValueEncoding::u32le:
      return 4;
    case ModValueEncoding::mips_lui_ori_u32:
      return 8;
  }
  return 0;
}

// The default case takes in u32le and the MIPS pair, which both carry a full 32-bit value.
int64_t encoding_max(ModValueEncoding e) {
  switch (e) {
    case ModValueEncoding::u8:
      return 255;
    case ModValueEncoding::u16le:
      return 65535;
    default:
      return 4294967295;
  }
}

// The option's range moved by the addend lies in the encoding's range.
bool range_fits(const ModOption& o, int64_t addend, ModValueEncoding e) {
  int64_t lo = 0;
  int64_t hi = 0;
  // The builtin returns true on overflow, which counts as not fitting. Testing the two ends is
  // enough, since the addend moves all values equally. A range of 0 to 200 with addend 100 becomes
  // 100 to 300: too big for u8, fine for u16le.
  if (__builtin_add_overflow(o.min, addend, &lo) || __builtin_add_overflow(o.max, addend, &hi)) return false;
  return lo >= 0 && hi <= encoding_max(e);
}

// offset..offset+width lies inside a guard of length guard_len.
bool inside_guard(int64_t offset, uint64_t width, uint64_t guard_len) {
  // The first test keeps the subtraction from wrapping. In an 8-byte guard, offset 6 leaves 2
  // bytes, so a width of 2 fits and 4 doesn't. A negative offset turns into a huge unsigned number
  // and fails.
  return uint64_t(offset) <= guard_len && guard_len - uint64_t(offset) >= width;
}

// Eight guard bytes holding LUI rt, imm followed by ORI rt, rt, imm (two
// little-endian words): the pair that loads one 32-bit constant.
bool linked_lui_ori(const uint8_t* g) {
  // The caller must supply eight readable bytes. For 34 12 04 3C 78 56 84 34 the target register
  // is 4.
  const uint32_t lui_rt = g[2] & 0x1F;
  // 0x3C is the LUI opcode with the upper source bits clear, and the shift tests the remaining
  // source bits. Register 0 is refused because it can't hold a value.
  if (g[3] != 0x3C || (g[2] >> 5) != 0 || lui_rt == 0) return false;
  const uint32_t ori = uint32_t(g[4]) | uint32_t(g[5]) << 8 | uint32_t(g[6]) << 16 | uint32_t(g[7]) << 24;
  // The ORI opcode fills the top six bits, and the two bits below belong to the source register,
  // hence the range of four values.
  if (g[7] < 0x34 || g[7] > 0x37) return false;
  // Source and target must both be the LUI register. In the example the second word is 0x34845678,
  // whose two register fields are both 4.
  return ((ori >> 21) & 0x1F) == lui_rt && ((ori >> 16) & 0x1F) == lui_rt;
}

// A half-open stretch of bytes counted from the start of the guard, used to find fields that
// overlap.
struct Range {
  uint64_t start;
  uint64_t length;
};

// Needs the patch's feature, target, address and guard to be set already. It stores where the
// value comes from and how to encode it, but computes no bytes, as the option's value is not known
// here.
void read_replace_from(const Reader& r, const toml::value& e, ModPatch& p) {
  const ModPackage& out = r.out;
  if (out.format_version < 2) reject("replace_from requires format_version 2");
  const toml::value& rf = toml::find(e, "replace_from");
  entry_table(rf);
  reject_unknown_keys(rf, {"option", "encoding", "offset", "addend", "omit_when_default"},
                      "replace_from has unknown field: ");
  p.replace_from_option = required_string(rf, "option");
  const std::string encoding = required_string(rf, "encoding");
  p.replace_from_offset = lenient_int(rf, "offset", 0);
  if (p.replace_from_offset < 0) reject("replace_from offset must not be negative");
  p.replace_from_addend = lenient_int(rf, "addend", 0);
  p.omit_when_default = lenient_bool(rf, "omit_when_default", false);
  // Fills the encoding that the MIPS test, the width and the range check below depend on.
  if (!parse_value_encoding(encoding, p.replace_from_encoding)) reject("replace_from encoding is unsupported");
  const bool mips = p.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32;
  if ((mips || p.omit_when_default) && out.format_version < 3) {
    reject("typed MIPS encodings and omit_when_default require format_version 3");
  }
  const ModOption* o = integer_option(out, p.feature, p.replace_from_option);
  if (o == nullptr) reject("replace_from must reference a same-feature integer option");
  if (!inside_guard(p.replace_from_offset, encoding_width(p.replace_from_encoding), p.expected.size())) {
    reject("replace_from value exceeds expected byte range");
  }
  if (!range_fits(*o, p.replace_from_addend, p.replace_from_encoding)) {
    reject("replace_from option range/addend does not fit encoding");
  }
  if (mips) {
    // The length test must come before linked_lui_ori, which reads eight bytes without checking.
    // Address and length together make the guard exactly one word-aligned instruction pair.
    if (p.target != ModPatchTarget::main_exe || p.expected.size() != 8 || p.replace_from_offset != 0 ||
        p.replace_from_addend != 0 || p.address % 4 != 0) {
      reject(
          "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
          "without an addend");
    }
    if (!linked_lui_ori(p.expected.data())) reject("typed MIPS encoding guard is not a linked LUI/ORI register pair");
  }
}

// Builds a patch that changes only parts of its guard. Each field is checked by itself and then
// against the ranges of earlier fields, so the result doesn't depend on the order in which fields
// are written.
void read_fields(const Reader& r, const toml::value& e, ModPatch& p) {
  const ModPackage& out = r.out;
  if (out.format_version < 4) reject("sparse patch fields require format_version 4");
  const toml::array& fields = toml::find(e, "fields").as_array();
  if (fields.empty()) reject("sparse patch fields must not be empty");
  const uint64_t guard_len = p.expected.size();
  std::vector<Range> written;
  for (const toml::value& fv : fields) {
    entry_table(fv);
    reject_unknown_keys(fv, {"offset", "replace", "option", "encoding", "addend"},
                        "sparse patch field has unknown field: ");
    ModPatchField f;
    f.offset = lenient_int(fv, "offset", 0);
    if (f.offset < 0) reject("sparse patch field offset must not be negative");
    const bool literal = fv.contains("replace");
    const bool dynamic = fv.contains("option") || fv.contains("encoding") || fv.contains("addend");
    // Equal flags mean neither form or both. Any one of the three option keys counts as dynamic,
    // so a literal replace with a stray addend is rejected.
    if (literal == dynamic) reject("sparse patch field requires exactly one of literal replace or option encoding");

    uint64_t width = 0;
    std::vector<Range> ranges;
    if (literal) {
      if (!parse_hex_bytes(required_string(fv, "replace"), f.replace) || f.replace.empty()) {
        reject("sparse patch literal field must be non-empty hex");
      }
      width = f.replace.size();
      ranges.push_back({uint64_t(f.offset), width});
    } else {
      // Still needed, because an addend alone is enough to get into this branch.
      if (!fv.contains("option") || !fv.contains("encoding")) reject("sparse dynamic field requires option and encoding");
      f.option = required_string(fv, "option");
      if (!parse_value_encoding(required_string(fv, "encoding"), f.encoding)) {
        reject("sparse dynamic field encoding is unsupported");
      }
      f.addend = lenient_int(fv, "addend", 0);
      const ModOption* o = integer_option(out, p.feature, f.option);
      if (o == nullptr) reject("sparse dynamic field must reference a same-feature integer option");
      if (!range_fits(*o, f.addend, f.encoding)) reject("sparse dynamic field option range/addend does not fit encoding");
      width = encoding_width(f.encoding);
      if (f.encoding == ModValueEncoding::mips_lui_ori_u32) {
        // inside_guard has to precede linked_lui_ori in this chain, or the pointer could run past
        // the guard's end. Alignment is tested on address plus offset, as the pair may start
        // anywhere in a larger guard.
        if (f.addend != 0 || p.target != ModPatchTarget::main_exe ||
            (uint64_t(p.address) + uint64_t(f.offset)) % 4 != 0 || !inside_guard(f.offset, 8, guard_len) ||
            !linked_lui_ori(p.expected.data() + f.offset)) {
          reject("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
        }
        // Only the low two bytes of each little-endian word hold the immediate, so a field at
        // offset 0 claims bytes 0 to 1 and 4 to 5. Opcodes and registers are not claimed.
        ranges.push_back({uint64_t(f.offset), 2});
        ranges.push_back({uint64_t(f.offset) + 4, 2});
      } else {
        ranges.push_back({uint64_t(f.offset), width});
      }
    }
    // Comes before the overlap test so that start plus length can't wrap there.
    if (!inside_guard(f.offset, width, guard_len)) reject("sparse patch field exceeds expected guard");
    for (const Range& a : ranges) {
      for (const Range& b : written) {
        // Ranges that merely touch are allowed: bytes 0 to 3 and a field starting at 4 don't
        // overlap, but one starting at 3 does.
        if (a.start < b.start + b.length && b.start < a.start + a.length) reject("sparse patch fields overlap");
      }
    }
    // Added after the comparison, so a field is not compared with itself.
    written.insert(written.end(), ranges.begin(), ranges.end());
    p.fields.push_back(std::move(f));
  }
}

// Where the guard sits: inside one disc sector with a 32-bit sector
// number, or inside the 32-bit guest address space.
void check_placement(const ModPatch& p) {
  const uint64_t len = p.expected.size();
  const uint64_t at = uint64_t(p.address);
  if (p.target == ModPatchTarget::main_exe) {
    // The first test guarantees that the subtraction can't wrap. At address 4294967292 four bytes
    // remain, so a guard of 4 passes and one of 5 fails.
    if (at >= (uint64_t(1) << 32) || len > (uint64_t(1) << 32) - at) {
      reject("main_exe patch exceeds 32-bit guest address space");
    }
    return;
  }
  const uint64_t sector = p.target == ModPatchTarget::disc_raw ? kRawSector : kUserSector;
  // The remainder is the position within the sector. On disc_user, offset 2040 leaves 8 bytes, so
  // a guard of 8 fits and 9 would cross.
  if (len > sector - at % sector) reject("disc patch may not cross a sector boundary");
  if (at / sector > 4294967295u) reject("disc patch LBA exceeds runtime index range");
}

// Adds a comparison with an integer option to the patch. Since the option's bounds and step were
// checked when it was read, step is at least 1 and the modulo below is defined.
void read_when_integer(const Reader& r, const toml::value& e, ModPatch& p) {
  const ModPackage& out = r.out;
  if (out.format_version < 4) reject("when_integer requires format_version 4");
  const toml::value& w = toml::find(e, "when_integer");
  entry_table(w);
  reject_unknown_keys(w, {"option", "op", "value"}, "when_integer has unknown field: ");
  p.when_integer_option = required_string(w, "option");
  if (!parse_integer_predicate_op(required_string(w, "op"), p.when_integer_op)) {
    reject("when_integer op must be eq, ne, lt, le, gt, or ge");
  }
  p.when_integer_value = required_int(w, "value");
  p.has_when_integer = true;
  const ModOption* o = integer_option(out, p.feature, p.when_integer_option);
  if (o == nullptr) reject("when_integer must reference a same-feature integer option");
  if (p.when_integer_value < o->min || p.when_integer_value > o->max) reject("when_integer value is outside option bounds");
  const bool equality = p.when_integer_op == ModIntegerPredicateOp::eq || p.when_integer_op == ModIntegerPredicateOp::ne;
  // Only eq and ne need a value the option can take, while an ordering may use one between steps.
  // With min 0 and step 5, eq 7 is rejected and lt 7 is accepted.
  if (equality && (uint64_t(p.when_integer_value) - uint64_t(o->min)) % uint64_t(o->step) != 0) {
    reject("when_integer equality value is not selectable");
  }
}

}  // namespace

void read_patches(Reader& r) {
  ModPackage& out = r.out;
  const toml::array* patches = table_array(r.doc, "patch");
  if (patches == nullptr) return;
  int64_t position = 0;
  for (const toml::value& e : *patches) {
    entry_table(e);
    ModPatch p;
    p.feature = owning_feature(r, e);
    if (find_feature(out, p.feature) == nullptr) reject("patch references unknown feature");

    const std::string target = required_string(e, "target");
    if (target == "main_exe") {
      p.target = ModPatchTarget::main_exe;
      p.address = required_int(e, "address");
      if (p.address < 0) reject("patch address is negative");
    } else if (target == "disc_raw" || target == "disc" || target == "disc_user") {
      // "disc" is accepted as another spelling of disc_raw, though the rejection message doesn't
      // list it.
      p.target = target == "disc_user" ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
      // Disc patches give their place under "offset" and main_exe patches under "address"; both
      // end up in p.address, and the target tells which space it counts in.
      p.address = required_int(e, "offset");
      if (p.address < 0) reject("patch offset is negative");
    } else {
      reject("patch target must be main_exe, disc_raw, or disc_user");
    }

    if (!parse_hex_bytes(required_string(e, "expected"), p.expected) || p.expected.empty()) {
      reject("patch expected must be non-empty hex");
    }
    const int forms = int(e.contains("replace")) + int(e.contains("replace_from")) + int(e.contains("fields"));
    if (forms != 1) reject("patch requires exactly one of replace, replace_from, or fields");
    if (e.contains("replace")) {
      // The guard is known to be non-empty, so equal length also rules out an empty replacement.
      if (!parse_hex_bytes(required_string(e, "replace"), p.replace) || p.replace.size() != p.expected.size()) {
        reject("patch expected/replace must be equal-length non-empty hex");
      }
    } else if (e.contains("replace_from")) {
      read_replace_from(r, e, p);
    } else {
      read_fields(r, e, p);
    }
    check_placement(p);

    // An absent order, or one that is not an integer, falls back to the entry's position in the
    // file.
    p.order = lenient_int(e, "order", position);
    read_conditions(e, out.options, p.feature, p.conditions, "patch");
    // The first condition is also copied to the single-condition fields; conditions keeps the full
    // set.
    if (!p.conditions.empty()) {
      p.when_option = p.conditions.begin()->first;
      p.when_value = p.conditions.begin()->second;
    }
    if (e.contains("when_integer")) read_when_integer(r, e, p);
    out.patches.push_back(std::move(p));
    ++position;
  }
}

}  // namespace VelkarionV4::manifest
