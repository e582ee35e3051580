/* Kernel memory (alloc_kernel_memory): the 8 KiB at BIOS_KERNEL_HEAP that
   holds the exception chain heads, the event and the thread control
   blocks. Blocks are handed out in order, word-aligned and zero-filled;
   SetConf starts it over. Freeing gives nothing back until then. */
#include "kernel.h"

static u32 s_used;

void kmem_init(void) { s_used = 0; }

void* alloc_kernel_memory(u32 size) {
  u32* p;
  u32 i;
  size = (size + 3) & ~3u;
  if (size > BIOS_KERNEL_HEAP_BYTES - s_used) return NULL;
  p = (u32*)(BIOS_KERNEL_HEAP + s_used);
  s_used += size;
  for (i = 0; i < size / 4; ++i) p[i] = 0;
  return p;
}

u32 free_kernel_memory(void* p) { return p != NULL; }
