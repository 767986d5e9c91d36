// Sample-format conversion kernels into floating point, written once over the
// tier trait and instantiated by Convert.tier.cpp once per listed tier.
// Each lane does exactly what the element loop does (no fused multiply-add, no
// reciprocal estimates), so every copy is bit-identical to the plain one. The
// lanes are GCC vector types of the tier's float width; the compiler picks the
// widening and converting instructions the tier's flags allow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dsp/core/DSPTypes.h"
#include "dsp/core/Simd.h"
#include "dsp/core/TierDispatch.h"

struct stConvertTable
{
    void (*U8F)(float *, const unsigned char *, long);
    void (*U8D)(double *, const unsigned char *, long);
    // y = x · r
    void (*I16F)(float *, const short *, long, float);
    void (*I16D)(double *, const short *, long, double);
    // y = (x >> iShift) · r, arithmetic shift by 0 … 31
    void (*I32F)(float *, const int *, long, int, float);
    void (*I32D)(double *, const int *, long, int, double);
    void (*D2F)(float *, const double *, long);
    void (*F2D)(double *, const float *, long);
    // Little-endian packed 24-bit: y = s · r with s the sign-extended sample
    void (*P24LEF)(float *, const unsigned char *, long, float);
    void (*P24LED)(double *, const unsigned char *, long, double);
};

VLT_DECLARE_TIER_TABLES(stConvertTable, dsp_convert);

namespace
{

namespace convert_kernels
{

template <typename T, int W>
struct stVecOf
{
    typedef T type __attribute__((vector_size(sizeof(T) * W)));
};
template <typename T, int W>
using tVec = typename stVecOf<T, W>::type;

// Lanes per step: as many of the wider element type as fill one register of
// the tier (a wider GCC vector would be split through the stack).
template <class Tr, typename TA, typename TB>
constexpr int kLanes = int(sizeof(typename tSimd<Tr, float>::V) / (sizeof(TA) > sizeof(TB) ? sizeof(TA) : sizeof(TB)));

// The vector loop reads a whole group before storing it, which is not the
// element-by-element order that makes in-place use safe; arrays that share
// any byte and very short vectors take the element loop.
template <int W, typename TDst, typename TSrc>
inline bool UseElementLoop(const TDst *pDst, const TSrc *pSrc, long lCount)
{
    return lCount < 2 * W ||
        !dsp_ranges_disjoint(pDst, size_t(lCount) * sizeof(TDst), pSrc, size_t(lCount) * sizeof(TSrc));
}

// W source integers widened to 32-bit lanes. GCC's generic vector
// conversion splits the widening into halves; the tier's own sign- and
// zero-extending loads do it in one instruction.
template <int W, typename TInt>
inline tVec<int32_t, W> LoadWidened(const TInt *pSrc)
{
#if defined(__AVX512F__) && defined(__AVX512BW__)
    if constexpr (W == 16 && sizeof(TInt) == 2)
        return (tVec<int32_t, W>)_mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(pSrc)));
    if constexpr (W == 16 && sizeof(TInt) == 1)
        return (tVec<int32_t, W>)_mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pSrc)));
#endif
#if defined(__AVX2__)
    if constexpr (W == 8 && sizeof(TInt) == 2)
        return (tVec<int32_t, W>)_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pSrc)));
    if constexpr (W == 8 && sizeof(TInt) == 1)
        return (tVec<int32_t, W>)_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pSrc)));
#endif
#if defined(__SSE4_1__)
    if constexpr (W == 4 && sizeof(TInt) == 2)
        return (tVec<int32_t, W>)_mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pSrc)));
#endif
    tVec<TInt, W> vS;
    std::memcpy(&vS, pSrc, sizeof(vS));
    return __builtin_convertvector(vS, tVec<int32_t, W>);
}

template <class Tr, typename T, typename TInt>
void IntToReal(T *pDst, const TInt *pSrc, long lCount, int iShift, T r)
{
    if (lCount <= 0)
        return;
    constexpr int W = kLanes<Tr, T, int32_t>;
    auto fnElem = [&](long i) { pDst[i] = static_cast<T>(static_cast<int32_t>(pSrc[i]) >> iShift) * r; };
    if (UseElementLoop<W>(pDst, pSrc, lCount))
    {
        for (long i = 0; i < lCount; i++)
            fnElem(i);
        return;
    }
    tVec<T, W> vR;
    for (int k = 0; k < W; k++)
        vR[k] = r;
    auto fnVec = [&](long i) {
        const tVec<int32_t, W> vX = LoadWidened<W>(pSrc + i) >> iShift;
        tVec<T, W> vY = __builtin_convertvector(vX, tVec<T, W>) * vR;
        std::memcpy(pDst + i, &vY, sizeof(vY));
    };
    dsp_for_each<W, 2>(lCount, fnVec, fnElem);
}

template <class Tr, typename T>
void I16ToReal(T *pDst, const short *pSrc, long lCount, T r)
{
    IntToReal<Tr, T, short>(pDst, pSrc, lCount, 0, r);
}

template <class Tr, typename T>
void I32ToReal(T *pDst, const int *pSrc, long lCount, int iShift, T r)
{
    IntToReal<Tr, T, int>(pDst, pSrc, lCount, iShift, r);
}

// Unsigned offset binary: y = ((x · r) − 0.5) · 2 with r = 1/255 in T.
template <class Tr, typename T>
void U8ToReal(T *pDst, const unsigned char *pSrc, long lCount)
{
    if (lCount <= 0)
        return;
    constexpr int W = kLanes<Tr, T, int32_t>;
    const T r = T(1) / T(255);
    auto fnElem = [&](long i) { pDst[i] = ((static_cast<T>(pSrc[i]) * r) - T(0.5)) * T(2); };
    if (UseElementLoop<W>(pDst, pSrc, lCount))
    {
        for (long i = 0; i < lCount; i++)
            fnElem(i);
        return;
    }
    tVec<T, W> vR, vH, vTwo;
    for (int k = 0; k < W; k++)
    {
        vR[k] = r;
        vH[k] = T(0.5);
        vTwo[k] = T(2);
    }
    auto fnVec = [&](long i) {
        const tVec<T, W> vX = __builtin_convertvector(LoadWidened<W>(pSrc + i), tVec<T, W>);
        tVec<T, W> vY = ((vX * vR) - vH) * vTwo;
        std::memcpy(pDst + i, &vY, sizeof(vY));
    };
    dsp_for_each<W, 2>(lCount, fnVec, fnElem);
}

// Narrowing and widening between float and double (IEEE round to nearest).
template <class Tr, typename TDst, typename TSrc>
void RealToReal(TDst *pDst, const TSrc *pSrc, long lCount)
{
    if (lCount <= 0)
        return;
    constexpr int W = kLanes<Tr, TDst, TSrc>;
    auto fnElem = [&](long i) { pDst[i] = static_cast<TDst>(pSrc[i]); };
    if (UseElementLoop<W>(pDst, pSrc, lCount))
    {
        for (long i = 0; i < lCount; i++)
            fnElem(i);
        return;
    }
    auto fnVec = [&](long i) {
        tVec<TSrc, W> vS;
        std::memcpy(&vS, pSrc + i, sizeof(vS));
        tVec<TDst, W> vY = __builtin_convertvector(vS, tVec<TDst, W>);
        std::memcpy(pDst + i, &vY, sizeof(vY));
    };
    dsp_for_each<W, 2>(lCount, fnVec, fnElem);
}

// Little-endian packed 24-bit samples: four samples (12 bytes) are spread by
// one byte shuffle into the upper 24 bits of four 32-bit lanes, then shifted
// down with their sign. The same as dsp_unpack24_le followed by >> 8.
template <class Tr, typename T>
void Packed24LEToReal(T *pDst, const unsigned char *pSrc, long lCount, T r)
{
    if (lCount <= 0)
        return;
    auto fnElem = [&](long i) {
        const unsigned char *p = pSrc + 3 * i;
        const uint32_t uWord = (uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24);
        pDst[i] = static_cast<T>(static_cast<int32_t>(uWord) >> 8) * r;
    };
    long i = 0;
    // Without SSSE3 the byte shuffle is emulated byte by byte, slower than
    // the element loop.
    if (Tr::kLevel != SIMD_SSE2 &&
        dsp_ranges_disjoint(pDst, size_t(lCount) * sizeof(T), pSrc, size_t(lCount) * 3))
    {
        typedef unsigned char tBytes16 __attribute__((vector_size(16)));
        // Byte 0 of each lane takes a source byte that is masked off below.
        const tBytes16 vIndex = {0, 0, 1, 2, 0, 3, 4, 5, 0, 6, 7, 8, 0, 9, 10, 11};
        const tVec<int32_t, 4> vLowByte = {~0xff, ~0xff, ~0xff, ~0xff};
        tVec<T, 4> vR;
        for (int k = 0; k < 4; k++)
            vR[k] = r;
#if defined(__AVX2__)
        // Eight samples a step: two 12-byte groups, one in each 128-bit half,
        // spread by the same in-lane shuffle.
        if constexpr (sizeof(T) == sizeof(float))
        {
            const __m256i vIndex8 = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1,
                2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
            const __m256 vR8 = _mm256_set1_ps(static_cast<float>(r));
            for (; 3 * i + 28 <= 3 * lCount; i += 8)
            {
                const __m128i vLow = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pSrc + 3 * i));
                const __m128i vHigh = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pSrc + 3 * i + 12));
                __m256i vWords = _mm256_shuffle_epi8(_mm256_set_m128i(vHigh, vLow), vIndex8);
                vWords = _mm256_srai_epi32(vWords, 8);
                _mm256_storeu_ps(reinterpret_cast<float *>(pDst + i), _mm256_mul_ps(_mm256_cvtepi32_ps(vWords), vR8));
            }
        }
#endif
        // A 16-byte load for 12 bytes of samples: stop while 4 bytes remain.
        for (; 3 * i + 16 <= 3 * lCount; i += 4)
        {
            tBytes16 vBytes;
            std::memcpy(&vBytes, pSrc + 3 * i, sizeof(vBytes));
            tVec<int32_t, 4> vWord;
#if defined(__clang__)
            // clang spells the constant byte shuffle differently (the fuzz build).
            (void)vIndex;
            tBytes16 vSpread = __builtin_shufflevector(vBytes, vBytes, 0, 0, 1, 2, 0, 3, 4, 5, 0, 6, 7, 8, 0, 9, 10, 11);
#else
            tBytes16 vSpread = __builtin_shuffle(vBytes, vIndex);
#endif
            std::memcpy(&vWord, &vSpread, sizeof(vWord));
            vWord = (vWord & vLowByte) >> 8;
            tVec<T, 4> vY = __builtin_convertvector(vWord, tVec<T, 4>) * vR;
            std::memcpy(pDst + i, &vY, sizeof(vY));
        }
    }
    for (; i < lCount; i++)
        fnElem(i);
}

// Which tiers each form exists in. Conversions gain nothing from SSE4.2.
constexpr unsigned kConvertTiers = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_SSE41 | DSP_T_BASE;

constexpr stConvertTable MakeTable()
{
    using Tr = tTierFor<kConvertTiers>;
    return stConvertTable{
        &U8ToReal<Tr, float>,
        &U8ToReal<Tr, double>,
        &I16ToReal<Tr, float>,
        &I16ToReal<Tr, double>,
        &I32ToReal<Tr, float>,
        &I32ToReal<Tr, double>,
        &RealToReal<Tr, float, double>,
        &RealToReal<Tr, double, float>,
        &Packed24LEToReal<Tr, float>,
        &Packed24LEToReal<Tr, double>,
    };
}

}  // namespace convert_kernels

}  // namespace
