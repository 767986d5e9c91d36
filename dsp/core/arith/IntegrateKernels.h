// Running integrator, written once and instantiated by Integrate.tier.cpp
// once per listed tier. The running value is one chain of
// dependent additions, never split into partial sums, so both copies give the
// same values.
#pragma once

#include "dsp/core/Simd.h"
#include "dsp/core/TierDispatch.h"

struct stIntegrateTable
{
    void (*IntegrateF)(float *, const float *, long);
    void (*IntegrateD)(double *, const double *, long);
};

VLT_DECLARE_TIER_TABLES(stIntegrateTable, dsp_integrate);

namespace
{

namespace integrate_kernels
{

template <class Tr, typename T>
void Integrate(T *pDest, const T *pSrc, long lCount)
{
    // src[i] is read after dst[i - 1] is written: the pointers may alias, so
    // an integration in place or into a shifted window of one buffer reads
    // back what the pass has written.
    T Sum = T(0);
    for (long i = 0; i < lCount; ++i)
    {
        Sum = Sum + T(0.5) * pSrc[i];
        pDest[i] = Sum;
    }
}

constexpr unsigned kIntegrate = DSP_T_AVX2 | DSP_T_BASE;

constexpr stIntegrateTable MakeTable()
{
    return stIntegrateTable{
        &Integrate<tTierFor<kIntegrate>, float>,
        &Integrate<tTierFor<kIntegrate>, double>,
    };
}

}  // namespace integrate_kernels

}  // namespace
