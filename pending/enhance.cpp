// Stand-ins for precision geometry until it is built: nothing is tracked.
#include "enhance/pgxp.h"

extern "C" {
void pgxp_invalidate_word(uint32_t) {}
}
