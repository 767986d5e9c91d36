// The 1-bit kernels, one copy per tier formats/CMakeLists.txt lists.
#include "formats/dsd/DSDBitsKernels.h"

constinit const stDSDBitTable VLT_TIER_NAME(dsd_bits) = dsd_bits_kernels::MakeTable();
