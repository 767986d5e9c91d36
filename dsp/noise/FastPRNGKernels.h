// Fill kernels of clFastPRNG over the tier trait. The generator is one serial
// chain; the tiers differ only in the double Signed and Centered scalings,
// which the fused tiers evaluate as one fused multiply-subtract.
#pragma once

#include <algorithm>
#include <cstdint>
#include <immintrin.h>

#include "dsp/noise/FastPRNG.h"
#include "dsp/core/Simd.h"
#include "dsp/core/TierDispatch.h"

// State words in the order of clFastPRNG: LCG, xorshift, MWC value, carry.
struct stFastPRNGTable
{
    void (*FillSignedD)(uint32_t *, double *, long);
    void (*FillCenteredD)(uint32_t *, double *, long);
    double (*Scale)(double, double, double);
    void (*FillInt)(uint32_t *, uint32_t *, long);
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

// ---- jumping ahead ----
//
// Each of the three generators can be advanced by n steps at once: the LCG
// is affine (x -> A x + C mod 2^32), the xorshift linear over GF(2) (a 32 x 32
// bit matrix), and the MWC, with z = carry 2^32 + value, is z -> a z mod
// (a 2^32 - 1). Sixteen lanes that start kLaneSteps apart then run the one
// sequence, in two vectors whose steps do not wait for each other.

constexpr long kLanes = 16;
constexpr long kVectorLanes = 8;
constexpr long kLaneSteps = 256;
constexpr long kRound = kLanes * kLaneSteps;
constexpr uint64_t kMWCModulus = (uint64_t(clFastPRNG::kMWCMul) << 32) - 1;

struct stJump
{
    uint32_t uLCGMul, uLCGAdd;
    uint64_t uMWCMul;
    uint32_t auXorColumns[32];   // image of bit b
};

constexpr uint32_t XorStep(uint32_t x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

constexpr stJump MakeJump(long lSteps)
{
    stJump J{1u, 0u, 1u, {}};
    for (long i = 0; i < lSteps; i++)
    {
        J.uLCGAdd = 69069u * J.uLCGAdd + 12345u;
        J.uLCGMul *= 69069u;
        J.uMWCMul = static_cast<uint64_t>(static_cast<unsigned __int128>(J.uMWCMul) * clFastPRNG::kMWCMul %
                                          kMWCModulus);
    }
    for (int b = 0; b < 32; b++)
    {
        uint32_t x = 1u << b;
        for (long i = 0; i < lSteps; i++)
            x = XorStep(x);
        J.auXorColumns[b] = x;
    }
    return J;
}

constexpr stJump kLaneJump = MakeJump(kLaneSteps);

inline void Jump(const stJump &J, uint32_t *puState)
{
    puState[0] = J.uLCGMul * puState[0] + J.uLCGAdd;
    uint32_t x = 0;
    for (int b = 0; b < 32; b++)
        x ^= J.auXorColumns[b] & (0u - ((puState[1] >> b) & 1u));
    puState[1] = x;
    // z = 0 and z = a 2^32 - 1 (value 2^32 - 1, carry a - 1) are the MWC's
    // fixed points; the second one must not be reduced to the first.
    const uint64_t z = (uint64_t(puState[3]) << 32) | puState[2];
    if (z != kMWCModulus)
    {
        const uint64_t zNew = static_cast<uint64_t>(static_cast<unsigned __int128>(z) * J.uMWCMul % kMWCModulus);
        puState[2] = static_cast<uint32_t>(zNew);
        puState[3] = static_cast<uint32_t>(zNew >> 32);
    }
}

// Shorter rounds for the rest of a fill: lanes of 32 m steps (m = 1 .. 7),
// so that a fill of any length leaves at most 511 values to the single chain.
constexpr long kPartSteps = 32;
constexpr stJump kPartJumps[8] = {MakeJump(0), MakeJump(32), MakeJump(64), MakeJump(96), MakeJump(128),
    MakeJump(160), MakeJump(192), MakeJump(224)};

#if defined(__AVX2__)
// One step of eight lanes of the three generators, and their sum.
struct stLaneVector
{
    __m256i vL, vX, vM, vC;

    __attribute__((always_inline)) __m256i Step()
    {
        const __m256i vLCGMul = _mm256_set1_epi32(69069), vLCGAdd = _mm256_set1_epi32(12345);
        const __m256i vMWCMul = _mm256_set1_epi64x(clFastPRNG::kMWCMul);
        const __m256i vLow = _mm256_set1_epi64x(0xFFFFFFFFll);
        vX = _mm256_xor_si256(vX, _mm256_slli_epi32(vX, 13));
        vX = _mm256_xor_si256(vX, _mm256_srli_epi32(vX, 17));
        vX = _mm256_xor_si256(vX, _mm256_slli_epi32(vX, 5));
        vL = _mm256_add_epi32(_mm256_mullo_epi32(vL, vLCGMul), vLCGAdd);
        // 64-bit products of the even and the odd lanes.
        const __m256i vEven = _mm256_add_epi64(_mm256_mul_epu32(vM, vMWCMul), _mm256_and_si256(vC, vLow));
        const __m256i vOdd =
            _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(vM, 32), vMWCMul), _mm256_srli_epi64(vC, 32));
        vM = _mm256_blend_epi32(vEven, _mm256_slli_epi64(vOdd, 32), 0xAA);
        vC = _mm256_blend_epi32(_mm256_srli_epi64(vEven, 32), vOdd, 0xAA);
        return _mm256_add_epi32(_mm256_add_epi32(vL, vX), vM);
    }
};

// Eight steps of eight lanes, transposed: lane j's eight values stored at
// puDest + j lStride.
__attribute__((always_inline)) inline void StoreTransposed(const __m256i *av, uint32_t *puDest, long lStride)
{
    const __m256i t0 = _mm256_unpacklo_epi32(av[0], av[1]), t1 = _mm256_unpackhi_epi32(av[0], av[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(av[2], av[3]), t3 = _mm256_unpackhi_epi32(av[2], av[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(av[4], av[5]), t5 = _mm256_unpackhi_epi32(av[4], av[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(av[6], av[7]), t7 = _mm256_unpackhi_epi32(av[6], av[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    const __m256i aw[8] = {_mm256_permute2x128_si256(u0, u4, 0x20), _mm256_permute2x128_si256(u1, u5, 0x20),
        _mm256_permute2x128_si256(u2, u6, 0x20), _mm256_permute2x128_si256(u3, u7, 0x20),
        _mm256_permute2x128_si256(u0, u4, 0x31), _mm256_permute2x128_si256(u1, u5, 0x31),
        _mm256_permute2x128_si256(u2, u6, 0x31), _mm256_permute2x128_si256(u3, u7, 0x31)};
    for (long j = 0; j < kVectorLanes; j++)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(puDest + j * lStride), aw[j]);
}

// One round of kLanes x lLaneSteps raw values (lLaneSteps a multiple of 8):
// lane j gives values j lLaneSteps ... (j + 1) lLaneSteps - 1 of the round,
// its start found by jumping J (lLaneSteps steps) from the lane before. The
// state ends at the first value after the round.
inline void FillRound(uint32_t *puState, uint32_t *puDest, long lLaneSteps, const stJump &J)
{
    alignas(32) uint32_t aauLane[4][kLanes];
    uint32_t auWords[4] = {puState[0], puState[1], puState[2], puState[3]};
    for (long j = 0; j < kLanes; j++)
    {
        if (j > 0)
            Jump(J, auWords);
        for (int w = 0; w < 4; w++)
            aauLane[w][j] = auWords[w];
    }
    stLaneVector aV[2];
    for (long v = 0; v < 2; v++)
    {
        const long o = v * kVectorLanes;
        aV[v].vL = _mm256_load_si256(reinterpret_cast<const __m256i *>(aauLane[0] + o));
        aV[v].vX = _mm256_load_si256(reinterpret_cast<const __m256i *>(aauLane[1] + o));
        aV[v].vM = _mm256_load_si256(reinterpret_cast<const __m256i *>(aauLane[2] + o));
        aV[v].vC = _mm256_load_si256(reinterpret_cast<const __m256i *>(aauLane[3] + o));
    }
    for (long t = 0; t < lLaneSteps; t += 8)
    {
        __m256i av0[8], av1[8];
        for (int k = 0; k < 8; k++)
        {
            av0[k] = aV[0].Step();
            av1[k] = aV[1].Step();
        }
        StoreTransposed(av0, puDest + t, lLaneSteps);
        StoreTransposed(av1, puDest + kVectorLanes * lLaneSteps + t, lLaneSteps);
    }
    // The last lane ends where the next round begins.
    _mm256_store_si256(reinterpret_cast<__m256i *>(aauLane[0] + kVectorLanes), aV[1].vL);
    _mm256_store_si256(reinterpret_cast<__m256i *>(aauLane[1] + kVectorLanes), aV[1].vX);
    _mm256_store_si256(reinterpret_cast<__m256i *>(aauLane[2] + kVectorLanes), aV[1].vM);
    _mm256_store_si256(reinterpret_cast<__m256i *>(aauLane[3] + kVectorLanes), aV[1].vC);
    for (int w = 0; w < 4; w++)
        puState[w] = aauLane[w][kLanes - 1];
}

// Whole rounds of kRound raw values, then one shorter round; returns the
// values written (all but fewer than kLanes x kPartSteps).
inline long FillRounds(uint32_t *puState, uint32_t *puDest, long lCount)
{
    const long lRounds = lCount / kRound;
    for (long r = 0; r < lRounds; r++)
        FillRound(puState, puDest + r * kRound, kLaneSteps, kLaneJump);
    long lDone = lRounds * kRound;
    const long m = (lCount - lDone) / (kLanes * kPartSteps);
    if (m > 0)
    {
        FillRound(puState, puDest + lDone, m * kPartSteps, kPartJumps[m]);
        lDone += m * kLanes * kPartSteps;
    }
    return lDone;
}
#endif

// The raw values in order, as lCount single steps would give them.
template <class Tr>
void FillInt(uint32_t *puState, uint32_t *puDest, long lCount)
{
    long lDone = 0;
#if defined(__AVX2__)
    if constexpr (Tr::eTier >= eDSPTier::AVX2)
        lDone = FillRounds(puState, puDest, lCount);
#endif
    Generate(puState, lCount - lDone, [&](long i, uint32_t u) { puDest[lDone + i] = u; });
}

// u K + c for raw values, one rounding in the fused tiers: the double Signed
// and Centered fills, through raw values of a round at a time.
template <class Tr>
void FillScaledD(uint32_t *puState, double *pdDest, long lCount, double dK, double dC)
{
    using S = tSimd<Tr, double>;
    alignas(32) uint32_t auRaw[kRound];
    for (long lDone = 0; lDone < lCount; lDone += kRound)
    {
        const long n = std::min(kRound, lCount - lDone);
        FillInt<Tr>(puState, auRaw, n);
        double *pd = pdDest + lDone;
        long i = 0;
#if defined(__AVX2__)
        if constexpr (Tr::eTier >= eDSPTier::AVX2)
        {
            // u - 2^31 as a signed word converts exactly; adding 2^31 back is exact too.
            const __m256d vK = _mm256_set1_pd(dK), vC = _mm256_set1_pd(dC), vHalf = _mm256_set1_pd(2147483648.0);
            const __m128i vFlip = _mm_set1_epi32(static_cast<int>(0x80000000u));
            for (; i + 4 <= n; i += 4)
            {
                const __m128i vRaw = _mm_load_si128(reinterpret_cast<const __m128i *>(auRaw + i));
                const __m256d vU = _mm256_add_pd(_mm256_cvtepi32_pd(_mm_xor_si128(vRaw, vFlip)), vHalf);
                _mm256_storeu_pd(pd + i, _mm256_fmadd_pd(vU, vK, vC));
            }
        }
#endif
        for (; i < n; i++)
            pd[i] = S::sfmadd(double(auRaw[i]), dK, dC);
    }
}

template <class Tr>
void FillSignedD(uint32_t *puState, double *pdDest, long lCount)
{
    FillScaledD<Tr>(puState, pdDest, lCount, clFastPRNG::kK2, -1.0);
}

template <class Tr>
void FillCenteredD(uint32_t *puState, double *pdDest, long lCount)
{
    FillScaledD<Tr>(puState, pdDest, lCount, clFastPRNG::kK1, -0.5);
}

constexpr unsigned kFused = DSP_T_AVX2 | DSP_T_BASE;

constexpr stFastPRNGTable MakeTable()
{
    return stFastPRNGTable{&FillSignedD<tTierFor<kFused>>, &FillCenteredD<tTierFor<kFused>>,
        &Scale<tTierFor<kFused>>, &FillInt<tTierFor<kFused>>};
}

}  // namespace prng_kernels

}  // namespace
