/*
 * Turns a wanted line count into a whole render scale: supersampling is applied to the target
 * first, then the quotient by the reference lines is rounded up and capped at the renderer's
 * largest scale.
 */
#include "host/internal_scale.h"

#include <algorithm>

namespace {

// Rounds up only for a non-negative a and a positive b; both callers see to that.
int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

int32_t psx_resolve_internal_scale_ss(int32_t wanted, int32_t reference, int32_t display, int32_t largest,
                                      int32_t ss_milli) {
  const int64_t ss = std::clamp(ss_milli, 1000, 4000);
  int64_t target;
  if (ss > 1000) {
    if (wanted == -1) {
      target = display <= 0 ? display : ceil_div(int64_t(display) * ss, 1000);
    } else if (wanted >= 2) {
      // The largest target anyone can ask for: 8,640 lines at 4x.
      target = int64_t(wanted) * ss > 34560000 ? 34560 : ceil_div(int64_t(wanted) * ss, 1000);
    } else {
      return 1;
    }
  } else {
    if (wanted != -1 && wanted < 2) return 1;
    target = wanted == -1 ? display : wanted;
  }
  const int64_t ref = reference > 0 ? reference : 240;
  // Also catches an unknown display: a height of 0 or below passes through as the target and ends
  // here as scale 1.
  if (target <= ref) return 1;
  const int64_t scale = std::min<int64_t>(ceil_div(target, ref), largest);
  // Covers a largest below 2, even 0 or negative, so the result never drops under 1.
  return scale < 2 ? 1 : int32_t(scale);
}
