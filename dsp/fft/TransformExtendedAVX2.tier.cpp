// AVX2 + FMA copy of the extended FFT's vector panels. The double-double
// trait exists for AVX2 alone, so the build lists this source for avx2 only.
#include "dsp/core/TierDispatch.h"
#include "dsp/fft/TransformExtendedKernels.h"

static_assert(kTierOfUnit == eDSPTier::AVX2);

const clExtendedPanelKernels g_ExtendedPanelsAVX2 = {&vlt_extended::ColumnEntry<vlt_extended::TierAVX2DD>,
                                                     &vlt_extended::RowEntry<vlt_extended::TierAVX2DD>,
                                                     &vlt_extended::RealEntry<vlt_extended::TierAVX2DD>};
