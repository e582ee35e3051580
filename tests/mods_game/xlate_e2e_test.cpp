// In-game translation end to end on a guest program run as compiled code
// (every call passes the dispatcher): a string passed to a
// function that prints it, a label and a separator at fixed addresses that
// the 512-call retry writes, and a VRAM picture replaced after a full
// upload but not after a partial one (read back by the program).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "gpu/gpu.h"
#include "mods/text_xlate.h"
#include "tests/guest/runner/guest_runner.h"
#include "tests/support/disc_builder.h"

namespace {

constexpr const char* kExe = VELK_XLATE_TARGET_EXE;

constexpr const char* kTranslations = R"(
[[entry]]
src_hex = "48656c6c6f"
en = "Hi!"
[[glyph_label]]
addr = 0x80060000
src_hex = "41424344"
width = 7
en = "Ok"
[[msg_sep]]
addr = 0x80060100
[[vram_patch]]
x = 10
y = 20
w = 2
h = 1
src_hex = "01000200"
en_hex = "34127856"
)";

std::string run(const char* translations) {
  disc_builder::TempDir dir;
  if (translations != nullptr) {
    std::filesystem::create_directories(dir / "translations");
    disc_builder::write_text(dir / "translations" / "en.toml", translations);
  }
  testing::internal::CaptureStderr();
  text_xlate_init(dir.path().c_str(), "en");
  testing::internal::GetCapturedStderr();
  gpu_init();
  const guest_runner::Result r = guest_runner::run_file(kExe, ~0ull, false);
  EXPECT_EQ(r.exit_code, 0) << r.error;
  return r.output;
}

}  // namespace

TEST(XlateEndToEnd, WithoutTranslationsTheProgramRunsUnchanged) {
  EXPECT_EQ(run(nullptr),
            "P 48656C6C6F\nG 41424344454647\nM 4081\nV 00000001 00000002\nV 00000001 00000002\n");
}

TEST(XlateEndToEnd, TranslatedStringLabelSeparatorAndPicture) {
  EXPECT_EQ(run(kTranslations),
            "P 826782898149\n"    // H i ! as full-width codes, high byte first
            "G 6E828B82408147\n"    // O k and a full-width space, low byte first; the 7th byte stays
            "M FFFF\n"
            "V 00000001 00000002\n"  // half the picture uploaded: untouched
            "V 00001234 00005678\n");
}

TEST(XlateEndToEnd, LowByteFirstWithTheSwitch) {
  setenv("PSX_XLATE_LE", "1", 1);
  EXPECT_EQ(run(kTranslations).substr(0, 15), "P 678289824981\n");
}
