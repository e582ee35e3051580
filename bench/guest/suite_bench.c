/* Guest side of the benchmark suite: runs the workload named by the word
   after the marker in suite_select (the benchmark patches it in a copy of
   this program), prints its checksum as hex and exits. */
#include "guest.h"
#include "suite_kernels.h"

/* Marker, then the workload number. */
volatile unsigned int suite_select[2] = {0x5E1EC7EDu, 0};

int main(void) {
  guest_puthex(suite_run(suite_select[1]));
  guest_putchar('\n');
  return 0;
}
