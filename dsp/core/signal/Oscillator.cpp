// The sine oscillator and the re-blocking copy of clDSPOp, the two small
// services that keep their state in the object between calls.
#include <cmath>

#include "dsp/core/DSPOp.h"

namespace
{

// sin(P − pi) from the phase before this sample, then P advances by f · pi
// modulo 2 pi (fmod keeps the sign of the phase, so f < 0 runs it below 0).
template <typename T>
T OscillatorStep(T &tPhase, T tFreq, T tPi)
{
    const T y = std::sin(tPhase - tPi);
    tPhase = std::fmod(tFreq * tPi + tPhase, T(2) * tPi);
    return y;
}

}  // namespace

float clDSPOp::Oscillator(float fFreq) { return OscillatorStep(fOscPhase, fFreq, fPi); }
double clDSPOp::Oscillator(double dFreq) { return OscillatorStep(dOscPhase, dFreq, dPi); }

void clDSPOp::Oscillator(float *pfDest, long lCount, float fFreq)
{
    for (long i = 0; i < lCount; i++)
        pfDest[i] = Oscillator(fFreq);
}

void clDSPOp::Oscillator(double *pdDest, long lCount, double dFreq)
{
    for (long i = 0; i < lCount; i++)
        pdDest[i] = Oscillator(dFreq);
}

namespace
{

// One step of the re-blocking copy. Lengths that no longer fit the kept
// positions (a caller that changed them mid-block) restart both blocks from 0
// instead of copying a negative count.
template <typename T, class FnCopy>
int ReBufferStep(T *pDest, const T *pSrc, long lDestCount, long lSrcCount, long &lSrcPos, long &lDstPos,
    FnCopy &&fnCopy)
{
    if (lDestCount < 0)
        lDestCount = 0;
    if (lSrcCount < 0)
        lSrcCount = 0;
    if (lDstPos > lDestCount || lSrcPos > lSrcCount)
        lSrcPos = lDstPos = 0;
    const long lRoomDest = lDestCount - lDstPos;
    const long lLeftSrc = lSrcCount - lSrcPos;
    const long lMove = lRoomDest < lLeftSrc ? lRoomDest : lLeftSrc;
    fnCopy(pDest + lDstPos, pSrc + lSrcPos, lMove);
    lDstPos += lMove;
    lSrcPos += lMove;
    const bool bDestFull = lDstPos >= lDestCount;
    const bool bSrcDone = lSrcPos >= lSrcCount;
    if (bDestFull && bSrcDone)
    {
        lSrcPos = lDstPos = 0;
        return 1;
    }
    if (bDestFull)
    {
        lDstPos = 0;
        return 2;
    }
    lSrcPos = 0;
    return 0;
}

}  // namespace

int clDSPOp::ReBuffer(float *pfDest, const float *pfSrc, long lDestCount, long lSrcCount)
{
    return ReBufferStep(pfDest, pfSrc, lDestCount, lSrcCount, lReBufferSrcPos, lReBufferDstPos,
        [this](float *pD, const float *pS, long n) { Copy(pD, pS, n); });
}

int clDSPOp::ReBuffer(double *pdDest, const double *pdSrc, long lDestCount, long lSrcCount)
{
    return ReBufferStep(pdDest, pdSrc, lDestCount, lSrcCount, lReBufferSrcPos, lReBufferDstPos,
        [this](double *pD, const double *pS, long n) { Copy(pD, pS, n); });
}
