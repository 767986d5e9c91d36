// Dither quantiser kernels: the per-sample loops of every type, written once
// over the tier trait and instantiated by Dither.tier.cpp once per
// listed tier. The loops are serial (error feedback), so the tiers differ
// only in fusing the scaling with the noise addition of the plain dither types.
#pragma once

#include "dsp/core/DSPTypes.h"
#include "dsp/core/Simd.h"
#include "dsp/core/TierDispatch.h"

#include <climits>
#include <cstdint>
#include <immintrin.h>
#include <type_traits>

// Quantiser state of one block, pointing into the clDither object.
struct stDitherLoop
{
    int iType;
    long lBits;
    long lLimit;            // highest value: 2^(bits-1) - 1
    // Lowest value: -2^(bits-1) for plain rounding, whose scale of 2^(bits-1)
    // maps -1.0 onto it exactly; -lLimit for the types that add noise.
    long lFloor;
    double dScale;
    double *pdFeedback;
    double *pdErrors;       // ten
    double *pdStates;       // ten
    const double *pdIntGains;   // nine
    const double *pdNoise;
    // Types 4 and 5 may instead take the generator's raw words (one a sample,
    // two for the triangular type) and make each noise value as the fill
    // would: u = raw · 2/(2^32 - 1) - 1, fused as the generator's tier fuses
    // it, and for type 5 (u + v) · 0.5. Then pdNoise is null.
    const uint32_t *puRaw;
    void (*pPack24)(unsigned char *, const int32_t *);
};

// Destination forms: 16-bit right-justified and MSB, 32-bit right-justified
// and MSB, packed 24-bit.
enum eDitherDest : int { DITHER_D16 = 0, DITHER_D16MSB, DITHER_D32, DITHER_D32MSB, DITHER_D24P, DITHER_DEST_COUNT };

typedef void (*tDitherFloatFn)(const stDitherLoop &, void *, const float *, long);
typedef void (*tDitherDoubleFn)(const stDitherLoop &, void *, const double *, long);

struct stDitherTable
{
    tDitherFloatFn aFloat[DITHER_DEST_COUNT];
    tDitherDoubleFn aDouble[DITHER_DEST_COUNT];
    // pdDest[i] = (pdPairs[2i] + pdPairs[2i + 1]) * 0.5: triangular noise from
    // pairs of uniform draws.
    void (*Triangular)(double *pdDest, const double *pdPairs, long lCount);
};

VLT_DECLARE_TIER_TABLES(stDitherTable, dsp_dither);

namespace
{

namespace dither_kernels
{

// Nearest integer in the thread's rounding mode (ties to even by default),
// as clDSPOp_SSE::Round; the argument is already inside the output range.
inline long RoundNearest(double dValue) { return _mm_cvtsd_si64(_mm_set_sd(dValue)); }

inline double Saturate(double dValue, double dLimit, double dFloor)
{
    if (dValue > dLimit)
        return dLimit;
    if (dValue < dFloor)
        return dFloor;
    return dValue;
}

inline double ClipUnit(double dSample)
{
    if (dSample > 1.0)
        return 1.0;
    if (dSample < -1.0)
        return -1.0;
    return dSample;
}

template <int iDest>
inline void Store(const stDitherLoop &Loop, void *pDest, long i, long q)
{
    if constexpr (iDest == DITHER_D16)
    {
        static_cast<int16_t *>(pDest)[i] = static_cast<int16_t>(q);
    }
    else if constexpr (iDest == DITHER_D16MSB)
    {
        const uint16_t u = static_cast<uint16_t>(static_cast<uint16_t>(q) << (16 - Loop.lBits));
        static_cast<int16_t *>(pDest)[i] = static_cast<int16_t>(u);
    }
    else if constexpr (iDest == DITHER_D32)
    {
        static_cast<int32_t *>(pDest)[i] = static_cast<int32_t>(q);
    }
    else
    {
        const uint32_t u = static_cast<uint32_t>(static_cast<uint32_t>(q) << (32 - Loop.lBits));
        if constexpr (iDest == DITHER_D32MSB)
        {
            static_cast<int32_t *>(pDest)[i] = static_cast<int32_t>(u);
        }
        else
        {
            const int32_t iWord = static_cast<int32_t>(u);
            Loop.pPack24(static_cast<unsigned char *>(pDest) + 3 * i, &iWord);
        }
    }
}

// Noise value i of type 4 or 5 from the raw words (see stDitherLoop).
template <class Tr, int iType>
inline double RawNoise(const uint32_t *puRaw, long i)
{
    using S = tSimd<Tr, double>;
    constexpr double kK2 = 0x1.00000001p-31;
    if constexpr (iType == 4)
        return S::sfmadd(static_cast<double>(puRaw[i]), kK2, -1.0);
    else
        return (S::sfmadd(static_cast<double>(puRaw[2 * i]), kK2, -1.0) +
                   S::sfmadd(static_cast<double>(puRaw[2 * i + 1]), kK2, -1.0)) *
               0.5;
}

#if defined(__AVX2__)
// Four raw words as doubles u · 2/(2^32 - 1) - 1, fused: u - 2^31 converts
// exactly as a signed word, and adding 2^31 back is exact too.
inline __m256d RawSigned(const uint32_t *puRaw)
{
    const __m128i vRaw = _mm_loadu_si128(reinterpret_cast<const __m128i *>(puRaw));
    const __m256d vU = _mm256_add_pd(_mm256_cvtepi32_pd(_mm_xor_si128(vRaw, _mm_set1_epi32(INT32_MIN))),
        _mm256_set1_pd(2147483648.0));
    return _mm256_fmadd_pd(vU, _mm256_set1_pd(0x1.00000001p-31), _mm256_set1_pd(-1.0));
}

// The noise of four samples from the raw words.
template <int iType>
inline __m256d RawNoiseFour(const uint32_t *puRaw, long i)
{
    if constexpr (iType == 4)
        return RawSigned(puRaw + i);
    else
    {
        // hadd sums neighbours: (p0 + p1, q0 + q1, p2 + p3, q2 + q3); the
        // permute puts the four sums in order.
        const __m256d vSums = _mm256_hadd_pd(RawSigned(puRaw + 2 * i), RawSigned(puRaw + 2 * i + 4));
        return _mm256_mul_pd(_mm256_permute4x64_pd(vSums, 0xD8), _mm256_set1_pd(0.5));
    }
}
#endif

#if defined(__AVX2__)
// The types without error feedback (plain rounding and the dither types 4, 5,
// 6 and 8) four samples at a time, with the arithmetic of the element loop
// below: the same clipping, fused scaling and noise, saturation, rounding in
// the thread's mode and NaN handling. Returns the samples done.
template <typename TSrc, int iDest, int iType>
long QuantizeFour(const stDitherLoop &Loop, void *pDest, const TSrc *pSrc, long lCount)
{
    const __m256d vScale = _mm256_set1_pd(Loop.dScale);
    const __m256d vLimit = _mm256_set1_pd(static_cast<double>(Loop.lLimit));
    const __m256d vFloor = _mm256_set1_pd(static_cast<double>(Loop.lFloor));
    const __m256d vOne = _mm256_set1_pd(1.0), vMinusOne = _mm256_set1_pd(-1.0);
    const __m128i vShift = _mm_cvtsi32_si128(static_cast<int>(32 - Loop.lBits));
    alignas(16) int32_t aiQ[4];
    long i = 0;
    for (; i + 4 <= lCount; i += 4)
    {
        __m256d vX;
        if constexpr (std::is_same_v<TSrc, float>)
            vX = _mm256_cvtps_pd(_mm_loadu_ps(pSrc + i));
        else
            vX = _mm256_loadu_pd(pSrc + i);
        const __m256d vNaN = _mm256_cmp_pd(vX, vX, _CMP_UNORD_Q);
        __m256d vV;
        if constexpr (iType == 0)
            vV = _mm256_mul_pd(vX, vScale);
        else
        {
            const __m256d vClip = _mm256_max_pd(_mm256_min_pd(vX, vOne), vMinusOne);
            __m256d vNoise;
            if constexpr (iType == 4 || iType == 5)
                vNoise = Loop.puRaw ? RawNoiseFour<iType>(Loop.puRaw, i) : _mm256_loadu_pd(Loop.pdNoise + i);
            else
                vNoise = _mm256_loadu_pd(Loop.pdNoise + i);
            vV = _mm256_fmadd_pd(vClip, vScale, vNoise);
        }
        vV = _mm256_max_pd(_mm256_min_pd(vV, vLimit), vFloor);
        vV = _mm256_blendv_pd(vV, _mm256_setzero_pd(), vNaN);
        const __m128i vQ = _mm256_cvtpd_epi32(vV);
        if constexpr (iDest == DITHER_D32)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(static_cast<int32_t *>(pDest) + i), vQ);
        else if constexpr (iDest == DITHER_D32MSB)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(static_cast<int32_t *>(pDest) + i), _mm_sll_epi32(vQ, vShift));
        else
        {
            _mm_store_si128(reinterpret_cast<__m128i *>(aiQ), vQ);
            for (long k = 0; k < 4; k++)
                Store<iDest>(Loop, pDest, i + k, aiQ[k]);
        }
    }
    return i;
}
#endif

template <class Tr, typename TSrc, int iDest, int iType>
void TypeLoop(const stDitherLoop &Loop, void *pDest, const TSrc *pSrc, long lCount)
{
    using S = tSimd<Tr, double>;
    long lFirst = 0;
#if defined(__AVX2__)
    if constexpr (Tr::eTier >= eDSPTier::AVX2 && (iType == 0 || iType == 4 || iType == 5 || iType == 6 || iType == 8))
        lFirst = QuantizeFour<TSrc, iDest, iType>(Loop, pDest, pSrc, lCount);
#endif
    const double dScale = Loop.dScale;
    const double dLimit = static_cast<double>(Loop.lLimit);
    const double dFloor = static_cast<double>(Loop.lFloor);
    const double *pdNoise = Loop.pdNoise;
    double dFeedback = *Loop.pdFeedback;
    double *e = Loop.pdErrors;
    double *s = Loop.pdStates;
    const double *g = Loop.pdIntGains;

    for (long i = lFirst; i < lCount; i++)
    {
        const double dSample = static_cast<double>(pSrc[i]);
        // A NaN sample is written as 0 and enters the shaping as silence
        // rounded exactly, so the feedback state stays finite.
        const bool bNaN = (dSample != dSample);
        long q;
        if constexpr (iType == 0)
        {
            q = bNaN ? 0 : RoundNearest(Saturate(dSample * dScale, dLimit, dFloor));
        }
        else if constexpr (iType == 4 || iType == 5 || iType == 6 || iType == 8)
        {
            const double dClip = bNaN ? 0.0 : ClipUnit(dSample);
            double d;
            if constexpr (iType == 4 || iType == 5)
                d = Loop.puRaw ? RawNoise<Tr, iType>(Loop.puRaw, i) : pdNoise[i];
            else
                d = pdNoise[i];
            q = bNaN ? 0 : RoundNearest(Saturate(S::sfmadd(dClip, dScale, d), dLimit, dFloor));
        }
        else
        {
            const double x = bNaN ? 0.0 : ClipUnit(dSample) * dScale;
            const double d = pdNoise[i];
            if constexpr (iType == 1)
            {
                q = RoundNearest(Saturate(x + 0.9 * dFeedback + d, dLimit, dFloor));
                if (bNaN)
                    q = 0;
                dFeedback = x - static_cast<double>(q);
            }
            else if constexpr (iType == 2)
            {
                q = RoundNearest(Saturate(x + dFeedback + d, dLimit, dFloor));
                if (bNaN)
                    q = 0;
                for (int k = 0; k < 9; k++)
                    e[k] = e[k + 1];
                e[9] = x - static_cast<double>(q);
                dFeedback = e[9] + 0.5 * e[8] + 0.25 * e[7] + 0.125 * e[6] + 0.0625 * e[5];
            }
            else if constexpr (iType == 7)
            {
                const double s1 = s[1] + s[0];
                const double s2 = s[2] + 0.5 * s[1] + e[1];
                const double s3 = s[3] + 0.25 * s[2] + e[2];
                const double s4 = s[4] + 0.125 * s[3];
                const double s5 = s[5] + 0.0625 * s[4];
                q = RoundNearest(Saturate(x + d + s1 + s2 + s3 + s4 + s5, dLimit, dFloor));
                if (bNaN)
                    q = 0;
                s[1] = s1;
                s[2] = s2;
                s[3] = s3;
                s[4] = s4;
                s[5] = s5;
                s[0] = x - static_cast<double>(q);
                e[1] = -0.0625 * s3;
                e[2] = -0.125 * s4;
            }
            else   // 3
            {
                double n[10];
                n[1] = s[1] + g[0] * s[0];
                n[2] = s[2] + g[1] * s[1] + e[1];
                n[3] = s[3] + g[2] * s[2];
                n[4] = s[4] + g[3] * s[3] + e[2];
                for (int k = 5; k <= 9; k++)
                    n[k] = s[k] + g[k - 1] * s[k - 1];
                double v = x + d;
                for (int k = 1; k <= 9; k++)
                    v += n[k];
                q = RoundNearest(Saturate(v, dLimit, dFloor));
                if (bNaN)
                    q = 0;
                for (int k = 1; k <= 9; k++)
                    s[k] = n[k];
                s[0] = x - static_cast<double>(q);
                e[1] = -0.5 * n[3];
                e[2] = -0.0625 * n[5];
            }
        }
        Store<iDest>(Loop, pDest, i, q);
    }
    *Loop.pdFeedback = dFeedback;
}

// The type is examined once per block.
template <class Tr, typename TSrc, int iDest>
void Quantize(const stDitherLoop &Loop, void *pDest, const TSrc *pSrc, long lCount)
{
    switch (Loop.iType)
    {
        case 1: TypeLoop<Tr, TSrc, iDest, 1>(Loop, pDest, pSrc, lCount); break;
        case 2: TypeLoop<Tr, TSrc, iDest, 2>(Loop, pDest, pSrc, lCount); break;
        case 3: TypeLoop<Tr, TSrc, iDest, 3>(Loop, pDest, pSrc, lCount); break;
        case 4: TypeLoop<Tr, TSrc, iDest, 4>(Loop, pDest, pSrc, lCount); break;
        case 5: TypeLoop<Tr, TSrc, iDest, 5>(Loop, pDest, pSrc, lCount); break;
        case 6: TypeLoop<Tr, TSrc, iDest, 6>(Loop, pDest, pSrc, lCount); break;
        case 7: TypeLoop<Tr, TSrc, iDest, 7>(Loop, pDest, pSrc, lCount); break;
        case 8: TypeLoop<Tr, TSrc, iDest, 8>(Loop, pDest, pSrc, lCount); break;
        default: TypeLoop<Tr, TSrc, iDest, 0>(Loop, pDest, pSrc, lCount); break;
    }
}

template <class Tr>
void Triangular(double *pdDest, const double *pdPairs, long lCount)
{
    long i = 0;
#if defined(__AVX2__)
    if constexpr (Tr::eTier >= eDSPTier::AVX2)
    {
        // hadd sums neighbours: (p0 + p1, q0 + q1, p2 + p3, q2 + q3); the
        // permute puts the four sums in order.
        const __m256d vHalf = _mm256_set1_pd(0.5);
        for (; i + 4 <= lCount; i += 4)
        {
            const __m256d vSums = _mm256_hadd_pd(_mm256_loadu_pd(pdPairs + 2 * i), _mm256_loadu_pd(pdPairs + 2 * i + 4));
            _mm256_storeu_pd(pdDest + i, _mm256_mul_pd(_mm256_permute4x64_pd(vSums, 0xD8), vHalf));
        }
    }
#endif
    for (; i < lCount; i++)
        pdDest[i] = (pdPairs[2 * i] + pdPairs[2 * i + 1]) * 0.5;
}

constexpr unsigned kQuantize = DSP_T_AVX2 | DSP_T_BASE;

constexpr stDitherTable MakeTable()
{
    using Tr = tTierFor<kQuantize>;
    return stDitherTable{
        {&Quantize<Tr, float, DITHER_D16>, &Quantize<Tr, float, DITHER_D16MSB>, &Quantize<Tr, float, DITHER_D32>,
            &Quantize<Tr, float, DITHER_D32MSB>, &Quantize<Tr, float, DITHER_D24P>},
        {&Quantize<Tr, double, DITHER_D16>, &Quantize<Tr, double, DITHER_D16MSB>, &Quantize<Tr, double, DITHER_D32>,
            &Quantize<Tr, double, DITHER_D32MSB>, &Quantize<Tr, double, DITHER_D24P>},
        &Triangular<Tr>};
}

}  // namespace dither_kernels

}  // namespace
