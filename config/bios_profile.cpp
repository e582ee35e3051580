/*
 * Turns one TOML file into a filled BiosProfile and stops with an exception at the first thing it
 * cannot accept. load_bios_config makes the path absolute, looks for the project root from there,
 * parses the file, then goes from the program block to the recompiler block, whose optional lists
 * are copied record by record in file order. The helpers hex and int32 fetch the numbers, and fail
 * raises the messages. Calls share no state: the profile is a local, so a caller never sees a
 * half-filled one.
 */
#include "config/bios_profile.h"

#include <fmt/format.h>

#include <stdexcept>
#include <system_error>

#include <toml.hpp>

#include "config/toml_file.h"

#include "config/bios_rom_name.h"
#include "config/config_values.h"
#include "support/paths.h"

namespace fs = std::filesystem;

namespace VelkarionV4 {

namespace {

using toml::value;

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// The key must hold a TOML string: toml::find throws for a bare number or an absent key, so
// optional keys are tested with contains before this is called.
uint32_t hex(const value& t, const std::string& key, const std::string& label) {
  return static_cast<uint32_t>(parse_hex(toml::find<std::string>(t, key), label));
}

// Goes through uint32_t so that a value written unsigned keeps its bit pattern: 4294967295 becomes
// -1. Bits above the low 32 are dropped.
int32_t int32(const value& t, const std::string& key) {
  return static_cast<int32_t>(static_cast<uint32_t>(toml::find<int64_t>(t, key)));
}

}  // namespace

BiosProfile load_bios_config(const fs::path& given) {
  const fs::path config_path = given.has_root_directory() ? given : fs::absolute(given);
  const std::string path = config_path.string();
  std::error_code ec;
  if (!fs::exists(config_path, ec)) fail(fmt::format("config file not found: {}", path));
  const fs::path root = find_project_root(config_path);

  value doc;
  // Only syntax errors are reworded with the path; other exceptions from the parser pass through
  // as they are.
  try {
    doc = parse_toml_file(path);
  } catch (const toml::syntax_error& e) {
    fail(fmt::format("TOML syntax error in {}: {}", path, e.what()));
  }
  if (doc.contains("runtime")) {
    fail(path +
         ": a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. "
         "Runtime options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is "
         "expressed by [recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, "
         "deliver_event_ret enables the kernel-call HLE tier.)");
  }

  BiosProfile p;
  p.config_path = config_path;
  p.project_root = root;

  // Points into doc rather than copying, so doc has to stay alive and unchanged while t is in use.
  // When both blocks exist, [program] wins.
  const value* prog = nullptr;
  if (doc.contains("program")) {
    prog = &toml::find(doc, "program");
  } else if (doc.contains("game")) {
    prog = &toml::find(doc, "game");
  } else {
    fail(path + ": missing [program] (or [game]) block");
  }
  const value& t = *prog;
  p.name = toml::find<std::string>(t, "name");
  if (t.contains("id")) p.id = toml::find<std::string>(t, "id");
  std::string rom_text;
  if (t.contains("rom")) {
    rom_text = toml::find<std::string>(t, "rom");
  } else if (t.contains("exe")) {
    rom_text = toml::find<std::string>(t, "exe");
  } else {
    fail(path + ": [program] missing 'rom' or 'exe' field");
  }
  // A ROM that is not found is no error here: resolve_bios_rom then hands back the path it was
  // given, and whoever opens the image has to deal with it.
  p.rom_path = resolve_bios_rom(host_resolve(root, fs::path(rom_text)));
  p.load_address = hex(t, "load_address", "program.load_address");
  // An image without its own entry_pc starts at its first byte, the load address.
  p.entry_pc = t.contains("entry_pc") ? hex(t, "entry_pc", "program.entry_pc") : p.load_address;
  p.text_size = hex(t, "text_size", "program.text_size");
  if (t.contains("image")) {
    const value& img = toml::find(t, "image");
    if (img.contains("sha256")) p.sha256 = toml::find<std::string>(img, "sha256");
    if (img.contains("redistributable")) p.redistributable = toml::find<bool>(img, "redistributable");
  }

  if (!doc.contains("recompiler")) fail(path + ": missing [recompiler] block");
  const value& r = toml::find(doc, "recompiler");
  if (!r.contains("seeds")) fail(path + ": [recompiler] missing 'seeds' field");
  p.seeds = host_resolve(root, fs::path(toml::find<std::string>(r, "seeds")));
  p.out_dir = host_resolve(
      root, fs::path(r.contains("out_dir") ? toml::find<std::string>(r, "out_dir") : "generated"));
  if (r.contains("strict")) p.strict = toml::find<bool>(r, "strict");
  // Derived from the name written in the profile, not from rom_path: resolve_bios_rom may have
  // picked a differently spelled file, and the stem must not depend on which one a machine has.
  p.out_stem = r.contains("out_stem") ? toml::find<std::string>(r, "out_stem")
                                      : derive_out_stem(fs::path(rom_text).filename().string());

  if (r.contains("bios_vectors")) {
    for (const value& e : toml::find(r, "bios_vectors").as_array()) {
      BiosVector v;
      v.ram_addr = hex(e, "ram_addr", "bios_vectors.ram_addr");
      v.index_reg = int32(e, "index_reg");
      v.table_rom_addr = hex(e, "table_rom_addr", "bios_vectors.table_rom_addr");
      v.table_count = int32(e, "table_count");
      // Without the key the field stays 0, so 0 cannot be told apart from an address that was not
      // given.
      if (e.contains("table_ram_addr")) {
        v.table_ram_addr = hex(e, "table_ram_addr", "bios_vectors.table_ram_addr");
      }
      p.bios_vectors.push_back(v);
    }
  }
  if (r.contains("bios_aliases")) {
    for (const value& e : toml::find(r, "bios_aliases").as_array()) {
      BiosAlias a;
      a.ram_addr = hex(e, "ram_addr", "bios_aliases.ram_addr");
      a.target_key = hex(e, "target_key", "bios_aliases.target_key");
      p.bios_aliases.push_back(a);
    }
  }
  if (r.contains("address_model")) {
    const value& am = toml::find(r, "address_model");
    // The mask is only checked and not stored. It clears the top three address bits, so 0xBFC00000
    // becomes 0x1FC00000; a profile may leave it out or state exactly this value.
    if (am.contains("normalize_mask") &&
        hex(am, "normalize_mask", "address_model.normalize_mask") != 0x1FFFFFFFu) {
      fail(path + ": address_model.normalize_mask must be 0x1FFFFFFF");
    }
    if (am.contains("copy")) {
      for (const value& e : toml::find(am, "copy").as_array()) {
        BiosAddrCopy cp;
        cp.name = toml::find<std::string>(e, "name");
        cp.rom_lo = hex(e, "rom_lo", "address_model.copy.rom_lo");
        cp.rom_hi = hex(e, "rom_hi", "address_model.copy.rom_hi");
        cp.ram_lo = hex(e, "ram_lo", "address_model.copy.ram_lo");
        cp.runtime_base = hex(e, "runtime_base", "address_model.copy.runtime_base");
        const std::string key = toml::find<std::string>(e, "dispatch_key");
        // dispatch_key is required. "rom" needs no assignment because dispatch_ram starts false;
        // any other spelling is refused instead of being taken as "rom".
        if (key == "ram") {
          cp.dispatch_ram = true;
        } else if (key != "rom") {
          fail(fmt::format(
              "{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'", path,
              cp.name, key));
        }
        if (e.contains("kernel_bless")) cp.kernel_bless = toml::find<bool>(e, "kernel_bless");
        p.address_copies.push_back(std::move(cp));
      }
    }
  }
  if (r.contains("install_slots")) {
    for (const value& e : toml::find(r, "install_slots").as_array()) {
      BiosInstallSlot s;
      s.ram_addr = hex(e, "ram_addr", "install_slots.ram_addr");
      if (e.contains("len")) s.len = hex(e, "len", "install_slots.len");
      // A slot without the key keeps 0, the same as "jalr". The numbers have to agree with the
      // list beside the field in the header.
      if (e.contains("resume")) {
        const std::string resume = toml::find<std::string>(e, "resume");
        if (resume == "jalr") {
          s.resume = 0;
        } else if (resume == "fallthrough") {
          s.resume = 1;
        } else if (resume == "none") {
          s.resume = 2;
        } else {
          fail(fmt::format(
              "{}: install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or \"none\", "
              "got '{}'",
              path, s.ram_addr, resume));
        }
      }
      p.install_slots.push_back(s);
    }
  }
  // Each export is optional by itself, and 0 in the profile means that it was not given.
  if (r.contains("runtime_exports")) {
    const value& x = toml::find(r, "runtime_exports");
    if (x.contains("shell_entry_phys")) {
      p.shell_entry_phys = hex(x, "shell_entry_phys", "runtime_exports.shell_entry_phys");
    }
    if (x.contains("deliver_event_ret")) {
      p.deliver_event_ret = hex(x, "deliver_event_ret", "runtime_exports.deliver_event_ret");
    }
  }
  return p;
}

}  // namespace VelkarionV4
