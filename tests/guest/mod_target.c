/* The mod runtime's end-to-end target: four values a mod can change, each
   printed on one line after the program's addresses.
   C: a constant in code (an instruction word a guarded write replaces),
   F: a call through a pointer (a write turns it to a callable guest
      function of a plugin),
   I: a value passed through an instruction (an instruction hook changes
      its operand just before it runs),
   V: a word that only a VBlank callback writes (waited for a while). */
#include "guest.h"

volatile u32 vblank_word;
u32 get_constant(void);
u32 pass_through(u32 x);
extern u32 pass_site[];

__asm__(
    ".set noreorder\n"
    ".globl get_constant\n"
    "get_constant:\n"
    "  li $v0, 0x1111\n"
    "  jr $ra\n"
    "  nop\n"
    ".globl pass_through\n"
    ".globl pass_site\n"
    "pass_through:\n"
    "pass_site:\n"
    "  addu $v0, $a0, $zero\n"
    "  jr $ra\n"
    "  nop\n"
    ".set reorder\n");

static u32 default_fn(u32 x) { return x + 1; }
u32 (*volatile call_target)(u32) = default_fn;

static void line(const char* tag, u32 v) {
  guest_puts(tag);
  guest_puthex(v);
  guest_putchar('\n');
}

int main(void) {
  line("A get_constant ", (u32)get_constant);
  line("A pass_site ", (u32)pass_site);
  line("A call_target ", (u32)&call_target);
  line("A call_value ", (u32)call_target);
  line("A vblank_word ", (u32)&vblank_word);
  line("C ", get_constant());
  line("F ", call_target(0x4444));
  line("I ", pass_through(0x1234));
  for (u32 i = 0; i < 3000000 && vblank_word == 0; ++i) {
  }
  line("V ", vblank_word);
  return 0;
}
