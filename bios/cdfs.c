/* The "cdrom:" device: files of the disc's ISO 9660 file system, found
   through the primary volume descriptor and the directory records, read
   by the drive sector by sector.

   Names match without regard to case and to the ";1" version suffix, and
   "?" in a name matches any one character; "\" and "/" both separate
   folders. A name that starts with a separator starts at the root, any
   other at the current folder that cd set (the root until then).
   firstfile/nextfile list a folder's files and subfolders whose names
   match a pattern in which "*" matches everything from there on. */
#include "cd_hw.h"
#include "kernel.h"

/* Directories larger than this are searched only this far. */
#define MAX_DIRECTORY_SECTORS 64
/* The longest name a path component (or a search pattern) may have. */
#define MAX_NAME 64
/* A direntry holds a name of up to 19 characters and its terminator. */
#define DIRENTRY_NAME 20

struct iso_entry {
  u32 lba;
  u32 size;
  u32 is_dir;
};

static u8 s_sector[CD_SECTOR_BYTES] __attribute__((aligned(4)));

/* The current folder of cdrom: (cd); the root while s_cwd_set is 0. */
static struct iso_entry s_cwd;
static u32 s_cwd_set;

/* The firstfile/nextfile search: its folder, where in it the next record
   is, and the pattern. */
static struct {
  u32 active;
  struct iso_entry dir;
  u32 sector;
  u32 offset;
  char pattern[MAX_NAME + 1];
} s_search;

static u8 upper(u8 c) { return (c >= 'a' && c <= 'z') ? (u8)(c - 'a' + 'A') : c; }

/* The length of a name without its version suffix and the '.' that ISO
   9660 writes after a name without extension ("README.;1"). */
static u32 base_length(const u8* name, u32 length) {
  u32 n = 0;
  while (n < length && name[n] != ';') ++n;
  if (n > 0 && name[n - 1] == '.') --n;
  return n;
}

/* Whether a recorded name matches a wanted one: "?" stands for any one
   character, and with star "*" for all that follows. */
static u32 names_match(const u8* recorded, u32 recorded_length, const u8* wanted, u32 wanted_length, u32 star) {
  u32 i;
  recorded_length = base_length(recorded, recorded_length);
  wanted_length = base_length(wanted, wanted_length);
  if (recorded_length == 0 || wanted_length == 0) return 0;
  for (i = 0; i < wanted_length; ++i) {
    if (star && wanted[i] == '*') return 1;
    if (i >= recorded_length) return 0;
    if (wanted[i] != '?' && upper(wanted[i]) != upper(recorded[i])) return 0;
  }
  return i == recorded_length;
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

static u32 directory_sectors(const struct iso_entry* dir) {
  const u32 sectors = dir->size / CD_SECTOR_BYTES + (dir->size % CD_SECTOR_BYTES != 0);
  return sectors > MAX_DIRECTORY_SECTORS ? MAX_DIRECTORY_SECTORS : sectors;
}

/* The record at off of the sector in s_sector, or null at the end of the
   sector's records: a zero length ends them, and a damaged record ends the
   sector (records never cross a sector). */
static const u8* record_at(u32 off) {
  const u8* record = s_sector + off;
  u32 length;
  if (off + RECORD_NAME > CD_SECTOR_BYTES) return NULL;
  length = record[0];
  if (length < RECORD_NAME || off + length > CD_SECTOR_BYTES || RECORD_NAME + (u32)record[RECORD_NAME_LENGTH] > length) {
    return NULL;
  }
  return record;
}

/* Identifiers 0 and 1 are the directory itself and its parent. */
static u32 is_self_or_parent(const u8* record) {
  return record[RECORD_NAME_LENGTH] == 1 && record[RECORD_NAME] <= 1;
}

static s32 iso_find(const struct iso_entry* dir, const char* name, u32 length, struct iso_entry* out) {
  const u32 sectors = directory_sectors(dir);
  u32 s;
  for (s = 0; s < sectors; ++s) {
    const u8* record;
    u32 off = 0;
    if (cd_read(dir->lba + s, (u32)s_sector, CD_SECTOR_BYTES) != 0) return -1;
    while ((record = record_at(off)) != NULL) {
      if (!is_self_or_parent(record) &&
          names_match(record + RECORD_NAME, record[RECORD_NAME_LENGTH], (const u8*)name, length, 0)) {
        take_record(record, out);
        return 0;
      }
      off += record[0];
    }
  }
  return 1;
}

static u32 is_separator(char c) { return c == '\\' || c == '/'; }

/* Follows path from the root (from_root) or the current folder to what it
   names, a file or a folder; an empty path names the folder it starts at.
   0 found, 1 not found, -1 read error, -2 no ISO 9660 volume. */
static s32 resolve(const char* path, u32 from_root, struct iso_entry* at) {
  if (is_separator(*path)) from_root = 1;
  if (from_root || !s_cwd_set) {
    const s32 r = iso_root(at);
    if (r != 0) return r;
  } else {
    *at = s_cwd;
  }
  for (;;) {
    u32 length = 0;
    s32 r;
    while (is_separator(*path)) ++path;
    if (*path == 0) return 0;
    while (path[length] != 0 && !is_separator(path[length])) ++length;
    if (length > MAX_NAME || !at->is_dir) return 1;
    r = iso_find(at, path, length, at);
    if (r != 0) return r;
    path += length;
  }
}

/* The file (not a folder) that path names. */
static s32 resolve_file(const char* path, u32 from_root, struct iso_entry* at) {
  const s32 r = resolve(path, from_root, at);
  if (r == 0 && at->is_dir) return 1;
  return r;
}

s32 cdfs_find(const char* path, u32* lba, u32* size) {
  struct iso_entry at;
  const s32 r = resolve_file(path, 1, &at);
  if (r != 0) return r;
  *lba = at.lba;
  *size = at.size;
  return 0;
}

/* The name after an optional "device:" prefix. */
static const char* path_part(const char* name) {
  const char* p = name;
  while (*p != 0 && *p != ':') ++p;
  return *p == ':' ? p + 1 : name;
}

s32 bios_cd_get_lbn(const char* name) {
  struct iso_entry at;
  if (name == NULL) return -1;
  return resolve_file(path_part(name), 0, &at) == 0 ? (s32)at.lba : -1;
}

static u32 error_of(s32 r) { return r == 1 ? ENOENT : EIO; }

static s32 cd_open(struct fcb* f, const char* path, u32 mode) {
  struct iso_entry at;
  const s32 r = resolve_file(path, 0, &at);
  if (r != 0) {
    f->error = error_of(r);
    return -1;
  }
  f->lba = at.lba;
  f->size = at.size;
  return 0;
}

/* Reads from the file position on: straight into the caller's buffer
   where it lines up, the rest through the kernel's sector buffer. A read
   of nothing, or from the end of the file or past it, fails with 16h; one
   that reaches past the end reads up to it. */
static s32 cd_file_read(struct fcb* f, void* dst, u32 len) {
  u8* d = (u8*)dst;
  u32 done = 0;
  if (len == 0 || f->pos >= f->size) {
    f->error = EINVAL;
    return -1;
  }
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

/* cd: the folder path names becomes the current one; a path that names
   no folder leaves it as it was and fails. */
static s32 cd_chdir(struct fcb* f, const char* path) {
  struct iso_entry at;
  const s32 r = resolve(path, 0, &at);
  if (r != 0 || !at.is_dir) {
    f->error = r == 0 ? ENOENT : error_of(r);
    return -1;
  }
  s_cwd = at;
  s_cwd_set = 1;
  return 0;
}

/* The next record of the search that matches its pattern, into d; null at
   the end of the folder or on a read error. */
static struct direntry* search_next(struct direntry* d) {
  const u32 sectors = directory_sectors(&s_search.dir);
  const u32 pattern_length = bios_strlen(s_search.pattern);
  while (s_search.active && s_search.sector < sectors) {
    const u8* record;
    if (cd_read(s_search.dir.lba + s_search.sector, (u32)s_sector, CD_SECTOR_BYTES) != 0) break;
    while ((record = record_at(s_search.offset)) != NULL) {
      const u32 name_length = record[RECORD_NAME_LENGTH];
      s_search.offset += record[0];
      if (!is_self_or_parent(record) &&
          names_match(record + RECORD_NAME, name_length, (const u8*)s_search.pattern, pattern_length, 1)) {
        struct iso_entry e;
        u32 n = base_length(record + RECORD_NAME, name_length), i;
        if (n > DIRENTRY_NAME - 1) n = DIRENTRY_NAME - 1;
        for (i = 0; i < n; ++i) d->name[i] = (char)record[RECORD_NAME + i];
        d->name[n] = 0;
        take_record(record, &e);
        d->attr = 0;
        d->size = e.size;
        d->next = NULL;
        d->sector = e.lba;
        d->reserved = 0;
        return d;
      }
    }
    ++s_search.sector;
    s_search.offset = 0;
  }
  s_search.active = 0;
  return NULL;
}

/* firstfile: the pattern after the last separator, in the folder before
   it (the current folder when there is none). */
static struct direntry* cd_firstfile(struct fcb* f, const char* path, struct direntry* d) {
  char dir[MAX_NAME * 4];
  const char* name = path;
  const char* p;
  u32 length;
  s_search.active = 0;
  for (p = path; *p != 0; ++p) {
    if (is_separator(*p)) name = p + 1;
  }
  length = bios_strlen(name);
  if (length == 0 || length > MAX_NAME || (u32)(name - path) >= sizeof dir) return NULL;
  bios_memcpy(dir, path, (u32)(name - path));
  dir[name - path] = 0;
  if (resolve(dir, 0, &s_search.dir) != 0 || !s_search.dir.is_dir) return NULL;
  bios_strcpy(s_search.pattern, name);
  s_search.sector = 0;
  s_search.offset = 0;
  s_search.active = 1;
  return search_next(d);
}

static struct direntry* cd_nextfile(struct fcb* f, struct direntry* d) { return search_next(d); }

/* Nothing to check on the drive. */
static s32 cd_testdevice(struct fcb* f, const char* path) { return 0; }

const struct dcb g_cdrom_device = {
    .name = "cdrom", .flags = 0x14, .sector_size = CD_SECTOR_BYTES, .long_name = "CD-ROM",
    .open = cd_open, .close = cd_close, .read = cd_file_read, .firstfile = cd_firstfile,
    .nextfile = cd_nextfile, .chdir = cd_chdir, .testdevice = cd_testdevice,
};
