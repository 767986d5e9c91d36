// Kernels of the branch convolution, one copy per tier the build lists.
#include "dsp/filter/BranchConvolutionKernels.h"

constinit const stBranchConvolutionTable VLT_TIER_NAME(dsp_branch_convolution) =
    branch_convolution_kernels::MakeTable();
