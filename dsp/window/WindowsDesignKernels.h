// The inner loop of the Dolph-Chebyshev window: Clenshaw sums in Reinsch's
// form for eight window samples at once, written once on GCC vectors and
// instantiated by WindowsDesign.tier.cpp once per listed tier,
// where the same code runs on wider registers. Products and sums are kept
// separate in every copy, so all copies give the same bits.
#pragma once

#include "dsp/core/TierDispatch.h"

// Window samples per call of the kernel.
constexpr int kChebyshevLanes = 8;

struct stWindowTable
{
    // Sums of a_k cos(k t) over two halves [lLow, lSplit) and [lSplit, lHigh]
    // of the terms, per lane with u = 2 cos t - 2: the last two values b_L,
    // b_{L+1} of each half's recurrence, as adOut[0 .. 8) = b of the upper
    // half, [8 .. 16) its b_{L+1}, [16 .. 24) b of the lower half, [24 .. 32)
    // its b_{L+1}.
    void (*ChebyshevClenshaw)(const double *pdCoeffs, long lLow, long lSplit, long lHigh, const double *pdU,
        double *pdOut);
};

VLT_DECLARE_TIER_TABLES(stWindowTable, dsp_window);

namespace
{

namespace window_kernels
{

// Native vector width of the translation unit: the eight lanes run as 8/W
// independent registers (GCC would split a wider vector type through memory).
#if defined(__AVX512F__)
constexpr int kWidth = 8;
#elif defined(__AVX__)
constexpr int kWidth = 4;
#else
constexpr int kWidth = 2;
#endif
constexpr int kParts = kChebyshevLanes / kWidth;
typedef double tVec __attribute__((vector_size(kWidth * sizeof(double))));

void ChebyshevClenshaw(const double *pdCoeffs, long lLow, long lSplit, long lHigh, const double *pdU,
    double *pdOut)
{
    tVec vU[kParts], vB[kParts], vD[kParts], vPrevB[kParts], vB2[kParts], vD2[kParts], vPrevB2[kParts];
    for (int p = 0; p < kParts; p++)
    {
        __builtin_memcpy(&vU[p], pdU + p * kWidth, sizeof(tVec));
        vB[p] = vD[p] = vPrevB[p] = vB2[p] = vD2[p] = vPrevB2[p] = tVec{};
    }
    long k = lHigh, k2 = lSplit - 1;
    if (lHigh - lSplit + 1 > lSplit - lLow)
    {
        for (int p = 0; p < kParts; p++)
        {
            vD[p] = (pdCoeffs[k] + vU[p] * vB[p]) + vD[p];
            vPrevB[p] = vB[p];
            vB[p] = vD[p] + vB[p];
        }
        k--;
    }
    // Two independent recurrences in one loop hide each one's latency.
    for (; k2 >= lLow; k--, k2--)
    {
        const double dA = pdCoeffs[k], dA2 = pdCoeffs[k2];
        for (int p = 0; p < kParts; p++)
        {
            // d_k = a_k + u b_{k+1} + d_{k+1}, b_k = d_k + b_{k+1}
            vD[p] = (dA + vU[p] * vB[p]) + vD[p];
            vD2[p] = (dA2 + vU[p] * vB2[p]) + vD2[p];
            vPrevB[p] = vB[p];
            vPrevB2[p] = vB2[p];
            vB[p] = vD[p] + vB[p];
            vB2[p] = vD2[p] + vB2[p];
        }
    }
    for (int p = 0; p < kParts; p++)
    {
        __builtin_memcpy(pdOut + p * kWidth, &vB[p], sizeof(tVec));
        __builtin_memcpy(pdOut + kChebyshevLanes + p * kWidth, &vPrevB[p], sizeof(tVec));
        __builtin_memcpy(pdOut + 2 * kChebyshevLanes + p * kWidth, &vB2[p], sizeof(tVec));
        __builtin_memcpy(pdOut + 3 * kChebyshevLanes + p * kWidth, &vPrevB2[p], sizeof(tVec));
    }
}

constexpr stWindowTable MakeTable() { return stWindowTable{&ChebyshevClenshaw}; }

}  // namespace window_kernels

}  // namespace
