// Addresses the compiled code hands to the interpreter (a jump or branch
// whose delay slot holds another one) carry no dispatch row: a row there
// would resume its function only to leave at the same address again, and
// the dispatcher would loop on it for ever instead of letting the
// interpreter run the pair. Words that raise an exception at decode are
// compiled: they raise it in line and keep their rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/recompiler/recompiler.h"

namespace {

std::vector<uint8_t> make_exe(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> exe(0x800, 0);
  std::memcpy(exe.data(), "PS-X EXE", 8);
  auto put = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) exe[off + i] = uint8_t(v >> (8 * i));
  };
  put(0x10, 0x80010000u);
  put(0x18, 0x80010000u);
  put(0x1C, uint32_t(words.size() * 4));
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) exe.push_back(uint8_t(w >> (8 * i)));
  }
  return exe;
}

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

struct Case {
  const char* name;
  std::vector<uint32_t> words;
  std::vector<const char*> rows;  // the rows the table holds
  const char* left_out;           // the handed-over address, without a row
  const char* index;              // the dispatch index
};

TEST(GameFlavour, AddressesLeftToTheInterpreterHaveNoDispatchRow) {
  const Case cases[] = {
      // jal 80010010 / nop / j 80010018 with b in its delay slot (the
      // call's return point); 80010010: jr ra / nop; 80010018: jr ra / nop.
      {"call return at a jump with a branch in its delay slot",
       {0x0C004004u, 0, 0x08004006u, 0x10000001u, 0x03E00008u, 0, 0x03E00008u, 0},
       {"{0x80010000u, 0x00000000u, 0u, 1u, func_80010000}", "{0x80010010u, 0x00000000u, 1u, 1u, func_80010010}"},
       "0x80010008u",
       "1,0,0,0,2,0,0,0"},
      // jal 80010010 / nop / jr ra / nop; 80010010: j 80010018 with b in
      // its delay slot / jr ra / nop.
      {"function entry at a jump with a branch in its delay slot",
       {0x0C004004u, 0, 0x03E00008u, 0, 0x08004006u, 0x10000001u, 0x03E00008u, 0},
       {"{0x80010000u, 0x00000000u, 0u, 1u, func_80010000}", "{0x80010008u, 0x80010008u, 0u, 1u, func_80010000}"},
       "0x80010010u",
       "1,0,2,0,0,0,0,0"},
      // beq a0,zero,80010010 / nop / jr ra / nop; 80010010: b 80010018
      // with b in its delay slot / jr ra / nop.
      {"branch target whose delay slot is a branch",
       {0x10800003u, 0, 0x03E00008u, 0, 0x10000001u, 0x10000001u, 0x03E00008u, 0},
       {"{0x80010000u, 0x00000000u, 0u, 1u, func_80010000}", "{0x80010008u, 0x80010008u, 0u, 1u, func_80010000}"},
       "0x80010010u",
       "1,0,2,0,0,0,0,0"},
  };
  for (const Case& c : cases) {
    recomp::PsxExe exe;
    std::string error;
    ASSERT_TRUE(recomp::parse_psx_exe(make_exe(c.words), &exe, &error)) << c.name << ": " << error;
    recomp::FileSet files;
    ASSERT_TRUE(recomp::generate_game(exe, {}, &files, &error)) << c.name << ": " << error;
    const std::string& t = files["game_tables.cpp"];
    for (const char* row : c.rows) EXPECT_TRUE(contains(t, row)) << c.name << ": " << row << "\n" << t;
    EXPECT_TRUE(contains(t, "k_psx_game_dispatch_count = " + std::to_string(c.rows.size()) + ";")) << c.name << "\n"
                                                                                                   << t;
    const std::string left = c.left_out;
    EXPECT_FALSE(contains(t, "{" + left + ", 0x00000000u,") || contains(t, "{" + left + ", " + left + ","))
        << c.name << "\n"
        << t;
    EXPECT_TRUE(contains(t, std::string("k_psx_game_dispatch_index[") + std::to_string(c.words.size()) + "] = {\n    " +
                                c.index + "\n};"))
        << c.name << "\n"
        << t;
    // The compiled code still hands the address over to the interpreter.
    const std::string& code = files["game_code.cpp"];
    const std::string leave = std::string("ctx->pc = ") + c.left_out + "; RC_EXIT();";
    EXPECT_TRUE(contains(code, leave)) << c.name << "\n" << code;
  }
}

// The exception in line: Cause (code 10, or 11 with the coprocessor; BD
// and EPC the branch in a delay slot), the SR push, the vector; the word's
// row stays.
TEST(GameFlavour, WordsThatRaiseAnExceptionAreCompiledWithTheirRows) {
  // jal 80010010 / nop / tlbr (the call's return point) / jr ra;
  // 80010010: b 80010018 with BC0F in its delay slot / nop; 80010018: jr ra
  // / nop.
  recomp::PsxExe exe;
  std::string error;
  ASSERT_TRUE(recomp::parse_psx_exe(
      make_exe({0x0C004004u, 0, 0x42000001u, 0x03E00008u, 0x10000001u, 0x41000001u, 0x03E00008u, 0}), &exe, &error))
      << error;
  recomp::FileSet files;
  ASSERT_TRUE(recomp::generate_game(exe, {}, &files, &error)) << error;
  const std::string& t = files["game_tables.cpp"];
  EXPECT_TRUE(contains(t, "{0x80010008u, 0x80010008u, 0u, 1u, func_80010000}")) << t;
  const std::string& code = files["game_code.cpp"];
  EXPECT_TRUE(contains(code, "ctx->cop0[13] = (ctx->cop0[13] & 0x7FFFFF83u) | 0x00000028u; ctx->cop0[12] = (sr_ & "
                             "~0x3Fu) | ((sr_ & 0xFu) << 2); ctx->cop0[14] = 0x80010008u;"))
      << code;
  EXPECT_TRUE(contains(code, "ctx->cop0[13] = (ctx->cop0[13] & 0x4FFFFF83u) | 0x8000002Cu; ctx->cop0[12] = (sr_ & "
                             "~0x3Fu) | ((sr_ & 0xFu) << 2); ctx->cop0[14] = 0x80010010u;"))
      << code;
  EXPECT_FALSE(contains(code, "ctx->pc = 0x80010008u; RC_EXIT();")) << code;
}

}  // namespace
