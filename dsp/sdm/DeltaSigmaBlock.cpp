// clDeltaSigma: block operations, the modulation loop with its restarts,
// Reset and the two-worker pipeline.
#include "dsp/sdm/DeltaSigma.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "dsp/rate/ClosedInterpolator.h"
#include "dsp/filter/Filter.h"
#include "dsp/rate/Polyphase.h"

int clDeltaSigma::ModulateBlock(unsigned char *pDst, long &lDstLen, const double *pdSrc, long lCount)
{
    if (lDstLen < BytesCompleted(lCount))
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
    if (iIntegrator == INTEGRATOR_FIR)
        pDSP->FIRFilter(pdData, lCount);
    else if (iIntegrator == INTEGRATOR_CIC)
        CombFilter.Process(pdData, lCount);
    else
        pDSP->IIRFilter(pdData, lCount);
    if (pConvolution != nullptr)
    {
        pConvolution->Put(pdData, lCount);
        if (!pConvolution->Get(pdData, lCount))
            pDSP->Zero(pdData, lCount);
    }
    if (lFadeStart < 0 && !bFadeOut)
        return;
    // A raised cosine over the fade; silence after one out, or before one in.
    for (long i = 0; i < lCount; i++)
    {
        const long k = i - lFadeStart;
        double dGain;
        if (k < 0)
            dGain = bFadeOut ? 1.0 : 0.0;
        else if (k >= lFadeLength)
            dGain = bFadeOut ? 0.0 : 1.0;
        else
        {
            // Samples from the silent end of the fade to this one's middle.
            const double dFromSilence = bFadeOut ? static_cast<double>(lFadeLength - k) - 0.5 : k + 0.5;
            dGain = 0.5 - 0.5 * std::cos(M_PI * dFromSilence / static_cast<double>(lFadeLength));
        }
        pdData[i] *= dGain;
    }
    lFadeStart -= lCount;
    if (!bFadeOut && lFadeStart + lFadeLength <= 0)
        lFadeStart = -1;
}

void clDeltaSigma::FadeInput(long lStart, long lLength, bool bOut)
{
    lFadeStart = std::max(0L, lStart);
    lFadeLength = std::max(1L, lLength);
    bFadeOut = bOut;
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
    int iClips = 0;
    const long lBytes = OversampleModulate(pDst, lDstLen, pdSrc, lCount, false, iClips);
    if (pbClipped != nullptr)
        *pbClipped = iClips != 0;
    return lBytes;
}

long clDeltaSigma::OversampleModulate(unsigned char *pDst, long lDstLen, const double *pdSrc, long lCount,
    bool bOneBitInput, int &iClips)
{
    // Polyphase stages give the same stream however their input is cut, so
    // the block goes through in pieces whose oversampled samples are
    // modulated while they are still in the caches (a whole block at 256 fs
    // is megabytes a channel). The closed form works on whole blocks of its
    // own and takes the block at once.
    const long lRatio = static_cast<long>(std::ceil(dOutRatio));
    const long lPiece = pClosed ? lCount : std::max(1L, kPieceOutput / std::max(1L, lRatio));
    const long lFirst = std::min(lPiece, lCount);
    double *pdOut = SizeBlock(OutBuf, lFirst);
    long lBytes = 0;
    for (long lDone = 0; lDone < lCount;)
    {
        const long n = std::min(lPiece, lCount - lDone);
        if (n != lFirst)
            BlockLengths(n);
        const long lResLen = Oversample(pdOut, lOutLen, pdSrc + lDone, n);
        long lCapacity = lDstLen - lBytes;
        // Room for what the piece completes, the carried bits included: a
        // destination of GetOutputSize(lCount) always has it.
        if (lCapacity < BytesCompleted(lResLen))
            throw std::range_error(bOneBitInput ? "clDeltaSigma::Process(): (lDstLen << 3) < lProcLen"
                                                : "clDeltaSigma::Process(): lDstLen < (lResLen >> 3)");
        iClips += ModulateBlock(pDst + lBytes, lCapacity, pdOut, lResLen);
        lBytes += lCapacity;
        lDone += n;
    }
    return lBytes;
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
    int iClips = 0;
    long lBytes;
    if (bSameRate)
    {
        if (lDstLen * 8 < lCount)
            throw std::range_error("clDeltaSigma::Process(): (lDstLen << 3) < lProcLen");
        lBytes = lDstLen;
        iClips = ModulateBlock(pDst, lBytes, pdIn, lCount);
    }
    else
        lBytes = OversampleModulate(pDst, lDstLen, pdIn, lCount, true, iClips);
    if (pbClipped != nullptr)
        *pbClipped = iClips != 0;
    return lBytes;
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
    lFadeStart = -1;
    bFadeOut = false;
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

std::exception_ptr clDeltaSigma::SubmitJobs(_block_t *pJobs)
{
    aJobError[0] = nullptr;
    aJobError[1] = nullptr;
    void *apArgs[2] = {&pJobs[0], &pJobs[1]};
    ThreadPoolSubmit(2, apArgs);
    std::exception_ptr pError = aJobError[0] ? aJobError[0] : aJobError[1];
    aJobError[0] = aJobError[1] = nullptr;
    return pError;
}

long clDeltaSigma::RunPipeline(_block_t *pJobs, bool *pbClipped)
{
    if (!pClosed)
        return RunStreamed(pJobs, pbClipped);
    const std::exception_ptr pError = SubmitJobs(pJobs);
    // The half just filled (or marked empty by a failure) is modulated next.
    iPipeHalf = 1 - iPipeHalf;
    // A failed call returns no byte count: the failure goes to the caller.
    if (pError)
        std::rethrow_exception(pError);
    if (pbClipped != nullptr)
        *pbClipped = pJobs[1].iClips != 0;
    return pJobs[1].lLength;
}

// ---- the streamed pipeline ----

long clDeltaSigma::RunStreamed(_block_t *pJobs, bool *pbClipped)
{
    const int h = iPipeHalf;
    const _block_t Prev = Blocks[1 - h];
    Blocks[1 - h] = _block_t{};
    // The new block is kept for the next call (the caller's buffer is not).
    const long lCount = pJobs[0].lLength;
    auto *pdKeep =
        static_cast<double *>(PipeBuf[h].SetSize(std::max(1L, lCount) * static_cast<long>(sizeof(double)), 64UL));
    pDSP->Copy(pdKeep, static_cast<const double *>(pJobs[0].pData), lCount);
    Blocks[h] = _block_t{pdKeep, lCount, 0, pJobs[0].iKind};
    iPipeHalf = 1 - h;
    if (pbClipped != nullptr)
        *pbClipped = false;
    if (Prev.iKind == BLOCK_EMPTY)
        return 0;
    // A destination too short for the previous block fails before any work:
    // that block is dropped whole, the new one goes on.
    if (pJobs[1].lLength < OutputSize(Prev.lLength))
        throw std::runtime_error("(*lpDstLen << 3) < lLength");

    Stream.lReady.store(0);
    Stream.lFreed.store(0);
    Stream.bStop.store(false);
    if (bSameRate)
    {
        // Decoded 1-bit input at its own rate: the pieces are slices of it.
        Stream.lPiece = kPieceOutput;
        Stream.lSlot = 0;
    }
    else
    {
        Stream.lPiece = std::max(1L, kPieceOutput / std::max(1L, static_cast<long>(std::ceil(dOutRatio))));
        BlockLengths(std::min(Stream.lPiece, Prev.lLength));
        if (bTwoStage)
            MidBuf.SetSize(lMidLen * static_cast<long>(sizeof(double)), 64UL);
        Stream.lSlot = lOutLen;
        RingBuf.SetSize(kRing * Stream.lSlot * static_cast<long>(sizeof(double)), 64UL);
    }
    Stream.lPieces = (Prev.lLength + Stream.lPiece - 1) / Stream.lPiece;

    _block_t Jobs[2] = {Prev, pJobs[1]};
    if (const std::exception_ptr pError = SubmitJobs(Jobs))
    {
        // A failed call leaves the pipeline empty: the next call returns no
        // bytes, and none of a block the failure may have cut short.
        Blocks[h] = _block_t{};
        std::rethrow_exception(pError);
    }
    if (pbClipped != nullptr)
        *pbClipped = Jobs[1].iClips != 0;
    return Jobs[1].lLength;
}

void clDeltaSigma::StreamStop()
{
    // The values move past every piece index, so a worker waiting for the
    // other wakes up and sees the stop.
    Stream.bStop.store(true);
    Stream.lReady.store(std::numeric_limits<long>::max());
    Stream.lReady.notify_all();
    Stream.lFreed.store(std::numeric_limits<long>::max());
    Stream.lFreed.notify_all();
}

void clDeltaSigma::StreamOversample(const _block_t &Block)
{
    auto *pdIn = static_cast<double *>(Block.pData);
    if (Block.iKind == BLOCK_DECODED)
        Decode(pdIn, Block.lLength);
    auto *pdRing = static_cast<double *>(RingBuf.GetData());
    for (long j = 0; j < Stream.lPieces; j++)
    {
        // A free slot: the piece kRing places back has been modulated.
        for (long lFreed = Stream.lFreed.load(); j - lFreed >= kRing; lFreed = Stream.lFreed.load())
            Stream.lFreed.wait(lFreed);
        if (Stream.bStop.load())
            return;
        const long lFirst = j * Stream.lPiece;
        const long n = std::min(Stream.lPiece, Block.lLength - lFirst);
        const long lSlot = j % kRing;
        if (bSameRate)
        {
            Stream.apData[lSlot] = pdIn + lFirst;
            Stream.alCount[lSlot] = n;
        }
        else
        {
            double *pdPiece = pdRing + lSlot * Stream.lSlot;
            BlockLengths(n);
            Stream.alCount[lSlot] = Oversample(pdPiece, lOutLen, pdIn + lFirst, n);
            Stream.apData[lSlot] = pdPiece;
        }
        Stream.lReady.store(j + 1);
        Stream.lReady.notify_all();
    }
}

void clDeltaSigma::StreamModulate(_block_t &Job)
{
    auto *pDst = static_cast<unsigned char *>(Job.pData);
    long lBytes = 0;
    int iClips = 0;
    for (long j = 0; j < Stream.lPieces; j++)
    {
        for (long lReady = Stream.lReady.load(); lReady <= j; lReady = Stream.lReady.load())
            Stream.lReady.wait(lReady);
        if (Stream.bStop.load())
            break;
        const long lSlot = j % kRing;
        long lCapacity = Job.lLength - lBytes;
        iClips += ModulateBlock(pDst + lBytes, lCapacity, Stream.apData[lSlot], Stream.alCount[lSlot]);
        lBytes += lCapacity;
        Stream.lFreed.store(j + 1);
        Stream.lFreed.notify_all();
    }
    Job.lLength = lBytes;
    Job.iClips = iClips;
    Job.iKind = BLOCK_OUTPUT;
}

void clDeltaSigma::ThreadPoolFunc(long lWorker, void *pArg)
{
    _block_t &Job = *static_cast<_block_t *>(pArg);
    if (!pClosed)
    {
        try
        {
            if (lWorker == 0)
                StreamOversample(Job);
            else
                StreamModulate(Job);
        }
        catch (...)
        {
            aJobError[lWorker] = std::current_exception();
            StreamStop();
        }
        return;
    }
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
