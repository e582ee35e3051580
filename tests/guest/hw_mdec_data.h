/* The input of the motion decoder measurements of tests/guest/hw_mdec.c,
   shared with the test that works out the console's output from it
   (tests/bios_kernel/hw_mdec_test.cpp): the standard scale table, two
   quantisation tables, one monochrome block whose samples pass 255 (they
   wrap in 9 bits), one block in the raw mode of scale 0, and one colour
   macroblock with bright, dark and busy luma blocks. */
#ifndef VELK_GUEST_HW_MDEC_DATA_H
#define VELK_GUEST_HW_MDEC_DATA_H

/* A run-length block's first halfword (scale, DC) and the following ones
   (run of zeros, AC). */
#define MDEC_DC(scale, v) ((unsigned short)(((scale) << 10) | ((v)&0x3FF)))
#define MDEC_AC(run, v) ((unsigned short)(((run) << 10) | ((v)&0x3FF)))
#define MDEC_EOB 0xFE00

static const unsigned short kMdecScale[64] = {
    0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, /* */
    0x7D8A, 0x6A6D, 0x471C, 0x18F8, 0xE707, 0xB8E3, 0x9592, 0x8275, /* */
    0x7641, 0x30FB, 0xCF04, 0x89BE, 0x89BE, 0xCF04, 0x30FB, 0x7641, /* */
    0x6A6D, 0xE707, 0x8275, 0xB8E3, 0x471C, 0x7D8A, 0x18F8, 0x9592, /* */
    0x5A82, 0xA57D, 0xA57D, 0x5A82, 0x5A82, 0xA57D, 0xA57D, 0x5A82, /* */
    0x471C, 0x8275, 0x18F8, 0x6A6D, 0x9592, 0xE707, 0x7D8A, 0xB8E3, /* */
    0x30FB, 0x89BE, 0x7641, 0xCF04, 0xCF04, 0x7641, 0x89BE, 0x30FB, /* */
    0x18F8, 0xB8E3, 0x6A6D, 0x8275, 0x7D8A, 0x9592, 0x471C, 0xE707,
};

/* Luma: 2 rising to 33 by zig-zag index, with a zero at the last index.
   Chroma: a spread of 3..19. */
#define MDEC_QL(i) ((i) == 63 ? 0 : 2 + (i) / 2)
#define MDEC_QC(i) (3 + ((i)*5) % 17)

/* Monochrome: DC 200 x 2 and large low-frequency AC values, several of
   them saturated to 11 bits, and the last value at index 63, where the luma
   step is zero: the block is complete there, so the end code after it is
   filler. */
static const unsigned short kMdecMono[] = {
    MDEC_DC(10, 200), MDEC_AC(0, 300), MDEC_AC(0, 290), MDEC_AC(0, -170), MDEC_AC(0, 250),
    MDEC_AC(1, 210),  MDEC_AC(2, -95), MDEC_AC(5, 37),  MDEC_AC(9, -13),  MDEC_AC(37, 90),
    MDEC_EOB,         MDEC_EOB};
/* Scale 0: every value doubled and placed in row order, not zig-zag. */
static const unsigned short kMdecMonoRaw[] = {MDEC_DC(0, 90),  MDEC_AC(0, -41), MDEC_AC(6, 33),
                                              MDEC_AC(0, 17),  MDEC_AC(12, -9), MDEC_EOB};

/* One macroblock: Cr, Cb, then Y1 (bright, clamps at the top), Y2 (dark,
   clamps at the bottom), Y3 (busy: many small AC values whose rounding
   shows), Y4 (a run past index 63 ends it). */
static const unsigned short kMdecColour[] = {
    /* Cr */ MDEC_DC(6, -21), MDEC_AC(0, 14), MDEC_AC(0, -9), MDEC_AC(2, 11), MDEC_AC(3, -6), MDEC_EOB,
    /* Cb */ MDEC_DC(6, 17), MDEC_AC(0, -12), MDEC_AC(1, 8), MDEC_AC(0, 7), MDEC_AC(6, -5), MDEC_EOB,
    /* Y1 */ MDEC_DC(8, 480), MDEC_AC(0, 60), MDEC_AC(0, -44), MDEC_AC(1, 23), MDEC_EOB,
    /* Y2 */ MDEC_DC(8, -460), MDEC_AC(0, -35), MDEC_AC(0, 29), MDEC_AC(3, -17), MDEC_EOB,
    /* Y3 */ MDEC_DC(5, 31), MDEC_AC(0, 9), MDEC_AC(0, -7), MDEC_AC(0, 5), MDEC_AC(0, -11), MDEC_AC(0, 3),
    MDEC_AC(0, 6), MDEC_AC(0, -4), MDEC_AC(0, 8), MDEC_AC(1, -3), MDEC_AC(2, 5), MDEC_AC(4, -6), MDEC_EOB,
    /* Y4 */ MDEC_DC(7, -40), MDEC_AC(0, 25), MDEC_AC(3, -19), MDEC_AC(50, 12), MDEC_AC(30, 7),
    /* filler after the last block, to whole words */ MDEC_EOB, MDEC_EOB};

#define MDEC_COUNT(a) (sizeof(a) / sizeof((a)[0]))

#endif
