/* The CD-ROM drive, driven through the controller's registers by polling
   (interrupts stay disabled in the CPU), with sector data moved by DMA
   channel 3. */
#ifndef GUEST_DISC_CDROM_H
#define GUEST_DISC_CDROM_H

#include "bios.h"

#define CD_SECTOR_BYTES 2048

/* Acknowledges whatever the controller has pending and enables its
   interrupt flags. */
void cd_init(void);
/* Returns once the drive holds a disc it can identify; an empty drive is
   polled for ever. Then selects double speed and 2,048-byte sectors. */
void cd_wait_for_disc(void);
/* Reads bytes from the sector at lba on to dest (word-aligned RAM); the
   last sector may be partial. 0 on success, -1 when the drive reports an
   error. */
s32 cd_read(u32 lba, u32 dest, u32 bytes);

#endif
