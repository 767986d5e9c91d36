// Output-side kernels, avx2 copy.
#include "outputs/SampleKernels.h"

constinit const stSampleKernels out_kernels_avx2 = sample_kernels::MakeTable();
