/* The overlay game: copies two overlays linked for 0x80100000 and
   0x80110000 into RAM and calls them often. The first calls into its own
   text, back into the game's and into the second. The program prints the
   result of every round, so an interpreted and a native run can be compared
   line by line.

   Built with FROM_DISC, the game reads both overlays from the disc instead
   (OV1.BIN and OV2.BIN in the root of its ISO 9660 file system, moved into
   RAM by CD-ROM DMA), plays EARLY_ROUNDS, loads the first overlay again
   over the pages it ran from, as a game reloads an overlay, and then plays
   its ROUNDS.

   Built with UNTIL_FLAG, the game plays ROUNDS at a time until a debug
   client writes a non-zero flag word, counting the batches: a signature
   word sits at 0x800F0000, the batch count at 0x800F0004 and the flag at
   0x800F0008 (the layout of the debug server's sweep target). */
#include "guest.h"

#ifdef FROM_DISC
#include "disc/cdrom.h"
#include "disc/iso9660.h"
#else
extern const u8 ov1_blob[], ov1_blob_end[], ov2_blob[], ov2_blob_end[];
#endif

typedef u32 (*fn1)(u32);
typedef u32 (*ov1_fn)(u32, fn1, fn1);

static volatile u32 g_calls;

static __attribute__((noinline)) u32 game_cb(u32 x) {
  ++g_calls;
  return (x >> 7) + 3;
}

#ifdef FROM_DISC
struct disc_file {
  u32 lba;
  u32 size;
};

static void disc_failed(const char* what, const char* name) {
  guest_puts("FAIL ");
  guest_puts(what);
  guest_putchar(' ');
  guest_puts(name);
  guest_putchar('\n');
  guest_exit(2);
}

static void find(const char* name, struct disc_file* out) {
  struct iso_entry root, e;
  if (iso_root(&root) != ISO_FOUND || iso_find_path(&root, name, &e) != ISO_FOUND) disc_failed("find", name);
  out->lba = e.lba;
  out->size = e.size;
}

static void load(const struct disc_file* f, u32 dst, const char* name) {
  if (cd_read(f->lba, dst, f->size) != 0) disc_failed("read", name);
}
#else
static void copy(u32 dst, const u8* from, const u8* to) {
  volatile u32* d = (volatile u32*)dst;
  const u32* s = (const u32*)from;
  while ((const u8*)s < to) *d++ = *s++;
}
#endif

/* Plays rounds, printing the running total every 64 rounds. */
static u32 play(u32 rounds, u32 total) {
  ov1_fn ov1 = (ov1_fn)0x80100000u;
  fn1 ov2 = (fn1)0x80110000u;
  for (u32 round = 0; round < rounds; ++round) {
    total += ov1(64 + (round & 15), game_cb, ov2);
    if ((round & 63) == 0) {
      guest_puthex(total);
      guest_putchar('\n');
    }
  }
  return total;
}

int main(void) {
  u32 total = 0;
#ifdef FROM_DISC
  struct disc_file ov1_file, ov2_file;
  cd_init();
  cd_wait_for_disc();
  find("OV1.BIN", &ov1_file);
  find("OV2.BIN", &ov2_file);
  load(&ov1_file, 0x80100000u, "OV1.BIN");
  load(&ov2_file, 0x80110000u, "OV2.BIN");
  total = play(EARLY_ROUNDS, total);
  load(&ov1_file, 0x80100000u, "OV1.BIN");
  guest_puts("reloaded\n");
#else
  copy(0x80100000u, ov1_blob, ov1_blob_end);
  copy(0x80110000u, ov2_blob, ov2_blob_end);
#endif
#ifdef UNTIL_FLAG
  volatile u32* words = (volatile u32*)0x800F0000u;
  words[1] = 0;
  words[2] = 0;
  words[0] = 0x5EEE9A11u;
  for (u32 batch = 1; words[2] == 0; ++batch) {
    total = play(ROUNDS, total);
    words[1] = batch;
  }
#else
  total = play(ROUNDS, total);
#endif
  guest_puthex(total);
  guest_putchar(' ');
  guest_puthex(g_calls);
  guest_putchar('\n');
  return 0;
}
