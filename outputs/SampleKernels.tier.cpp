// Output-side kernels, one copy per tier the build lists (outputs/CMakeLists.txt).
#include "dsp/core/TierDispatch.h"
#include "outputs/SampleKernels.h"

constinit const stSampleKernels VLT_TIER_NAME(out_kernels) = sample_kernels::MakeTable();
