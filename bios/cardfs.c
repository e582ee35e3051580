/* The "bu" device: files on the memory cards ("bu00:" slot 1, "bu10:"
   slot 2), and the calls that load a card's directory (_card_load), turn
   automatic formatting on (_card_auto) and start over (_bu_init).

   A card is 16 blocks of 64 sectors of 128 bytes. Block 0 holds the header
   ("MC"), the directory (sectors 1-15, one per block 1-15: its state, the
   file size and name in a file's first block, the next block of the file)
   and the broken-sector list (sectors 16-35, each naming a sector whose
   data lives in sector 36 + its index instead). Every one of these frames
   ends with the XOR of its other 127 bytes.

   The kernel keeps each card's header, directory and broken-sector list.
   Before a directory operation it asks the card for FLAG: a changed card
   (or one never seen) has its directory read again, and a card whose
   header is not "MC" is unformatted (and is formatted first when
   _card_auto asked for it). Files are read and written in whole sectors at
   sector-aligned positions through the broken-sector list; with bit 15 of
   the open mode they go in the background, one sector per VBlank, and end
   with the file's event (class fd, 4) and F4000001h (4, or 100h no card,
   2000h changed or unformatted card, 8000h error). Directory changes are
   written as they are made, never onto a card that was changed since its
   directory was read. */
#include "kernel.h"

#define BLOCKS 15
#define BLOCK_BYTES 0x2000
#define SECTORS_PER_BLOCK 64
#define HEADER_SECTOR 0
#define BROKEN_FIRST 16
#define BROKEN_COUNT 20
#define REPLACEMENT_FIRST 36
#define WRITE_TEST_SECTOR 63
#define LAST_FRAME (CARD_SECTOR_BYTES - 1)

/* A directory frame. */
#define ENTRY_SIZE 0x04
#define ENTRY_NEXT 0x08
#define ENTRY_NAME 0x0A
#define NAME_MAX 20
#define NO_NEXT 0xFFFF
#define STATE_FIRST 0x51
#define STATE_MIDDLE 0x52
#define STATE_LAST 0x53
#define STATE_FREE 0xA0
#define STATE_DELETED 0x50 /* added to a used state */
#define NO_SECTOR 0xFFFFFFFF

/* open's mode bits. */
#define OPEN_CREATE 0x0200
#define OPEN_ASYNC 0x8000

#define DIR_UNKNOWN 0
#define DIR_OK 1
#define DIR_UNFORMATTED 2
#define DIR_ABSENT 3

/* What a task ends with besides the command outcomes. */
#define CARD_UNFORMATTED 5

struct card_dir {
  u32 state;
  u8 header[CARD_SECTOR_BYTES];
  u8 entry[BLOCKS][CARD_SECTOR_BYTES];
  u8 bad[BLOCKS]; /* frame failed its checksum: never listed nor reused */
  u32 broken[BROKEN_COUNT];
  u32 generation; /* counts the formats and the loads of a changed card */
};

static struct card_dir s_dir[2];
static u32 s_auto_format;
static u32 s_find_mode;

/* ---- frames ---- */

static u8 frame_sum(const u8* f) {
  u8 x = 0;
  u32 i;
  for (i = 0; i < LAST_FRAME; ++i) x ^= f[i];
  return x;
}

static void seal(u8* f) { f[LAST_FRAME] = frame_sum(f); }

/* The frames a blank card has in block 0. */
static void blank_frame(u32 sector, u8* f) {
  bios_memset(f, 0, CARD_SECTOR_BYTES);
  if (sector == HEADER_SECTOR || sector == WRITE_TEST_SECTOR) {
    f[0] = 'M';
    f[1] = 'C';
  } else if (sector <= BLOCKS) {
    f[0] = STATE_FREE;
    put_le16(f + ENTRY_NEXT, NO_NEXT);
  } else {
    put_le32(f, NO_SECTOR);
    put_le16(f + 8, NO_NEXT);
  }
  seal(f);
}

/* A card sector as the broken-sector list places it. */
static u32 placed(const struct card_dir* d, u32 sector) {
  u32 i;
  for (i = 0; i < BROKEN_COUNT; ++i) {
    if (d->broken[i] == sector) return REPLACEMENT_FIRST + i;
  }
  return sector;
}

/* ---- tasks: directory load, format and file access, each a run of card
   commands, carried out at once or one per VBlank ---- */

#define TASK_NONE 0
#define TASK_LOAD 1
#define TASK_FORMAT 2
#define TASK_IO 3
#define STEP_DONE 0xFFFF

/* Load steps: header, the card's size (Get ID), write test (only when
   FLAG said the card changed), the 15 directory frames, the 20
   broken-sector frames. */
#define LOAD_ID 1
#define LOAD_TEST 2
#define LOAD_DIR 3
#define LOAD_BROKEN (LOAD_DIR + BLOCKS)
#define LOAD_END (LOAD_BROKEN + BROKEN_COUNT)
/* Format steps: sectors 0-35, then the write test frame. */
#define FORMAT_END (REPLACEMENT_FIRST + 1)

struct card_task {
  u32 kind;
  u32 slot;
  u32 step;
  u32 outcome;
  u32 flag; /* TASK_LOAD: FLAG as the header's read found it */
  /* TASK_IO */
  u32 write;
  u8* buf;
  u32 first; /* the first sector of the file, counted from its start */
  u32 count;
  u8 blocks[BLOCKS];
  struct fcb* f;
  u8 frame[CARD_SECTOR_BYTES];
};

/* The background task of each slot. */
static struct card_task s_task[2];

struct card_cmd {
  u32 cmd, sector, ignore_flag;
  u8* buf;
};

static void task_start(struct card_task* t, u32 kind, u32 slot) {
  t->kind = kind;
  t->slot = slot;
  t->step = 0;
  t->outcome = CARD_OK;
}

static void fail(struct card_task* t, u32 outcome) {
  t->outcome = outcome;
  t->step = STEP_DONE;
}

/* The next command of a task; 0 when it has ended. */
static u32 task_next(struct card_task* t, struct card_cmd* c) {
  struct card_dir* d = &s_dir[t->slot];
  c->ignore_flag = 0;
  if (t->step == STEP_DONE) return 0;
  if (t->kind == TASK_LOAD) {
    c->cmd = CARD_CMD_READ;
    c->buf = t->frame;
    if (t->step == 0) {
      c->sector = HEADER_SECTOR;
      c->ignore_flag = 1;
    } else if (t->step == LOAD_ID) {
      c->cmd = CARD_CMD_ID;
      c->sector = 0;
      c->ignore_flag = 1;
    } else if (t->step == LOAD_TEST) {
      c->cmd = CARD_CMD_WRITE;
      c->sector = WRITE_TEST_SECTOR;
      c->buf = d->header;
      c->ignore_flag = 1;
    } else if (t->step < LOAD_BROKEN) {
      c->sector = 1 + t->step - LOAD_DIR;
      c->buf = d->entry[t->step - LOAD_DIR];
    } else {
      c->sector = BROKEN_FIRST + t->step - LOAD_BROKEN;
    }
    return 1;
  }
  if (t->kind == TASK_FORMAT) {
    c->cmd = CARD_CMD_WRITE;
    c->sector = t->step < REPLACEMENT_FIRST ? t->step : WRITE_TEST_SECTOR;
    c->ignore_flag = 1;
    c->buf = t->frame;
    blank_frame(c->sector, t->frame);
    return 1;
  }
  if (t->kind == TASK_IO) {
    const u32 n = t->first + t->step;
    c->cmd = t->write ? CARD_CMD_WRITE : CARD_CMD_READ;
    c->sector = placed(d, t->blocks[n / SECTORS_PER_BLOCK] * SECTORS_PER_BLOCK + n % SECTORS_PER_BLOCK);
    c->buf = t->buf + t->step * CARD_SECTOR_BYTES;
    return 1;
  }
  return 0;
}

/* The directory of a card just formatted. */
static void loaded_blank(u32 slot) {
  struct card_dir* d = &s_dir[slot];
  u32 i;
  blank_frame(HEADER_SECTOR, d->header);
  for (i = 0; i < BLOCKS; ++i) {
    blank_frame(1 + i, d->entry[i]);
    d->bad[i] = 0;
  }
  for (i = 0; i < BROKEN_COUNT; ++i) d->broken[i] = NO_SECTOR;
  d->state = DIR_OK;
  card_take_changed(slot);
  ++d->generation;
}

/* Takes the outcome of the command task_next gave. FLAG's report of a
   failed earlier write matters only to a file being written (the failed
   write may be its own previous sector); a read's data is good. */
static void task_took(struct card_task* t, u32 outcome) {
  struct card_dir* d = &s_dir[t->slot];
  if (outcome == CARD_WRITE_ERROR && !(t->kind == TASK_IO && t->write)) outcome = CARD_OK;
  if (t->kind == TASK_LOAD && t->step == LOAD_ID) {
    /* A card that names another size than 400h sectors of 80h bytes has
       no directory the kernel can use; one that does not know Get ID (it
       stops answering after the command) is taken for the standard size,
       and a card pulled out meanwhile shows at the next step. */
    if (outcome == CARD_OK && get_le32(t->frame) != 0x80000004) {
      d->state = DIR_UNKNOWN;
      fail(t, CARD_ERROR);
      return;
    }
    t->step = (t->flag & 0x08) != 0 ? LOAD_TEST : LOAD_DIR;
    return;
  }
  if (outcome != CARD_OK) {
    d->state = outcome == CARD_NO_CARD ? DIR_ABSENT : DIR_UNKNOWN;
    fail(t, outcome);
    return;
  }
  if (t->kind == TASK_LOAD) {
    if (t->step == 0) {
      if (t->frame[0] != 'M' || t->frame[1] != 'C') {
        d->state = DIR_UNFORMATTED;
        if (s_auto_format) {
          task_start(t, TASK_FORMAT, t->slot);
        } else {
          fail(t, CARD_UNFORMATTED);
        }
        return;
      }
      bios_memcpy(d->header, t->frame, CARD_SECTOR_BYTES);
      t->flag = card_last_flag(t->slot);
      t->step = LOAD_ID;
      return;
    }
    if (t->step >= LOAD_DIR && t->step < LOAD_BROKEN) {
      const u32 i = t->step - LOAD_DIR;
      d->bad[i] = frame_sum(d->entry[i]) != d->entry[i][LAST_FRAME];
    } else if (t->step >= LOAD_BROKEN) {
      const u32 s = get_le32(t->frame);
      d->broken[t->step - LOAD_BROKEN] =
          frame_sum(t->frame) == t->frame[LAST_FRAME] && s < CARD_SECTORS ? s : NO_SECTOR;
    }
    if (++t->step == LOAD_END) {
      d->state = DIR_OK;
      if (card_take_changed(t->slot)) ++d->generation;
      t->step = STEP_DONE;
    }
    return;
  }
  if (t->kind == TASK_FORMAT) {
    if (++t->step == FORMAT_END) {
      loaded_blank(t->slot);
      t->step = STEP_DONE;
    }
    return;
  }
  if (++t->step == t->count) t->step = STEP_DONE;
}

static u32 task_run(struct card_task* t) {
  struct card_cmd c;
  while (task_next(t, &c)) task_took(t, card_now(t->slot, c.cmd, c.sector, c.buf, c.ignore_flag));
  t->kind = TASK_NONE;
  return t->outcome;
}

/* The file-level event of an outcome. */
static u32 high_spec(u32 outcome) {
  if (outcome == CARD_OK) return EVSPEC_IO_END;
  if (outcome == CARD_NO_CARD) return EVSPEC_TIMEOUT;
  if (outcome == CARD_NEW_CARD || outcome == CARD_UNFORMATTED) return EVSPEC_NEW_DEVICE;
  return EVSPEC_ERROR;
}

static void background_done(u32 slot, u32 outcome);

/* Queues the task's next command; 0 once it has ended. */
static u32 background_next(struct card_task* t) {
  struct card_cmd c;
  if (!task_next(t, &c)) return 0;
  if (card_queue(t->slot, c.cmd, c.sector, c.buf, c.ignore_flag, background_done)) return 1;
  fail(t, CARD_ERROR);
  return 0;
}

/* A background task has ended: the slot is free again before the events
   go out, so their handlers may start the next one. */
static void background_end(struct card_task* t) {
  struct fcb* f = t->f;
  const u32 outcome = t->outcome;
  t->kind = TASK_NONE;
  t->f = NULL;
  if (f != NULL) {
    if (outcome == CARD_OK) {
      f->pos += t->count * CARD_SECTOR_BYTES;
      deliver_event(f->index, EVSPEC_IO_END);
    } else {
      f->error = EIO;
    }
  }
  deliver_event(EVCLASS_CARD, high_spec(outcome));
}

static void background_done(u32 slot, u32 outcome) {
  struct card_task* t = &s_task[slot];
  task_took(t, outcome);
  if (!background_next(t)) background_end(t);
}

/* Starts a slot's background task (set up by the caller); the slot is
   idle. */
static u32 background_start(struct card_task* t) {
  if (background_next(t)) return 1;
  t->kind = TASK_NONE;
  return 0;
}

/* ---- the directory ---- */

/* An open file's disk identity is its port and, above it, the generation
   of the directory it was opened from, which a format and the reading of
   a changed card's directory advance: a file opened before is refused
   instead of reading and writing the blocks of whatever the card holds
   now. Every command sees FLAG, so a change is noticed even when the
   program acknowledged it itself. */
#define PORT_BITS 0xFF
#define GENERATION_SHIFT 8

static u32 file_slot(const struct fcb* f, u32* slot) { return card_port_slot(f->disk_id & PORT_BITS, slot); }

static void set_error(struct fcb* f, u32 e) {
  if (f != NULL) f->error = e;
  g_errno = e;
}

/* The directory of a slot, read again when the card is not the one it was
   read from: CARD_OK, or why there is none. */
static u32 dir_ready(u32 slot) {
  struct card_dir* d = &s_dir[slot];
  struct card_task t;
  card_wait_idle(slot);
  if (d->state == DIR_OK) {
    const u32 o = card_now(slot, CARD_CMD_INFO, 0, NULL, 0);
    if (o == CARD_OK || o == CARD_WRITE_ERROR) return CARD_OK;
    d->state = o == CARD_NO_CARD ? DIR_ABSENT : DIR_UNKNOWN;
    if (o == CARD_NO_CARD) return o;
  }
  task_start(&t, TASK_LOAD, slot);
  return task_run(&t);
}

/* The slot a file names, and its directory; 0 with the error set. */
static u32 open_dir(struct fcb* f, u32* slot) {
  if (!file_slot(f, slot)) {
    set_error(f, ENXIO);
    return 0;
  }
  if (dir_ready(*slot) != CARD_OK) {
    set_error(f, EIO);
    return 0;
  }
  return 1;
}

static u32 name_char(const u8* e, u32 i) { return i < NAME_MAX ? e[ENTRY_NAME + i] : 0; }

/* Whether the entry's name matches: "?" stands for one character, and in
   searches "*" for all that follow. */
static u32 name_matches(const u8* e, const char* pattern, u32 star) {
  u32 i;
  for (i = 0;; ++i) {
    const u32 p = (u8)pattern[i], c = name_char(e, i);
    if (p == 0) return c == 0;
    if (p == '*' && star) return 1;
    if (c == 0 || (p != '?' && p != c)) return 0;
  }
}

/* A name a file may be given: 1-20 characters 20h-7Fh, no wildcard. */
static u32 name_valid(const char* name) {
  u32 i;
  for (i = 0; name[i] != 0; ++i) {
    const u8 c = (u8)name[i];
    if (i >= NAME_MAX || c < 0x20 || c > 0x7F || c == '?' || c == '*') return 0;
  }
  return i > 0;
}

/* The first entry from index from on in state state (STATE_FIRST, or a
   deleted first block) whose name matches; -1 when none. */
static s32 find(const struct card_dir* d, const char* pattern, u32 state, u32 star, u32 from) {
  u32 i;
  for (i = from; i < BLOCKS; ++i) {
    if (!d->bad[i] && d->entry[i][0] == state && name_matches(d->entry[i], pattern, star)) return (s32)i;
  }
  return -1;
}

/* The blocks of the file whose first entry is first, in the states a file
   in use (deleted = 0) or a deleted one has: the count, or 0 when the
   chain is broken or disagrees with the file size. */
static u32 chain(const struct card_dir* d, u32 first, u32 deleted, u8* blocks) {
  const u32 add = deleted ? STATE_DELETED : 0;
  const u32 size = get_le32(d->entry[first] + ENTRY_SIZE);
  const u32 want = size / BLOCK_BYTES;
  u32 n = 0, i = first;
  if (size == 0 || size % BLOCK_BYTES != 0 || want > BLOCKS) return 0;
  for (;;) {
    const u8* e = d->entry[i];
    const u32 next = get_le16(e + ENTRY_NEXT);
    const u32 state = e[0];
    if (d->bad[i] || n >= want) return 0;
    if (n == 0 ? state != STATE_FIRST + add : state != (next == NO_NEXT ? STATE_LAST : STATE_MIDDLE) + add) return 0;
    blocks[n++] = (u8)(i + 1);
    if (next == NO_NEXT) break;
    if (next >= BLOCKS) return 0;
    i = next;
  }
  return n == want ? n : 0;
}

/* Writes directory frames (blocks[0..n-1] name their entries); a card that
   fails it has its directory read again before the next use. */
static u32 write_entries(u32 slot, const u8* blocks, u32 n) {
  struct card_dir* d = &s_dir[slot];
  u32 i;
  for (i = 0; i < n; ++i) {
    u8* e = d->entry[blocks[i] - 1];
    seal(e);
    if (card_now(slot, CARD_CMD_WRITE, blocks[i], e, 0) != CARD_OK) {
      d->state = DIR_UNKNOWN;
      return 0;
    }
  }
  return 1;
}

/* Moves a file's blocks between the used and the deleted states. */
static u32 restate(u32 slot, const u8* blocks, u32 n, s32 by) {
  struct card_dir* d = &s_dir[slot];
  u32 i;
  for (i = 0; i < n; ++i) d->entry[blocks[i] - 1][0] = (u8)(d->entry[blocks[i] - 1][0] + by);
  return write_entries(slot, blocks, n);
}

/* ---- the device ---- */

static s32 bu_create(struct fcb* f, u32 slot, const char* name, u32 count) {
  struct card_dir* d = &s_dir[slot];
  u8 blocks[BLOCKS];
  u32 n = 0, pass, i;
  if (!name_valid(name) || count == 0) {
    set_error(f, EINVAL);
    return -1;
  }
  if (find(d, name, STATE_FIRST, 0, 0) >= 0) {
    set_error(f, EEXIST);
    return -1;
  }
  /* Never-used blocks first, so deleted files stay whole longest. */
  for (pass = 0; pass < 2 && n < count; ++pass) {
    for (i = 0; i < BLOCKS && n < count; ++i) {
      const u32 state = d->entry[i][0];
      if (d->bad[i] || (pass == 0 ? state != STATE_FREE : state < STATE_FREE + 1 || state > STATE_LAST + STATE_DELETED))
        continue;
      blocks[n++] = (u8)(i + 1);
    }
  }
  if (n < count) {
    set_error(f, ENOSPC);
    return -1;
  }
  for (i = 0; i < n; ++i) {
    u8* e = d->entry[blocks[i] - 1];
    bios_memset(e, 0, CARD_SECTOR_BYTES);
    e[0] = n == 1 || i == 0 ? STATE_FIRST : i + 1 == n ? STATE_LAST : STATE_MIDDLE;
    put_le16(e + ENTRY_NEXT, i + 1 < n ? blocks[i + 1] - 1u : NO_NEXT);
  }
  put_le32(d->entry[blocks[0] - 1] + ENTRY_SIZE, n * BLOCK_BYTES);
  bios_strcpy((char*)d->entry[blocks[0] - 1] + ENTRY_NAME, name);
  if (!write_entries(slot, blocks, n)) {
    set_error(f, EIO);
    return -1;
  }
  f->lba = blocks[0];
  f->size = n * BLOCK_BYTES;
  return 0;
}

static u32 generation_of(const struct fcb* f) { return f->disk_id >> GENERATION_SHIFT; }

static s32 bu_open(struct fcb* f, const char* path, u32 mode) {
  u32 slot;
  u8 blocks[BLOCKS];
  s32 e;
  if (!open_dir(f, &slot)) return -1;
  f->pos = 0;
  f->disk_id = (f->disk_id & PORT_BITS) | (s_dir[slot].generation << GENERATION_SHIFT);
  if (mode & OPEN_CREATE) return bu_create(f, slot, path, mode >> 16);
  e = find(&s_dir[slot], path, STATE_FIRST, 0, 0);
  if (e < 0) {
    set_error(f, ENOENT);
    return -1;
  }
  if (chain(&s_dir[slot], (u32)e, 0, blocks) == 0) {
    set_error(f, EIO);
    return -1;
  }
  f->lba = (u32)e + 1;
  f->size = get_le32(s_dir[slot].entry[e] + ENTRY_SIZE);
  return 0;
}

/* Reads or writes whole sectors from the file position on, at once or in
   the background. */
static s32 bu_io(struct fcb* f, u8* buf, u32 len, u32 write) {
  u32 slot;
  struct card_task now, *t;
  if (!file_slot(f, &slot)) {
    set_error(f, ENXIO);
    return -1;
  }
  if (len == 0 || len % CARD_SECTOR_BYTES != 0 || f->pos % CARD_SECTOR_BYTES != 0 || f->pos >= f->size) {
    set_error(f, EINVAL);
    return -1;
  }
  if (len > f->size - f->pos) len = f->size - f->pos;
  card_wait_idle(slot);
  if ((s_dir[slot].state != DIR_OK && dir_ready(slot) != CARD_OK) ||
      generation_of(f) != (s_dir[slot].generation & (0xFFFFFFFF >> GENERATION_SHIFT))) {
    set_error(f, EIO);
    return -1;
  }
  t = (f->mode & OPEN_ASYNC) ? &s_task[slot] : &now;
  task_start(t, TASK_IO, slot);
  if (f->lba == 0 || f->lba > BLOCKS || chain(&s_dir[slot], f->lba - 1, 0, t->blocks) == 0) {
    t->kind = TASK_NONE;
    set_error(f, EIO);
    return -1;
  }
  t->write = write;
  t->buf = buf;
  t->first = f->pos / CARD_SECTOR_BYTES;
  t->count = len / CARD_SECTOR_BYTES;
  t->f = NULL;
  if (t == &now) {
    if (task_run(t) != CARD_OK) {
      set_error(f, EIO);
      return -1;
    }
    f->pos += len;
    return (s32)len;
  }
  t->f = f;
  undeliver_event(f->index, EVSPEC_IO_END);
  if (!background_start(t)) {
    set_error(f, EIO);
    return -1;
  }
  return (s32)len;
}

static s32 bu_read(struct fcb* f, void* dst, u32 len) { return bu_io(f, (u8*)dst, len, 0); }
static s32 bu_write(struct fcb* f, const void* src, u32 len) { return bu_io(f, (u8*)src, len, 1); }

/* A file closes after its background access has ended. */
static s32 bu_close(struct fcb* f) {
  u32 slot;
  if (file_slot(f, &slot) && s_task[slot].f == f) card_wait_idle(slot);
  return 0;
}

/* The search of firstfile/nextfile: its pattern and mode; the search's
   control block keeps the next entry in pos. */
static char s_pattern[NAME_MAX + 2];
static u32 s_pattern_state;

static struct direntry* next_match(struct fcb* f, struct direntry* d) {
  u32 slot;
  const struct card_dir* dir;
  s32 e;
  if (!file_slot(f, &slot) || s_dir[slot].state != DIR_OK || !ram_range_ok((u32)d, sizeof *d))
    return NULL;
  dir = &s_dir[slot];
  e = f->pos < BLOCKS ? find(dir, s_pattern, s_pattern_state, 1, f->pos) : -1;
  if (e < 0) {
    f->pos = BLOCKS;
    return NULL;
  }
  f->pos = (u32)e + 1;
  bios_memset(d, 0, sizeof *d);
  bios_memcpy(d->name, dir->entry[e] + ENTRY_NAME, NAME_MAX);
  d->attr = dir->entry[e][0] & 0xF0;
  d->size = get_le32(dir->entry[e] + ENTRY_SIZE);
  d->sector = ((u32)e + 1) * SECTORS_PER_BLOCK;
  return d;
}

static struct direntry* bu_firstfile(struct fcb* f, const char* path, struct direntry* d) {
  u32 slot, i;
  if (!ram_range_ok((u32)d, sizeof *d)) return NULL;
  for (i = 0; path[i] != 0; ++i) {
    if (i >= sizeof s_pattern - 1) return NULL; /* longer than any name */
    s_pattern[i] = path[i];
  }
  s_pattern[i] = 0;
  if (!file_slot(f, &slot) || dir_ready(slot) != CARD_OK) return NULL;
  s_pattern_state = s_find_mode == 1 ? STATE_FIRST + STATE_DELETED : STATE_FIRST;
  f->pos = 0;
  return next_match(f, d);
}

static struct direntry* bu_nextfile(struct fcb* f, struct direntry* d) { return next_match(f, d); }

static s32 bu_erase(struct fcb* f, const char* path) {
  u32 slot, n;
  u8 blocks[BLOCKS];
  s32 e;
  if (!open_dir(f, &slot)) return -1;
  e = find(&s_dir[slot], path, STATE_FIRST, 0, 0);
  if (e < 0) {
    set_error(f, ENOENT);
    return -1;
  }
  n = chain(&s_dir[slot], (u32)e, 0, blocks);
  if (n == 0 || !restate(slot, blocks, n, STATE_DELETED)) {
    set_error(f, EIO);
    return -1;
  }
  return 0;
}

/* Brings a deleted file back while all its blocks are still free and no
   file in use has its name. */
static s32 bu_undelete(struct fcb* f, const char* path) {
  u32 slot, n;
  u8 blocks[BLOCKS];
  s32 e;
  if (!open_dir(f, &slot)) return -1;
  e = find(&s_dir[slot], path, STATE_FIRST + STATE_DELETED, 0, 0);
  if (e < 0) {
    set_error(f, ENOENT);
    return -1;
  }
  if (find(&s_dir[slot], (const char*)s_dir[slot].entry[e] + ENTRY_NAME, STATE_FIRST, 0, 0) >= 0) {
    set_error(f, EEXIST);
    return -1;
  }
  n = chain(&s_dir[slot], (u32)e, 1, blocks);
  if (n == 0 || !restate(slot, blocks, n, -STATE_DELETED)) {
    set_error(f, EIO);
    return -1;
  }
  return 0;
}

static s32 bu_format(struct fcb* f) {
  u32 slot;
  struct card_task t;
  if (!file_slot(f, &slot)) {
    set_error(f, ENXIO);
    return -1;
  }
  task_start(&t, TASK_FORMAT, slot);
  if (task_run(&t) != CARD_OK) {
    set_error(f, EIO);
    return -1;
  }
  return 0;
}

static s32 bu_rename(struct fcb* f1, const char* from, struct fcb* f2, const char* to) {
  u32 slot;
  u8 block;
  s32 e, other;
  if (!name_valid(to)) {
    set_error(f1, EINVAL);
    return -1;
  }
  if (!open_dir(f1, &slot)) return -1;
  e = find(&s_dir[slot], from, STATE_FIRST, 0, 0);
  if (e < 0) {
    set_error(f1, ENOENT);
    return -1;
  }
  other = find(&s_dir[slot], to, STATE_FIRST, 0, 0);
  if (other >= 0 && other != e) {
    set_error(f1, EEXIST);
    return -1;
  }
  bios_memset(s_dir[slot].entry[e] + ENTRY_NAME, 0, NAME_MAX + 1);
  bios_strcpy((char*)s_dir[slot].entry[e] + ENTRY_NAME, to);
  block = (u8)(e + 1);
  if (!write_entries(slot, &block, 1)) {
    set_error(f1, EIO);
    return -1;
  }
  return 0;
}

const struct dcb g_card_device = {
    .name = "bu",
    .flags = 0x14,
    .sector_size = CARD_SECTOR_BYTES,
    .long_name = "MEMORY CARD",
    .open = bu_open,
    .close = bu_close,
    .read = bu_read,
    .write = bu_write,
    .erase = bu_erase,
    .undelete = bu_undelete,
    .firstfile = bu_firstfile,
    .nextfile = bu_nextfile,
    .format = bu_format,
    .rename = bu_rename,
};

/* ---- the calls ---- */

/* Both directories are read again at their next use. */
u32 bu_init(void) {
  s_dir[0].state = DIR_UNKNOWN;
  s_dir[1].state = DIR_UNKNOWN;
  s_auto_format = 0;
  return 1;
}

/* Reads the directory in the background; F4000001h tells how it went. */
u32 card_load(u32 port) {
  u32 slot;
  struct card_task* t;
  if (!card_port_slot(port, &slot)) return 0;
  t = &s_task[slot];
  card_wait_idle(slot);
  task_start(t, TASK_LOAD, slot);
  t->f = NULL;
  undeliver_event(EVCLASS_CARD, EVSPEC_IO_END);
  undeliver_event(EVCLASS_CARD, EVSPEC_TIMEOUT);
  undeliver_event(EVCLASS_CARD, EVSPEC_NEW_DEVICE);
  undeliver_event(EVCLASS_CARD, EVSPEC_ERROR);
  return background_start(t);
}

u32 card_auto(u32 flag) {
  s_auto_format = flag != 0;
  return 1;
}

u32 set_card_find_mode(u32 mode) {
  const u32 old = s_find_mode;
  s_find_mode = mode;
  return old;
}

u32 get_card_find_mode(void) { return s_find_mode; }
