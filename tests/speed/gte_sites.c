/* Projections right after the return-address register is written in the
   same block: the frame-generation note of each projection names its call
   site by that register, so compiled code must have it in the context when
   the command runs. The guest prints each projected screen word after the
   site it was made at; the host side of the test looks the notes up. */
#include "guest.h"

/* Sets $ra to site for one command and puts the caller's back after it. */
#define AT_SITE(site, word)                                                                          \
  __asm__ volatile("move $t9, $ra\n\tmove $ra, %0\n\t.word " #word "\n\tnop\n\tnop\n\tmove $ra, $t9" \
                   :                                                                                 \
                   : "r"((u32)(site))                                                                \
                   : "t9", "memory")

static void print_word(const char* name, u32 v) {
  guest_puts(name);
  guest_puthex(v);
  guest_putchar('\n');
}

int main(void) {
  /* The identity rotation, no translation, H 200. */
  CTC2(0, 0x1000u);
  CTC2(1, 0u);
  CTC2(2, 0x1000u);
  CTC2(3, 0u);
  CTC2(4, 0x1000u);
  CTC2(5, 0u);
  CTC2(6, 0u);
  CTC2(7, 0u);
  CTC2(24, 0u);
  CTC2(25, 0u);
  CTC2(26, 200u);
  /* RTPS of (10, 20, 400). */
  MTC2(0, (20u << 16) | 10u);
  MTC2(1, 400u);
  AT_SITE(0x80123450u, 0x4A180001);
  print_word("site ", 0x00123450u);
  print_word("sxy ", MFC2(14));
  /* RTPT of (30, 40), (50, 60), (70, 80) at z 400. */
  MTC2(0, (40u << 16) | 30u);
  MTC2(1, 400u);
  MTC2(2, (60u << 16) | 50u);
  MTC2(3, 400u);
  MTC2(4, (80u << 16) | 70u);
  MTC2(5, 400u);
  AT_SITE(0x80123460u, 0x4A280030);
  print_word("site ", 0x00123460u);
  print_word("sxy ", MFC2(12));
  print_word("sxy ", MFC2(13));
  print_word("sxy ", MFC2(14));
  return guest_finish();
}
