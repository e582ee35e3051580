/* The CD-ROM controller's answers measured as a hardware test program
   measures them, polling the controller with interrupts off: each
   command's responses with their interrupt types and bytes, and the status
   byte after seeking, while reading and after pausing, on the test's disc
   (its first track is data, Mode 2 Form 1). Every wait has a bound, so a
   response that never comes prints instead of hanging the program. */
#include "bios_calls.h"

BIOS_CALL(printf, 0xA0, 0x3F);
int printf(const char* fmt, ...);

#define R8(a) (*(volatile u8*)(a))
#define CD_INDEX R8(0x1F801800)
#define CD_REG1 R8(0x1F801801)
#define CD_REG2 R8(0x1F801802)
#define CD_REG3 R8(0x1F801803)

struct reply {
  u32 type, count;
  u8 b[16];
};

static void acknowledge(void) {
  CD_INDEX = 1;
  CD_REG3 = 0x1F;
}

/* Waits for the next interrupt, takes its response bytes and acknowledges
   it; 0 when none came. */
static int next_interrupt(struct reply* r) {
  u32 type, spin = 0;
  CD_INDEX = 1;
  while ((type = CD_REG3 & 7) == 0)
    if (++spin > 4000000) return 0;
  r->type = type;
  r->count = 0;
  while ((CD_INDEX & 0x20) && r->count < 16) r->b[r->count++] = CD_REG1;
  acknowledge();
  return 1;
}

static void show(const char* what, const struct reply* r) {
  u32 i;
  printf("%s: INT%u", what, r->type);
  for (i = 0; i < r->count; ++i) printf(" %02X", r->b[i]);
  printf("\n");
}

/* Sends a command and prints up to answers responses; an error (INT5)
   ends them. */
static void command(const char* what, u32 cmd, const u8* p, u32 n, int answers) {
  struct reply r;
  u32 i;
  CD_INDEX = 0;
  for (i = 0; i < n; ++i) CD_REG2 = p[i];
  CD_REG1 = (u8)cmd;
  while (answers-- > 0) {
    if (!next_interrupt(&r)) {
      printf("%s: no answer\n", what);
      return;
    }
    show(what, &r);
    if (r.type == 5) return;
  }
}

int main(void) {
  static const u8 seek_to[3] = {0x00, 0x02, 0x20}, read_from[3] = {0x00, 0x02, 0x16};
  static const u8 double_speed = 0x80, track1 = 0x01, version = 0x20;
  struct reply r;
  enter_critical_section();
  acknowledge();
  CD_INDEX = 1;
  CD_REG2 = 0x1F; /* every interrupt type enabled */
  command("getstat", 0x01, 0, 0, 1);
  command("init", 0x0A, 0, 0, 2);
  command("setmode", 0x0E, &double_speed, 1, 1);
  command("getparam", 0x0F, 0, 0, 1);
  command("gettn", 0x13, 0, 0, 1);
  command("gettd 1", 0x14, &track1, 1, 1);
  command("motoron with the motor on", 0x07, 0, 0, 2);
  command("setloc", 0x02, seek_to, 3, 1);
  command("seekl", 0x15, 0, 0, 2);
  command("getstat after seekl", 0x01, 0, 0, 1);
  command("setloc", 0x02, read_from, 3, 1);
  command("readn", 0x06, 0, 0, 1);
  command("getstat during readn", 0x01, 0, 0, 1);
  if (next_interrupt(&r)) show("readn sector", &r);
  command("getlocl during readn", 0x10, 0, 0, 1);
  command("pause", 0x09, 0, 0, 2);
  command("getstat after pause", 0x01, 0, 0, 1);
  command("getid", 0x1A, 0, 0, 2);
  command("test 20", 0x19, &version, 1, 1);
  exit_critical_section();
  return 0;
}
