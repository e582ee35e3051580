// The inert netplay interface (see netplay_inert.h): the fixed answers of
// the table. The operations that write into their caller's buffers are in
// netplay_inert_args.cpp, so a test can replace the table alone with answers
// of its own.
#include "state/netplay.h"

extern "C" {

#define NP_VOID(name, params) \
  void name params {}
#define NP_VALUE(type, name, params, value) \
  type name params { return type(value); }
#define NP_TEXT(name, text) \
  const char* name(void) { return text; }
#define NP_RECORD(type, name) \
  const type* name(void) {    \
    static const type zero{}; \
    return &zero;             \
  }
#include "state/netplay_inert_table.h"
#undef NP_VOID
#undef NP_VALUE
#undef NP_TEXT
#undef NP_RECORD

}  // extern "C"
