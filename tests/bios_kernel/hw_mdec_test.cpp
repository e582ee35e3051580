// The motion decoder measured by a guest program as a hardware test program
// measures it (tests/guest/hw_mdec.c), run interpreted and compiled. The
// expected output is worked out from the same input (hw_mdec_data.h) by the
// MDEC document's algorithm as tests/support/mdec_document.h writes it out:
// its dequantisation, its two rounded transform passes, y_to_mono's 9-bit
// cut and yuv_to_rgb's factors. Reads of the data register deliver colour
// macroblocks block by block as the status register reports; a decode hands
// out each macroblock as soon as its data is in, so a frame whose data is
// written strip by strip can be read back strip by strip to its end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/bios_kernel/kernel_run.h"
#include "tests/guest/hw_mdec_data.h"
#include "tests/support/mdec_document.h"

namespace {

namespace doc = mdec_document;

struct Tables {
  uint8_t luma[64], chroma[64];
  doc::Scale scale;
};

Tables tables() {
  Tables t;
  for (int i = 0; i < 64; ++i) {
    t.luma[i] = static_cast<uint8_t>(MDEC_QL(i));
    t.chroma[i] = static_cast<uint8_t>(MDEC_QC(i));
    t.scale[i] = static_cast<int16_t>(kMdecScale[i]);
  }
  return t;
}

template <size_t N>
std::vector<uint16_t> halfwords(const unsigned short (&a)[N]) {
  return std::vector<uint16_t>(a, a + N);
}

// The guest's print_words: the name, then the little-endian words 16 a line.
std::string words(const char* what, const std::vector<uint8_t>& bytes) {
  std::string text = what;
  text += ":";
  char item[16];
  for (size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t w = 0;
    for (size_t j = 0; j < 4 && i + j < bytes.size(); ++j) w |= static_cast<uint32_t>(bytes[i + j]) << (8 * j);
    std::snprintf(item, sizeof item, "%s%08X", (i / 4) % 16 == 0 ? "\n " : " ", w);
    text += item;
  }
  return text + "\n";
}

std::string expected_console() {
  const Tables t = tables();
  size_t at = 0;
  const doc::Block mono = doc::decode_block(halfwords(kMdecMono), &at, t.luma, t.scale);
  at = 0;
  const doc::Block raw = doc::decode_block(halfwords(kMdecMonoRaw), &at, t.luma, t.scale);
  at = 0;
  const doc::Macroblock mb = doc::decode_macroblock(halfwords(kMdecColour), &at, t.luma, t.chroma, t.scale);
  return words("mono 8-bit", doc::bytes8(mono, false)) + words("mono 8-bit signed", doc::bytes8(mono, true)) +
         words("mono 4-bit", doc::bytes4(mono, false)) + words("mono raw", doc::bytes8(raw, false)) +
         words("colour 15-bit", doc::bytes15(mb, false, true)) + words("colour 24-bit", doc::bytes24(mb, false)) +
         "colour 24-bit signed by the data register: status block mismatches 0, bytes not flipped 0, output left 0\n";
}

TEST(HardwareMdec, OutputMatchesTheConsoleInterpretedAndCompiled) {
  const kernel_run::Run run = kernel_run::boot_both("hw_mdec");
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  EXPECT_EQ(run.console, expected_console());
}

TEST(HardwareMdec, HandsOutMacroblocksWhileTheirDataComesInterpretedAndCompiled) {
  const kernel_run::Run run = kernel_run::boot_both("hw_mdec_stream");
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  EXPECT_EQ(run.console,
            "dma: done 1, output left 0\n"
            "pio: 256 words, status block mismatches 0, picture mismatches 0, idle block 4\n"
            // 15-bit depth (bits 25-26) with bit 15 (bit 23) throughout. While
            // the data comes: busy (29), wanting input (28), nothing to read
            // (31), the words still wanted minus one, and the block being
            // received: Cr (4), then Cb (5), then Y1 (0).
            "status after the command B6840014\n"
            "status after Cr B6850011\n"
            "status after Cb B680000E\n"
            // With all its data in, the macroblock waits: output ready with
            // the data-out request (27), no input taken (30), block Y1 first,
            // then each block in turn as the one before is read.
            "status after Y4 4E80FFFF\n"
            "status after block 0 4E81FFFF\n"
            "status after block 1 4E82FFFF\n"
            "status after block 2 4E83FFFF\n"
            // All read: idle, the next block to receive is a Cr block.
            "status after block 3 9684FFFF\n"
            "frame by dma: done 1\n"
            "frame by the data register: 38400 words, status block mismatches 0, picture mismatches 0\n"
            "status after the frame 9684FFFF\n");
}

}  // namespace
