/* The standard library of the A table: characters and numbers, strings,
   memory, sorting and searching, the random numbers and the heap. The
   console's versions of memmove, memcmp, bcmp and strstr are known to be
   broken; these are the working forms programs mean to call. */
#include "kernel.h"

/* Serves the text, memory, sorting, random-number and heap calls as small loops that build on one
   another: the number readers share one parser, strtok is made from strspn and strcspn, and
   memmove hands most copies to memcpy. What persists between calls is the strtok position, the
   generator's value and the heap's bounds with the block headers inside it. bios_init_heap must
   succeed before malloc can return a block; after that, blocks are found by walking their sizes
   from the start of the heap. */
static u32 is_space(u32 c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

u32 bios_toupper(u32 c) {
  c &= 0xFF;
  return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

u32 bios_tolower(u32 c) {
  c &= 0xFF;
  return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

/* The value of a digit or letter as a digit (letters count from 10), or
   9999999 for anything else. */
u32 bios_todigit(u32 c) {
  c &= 0xFF;
  if (c >= '0' && c <= '9') return c - '0';
  c = bios_toupper(c);
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  /* Larger than the highest base read_number accepts (36), so its single compare with the base
     also stops at a blank, a sign or the terminator. */
  return 9999999;
}

/* The console's number reader: blanks skipped, an optional "-" (when
   signed), then the prefixes "0b" (binary), "0x" (hexadecimal) and "o"
   (octal) override base, and atoi's reading (zero_octal) takes a leading
   "0" as the octal prefix. Digits are taken while below the base; a base
   outside 2..36 reads decimal. */
static u32 read_number(const char* s, char** end, s32 base, u32 is_signed, u32 zero_octal) {
  const char* p = s;
  u32 v = 0, neg = 0;
  /* Leaves *end unwritten; bios_atob presets its own end to s for this case. */
  if (s == NULL) return 0;
  if (base < 2 || base > 36) base = 10;
  while (is_space((u8)*p)) ++p;
  if (is_signed && *p == '-') {
    neg = 1;
    ++p;
  }
  /* Prefixes are tested whatever base was asked for, so "0b1" in base 16 gives 1 and not B1h. */
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
    base = 2;
    p += 2;
  } else if (p[0] == 'o' || p[0] == 'O') {
    base = 8;
    ++p;
  } else if (zero_octal && p[0] == '0') {
    /* Makes atoi("010") give 8 where strtol with base 10 gives 10. A lone "0" is consumed here as
       the prefix and still reads 0. */
    base = 8;
    ++p;
  }
  for (;; ++p) {
    const u32 d = bios_todigit((u8)*p);
    if (d >= (u32)base) break;
    /* Wraps modulo 2^32 on overflow: "4294967297" gives 1. */
    v = v * (u32)base + d;
  }
  /* The first character not taken: for "12ab" in base 10, the "a". */
  if (end != NULL) *end = (char*)p;
  return neg ? 0u - v : v;
}

u32 bios_strtoul(const char* s, char** end, s32 base) { return read_number(s, end, base, 0, 0); }

s32 bios_strtol(const char* s, char** end, s32 base) { return (s32)read_number(s, end, base, 1, 0); }

s32 bios_abs(s32 v) { return v < 0 ? -v : v; }

s32 bios_atoi(const char* s) { return (s32)read_number(s, NULL, 10, 1, 1); }

/* atob: strtol(s, &end, 10) with the two results exchanged: the value to
   *out, where it ended as the result. */
u32 bios_atob(const char* s, s32* out) {
  char* end = (char*)s;
  const s32 v = bios_strtol(s, &end, 10);
  if (out != NULL) *out = v;
  return (u32)end;
}

u32 bios_strlen(const char* s) {
  u32 n = 0;
  if (s == NULL) return 0;
  while (s[n] != 0) ++n;
  return n;
}

char* bios_strcpy(char* dst, const char* src) {
  char* d = dst;
  if (dst == NULL || src == NULL) return NULL;
  while ((*d++ = *src++) != 0) {
  }
  return dst;
}

char* bios_strncpy(char* dst, const char* src, u32 n) {
  u32 i = 0;
  if (dst == NULL || src == NULL) return NULL;
  for (; i < n && src[i] != 0; ++i) dst[i] = src[i];
  /* Pads with zeros up to n. A source of n or more characters leaves no room for a terminator, so
     dst is then not terminated. */
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

char* bios_strcat(char* dst, const char* src) {
  if (dst == NULL || src == NULL) return NULL;
  bios_strcpy(dst + bios_strlen(dst), src);
  return dst;
}

char* bios_strncat(char* dst, const char* src, u32 n) {
  char* d;
  if (dst == NULL || src == NULL) return NULL;
  d = dst + bios_strlen(dst);
  while (n-- != 0 && *src != 0) *d++ = *src++;
  *d = 0;
  return dst;
}

s32 bios_strcmp(const char* a, const char* b) {
  if (a == NULL || b == NULL) return a == b ? 0 : (a == NULL ? -1 : 1);
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  /* Compared as unsigned bytes, so 80h sorts after 7Fh even where char is signed. */
  return (s32)(u8)*a - (s32)(u8)*b;
}

s32 bios_strncmp(const char* a, const char* b, u32 n) {
  if (a == NULL || b == NULL) return a == b ? 0 : (a == NULL ? -1 : 1);
  for (; n != 0; --n, ++a, ++b) {
    if (*a != *b || *a == 0) return (s32)(u8)*a - (s32)(u8)*b;
  }
  return 0;
}

char* bios_strchr(const char* s, s32 c) {
  if (s == NULL) return NULL;
  for (;; ++s) {
    /* Tested before the terminator, so c = 0 finds the end of the string. bios_strspn therefore
       has to check for the end of s itself, or the terminator would count as a member of list and
       the scan would run on. */
    if (*s == (char)c) return (char*)s;
    if (*s == 0) return NULL;
  }
}

char* bios_strrchr(const char* s, s32 c) {
  const char* found = NULL;
  if (s == NULL) return NULL;
  for (;; ++s) {
    if (*s == (char)c) found = s;
    if (*s == 0) return (char*)found;
  }
}

char* bios_strpbrk(const char* s, const char* list) {
  if (s == NULL || list == NULL) return NULL;
  for (; *s != 0; ++s) {
    if (bios_strchr(list, *s) != NULL) return (char*)s;
  }
  return NULL;
}

u32 bios_strspn(const char* s, const char* list) {
  u32 n = 0;
  if (s == NULL || list == NULL) return 0;
  while (s[n] != 0 && bios_strchr(list, s[n]) != NULL) ++n;
  return n;
}

u32 bios_strcspn(const char* s, const char* list) {
  u32 n = 0;
  if (s == NULL || list == NULL) return 0;
  while (s[n] != 0 && bios_strchr(list, s[n]) == NULL) ++n;
  return n;
}

/* Where the next call with s NULL resumes; NULL once the string is used up. There is one position,
   so two strings cannot be split in turns. */
static char* s_strtok_next;

char* bios_strtok(char* s, const char* list) {
  char* start;
  if (s == NULL) s = s_strtok_next;
  if (s == NULL || list == NULL) return NULL;
  /* Skips a whole run of separators, so "a,,b" split at "," gives "a", "b", then NULL, with no
     empty piece between. */
  s += bios_strspn(s, list);
  if (*s == 0) {
    s_strtok_next = NULL;
    return NULL;
  }
  start = s;
  s += bios_strcspn(s, list);
  if (*s != 0) {
    *s = 0;
    s_strtok_next = s + 1;
  } else {
    s_strtok_next = NULL;
  }
  return start;
}

char* bios_strstr(const char* s, const char* sub) {
  u32 n;
  if (s == NULL || sub == NULL) return NULL;
  n = bios_strlen(sub);
  if (n == 0) return (char*)s;
  for (; *s != 0; ++s) {
    /* bios_strncmp stops at the terminator of s, so a tail shorter than sub is not read past its
       end. */
    if (*s == *sub && bios_strncmp(s, sub, n) == 0) return (char*)s;
  }
  return NULL;
}

void* bios_memcpy(void* dst, const void* src, u32 n) {
  u8* d = (u8*)dst;
  const u8* s = (const u8*)src;
  if (dst == NULL || src == NULL) return NULL;
  /* The OR has a low bit set if either address does. Word access on this CPU traps on an unaligned
     address, so both must be multiples of 4; otherwise the byte loop copies everything. */
  if ((((u32)d | (u32)s) & 3) == 0) {
    while (n >= 4) {
      *(u32*)d = *(const u32*)s;
      d += 4;
      s += 4;
      n -= 4;
    }
  }
  while (n-- != 0) *d++ = *s++;
  return dst;
}

void* bios_memset(void* dst, u32 c, u32 n) {
  u8* d = (u8*)dst;
  if (dst == NULL) return NULL;
  c &= 0xFF;
  if (((u32)d & 3) == 0) {
    /* Repeats the byte in all four positions: 2Ah becomes 2A2A2A2Ah. */
    const u32 w = c * 0x01010101u;
    while (n >= 4) {
      *(u32*)d = w;
      d += 4;
      n -= 4;
    }
  }
  while (n-- != 0) *d++ = (u8)c;
  return dst;
}

void* bios_memmove(void* dst, const void* src, u32 n) {
  u8* d = (u8*)dst;
  const u8* s = (const u8*)src;
  if (dst == NULL || src == NULL) return NULL;
  /* Ascending order suits a destination below the source or clear of it. If dst starts inside the
     source, the copy must run from the last byte down: with dst = src + 2 and n = 4, offsets 3, 2,
     1, 0, so each byte is read before it is overwritten. */
  if (d <= s || d >= s + n) return bios_memcpy(dst, src, n);
  while (n-- != 0) d[n] = s[n];
  return dst;
}

s32 bios_memcmp(const void* a, const void* b, u32 n) {
  const u8* p = (const u8*)a;
  const u8* q = (const u8*)b;
  if (a == NULL || b == NULL) return 0;
  for (; n != 0; --n, ++p, ++q) {
    if (*p != *q) return (s32)*p - (s32)*q;
  }
  return 0;
}

void* bios_memchr(const void* s, u32 c, u32 n) {
  const u8* p = (const u8*)s;
  if (s == NULL) return NULL;
  for (; n != 0; --n, ++p) {
    if (*p == (u8)c) return (void*)p;
  }
  return NULL;
}

void bios_bcopy(const void* src, void* dst, u32 n) { bios_memmove(dst, src, n); }
void bios_bzero(void* dst, u32 n) { bios_memset(dst, 0, n); }
s32 bios_bcmp(const void* a, const void* b, u32 n) { return bios_memcmp(a, b, n); }

/* The console's generator: x = x * 1103515245 + 12345, the result bits
   16-30 of the new value. */
static u32 s_rand = 1;

u32 bios_rand(void) {
  s_rand = s_rand * 1103515245u + 12345u;
  /* From the starting value 1 the new state is 1103527590, and the result is 16838. */
  return (s_rand >> 16) & 0x7FFF;
}

void bios_srand(u32 seed) { s_rand = seed; }

static void swap_bytes(u8* a, u8* b, u32 n) {
  while (n-- != 0) {
    const u8 t = *a;
    *a++ = *b;
    *b++ = t;
  }
}

/* An insertion sort: stable, no recursion on the caller's stack. */
void bios_qsort(void* base, u32 n, u32 width, s32 (*cmp)(const void*, const void*)) {
  u8* b = (u8*)base;
  u32 i, j;
  if (base == NULL || cmp == NULL || width == 0) return;
  for (i = 1; i < n; ++i) {
    /* Swaps on a strictly positive result, which keeps equal elements in their order. The work
       grows with the square of n for badly ordered input. */
    for (j = i; j > 0 && cmp(b + (j - 1) * width, b + j * width) > 0; --j) {
      swap_bytes(b + (j - 1) * width, b + j * width, width);
    }
  }
}

void* bios_lsearch(const void* key, void* base, u32 n, u32 width, s32 (*cmp)(const void*, const void*)) {
  u8* b = (u8*)base;
  u32 i;
  if (base == NULL || cmp == NULL) return NULL;
  for (i = 0; i < n; ++i) {
    if (cmp(key, b + i * width) == 0) return b + i * width;
  }
  return NULL;
}

void* bios_bsearch(const void* key, const void* base, u32 n, u32 width, s32 (*cmp)(const void*, const void*)) {
  const u8* b = (const u8*)base;
  u32 lo = 0, hi = n;
  if (base == NULL || cmp == NULL) return NULL;
  while (lo < hi) {
    /* The range still to search is lo up to but not including hi, in an array already sorted by
       cmp. With n = 5 the first probe is 2; a larger key sets lo to 3 and probes 4. Among equal
       elements, whichever is probed first is returned. */
    const u32 mid = lo + (hi - lo) / 2;
    const s32 c = cmp(key, b + mid * width);
    if (c == 0) return (void*)(b + mid * width);
    if (c < 0) hi = mid;
    else lo = mid + 1;
  }
  return NULL;
}

/* The heap of InitHeap: a list of blocks, each with a header of its size
   (the header included) and whether it is free; neighbours that are both
   free are joined when a block is freed. */
struct block {
  /* A multiple of 8, so headers and the memory after them stay 8-byte aligned. It is also the link
     to the next block: a program that overwrites it breaks the walk. */
  u32 size;
  u32 free;
};

static u8* s_heap;
static u32 s_heap_size;

void bios_init_heap(void* addr, u32 size) {
  const u32 start = ((u32)addr + 7) & ~7u;
  struct block* b;
  s_heap = NULL;
  s_heap_size = 0;
  /* Needs 16 bytes left after aligning, a header and 8 bytes of data. Testing size < 16 first
     keeps size - 16 from wrapping. A refused heap leaves s_heap NULL, and malloc then fails. */
  if (addr == NULL || size < 16 || start - (u32)addr > size - 16) return;
  /* For an address ending in 3 and size 256, 5 bytes are skipped and 251 rounds down to 248. */
  size = (size - (start - (u32)addr)) & ~7u;
  s_heap = (u8*)start;
  s_heap_size = size;
  b = (struct block*)s_heap;
  b->size = size;
  b->free = 1;
}

static struct block* next_block(struct block* b) {
  u8* n = (u8*)b + b->size;
  return n < s_heap + s_heap_size ? (struct block*)n : NULL;
}

void* bios_malloc(u32 size) {
  struct block* b;
  u32 need;
  /* The upper limit also keeps the rounding below from wrapping: FFFFFFFCh would otherwise come
     out as a need of 8. */
  if (s_heap == NULL || size == 0 || size > s_heap_size) return NULL;
  need = (size + sizeof(struct block) + 7) & ~7u;
  for (b = (struct block*)s_heap; b != NULL; b = next_block(b)) {
    if (!b->free || b->size < need) continue;
    /* Splits only if the rest can hold a header and 8 bytes; a smaller rest stays with the block.
       Asking for 5 bytes from a free block of 248 needs 16 and leaves 232. */
    if (b->size - need >= sizeof(struct block) + 8) {
      struct block* rest = (struct block*)((u8*)b + need);
      rest->size = b->size - need;
      rest->free = 1;
      b->size = need;
    }
    b->free = 0;
    return b + 1;
  }
  return NULL;
}

static struct block* block_of(void* p) {
  struct block* b;
  if (p == NULL || s_heap == NULL) return NULL;
  for (b = (struct block*)s_heap; b != NULL; b = next_block(b)) {
    /* Matching against the walked list, not reading a header just before p, means a pointer into
       the middle of a block or to one already free gives NULL, and bios_free ignores it. */
    if ((void*)(b + 1) == p) return b->free ? NULL : b;
  }
  return NULL;
}

void bios_free(void* p) {
  struct block* b = block_of(p);
  struct block *prev = NULL, *cur;
  if (b == NULL) return;
  b->free = 1;
  /* Join every run of free blocks. */
  for (cur = (struct block*)s_heap; cur != NULL; cur = next_block(cur)) {
    if (prev != NULL && prev->free && cur->free) {
      prev->size += cur->size;
      /* Stays on the grown block so a third free neighbour joins too: 16, 24 and 32 become 40,
         then 72. */
      cur = prev;
    }
    prev = cur;
  }
}

void* bios_calloc(u32 n, u32 size) {
  void* p;
  /* Refuses a product that would wrap and yield a block smaller than asked for. */
  if (size != 0 && n > 0xFFFFFFFFu / size) return NULL;
  p = bios_malloc(n * size);
  if (p != NULL) bios_memset(p, 0, n * size);
  return p;
}

void* bios_realloc(void* p, u32 size) {
  struct block* b;
  void* q;
  u32 have;
  if (p == NULL) return bios_malloc(size);
  if (size == 0) {
    bios_free(p);
    return NULL;
  }
  b = block_of(p);
  if (b == NULL) return NULL;
  have = b->size - sizeof(struct block);
  /* Shrinking keeps the block whole and gives nothing back to the heap. */
  if (have >= size) return p;
  q = bios_malloc(size);
  /* The old block is still allocated and unchanged here, so the caller keeps p. */
  if (q == NULL) return NULL;
  bios_memcpy(q, p, have);
  bios_free(p);
  return q;
}

/* GetSystemInfo: 0 the kernel date, 1 the console type, 2 the version
   text, 5 the RAM size in KiB; anything else 0. */
u32 bios_get_system_info(u32 index) {
  switch (index) {
    case 0: return *(const u32*)BIOS_ROM_HEADER;
    case 1: return *(const u32*)(BIOS_ROM_HEADER + 4);
    /* Returns the address of the text, where indexes 0 and 1 return the word stored there. */
    case 2: return BIOS_ROM_HEADER + 8;
    case 5: return *(volatile u32*)BIOS_RAM_SIZE_WORD * 1024;
    default: return 0;
  }
}
