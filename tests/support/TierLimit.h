// The tier limit of a test program: VLT_TEST_TIER_LIMIT=<tier> (e.g. avx2)
// runs it as on a processor that has no tier above that one, i.e. what a
// machine without AVX-512 (or without AVX2) sees, tried on one that has it.
// Every test program that runs or compares the DSP library's tier copies
// includes this header.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dsp/core/CpuTier.h"

namespace vlt_test
{

inline const bool g_bTierLimited = [] {
    const char *cpLimit = std::getenv("VLT_TEST_TIER_LIMIT");
    if (cpLimit == nullptr || *cpLimit == 0)
        return false;
    for (int i = 0; i < static_cast<int>(eDSPTier::Count); ++i)
        if (std::strcmp(cpLimit, dsp_tier_name(static_cast<eDSPTier>(i))) == 0)
        {
            dsp_limit_tier_for_tests(static_cast<eDSPTier>(i));
            return true;
        }
    std::fprintf(stderr, "VLT_TEST_TIER_LIMIT: there is no tier \"%s\"\n", cpLimit);
    std::exit(2);
}();

}  // namespace vlt_test
