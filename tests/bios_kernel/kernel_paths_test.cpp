// The kernel's own paths as a program on the console meets them, booted
// from a disc interpreted and with the program's code compiled in (the two
// runs must end alike): an unresolved exception goes through the A table's
// entry 40h in RAM, which a program replaces to recover
// (tests/guest/kernel_recover.c), and the console calls go through the
// file layer to std_in and std_out, which a program points at its own
// "tty" device (tests/guest/kernel_tty.c). The expected text holds what
// kernelbios.md gives for these calls.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/bios_kernel/kernel_run.h"

namespace {

// Bus error (code 6) at the fetched address, address error on a load
// (code 4) and reserved instruction (code 10) at the faulting word: each
// delivers the exception event, reaches the program's entry 40h and goes on
// where the entry said with t3 restored; the kernel's own entry ends the
// run with its line, naming the exception's address.
TEST(KernelRecovery, AProgramsEntry40hRecoversAndTheKernelsOwnEndsTheRun) {
  const kernel_run::Run run = kernel_run::boot_both("kernel_recover");
  EXPECT_EQ(run.result.exit_code, 1) << run.result.err;
  const std::string recovered =
      "bus error: code 6, epc at the site, event 1, t3 1234, went on past the site 0\n"
      "address error: code 4, epc at the site, event 1, t3 1234, went on past the site 0\n"
      "reserved instruction: code 10, epc at the site, event 1, t3 1234, went on past the site 0\n"
      "address error, the function returns: code 4, epc at the site, event 1, t3 1234, went on past the site 0\n"
      "calls 4\n";
  ASSERT_EQ(run.console.substr(0, recovered.size()), recovered) << run.console;
  const std::string rest = run.console.substr(recovered.size());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(rest, m,
                               std::regex("kernel's entry again: address error at ([0-9A-F]{8})\n"
                                          "BIOS: unresolved exception 4 at EPC ([0-9A-F]{8}) \\(cause [0-9A-F]{8}\\)\n")))
      << rest;
  EXPECT_EQ(m[1], m[2]);
}

// The program's own "tty": std_in and std_out opened on it (modes 1 and
// 2), printf, puts and putchar writing it raw, getchar keeping 7 bits, gets
// storing a tab as a space, taking characters back on BS and DEL (echoing
// BS, space, BS), storing the character after 16h, ringing the bell for an
// unknown control character and past 125 characters, and echoing the line
// feed; the device list shows it in the kernel's place. Back on the
// kernel's tty a no-wait file reads nothing, and getchar waits for input
// (the VBlank handler ends the run 30 frames into the wait) instead of
// answering at once.
TEST(KernelConsole, AProgramsOwnTtyDeviceAndTheKernelsWaitingForInput) {
  const kernel_run::Run run = kernel_run::boot_both("kernel_tty");
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  const std::string seen = "hello 42\\x0Atab\\x09here!ab c\\x08 \\x08d\\x01\\x08 \\x08e\\x07\\x0A" + std::string(125, 'z') +
                           "\\x07\\x07\\x0A\\x09tty:\\x09PROGRAM TTY\\x0A\\x09cdrom:\\x09CD-ROM\\x0A"
                           "\\x09bu:\\x09MEMORY CARD\\x0A";
  EXPECT_EQ(run.console, "del 1 add 1, opened 0 1 with modes 1 2, init 1, isatty 1\n"
                         "getchar x, line 'ab de', long line kept 125\n"
                         "the device saw: " + seen + "\n"
                         "no-wait read on the kernel's tty: fd 2 read 0, isatty 1\n"
                         "getchar on std_in\n"
                         "getchar still waiting after 30 frames\n");
}

}  // namespace
