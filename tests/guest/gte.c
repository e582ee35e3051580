/* Geometry coprocessor commands through COP2, checked against the values of
   the GTE's own tests: register forms, RTPS projection and saturation,
   NCLIP orientation and overflow, AVSZ3, and LWC2/SWC2. */
#include "guest.h"


static u32 xy(s32 x, s32 y) { return ((u32)y << 16) | ((u32)x & 0xFFFF); }

static void identity(u32 h, s32 ofx, s32 ofy) {
  CTC2(0, 0x1000);
  CTC2(1, 0);
  CTC2(2, 0x1000);
  CTC2(3, 0);
  CTC2(4, 0x1000);
  CTC2(5, 0);
  CTC2(6, 0);
  CTC2(7, 0);
  CTC2(24, ofx);
  CTC2(25, ofy);
  CTC2(26, h);
}

static volatile u32 mem[4];

int main(void) {
  /* Register forms. */
  MTC2(9, 0x00018000);
  guest_check("IR1 sign-extended", MFC2(9), 0xFFFF8000);
  MTC2(7, 0xFFFF1234);
  guest_check("OTZ zero-extended", MFC2(7), 0x00001234);
  MTC2(28, 0x7FFF);
  guest_check("IRGB sets IR2", MFC2(10), 0xF80);
  CTC2(26, 0x8000);
  guest_check("H reads sign-extended", CFC2(26), 0xFFFF8000);

  /* RTPS, H = SZ3 = 0x100: X and Y pass through, offset by OFX and OFY. */
  identity(0x100, 5 << 16, -3 << 16);
  MTC2(0, xy(40, -20));
  MTC2(1, 0x100);
  COP2(0x80001);
  guest_check("rtps sxy2", MFC2(14), xy(45, -23));
  guest_check("rtps sz3", MFC2(19), 0x100);
  guest_check("rtps flag", CFC2(31), 0);

  /* Screen X saturates at 0x3FF, flagging bits 14 and 31. */
  identity(0x100, 0, 0);
  MTC2(0, xy(0x400, 0));
  MTC2(1, 0x100);
  COP2(0x80001);
  guest_check("rtps sx saturates", MFC2(14) & 0xFFFF, 0x3FF);
  guest_check("rtps sx flag", CFC2(31) & ((1u << 14) | (1u << 31)), (1u << 14) | (1u << 31));

  /* NCLIP orientation and MAC0 overflow. */
  MTC2(12, xy(0, 0));
  MTC2(13, xy(10, 0));
  MTC2(14, xy(0, 10));
  COP2(0x06);
  guest_check("nclip ccw", MFC2(24), 100);
  MTC2(13, xy(0, 10));
  MTC2(14, xy(10, 0));
  COP2(0x06);
  guest_check("nclip cw", MFC2(24), (u32)-100);
  MTC2(12, xy(-0x8000, -0x8000));
  MTC2(13, xy(0x7FFF, -0x8000));
  MTC2(14, xy(-0x8000, 0x7FFF));
  COP2(0x06);
  guest_check("nclip overflow flag", CFC2(31) & ((1u << 16) | (1u << 31)), (1u << 16) | (1u << 31));

  /* AVSZ3 saturates OTZ. */
  CTC2(29, 0x555);
  MTC2(17, 0x1000);
  MTC2(18, 0x1000);
  MTC2(19, 0x1000);
  COP2(0x2D);
  guest_check("avsz3 otz", MFC2(7), 0xFFF);

  /* LWC2 and SWC2 move words between memory and the GTE. */
  mem[0] = xy(7, -9);
  mem[1] = 0;
  __asm__ volatile("lwc2 $0, 0(%0)\n\tnop\n\tswc2 $0, 4(%0)" : : "r"(mem) : "memory");
  guest_check("lwc2/swc2 round trip", mem[1], xy(7, -9));
  MTC2(12, xy(1, 2));
  MTC2(13, xy(3, 4));
  MTC2(14, xy(5, 6));
  __asm__ volatile("swc2 $14, 8(%0)" : : "r"(mem) : "memory");
  guest_check("swc2 sxy2", mem[2], xy(5, 6));
  return guest_finish();
}
