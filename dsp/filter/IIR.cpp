// IIR filter state and filtering of clDSPOp: one general filter of any order
// in direct form I, or one biquad section. Only the set-ups allocate.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "dsp/core/DSPOp.h"

namespace
{

// Orders the chunked form below serves, and its chunk of samples.
constexpr long kChunkOrder = 16;
constexpr long kChunk = 256;

// y = a0 (b0 x[n] + … + bN x[n-N] - a1 y[n-1] - … - aN y[n-N]), a chunk of
// samples at a time: the feed-forward sums of the chunk first (independent of
// each other), then the recursion, in which only the newest output's term
// waits for the sample before: (s - (aN y[n-N] + … + a2 y[n-2])) - a1 y[n-1].
// The histories are oldest first: X[N] is the newest input, Y[N-1] the
// newest output. Order 1 to kChunkOrder.
template <typename TS, typename TC>
void ChunkRun(TS *pDest, const TS *pSrc, long lCount, long lOrder, const TC *pNum, const TC *pDen, TC *pX, TC *pY)
{
    const long N = lOrder;
    // Inputs and outputs of the chunk behind their histories: x[N + i] is
    // input i of the chunk, y[N + i] output i.
    TC x[kChunkOrder + kChunk], y[kChunkOrder + kChunk], s[kChunk];
    const TC a0 = pDen[0];
    for (long lDone = 0; lDone < lCount; lDone += kChunk)
    {
        const long n = std::min(kChunk, lCount - lDone);
        for (long k = 0; k < N; k++)
        {
            x[k] = pX[k + 1];
            y[k] = pY[k];
        }
        for (long i = 0; i < n; i++)
            x[N + i] = static_cast<TC>(pSrc[lDone + i]);
        for (long i = 0; i < n; i++)
        {
            TC tFeed = 0;
            for (long j = 0; j <= N; j++)
                tFeed += pNum[j] * x[N + i - j];
            s[i] = tFeed;
        }
        for (long i = 0; i < n; i++)
        {
            const TC *pYi = y + N + i;
            TC tBack = 0;
            for (long j = N; j >= 2; j--)
                tBack += pDen[j] * pYi[-j];
            TC tY = (s[i] - tBack) - pDen[1] * pYi[-1];
            if (a0 != TC(1))
                tY *= a0;
            y[N + i] = tY;
            pDest[lDone + i] = static_cast<TS>(tY);
        }
        // The newest N + 1 inputs and N outputs become the histories.
        for (long k = 0; k <= N; k++)
            pX[k] = x[n - 1 + k];
        for (long k = 0; k < N; k++)
            pY[k] = y[n + k];
    }
}

// ChunkRun for an order known when compiling: the output history stays in
// registers, so the recursion never waits on a store and a load.
template <long N, typename TS, typename TC>
void ChunkRunOrder(TS *pDest, const TS *pSrc, long lCount, const TC *pNum, const TC *pDen, TC *pX, TC *pY)
{
    TC x[N + kChunk], s[kChunk], b[N + 1], a[N + 1], y[N];
    for (long j = 0; j <= N; j++)
    {
        b[j] = pNum[j];
        a[j] = pDen[j];
    }
    for (long k = 0; k < N; k++)
        y[k] = pY[k];
    const bool bScale = a[0] != TC(1);
    for (long lDone = 0; lDone < lCount; lDone += kChunk)
    {
        const long n = std::min(kChunk, lCount - lDone);
        for (long k = 0; k < N; k++)
            x[k] = pX[k + 1];
        for (long i = 0; i < n; i++)
            x[N + i] = static_cast<TC>(pSrc[lDone + i]);
        for (long i = 0; i < n; i++)
        {
            TC tFeed = 0;
#pragma GCC unroll 16
            for (long j = 0; j <= N; j++)
                tFeed += b[j] * x[N + i - j];
            s[i] = tFeed;
        }
        for (long i = 0; i < n; i++)
        {
            // y[N - k] is the output k samples back.
            TC tBack = 0;
#pragma GCC unroll 16
            for (long j = N; j >= 2; j--)
                tBack += a[j] * y[N - j];
            TC tY = (s[i] - tBack) - a[1] * y[N - 1];
            if (bScale)
                tY *= a[0];
#pragma GCC unroll 16
            for (long k = 0; k + 1 < N; k++)
                y[k] = y[k + 1];
            y[N - 1] = tY;
            pDest[lDone + i] = static_cast<TS>(tY);
        }
        for (long k = 0; k <= N; k++)
            pX[k] = x[n - 1 + k];
    }
    for (long k = 0; k < N; k++)
        pY[k] = y[k];
}

// The same one sample at a time with histories shifted in place: any order.
template <typename TS, typename TC>
void GeneralRun(TS *pDest, const TS *pSrc, long lCount, long lOrder, const TC *pNum, const TC *pDen, TC *pX,
    TC *pY)
{
    switch (lOrder)
    {
        // The orders the player's converters, modulators and dither use.
        case 4: ChunkRunOrder<4>(pDest, pSrc, lCount, pNum, pDen, pX, pY); return;
        case 5: ChunkRunOrder<5>(pDest, pSrc, lCount, pNum, pDen, pX, pY); return;
        case 6: ChunkRunOrder<6>(pDest, pSrc, lCount, pNum, pDen, pX, pY); return;
        default: break;
    }
    if (lOrder >= 1 && lOrder <= kChunkOrder)
    {
        ChunkRun(pDest, pSrc, lCount, lOrder, pNum, pDen, pX, pY);
        return;
    }
    for (long i = 0; i < lCount; i++)
    {
        if (lOrder > 0)
            std::memmove(pX, pX + 1, static_cast<size_t>(lOrder) * sizeof(TC));
        pX[lOrder] = static_cast<TC>(pSrc[i]);
        TC tFeed = 0;
        for (long j = 0; j <= lOrder; j++)
            tFeed += pNum[j] * pX[lOrder - j];
        TC tBack = 0;
        for (long j = 1; j <= lOrder; j++)
            tBack += pDen[j] * pY[lOrder - j];
        const TC tY = (tFeed - tBack) * pDen[0];
        if (lOrder > 0)
        {
            std::memmove(pY, pY + 1, static_cast<size_t>(lOrder - 1) * sizeof(TC));
            pY[lOrder - 1] = tY;
        }
        pDest[i] = static_cast<TS>(tY);
    }
}

// y = ((((c0 x[n] + c1 x[n-1]) + c2 x[n-2]) + c3 y[n-1]) + c4 y[n-2]), added in
// this order; the state stays in registers for the block.
template <typename T>
void BiquadRun(T *pDest, const T *pSrc, long lCount, const T *pC, T *pX, T *pY)
{
    const T c0 = pC[0], c1 = pC[1], c2 = pC[2], c3 = pC[3], c4 = pC[4];
    T x0 = pX[0], x1 = pX[1], x2 = pX[2];
    T y0 = pY[0], y1 = pY[1];
    for (long i = 0; i < lCount; i++)
    {
        x0 = x1;
        x1 = x2;
        x2 = pSrc[i];
        const T tY = ((((c0 * x2 + c1 * x1) + c2 * x0) + c3 * y1) + c4 * y0);
        pDest[i] = tY;
        y0 = y1;
        y1 = tY;
    }
    pX[0] = x0;
    pX[1] = x1;
    pX[2] = x2;
    pY[0] = y0;
    pY[1] = y1;
}

template <typename T>
T *SizeBlock(clDSPAlloc &Block, long lElements)
{
    return static_cast<T *>(Block.SetSize(lElements * static_cast<long>(sizeof(T)), 64UL));
}

const char *SetupName(int iKind)
{
    static const char *const apszNames[] = {"IIR", "float IIR", "double IIR", "float biquad", "double biquad"};
    return apszNames[iKind];
}

}  // namespace

void clDSPOp::CheckIIR(eIIRSetup eNeeded, const char *pszOperation) const
{
    if (eIIRKind == eNeeded)
        return;
    throw std::range_error(std::string("clDSPOp::") + pszOperation + "(): no " +
        SetupName(static_cast<int>(eNeeded)) + " set up");
}

void clDSPOp::IIRInitialize(const float *pfCoeffs, long lOrder)
{
    eIIRKind = eIIRSetup::None;
    lIIROrder = lOrder;
    pfIIRFeedback = SizeBlock<float>(IIRFeedback, lOrder + 1);
    pfIIRFeedForward = SizeBlock<float>(IIRFeedForward, lOrder + 1);
    pfIIRInput = SizeBlock<float>(IIRInput, lOrder + 1);
    pfIIROutput = SizeBlock<float>(IIROutput, lOrder);
    std::memcpy(pfIIRFeedForward, pfCoeffs, static_cast<size_t>(lOrder + 1) * sizeof(float));
    std::memcpy(pfIIRFeedback, pfCoeffs + lOrder + 1, static_cast<size_t>(lOrder + 1) * sizeof(float));
    IIRInput.Zero();
    IIROutput.Zero();
    eIIRKind = eIIRSetup::Float;
}

void clDSPOp::IIRInitialize(const double *pdCoeffs, long lOrder)
{
    eIIRKind = eIIRSetup::None;
    lIIROrder = lOrder;
    pdIIRFeedback = SizeBlock<double>(IIRFeedback, lOrder + 1);
    pdIIRFeedForward = SizeBlock<double>(IIRFeedForward, lOrder + 1);
    pdIIRInput = SizeBlock<double>(IIRInput, lOrder + 1);
    pdIIROutput = SizeBlock<double>(IIROutput, lOrder);
    std::memcpy(pdIIRFeedForward, pdCoeffs, static_cast<size_t>(lOrder + 1) * sizeof(double));
    std::memcpy(pdIIRFeedback, pdCoeffs + lOrder + 1, static_cast<size_t>(lOrder + 1) * sizeof(double));
    IIRInput.Zero();
    IIROutput.Zero();
    eIIRKind = eIIRSetup::Double;
}

void clDSPOp::IIRInitializeBiquad(const float *pfCoeffs)
{
    eIIRKind = eIIRSetup::None;
    lIIROrder = 2;
    std::memcpy(fBiquad, pfCoeffs, sizeof(fBiquad));
    pfIIRInput = SizeBlock<float>(IIRInput, 3);
    pfIIROutput = SizeBlock<float>(IIROutput, 2);
    IIRInput.Zero();
    IIROutput.Zero();
    eIIRKind = eIIRSetup::BiquadFloat;
}

void clDSPOp::IIRInitializeBiquad(const double *pdCoeffs)
{
    eIIRKind = eIIRSetup::None;
    lIIROrder = 2;
    std::memcpy(dBiquad, pdCoeffs, sizeof(dBiquad));
    pdIIRInput = SizeBlock<double>(IIRInput, 3);
    pdIIROutput = SizeBlock<double>(IIROutput, 2);
    IIRInput.Zero();
    IIROutput.Zero();
    eIIRKind = eIIRSetup::BiquadDouble;
}

void clDSPOp::IIRFilter(float *pfData, long lCount) { IIRFilter(pfData, pfData, lCount); }
void clDSPOp::IIRFilter(double *pdData, long lCount) { IIRFilter(pdData, pdData, lCount); }

void clDSPOp::IIRFilter(float *pfDest, const float *pfSrc, long lCount)
{
    CheckIIR(eIIRSetup::Float, "IIRFilter");
    GeneralRun(pfDest, pfSrc, lCount, lIIROrder, pfIIRFeedForward, pfIIRFeedback, pfIIRInput, pfIIROutput);
}

void clDSPOp::IIRFilter(double *pdDest, const double *pdSrc, long lCount)
{
    CheckIIR(eIIRSetup::Double, "IIRFilter");
    GeneralRun(pdDest, pdSrc, lCount, lIIROrder, pdIIRFeedForward, pdIIRFeedback, pdIIRInput, pdIIROutput);
}

float clDSPOp::IIRFilter(float fSample)
{
    float fOut;
    IIRFilter(&fOut, &fSample, 1);
    return fOut;
}

double clDSPOp::IIRFilter(double dSample)
{
    double dOut;
    IIRFilter(&dOut, &dSample, 1);
    return dOut;
}

void clDSPOp::IIRFilterDoubleState(float *pfData, long lCount) { IIRFilterDoubleState(pfData, pfData, lCount); }

void clDSPOp::IIRFilterDoubleState(float *pfDest, const float *pfSrc, long lCount)
{
    CheckIIR(eIIRSetup::Double, "IIRFilterDoubleState");
    GeneralRun(pfDest, pfSrc, lCount, lIIROrder, pdIIRFeedForward, pdIIRFeedback, pdIIRInput, pdIIROutput);
}

float clDSPOp::IIRFilterDoubleState(float fSample)
{
    float fOut;
    IIRFilterDoubleState(&fOut, &fSample, 1);
    return fOut;
}

void clDSPOp::IIRFilterBiquad(float *pfData, long lCount) { IIRFilterBiquad(pfData, pfData, lCount); }
void clDSPOp::IIRFilterBiquad(double *pdData, long lCount) { IIRFilterBiquad(pdData, pdData, lCount); }

void clDSPOp::IIRFilterBiquad(float *pfDest, const float *pfSrc, long lCount)
{
    CheckIIR(eIIRSetup::BiquadFloat, "IIRFilterBiquad");
    if (lCount > 0)
        BiquadRun(pfDest, pfSrc, lCount, fBiquad, pfIIRInput, pfIIROutput);
}

void clDSPOp::IIRFilterBiquad(double *pdDest, const double *pdSrc, long lCount)
{
    CheckIIR(eIIRSetup::BiquadDouble, "IIRFilterBiquad");
    if (lCount > 0)
        BiquadRun(pdDest, pdSrc, lCount, dBiquad, pdIIRInput, pdIIROutput);
}

void clDSPOp::IIRReset()
{
    // Byte-wise, so it serves every kind and precision of set-up.
    IIRInput.Zero();
    IIROutput.Zero();
}

void clDSPOp::IIRUninitialize()
{
    eIIRKind = eIIRSetup::None;
    lIIROrder = 0;
    IIRFeedback.Free();
    IIRFeedForward.Free();
    IIRInput.Free();
    IIROutput.Free();
}
