/* The standard library of the A table: characters and numbers (the
   console's prefixes: 0x, 0b and o, and atoi's leading 0 as octal),
   strings, memory, sorting and searching, rand/srand, the heap, and the
   null pointers and empty buffers the calls answer without touching
   memory. */
#include "bios_calls.h"

/* Runs the BIOS's C library routines in one pass from main, on small fixed inputs, and prints the
   results for comparison with known output. Later steps build on earlier ones: the string tests
   leave their text in buf and tok, bsearch needs the array qsort has ordered, and the allocation
   calls need InitHeap first. Where only a sign or a null result matters, the program prints the
   outcome of a comparison instead of the raw value. */
BIOS_CALL(printf, 0xA0, 0x3F);
BIOS_CALL(todigit, 0xA0, 0x0A);
BIOS_CALL(strtoul, 0xA0, 0x0C);
BIOS_CALL(strtol, 0xA0, 0x0D);
BIOS_CALL(abs_, 0xA0, 0x0E);
BIOS_CALL(atoi, 0xA0, 0x10);
BIOS_CALL(atol, 0xA0, 0x11);
BIOS_CALL(setjmp_, 0xA0, 0x13);
BIOS_CALL(longjmp_, 0xA0, 0x14);
BIOS_CALL(strcat, 0xA0, 0x15);
BIOS_CALL(strncat, 0xA0, 0x16);
BIOS_CALL(strcmp, 0xA0, 0x17);
BIOS_CALL(strncmp, 0xA0, 0x18);
BIOS_CALL(strcpy, 0xA0, 0x19);
BIOS_CALL(strncpy, 0xA0, 0x1A);
BIOS_CALL(strlen, 0xA0, 0x1B);
BIOS_CALL(strchr, 0xA0, 0x1E);
BIOS_CALL(strrchr, 0xA0, 0x1F);
BIOS_CALL(strpbrk, 0xA0, 0x20);
BIOS_CALL(strspn, 0xA0, 0x21);
BIOS_CALL(strcspn, 0xA0, 0x22);
BIOS_CALL(strtok, 0xA0, 0x23);
BIOS_CALL(strstr, 0xA0, 0x24);
BIOS_CALL(toupper, 0xA0, 0x25);
BIOS_CALL(tolower, 0xA0, 0x26);
BIOS_CALL(memcpy, 0xA0, 0x2A);
BIOS_CALL(memset, 0xA0, 0x2B);
BIOS_CALL(memmove, 0xA0, 0x2C);
BIOS_CALL(memcmp, 0xA0, 0x2D);
BIOS_CALL(memchr, 0xA0, 0x2E);
BIOS_CALL(rand, 0xA0, 0x2F);
BIOS_CALL(srand, 0xA0, 0x30);
BIOS_CALL(qsort, 0xA0, 0x31);
BIOS_CALL(malloc, 0xA0, 0x33);
BIOS_CALL(free, 0xA0, 0x34);
BIOS_CALL(bsearch, 0xA0, 0x36);
BIOS_CALL(calloc, 0xA0, 0x37);
BIOS_CALL(realloc, 0xA0, 0x38);
BIOS_CALL(InitHeap, 0xA0, 0x39);
int printf(const char* fmt, ...);
u32 todigit(int c);
u32 strtoul(const char* s, char** end, int base);
int strtol(const char* s, char** end, int base);
int abs_(int v);
int atoi(const char* s);
int atol(const char* s);
int setjmp_(u32* buf);
void longjmp_(u32* buf, int v);
char* strcat(char* d, const char* s);
char* strncat(char* d, const char* s, u32 n);
int strcmp(const char* a, const char* b);
int strncmp(const char* a, const char* b, u32 n);
char* strcpy(char* d, const char* s);
char* strncpy(char* d, const char* s, u32 n);
u32 strlen(const char* s);
char* strchr(const char* s, int c);
char* strrchr(const char* s, int c);
char* strpbrk(const char* s, const char* l);
u32 strspn(const char* s, const char* l);
u32 strcspn(const char* s, const char* l);
char* strtok(char* s, const char* l);
char* strstr(const char* s, const char* t);
int toupper(int c);
int tolower(int c);
void* memcpy(void* d, const void* s, u32 n);
void* memset(void* d, int c, u32 n);
void* memmove(void* d, const void* s, u32 n);
int memcmp(const void* a, const void* b, u32 n);
void* memchr(const void* s, int c, u32 n);
int rand(void);
void srand(u32 seed);
void qsort(void* base, u32 n, u32 width, int (*cmp)(const void*, const void*));
void* malloc(u32 n);
void free(void* p);
void* bsearch(const void* key, const void* base, u32 n, u32 width, int (*cmp)(const void*, const void*));
void* calloc(u32 n, u32 size);
void* realloc(void* p, u32 n);
void InitHeap(void* addr, u32 size);

/* Compares instead of subtracting, since an unsigned difference would wrap and give the wrong sign
   for distant values. Equal keys, such as the two 7s, give 0. */
static int cmp_u32(const void* a, const void* b) {
  const u32 x = *(const u32*)a, y = *(const u32*)b;
  return x < y ? -1 : x > y;
}

static u32 s_heap[4096];
static u32 s_jmp[12];
/* Volatile, so the count is read from memory after longjmp_ instead of from a register the jump
   may have restored. */
static volatile u32 s_jumps;

int main(void) {
  char buf[64], tok[32];
  char* end;
  u32 values[8] = {42, 7, 19, 3, 88, 7, 0, 1000};
  u32 key = 88, i;
  u8 *a, *b, *c;

  printf("digits %u %u %u %u\n", todigit('7'), todigit('a'), todigit('Z'), todigit('!'));
  /* The prefixes win over the base of 10 passed in: 0x1F gives 31, 0b101 gives 5 and o17 gives 15.
     The first call leaves end at "xyz", which the next printf shows. */
  printf("strtol %d %d %d %d\n", strtol("  -123xyz", &end, 10), strtol("0x1F", 0, 10), strtol("0b101", 0, 10),
         strtol("o17", 0, 10));
  printf("end at '%s', strtoul %u, atoi %d %d %d, abs %d\n", end, strtoul("4000000000", 0, 10), atoi("  42"),
         atoi("010"), atol("-0x10"), abs_(-5));

  strcpy(buf, "hello");
  strcat(buf, ", world");
  /* Only one of the three marks is appended, making "hello, world!" with length 13. */
  strncat(buf, "!!!", 1);
  printf("'%s' len %u cmp %d %d %d ncmp %d\n", buf, strlen(buf), strcmp("abc", "abd") < 0, strcmp("b", "a") > 0,
         strcmp("same", "same"), strncmp("prefix-a", "prefix-b", 6));
  strncpy(tok, "abc", 6);
  printf("strncpy pads: %d %d %d\n", tok[3], tok[4], tok[5]);
  printf("chr '%s' rchr '%s' pbrk '%s' spn %u cspn %u str '%s'\n", strchr(buf, 'o'), strrchr(buf, 'o'),
         strpbrk(buf, " ,"), strspn("aabbc", "ab"), strcspn("xyz,w", ",;"), strstr(buf, "wor"));
  strcpy(tok, "one two,,three");
  printf("tokens:");
  /* The first call passes the text and later ones pass null to continue in it. Adjacent separators
     yield no empty token, so the result is one, two, three. */
  for (end = strtok(tok, " ,"); end != 0; end = strtok(0, " ,")) printf(" [%s]", end);
  printf("\ncase %c %c %c %c\n", toupper('q'), toupper('Q'), tolower('W'), tolower('3'));

  memset(buf, 'x', 10);
  buf[10] = 0;
  memcpy(buf + 2, "AB", 2);
  /* The ranges overlap: "xxABxxxxxx" must become "xxxABxxxxx", with A at index 3. A plain forward
     byte copy would smear the first x over both letters. */
  memmove(buf + 1, buf, 5);
  printf("mem '%s' cmp %d chr %d\n", buf, memcmp("abc", "abd", 3) < 0, (int)((char*)memchr(buf, 'A', 10) - buf));

  qsort(values, 8, 4, cmp_u32);
  printf("sorted");
  for (i = 0; i < 8; ++i) printf(" %u", values[i]);
  /* bsearch must use the same order as the sort. In 0 3 7 7 19 42 88 1000 the key is at index 6. */
  printf("; found 88 at %d\n", (int)((u32*)bsearch(&key, values, 8, 4, cmp_u32) - values));

  srand(1);
  printf("rand %d %d %d\n", rand(), rand(), rand());

  InitHeap(s_heap, sizeof s_heap);
  a = malloc(100);
  b = malloc(200);
  free(a);
  /* The 50 bytes fit in the block just freed, so getting a's address back shows reuse. The old
     pointer is only compared, not followed. */
  c = malloc(50);
  printf("heap reuse %d, calloc zero %d\n", c == a, ((u8*)calloc(10, 10))[99]);
  b = realloc(b, 4000);
  /* The request for 1 MiB exceeds the whole 16,384-byte heap, so it has to fail. */
  printf("realloc %s, too big %d\n", b != 0 ? "ok" : "failed", malloc(1 << 20) == 0);

  /* Passes here twice: the direct call returns 0 and enters the block, then longjmp_ makes it
     return 5, which skips the block and leaves the count at 1. */
  if (setjmp_(s_jmp) == 0) {
    ++s_jumps;
    longjmp_(s_jmp, 5);
  }
  printf("longjmp came back %u time(s)\n", s_jumps);

  printf("null: %u %d %d\n", strlen(0), strcpy(0, "x") == 0, memcpy(0, buf, 4) == 0);
  return 0;
}
