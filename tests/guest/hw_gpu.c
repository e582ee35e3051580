/* GPU drawing rules measured the way a hardware test program measures them:
   draw into VRAM, read the pixels back through GPUREAD (or read GPUSTAT)
   and print them.
   - GP1(09h), the VRAM-size command of the v2 GPU, is accepted;
   - texture modulation of rectangles, textured and shaded-textured
     triangles for a table of colours (texel 31/20/1);
   - the texture-rectangle flip bits 12 and 13 of GP0(E1h);
   - texture coordinates over a quad whose u and v follow x and y: every
     pixel, the last of each span included, must get texel (x, y);
   - a gouraud quad whose red follows x and green y, against the console's
     fixed-point colour plane (12 fraction bits, steps truncated, half a
     unit added at the first vertex);
   - GPUSTAT bit 15, the texture page's second Y bit, behind GP1(09h);
   - an opaque 1 x 1 dot after a semi-transparent primitive;
   - bit 15 of textured pixels with and without the set-mask flag, and
     the mask check over them;
   - the points of lines (which pixel the minor axis steps at) and the
     colours of a shaded line;
   - a one-pixel-high textured quad with u from 0 to 1.
   The pixel checks count mismatches against the document's formulas and
   print the counts with the first mismatch. */
#include "bios_calls.h"

BIOS_CALL(printf, 0xA0, 0x3F);
int printf(const char* fmt, ...);

#define GP0 (*(volatile u32*)0x1F801810)
#define GP1 (*(volatile u32*)0x1F801814)
#define GPUSTAT (*(volatile u32*)0x1F801814)

static u16 s_buf[64 * 32];

static void upload(u32 x, u32 y, u32 w, u32 h, const u16* px) {
  u32 i, n = w * h;
  GP0 = 0xA0000000u;
  GP0 = (y << 16) | x;
  GP0 = (h << 16) | w;
  for (i = 0; i < n; i += 2) GP0 = px[i] | (i + 1 < n ? (u32)px[i + 1] << 16 : 0u);
}

static void upload_value(u32 x, u32 y, u32 w, u32 h, u16 value) {
  u32 i, n = (w * h + 1) / 2;
  GP0 = 0xA0000000u;
  GP0 = (y << 16) | x;
  GP0 = (h << 16) | w;
  for (i = 0; i < n; ++i) GP0 = value | (u32)value << 16;
}

static void readback(u32 x, u32 y, u32 w, u32 h, u16* out) {
  u32 i, n = w * h;
  GP0 = 0xC0000000u;
  GP0 = (y << 16) | x;
  GP0 = (h << 16) | w;
  for (i = 0; i < n; i += 2) {
    const u32 word = GP0;
    out[i] = (u16)word;
    if (i + 1 < n) out[i + 1] = (u16)(word >> 16);
  }
}

static u16 pixel(u32 x, u32 y) {
  u16 p[2];
  readback(x, y, 1, 1, p);
  return p[0];
}

static void print_rgb(const char* what, u16 p) {
  printf(" %s %u %u %u", what, p & 31, (p >> 5) & 31, (p >> 10) & 31);
}

static void gp1_09(void) {
  GP1 = 0x09000001u;
  GP1 = 0x09000000u;
  GP1 = 0x10000007u;
  printf("gp1 09: accepted, version %u\n", GP0 & 0xFFFFFFu);
}

/* Page 10 (x 640), 15-bit: an 8 x 8 block of the texel 31 / 20 / 1. */
#define MOD_PAGE 0x10Au
static void modulation(void) {
  static const u32 colours[] = {0x01, 0x3F, 0x40, 0x7F, 0x80, 0x81, 0xC0, 0xFF};
  u32 i;
  upload_value(640, 0, 8, 8, (u16)(31 | 20 << 5 | 1 << 10));
  GP0 = 0xE1000000u | MOD_PAGE;
  for (i = 0; i < sizeof colours / sizeof colours[0]; ++i) {
    const u32 c = colours[i], rgb = c | c << 8 | c << 16;
    const u32 x = 8 * i, y = 100;
    /* rectangle 64h, 1 x 1 */
    GP0 = 0x64000000u | rgb;
    GP0 = (y << 16) | x;
    GP0 = 0;
    GP0 = (1u << 16) | 1u;
    /* textured triangle 24h over (x, y + 2) */
    GP0 = 0x24000000u | rgb;
    GP0 = ((y + 2) << 16) | x;
    GP0 = 0;
    GP0 = ((y + 2) << 16) | (x + 4);
    GP0 = (MOD_PAGE << 16) | 3u;
    GP0 = ((y + 6) << 16) | x;
    GP0 = 3u << 8;
    /* shaded textured triangle 34h over (x, y + 8) */
    GP0 = 0x34000000u | rgb;
    GP0 = ((y + 8) << 16) | x;
    GP0 = 0;
    GP0 = rgb;
    GP0 = ((y + 8) << 16) | (x + 4);
    GP0 = (MOD_PAGE << 16) | 3u;
    GP0 = rgb;
    GP0 = ((y + 12) << 16) | x;
    GP0 = 3u << 8;
    printf("mod %02X:", c);
    print_rgb("rect", pixel(x, y));
    print_rgb("tri", pixel(x, y + 2));
    print_rgb("shaded", pixel(x, y + 8));
    printf("\n");
  }
}

/* Page 11 (x 704), 15-bit: row 0 holds texels 1..16 at u 0..15, column
   u 16 holds 0x200 + v for v 0..15. */
#define FLIP_PAGE 0x10Bu
static void print_row(const char* what, u32 x, u32 y, u32 w, u32 h) {
  u32 i;
  readback(x, y, w, h, s_buf);
  printf("%s:", what);
  for (i = 0; i < w * h; ++i) printf(" %X", s_buf[i]);
  printf("\n");
}

static void raw_rect(u32 x, u32 y, u32 u, u32 v, u32 w, u32 h) {
  GP0 = 0x65808080u;
  GP0 = (y << 16) | x;
  GP0 = (v << 8) | u;
  GP0 = (h << 16) | w;
}

static void flips(void) {
  u32 i;
  for (i = 0; i < 16; ++i) s_buf[i] = (u16)(i + 1);
  upload(704, 0, 16, 1, s_buf);
  for (i = 0; i < 16; ++i) s_buf[i] = (u16)(0x200 + i);
  upload(720, 0, 1, 16, s_buf);
  GP0 = 0xE1000000u | FLIP_PAGE;
  raw_rect(0, 120, 7, 0, 8, 1);
  print_row("flip none x", 0, 120, 8, 1);
  GP0 = 0xE1000000u | FLIP_PAGE | 1u << 12;
  raw_rect(0, 121, 7, 0, 8, 1);
  print_row("flip x", 0, 121, 8, 1);
  /* the 8 x 8 sprite 75h with the x flip, from u 15 */
  GP0 = 0x75808080u;
  GP0 = (122u << 16) | 0u;
  GP0 = 15u;
  print_row("flip x sprite", 0, 122, 8, 1);
  GP0 = 0xE1000000u | FLIP_PAGE | 1u << 13;
  raw_rect(20, 120, 16, 7, 1, 8);
  print_row("flip y", 20, 120, 1, 8);
  GP0 = 0xE1000000u | FLIP_PAGE;
  raw_rect(22, 120, 16, 7, 1, 8);
  print_row("flip none y", 22, 120, 1, 8);
}

/* Counts the pixels of a w x h area at (x0, y0) that were drawn (bit 15 of
   the 0x8000 background cleared) and those that differ from want(x, y). */
static void check_area(const char* what, u32 x0, u32 y0, u32 w, u32 h, u16 (*want)(u32 x, u32 y)) {
  u32 x, y, drawn = 0, bad = 0, last_reached = 0, first_x = 0, first_y = 0;
  u16 first_got = 0, first_want = 0;
  readback(x0, y0, w, h, s_buf);
  for (y = 0; y < h; ++y) {
    u32 last = 0;
    int any = 0;
    for (x = 0; x < w; ++x) {
      const u16 p = s_buf[y * w + x];
      if (p & 0x8000) continue;
      ++drawn;
      any = 1;
      last = x;
      if (p != want(x, y)) {
        if (bad++ == 0) {
          first_x = x;
          first_y = y;
          first_got = p;
          first_want = want(x, y);
        }
      }
    }
    if (any && last == w - 1 && s_buf[y * w + last] == want(last, y)) ++last_reached;
  }
  printf("%s: drawn %u, rows right at their last pixel %u, mismatches %u", what, drawn, last_reached, bad);
  if (bad) printf(" (first at %u,%u: %X want %X)", first_x, first_y, first_got, first_want);
  printf("\n");
}

/* Page 12 (x 768), 15-bit: texel (u, v) = (u + 1) | v << 6. */
#define SPAN_PAGE 0x10Cu
static u16 span_want(u32 x, u32 y) { return (u16)((x + 1) | y << 6); }

static void spans(void) {
  u32 u, v;
  for (v = 0; v < 32; ++v)
    for (u = 0; u < 64; ++u) s_buf[v * 64 + u] = (u16)((u + 1) | v << 6);
  upload(768, 0, 64, 32, s_buf);
  upload_value(0, 200, 40, 30, 0x8000);
  /* raw textured quad 2Dh: (0,0) u 0 v 0, (40,0) u 40, (0,30) v 30, (40,30) */
  GP0 = 0x2D808080u;
  GP0 = (200u << 16) | 0u;
  GP0 = 0;
  GP0 = (200u << 16) | 40u;
  GP0 = (SPAN_PAGE << 16) | 40u;
  GP0 = (230u << 16) | 0u;
  GP0 = 30u << 8;
  GP0 = (230u << 16) | 40u;
  GP0 = (30u << 8) | 40u;
  check_area("texture span", 0, 200, 40, 30, span_want);
}

/* Red 0 to 248 over 40 pixels: a step of 248 * 4096 / 40 = 25395 (truncated)
   in units of 1/4096 from 2048 (the half) at x 0, its integer part cut to
   five bits; green 0 to 240 over 30 rows is exactly 8 a row. */
static u16 gouraud_want(u32 x, u32 y) { return (u16)((2048 + 25395 * x) >> 15 | y << 5); }

static void gouraud(void) {
  upload_value(0, 300, 40, 30, 0x8000);
  /* gouraud quad 38h: red 0 -> 248 along x, green 0 -> 240 along y */
  GP0 = 0x38000000u;
  GP0 = (300u << 16) | 0u;
  GP0 = 0x0000F8u;
  GP0 = (300u << 16) | 40u;
  GP0 = 0x00F000u;
  GP0 = (330u << 16) | 0u;
  GP0 = 0x00F0F8u;
  GP0 = (330u << 16) | 40u;
  check_area("gouraud", 0, 300, 40, 30, gouraud_want);
}


static u32 stat15(void) { return (GPUSTAT >> 15) & 1; }

/* A small raw textured triangle 25h at (0, 500) whose page attribute is
   page (texel 0 of page 12, drawn raw). */
static void page_triangle(u32 page) {
  GP0 = 0x25808080u;
  GP0 = (500u << 16) | 0u;
  GP0 = 0;
  GP0 = (500u << 16) | 2u;
  GP0 = (page << 16) | 0u;
  GP0 = (502u << 16) | 0u;
  GP0 = 0;
}

static void texpage_y2(void) {
  u32 e1, gated, poly_clear, poly_set, off;
  GP1 = 0x09000000u;
  GP0 = 0xE1000800u;
  e1 = stat15();
  GP1 = 0x09000001u;
  GP0 = 0xE1000800u;
  gated = stat15();
  page_triangle(SPAN_PAGE);
  poly_clear = stat15();
  page_triangle(SPAN_PAGE | 0x800u);
  poly_set = stat15();
  GP1 = 0x09000000u;
  GP0 = 0xE1000800u;
  off = stat15();
  GP0 = 0xE1000000u;
  printf("texpage y2: e1 %u, after gp1 09 %u, polygon %u %u, gp1 09 off %u\n", e1, gated, poly_clear, poly_set, off);
}

/* Background r 16 g 16; a semi-transparent (B + F) 1 x 1 rectangle, then
   an opaque red dot 68h and a semi-transparent one 6Ah. */
static void dots(void) {
  upload_value(0, 400, 16, 1, 0x0210);
  GP0 = 0xE1000020u;
  GP0 = 0x62000808u;
  GP0 = (400u << 16) | 10u;
  GP0 = (1u << 16) | 1u;
  GP0 = 0x680000F8u;
  GP0 = (400u << 16) | 0u;
  GP0 = 0x6A0000F8u;
  GP0 = (400u << 16) | 1u;
  GP0 = 0xE1000000u;
  printf("dot: opaque %X semi %X\n", pixel(0, 400), pixel(1, 400));
}

/* Page 13 (x 832), 15-bit: texel 0 is 0x801F (bit 15 set). Raw 1 x 1
   rectangles with the set-mask flag off and on, then blue dots with the
   mask check on over both. */
#define MASK_PAGE 0x10Du
static void texel_mask(void) {
  u16 drawn0, drawn1;
  upload_value(832, 0, 2, 1, 0x801F);
  upload_value(0, 410, 2, 1, 0x0000);
  GP0 = 0xE1000000u | MASK_PAGE;
  GP0 = 0xE6000000u;
  raw_rect(0, 410, 0, 0, 1, 1);
  GP0 = 0xE6000001u;
  raw_rect(1, 410, 0, 0, 1, 1);
  drawn0 = pixel(0, 410);
  drawn1 = pixel(1, 410);
  GP0 = 0xE6000002u;
  GP0 = 0x68F80000u;
  GP0 = (410u << 16) | 0u;
  GP0 = 0x68F80000u;
  GP0 = (410u << 16) | 1u;
  GP0 = 0xE6000000u;
  printf("texel bit 15: drawn %X %X, after masked dots %X %X\n", drawn0, drawn1, pixel(0, 410), pixel(1, 410));
}

static void line(u32 x0, u32 y0, u32 x1, u32 y1) {
  GP0 = 0x40FFFFFFu;
  GP0 = (y0 << 16) | x0;
  GP0 = (y1 << 16) | x1;
}

/* The first step k along the major axis at which a line's minor axis has
   moved on: rows y0 and y0 + 1 over x0 .. x0 + n (x major), or columns x0
   and x0 + 1 over y0 .. y0 + n (y major). */
static u32 step_x(u32 x0, u32 y0, u32 n) {
  u32 k;
  readback(x0, y0 + 1, n + 1, 1, s_buf);
  for (k = 0; k <= n; ++k)
    if (s_buf[k] != 0) return k;
  return n + 1;
}
static u32 step_y(u32 x0, u32 y0, u32 n) {
  u32 k;
  readback(x0 + 1, y0, 1, n + 1, s_buf);
  for (k = 0; k <= n; ++k)
    if (s_buf[k] != 0) return k;
  return n + 1;
}

static void lines(void) {
  u32 i;
  upload_value(0, 420, 200, 90, 0x0000);
  line(0, 420, 2, 421);      /* x major, one row over two steps: a half at k 1 */
  line(10, 422, 90, 423);    /* x major, one row over 80 steps */
  line(100, 420, 101, 500);  /* y major, one column over 80 steps */
  line(110, 420, 115, 500);  /* y major, five columns over 80: exactly a half at k 8 */
  readback(0, 420, 3, 2, s_buf);
  printf("line 0,420-2,421:");
  for (i = 0; i < 3; ++i) printf(" %u", s_buf[i] != 0 ? 420u : 421u);
  printf("\n");
  printf("line steps: x major %u, y major %u, y major five %u\n", step_x(10, 422, 80), step_y(100, 420, 80),
         step_y(110, 420, 80));
  /* shaded line 50h: black to red 255 over three steps */
  GP0 = 0x50000000u;
  GP0 = (440u << 16) | 150u;
  GP0 = 0x000000FFu;
  GP0 = (440u << 16) | 153u;
  readback(150, 440, 4, 1, s_buf);
  printf("shaded line reds: %X %X %X %X\n", s_buf[0], s_buf[1], s_buf[2], s_buf[3]);
}

/* A raw textured quad 2Dh one row high, 8 wide, u 0 to 1 (page 12:
   texel u = u + 1). */
static void one_row_quad(void) {
  GP0 = 0x2D808080u;
  GP0 = (450u << 16) | 0u;
  GP0 = 0;
  GP0 = (450u << 16) | 8u;
  GP0 = (SPAN_PAGE << 16) | 1u;
  GP0 = (451u << 16) | 0u;
  GP0 = 0;
  GP0 = (451u << 16) | 8u;
  GP0 = 1u;
  print_row("one-row quad", 0, 450, 8, 1);
}

int main(void) {
  GP1 = 0x00000000u;
  GP0 = 0xE3000000u;
  GP0 = 0xE4000000u | (511u << 10) | 1023u;
  GP0 = 0xE5000000u;
  GP0 = 0xE6000000u;
  gp1_09();
  modulation();
  flips();
  spans();
  gouraud();
  texpage_y2();
  dots();
  texel_mask();
  lines();
  one_row_quad();
  return 0;
}
