// The CD-ROM controller's answers measured by a guest program as a hardware
// test program measures them (tests/guest/hw_cdrom.c), on the test's disc,
// run interpreted and compiled. The response formats and error bytes are
// those of the CD-ROM drive document (cdromdrive.md): stat, mode, a zero
// byte, file and channel for Getparam; stat, first and last track for
// GetTN; a sector's header and subheader for GetlocL; stat, flags, disc
// type, ATIP and the region for GetID. The read bit (0x20) follows this
// controller's own rule: it is set when a seek ends and as soon as a read
// starts, and a read stream has no separate seek phase; the console instead
// answers 0x02 after SeekL and 0x42 while ReadN seeks.
#include <gtest/gtest.h>

#include <string>

#include "tests/bios_kernel/kernel_run.h"

namespace {

TEST(HardwareCdrom, AnswersEachCommandInterpretedAndCompiled) {
  const kernel_run::Run run = kernel_run::boot_both("hw_cdrom");
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  EXPECT_EQ(run.console,
            // The motor is on (0x02) with the disc in and the lid shut.
            "getstat: INT3 02\n"
            "init: INT3 02\n"
            "init: INT2 02\n"
            "setmode: INT3 02\n"
            "getparam: INT3 02 80 00 00 00\n"
            "gettn: INT3 02 01 01\n"
            "gettd 1: INT3 02 00 02\n"
            // An error sets bit 0 in the answer only; 20h follows it.
            "motoron with the motor on: INT5 03 20\n"
            "setloc: INT3 02\n"
            // Seeking (0x40) until the seek is done.
            "seekl: INT3 42\n"
            "seekl: INT2 22\n"
            "getstat after seekl: INT3 22\n"
            "setloc: INT3 22\n"
            "readn: INT3 22\n"
            "getstat during readn: INT3 22\n"
            "readn sector: INT1 22\n"
            // 00:02:16 of the disc, Mode 2, a Form 1 data sector's subheader.
            "getlocl during readn: INT3 00 02 16 02 00 00 08 00\n"
            "pause: INT3 02\n"
            "pause: INT2 02\n"
            "getstat after pause: INT3 02\n"
            // A Mode 2 disc of a licensed PAL console.
            "getid: INT3 02\n"
            "getid: INT2 02 00 20 00 53 43 45 45\n"
            "test 20: INT3 94 09 19 C0\n");
}

}  // namespace
