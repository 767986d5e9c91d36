// Prints the tier the DSP library's dispatch chooses on this machine; the
// build runs it when it compiles only the copies this machine runs.
#include <cstdio>

#include "dsp/core/CpuTier.h"

int main()
{
    std::printf("%s\n", dsp_tier_name(dsp_active_tier()));
    return 0;
}
