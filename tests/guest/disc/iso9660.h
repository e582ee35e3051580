/* Files of the disc's ISO 9660 file system, found through the primary
   volume descriptor and the directory records. */
#ifndef GUEST_DISC_ISO9660_H
#define GUEST_DISC_ISO9660_H

#include "bios.h"

struct iso_entry {
  u32 lba;
  u32 size;
  u32 is_dir;
};

#define ISO_FOUND 0
#define ISO_NOT_FOUND 1
#define ISO_READ_ERROR (-1)
#define ISO_NOT_ISO9660 (-2)

/* The root directory from the primary volume descriptor (sector 16). */
s32 iso_root(struct iso_entry* root);
/* Looks name[0..length) up in a directory, ignoring case and the ";1"
   version suffix. */
s32 iso_find(const struct iso_entry* dir, const char* name, u32 length, struct iso_entry* out);
/* Follows a path of directory names and a file name separated by '\' or
   '/' from the root; the last name must be a file. */
s32 iso_find_path(const struct iso_entry* root, const char* path, struct iso_entry* out);

#endif
