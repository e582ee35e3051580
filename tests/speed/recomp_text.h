// The recompiler's output for a small hand-assembled program, read as text
// by the tests of what it writes (fast bodies, warm copies).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/recompiler/recompiler.h"

namespace recomp_text {

// A PS-X EXE loading `words` at `load` and entering there.
inline std::vector<uint8_t> make_exe(uint32_t load, const std::vector<uint32_t>& words) {
  std::vector<uint8_t> exe(0x800, 0);
  std::memcpy(exe.data(), "PS-X EXE", 8);
  auto put = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) exe[off + i] = uint8_t(v >> (8 * i));
  };
  put(0x10, load);
  put(0x18, load);
  put(0x1C, uint32_t(words.size() * 4));
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) exe.push_back(uint8_t(w >> (8 * i)));
  }
  return exe;
}

// game_code.cpp as the recompiler writes it for `words` at 0x80010000.
inline std::string game_code(const std::vector<uint32_t>& words) {
  recomp::PsxExe exe;
  std::string error;
  EXPECT_TRUE(recomp::parse_psx_exe(make_exe(0x80010000u, words), &exe, &error)) << error;
  recomp::FileSet files;
  EXPECT_TRUE(recomp::generate_game(exe, {}, &files, &error)) << error;
  return files["game_code.cpp"];
}

// The text of one labelled part: from the first "  <label>:" to the next
// "G_" label or the end of the function it is in. (A warm copy's label
// first appears in the function its stay is written as, before the guest
// function that calls it under the same label.)
// A warm stay leaves its function by a way number ("{ k_ = N; goto O_; }")
// that the guest function's call under the same label takes in a switch:
// the part reads each such way as the jump the call makes for it.
inline std::string part(const std::string& code, const std::string& label) {
  const size_t at = code.find("  " + label + ":\n");
  if (at == std::string::npos) return "";
  const size_t end = std::min(code.find("\n  G_", at + 1), code.find("\n}\n", at + 1));
  std::string text = code.substr(at, end == std::string::npos ? std::string::npos : end - at);
  const size_t call = code.find("  " + label + ": {\n");
  if (call == std::string::npos) return text;
  const size_t sw = code.find("    switch (k_) {\n", call);
  const size_t sw_end = code.find("\n    }\n", sw);
  if (sw == std::string::npos || sw_end == std::string::npos) return text;
  const std::string cases = code.substr(sw, sw_end - sw);
  for (size_t c = cases.find("      case "); c != std::string::npos; c = cases.find("      case ", c + 1)) {
    const size_t colon = cases.find(": ", c), eol = cases.find('\n', c);
    const std::string n = cases.substr(c + 11, colon - c - 11);
    const std::string to = cases.substr(colon + 2, (eol == std::string::npos ? cases.size() : eol) - colon - 2);
    const std::string way = "{ k_ = " + n + "; goto O_; }";
    for (size_t w = text.find(way); w != std::string::npos; w = text.find(way, w + to.size())) {
      text.replace(w, way.size(), to);
    }
  }
  return text;
}

inline bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

}  // namespace recomp_text
