#include "iso9660.h"

#include "cdrom.h"

#include "bios/cd_hw.h"

/* The sector buffer of the directory walk. */
static u8 s_sector[CD_SECTOR_BYTES] __attribute__((aligned(4)));

/* Directories larger than this are searched only this far. */
#define MAX_DIRECTORY_SECTORS 64
/* The longest name a path component may have. */
#define MAX_NAME 64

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

s32 iso_root(struct iso_entry* root) {
  const u8* pvd = s_sector;
  if (cd_read(PVD_LBA, (u32)s_sector, CD_SECTOR_BYTES) != 0) return ISO_READ_ERROR;
  if (pvd[0] != 1 || pvd[1] != 'C' || pvd[2] != 'D' || pvd[3] != '0' || pvd[4] != '0' || pvd[5] != '1') {
    return ISO_NOT_ISO9660;
  }
  take_record(pvd + PVD_ROOT_RECORD, root);
  root->is_dir = 1;
  return ISO_FOUND;
}

s32 iso_find(const struct iso_entry* dir, const char* name, u32 length, struct iso_entry* out) {
  const u8* sector = s_sector;
  u32 sectors = dir->size / CD_SECTOR_BYTES + (dir->size % CD_SECTOR_BYTES != 0);
  u32 s;
  if (sectors > MAX_DIRECTORY_SECTORS) sectors = MAX_DIRECTORY_SECTORS;
  for (s = 0; s < sectors; ++s) {
    u32 off = 0;
    if (cd_read(dir->lba + s, (u32)s_sector, CD_SECTOR_BYTES) != 0) return ISO_READ_ERROR;
    /* Records never cross a sector; a zero length ends the sector's
       records, and a damaged record ends the search in this sector. */
    while (off + RECORD_NAME <= CD_SECTOR_BYTES) {
      const u8* record = sector + off;
      const u32 record_length = record[0];
      const u32 name_length = record[RECORD_NAME_LENGTH];
      if (record_length < RECORD_NAME || off + record_length > CD_SECTOR_BYTES) break;
      /* Identifiers 0 and 1 are the directory itself and its parent. */
      if (RECORD_NAME + name_length <= record_length && !(name_length == 1 && record[RECORD_NAME] <= 1) &&
          names_match(record + RECORD_NAME, name_length, (const u8*)name, length)) {
        take_record(record, out);
        return ISO_FOUND;
      }
      off += record_length;
    }
  }
  return ISO_NOT_FOUND;
}

static u32 is_separator(char c) { return c == '\\' || c == '/'; }

s32 iso_find_path(const struct iso_entry* root, const char* path, struct iso_entry* out) {
  struct iso_entry at = *root;
  for (;;) {
    u32 length = 0;
    s32 r;
    while (is_separator(*path)) ++path;
    while (path[length] != 0 && !is_separator(path[length])) ++length;
    if (length == 0 || length > MAX_NAME || !at.is_dir) return ISO_NOT_FOUND;
    r = iso_find(&at, path, length, &at);
    if (r != ISO_FOUND) return r;
    path += length;
    while (is_separator(*path)) ++path;
    if (*path == 0) break;
  }
  if (at.is_dir) return ISO_NOT_FOUND;
  *out = at;
  return ISO_FOUND;
}
