// Channel operations of clDSPOp: downmixing, mixing, balanced pairs, and
// moving one channel out of or into an interleaved buffer. Each is one
// ascending pass, so a destination that is also a source gets the result of
// that pass.
#include <cstring>

#include "dsp/core/DSPOp.h"

namespace
{

// lCount counts frames, so 2 · lCount source samples are read. Working in place is possible
// because element i is written after samples 2i and 2i + 1 are read, and later frames lie further
// on.
template <typename T>
void StereoToMono(T *pDest, const T *pSrc, long lCount)
{
    for (long i = 0; i < lCount; i++)
        pDest[i] = (pSrc[2 * i] + pSrc[2 * i + 1]) * T(0.5);
}

// Halving the sum keeps two inputs within [−1, 1] inside that range: 0.8 and 0.4 give 0.6.
template <typename T>
void Mix(T *pDest, const T *pSrc1, const T *pSrc2, long lCount)
{
    for (long i = 0; i < lCount; i++)
        pDest[i] = (pSrc1[i] + pSrc2[i]) * T(0.5);
}

template <typename T>
void MixChannels(T *pDest, const T *pSrc, long lChannels, long lCount)
{
    // Zero channels would make the scale infinite and turn each empty sum into NaN, so the
    // destination is left unwritten instead.
    if (lChannels < 1)
        return;
    // One reciprocal serves all frames; for counts such as 3 it is rounded, so results may differ
    // in the last bit from a true division.
    const T tScale = T(1) / static_cast<T>(lChannels);
    for (long i = 0; i < lCount; i++)
    {
        const T *pFrame = pSrc + i * lChannels;
        T tSum = T(0);
        for (long k = 0; k < lChannels; k++)
            tSum += pFrame[k];
        pDest[i] = tSum * tScale;
    }
}

// Negation by the sign bit: +0 gives −0 and a NaN keeps its payload.
template <typename T>
inline T FlipSign(T x)
{
    // The element size picks the integer of the same width, and memcpy moves the bits without
    // breaking the aliasing rules. 1.0f, 0x3F800000, becomes 0xBF800000.
    if constexpr (sizeof(T) == 4)
    {
        uint32_t u;
        std::memcpy(&u, &x, 4);
        u ^= 0x80000000u;
        std::memcpy(&x, &u, 4);
    }
    else
    {
        uint64_t u;
        std::memcpy(&u, &x, 8);
        u ^= 0x8000000000000000ull;
        std::memcpy(&x, &u, 8);
    }
    return x;
}

template <typename T>
void MonoToBalanced(T *pDest1, T *pDest2, const T *pSrc, long lCount)
{
    for (long i = 0; i < lCount; i++)
    {
        const T x = pSrc[i];
        pDest1[i] = x;
        pDest2[i] = FlipSign(x);
    }
}

// The destination needs room for 2 · lCount elements and must not overlap the source: in place,
// {a, b} would give a, −a, −a, a, because b is overwritten before it is read.
template <typename T>
void MonoToBalancedPair(T *pDest, const T *pSrc, long lCount)
{
    for (long i = 0; i < lCount; i++)
    {
        const T x = pSrc[i];
        pDest[2 * i] = x;
        pDest[2 * i + 1] = FlipSign(x);
    }
}

// Channels are numbered from 0. A pass also guarantees a divisor of at least 1 in ExtractChannel.
inline bool ValidChannel(long lChannel, long lChannels)
{
    return lChannels >= 1 && lChannel >= 0 && lChannel < lChannels;
}

template <typename T>
void ExtractChannel(T *pDest, const T *pSrc, long lChannel, long lChannels, long lLength)
{
    if (!ValidChannel(lChannel, lChannels))
        return;
    // lLength counts samples over all channels, and an incomplete last frame is dropped: 7 samples
    // of 2 channels give 3 outputs, taken from indices 1, 3 and 5 for channel 1.
    const long lFrames = lLength / lChannels;
    for (long i = 0; i < lFrames; i++)
        pDest[i] = pSrc[i * lChannels + lChannel];
}

// Here lCount counts frames, unlike lLength in ExtractChannel. Only the chosen channel's slots are
// written, so one call per channel fills an interleaved buffer.
template <typename T>
void PackChannel(T *pDest, const T *pSrc, long lChannel, long lChannels, long lCount)
{
    if (!ValidChannel(lChannel, lChannels))
        return;
    for (long i = 0; i < lCount; i++)
        pDest[i * lChannels + lChannel] = pSrc[i];
}

}  // namespace

// The leading :: reaches the file's template; unqualified, the member's own name would hide it.
void clDSPOp::StereoToMono(float *pfDest, const float *pfSrc, long lCount) { ::StereoToMono(pfDest, pfSrc, lCount); }
void clDSPOp::StereoToMono(double *pdDest, const double *pdSrc, long lCount) { ::StereoToMono(pdDest, pdSrc, lCount); }

void clDSPOp::Mix(float *pfDest, const float *pfSrc1, const float *pfSrc2, long lCount)
{
    ::Mix(pfDest, pfSrc1, pfSrc2, lCount);
}
void clDSPOp::Mix(double *pdDest, const double *pdSrc1, const double *pdSrc2, long lCount)
{
    ::Mix(pdDest, pdSrc1, pdSrc2, lCount);
}

void clDSPOp::MixChannels(float *pfDest, const float *pfSrc, long lChannels, long lCount)
{
    ::MixChannels(pfDest, pfSrc, lChannels, lCount);
}
void clDSPOp::MixChannels(double *pdDest, const double *pdSrc, long lChannels, long lCount)
{
    ::MixChannels(pdDest, pdSrc, lChannels, lCount);
}

void clDSPOp::MonoToBalanced(float *pfDest1, float *pfDest2, const float *pfSrc, long lCount)
{
    ::MonoToBalanced(pfDest1, pfDest2, pfSrc, lCount);
}
void clDSPOp::MonoToBalanced(double *pdDest1, double *pdDest2, const double *pdSrc, long lCount)
{
    ::MonoToBalanced(pdDest1, pdDest2, pdSrc, lCount);
}
void clDSPOp::MonoToBalanced(float *pfDest, const float *pfSrc, long lCount) { MonoToBalancedPair(pfDest, pfSrc, lCount); }
void clDSPOp::MonoToBalanced(double *pdDest, const double *pdSrc, long lCount)
{
    MonoToBalancedPair(pdDest, pdSrc, lCount);
}

void clDSPOp::ExtractChannel(float *pfDest, const float *pfSrc, long lChannel, long lChannels, long lLength)
{
    ::ExtractChannel(pfDest, pfSrc, lChannel, lChannels, lLength);
}
void clDSPOp::ExtractChannel(double *pdDest, const double *pdSrc, long lChannel, long lChannels, long lLength)
{
    ::ExtractChannel(pdDest, pdSrc, lChannel, lChannels, lLength);
}

void clDSPOp::PackChannel(float *pfDest, const float *pfSrc, long lChannel, long lChannels, long lCount)
{
    ::PackChannel(pfDest, pfSrc, lChannel, lChannels, lCount);
}
void clDSPOp::PackChannel(double *pdDest, const double *pdSrc, long lChannel, long lChannels, long lCount)
{
    ::PackChannel(pdDest, pdSrc, lChannel, lChannels, lCount);
}
