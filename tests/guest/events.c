/* The BIOS event calls of the B0 table, as a booting BIOS serves them:
   OpenEvent, EnableEvent, TestEvent, DeliverEvent in both modes (mark the
   arrival, call the handler), WaitEvent, DisableEvent and CloseEvent. Runs
   on a disc booted by a BIOS (the headless runner serves no event call).
   The kernel holds the first five blocks for its own CD-ROM events, so the
   program's first event is F1000005h. */
#include "guest.h"

#define EV_CLASS 0xF0000009
#define SPEC_MARK 0x20
#define SPEC_CALL 0x40
#define MODE_CALL 0x1000
#define MODE_MARK 0x2000

/* bios_b0(a0, a1, a2, a3, fn): the B0 call fn with four arguments; the
   fifth argument is on the stack at 16(sp). */
__asm__(
    ".set push\n.set noreorder\n"
    ".globl bios_b0\nbios_b0:\n"
    "  lw $t1, 16($sp)\n"
    "  li $t2, 0xB0\n"
    "  jr $t2\n"
    "  nop\n"
    ".set pop\n");
u32 bios_b0(u32 a0, u32 a1, u32 a2, u32 a3, u32 fn);

static volatile u32 g_handled;

static void handler(void) { ++g_handled; }

static u32 open_event(u32 spec, u32 mode, void (*fn)(void)) { return bios_b0(EV_CLASS, spec, mode, (u32)fn, 0x08); }
static u32 deliver(u32 spec) { return bios_b0(EV_CLASS, spec, 0, 0, 0x07); }
static u32 call1(u32 fn, u32 event) { return bios_b0(event, 0, 0, 0, fn); }

int main(void) {
  const u32 mark = open_event(SPEC_MARK, MODE_MARK, 0);
  const u32 call = open_event(SPEC_CALL, MODE_CALL, handler);
  guest_check("open mark", mark, 0xF1000005);
  guest_check("open call", call, 0xF1000006);
  guest_check("enable mark", call1(0x0C, mark), 1);
  guest_check("enable call", call1(0x0C, call), 1);
  guest_check("test before delivery", call1(0x0B, mark), 0);

  guest_check("deliver mark", deliver(SPEC_MARK), 0);
  guest_check("test after delivery", call1(0x0B, mark), 1);
  guest_check("test once taken", call1(0x0B, mark), 0);
  guest_check("handler not run by another spec", g_handled, 0);

  guest_check("deliver call", deliver(SPEC_CALL), 0);
  guest_check("handler run", g_handled, 1);

  deliver(SPEC_MARK);
  guest_check("wait after delivery", call1(0x0A, mark), 1);

  guest_check("disable call", call1(0x0D, call), 1);
  deliver(SPEC_CALL);
  guest_check("disabled handler not run", g_handled, 1);

  guest_check("close mark", call1(0x09, mark), 1);
  guest_check("close call", call1(0x09, call), 1);
  guest_check("open after close", open_event(SPEC_MARK, MODE_MARK, 0), 0xF1000005);
  return guest_finish();
}
