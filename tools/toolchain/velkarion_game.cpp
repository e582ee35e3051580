// velkarion-game: the recompiler as the overlay compile toolchain calls it.
//
//   velkarion-game overlay <bytes.bin> <load-addr> <out-dir> --entry ADDR... [--pair ID]
//                          [--segment SEG] [--stem NAME] [--c]
//       writes <stem>.cpp (a native overlay library) and <stem>.ranges; with
//       --c the library source is written as C, <stem>.c, for C compilers
//       such as tcc
//   velkarion-game game-id <game.toml>
//       prints the game id and the overlay codegen configuration hash (eight
//       lower-case hex digits), separated by a space, from the runtime's own
//       configuration code, so the cache folders the toolchain writes are
//       the ones the runtime reads.
//
// Exit status 0 on success, 1 with a message on standard error otherwise.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "config/config_hash.h"
#include "config/config_loader.h"
#include "tools/recompiler/recompiler.h"

namespace {

int fail(const std::string& msg) {
  std::fprintf(stderr, "velkarion-game: %s\n", msg.c_str());
  return 1;
}

bool parse_hex(const std::string& s, uint64_t max, uint64_t* out) {
  std::string t = s;
  if (t.rfind("0x", 0) == 0 || t.rfind("0X", 0) == 0) t = t.substr(2);
  if (t.empty() || t.size() > 16) return false;
  uint64_t v = 0;
  for (char c : t) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * 16 + uint64_t(d);
  }
  if (v > max) return false;
  *out = v;
  return true;
}

void replace_all(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

// The overlay library's C++ source as C: C headers, no C++ linkage blocks,
// C casts in place of functional and static casts. Everything else the
// generator writes is already C.
std::string overlay_source_as_c(std::string text) {
  replace_all(&text, "#include <cstdint>\n", "#include <stdbool.h>\n#include <stddef.h>\n#include <stdint.h>\n");
  replace_all(&text, "#include <cstring>\n", "#include <string.h>\n");
  for (size_t at = text.find("extern \"C\" {\n"); at != std::string::npos; at = text.find("extern \"C\" {\n", at)) {
    const size_t close = text.find("\n}\n", at);
    if (close == std::string::npos) break;
    text.erase(close + 1, 2);
    text.erase(at, std::strlen("extern \"C\" {\n"));
  }
  replace_all(&text, "extern \"C\" ", "");
  replace_all(&text, "nullptr", "((void*)0)");
  // The two references the generator writes become pointers.
  replace_all(&text, "void rc_commit(uint32_t& bat) {\n  if (bat != 0) {\n    rc_charge(bat);\n    bat = 0;\n",
              "void rc_commit(uint32_t* bat) {\n  if (*bat != 0) {\n    rc_charge(*bat);\n    *bat = 0;\n");
  replace_all(&text, "rc_commit(bat_)", "rc_commit(&bat_)");
  replace_all(&text, "uint8_t& cd_ = lc_[ctx->absorb_index]; if (cd_) --cd_;",
              "uint8_t* const cd_ = &lc_[ctx->absorb_index]; if (*cd_) --*cd_;");
  text = std::regex_replace(text, std::regex("static_cast<([^<>]*)>\\("), "($1)(");
  // Nested casts share their opening characters, so this runs until no
  // functional cast is left.
  const std::regex functional_cast("(^|[^A-Za-z0-9_])(u?int(8|16|32|64)_t)\\(");
  for (std::string prev; prev != text;) {
    prev = text;
    text = std::regex_replace(text, functional_cast, "$1($2)(");
  }
  return text;
}

int overlay_mode(const std::vector<std::string>& args) {
  if (args.size() < 3) return fail("overlay needs <bytes.bin> <load-addr> <out-dir>");
  recomp::OverlayOptions o;
  uint64_t v = 0;
  if (!parse_hex(args[1], 0xFFFFFFFFu, &v)) return fail("bad load address '" + args[1] + "'");
  o.load_address = uint32_t(v);
  bool as_c = false;
  for (size_t i = 3; i < args.size(); ++i) {
    if (args[i] == "--c") {
      as_c = true;
      continue;
    }
    if (i + 1 >= args.size()) return fail(args[i] + " needs a value");
    const std::string& val = args[i + 1];
    if (args[i] == "--entry") {
      if (!parse_hex(val, 0xFFFFFFFFu, &v)) return fail("bad entry '" + val + "'");
      o.entries.push_back(uint32_t(v));
    } else if (args[i] == "--pair") {
      if (!parse_hex(val, ~0ull, &v)) return fail("bad pair id '" + val + "'");
      o.has_pair_id = true;
      o.pair_id = v;
    } else if (args[i] == "--segment") {
      if (!parse_hex(val, 0xFFFFFFFFu, &v)) return fail("bad segment '" + val + "'");
      o.segment = uint32_t(v);
    } else if (args[i] == "--stem") {
      o.stem = val;
    } else {
      return fail("unknown option " + args[i]);
    }
    ++i;
  }
  if (o.stem.empty() || o.stem.find('/') != std::string::npos || o.stem == "..") {
    return fail("bad stem '" + o.stem + "'");
  }
  std::ifstream in(args[0], std::ios::binary);
  if (!in) return fail("cannot open " + args[0] + ": " + std::strerror(errno));
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  recomp::FileSet files;
  std::string error;
  if (!recomp::generate_overlay(bytes, o, &files, &error)) return fail(args[0] + ": " + error);
  if (as_c) {
    recomp::FileSet c_files;
    for (auto& [name, text] : files) {
      const bool source = name.size() > 4 && name.compare(name.size() - 4, 4, ".cpp") == 0;
      if (source) c_files[name.substr(0, name.size() - 4) + ".c"] = overlay_source_as_c(text);
      else c_files[name] = text;
    }
    files.swap(c_files);
  }
  for (const auto& [name, text] : files) {
    const std::filesystem::path path = std::filesystem::path(args[2]) / name;
    const std::string tmp = path.string() + ".tmp";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
    out.close();
    if (!out) return fail("cannot write " + tmp);
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) return fail("cannot rename " + tmp + ": " + ec.message());
  }
  return 0;
}

int game_id_mode(const std::vector<std::string>& args) {
  if (args.size() != 1) return fail("game-id needs <game.toml>");
  try {
    const VelkarionV4::GameConfig game = VelkarionV4::load_game_config(args[0]);
    std::printf("%s %08x\n", game.id.c_str(), VelkarionV4::overlay_codegen_config_hash(game));
    return 0;
  } catch (const std::exception& e) {
    return fail(args[0] + ": " + e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: velkarion-game overlay ... | game-id <game.toml>");
  const std::string mode = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (mode == "overlay") return overlay_mode(args);
  if (mode == "game-id") return game_id_mode(args);
  return fail("unknown mode " + mode);
}
