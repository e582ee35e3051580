/* Host side of the benchmark suite: the workloads of suite_kernels.h
   compiled for this machine (scalar, as the guest CPU runs them: see
   bench/CMakeLists.txt for the flags). */
#include "bench/suite_native.h"

#include "bench/guest/suite_kernels.h"

unsigned int suite_native_run(unsigned int workload) { return suite_run(workload); }
