// AVX2 + FMA copy of the extended FFT's vector panels.
#include "dsp/TransformExtendedKernels.h"

const clExtendedPanelKernels g_ExtendedPanelsAVX2 = {&vlt_extended::ColumnEntry<vlt_extended::TierAVX2DD>,
                                                     &vlt_extended::RowEntry<vlt_extended::TierAVX2DD>,
                                                     &vlt_extended::RealEntry<vlt_extended::TierAVX2DD>};
