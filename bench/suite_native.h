// The benchmark suite's workloads compiled for the host (bench/guest/
// suite_kernels.h): 0 CRC-32, 1 GTE transform and project, 2 memset and
// memcpy of 1 MiB, 3 insertion sort of 4,096 words.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

unsigned int suite_native_run(unsigned int workload);

#ifdef __cplusplus
}
#endif
