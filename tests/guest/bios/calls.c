/* The BIOS calls: one dispatcher per call vector, by the function number
   the caller put in t1. A function this ROM does not provide returns 0. */
#include "bios.h"
#include "console.h"

/* Event control block fields (words) and their values. */
#define EV_CLASS 0
#define EV_STATUS 1
#define EV_SPEC 2
#define EV_MODE 3
#define EV_HANDLER 4
#define EV_WORDS (BOOTROM_EVENT_BLOCK_BYTES / 4)

#define EV_FREE 0
#define EV_WAITING 0x1000
#define EV_ENABLED 0x2000
#define EV_ARRIVED 0x4000
#define EV_MODE_CALL 0x1000
#define EV_MODE_MARK 0x2000
#define EV_DESCRIPTOR 0xF1000000

static volatile u32* event_block(u32 index) {
  return (volatile u32*)BOOTROM_EVENT_BLOCKS + (index & 0xFFFF) * EV_WORDS;
}

void events_reset(void) {
  volatile u32* blocks = (volatile u32*)BOOTROM_EVENT_BLOCKS;
  volatile u32* thread = (volatile u32*)BOOTROM_THREAD_BLOCK;
  u32 i;
  for (i = 0; i < BOOTROM_EVENT_COUNT * EV_WORDS; ++i) blocks[i] = 0;
  for (i = 0; i < BOOTROM_THREAD_BLOCK_BYTES / 4; ++i) thread[i] = 0;
  *(volatile u32*)BOOTROM_PROCESS_BLOCK = BOOTROM_THREAD_BLOCK;
  *(volatile u32*)BOOTROM_PROCESS_PTR = BOOTROM_PROCESS_BLOCK;
  *(volatile u32*)BOOTROM_EVENT_TABLE_PTR = BOOTROM_EVENT_BLOCKS;
  *(volatile u32*)BOOTROM_EVENT_TABLE_SIZE = BOOTROM_EVENT_COUNT * BOOTROM_EVENT_BLOCK_BYTES;
}

/* Every enabled block of the class and spec: a call-mode block runs its
   handler (when it has one), a mark-mode block records the arrival. */
static u32 deliver_event(u32 cls, u32 spec) {
  u32 i;
  for (i = 0; i < BOOTROM_EVENT_COUNT; ++i) {
    volatile u32* b = event_block(i);
    if (b[EV_STATUS] != EV_ENABLED || b[EV_CLASS] != cls || b[EV_SPEC] != spec) continue;
    if (b[EV_MODE] == EV_MODE_CALL) {
      if (b[EV_HANDLER] != 0) bootrom_call_handler(b[EV_HANDLER]);
    } else if (b[EV_MODE] == EV_MODE_MARK) {
      b[EV_STATUS] = EV_ARRIVED;
    }
  }
  return 0;
}

static u32 open_event(u32 cls, u32 spec, u32 mode, u32 handler) {
  u32 i;
  for (i = 0; i < BOOTROM_EVENT_COUNT; ++i) {
    volatile u32* b = event_block(i);
    if (b[EV_STATUS] != EV_FREE) continue;
    b[EV_CLASS] = cls;
    b[EV_SPEC] = spec;
    b[EV_MODE] = mode;
    b[EV_HANDLER] = handler;
    b[EV_STATUS] = EV_WAITING;
    return EV_DESCRIPTOR | i;
  }
  return 0xFFFFFFFF;
}

/* TestEvent and WaitEvent: an arrived event is taken (enabled again) and
   reported. No thread can deliver while the caller waits, so WaitEvent
   does not block. */
static u32 take_event(u32 event) {
  volatile u32* b = event_block(event);
  if (b[EV_STATUS] != EV_ARRIVED) return 0;
  b[EV_STATUS] = EV_ENABLED;
  return 1;
}

static u32 set_event_status(u32 event, u32 status) {
  volatile u32* b = event_block(event);
  if (b[EV_STATUS] != EV_FREE) b[EV_STATUS] = status;
  return 1;
}

u32 bios_a_call(u32 a0, u32 a1, u32 a2, u32 a3, u32 fn) {
  switch (fn) {
    case 0x3A: /* exit(code) */
      bootrom_exit(a0);
    default:
      return 0;
  }
}

u32 bios_b_call(u32 a0, u32 a1, u32 a2, u32 a3, u32 fn) {
  switch (fn) {
    case 0x07:
      return deliver_event(a0, a1);
    case 0x08:
      return open_event(a0, a1, a2, a3);
    case 0x09: /* CloseEvent */
      event_block(a0)[EV_STATUS] = EV_FREE;
      return 1;
    case 0x0A: /* WaitEvent */
    case 0x0B: /* TestEvent */
      return take_event(a0);
    case 0x0C: /* EnableEvent */
      return set_event_status(a0, EV_ENABLED);
    case 0x0D: /* DisableEvent */
      return set_event_status(a0, EV_WAITING);
    case 0x3D: /* putchar(c) */
      console_putchar(a0 & 0xFF);
      return 0;
    default:
      return 0;
  }
}

u32 bios_c_call(u32 a0, u32 a1, u32 a2, u32 a3, u32 fn) {
  switch (fn) {
    default:
      return 0;
  }
}
