/* The "cdrom:" device: files of the disc's ISO 9660 file system, found
   through the primary volume descriptor and the directory records, read
   by the drive sector by sector. Names match without regard to case and
   to the ";1" version suffix; "\" and "/" both separate directories. */
#include "kernel.h"

#define PVD_LBA 16
#define PVD_ROOT_RECORD 156
#define RECORD_LBA 2
#define RECORD_SIZE 10
#define RECORD_FLAGS 25
#define RECORD_NAME_LENGTH 32
#define RECORD_NAME 33
#define RECORD_FLAG_DIRECTORY 0x02

/* Directories larger than this are searched only this far. */
#define MAX_DIRECTORY_SECTORS 64
/* The longest name a path component may have. */
#define MAX_NAME 64

struct iso_entry {
  u32 lba;
  u32 size;
  u32 is_dir;
};

static u8 s_sector[CD_SECTOR_BYTES] __attribute__((aligned(4)));

static u8 upper(u8 c) { return (c >= 'a' && c <= 'z') ? (u8)(c - 'a' + 'A') : c; }

/* The length of a name without its version suffix and the '.' that ISO
   9660 writes after a name without extension ("README.;1"). */
static u32 base_length(const u8* name, u32 length) {
  u32 n = 0;
  while (n < length && name[n] != ';') ++n;
  if (n > 0 && name[n - 1] == '.') --n;
  return n;
}

static u32 names_match(const u8* a, u32 a_length, const u8* b, u32 b_length) {
  u32 i;
  a_length = base_length(a, a_length);
  b_length = base_length(b, b_length);
  if (a_length != b_length || a_length == 0) return 0;
  for (i = 0; i < a_length; ++i) {
    if (upper(a[i]) != upper(b[i])) return 0;
  }
  return 1;
}

static void take_record(const u8* record, struct iso_entry* out) {
  out->lba = get_le32(record + RECORD_LBA);
  out->size = get_le32(record + RECORD_SIZE);
  out->is_dir = (record[RECORD_FLAGS] & RECORD_FLAG_DIRECTORY) != 0;
}

static s32 iso_root(struct iso_entry* root) {
  const u8* pvd = s_sector;
  if (cd_read(PVD_LBA, (u32)s_sector, CD_SECTOR_BYTES) != 0) return -1;
  if (pvd[0] != 1 || pvd[1] != 'C' || pvd[2] != 'D' || pvd[3] != '0' || pvd[4] != '0' || pvd[5] != '1') {
    return -2;
  }
  take_record(pvd + PVD_ROOT_RECORD, root);
  root->is_dir = 1;
  return 0;
}

static s32 iso_find(const struct iso_entry* dir, const char* name, u32 length, struct iso_entry* out) {
  u32 sectors = dir->size / CD_SECTOR_BYTES + (dir->size % CD_SECTOR_BYTES != 0);
  u32 s;
  if (sectors > MAX_DIRECTORY_SECTORS) sectors = MAX_DIRECTORY_SECTORS;
  for (s = 0; s < sectors; ++s) {
    u32 off = 0;
    if (cd_read(dir->lba + s, (u32)s_sector, CD_SECTOR_BYTES) != 0) return -1;
    /* Records never cross a sector; a zero length ends the sector's
       records, and a damaged record ends the search in this sector. */
    while (off + RECORD_NAME <= CD_SECTOR_BYTES) {
      const u8* record = s_sector + off;
      const u32 record_length = record[0];
      const u32 name_length = record[RECORD_NAME_LENGTH];
      if (record_length < RECORD_NAME || off + record_length > CD_SECTOR_BYTES) break;
      /* Identifiers 0 and 1 are the directory itself and its parent. */
      if (RECORD_NAME + name_length <= record_length && !(name_length == 1 && record[RECORD_NAME] <= 1) &&
          names_match(record + RECORD_NAME, name_length, (const u8*)name, length)) {
        take_record(record, out);
        return 0;
      }
      off += record_length;
    }
  }
  return 1;
}

static u32 is_separator(char c) { return c == '\\' || c == '/'; }

s32 cdfs_find(const char* path, u32* lba, u32* size) {
  struct iso_entry at;
  const s32 r0 = iso_root(&at);
  if (r0 != 0) return r0;
  for (;;) {
    u32 length = 0;
    s32 r;
    while (is_separator(*path)) ++path;
    while (path[length] != 0 && !is_separator(path[length])) ++length;
    if (length == 0 || length > MAX_NAME || !at.is_dir) return 1;
    r = iso_find(&at, path, length, &at);
    if (r != 0) return r;
    path += length;
    while (is_separator(*path)) ++path;
    if (*path == 0) break;
  }
  if (at.is_dir) return 1;
  *lba = at.lba;
  *size = at.size;
  return 0;
}

s32 bios_cd_get_lbn(const char* name) {
  u32 lba, size;
  const char* p = name;
  if (name == NULL) return -1;
  while (*p != 0 && *p != ':') ++p;
  p = *p == ':' ? p + 1 : name;
  return cdfs_find(p, &lba, &size) == 0 ? (s32)lba : -1;
}

static s32 cd_open(struct fcb* f, const char* path, u32 mode) {
  const s32 r = cdfs_find(path, &f->lba, &f->size);
  if (r == 0) return 0;
  f->error = r == 1 ? ENOENT : EIO;
  return -1;
}

/* Reads from the file position on: straight into the caller's buffer
   where it lines up, the rest through the kernel's sector buffer. */
static s32 cd_file_read(struct fcb* f, void* dst, u32 len) {
  u8* d = (u8*)dst;
  u32 done = 0;
  if (f->pos >= f->size) return 0;
  if (len > f->size - f->pos) len = f->size - f->pos;
  while (done < len) {
    const u32 lba = f->lba + f->pos / CD_SECTOR_BYTES;
    const u32 in = f->pos % CD_SECTOR_BYTES;
    u32 n = CD_SECTOR_BYTES - in;
    if (n > len - done) n = len - done;
    if (in == 0 && ((u32)(d + done) & 3) == 0) {
      /* From a sector start into a word-aligned buffer the drive's DMA
         delivers the rest in one read, a partial last sector included, so
         that a program's code arrives the way the console loads it. */
      n = len - done;
      if (cd_read(lba, (u32)(d + done), n) != 0) {
        f->error = EIO;
        return done != 0 ? (s32)done : -1;
      }
    } else {
      if (cd_read(lba, (u32)s_sector, CD_SECTOR_BYTES) != 0) {
        f->error = EIO;
        return done != 0 ? (s32)done : -1;
      }
      bios_memcpy(d + done, s_sector + in, n);
    }
    done += n;
    f->pos += n;
  }
  return (s32)done;
}

static s32 cd_close(struct fcb* f) { return 0; }

const struct dcb g_cdrom_device = {
    .name = "cdrom", .flags = 0x14, .sector_size = CD_SECTOR_BYTES, .long_name = "CD-ROM",
    .open = cd_open, .close = cd_close, .read = cd_file_read,
};

u32 bios_96_init(void) { return 1; }
u32 bios_96_remove(void) { return 1; }

/* The asynchronous calls need the drive's interrupt handlers, which this
   kernel does not install: they fail, so a caller falls back to the
   synchronous ones. */
u32 bios_cd_async_seek_l(const u8* msf) { return 0; }
u32 bios_cd_async_get_status(u8* dst) { return 0; }
u32 bios_cd_async_read_sector(u32 count, void* dst, u32 mode) { return 0; }
u32 bios_cd_async_set_mode(u32 mode) { return 0; }
