// The recompiler's analysis and tables, checked on small hand-assembled
// programs without compiling the output.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "support/crc32.h"
#include "tools/recompiler/recompiler.h"
#include "tools/recompiler/split.h"

namespace {

using recomp::FileSet;

// Shifts the bytes out low end first instead of copying memory, so the result is little-endian on
// a host of either byte order: 0x0C004008 becomes 08 40 00 0C. An empty list gives an empty
// vector.
std::vector<uint8_t> words_le(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
  }
  return out;
}

// Builds the smallest file the parser accepts: a zeroed 2048-byte header with the magic, entry
// point, load address and body size filled in, then the code words. Nothing is validated here, so
// tests can also pass an entry or load address that must be refused.
std::vector<uint8_t> make_exe(uint32_t load, uint32_t entry, const std::vector<uint32_t>& words) {
  std::vector<uint8_t> exe(0x800, 0);
  std::memcpy(exe.data(), "PS-X EXE", 8);
  // Writes into the header only. The vector already has its 0x800 bytes at this point, so the
  // offset must stay below 0x7FD for the four byte stores to remain inside it.
  auto put = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) exe[off + i] = uint8_t(v >> (8 * i));
  };
  put(0x10, entry);
  put(0x18, load);
  // The size field counts bytes, not words, and excludes the header: two words give 8.
  put(0x1C, uint32_t(words.size() * 4));
  const auto body = words_le(words);
  exe.insert(exe.end(), body.begin(), body.end());
  return exe;
}

// The generator tests compare emitted text literally, spaces and line breaks included. A change in
// the generator's formatting therefore fails them even when the generated code means the same.
bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// 80010000: jal 80010020 / nop / beq a0,zero,+2 / nop / addiu v0,v0,1 /
// jr ra / nop / nop; 80010020: jr ra / addiu v0,zero,7.
const std::vector<uint32_t> kCallAndBranch = {0x0C004008u, 0, 0x10800002u, 0, 0x24420001u, 0x03E00008u, 0, 0,
                                              0x03E00008u, 0x24020007u};

// Each case spoils one property of a file that is otherwise well formed, and the message is
// checked as well as the refusal, so a file turned down for a different reason does not pass.
TEST(PsxExe, MalformedFilesAreRefusedWithAMessage) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  auto bad_magic = make_exe(0x80010000u, 0x80010000u, {0});
  bad_magic[0] = 'Q';
  auto too_long = make_exe(0x80010000u, 0x80010000u, {0});
  // Overwrites the low byte of the size field. The header then claims 0x40 bytes while the single
  // word after it supplies 4.
  too_long[0x1C] = 0x40;
  const Case cases[] = {
      {"short", std::vector<uint8_t>(100, 0), "shorter than the 2048-byte PS-X EXE header"},
      {"magic", bad_magic, "no PS-X EXE magic"},
      {"size", too_long, "exceeds the 0x4 bytes after the header"},
      {"entry", make_exe(0x80010000u, 0x80020000u, {0}), "entry point 0x80020000 lies outside the image"},
      {"ram", make_exe(0x807FFFFCu, 0x807FFFFCu, {0, 0}), "does not fit in main RAM"},
  };
  // The error string is created anew for each case, so a message left by the previous case cannot
  // satisfy the check. In the last case two words at 0x807FFFFC end at 0x80800004, past the end of
  // the 8 MB window at 0x80800000, while the entry itself lies inside the image.
  for (const Case& c : cases) {
    recomp::PsxExe exe;
    std::string error;
    EXPECT_FALSE(recomp::parse_psx_exe(c.bytes, &exe, &error)) << c.name;
    EXPECT_TRUE(contains(error, c.message)) << c.name << ": " << error;
  }
}

// The expected rows follow from the program. The call at 80010000 returns to 80010008; the branch
// there either continues at 80010010 or goes to 8001000C + 2 * 4 = 80010014; the call target
// 80010020 is a function of its own. The third column numbers the function's code range, 0 for the
// first and 1 for the second.
TEST(GameFlavour, RowsCoverEntriesBranchTargetsContinuationsAndCallReturns) {
  recomp::PsxExe exe;
  std::string error;
  ASSERT_TRUE(recomp::parse_psx_exe(make_exe(0x80010000u, 0x80010000u, kCallAndBranch), &exe, &error)) << error;
  FileSet files;
  ASSERT_TRUE(recomp::generate_game(exe, {}, &files, &error)) << error;
  const std::string& t = files["game_tables.cpp"];
  // Entries carry token 0, resume points their own address; rows are sorted.
  const char* rows =
      "    {0x80010000u, 0x00000000u, 0u, 1u, func_80010000},\n"
      "    {0x80010008u, 0x80010008u, 0u, 1u, func_80010000},\n"
      "    {0x80010010u, 0x80010010u, 0u, 1u, func_80010000},\n"
      "    {0x80010014u, 0x80010014u, 0u, 1u, func_80010000},\n"
      "    {0x80010020u, 0x00000000u, 1u, 1u, func_80010020},\n";
  // The rows are matched as one block, which checks their order and that no other row stands
  // between them. The count of 5 then rules out rows before or after.
  EXPECT_TRUE(contains(t, rows)) << t;
  EXPECT_TRUE(contains(t, "k_psx_game_dispatch_count = 5;"));
  // A range ends after the delay slot of the last jr: the one at 80010014 has its slot at
  // 80010018, so the first function is 0x1C bytes long. The nop at 8001001C is padding and belongs
  // to no range.
  EXPECT_TRUE(contains(t, "{0x80010000u, 0x1Cu},\n    {0x80010020u, 0x8u},"));
  // One index word per image word, 1-based row numbers.
  EXPECT_TRUE(contains(t, "k_psx_game_dispatch_index[10] = {\n    1,0,2,0,3,4,0,0,5,0\n};"));
  // The text bounds have the segment bits removed, while the entry point keeps them. Ten words end
  // at 0x10028, and the expected upper bound is the next 4 KB boundary, 0x11000.
  EXPECT_TRUE(contains(t, "k_psx_game_text_lo = 0x00010000u;"));
  EXPECT_TRUE(contains(t, "k_psx_game_text_hi = 0x00011000u;"));
  EXPECT_TRUE(contains(t, "k_psx_game_entry = 0x80010000u;"));
  EXPECT_TRUE(contains(t, "void psx_cps_mark_game_ctor(void) { g_psx_cps_mode = 1; }"));
  // Standalone images carry the empty BIOS and overlay tables.
  EXPECT_TRUE(contains(t, "OpenBIOS_dispatch_table_count = 0;"));
  EXPECT_TRUE(contains(t, "psx_ov_entry_count = 0;"));
  // A linked game must not define the BIOS table, because a BIOS image defines the same symbol and
  // two definitions in one program fail to link. The code checks further down read the text
  // produced by this second run.
  recomp::GameOptions linked;
  linked.standalone = false;
  ASSERT_TRUE(recomp::generate_game(exe, linked, &files, &error));
  EXPECT_FALSE(contains(files["game_tables.cpp"], "OpenBIOS_dispatch_table"));
  // The call leaves through pc; the function resumes at its return point.
  const std::string& c = files["game_code.cpp"];
  // The link register gets the address after the delay slot, 80010000 + 8. The same address has a
  // case in the function's entry switch, so when the callee returns through pc the dispatcher can
  // resume the caller there.
  EXPECT_TRUE(contains(c, "r31_ = 0x80010008u;"));
  EXPECT_TRUE(contains(c, "ctx->gpr[31] = r31_;")) << "written back before the call leaves";
  EXPECT_TRUE(contains(c, "RC_CHECK_AT(0x80010020u); ctx->pc = 0x80010020u; RC_EXIT();"));
  EXPECT_TRUE(contains(c, "case 0x80010008u: goto L_80010008;"));
  // A taken branch inside the function stays a goto and does not pass through the dispatcher. The
  // check names the branch target, which is where execution would continue if the function had to
  // leave at that point.
  EXPECT_TRUE(contains(c, "if (t_) { RC_CHECK_AT(0x80010014u); goto L_80010014; }"));
}

// The jal is there to make 8001000C a function: its target field 3 times 4 gives offset 0xC. The
// code before it has no jump of its own at the end and runs straight into that entry.
TEST(GameFlavour, FunctionFallingIntoAnotherCallsItDirectlyWhenItsCodeIsUnchanged) {
  // 80010000: jal 8001000C / nop / addiu a0,a0,1, falling into
  // 8001000C: jr ra / nop.
  recomp::PsxExe exe;
  std::string error;
  ASSERT_TRUE(recomp::parse_psx_exe(
      make_exe(0x80010000u, 0x80010000u, {0x0C004003u, 0, 0x24840001u, 0x03E00008u, 0}), &exe, &error));
  FileSet files;
  ASSERT_TRUE(recomp::generate_game(exe, {}, &files, &error)) << error;
  // Both arms reach 8001000C. If the check passes, pc is cleared and the next function is called
  // directly; otherwise its address is left in pc, so the dispatcher chooses what runs.
  EXPECT_TRUE(contains(files["game_code.cpp"],
                       "if (RC_NATIVE_OK(0x8001000Cu)) { ctx->pc = 0; func_8001000C(ctx); } else { ctx->pc = 0x8001000Cu; }"))
      << files["game_code.cpp"];
}

// The jal's target field 5 gives 80010014, which is also the loop head: the branch at 8001001C has
// offset -3 words from 80010020. Making that address a separate function would split the loop, so
// it gets a stub and a second body that can be entered in the middle.
TEST(GameFlavour, CallIntoAFunctionsMiddleGoesThroughAnEntryStubAndTheMultiEntryBody) {
  // 80010000: jal 80010014 / nop / jr ra / nop; 80010010 (an entry):
  // move v0,zero; 80010014: addu v0,v0,a0 / addiu a0,a0,-1 /
  // bnez a0,80010014 / nop / jr ra / nop.
  recomp::PsxExe exe;
  std::string error;
  ASSERT_TRUE(recomp::parse_psx_exe(make_exe(0x80010000u, 0x80010000u,
                                             {0x0C004005u, 0, 0x03E00008u, 0, 0x00001025u, 0x00441021u, 0x2484FFFFu,
                                              0x1480FFFDu, 0, 0x03E00008u, 0}),
                                    &exe, &error));
  recomp::GameOptions o;
  // Nothing in the program calls or jumps to 80010010, so it has to be named as an entry by hand.
  o.extra_entries = {0x80010010u};
  FileSet files;
  ASSERT_TRUE(recomp::generate_game(exe, o, &files, &error)) << error;
  const std::string& t = files["game_tables.cpp"];
  const std::string& c = files["game_code.cpp"];
  // The secondary entry's row names its stub; its range is the function's.
  EXPECT_TRUE(contains(t, "{0x80010014u, 0x00000000u, 2u, 1u, func_80010014},")) << t;
  // The function at 80010010 holds seven words, 0x1C bytes. Its range is listed twice, once for
  // each entry, because the stub's row refers to range number 2 and needs a range at that
  // position; with the caller's range that makes three.
  EXPECT_TRUE(contains(t, "{0x80010010u, 0x1Cu},\n    {0x80010010u, 0x1Cu},\n};")) << t;
  EXPECT_TRUE(contains(t, "k_psx_game_code_range_count = 3;"));
  // The normal function keeps the whole loop; the stub records its entry
  // and calls the body, which starts at the entry's label or returns.
  EXPECT_TRUE(contains(c, "extern \"C\" RC_EXPORT void func_80010010(CPUState* ctx) {\n  RC_DEFER_INC();")) << c;
  EXPECT_TRUE(contains(c, "void func_80010014(CPUState* ctx) {\n  RC_LAST_ENTRY(0x80010014u);\n"
                          "  psx_alias_body_80010010(ctx, 0x80010014u);\n}"));
  // Cuts out the body alone, from its signature to the first closing brace in column 0. Inner
  // blocks are indented and do not end the search early, so the checks on the excerpt cannot be
  // met by text from the normal function.
  const size_t body = c.find("void psx_alias_body_80010010(CPUState* ctx, uint32_t entry_) {");
  ASSERT_NE(body, std::string::npos);
  const std::string b = c.substr(body, c.find("\n}\n", body) - body);
  // The normal function increments the defer counter on entry and the shared body must not contain
  // that increment, which is why the two need different text for the same guest code.
  EXPECT_FALSE(contains(b, "RC_DEFER_INC")) << b;
  EXPECT_TRUE(contains(b, "switch (entry_) {\n    case 0x80010014u: goto L_80010014;\n    default: return;\n  }"));
  // The order matters: with the entry switch first, a function resumed in its middle would start
  // again at its entry. If the token test were absent, find would return npos, the largest value,
  // and this check would fail too.
  EXPECT_LT(b.find("tok_"), b.find("switch (entry_)")) << "a resume token is honoured first";
  EXPECT_TRUE(contains(c, "#define RC_EXIT() RC_BODY_EXIT()"));
}

// The jr t0 does not reveal its target in the instruction, so the stored word is the only clue
// that 80010010 is code. It becomes a resume point of the function at 80010000 and not a function
// of its own, as its token equal to its address shows.
TEST(GameFlavour, CodeAddressesStoredInDataAreCompiledAsResumeLabels) {
  // 80010000: jal 80010020 / nop / jr t0 / nop; 80010010: jr ra / nop,
  // reached only through the table word at 80010018; 80010020: jr ra / nop.
  recomp::PsxExe exe;
  std::string error;
  ASSERT_TRUE(recomp::parse_psx_exe(
      make_exe(0x80010000u, 0x80010000u,
               {0x0C004008u, 0, 0x01000008u, 0, 0x03E00008u, 0, 0x80010010u, 0, 0x03E00008u, 0}),
      &exe, &error));
  FileSet files;
  ASSERT_TRUE(recomp::generate_game(exe, {}, &files, &error)) << error;
  EXPECT_TRUE(contains(files["game_tables.cpp"], "{0x80010010u, 0x80010010u, 0u, 1u, func_80010000}"));
  // The length 0x18 runs from 80010000 to the table word at 80010018 and leaves that word out,
  // since it is data.
  EXPECT_TRUE(contains(files["game_tables.cpp"], "{0x80010000u, 0x18u}")) << "range covers the table target";
  // Without the scan the target is left to the fallback.
  recomp::GameOptions o;
  // With scanning off, neither a dispatch row nor a range may start with the target address, so a
  // jump to it finds no compiled code.
  o.scan_data_pointers = false;
  ASSERT_TRUE(recomp::generate_game(exe, o, &files, &error)) << error;
  EXPECT_FALSE(contains(files["game_tables.cpp"], "{0x80010010u"));
  // A stored address past the code (data naming data) is not code.
  ASSERT_TRUE(recomp::parse_psx_exe(make_exe(0x80010000u, 0x80010000u, {0x03E00008u, 0, 0x8001000Cu, 0}), &exe,
                                    &error));
  // The stored word 8001000C points inside the image, but the code ends at 80010008 after the jr
  // and its delay slot. Only the entry's own row remains.
  ASSERT_TRUE(recomp::generate_game(exe, {}, &files, &error)) << error;
  EXPECT_TRUE(contains(files["game_tables.cpp"], "k_psx_game_dispatch_count = 1;"));
}

// Two words the compiler cannot translate plainly, with different outcomes: the exception for the
// COP1 word is known in advance and is emitted as code, while the jump with a branch in its delay
// slot is handed over at its own address.
TEST(GameFlavour, RefusedWordsRaiseInLineAndJumpPairsAreLeftToTheInterpreter) {
  // COP1 word, then a J whose delay slot holds a branch.
  recomp::PsxExe exe;
  std::string error;
  ASSERT_TRUE(recomp::parse_psx_exe(
      make_exe(0x80010000u, 0x80010000u, {0x24020001u, 0x44000000u, 0x0800400Au, 0x10000001u, 0}), &exe, &error));
  recomp::GameOptions o;
  // The COP1 word before it raises an exception and no jump leads to 80010008, so without this
  // entry the analysis would have no reason to reach the pair.
  o.extra_entries = {0x80010008u};
  FileSet files;
  ASSERT_TRUE(recomp::generate_game(exe, o, &files, &error)) << error;
  // In the Cause value expected below, 0x2C is exception code 11 shifted left by 2 and 0x10000000
  // is coprocessor number 1 in bits 28 and 29. The mask 0x4FFFFF83 clears the branch-delay bit,
  // the coprocessor number and the old code, and keeps the pending interrupt bits.
  const std::string& c = files["game_code.cpp"];
  // COP1: Coprocessor Unusable, coprocessor 1.
  EXPECT_TRUE(contains(c, "ctx->cop0[13] = (ctx->cop0[13] & 0x4FFFFF83u) | 0x1000002Cu;")) << c;
  EXPECT_TRUE(contains(c, "ctx->cop0[14] = 0x80010004u;")) << c;
  // Leaving with pc at the COP1 word would hand it to the interpreter; the exception has to be
  // raised by the compiled code itself.
  EXPECT_FALSE(contains(c, "ctx->pc = 0x80010004u; RC_EXIT();")) << c;
  // The pc is the address of the J and not of its delay slot, so the interpreter executes the
  // whole pair from the start.
  EXPECT_TRUE(contains(c, "RC_FLUSH(); RC_CHECK_AT(0x80010008u); ctx->pc = 0x80010008u; RC_EXIT();")) << c;
}

// Each positive check has a counterpart at an address that could carry a hook but is not
// configured, which shows that unlisted sites get no hook call.
TEST(GameFlavour, ModHooksAreCalledOnlyAtConfiguredSites) {
  recomp::PsxExe exe;
  std::string error;
  ASSERT_TRUE(recomp::parse_psx_exe(make_exe(0x80010000u, 0x80010000u, kCallAndBranch), &exe, &error));
  recomp::GameOptions o;
  o.mods.function_entries = {0x80010020u};
  o.mods.instructions = {0x80010010u};
  FileSet files;
  ASSERT_TRUE(recomp::generate_game(exe, o, &files, &error)) << error;
  const std::string& c = files["game_code.cpp"];
  // The entry hook can replace the function: when it reports true, the function exits before
  // running its code. The instruction hook further down is a plain statement that receives the
  // address and the instruction word.
  EXPECT_TRUE(contains(c, "if (RC_MOD_ENTRY(0x80010020u)) RC_EXIT();"));
  EXPECT_FALSE(contains(c, "RC_MOD_ENTRY(0x80010000u)"));
  EXPECT_TRUE(contains(c, "RC_MOD_INSN(0x80010010u, 0x24420001u);"));
  EXPECT_FALSE(contains(c, "RC_MOD_INSN(0x80010014u"));
}

// The same kernel code has two addresses. Offset 0x48 in the window is RAM 0x548 and ROM 0x1E4D4 +
// 0x48 = 0x1E51C, so its row is keyed 0x548 while its resume token is 0xBFC1E51C.
TEST(BiosFlavour, KernelCodeIsKeyedByItsRamAddressAndResumesThroughRomFormStubs) {
  std::vector<uint8_t> rom(0x80000, 0);
  auto put = [&](uint32_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) rom[off + i] = uint8_t(v >> (8 * i));
  };
  put(0, 0x03E00008u);  // reset code: jr ra / nop
  // Kernel copy at ROM 0x1E4D4 runs at RAM 0x500: 0x540 bne a0,zero,+1;
  // nop; 0x548 jr ra; nop.
  put(0x1E4D4 + 0x40, 0x14800001u);
  // The branch at 0x540 has offset +1, so its target and its continuation are both 0x548. That
  // gives one resume row, and three rows in all with the kernel entry and the reset code.
  put(0x1E4D4 + 0x48, 0x03E00008u);
  recomp::BiosOptions o;
  // Entries are given as virtual addresses, one in ROM and one in RAM; the expected keys are their
  // physical forms, 0x1FC00000 and 0x540.
  o.entries = {0xBFC00000u, 0x80000540u};
  o.kernel_ram_lo = 0x500;
  o.kernel_ram_hi = 0x4BA0;
  o.kernel_rom_off = 0x1E4D4;
  o.shell_phys = 0x30000;
  o.shell_size = 0x13D44;
  o.shell_rom_off = 0xA500;
  o.patch_ranges = {{0x27B4, 0x27E4}};
  FileSet files;
  std::string error;
  ASSERT_TRUE(recomp::generate_bios(rom, o, &files, &error)) << error;
  const std::string& t = files["bios_tables.cpp"];
  const char* rows =
      "    {0x00000540u, 0, OpenBIOS_func_00000540},\n"
      "    {0x00000548u, 0, OpenBIOS_func_00000540_cont_BFC1E51C},\n"
      "    {0x1FC00000u, 0, OpenBIOS_func_1FC00000},\n";
  EXPECT_TRUE(contains(t, rows)) << t;
  EXPECT_TRUE(contains(t, "OpenBIOS_dispatch_table_count = 3;"));
  // The resume row repeats the bounds of the function that contains it, 0x540 to 0x550, where
  // 0x550 is the first address after the last delay slot. It therefore counts as a second kernel
  // body.
  EXPECT_TRUE(contains(t, "{0x00000540u, 0x00000540u, 0x00000550u},\n    {0x00000548u, 0x00000540u, 0x00000550u},"));
  EXPECT_TRUE(contains(t, "OpenBIOS_kernel_body_count = 2;"));
  EXPECT_TRUE(contains(t, "{0x000027B4u, 0x000027E4u}"));
  EXPECT_TRUE(contains(t, "OpenBIOS_shell_rom_phys = 0x1FC0A500u;"));
  EXPECT_TRUE(contains(t, "0x500u, 0x4BA0u, 0x1E4D4u, 0x30000u, 0x0u,"));
  // The expected checksum is computed from the test's ROM at run time, so changing the ROM
  // contents above needs no new constant here.
  EXPECT_TRUE(contains(t, "0x80000u, " + std::string([&] {
                                char b[16];
                                std::snprintf(b, sizeof b, "0x%08Xu", crc32_compute(rom.data(), rom.size()));
                                return std::string(b);
                              }())));
  EXPECT_TRUE(contains(t, "\"OPENBIOS\", 1,"));
  EXPECT_TRUE(contains(t, "psx_bios_builtin_registry[1] = {&OpenBIOS_psx_bios_backend};"));
  EXPECT_TRUE(contains(t, "void psx_cps_mark_bios_ctor(void) { g_psx_cps_mode = 1; }"));
  const std::string& c = files["bios_code.cpp"];
  // The stub only sets pc to the ROM address and calls the function, whose switch maps that
  // address to the label named after the RAM address.
  EXPECT_TRUE(contains(c, "void OpenBIOS_func_00000540_cont_BFC1E51C(CPUState* ctx) { ctx->pc = 0xBFC1E51Cu; OpenBIOS_func_00000540(ctx); }"));
  EXPECT_TRUE(contains(c, "case 0xBFC1E51Cu: goto L_80000548;"));
  // BIOS functions store their key on every entry, before the token.
  EXPECT_TRUE(contains(c, "RC_LAST_ENTRY(0x1FC00000u);\n  {\n    const uint32_t tok_"));
  // Fall-through and calls in BIOS code always leave through pc; ROM code
  // fetches every instruction.
  EXPECT_FALSE(contains(c, "RC_NATIVE_OK(0x"));
  EXPECT_TRUE(contains(c, "RC_FETCH(0xBFC00004u);"));
}

// The ROM has 0x1000 bytes and the kernel copy would start at offset 0x1E4D4, beyond its end.
TEST(BiosFlavour, WindowsOutsideTheImageAreRefused) {
  std::vector<uint8_t> rom(0x1000, 0);
  recomp::BiosOptions o;
  o.entries = {0xBFC00000u};
  o.kernel_ram_lo = 0x500;
  o.kernel_ram_hi = 0x4BA0;
  o.kernel_rom_off = 0x1E4D4;
  FileSet files;
  std::string error;
  EXPECT_FALSE(recomp::generate_bios(rom, o, &files, &error));
  EXPECT_EQ(error, "kernel window does not fit the ROM image or RAM");
  // The window is reduced to nothing before the image id is tested. The id is emitted between
  // quotes in the generated tables, so a quote inside it would end the string literal early.
  o.kernel_ram_hi = 0;
  o.kernel_ram_lo = 0;
  o.image_id = "bad\"id";
  EXPECT_FALSE(recomp::generate_bios(rom, o, &files, &error));
}

// The called function at 80100010 is found through the jal, as only 80100000 is given as an entry.
// Each F line carries the checksum of that function's bytes alone, and the R line after it gives
// the start and the length in hex: 16 bytes at offset 0, then 8 bytes at offset 16.
TEST(OverlayFlavour, ManifestListsEveryFunctionWithItsRangeAndCrc) {
  // 80100000: jal 80100010 / nop / jr ra / nop; 80100010: jr ra / nop.
  const std::vector<uint8_t> bytes = words_le({0x0C040004u, 0, 0x03E00008u, 0, 0x03E00008u, 0});
  recomp::OverlayOptions o;
  o.load_address = 0x80100000u;
  o.entries = {0x80100000u};
  o.has_pair_id = true;
  o.pair_id = 0x1234ABCDull;
  o.stem = "00100000_00000001";
  FileSet files;
  std::string error;
  ASSERT_TRUE(recomp::generate_overlay(bytes, o, &files, &error)) << error;
  char expected[200];
  std::snprintf(expected, sizeof expected, "P 1234ABCD\nF 80100000 %08X\nR 80100000 10\nF 80100010 %08X\nR 80100010 8\n",
                crc32_compute(bytes.data(), 16), crc32_compute(bytes.data() + 16, 8));
  EXPECT_EQ(files["00100000_00000001.ranges"], expected);
  const std::string& c = files["00100000_00000001.cpp"];
  EXPECT_TRUE(contains(c, "uint32_t overlay_abi(void) { return OVERLAY_LIBRARY_ABI; }"));
  // The callback table is the runtime's own header, never numbered by hand.
  EXPECT_TRUE(contains(c, "#include \"interp/overlay_callbacks.h\""));
  EXPECT_FALSE(contains(c, "s_cb["));
  EXPECT_TRUE(contains(c, "uint64_t overlay_pair_id(void) { return 0x000000001234ABCDull; }"));
  EXPECT_TRUE(contains(c, "RC_EXPORT void func_80100010(CPUState* ctx)"));
  // A token that does not match the entry is put back into pc and reported before the function
  // leaves, so the code does not start at a place the caller did not ask for.
  EXPECT_TRUE(contains(c, "if (tok_ != 0x80100000u) { ctx->pc = tok_; RC_BAD_ENTRY(0x80100000u, tok_); RC_EXIT(); }"));
  // Without a pair id there is no export and no P line.
  o.has_pair_id = false;
  ASSERT_TRUE(recomp::generate_overlay(bytes, o, &files, &error));
  EXPECT_FALSE(contains(files["00100000_00000001.cpp"], "overlay_pair_id"));
  // A result of 0 from rfind with position 0 means the text starts with the prefix, so the
  // manifest now begins directly with a function line.
  EXPECT_EQ(files["00100000_00000001.ranges"].rfind("F ", 0), 0u);
}

TEST(OverlayFlavour, RangesOutsideKseg0RamAndForeignEntriesAreRefused) {
  const std::vector<uint8_t> bytes = words_le({0x03E00008u, 0});
  recomp::OverlayOptions o;
  o.entries = {0x80100000u};
  FileSet files;
  std::string error;
  o.load_address = 0xA0100000u;
  EXPECT_FALSE(recomp::generate_overlay(bytes, o, &files, &error));
  // Eight bytes from 0x807FFFFC reach 0x80800004 and cross the end of the RAM window.
  o.load_address = 0x807FFFFCu;
  EXPECT_FALSE(recomp::generate_overlay(bytes, o, &files, &error));
  o.load_address = 0x80100000u;
  // The captured range is half open: eight bytes at 80100000 end just before 80100008, so this is
  // the nearest address that must be refused.
  o.entries = {0x80100008u};
  EXPECT_FALSE(recomp::generate_overlay(bytes, o, &files, &error));
  EXPECT_EQ(error, "entry 0x80100008 is not in segment 0x80000000 of the captured range");
}

// Two versions loaded at one address must stay distinct in the generated names and share one
// address record, in which 0 is the first variant and 2 the number of variants.
TEST(StaticOverlayFlavour, VariantsAreNamedByLoadAddressAndVersionAndHashedByAddress) {
  recomp::StaticOverlayVersion a;
  a.bytes = words_le({0x03E00008u, 0x24020001u});
  a.load_address = 0x80038350u;
  a.id1 = 0x4F361AAFu;
  a.id2 = 0xD95275A4u;
  a.entries = {0x80038350u};
  recomp::StaticOverlayVersion b = a;
  // Only the immediate in the delay slot differs, so the two versions have equal ranges and can be
  // told apart by their checksums.
  b.bytes = words_le({0x03E00008u, 0x24020002u});
  b.id2 = 2;
  FileSet files;
  std::string error;
  ASSERT_TRUE(recomp::generate_static_overlays({a, b}, &files, &error)) << error;
  EXPECT_TRUE(contains(files["ov_code.cpp"], "void ov_00038350_4F361AAF_D95275A4_func_80038350(CPUState* ctx)"));
  EXPECT_TRUE(contains(files["ov_code.cpp"], "RC_BAD_ENTRY(0x80038350u, tok_)"));
  const std::string& t = files["ov_tables.cpp"];
  EXPECT_TRUE(contains(t, "{0x80038350u, 0u, 2u},"));
  char v0[160];
  std::snprintf(v0, sizeof v0, "{k_ov_ranges_0, 1u, 0x%08Xu, ov_00038350_4F361AAF_D95275A4_func_80038350},",
                crc32_compute(a.bytes.data(), 8));
  EXPECT_TRUE(contains(t, v0)) << t;
  // The home slot of the address in a table of 2 slots.
  const uint32_t h = (0x80038350u >> 2) * 0x9E3779B1u;
  // For this address h is 0xB06BA694 and h >> 15 is 0x160D7. Their lowest bits are 0 and 1, so the
  // exclusive or is 1 and the address belongs in slot 1, with 0 marking the free slot.
  EXPECT_TRUE(contains(t, "psx_ov_hash_slots = 2;"));
  EXPECT_TRUE(contains(t, ((h ^ (h >> 15)) & 1) ? "0x00000000u, 0x80038350u" : "0x80038350u, 0x00000000u"));
  // The same version twice is refused.
  EXPECT_FALSE(recomp::generate_static_overlays({a, a}, &files, &error));
  // A version is identified by its load address and both ids. The pair accepted above differed in
  // the second id, which is enough.
  EXPECT_EQ(error, "overlay version 0x80038350 4F361AAF D95275A4 given twice");
}

}  // namespace

namespace {

// The empty image in generated/ is the recompiler's own output: regenerate it
// with "velk-recompiler empty generated/empty" whenever the tables change.
TEST(EmptyImageFile, IsWhatTheRecompilerWrites) {
  FileSet files;
  recomp::generate_empty(&files);
  ASSERT_EQ(files.size(), 1u);
  // Opened in binary mode so that no line-ending conversion hides or creates a difference; the
  // comparison is byte for byte.
  std::ifstream in(VELK_SOURCE_DIR "/generated/empty/empty_image.cpp", std::ios::binary);
  ASSERT_TRUE(in) << "generated/empty/empty_image.cpp is missing";
  const std::string committed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(files.at("empty_image.cpp"), committed);
}

}  // namespace

TEST(FunctionParts, LargeFunctionsAreCutAtBlockStartsIntoPartsOfBoundedSize) {
  // Instructions at 0x1000 + 4 * i; block starts every `block` words.
  struct Case {
    const char* what;
    // A function of up to above instructions stays whole; a larger one is cut into parts of about
    // fill instructions. With 101 instructions in blocks of 10 and a fill of 30 there are 11
    // blocks, three to a part, so the parts hold 3, 3, 3 and 2 blocks.
    uint32_t insns, block, above, fill;
    size_t parts;
  };
  const Case cases[] = {
      {"at the bound: whole", 100, 10, 100, 30, 1},
      {"above it: parts near the part size", 101, 10, 100, 30, 4},
      {"a block larger than a part is never cut", 120, 60, 100, 30, 2},
      {"one block per part", 120, 10, 100, 10, 12},
  };
  for (const Case& c : cases) {
    std::set<uint32_t> code, starts;
    for (uint32_t i = 0; i < c.insns; ++i) {
      code.insert(0x1000 + 4 * i);
      if (i % c.block == 0) starts.insert(0x1000 + 4 * i);
    }
    const std::vector<recomp::FunctionPart> parts = recomp::plan_parts(code, starts, {}, c.above, c.fill);
    ASSERT_EQ(parts.size(), c.parts) << c.what;
    std::set<uint32_t> seen;
    size_t total = 0;
    uint32_t last = 0;
    for (const recomp::FunctionPart& p : parts) {
      ASSERT_FALSE(p.starts.empty()) << c.what;
      // Keeping the last start of each part makes this stronger than comparing first starts: the
      // parts cannot interleave. The initial 0 lies below the first address, 0x1000.
      EXPECT_GT(p.starts.front(), last) << c.what << ": parts in address order";
      last = p.starts.back();
      // Two cases may exceed the part size: a part made of one block, because a block is not
      // divided, and a function that was small enough to stay whole.
      EXPECT_TRUE(p.instructions <= c.fill || p.starts.size() == 1 || parts.size() == 1) << c.what;
      total += p.instructions;
      for (uint32_t s : p.starts) EXPECT_TRUE(seen.insert(s).second) << c.what;
    }
    EXPECT_EQ(total, code.size()) << c.what << ": every instruction in one part";
    EXPECT_EQ(seen, starts) << c.what << ": every block start in one part";
  }
}

TEST(FunctionParts, ALoopThatFitsInAPartIsNotCut) {
  // 400 instructions, a block every 10; a loop from instruction 150 back
  // from instruction 249 (blocks 15 to 24), over the cut at 200 that parts
  // of the part size (100) would make.
  std::set<uint32_t> code, starts;
  for (uint32_t i = 0; i < 400; ++i) {
    code.insert(0x1000 + 4 * i);
    if (i % 10 == 0) starts.insert(0x1000 + 4 * i);
  }
  // The span ends at the address of the branching instruction, not at the start of its block. The
  // loop covers instructions 150 to 249, exactly 100, so it just fits in a part.
  const uint32_t head = 0x1000 + 4 * 150, back = 0x1000 + 4 * 249;
  // The plan without loops is the control: cuts at 100, 200 and 300 separate the head from the
  // back edge. Without it, the second plan could pass merely because no cut fell inside the loop.
  for (const auto& loops : {std::vector<recomp::LoopSpan>{}, std::vector<recomp::LoopSpan>{{head, back}}}) {
    const std::vector<recomp::FunctionPart> parts = recomp::plan_parts(code, starts, loops, 100, 100);
    size_t with_head = 0, with_back = 0;
    for (size_t k = 0; k < parts.size(); ++k) {
      for (uint32_t s : parts[k].starts) {
        if (s == head) with_head = k;
        if (s == back - 4 * 9) with_back = k;  // the block holding the back edge
      }
    }
    if (loops.empty()) {
      EXPECT_NE(with_head, with_back) << "without the loop the cut falls in its middle";
    } else {
      EXPECT_EQ(with_head, with_back) << "the loop stays in one part";
    }
  }
}

// Three break markers give four pieces, and the markers themselves are dropped. After a and bb the
// first unit holds 3 of the 6 characters, exactly half, and cc still joins it; d then starts the
// second.
TEST(FunctionParts, PiecesAreSpreadInOrderOverUnitsOfAboutEqualSize) {
  const std::string text = std::string("a") + recomp::kUnitBreak + "bb" + recomp::kUnitBreak + "cc" + recomp::kUnitBreak + "d";
  const std::vector<std::string> pieces = recomp::unit_pieces(text);
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[1], "bb");
  const std::vector<std::string> units = recomp::spread_units(pieces, 2, "H", "T");
  ASSERT_EQ(units.size(), 2u);
  // A piece goes to the next unit once the units before hold their share.
  EXPECT_EQ(units[0], "Habbcc");
  // The head text is repeated in each unit, while the tail appears only in the last one.
  EXPECT_EQ(units[1], "HdT");
}
