/* Events: the event control blocks (EvCBs) in kernel memory, as many as
   SYSTEM.CNF's EVENT asks for. A descriptor is F1000000h + the block's
   index; calls take the index from its low 16 bits and ignore one past the
   table. DeliverEvent calls the handler of an enabled call-mode block
   (through the handler anchor), or marks an enabled mark-mode block
   ready; TestEvent and WaitEvent take a ready block back to enabled. */
#include "kernel.h"

static struct evcb* s_ev;
static u32 s_ev_count;

void ev_init(u32 count) {
  u32 i;
  s_ev = (struct evcb*)alloc_kernel_memory(count * sizeof(struct evcb));
  s_ev_count = s_ev != NULL ? count : 0;
  for (i = 0; i < s_ev_count; ++i) {
    s_ev[i].cls = 0;
    s_ev[i].status = EV_STATUS_FREE;
    s_ev[i].spec = 0;
    s_ev[i].mode = 0;
    s_ev[i].handler = 0;
  }
  *(volatile u32*)BIOS_TOT_EVCB = (u32)s_ev;
  *(volatile u32*)(BIOS_TOT_EVCB + 4) = s_ev_count * sizeof(struct evcb);
}

static struct evcb* block(u32 event) {
  const u32 i = event & 0xFFFF;
  return i < s_ev_count ? &s_ev[i] : NULL;
}

u32 get_free_evcb_slot(void) {
  u32 i;
  for (i = 0; i < s_ev_count; ++i) {
    if (s_ev[i].status == EV_STATUS_FREE) return i;
  }
  return 0xFFFFFFFF;
}

u32 open_event(u32 cls, u32 spec, u32 mode, u32 handler) {
  const u32 i = get_free_evcb_slot();
  struct evcb* b;
  if (i == 0xFFFFFFFF) return 0xFFFFFFFF;
  b = &s_ev[i];
  b->cls = cls;
  b->spec = spec;
  b->mode = mode;
  b->handler = handler;
  b->status = EV_STATUS_DISABLED;
  return EV_DESCRIPTOR | i;
}

u32 close_event(u32 event) {
  struct evcb* b = block(event);
  if (b != NULL) b->status = EV_STATUS_FREE;
  return 1;
}

u32 enable_event(u32 event) {
  struct evcb* b = block(event);
  if (b != NULL && b->status != EV_STATUS_FREE) b->status = EV_STATUS_ENABLED;
  return 1;
}

u32 disable_event(u32 event) {
  struct evcb* b = block(event);
  if (b != NULL && b->status != EV_STATUS_FREE) b->status = EV_STATUS_DISABLED;
  return 1;
}

u32 test_event(u32 event) {
  struct evcb* b = block(event);
  if (b == NULL || b->status != EV_STATUS_READY) return 0;
  b->status = EV_STATUS_ENABLED;
  return 1;
}

/* Waits for a ready event; a disabled or free one answers 0 at once. The
   wait is a call per poll, so the runtime keeps the machine running while
   interrupts deliver the event. */
static __attribute__((noinline)) u32 event_status(volatile struct evcb* b) { return b->status; }

u32 wait_event(u32 event) {
  volatile struct evcb* b = block(event);
  u32 s;
  if (b == NULL) return 0;
  for (;;) {
    s = event_status(b);
    if (s == EV_STATUS_READY) break;
    if (s != EV_STATUS_ENABLED) return 0;
  }
  b->status = EV_STATUS_ENABLED;
  return 1;
}

u32 deliver_event(u32 cls, u32 spec) {
  u32 i;
  for (i = 0; i < s_ev_count; ++i) {
    struct evcb* b = &s_ev[i];
    if (b->status != EV_STATUS_ENABLED || b->cls != cls || b->spec != spec) continue;
    if (b->mode == EV_MODE_CALL) {
      if (b->handler != 0) bios_call_handler(b->handler);
    } else if (b->mode == EV_MODE_MARK) {
      b->status = EV_STATUS_READY;
    }
  }
  return 0;
}

u32 undeliver_event(u32 cls, u32 spec) {
  u32 i;
  for (i = 0; i < s_ev_count; ++i) {
    struct evcb* b = &s_ev[i];
    if (b->status == EV_STATUS_READY && b->mode == EV_MODE_MARK && b->cls == cls && b->spec == spec) {
      b->status = EV_STATUS_ENABLED;
    }
  }
  return 0;
}
