// Guest programs of the BIOS's own calls booted by the program from a disc:
// each prints what its calls answered, and its console must be exactly the
// expected text. Every program runs interpreted (velkarion) and with its
// code compiled in (its own build): the console, the status, the guest
// cycles and the CRC of RAM at the end must be the same.
#include <gtest/gtest.h>

#include <string>

#include "tests/bios_kernel/kernel_run.h"

namespace {

// Boots one guest program per parameter and compares everything it printed with a literal text. A
// test instance takes its Case, passes the name to kernel_run::boot_both with default options,
// then checks the exit code and the console of the run that comes back. The texts carry the
// verdicts: the guest formats what its calls returned, so a changed answer shows up here as a
// changed line.
struct Case {
  const char* name;
  // Compared as a whole string, so an extra, missing or reordered line fails as much as a wrong
  // value.
  const char* console;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside Case. Without it
// a failing parameter would be shown as the raw bytes of two pointers.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class KernelPrograms : public ::testing::TestWithParam<Case> {};

TEST_P(KernelPrograms, PrintWhatTheCallsAnswerInterpretedAndCompiled) {
  const Case& c = GetParam();
  const kernel_run::Run interpreted = kernel_run::boot_both(c.name);
  // A nonfatal check, so the console is still compared after a bad exit and shows how far the
  // program got.
  EXPECT_EQ(interpreted.result.exit_code, 0) << interpreted.result.err;
  EXPECT_EQ(interpreted.console, c.console);
}

// The six cases become instances numbered 0 to 5 by position, so a case inserted in the middle
// renumbers those after it. Some lines check others: the first line of kernel_printf has 65
// visible characters and a newline, which gives the 66 reported further down. Where a count may
// vary, the expected text holds a range, as in "450 to 750", so exact comparison still works.
INSTANTIATE_TEST_SUITE_P(Bios, KernelPrograms,
                         ::testing::Values(Case{"kernel_printf",
          "d=-12345 i=678 u=4294967295 x=abcdef X=ABCDEF p=1234 c=Q s=text %\n"
          "[    42][42    ][-00042][+7][ 7][0][0000BEEF][0xff][010][10]\n"
          "[abc][     right][left      ][    9][0003][123456789][ffffffff][9029][A]\n"
          "[1   ][    z][0][-2147483648][80000000]\n"
          "first line had 66 characters\n"
          "and this one 28 before its end\n"
          "<NULL>|   xy|\n"
          "A puts and B puts\n"
          "<NULL>\n"
          "a       b       c\n"
          "col     8       and 16\n"
          "[5 ][ab   ][   +7][    7][    0xff][042   ][042   ][ 9029][  7][3   ][   ab][xy   ][7   ]\n"},
                                           Case{"kernel_vsync",
          "events F1000005 F1000006\n"
          "wait on a disabled event: 0\n"
          "vsync 300 frames 300\n"
          "handler off: 0 more frames, test 0\n"},
                                           Case{"kernel_rcnt",
          "set 1, start 1, vblank start 0\n"
          "counter 4 refused: 0 0 0\n"
          "timer 2 interrupt enabled\n"
          "event-class form: set 0 get 0 reset 0 stop 1; target 2000, mode kept 1, interrupt enabled\n"
          "interrupts in ten frames: 450 to 750; counter below its target: 1\n"
          "stop 1\n"
          "after stop: 0 more, interrupt disabled\n"
          "reset to near 0\n"}, Case{"kernel_threads",
          "opened FF000001\n"
          "worker step 1\n"
          "main round 0 (ChangeThread 1, local 5A5A)\n"
          "worker step 2\n"
          "main round 1 (ChangeThread 1, local 5A5A)\n"
          "worker step 3\n"
          "main round 2 (ChangeThread 1, local 5A5A)\n"
          "worker done\n"
          "main round 3 (ChangeThread 1, local 5A5A)\n"
          "trail 123\n"
          "close 1, reopen FF000001\n"},
                                           Case{"kernel_irq",
          "enqueue 1\n"
          "timer 1 taken by the program's element: yes\n"
          "dequeue 1, again 0\n"
          "after dequeue: 0 more\n"
          "clear flag was 1\n"
          "hooked frames: every one\n"
          "after ResetEntryInt: 0 more hooks\n"
          "syscall 16 delivered its event: 1, taken: 0\n"},
                                           Case{"kernel_libc",
          "digits 7 10 35 9999999\n"
          "strtol -123 31 5 15\n"
          "end at 'xyz', strtoul 4000000000, atoi 42 8 -16, abs 5\n"
          "'hello, world!' len 13 cmp 1 1 0 ncmp 0\n"
          "strncpy pads: 0 0 0\n"
          "chr 'o, world!' rchr 'orld!' pbrk ', world!' spn 4 cspn 3 str 'world!'\n"
          "tokens: [one] [two] [three]\n"
          "case Q Q w 3\n"
          "mem 'xxxABxxxxx' cmp 1 chr 3\n"
          "sorted 0 3 7 7 19 42 88 1000; found 88 at 6\n"
          "rand 16838 5758 10113\n"
          "heap reuse 1, calloc zero 0\n"
          "realloc ok, too big 1\n"
          "longjmp came back 1 time(s)\n"
          "null: 0 1 1\n"}));

}  // namespace
