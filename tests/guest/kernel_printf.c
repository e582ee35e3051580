/* The console calls of the BIOS: printf with every conversion, flag, width
   and precision it offers, also in the other orders it takes them in
   (flags after the width, a precision before it, h and l first), puts (a
   null string prints "<NULL>"), putchar with its tab and line-feed
   expansion, and printf's own count. */
#include "bios_calls.h"

BIOS_CALL(printf, 0xA0, 0x3F);
BIOS_CALL(a_puts, 0xA0, 0x3E);
BIOS_CALL(b_puts, 0xB0, 0x3F);
BIOS_CALL(a_putchar, 0xA0, 0x3C);
BIOS_CALL(b_putchar, 0xB0, 0x3D);
int printf(const char* fmt, ...);
int a_puts(const char* s);
int b_puts(const char* s);
int a_putchar(int c);
int b_putchar(int c);

int main(void) {
  int n, count = 0;
  n = printf("d=%d i=%i u=%u x=%x X=%X p=%p c=%c s=%s %%\n", -12345, 678, 0xFFFFFFFFu, 0xabcdefu, 0xABCDEFu,
             0x1234u, 'Q', "text");
  printf("[%6d][%-6d][%06d][%+d][% d][%x][%08X][%#x][%#o][%o]\n", 42, 42, -42, 7, 7, 0, 0xBEEFu, 255, 8, 8);
  printf("[%.3s][%10s][%-10s][%*d][%.*d][%ld][%lx][%hd][%c]\n", "abcdef", "right", "left", 5, 9, 4, 3, 123456789,
         0xFFFFFFFFu, 0x12345, 'A');
  printf("[%-*d][%5c][%u][%d][%X]\n", -4, 1, 'z', 0u, -2147483647 - 1, 0x80000000u);
  printf("first line had %d characters%n\n", n, &count);
  printf("and this one %d before its end\n", count);
  printf("%s|%5.2s|\n", (const char*)0, "xyz");
  a_puts("A puts");
  b_puts(" and B puts\n");
  a_puts((const char*)0);
  a_putchar('\n');
  b_putchar('a');
  b_putchar('\t');
  b_putchar('b');
  a_putchar('\t');
  a_putchar('c');
  a_putchar('\n');
  printf("col\t8\tand 16\n");
  printf("[%2-d][%5-x][%5+d][%5 d][%8#x][%6.3-d][%.3-6d][%h5d][%l3d][%*-d][%.2*s][%5.2-s][%4-0d]\n", 5, 0xab, 7, 7,
         255, 42, 42, 0x12345, 7, 4, 3, 5, "abc", "xyz", 7);
  return 0;
}
