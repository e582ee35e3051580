/* The CD-ROM hardware as code that drives it sees it: the controller's
   registers and bits, its commands and interrupt types, DMA channel 3,
   and the offsets of the ISO 9660 volume descriptor and directory records.
   The kernel's CD-ROM code and the test guests' own disc driver, which
   reads the disc as a game does without the BIOS, both include it. */
#ifndef VELK_BIOS_CD_HW_H
#define VELK_BIOS_CD_HW_H

/* Controller registers. The index register selects which of the banked
   registers 1-3 a read or write reaches. */
#define CD_INDEX 0x1F801800 /* write: index; read: status */
#define CD_REG1 0x1F801801  /* index 0 write: command; read: response FIFO */
#define CD_REG2 0x1F801802  /* index 0 write: parameter FIFO; index 1 write: interrupt enable; read: data FIFO */
#define CD_REG3 0x1F801803  /* index 0 write: request; index 1 write: acknowledge; index 1 read: interrupt flags */

#define CD_STATUS_RESPONSE_READY 0x20
#define CD_STATUS_DATA_REQUEST 0x40

#define CD_REQUEST_DATA 0x80 /* BFRD: the current sector goes to the data FIFO */
#define CD_ACK_ALL 0x1F
#define CD_ACK_CLEAR_PARAMETERS 0x40

/* Interrupt types in the flag register's low three bits. */
#define CD_INT_DATA_READY 1
#define CD_INT_COMPLETE 2
#define CD_INT_ACKNOWLEDGE 3
#define CD_INT_DATA_END 4
#define CD_INT_ERROR 5

#define CD_CMD_GETSTAT 0x01
#define CD_CMD_SETLOC 0x02
#define CD_CMD_READN 0x06
#define CD_CMD_PAUSE 0x09
#define CD_CMD_SETMODE 0x0E
#define CD_CMD_SEEKL 0x15
#define CD_CMD_GETID 0x1A
#define CD_CMD_READS 0x1B

#define CD_STAT_SHELL_OPEN 0x10

/* Setmode bits; bit 8 of CdAsyncReadSector's mode picks ReadS. */
#define CD_MODE_DOUBLE_SPEED 0x80
#define CD_MODE_WHOLE_SECTOR 0x20
#define CD_MODE_IGNORE 0x10
#define CD_MODE_READS 0x100

/* Sector sizes the read modes deliver. */
#define CD_WHOLE_SECTOR_BYTES 0x924
#define CD_IGNORE_SECTOR_BYTES 0x918

/* Two seconds of lead-in before logical sector 0. */
#define CD_LEAD_IN 150

/* DMA channel 3 (CD-ROM), the control register that enables it and the
   interrupt register. */
#define DMA3_MADR 0x1F8010B0
#define DMA3_BCR 0x1F8010B4
#define DMA3_CHCR 0x1F8010B8
#define DMA_DPCR 0x1F8010F0
#define DMA_DICR 0x1F8010F4
#define DPCR_CDROM_ENABLE 0x00008000
#define CHCR_START 0x01000000
#define CHCR_TRIGGER 0x10000000
#define DICR_CONTROL 0x00FFFFFF
#define DICR_FLAGS 0x7F000000
#define DICR_MASTER_ENABLE 0x00800000
#define DICR_CDROM_ENABLE 0x00080000
#define DICR_CDROM_FLAG 0x08000000

/* ISO 9660: the primary volume descriptor's sector and its root record;
   a directory record's fields. */
#define PVD_LBA 16
#define PVD_ROOT_RECORD 156
#define RECORD_LBA 2
#define RECORD_SIZE 10
#define RECORD_FLAGS 25
#define RECORD_NAME_LENGTH 32
#define RECORD_NAME 33
#define RECORD_FLAG_DIRECTORY 0x02

#endif
