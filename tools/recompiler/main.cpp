// velk-recompiler: writes the compiled-function form of a guest program.
//
//   velk-recompiler game <in.exe> <out-dir> [--entry ADDR]... [--no-empty-bios]
//                        [--no-empty-overlays] [--no-data-scan] [--mod-function ADDR]...
//                        [--mod-instruction ADDR]... [--parts N]
//   velk-recompiler bios <rom.bin> <out-dir> --entry ADDR... [--kernel RAMLO:RAMHI:ROMOFF]
//                        [--kernel-segment SEG] [--shell PHYS:SIZE:ROMOFF] [--patch LO:HI]...
//                        [--deliver-event-ret ADDR] [--id NAME] [--no-empty-game] [--empty-overlays]
//                        [--parts N] [--module]
//   velk-recompiler static-overlays <out-dir> --version FILE:LOAD:ID1:ID2:ENTRY[,ENTRY...]...
//   velk-recompiler overlay <bytes.bin> <load-addr> <out-dir> --entry ADDR... [--pair ID]
//                        [--segment SEG] [--stem NAME]
//   velk-recompiler empty <out-dir>
//
// Files are written to a temporary name and renamed, so a failed run never
// leaves a half-written unit behind for the build to pick up.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/recompiler/recompiler.h"

namespace {

// Every failure in this tool ends here with exit status 1, usage mistakes included. The noreturn
// mark matters to callers such as parse_hex, whose last else branch leaves a local unset and
// relies on control not coming back.
[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "velk-recompiler: %s\n", msg.c_str());
  std::exit(1);
}

// Reads hexadecimal whether or not the 0x prefix is there, so "100" means 256. The limit of 16
// digits, leading zeros included, keeps the accumulation below from overflowing 64 bits. An empty
// string or a bare "0x" ends the run; what names the value in the message.
uint64_t parse_hex(const std::string& s, const char* what) {
  std::string t = s;
  if (t.rfind("0x", 0) == 0 || t.rfind("0X", 0) == 0) t = t.substr(2);
  if (t.empty() || t.size() > 16) die(std::string("bad ") + what + ": '" + s + "'");
  uint64_t v = 0;
  for (char c : t) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else die(std::string("bad ") + what + ": '" + s + "'");
    // For "1F" the value goes 0, 1, then 1 * 16 + 15 = 31.
    v = v * 16 + uint64_t(d);
  }
  return v;
}

// The 64-bit parse comes first so that a value that is too wide is reported and not truncated:
// "100000000" parses as 2^32 and is refused.
uint32_t parse_u32(const std::string& s, const char* what) {
  const uint64_t v = parse_hex(s, what);
  if (v > 0xFFFFFFFFu) die(std::string(what) + " out of range: '" + s + "'");
  return uint32_t(v);
}

// Splits hexadecimal fields at ':' and insists on exactly n of them, so callers may index the
// result up to n - 1 without a check. An empty field, as in "500::10000" or after a trailing
// colon, already fails in parse_u32.
std::vector<uint32_t> split_u32(const std::string& s, size_t n, const char* what) {
  std::vector<uint32_t> out;
  size_t pos = 0;
  while (true) {
    const size_t c = s.find(':', pos);
    out.push_back(parse_u32(s.substr(pos, c == std::string::npos ? std::string::npos : c - pos), what));
    if (c == std::string::npos) break;
    pos = c + 1;
  }
  if (out.size() != n) die(std::string("bad ") + what + ": '" + s + "'");
  return out;
}

// Returns the whole file as raw bytes. An empty file is not an error at this point; the generators
// judge the size themselves.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot open " + path + ": " + std::strerror(errno));
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) die("cannot read " + path);
  return bytes;
}

// Writes every file; an unchanged file is left alone so the build does not
// recompile it.
void write_files(const std::string& dir, const recomp::FileSet& files) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // An existing directory leaves ec clear, so only a real failure stops here.
  if (ec) die("cannot create " + dir + ": " + ec.message());
  for (const auto& [name, text] : files) {
    const std::filesystem::path path = std::filesystem::path(dir) / name;
    {
      // The inner scope closes the old file before the rename below replaces it. A file that does
      // not exist yet fails to open and goes straight on to be written.
      std::ifstream old(path, std::ios::binary);
      if (old) {
        std::string cur((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
        if (cur == text) continue;
      }
    }
    // The temporary file sits beside its target, so the rename stays within one directory and
    // replaces the old file in a single step.
    const std::filesystem::path tmp = path.string() + ".tmp";
    {
      std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
      o.write(text.data(), std::streamsize(text.size()));
      // Flushing before the test brings buffered write errors to light; the same test also catches
      // a failed open.
      o.flush();
      if (!o) die("cannot write " + tmp.string());
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) die("cannot rename " + tmp.string() + ": " + ec.message());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2 || (args.size() < 3 && args[0] != "static-overlays" && args[0] != "empty")) {
    die("usage: velk-recompiler game <in.exe> <out-dir> [options] | bios <rom.bin> <out-dir> --entry ADDR... "
        "| overlay <bytes.bin> <load-addr> <out-dir> --entry ADDR... | empty <out-dir>");
  }
  const std::string mode = args[0];
  recomp::FileSet files;
  std::string error;
  // Steps i onto the option's value and returns it, so the calling loop's own increment then moves
  // past the value. The reference stays valid because args is not changed after it is built.
  auto opt_value = [&](size_t& i) -> const std::string& {
    if (i + 1 >= args.size()) die("option " + args[i] + " needs a value");
    return args[++i];
  };
  if (mode == "empty") {
    if (args.size() != 2) die("usage: velk-recompiler empty <out-dir>");
    recomp::generate_empty(&files);
    write_files(args[1], files);
  } else if (mode == "game") {
    // Generation fills files in memory and write_files runs only once it has succeeded, so
    // rejected input leaves the output directory untouched. The other modes follow the same order.
    recomp::GameOptions o;
    for (size_t i = 3; i < args.size(); ++i) {
      if (args[i] == "--entry") o.extra_entries.push_back(parse_u32(opt_value(i), "entry"));
      else if (args[i] == "--no-empty-bios") o.standalone = false;
      else if (args[i] == "--no-empty-overlays") o.empty_overlays = false;
      else if (args[i] == "--no-data-scan") o.scan_data_pointers = false;
      else if (args[i] == "--mod-function") o.mods.function_entries.push_back(parse_u32(opt_value(i), "address"));
      else if (args[i] == "--mod-instruction") o.mods.instructions.push_back(parse_u32(opt_value(i), "address"));
      else if (args[i] == "--parts") {
        // Unlike the addresses, this count is decimal. Text that is not a number yields 0 and
        // fails the range test.
        o.parts = uint32_t(std::strtoul(opt_value(i).c_str(), nullptr, 10));
        if (o.parts < 1 || o.parts > 64) die("--parts takes 1 to 64");
      } else die("unknown option " + args[i]);
    }
    recomp::PsxExe exe;
    if (!recomp::parse_psx_exe(read_file(args[1]), &exe, &error)) die(args[1] + ": " + error);
    if (!recomp::generate_game(exe, o, &files, &error)) die(args[1] + ": " + error);
    write_files(args[2], files);
  } else if (mode == "bios") {
    recomp::BiosOptions o;
    for (size_t i = 3; i < args.size(); ++i) {
      if (args[i] == "--entry") {
        o.entries.push_back(parse_u32(opt_value(i), "entry"));
      } else if (args[i] == "--kernel") {
        // The window is a RAM start, an exclusive RAM end and a ROM offset: 500:1500:10000 says
        // that RAM 0x500 to 0x14FF is decoded from ROM offsets 0x10000 to 0x10FFF.
        const auto v = split_u32(opt_value(i), 3, "kernel window");
        o.kernel_ram_lo = v[0];
        o.kernel_ram_hi = v[1];
        o.kernel_rom_off = v[2];
      } else if (args[i] == "--kernel-segment") {
        o.kernel_segment = parse_u32(opt_value(i), "segment");
      } else if (args[i] == "--shell") {
        // Here the second field is a size, not an end address as in the kernel window.
        const auto v = split_u32(opt_value(i), 3, "shell window");
        o.shell_phys = v[0];
        o.shell_size = v[1];
        o.shell_rom_off = v[2];
      } else if (args[i] == "--patch") {
        const auto v = split_u32(opt_value(i), 2, "patch range");
        o.patch_ranges.emplace_back(v[0], v[1]);
      } else if (args[i] == "--deliver-event-ret") {
        o.deliver_event_ret = parse_u32(opt_value(i), "address");
      } else if (args[i] == "--id") {
        o.image_id = opt_value(i);
      } else if (args[i] == "--no-empty-game") {
        // This drops the empty overlay tables along with the empty game tables; --empty-overlays
        // brings the former back.
        o.standalone = false;
      } else if (args[i] == "--empty-overlays") {
        o.empty_overlays = true;
      } else if (args[i] == "--parts") {
        o.parts = uint32_t(std::strtoul(opt_value(i).c_str(), nullptr, 10));
        if (o.parts < 1 || o.parts > 64) die("--parts takes 1 to 64");
      } else if (args[i] == "--module") {
        o.module = true;
      } else {
        die("unknown option " + args[i]);
      }
    }
    if (!recomp::generate_bios(read_file(args[1]), o, &files, &error)) die(args[1] + ": " + error);
    write_files(args[2], files);
  } else if (mode == "static-overlays") {
    std::vector<recomp::StaticOverlayVersion> versions;
    for (size_t i = 2; i < args.size(); ++i) {
      if (args[i] != "--version") die("unknown option " + args[i]);
      const std::string& spec = opt_value(i);
      // FILE:LOAD:ID1:ID2:ENTRY[,ENTRY...]; the file name may not hold ':'.
      const size_t c1 = spec.find(':');
      // For "ov.bin:80010000:1:2:80010100,80010200" the first colon ends the file name and the
      // last one starts the entry list. What lies between, "80010000:1:2", must split into exactly
      // three numbers, so a missing or extra field is refused.
      if (c1 == std::string::npos) die("bad version '" + spec + "'");
      const std::string rest = spec.substr(c1 + 1);
      const size_t c4 = rest.rfind(':');
      if (c4 == std::string::npos) die("bad version '" + spec + "'");
      const auto nums = split_u32(rest.substr(0, c4), 3, "version");
      recomp::StaticOverlayVersion v;
      v.bytes = read_file(spec.substr(0, c1));
      v.load_address = nums[0];
      v.id1 = nums[1];
      v.id2 = nums[2];
      std::string list = rest.substr(c4 + 1);
      size_t pos = 0;
      while (true) {
        const size_t comma = list.find(',', pos);
        // An empty item, such as one left by a trailing comma, fails in parse_u32.
        v.entries.push_back(parse_u32(list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos), "entry"));
        if (comma == std::string::npos) break;
        pos = comma + 1;
      }
      versions.push_back(std::move(v));
    }
    if (versions.empty()) die("static-overlays needs at least one --version");
    if (!recomp::generate_static_overlays(versions, &files, &error)) die(error);
    write_files(args[1], files);
  } else if (mode == "overlay") {
    // The common check at the top lets three arguments through, but this mode reads args[3] as its
    // output directory.
    if (args.size() < 4) die("overlay needs <bytes.bin> <load-addr> <out-dir>");
    recomp::OverlayOptions o;
    o.load_address = parse_u32(args[2], "load address");
    for (size_t i = 4; i < args.size(); ++i) {
      if (args[i] == "--entry") o.entries.push_back(parse_u32(opt_value(i), "entry"));
      else if (args[i] == "--pair") {
        // The flag is kept apart from the value so that a pair id of 0 still counts as given. The
        // id is 64 bits wide, hence parse_hex directly.
        o.has_pair_id = true;
        o.pair_id = parse_hex(opt_value(i), "pair id");
      } else if (args[i] == "--segment") o.segment = parse_u32(opt_value(i), "segment");
      else if (args[i] == "--stem") o.stem = opt_value(i);
      else die("unknown option " + args[i]);
    }
    // The stem becomes the names of the .cpp and .ranges files, so it must be non-empty and must
    // not lead into another directory.
    if (o.stem.empty() || o.stem.find('/') != std::string::npos) die("bad stem '" + o.stem + "'");
    if (!recomp::generate_overlay(read_file(args[1]), o, &files, &error)) die(args[1] + ": " + error);
    write_files(args[3], files);
  } else {
    die("unknown mode " + mode);
  }
  return 0;
}
