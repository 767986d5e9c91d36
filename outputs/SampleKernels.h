// Hot loops of the output side (converters, channel copies, DoP packing),
// written once and compiled per instruction-set tier: SampleKernels.tier.cpp
// is built once per tier outputs/CMakeLists.txt lists, SampleKernels.cpp
// holds the dispatch.
// The loops are plain element loops that each tier's flags let the compiler
// vectorise; every copy gives the same bytes.
#pragma once

#include <cstdint>
#include <cstring>

#include "dsp/core/CpuTier.h"

struct stSampleKernels
{
    void (*Int16LSB)(void *, const int *, unsigned long);
    void (*Int32LSB)(void *, const int *, unsigned long);
    void (*Int32LSB24)(void *, const int *, unsigned long);
    void (*Float32LSB)(void *, const int *, unsigned long);
    void (*Float64LSB)(void *, const int *, unsigned long);
    void (*Interleave8)(void *, const void *, unsigned int, unsigned int, unsigned long);
    void (*Interleave16)(void *, const void *, unsigned int, unsigned int, unsigned long);
    void (*Interleave32)(void *, const void *, unsigned int, unsigned int, unsigned long);
    void (*Interleave64)(void *, const void *, unsigned int, unsigned int, unsigned long);
    void (*Deinterleave8)(void *, const void *, unsigned int, unsigned int, unsigned long);
    void (*Deinterleave32)(void *, const void *, unsigned int, unsigned int, unsigned long);
    // DoP words of ulFrames frames of uChannels channels from 2 × ulFrames ×
    // uChannels bytes; frame f carries ucpMarkers[(uPhase + f) % uCycle].
    void (*PackDoP)(int *, const unsigned char *, unsigned long, unsigned int, const unsigned char *,
        unsigned int, unsigned int);
};

extern const stSampleKernels out_kernels_baseline;
extern const stSampleKernels out_kernels_avx2;
extern const stSampleKernels out_kernels_avx512;

// The copy for this processor, chosen once.
const stSampleKernels &out_kernels();
// The copy of one tier (Baseline, AVX2 or AVX512; others give the next lower
// one), for tests and benchmarks; the caller checks that the CPU can run it.
const stSampleKernels &out_kernels_for(eDSPTier eTier);

namespace
{

namespace sample_kernels
{

// Unaligned, aliasing-safe item access: device buffers come as bytes.
template <typename T>
inline void StoreItem(void *pDst, unsigned long ulIdx, T tValue)
{
    std::memcpy(static_cast<unsigned char *>(pDst) + ulIdx * sizeof(T), &tValue, sizeof(T));
}

inline void Int16LSB(void *pDst, const int *piSrc, unsigned long ulCount)
{
    auto *psDst = static_cast<int16_t *>(pDst);
    for (unsigned long i = 0; i < ulCount; i++)
        psDst[i] = static_cast<int16_t>(piSrc[i] >> 16);
}

inline void Int32LSB(void *pDst, const int *piSrc, unsigned long ulCount)
{
    if (ulCount != 0)   // empty buffers may come as null pointers
        std::memcpy(pDst, piSrc, ulCount * sizeof(int));
}

inline void Int32LSB24(void *pDst, const int *piSrc, unsigned long ulCount)
{
    auto *piDst = static_cast<int32_t *>(pDst);
    for (unsigned long i = 0; i < ulCount; i++)
        piDst[i] = piSrc[i] >> 8;
}

// The word rounds to 24 significant bits (to nearest, ties to even), then
// the power-of-two scale is exact.
inline void Float32LSB(void *pDst, const int *piSrc, unsigned long ulCount)
{
    auto *pfDst = static_cast<float *>(pDst);
    constexpr float fScale = 1.0f / 2147483648.0f;
    for (unsigned long i = 0; i < ulCount; i++)
        pfDst[i] = static_cast<float>(piSrc[i]) * fScale;
}

inline void Float64LSB(void *pDst, const int *piSrc, unsigned long ulCount)
{
    auto *pdDst = static_cast<double *>(pDst);
    constexpr double dScale = 1.0 / 2147483648.0;
    for (unsigned long i = 0; i < ulCount; i++)
        pdDst[i] = static_cast<double>(piSrc[i]) * dScale;
}

template <typename T>
inline void Interleave(void *pDst, const void *pSrc, unsigned int uChannel, unsigned int uStride,
    unsigned long ulCount)
{
    auto *ptDst = static_cast<T *>(pDst) + uChannel;
    const auto *ptSrc = static_cast<const T *>(pSrc);
    if (uStride == 1)
    {
        if (ulCount != 0)
            std::memcpy(ptDst, ptSrc, ulCount * sizeof(T));
        return;
    }
    for (unsigned long k = 0; k < ulCount; k++)
        ptDst[k * uStride] = ptSrc[k];
}

template <typename T>
inline void Deinterleave(void *pDst, const void *pSrc, unsigned int uChannel, unsigned int uStride,
    unsigned long ulCount)
{
    auto *ptDst = static_cast<T *>(pDst);
    const auto *ptSrc = static_cast<const T *>(pSrc) + uChannel;
    if (uStride == 2)
    {
        // The common stereo case as a fixed stride, which the compiler can
        // turn into shuffles.
        for (unsigned long k = 0; k < ulCount; k++)
            ptDst[k] = ptSrc[2 * k];
        return;
    }
    for (unsigned long k = 0; k < ulCount; k++)
        ptDst[k] = ptSrc[k * uStride];
}

inline int DoPWord(unsigned char ucMarker, unsigned char ucFirst, unsigned char ucSecond)
{
    return static_cast<int>((uint32_t(ucMarker) << 24) | (uint32_t(ucFirst) << 16) | (uint32_t(ucSecond) << 8));
}

inline void PackDoP(int *piWords, const unsigned char *ucpBytes, unsigned long ulFrames, unsigned int uChannels,
    const unsigned char *ucpMarkers, unsigned int uCycle, unsigned int uPhase)
{
    if (uChannels == 2)
    {
        // Stereo: two words from four bytes, without an inner loop.
        for (unsigned long f = 0; f < ulFrames; f++)
        {
            const unsigned char ucMarker = ucpMarkers[(uPhase + f) % uCycle];
            const unsigned char *ucpFrame = ucpBytes + 4 * f;
            piWords[2 * f] = DoPWord(ucMarker, ucpFrame[0], ucpFrame[2]);
            piWords[2 * f + 1] = DoPWord(ucMarker, ucpFrame[1], ucpFrame[3]);
        }
        return;
    }
    for (unsigned long f = 0; f < ulFrames; f++)
    {
        const unsigned char ucMarker = ucpMarkers[(uPhase + f) % uCycle];
        const unsigned char *ucpFirst = ucpBytes + 2 * f * uChannels;
        const unsigned char *ucpSecond = ucpFirst + uChannels;
        int *piFrame = piWords + f * uChannels;
        for (unsigned int c = 0; c < uChannels; c++)
            piFrame[c] = DoPWord(ucMarker, ucpFirst[c], ucpSecond[c]);
    }
}

constexpr stSampleKernels MakeTable()
{
    return stSampleKernels{Int16LSB, Int32LSB, Int32LSB24, Float32LSB, Float64LSB, Interleave<uint8_t>,
        Interleave<uint16_t>, Interleave<uint32_t>, Interleave<uint64_t>, Deinterleave<uint8_t>,
        Deinterleave<uint32_t>, PackDoP};
}

}   // namespace sample_kernels

}   // namespace
