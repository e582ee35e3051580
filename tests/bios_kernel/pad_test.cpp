// The BIOS's pads on the program: tests/guest's pad_bios reads both
// controller ports through InitPAD2/StartPAD2 while the host holds Cross
// on port 1 (PSX_HOLD_PADS; port 2 has no pad), then through PAD_init2
// and PAD_dr, with the program handling VBlank itself, after StopPAD2,
// and with refused arguments; once with the pad digital, once analog.
#include <gtest/gtest.h>

#include <string>

#include "tests/bios_kernel/kernel_run.h"

namespace {

struct PadCase {
  const char* mode;
  const char* port1;      // status, ID, the two button bytes, two more
  const char* dr_word;    // PAD_dr: only a digital pad's buttons count
};

TEST(BiosPads, ButtonsReachTheBuffersAtVBlank) {
  const PadCase cases[] = {
      {"digital", "00 41 FF BF 00 00", "FFFFFFBF"},
      {"analog", "00 73 FF BF 80 80", "FFFFFFFF"},
  };
  for (const PadCase& c : cases) {
    kernel_run::Options options;
    options.env["PSX_HOLD_PADS"] = "bfff";  // Cross
    options.env["PSX_BIOS_HLE"] = "0";
    options.settings = std::string("[controller]\np1_mode = \"") + c.mode + "\"\n";
    const kernel_run::Run r = kernel_run::boot_both("pad_bios", options);
    EXPECT_EQ(r.result.exit_code, 0) << c.mode << r.result.err << r.result.out;
    const std::string id_and_buttons = std::string(c.port1).substr(0, 11);
    EXPECT_EQ(r.console, std::string("InitPAD2 1\n"
                                     "cleared 00 00 00 00\n"
                                     "StartPAD2 1\n"
                                     "port1 ") + c.port1 + "\n"
                                     "port2 FF 00 00 00\n"
                                     "StopPAD2 1\n"
                                     "stopped status 55\n"
                                     "PAD_init2 2\n"
                                     "word " + c.dr_word + "\n"
                                     "PAD_dr " + c.dr_word + "\n"
                                     "InitPAD2 again 1\n"
                                     "ChangeClearRCnt 1\n"
                                     "own vblank " + id_and_buttons + "\n"
                                     "null buffer 0\n"
                                     "past RAM 0\n"
                                     "bad type 0\n"
                                     "bad place 0\n")
        << c.mode;
  }
}

}  // namespace
