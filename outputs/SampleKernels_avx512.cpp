// Output-side kernels, avx512 copy.
#include "outputs/SampleKernels.h"

constinit const stSampleKernels out_kernels_avx512 = sample_kernels::MakeTable();
