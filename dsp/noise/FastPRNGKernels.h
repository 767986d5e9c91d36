// Fill kernels of clFastPRNG over the tier trait. The generator is one serial
// chain; the tiers differ only in the double Signed and Centered scalings,
// which the fused tiers evaluate as one fused multiply-subtract.
#pragma once

#include <cstdint>

#include "dsp/noise/FastPRNG.h"
#include "dsp/core/Simd.h"
#include "dsp/core/TierDispatch.h"

// State words in the order of clFastPRNG: LCG, xorshift, MWC value, carry.
struct stFastPRNGTable
{
    void (*FillSignedD)(uint32_t *, double *, long);
    void (*FillCenteredD)(uint32_t *, double *, long);
    double (*Scale)(double, double, double);
};

VLT_DECLARE_TIER_TABLES(stFastPRNGTable, dsp_prng);

namespace
{

namespace prng_kernels
{

// Runs lCount steps on a local copy of the state, handing each raw value to
// fnStore(i, u); the state is written back at the end.
template <class FnStore>
__attribute__((always_inline)) inline void Generate(uint32_t *puState, long lCount, FnStore fnStore)
{
    uint32_t uLCG = puState[0], uXor = puState[1], uMWC = puState[2], uCarry = puState[3];
    for (long i = 0; i < lCount; ++i)
    {
        uXor ^= uXor << 13;
        uXor ^= uXor >> 17;
        uXor ^= uXor << 5;
        uLCG = 69069u * uLCG + 12345u;
        uint64_t uT = uint64_t(clFastPRNG::kMWCMul) * uMWC + uCarry;
        uMWC = static_cast<uint32_t>(uT);
        uCarry = static_cast<uint32_t>(uT >> 32);
        fnStore(i, uLCG + uXor + uMWC);
    }
    puState[0] = uLCG;
    puState[1] = uXor;
    puState[2] = uMWC;
    puState[3] = uCarry;
}

template <class Tr>
double Scale(double dX, double dK, double dC)
{
    return tSimd<Tr, double>::sfmadd(dX, dK, dC);
}

template <class Tr>
void FillSignedD(uint32_t *puState, double *pdDest, long lCount)
{
    using S = tSimd<Tr, double>;
    Generate(puState, lCount,
        [&](long i, uint32_t u) { pdDest[i] = S::sfmadd(double(u), clFastPRNG::kK2, -1.0); });
}

template <class Tr>
void FillCenteredD(uint32_t *puState, double *pdDest, long lCount)
{
    using S = tSimd<Tr, double>;
    Generate(puState, lCount,
        [&](long i, uint32_t u) { pdDest[i] = S::sfmadd(double(u), clFastPRNG::kK1, -0.5); });
}

constexpr unsigned kFused = DSP_T_AVX2 | DSP_T_BASE;

constexpr stFastPRNGTable MakeTable()
{
    return stFastPRNGTable{&FillSignedD<tTierFor<kFused>>, &FillCenteredD<tTierFor<kFused>>,
        &Scale<tTierFor<kFused>>};
}

}  // namespace prng_kernels

}  // namespace
