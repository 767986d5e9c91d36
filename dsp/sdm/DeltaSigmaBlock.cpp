// clDeltaSigma: block operations, the modulation loop with its restarts,
// Reset and the two-worker pipeline.
#include "dsp/sdm/DeltaSigma.h"

#include <cmath>
#include <stdexcept>

#include "dsp/rate/ClosedInterpolator.h"
#include "dsp/filter/Filter.h"
#include "dsp/rate/Polyphase.h"

int clDeltaSigma::ModulateBlock(unsigned char *pDst, long &lDstLen, const double *pdSrc, long lCount)
{
    if (lDstLen * 8 < lCount)
        throw std::runtime_error("(*lpDstLen << 3) < lLength");
    long lBytes = 0;
    int iClips = 0;
    long lDone = 0;
    while (lDone < lCount)
    {
        bool bRestart = false;
        lDone += pfnKernel(Loop, pDst, lBytes, pdSrc + lDone, lCount - lDone, iClips, bRestart);
        if (bRestart)
        {
            // The loop ran into a stretch of equal bits: settle it again.
            // Its suspect bits are still in the bucket and never sent.
            Restart();
            iClips++;
        }
    }
    lDstLen = lBytes;
    return iClips;
}

const double *clDeltaSigma::Widen(const float *pfSrc, long lCount)
{
    double *pdWide = static_cast<double *>(WideBuf.SetSize(lCount * static_cast<long>(sizeof(double)), 64UL));
    for (long i = 0; i < lCount; i++)
        pdWide[i] = std::isfinite(pfSrc[i]) ? static_cast<double>(pfSrc[i]) : 0.0;
    return pdWide;
}

const double *clDeltaSigma::Sanitize(const double *pdSrc, long lCount)
{
    // A NaN or infinity in front of the oversampler would smear over its
    // whole filter length (the closed form: whole blocks); as silence it
    // costs one sample.
    long i = 0;
    while (i < lCount && std::isfinite(pdSrc[i]))
        i++;
    if (i == lCount)
        return pdSrc;
    double *pdCopy = static_cast<double *>(WideBuf.SetSize(lCount * static_cast<long>(sizeof(double)), 64UL));
    for (long j = 0; j < lCount; j++)
        pdCopy[j] = std::isfinite(pdSrc[j]) ? pdSrc[j] : 0.0;
    return pdCopy;
}

double *clDeltaSigma::Unpack(const unsigned char *pSrc, long lSrcLen)
{
    double *pdIn = static_cast<double *>(InBuf.SetSize(8 * lSrcLen * static_cast<long>(sizeof(double)), 64UL));
    for (long i = 0; i < lSrcLen; i++)
    {
        const unsigned uByte = pSrc[i];
        for (int b = 0; b < 8; b++)
            pdIn[8 * i + b] = ((uByte >> (7 - b)) & 1u) ? 2.0 : -2.0;
    }
    return pdIn;
}

void clDeltaSigma::Decode(double *pdData, long lCount)
{
    if (iIntegrator == INTEG_FIR)
        pDSP->FIRFilter(pdData, lCount);
    else if (iIntegrator == INTEG_CIC)
        CombFilter.Process(pdData, lCount);
    else
        pDSP->IIRFilter(pdData, lCount);
    if (pConvolution != nullptr)
    {
        pConvolution->Put(pdData, lCount);
        if (!pConvolution->Get(pdData, lCount))
            pDSP->Zero(pdData, lCount);
    }
}

long clDeltaSigma::Modulate(unsigned char *pDst, long lDstLen, const double *pdSrc, long lCount, bool *pbClipped)
{
    CheckReady("Modulate");
    if (lDstLen * 8 < lCount)
        return -1;
    const int iClips = ModulateBlock(pDst, lDstLen, pdSrc, lCount);
    if (pbClipped != nullptr)
        *pbClipped = iClips != 0;
    return lDstLen;
}

long clDeltaSigma::Modulate(unsigned char *pDst, long lDstLen, const float *pfSrc, long lCount, bool *pbClipped)
{
    CheckReady("Modulate");
    if (lDstLen * 8 < lCount)
        return -1;
    return Modulate(pDst, lDstLen, Widen(pfSrc, lCount), lCount, pbClipped);
}

long clDeltaSigma::Process(unsigned char *pDst, long lDstLen, const double *pdSrc, long lCount, bool *pbClipped)
{
    CheckReady("Process");
    if (bSameRate)
        return Modulate(pDst, lDstLen, pdSrc, lCount, pbClipped);
    if (lDstLen < OutputSize(lCount))
        return -1;
    pdSrc = Sanitize(pdSrc, lCount);
    double *pdOut = SizeBlock(OutBuf, lCount);
    const long lResLen = Oversample(pdOut, lOutLen, pdSrc, lCount);
    if (lDstLen < (lResLen >> 3))
        throw std::range_error("clDeltaSigma::Process(): lDstLen < (lResLen >> 3)");
    const int iClips = ModulateBlock(pDst, lDstLen, pdOut, lResLen);
    if (pbClipped != nullptr)
        *pbClipped = iClips != 0;
    return lDstLen;
}

long clDeltaSigma::Process(unsigned char *pDst, long lDstLen, const float *pfSrc, long lCount, bool *pbClipped)
{
    CheckReady("Process");
    if (lDstLen < OutputSize(lCount))
        return -1;
    return Process(pDst, lDstLen, Widen(pfSrc, lCount), lCount, pbClipped);
}

long clDeltaSigma::Process(unsigned char *pDst, long lDstLen, const unsigned char *pSrc, long lSrcLen,
    bool *pbClipped)
{
    CheckReady("Process");
    const long lCount = 8 * lSrcLen;
    if (lDstLen < OutputSize(lCount))
        return -1;
    double *pdIn = Unpack(pSrc, lSrcLen);
    Decode(pdIn, lCount);
    const double *pdMod = pdIn;
    long lProcLen = lCount;
    if (!bSameRate)
    {
        double *pdOut = SizeBlock(OutBuf, lCount);
        lProcLen = Oversample(pdOut, lOutLen, pdIn, lCount);
        pdMod = pdOut;
    }
    if (lDstLen * 8 < lProcLen)
        throw std::range_error("clDeltaSigma::Process(): (lDstLen << 3) < lProcLen");
    const int iClips = ModulateBlock(pDst, lDstLen, pdMod, lProcLen);
    if (pbClipped != nullptr)
        *pbClipped = iClips != 0;
    return lDstLen;
}

void clDeltaSigma::Reset()
{
    // Nothing to return to before a successful Initialize.
    if (!pDSP || pfnKernel == nullptr || !bInitialized)
        return;
    Settle();
    if (pStage1)
        pStage1->Reset();
    if (pStage2)
        pStage2->Reset();
    pDSP->IIRReset();
    pDSP->FIRReset();
    CombFilter.Initialize(CombFilter.GetDelay(), CombFilter.GetStages());
    if (pClosed)
        pClosed->Reset();
    Blocks[0] = Blocks[1] = _block_t{};
    iPipeHalf = 0;
    PrimeOversampler();
    Limiter.Reset();
}

// ---- the pipeline ----

namespace
{
enum eBlockKind { BLOCK_EMPTY = 0, BLOCK_FLOAT = 1, BLOCK_DOUBLE = 2, BLOCK_DECODED = 3, BLOCK_OUTPUT = 4 };
}

long clDeltaSigma::ProcessPipelined(unsigned char *pDst, long lDstLen, const double *pdSrc, long lCount,
    bool *pbClipped)
{
    CheckReady("ProcessPipelined");
    if (bSameRate)
        return Modulate(pDst, lDstLen, pdSrc, lCount, pbClipped);
    if (lDstLen < OutputSize(lCount))
        return -1;
    pdSrc = Sanitize(pdSrc, lCount);
    _block_t Jobs[2] = {{const_cast<double *>(pdSrc), lCount, 0, BLOCK_DOUBLE}, {pDst, lDstLen, 0, BLOCK_OUTPUT}};
    return RunPipeline(Jobs, pbClipped);
}

long clDeltaSigma::ProcessPipelined(unsigned char *pDst, long lDstLen, const float *pfSrc, long lCount,
    bool *pbClipped)
{
    CheckReady("ProcessPipelined");
    if (bSameRate)
        return Modulate(pDst, lDstLen, pfSrc, lCount, pbClipped);
    if (lDstLen < OutputSize(lCount))
        return -1;
    // Widened (exactly) in the caller's thread; the block then runs in double.
    const double *pdSrc = Widen(pfSrc, lCount);
    _block_t Jobs[2] = {{const_cast<double *>(pdSrc), lCount, 0, BLOCK_FLOAT}, {pDst, lDstLen, 0, BLOCK_OUTPUT}};
    return RunPipeline(Jobs, pbClipped);
}

long clDeltaSigma::ProcessPipelined(unsigned char *pDst, long lDstLen, const unsigned char *pSrc, long lSrcLen,
    bool *pbClipped)
{
    CheckReady("ProcessPipelined");
    const long lCount = 8 * lSrcLen;
    if (lDstLen < OutputSize(lCount))
        return -1;
    double *pdIn = Unpack(pSrc, lSrcLen);
    _block_t Jobs[2] = {{pdIn, lCount, 0, BLOCK_DECODED}, {pDst, lDstLen, 0, BLOCK_OUTPUT}};
    return RunPipeline(Jobs, pbClipped);
}

long clDeltaSigma::RunPipeline(_block_t *pJobs, bool *pbClipped)
{
    aJobError[0] = nullptr;
    aJobError[1] = nullptr;
    void *apArgs[2] = {&pJobs[0], &pJobs[1]};
    ThreadPoolSubmit(2, apArgs);
    // The half just filled (or marked empty by a failure) is modulated next.
    iPipeHalf = 1 - iPipeHalf;
    // A failed call returns no byte count: the failure goes to the caller.
    for (std::exception_ptr &pError : aJobError)
    {
        if (pError)
        {
            std::exception_ptr pRethrow = pError;
            aJobError[0] = aJobError[1] = nullptr;
            std::rethrow_exception(pRethrow);
        }
    }
    if (pbClipped != nullptr)
        *pbClipped = pJobs[1].iClips != 0;
    return pJobs[1].lLength;
}

void clDeltaSigma::ThreadPoolFunc(long lWorker, void *pArg)
{
    _block_t &Job = *static_cast<_block_t *>(pArg);
    try
    {
        if (lWorker == 1)
        {
            // Modulation of the half filled by the previous call. The half is
            // marked empty before use, so a block is never modulated twice,
            // not even after a failure.
            const _block_t Half = Blocks[1 - iPipeHalf];
            Blocks[1 - iPipeHalf] = _block_t{};
            long lBytes = Job.lLength;
            int iClips = 0;
            if (Half.iKind == BLOCK_EMPTY)
                lBytes = 0;
            else
                iClips = ModulateBlock(static_cast<unsigned char *>(Job.pData), lBytes,
                    static_cast<const double *>(Half.pData), Half.lLength);
            Job.lLength = lBytes;
            Job.iClips = iClips + Half.iClips;
            Job.iKind = BLOCK_OUTPUT;
        }
        else
        {
            const int h = iPipeHalf;
            Blocks[h] = _block_t{};
            double *pdIn = static_cast<double *>(Job.pData);
            double *pdHalf = SizeBlock(PipeBuf[h], Job.lLength);
            long lResLen;
            if (Job.iKind == BLOCK_DECODED)
            {
                Decode(pdIn, Job.lLength);
                if (bSameRate)
                {
                    pDSP->Copy(pdHalf, pdIn, Job.lLength);
                    lResLen = Job.lLength;
                }
                else
                    lResLen = Oversample(pdHalf, lOutLen, pdIn, Job.lLength);
            }
            else
                lResLen = Oversample(pdHalf, lOutLen, pdIn, Job.lLength);
            Blocks[h] = _block_t{pdHalf, lResLen, 0, Job.iKind};
        }
    }
    catch (...)
    {
        aJobError[lWorker] = std::current_exception();
    }
}
