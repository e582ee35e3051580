// Guest programs that measure the console the way hardware test programs
// do and print what they read, booted by the program from a disc,
// interpreted and with their code compiled in (the two runs must end
// alike). The expected text holds the console's values from the hardware
// documentation: cpuspecifications.md and memorymap.md (exceptions, the
// words the CPU refuses, instruction fetches and the memory code runs
// from), partialwordwrites.md and unpredictablethings.md (narrow I/O
// accesses), timers.md and graphicsprocessingunitgpu.md (the root counters
// and the dot clock), dmachannels.md (the DMA channels).
#include <gtest/gtest.h>

#include <string>

#include "tests/bios_kernel/kernel_run.h"

namespace {

struct Case {
  const char* name;
  const char* console;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HardwarePrograms : public ::testing::TestWithParam<Case> {};

TEST_P(HardwarePrograms, PrintTheConsolesValuesInterpretedAndCompiled) {
  const Case& c = GetParam();
  const kernel_run::Run interpreted = kernel_run::boot_both(c.name);
  EXPECT_EQ(interpreted.result.exit_code, 0) << interpreted.result.err;
  EXPECT_EQ(interpreted.console, c.console);
}

INSTANTIATE_TEST_SUITE_P(Console, HardwarePrograms,
                         ::testing::Values(
                             // Fetching from the scratchpad or the I/O ports
                             // raises the instruction bus error (6) with EPC
                             // at the fetch and BadVaddr unchanged (the jumps
                             // leave compiled code in the compiled run);
                             // reserved COP0 words raise Reserved Instruction
                             // (10), BC0F Coprocessor Unusable (11), and a
                             // COP0 command other than RFE and the TLB
                             // operations runs on without an exception.
                             Case{"hw_cpu",
                                  "fetch from the scratchpad: code 6 epc at site bd 0 ran 0\n"
                                  "badvaddr kept: 1\n"
                                  "fetch from the scratchpad through kseg0: code 6 epc at site bd 0 ran 0\n"
                                  "fetch from the I/O ports: code 6 epc at site bd 0 ran 0\n"
                                  "fetch from the I/O ports through kseg1: code 6 epc at site bd 0 ran 0\n"
                                  "tlbr: code 10 epc at site bd 0 ran 0\n"
                                  "tlbwi: code 10 epc at site bd 0 ran 0\n"
                                  "tlbwr: code 10 epc at site bd 0 ran 0\n"
                                  "tlbp: code 10 epc at site bd 0 ran 0\n"
                                  "cop0 command 11: code 0 epc elsewhere bd 0 ran 2\n"
                                  "cop0 rs 1: code 10 epc at site bd 0 ran 0\n"
                                  "bc0f: code 11 epc at site bd 0 ran 0\n"
                                  "tlbp in a delay slot: code 10 epc at site bd 1 ran 0\n"
                                  "exceptions taken: 11\n"},
                             // Every word the opcode tables leave unused, each
                             // REGIMM form that is no branch, the COP0 and
                             // COP2 forms without a function: Reserved
                             // Instruction (10); the absent coprocessors and
                             // COP0's loads, stores and branches: Coprocessor
                             // Unusable (11) naming the coprocessor; EPC the
                             // word, or its branch with BD in a delay slot.
                             Case{"hw_reserved",
                                  "primary opcodes 14-1F 27 2C 2D 2F 34-37 3C-3F: 24 of 24 as the console, 24 of 24 "
                                  "in a delay slot\n"
                                  "SPECIAL functions 01 05 0A 0B 0E 0F 14-17 1C-1F 28 29 2C-3F: 36 of 36 as the "
                                  "console, 36 of 36 in a delay slot\n"
                                  "REGIMM forms other than BLTZ BGEZ BLTZAL BGEZAL: 28 of 28 as the console, 28 of "
                                  "28 in a delay slot\n"
                                  "COP0 rs forms, TLB operations, reads of registers 0-2 4 10 and the control "
                                  "registers, BC0F BC0T: 24 of 24 as the console, 24 of 24 in a delay slot\n"
                                  "COP2 forms other than the moves and commands: 12 of 12 as the console, 12 of 12 "
                                  "in a delay slot\n"
                                  "COP1, COP3 and LWC/SWC 0, 1, 3: 8 of 8 as the console, 8 of 8 in a delay slot\n"
                                  "cop0 43E00000: exceptions 0 ran on 1\n"
                                  "cop0 42000000: exceptions 0 ran on 1\n"
                                  "cop0 42000011: exceptions 0 ran on 1\n"
                                  "sr kept 1\n"},
                             // The interpreter runs what no compiled function
                             // holds, wherever the console fetches code from.
                             Case{"hw_exec",
                                  "rom return found 1\n"
                                  "rom call between compiled entries: came back 1\n"
                                  "exec of a program copied into RAM: returned 1, a0 7 a1 9, sum 30\n"},
                             // On-die registers latch the bus word (the whole
                             // source register shifted to its lane, zeros
                             // below; SWL and SWR the shifted source); DMA
                             // block counts take the byte; the SPU latches the
                             // low half of the source on even byte addresses
                             // only, a word store both halves; narrow reads
                             // give the lane; the second expansion port reads
                             // all ones.
                             Case{"hw_io",
                                  "dpcr sb+0 000000DD\n"
                                  "dpcr sb+1 0000DD00\n"
                                  "dpcr sb+2 00DD0000\n"
                                  "dpcr sb+3 DD000000\n"
                                  "dpcr sh+0 0000CCDD\n"
                                  "dpcr sh+2 CCDD0000\n"
                                  "dma5 madr sb+0 000000DD\n"
                                  "dma5 madr sb+1 0000DD00\n"
                                  "dma5 madr sb+2 00DD0000\n"
                                  "dma5 madr sb+3 00000000\n"
                                  "dma5 madr sh+0 0000CCDD\n"
                                  "dma5 madr sh+2 00DD0000\n"
                                  "dma5 bcr sb+0 112233DD\n"
                                  "dma5 bcr sb+1 1122DD44\n"
                                  "dma5 bcr sb+2 11DD3344\n"
                                  "dma5 bcr sb+3 DD223344\n"
                                  "dma5 bcr sh+0 1122CCDD\n"
                                  "dma5 bcr sh+2 CCDD3344\n"
                                  "memory control 1F801018 sb+0 000000DD\n"
                                  "memory control 1F801018 sb+1 0000DD00\n"
                                  "memory control 1F801018 sb+2 00DD0000\n"
                                  "memory control 1F801018 sb+3 DD000000\n"
                                  "memory control 1F801018 sh+0 0000CCDD\n"
                                  "memory control 1F801018 sh+2 CCDD0000\n"
                                  "i_mask sb+0 005\n"
                                  "i_mask sb+1 500\n"
                                  "i_mask sb+2 000\n"
                                  "i_mask sb+3 000\n"
                                  "i_mask sh+2 000\n"
                                  "timer 2 target sb+0 0012\n"
                                  "timer 2 target sb+1 1200\n"
                                  "timer 2 target sb+2 0000\n"
                                  "timer 2 target sb+3 0000\n"
                                  "timer 2 target bytes CD AB\n"
                                  "spu main volume sb+0 00DD 2222\n"
                                  "spu main volume sb+1 1111 2222\n"
                                  "spu main volume sb+2 1111 00DD\n"
                                  "spu main volume sb+3 1111 2222\n"
                                  "spu main volume bytes 34 12\n"
                                  "dpcr from AABBCCDD sb+0 AABBCCDD\n"
                                  "dpcr from AABBCCDD sb+1 BBCCDD00\n"
                                  "dpcr from AABBCCDD sb+2 CCDD0000\n"
                                  "dpcr from AABBCCDD sb+3 DD000000\n"
                                  "dpcr from AABBCCDD sh+0 AABBCCDD\n"
                                  "dpcr from AABBCCDD sh+2 CCDD0000\n"
                                  "dpcr from AABBCCDD swl+0 000000AA\n"
                                  "dpcr from AABBCCDD swl+1 0000AABB\n"
                                  "dpcr from AABBCCDD swl+2 00AABBCC\n"
                                  "dpcr from AABBCCDD swl+3 AABBCCDD\n"
                                  "dpcr from AABBCCDD swr+0 AABBCCDD\n"
                                  "dpcr from AABBCCDD swr+1 BBCCDD00\n"
                                  "dpcr from AABBCCDD swr+2 CCDD0000\n"
                                  "dpcr from AABBCCDD swr+3 DD000000\n"
                                  "i_mask from AABBCCDD sb+0 000004DD\n"
                                  "i_mask from AABBCCDD sb+1 00000500\n"
                                  "i_mask from AABBCCDD sb+2 00000000\n"
                                  "i_mask from AABBCCDD sb+3 00000000\n"
                                  "i_mask from AABBCCDD sh+0 000004DD\n"
                                  "i_mask from AABBCCDD sh+2 00000000\n"
                                  "timer 2 target from AABBCCDD sb+0 0000CCDD\n"
                                  "timer 2 target from AABBCCDD sb+1 0000DD00\n"
                                  "timer 2 target from AABBCCDD sb+2 00000000\n"
                                  "timer 2 target from AABBCCDD sb+3 00000000\n"
                                  "timer 2 target from AABBCCDD sh+0 0000CCDD\n"
                                  "timer 2 target from AABBCCDD sh+2 00000000\n"
                                  "dma0 madr after sb from 12345678: 00345678\n"
                                  "spu pitch/start from AABBCCDD sb+0 CCDD 2222\n"
                                  "spu pitch/start from AABBCCDD sb+1 1111 2222\n"
                                  "spu pitch/start from AABBCCDD sb+2 1111 CCDD\n"
                                  "spu pitch/start from AABBCCDD sb+3 1111 2222\n"
                                  "spu pitch/start from AABBCCDD sh+0 CCDD 2222\n"
                                  "spu pitch/start from AABBCCDD sh+2 1111 CCDD\n"
                                  "spu pitch/start from AABBCCDD swl+0 00AA 2222\n"
                                  "spu pitch/start from AABBCCDD swl+1 AABB 2222\n"
                                  "spu pitch/start from AABBCCDD swl+2 BBCC 2222\n"
                                  "spu pitch/start from AABBCCDD swl+3 CCDD AABB\n"
                                  "spu pitch/start from AABBCCDD swr+0 CCDD AABB\n"
                                  "spu pitch/start from AABBCCDD swr+1 DD00 2222\n"
                                  "spu pitch/start from AABBCCDD swr+2 1111 CCDD\n"
                                  "spu pitch/start from AABBCCDD swr+3 1111 2222\n"
                                  "spu pitch/start from AABBCCDD sw CCDD AABB, read as a word AABBCCDD\n"
                                  "expansion 2 reads FFFFFFFF FFFF FF\n"
                                  "gpustat halves match 1\n"
                                  "gpustat bytes match 1\n"},
                             // Reset at target counts 0..target; the dot clock
                             // divides the video clock (11/7 of the CPU's) by
                             // 10, 8, 7, 5, 4.
                             Case{"hw_timers",
                                  "target 100: largest value 100\n"
                                  "target 1008: largest value 1008\n"
                                  "reached target 1, then cleared 0\n"
                                  "dot clock at 256 pixels: divider 10\n"
                                  "dot clock at 320 pixels: divider 8\n"
                                  "dot clock at 368 pixels: divider 7\n"
                                  "dot clock at 512 pixels: divider 5\n"
                                  "dot clock at 640 pixels: divider 4\n"},
                             // Channel 6 keeps bits 24, 28, 30 and reads bit 1
                             // as 1, starts only with bit 28, and its counter
                             // wraps past RAM below 0; a forced CD-ROM start
                             // bursts without data, a forced MDEC-out start
                             // moves its first block. The self-referencing list
                             // runs for ever on the console: here the walker's
                             // node limit ends it, with MADR at the node. The
                             // SPU channel started before DPCR enables it runs
                             // once it is enabled; the CD-ROM channel's 24-bit
                             // address counts on past the top of RAM to
                             // 0x800000, where its words reach no memory.
                             Case{"hw_dma",
                                  "otc chcr after all ones (channel off) 51000002\n"
                                  "otc chcr after 0 00000002\n"
                                  "otc without bit 28: chcr 01000002, last entry untouched 1\n"
                                  "otc with bit 28: done, chcr 00000002, first FFFFFF, last links 1\n"
                                  "otc across 0: 000004 000000 FFFFFC\n"
                                  "otc across 0: top of RAM kept 1\n"
                                  "cdrom forced start with no data: done\n"
                                  "cdrom start waiting for data with no data: busy\n"
                                  "mdec out started right after the block: done\n"
                                  "mdec out started before the block: done\n"
                                  "mdec out forced right after a reset: done\n"
                                  "mdec out waiting right after a reset: busy\n"
                                  "self-referencing list: done, madr at the node 1\n"
                                  "spu started while its channel is off: chcr 01000201\n"
                                  "spu channel enabled after: done\n"
                                  "spu ram holds the words: 1\n"
                                  "cdrom to the top of RAM: done, there 00000000 00000000, address 0 kept 1, madr "
                                  "00800008\n"}));

// Exceptions and interrupts where compiled code leaves its straight line
// (tests/guest/hw_compiled.c), each case in a function of its own so that
// the compiled build runs it as compiled code. The address errors and the
// patched function end alike in both runs; EPC of the misaligned jump is
// the jump, where this system raises the error (the console raises it at
// the fetch from the target). A software interrupt made deliverable by
// MTC0 differs on purpose: the interpreter takes it right after the MTC0,
// while compiled code writes COP0 without a service call and takes it at
// the next interrupt check, the block's exit (the compiled-function form
// the game's code has). Closing SR again in the same block leaves the
// interrupt untaken; before a branch it comes after the block's three
// stores.
TEST(CompiledCode, RaisesTheInterpretersExceptionsAndTakesMtc0InterruptsAtTheBlockExit) {
  const std::string common =
      "load in a branch delay slot: code 4 epc at site bd 1 badv 80010002 ran 0\n"
      "store in a jump delay slot: code 5 epc at site bd 1 badv 80010006 ran 0\n"
      "load in a call delay slot: code 4 epc at site bd 1 badv 8001000A ran 0\n"
      "  ra after the call set\n"
      "jump to a misaligned address: code 4 epc at site bd 0 badv 80010001 ran 0\n"
      "seven 7\n"
      "patched seven 9\n"
      "restored seven 7\n";
  const kernel_run::Run interpreted = kernel_run::boot(VELKARION, kernel_run::guest_exe("hw_compiled"));
  EXPECT_EQ(interpreted.result.exit_code, 0) << interpreted.result.err;
  EXPECT_EQ(interpreted.console, common +
                                     "software interrupt: taken 1 after 0 stores, code 0\n"
                                     "software interrupt before a branch: taken 1 after 0 stores, code 0\n"
                                     "done\n");
  const kernel_run::Run compiled = kernel_run::boot_compiled("hw_compiled");
  EXPECT_EQ(compiled.result.exit_code, 0) << compiled.result.err;
  EXPECT_EQ(compiled.console, common +
                                  "software interrupt: taken 0 after 0 stores, code 99\n"
                                  "software interrupt before a branch: taken 1 after 3 stores, code 0\n"
                                  "done\n");
}

}  // namespace
