// Clearing a large buffer without making the kernel back pages that are
// already zero.
//
// A static buffer's pages that the program never wrote are not backed by
// memory yet: a memset over them has the kernel allocate and clear every
// one (for the rings of tens of MiB that devices keep, most of the
// program's start-up). support_zero_pages reads each 4 KiB page first (a
// read of a page never written maps the shared zero page and allocates
// nothing) and writes only the pages that hold a non-zero byte. The result
// is that of memset (p, 0, n).
#pragma once

#include <cstddef>

void support_zero_pages(void* p, size_t n);
