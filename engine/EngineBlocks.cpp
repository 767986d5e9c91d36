// One block through the chain: conversion to double precision, routing
// (matrix or downmix), DSD-to-PCM and convolution jobs, one channel job per
// channel on the worker pool (resampler, limiter, speaker delay, dither; or
// oversampler and modulator), interleaving and the write to the output. DSD
// sources on DSD output may skip all of it (the direct road).
#include "engine/VorlentaEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <stdexcept>

#include "base/LogFile.h"
#include "dsp/rate/ClosedInterpolator.h"
#include "dsp/core/DSPOp.h"
#include "dsp/rate/Polyphase.h"
#include "dsp/filter/Filter.h"
#include "outputs/MiniEngine.h"

namespace
{
// Scales of the integer formats: full scale maps onto [-1.0, 1.0).
constexpr double SCALE_16 = 1.0 / 32768.0;
constexpr double SCALE_24 = 1.0 / 8388608.0;
constexpr double SCALE_20 = 1.0 / 524288.0;

// Packed 24-bit little-endian integer, sign-extended.
inline int32_t Packed24(const unsigned char *ucp)
{
    const uint32_t u = static_cast<uint32_t>(ucp[0]) | (static_cast<uint32_t>(ucp[1]) << 8) |
                       (static_cast<uint32_t>(ucp[2]) << 16);
    return static_cast<int32_t>(u << 8) >> 8;
}

// The loudest float sample taken as music: +18 dBFS (10^(18/20)). Masters
// and mixes in float go over full scale by a few dB, which the limiter
// handles; a value beyond this is a damaged word.
constexpr double DAMAGE_BOUND = 7.943282347242815;

// Whether every sample lies within +-DAMAGE_BOUND. The comparison is false
// for NaN, so one test finds every kind of damage; the block is only
// compared, and written only where the answer is no.
bool AllSound(const double *dpSamples, size_t sizeCount)
{
    const __m128d mAbs = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    const __m128d mBound = _mm_set1_pd(DAMAGE_BOUND);
    __m128d mSound0 = _mm_cmpeq_pd(mBound, mBound);
    __m128d mSound1 = mSound0;
    size_t i = 0;
    for (; i + 4 <= sizeCount; i += 4)
    {
        mSound0 = _mm_and_pd(mSound0, _mm_cmple_pd(_mm_and_pd(_mm_loadu_pd(dpSamples + i), mAbs), mBound));
        mSound1 = _mm_and_pd(mSound1, _mm_cmple_pd(_mm_and_pd(_mm_loadu_pd(dpSamples + i + 2), mAbs), mBound));
    }
    bool bSound = _mm_movemask_pd(_mm_and_pd(mSound0, mSound1)) == 3;
    for (; i < sizeCount; i++)
        bSound = bSound && std::fabs(dpSamples[i]) <= DAMAGE_BOUND;
    return bSound;
}
}   // namespace

void clVorlentaEngine::RepairDamage(double *dpSamples, size_t sizeCount)
{
    if (AllSound(dpSamples, sizeCount))
        return;
    // Silence, not full scale: a run of full-scale words is a loud click
    // whose edges ring over full scale in every filter, and the limiter
    // would take that out of the music around it.
    for (size_t i = 0; i < sizeCount; i++)
        if (!(std::fabs(dpSamples[i]) <= DAMAGE_BOUND))
            dpSamples[i] = 0.0;
    bDamageInBlock = true;
}

void clVorlentaEngine::TellDamage()
{
    if (!bDamageInBlock)
        return;
    bDamageInBlock = false;
    // Told once a track (a damaged file may hold such samples in every
    // block), by the track's place in the order played: a name may be
    // empty, or the same for two tracks.
    if (bDamageTold && uDamageToldSequence == uPlayedSequence)
        return;
    bDamageTold = true;
    uDamageToldSequence = uPlayedSequence;
    std::string strName;
    {
        const clTransportTurn Turn(*this, TURN_PLAIN);
        strName = Transport->CurrentTrackName();
    }
    if (strName.empty())
        strName = "The track";
    NoticeCB(clString((strName + ": damaged samples (not finite, or beyond +18 dBFS) play as silence").c_str()));
}

void clVorlentaEngine::ConvertTruncated20(double *dpDst, const int *ipSrc, size_t sizeCount, unsigned uBits)
{
    if (uBits == 32)
    {
        for (size_t i = 0; i < sizeCount; i++)
            dpDst[i] = static_cast<double>(ipSrc[i] >> 12) * SCALE_20;
    }
    else if (uBits == 24)
    {
        for (size_t i = 0; i < sizeCount; i++)
            dpDst[i] = static_cast<double>(ipSrc[i] >> 4) * SCALE_20;
    }
    else
    {
        const double dScale = ldexp(1.0, -static_cast<int>(uBits) + 1);
        for (size_t i = 0; i < sizeCount; i++)
            dpDst[i] = static_cast<double>(ipSrc[i]) * dScale;
    }
}

void clVorlentaEngine::ConvertBlock(bool bMQA)
{
    double *dpConvert = static_cast<double *>(bufConvert.GetData());
    const size_t sizeCount = static_cast<size_t>(lSamplesRead);
    switch (uSampleSize)
    {
        case 1:
            aDSD[0].Convert(dpConvert, static_cast<size_t>(bufConvert.GetSize()) / sizeof(double),
                static_cast<const unsigned char *>(bufRead.GetData()), sizeCount, uSourceChannels);
            break;
        case 2:
        {
            const int16_t *ipSrc = static_cast<const int16_t *>(bufRead.GetData());
            for (size_t i = 0; i < sizeCount; i++)
                dpConvert[i] = static_cast<double>(ipSrc[i]) * SCALE_16;
            break;
        }
        case 3:
        {
            const unsigned char *ucpSrc = static_cast<const unsigned char *>(bufRead.GetData());
            for (size_t i = 0; i < sizeCount; i++)
            {
                const int32_t iSample = Packed24(ucpSrc + 3 * i);
                dpConvert[i] = bMQA ? static_cast<double>(iSample >> 4) * SCALE_20
                                    : static_cast<double>(iSample) * SCALE_24;
            }
            break;
        }
        case 4:
            if (bSourceFloat)
            {
                pDSP->Convert(dpConvert, static_cast<const float *>(bufRead.GetData()), lSamplesRead);
                RepairDamage(dpConvert, sizeCount);
            }
            else if (bMQA)
                ConvertTruncated20(dpConvert, static_cast<const int *>(bufRead.GetData()), sizeCount, uSampleBits);
            else
            {
                // A power of two: every b-bit value stays exact, so a
                // chain that asks nothing gives the source's words back.
                const int *ipSrc = static_cast<const int *>(bufRead.GetData());
                const double dScale = ldexp(1.0, 1 - static_cast<int>(std::clamp(uSampleBits, 1u, 32u)));
                for (size_t i = 0; i < sizeCount; i++)
                    dpConvert[i] = static_cast<double>(ipSrc[i]) * dScale;
            }
            break;
        case 8:
            pDSP->Convert(dpConvert, static_cast<const double *>(bufRead.GetData()), lSamplesRead);
            RepairDamage(dpConvert, sizeCount);
            break;
        default:
            break;
    }
}

std::vector<double> clVorlentaEngine::GetLockHoldTimes()
{
    clSafeMutex guard(mutexEngine);
    guard.Wait();
    std::vector<double> vecTimes;
    const long lKept = std::min(lLockHoldCount, LOCK_TIMES_KEPT);
    for (long i = lLockHoldCount - lKept; i < lLockHoldCount; i++)
        vecTimes.push_back(afLockHold[i % LOCK_TIMES_KEPT]);
    return vecTimes;
}

bool clVorlentaEngine::ChainMatches(bool bSDM)
{
    // A mode switch since the chain was built resets the format: the block
    // is dropped and the next turn rebuilds.
    return sizeBlock.load() != 0 && AEngine->GetSDM() == bSDM && bChainSDM == bSDM;
}

unsigned clVorlentaEngine::ChainChannels(unsigned uSrcChannels, unsigned uOutChannels) const
{
    return (bMatrix || !vecFold.empty()) ? uOutChannels : std::min(uSrcChannels, uOutChannels);
}

unsigned clVorlentaEngine::FrontEnd(unsigned uSrcChannels, unsigned uOutChannels, bool bMQA)
{
    ConvertBlock(bMQA);
    lFramesIn = lSamplesRead / static_cast<long>(uSrcChannels) * (bSourceSDM ? 8 : 1);
    const double *dpConvert = static_cast<const double *>(bufConvert.GetData());
    const unsigned uFed = ChainChannels(uSrcChannels, uOutChannels);
    const unsigned uChannels = DrainChannels(uFed, uOutChannels);
    unsigned uJobs1 = uFed;
    if (bMatrix)
    {
        uJobs1 = 0;
        for (unsigned p = 0; p < CHANNELS_MAX; p++)
        {
            _pipeline_t &Pipe = aPipeline[p];
            double *dpIn = static_cast<double *>(abufIn[p].GetData());
            Pipe.bActive = Pipe.iSource >= 0 && static_cast<unsigned>(Pipe.iSource) < uSrcChannels && dpIn;
            if (Pipe.bActive)
            {
                for (long j = 0; j < lFramesIn; j++)
                    dpIn[j] = dpConvert[j * uSrcChannels + static_cast<unsigned>(Pipe.iSource)];
                uJobs1 = p + 1;
            }
            else if (dpIn)
                // An inactive pipeline carries silence, not an old block.
                pDSP->Zero(dpIn, lFramesIn);
        }
        // No pipeline takes a channel of this source: nothing to play.
        if (uJobs1 == 0)
            return 0;
    }
    else if (!vecFold.empty())
    {
        // No matrix and another channel count: the downmix (or the one
        // channel of a mono source fed to every output).
        for (unsigned c = 0; c < uChannels; c++)
        {
            double *dpIn = static_cast<double *>(abufIn[c].GetData());
            const double *dpGains = vecFold.data() + static_cast<size_t>(c) * uSrcChannels;
            for (long j = 0; j < lFramesIn; j++)
            {
                const double *dpFrame = dpConvert + j * uSrcChannels;
                double dSum = 0.0;
                for (unsigned s = 0; s < uSrcChannels; s++)
                    dSum += dpGains[s] * dpFrame[s];
                dpIn[j] = dSum;
            }
        }
    }
    else
    {
        for (unsigned c = 0; c < uFed; c++)
        {
            double *dpIn = static_cast<double *>(abufIn[c].GetData());
            for (long j = 0; j < lFramesIn; j++)
                dpIn[j] = dpConvert[j * uSrcChannels + c];
        }
        // Channels an old chain played, playing out what they hold.
        for (unsigned c = uFed; c < uChannels; c++)
            pDSP->Zero(static_cast<double *>(abufIn[c].GetData()), lFramesIn);
    }

    if (bSourceSDM)
    {
        for (unsigned i = 0; i < uJobs1; i++)
            aJob[i] = {1, lFramesIn, 0, true};
        ThreadPoolSubmit(uJobs1, apJobArg);
        lFramesIn = aJob[0].lResult;
        if (lFramesIn <= 0)
            return 0;
    }
    if (bMatrix || bConvolution)
    {
        int iLast = -1;
        for (int i = 0; i < CHANNELS_MAX; i++)
        {
            aJob[i] = {2, lFramesIn, 0, false};
            if (abChannelConvolution[i])
                iLast = i;
        }
        iLast = std::min(iLast, static_cast<int>(uChannels) - 1);
        if (iLast >= 0)
            ThreadPoolSubmit(iLast + 1, apJobArg);
    }
    if (bMatrix)
    {
        for (unsigned p = 0; p < CHANNELS_MAX; p++)
            if (aPipeline[p].bActive && aPipeline[p].uMixdown == p)
                pDSP->Mul(static_cast<double *>(abufIn[p].GetData()), lFramesIn, aPipeline[p].dGain);
        for (unsigned p = 0; p < CHANNELS_MAX; p++)
        {
            const _pipeline_t &Pipe = aPipeline[p];
            if (Pipe.bActive && Pipe.uMixdown != p && Pipe.uMixdown < uOutChannels)
                pDSP->MulAcc(static_cast<double *>(abufIn[Pipe.uMixdown].GetData()),
                    static_cast<const double *>(abufIn[p].GetData()), lFramesIn, Pipe.dGain);
        }
    }
    return uChannels;
}

template <typename T>
void clVorlentaEngine::Interleave(T *pDst, clDSPAlloc *abufSrc, unsigned uChannels, unsigned uOutChannels, T tFill,
    long lFirst, long lCount)
{
    const long lEnd = lFirst + lCount;
    if (uChannels == 2 && uOutChannels == 2 && aJob[0].lResult >= lFramesOut && aJob[1].lResult >= lFramesOut)
    {
        // The common stereo block in one pass over the destination.
        const T *__restrict pLeft = static_cast<const T *>(abufSrc[0].GetData());
        const T *__restrict pRight = static_cast<const T *>(abufSrc[1].GetData());
        T *__restrict pOut = pDst - 2 * lFirst;
        long j = lFirst;
        if constexpr (sizeof(T) == 4)
            for (; j + 4 <= lEnd; j += 4)
            {
                const __m128i vL = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pLeft + j));
                const __m128i vR = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pRight + j));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(pOut + 2 * j), _mm_unpacklo_epi32(vL, vR));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(pOut + 2 * j + 4), _mm_unpackhi_epi32(vL, vR));
            }
        for (; j < lEnd; j++)
        {
            pOut[2 * j] = pLeft[j];
            pOut[2 * j + 1] = pRight[j];
        }
        return;
    }
    for (unsigned c = 0; c < uChannels; c++)
    {
        const T *pSrc = static_cast<const T *>(abufSrc[c].GetData());
        // A channel that yielded less than channel 0 (it failed) is silent
        // for the rest of the block rather than carrying stale samples.
        const long lValid = std::min(lEnd, std::max(std::min(aJob[c].lResult, lFramesOut), lFirst));
        for (long j = lFirst; j < lValid; j++)
            pDst[(j - lFirst) * uOutChannels + c] = pSrc[j];
        for (long j = lValid; j < lEnd; j++)
            pDst[(j - lFirst) * uOutChannels + c] = tFill;
    }
    for (unsigned c = uChannels; c < uOutChannels; c++)
        for (long j = 0; j < lCount; j++)
            pDst[j * uOutChannels + c] = tFill;
}

void clVorlentaEngine::ProcessBlockPCM()
{
    clSafeMutex guard(mutexEngine);
    guard.Wait();
    const auto tLocked = std::chrono::steady_clock::now();
    if (!ChainMatches(false))
        return;
    const unsigned uSrcChannels = uSourceChannels;
    const unsigned uOutChannels = OutputChannels();
    if (std::min(uSrcChannels, uOutChannels) == 0)
        return;
    // A block of what an old chain left ringing alone takes no source.
    const bool bTailOnly = Edges.lTailOnly > 0;
    const unsigned uChannels =
        bTailOnly ? DrainChannels(ChainChannels(uSrcChannels, uOutChannels), uOutChannels)
                  : FrontEnd(uSrcChannels, uOutChannels, iFilter == FILTER_POLY_SINC_MQA);
    if (uChannels == 0)
        return;

    for (unsigned c = 0; c < uChannels; c++)
        aJob[c] = {0, bTailOnly ? 0 : lFramesIn, 0, false};
    ThreadPoolStart(uChannels, apJobArg);
    try
    {
        if (!bTailOnly)
            ReadAhead();
    }
    catch (...)
    {
        // The jobs use the chain until they end, whatever happened here.
        ThreadPoolJoin();
        throw;
    }
    ThreadPoolJoin();
    AfterLimiters(uChannels);
    if (bTailOnly)
    {
        Edges.lSinceDrop += Edges.lTailOnly;
        Edges.lTailOnly = 0;
    }
    else
        AdvanceEdges(alResampled[0], aJob[0].lCount);
    lFramesOut = aJob[0].lResult;
    if (lFramesOut <= 0)
        return;

    afLockHold[lLockHoldCount++ % LOCK_TIMES_KEPT] =
        std::chrono::duration<float, std::micro>(std::chrono::steady_clock::now() - tLocked).count();
    guard.Release();
    // The channels' words and counts are this thread's until its next
    // submission: they are interleaved outside the lock, where the output
    // wants them (straight into its queue when it has one).
    const auto fnFrames = [&](int *ipDst, unsigned long ulFirst, unsigned long ulCount) {
        Interleave<int32_t>(ipDst, abufPCM, uChannels, uOutChannels, 0, static_cast<long>(ulFirst),
            static_cast<long>(ulCount));
    };
    MarkPush(static_cast<unsigned long>(lFramesOut) * uOutChannels, false);
    if (!AEngine->PushPCMFrames(static_cast<unsigned long>(lFramesOut), fnFrames,
            static_cast<int32_t *>(bufInterleave.GetData())))
    {
        MarkRefused();
        OutputRefused();
    }
}

void clVorlentaEngine::ProcessBlockSDM()
{
    clSafeMutex guard(mutexEngine);
    guard.Wait();
    const auto tLocked = std::chrono::steady_clock::now();
    if (!ChainMatches(true))
        return;
    const unsigned uSrcChannels = uSourceChannels;
    const unsigned uOutChannels = OutputChannels();
    if (std::min(uSrcChannels, uOutChannels) == 0)
        return;
    const unsigned char ucSilence = clMiniEngine::SDM_SILENCE;
    unsigned char *ucpOut;
    long lFrames;
    if (bSourceSDM && !bMatrix && !bSDMConvert)
    {
        const long lBytes = lSamplesRead / static_cast<long>(uSrcChannels);
        const unsigned char *ucpRead = static_cast<const unsigned char *>(bufRead.GetData());
        // A mono source feeds every output channel.
        const bool bSpread = uSrcChannels == 1;
        const unsigned uChannels = bSpread ? uOutChannels : std::min(uSrcChannels, uOutChannels);
        if (bDirectSDM)
        {
            ucpOut = static_cast<unsigned char *>(bufDirectSDM.GetData());
            if (uChannels < uOutChannels)
                memset(ucpOut, ucSilence, static_cast<size_t>(lBytes) * uOutChannels);
            for (unsigned c = 0; c < uChannels; c++)
            {
                const unsigned uSrc = bSpread ? 0 : c;
                if (bSpeakers)
                {
                    unsigned char *ucpChannel = static_cast<unsigned char *>(abufIn[c].GetData());
                    for (long j = 0; j < lBytes; j++)
                        ucpChannel[j] = ucpRead[j * uSrcChannels + uSrc];
                    aDelaySDM[c].Process(ucpChannel, lBytes);
                    for (long j = 0; j < lBytes; j++)
                        ucpOut[j * uOutChannels + c] = ucpChannel[j];
                }
                else
                    for (long j = 0; j < lBytes; j++)
                        ucpOut[j * uOutChannels + c] = ucpRead[j * uSrcChannels + uSrc];
            }
            AdvanceEdges(lBytes, lBytes);
            lFrames = lBytes;
        }
        else
        {
            for (unsigned c = 0; c < uChannels; c++)
            {
                const unsigned uSrc = bSpread ? 0 : c;
                unsigned char *ucpChannel = static_cast<unsigned char *>(abufIn[c].GetData());
                for (long j = 0; j < lBytes; j++)
                    ucpChannel[j] = ucpRead[j * uSrcChannels + uSrc];
            }
            lFramesIn = lBytes;
            bSDMSource = true;
            for (unsigned c = 0; c < uChannels; c++)
                aJob[c] = {0, lBytes, 0, false};
            ThreadPoolSubmit(uChannels, apJobArg);
            AdvanceEdges(lBytes, lBytes);
            lFramesOut = aJob[0].lResult;
            if (lFramesOut <= 0)
                return;
            ucpOut = static_cast<unsigned char *>(bufInterleave.GetData());
            Interleave<unsigned char>(ucpOut, abufOut, uChannels, uOutChannels, ucSilence, 0, lFramesOut);
            lFrames = lFramesOut;
        }
    }
    else
    {
        bSDMSource = false;
        const unsigned uChannels =
            FrontEnd(uSrcChannels, uOutChannels, iOversampler == clDeltaSigma::OVERSAMPLER_POLY_SINC_MQA);
        if (uChannels == 0)
            return;
        for (unsigned c = 0; c < uChannels; c++)
            aJob[c] = {0, lFramesIn, 0, false};
        ThreadPoolSubmit(uChannels, apJobArg);
        AdvanceEdges(alResampled[0], alResampled[0]);
        lFramesOut = aJob[0].lResult;
        if (lFramesOut <= 0)
            return;
        ucpOut = static_cast<unsigned char *>(bufInterleave.GetData());
        Interleave<unsigned char>(ucpOut, abufOut, uChannels, uOutChannels, ucSilence, 0, lFramesOut);
        lFrames = lFramesOut;
    }
    afLockHold[lLockHoldCount++ % LOCK_TIMES_KEPT] =
        std::chrono::duration<float, std::micro>(std::chrono::steady_clock::now() - tLocked).count();
    guard.Release();
    MarkPush(static_cast<unsigned long>(lFrames) * uOutChannels, true);
    if (!AEngine->PushSDM(ucpOut, static_cast<unsigned long>(lFrames)))
    {
        MarkRefused();
        OutputRefused();
    }
}

void clVorlentaEngine::OutputRefused()
{
    // A move refuses what is still written of the old place: it is not
    // heard, and the next turn drops the queue.
    if (AEngine->IsRefusedForMove())
        return;
    // A Stop refuses the writes while it joins this thread; only a refusal
    // while playing is the output's failure.
    const int iNow = iState.load();
    if (iNow == ENGINE_PLAYING || iNow == ENGINE_PAUSED)
        FailureCB("The output stopped taking data");
    StopReq();
}

void clVorlentaEngine::ThreadPoolFunc(long lIndex, void *pArg)
{
    _job_t *pJob = static_cast<_job_t *>(pArg);
    const unsigned uChannel = static_cast<unsigned>(lIndex);
    switch (pJob->iKind)
    {
        case 0:
            if (!bChainSDM)
                InnerLoopPCM(uChannel, &pJob->lCount, &pJob->lResult);
            else if (bSDMSource)
                InnerLoopSDM2SDM(uChannel, &pJob->lCount, &pJob->lResult);
            else
                InnerLoopMBM2SDM(uChannel, &pJob->lCount, &pJob->lResult);
            break;
        case 1:
        {
            // A converter's failure ends its channel's block, never the pool.
            long n = pJob->lCount;
            try
            {
                double *dpIn = static_cast<double *>(abufIn[uChannel].GetData());
                if (pJob->bConvert)
                {
                    if (uChannel < DSD_CONVERTERS)
                        n = aDSD[uChannel].Process(dpIn, n);
                    else
                        pDSP->Zero(dpIn, n);
                }
            }
            catch (const std::exception &x)
            {
                n = 0;
                Log(clLogFile::LOG_ERROR, clString("clVorlentaEngine::ThreadPoolFunc(): ") + x.what());
            }
            pJob->lResult = n < 0 ? 0 : n;
            break;
        }
        case 2:
            try
            {
                InnerLoopConvolution(static_cast<double *>(abufIn[uChannel].GetData()), pJob->lCount,
                    static_cast<int>(uChannel));
            }
            catch (const std::exception &x)
            {
                pDSP->Zero(static_cast<double *>(abufIn[uChannel].GetData()), pJob->lCount);
                Log(clLogFile::LOG_ERROR, clString("clVorlentaEngine::InnerLoopConvolution(): ") + x.what());
            }
            break;
        default:
            break;
    }
}

void clVorlentaEngine::InnerLoopConvolution(double *dpBuffer, long lCount, int iChannel)
{
    if (bMatrix)
    {
        if (!aPipeline[iChannel].bActive)
            return;
    }
    else if (!bConvolutionActive)
    {
        if (dConvolutionGain > 1.0)
            pDSP->Mul(dpBuffer, lCount, 1.0 / dConvolutionGain);
        return;
    }
    if (!abChannelConvolution[iChannel] || !apConvolution[iChannel])
        return;
    apConvolution[iChannel]->Put(dpBuffer, lCount);
    if (!apConvolution[iChannel]->Get(dpBuffer, lCount))
        pDSP->Zero(dpBuffer, lCount);
    if (!bMatrix && dConvolutionGain < 1.0)
        pDSP->Mul(dpBuffer, lCount, dConvolutionGain);
}

void clVorlentaEngine::FinishSDM(unsigned uChannel, long lBytes, bool bClipped, long *plResult)
{
    if (lBytes < 1)
    {
        *plResult = 0;
        return;
    }
    if (bSpeakers)
    {
        clDelayLine<unsigned char> &Delay = aDelaySDM[uChannel];
        unsigned char *ucpOut = static_cast<unsigned char *>(abufOut[uChannel].GetData());
        for (long i = 0; i < lBytes; i++)
            Delay.Process(ucpOut[i]);
    }
    *plResult = lBytes;
    if (bClipped)
        uClips.fetch_add(1);
}

void clVorlentaEngine::InnerLoopMBM2SDM(unsigned uChannel, const long *plCount, long *plResult)
{
    try
    {
        if (bSourceSDM && !bMatrix && !bSDMConvert)
            throw clXVorlentaEngine("sanity check failure: wrong place");
        bool bClipped = false;
        unsigned char *ucpOut = static_cast<unsigned char *>(abufOut[uChannel].GetData());
        double *dpIn = static_cast<double *>(abufIn[uChannel].GetData());
        const long lRoom = abufOut[uChannel].GetSize();
        // Where the chain changes, its edges, faded before the modulator.
        alResampled[uChannel] = std::max(0L, *plCount);
        const long lCount = *plCount > 0 ? ApplyEdges(Edges, uChannel, dpIn, *plCount, 0, *plCount) : *plCount;
        if (lCount <= 0 && *plCount > 0)
        {
            *plResult = 0;
            return;
        }
        const long lBytes = bPipelineSDM
            ? aModulator[uChannel].ProcessPipelined(ucpOut, lRoom, dpIn, lCount, &bClipped)
            : aModulator[uChannel].Process(ucpOut, lRoom, dpIn, lCount, &bClipped);
        FinishSDM(uChannel, lBytes, bClipped, plResult);
    }
    catch (const std::exception &x)
    {
        *plResult = 0;
        Log(clLogFile::LOG_ERROR, clString("clVorlentaEngine::InnerLoopMBM2SDM(): ") + x.what());
    }
}

void clVorlentaEngine::InnerLoopSDM2SDM(unsigned uChannel, const long *plCount, long *plResult)
{
    try
    {
        bool bClipped = false;
        unsigned char *ucpOut = static_cast<unsigned char *>(abufOut[uChannel].GetData());
        const unsigned char *ucpIn = static_cast<const unsigned char *>(abufIn[uChannel].GetData());
        const long lRoom = abufOut[uChannel].GetSize();
        // The block a switch ends the music with fades out as it is decoded.
        if (Edges.lFadeOut > 0 && Edges.lKeepAfterBlock >= 0)
            aModulator[uChannel].FadeInput(8 * (*plCount - Edges.lFadeOut), 8 * Edges.lFadeOut, true);
        const long lBytes = bPipelineSDM
            ? aModulator[uChannel].ProcessPipelined(ucpOut, lRoom, ucpIn, *plCount, &bClipped)
            : aModulator[uChannel].Process(ucpOut, lRoom, ucpIn, *plCount, &bClipped);
        FinishSDM(uChannel, lBytes, bClipped, plResult);
    }
    catch (const std::exception &x)
    {
        *plResult = 0;
        Log(clLogFile::LOG_ERROR, clString("clVorlentaEngine::InnerLoopSDM2SDM(): ") + x.what());
    }
}

long clVorlentaEngine::Resample(double *dpDst, double *dpSrc, long lCount, unsigned uChannel, bool bDeEmphasis,
    long lRoomMax)
{
    if (bDeEmphasis)
        apChannelDSP[uChannel]->FIRFilter(dpSrc, lCount);
    switch (iFilter)
    {
        case FILTER_NONE:
            pDSP->Copy(dpDst, dpSrc, lCount);
            return lCount;
        case FILTER_POLY_SINC:
        case FILTER_POLY_SINC_MP:
        case FILTER_POLY_SINC_SHORT:
        case FILTER_POLY_SINC_SHORT_MP:
        case FILTER_MINRING_FIR:
        case FILTER_POLY_SINC_HB:
        case FILTER_POLY_SINC_EXT:
        case FILTER_POLY_SINC_MQA:
        {
            const long lRoom = std::min(static_cast<long>(ceil(static_cast<double>(lCount) * dRatio)), lRoomMax);
            return apPolyphase[uChannel]->Process(dpDst, lRoom, dpSrc, lCount);
        }
        case FILTER_IIR:
        case FILTER_FIR:
        case FILTER_ASYM_FIR:
        case FILTER_MINPHASE_FIR:
        case FILTER_FFT:
        {
            // While the chain is still filling, the block is silence; what it
            // holds comes out with the next blocks.
            long lOut;
            bool bReady;
            if (iDirection > 0)
            {
                lOut = lCount * iRatio;
                apRecInterpolator[uChannel]->Put(dpSrc, lCount);
                bReady = apRecInterpolator[uChannel]->Get(dpDst, lOut);
            }
            else if (iDirection < 0)
            {
                lOut = lCount / iRatio;
                apDecimator[uChannel]->Put(dpSrc, lCount);
                bReady = apDecimator[uChannel]->Get(dpDst, lOut);
            }
            else
                return 0;
            if (!bReady)
                pDSP->Zero(dpDst, lOut);
            return lOut;
        }
        case FILTER_SINC:
        {
            const long lRoom = std::min(static_cast<long>(ceil(static_cast<double>(lCount) * dRatio)), lRoomMax);
            return aReSampler[uChannel].Process(dpDst, lRoom, dpSrc, lCount);
        }
        case FILTER_POLYNOMIAL_1:
        case FILTER_POLYNOMIAL_2:
        {
            const long lRoom = std::min(static_cast<long>(ceil(static_cast<double>(lCount) * dRatio)), lRoomMax);
            return aInterpolator[uChannel].Process(dpDst, lRoom, dpSrc, lCount);
        }
        case FILTER_CLOSED_FORM:
        case FILTER_CLOSED_FORM_FAST:
        {
            const long lOut = lCount * iRatio;
            if (!apClosedForm[uChannel]->Process(dpDst, lOut, dpSrc, lCount))
                pDSP->Zero(dpDst, lOut);
            return lOut;
        }
        default:
            return 0;
    }
}

long clVorlentaEngine::ChunkFrames(long lCount) const
{
    // Only the poly-sinc family promises the same output for a block cut
    // into pieces; the other filters see whole blocks as ever.
    const bool bPolySinc = iFilter == FILTER_POLY_SINC || iFilter == FILTER_POLY_SINC_MP ||
                           iFilter == FILTER_POLY_SINC_SHORT || iFilter == FILTER_POLY_SINC_SHORT_MP ||
                           iFilter == FILTER_MINRING_FIR || iFilter == FILTER_POLY_SINC_HB ||
                           iFilter == FILTER_POLY_SINC_EXT || iFilter == FILTER_POLY_SINC_MQA;
    // A block whose end the fade-out of a switch reaches goes whole: its
    // length must be known where the fade begins.
    if (lChunkOutputs <= 0 || !(bPolySinc || iFilter == FILTER_NONE) || dRatio <= 0.0 || Edges.lKeepAfterBlock >= 0)
        return lCount;
    const long lTarget = std::max(1L, static_cast<long>(static_cast<double>(lChunkOutputs) / std::max(dRatio, 1.0)));
    if (lTarget >= lCount)
        return lCount;
    // Pieces of one size where the block allows (the stages keep their
    // buffers when the size does not change); else the target and a rest.
    for (long lPiece = lTarget; lPiece > lTarget / 2; lPiece--)
        if (lCount % lPiece == 0)
            return lPiece;
    return lTarget;
}

bool clVorlentaEngine::LimitValues(unsigned uChannel, double *dpData, long lCount)
{
    const auto Limit = [&](double *dp, long n) {
        if (bVolumeControl)
            // The block form: it checks the count and runs the sample step
            // inline.
            return aLimiterRamp[uChannel].Process(dp, n);
        clLimiter<double> &Limiter = aLimiter[uChannel];
        bool bAny = false;
        for (long i = 0; i < n; i++)
            bAny |= Limiter.Process(dp[i]);
        return bAny;
    };
    const long lFed = alLimiterFed[uChannel];
    bool bLimited = false;
    long lDone = 0;
    // The marks in order: before a start the last track's gain, from it on
    // the set gain; at the end of the join a cut made in it released.
    for (size_t k = 0; k < sizeTrackStarts; k++)
    {
        const long lAt = alTrackStart[k] + Timing.alOffset[uChannel] - lFed;
        if (lAt < lDone || lAt >= lCount)
            continue;
        if (lAt > lDone)
            bLimited |= Limit(dpData + lDone, lAt - lDone);
        if (abJoinEnd[k] && bVolumeControl)
            aLimiterRamp[uChannel].Release();
        else if (abJoinEnd[k])
            aLimiter[uChannel].Release();
        else if (bVolumeControl)
            aLimiterRamp[uChannel].RestoreGain();
        else
            aLimiter[uChannel].RestoreGain();
        lDone = lAt;
    }
    if (lCount > lDone)
        bLimited |= Limit(dpData + lDone, lCount - lDone);
    alLimiterFed[uChannel] = lFed + lCount;
    return bLimited;
}

void clVorlentaEngine::InnerLoopPCM(unsigned uChannel, const long *plCount, long *plResult)
{
    try
    {
        // The chain runs in pieces of a block, each through every stage
        // while it is in the cache; the limiter, delay and dither carry their
        // state from piece to piece, so the words are those of whole blocks.
        double *dpOut = static_cast<double *>(abufOut[uChannel].GetData());
        double *dpIn = static_cast<double *>(abufIn[uChannel].GetData());
        int32_t *ipPCM = static_cast<int32_t *>(abufPCM[uChannel].GetData());
        const long lRoomOut = abufOut[uChannel].GetSize() / static_cast<long>(sizeof(double));
        const long lIn = *plCount;
        if (bEmphasis && lIn > 0)
            apChannelDSP[uChannel]->FIRFilter(dpIn, lIn);
        const long lPiece = lIn > 0 ? ChunkFrames(lIn) : lIn;
        bool bLimited = false;
        long lCount = 0;
        long lDone = 0;
        long lResampled = 0;
        alResampled[uChannel] = 0;
        do
        {
            const long lPieceIn = std::min(lPiece, lIn - lDone);
            double *dpPieceOut = dpOut + lCount;
            long lMade;
            if (Edges.lTailOnly > 0)
            {
                // What an old chain left ringing, ahead of the new one's music.
                const std::vector<double> &vecTail = avecCarryIn[uChannel];
                lMade = std::min(Edges.lTailOnly, lRoomOut);
                for (long i = 0; i < lMade; i++)
                {
                    const size_t sizeAt = static_cast<size_t>(Edges.lSinceDrop + i);
                    dpPieceOut[i] = sizeAt < vecTail.size() ? vecTail[sizeAt] : 0.0;
                }
            }
            else
                lMade = Resample(dpPieceOut, dpIn + lDone, lPieceIn, uChannel, false, lRoomOut - lCount);
            const long lBefore = lResampled;
            lResampled += std::max(0L, lMade);
            lDone += lPieceIn;
            // Where the chain changes, its edges: what is owed before the
            // music, after a cut, and the fades.
            long n = lMade <= 0 || Edges.lTailOnly > 0
                               ? lMade
                               : ApplyEdges(Edges, uChannel, dpPieceOut, lMade, lBefore, lPiece >= lIn ? lMade : -1);
            if (n <= 0 && lMade > 0)
                continue;
            if (n <= 0)
            {
                // Nothing came out of the block at all: the limiter's check
                // says so, as for a whole block.
                if (lCount == 0 && lDone >= lIn)
                    lCount = n;
                continue;
            }
            // A channel without a source plays only what it still holds,
            // then is silent.
            if (IsDraining(uChannel) && alLimiterFed[uChannel] + n > alDrainOwed[uChannel])
            {
                n = std::max(0L, alDrainOwed[uChannel] - alLimiterFed[uChannel]);
                if (n == 0)
                    continue;
            }
            bLimited |= LimitValues(uChannel, dpPieceOut, n);
            if (bSpeakers)
            {
                clDelayLine<double> &Delay = aDelayPCM[uChannel];
                for (long i = 0; i < n; i++)
                    Delay.Process(dpPieceOut[i]);
            }
            aDither[uChannel].ProcessMSB(ipPCM + lCount, dpPieceOut, n);
            lCount += n;
        } while (lDone < lIn);
        alResampled[uChannel] = lResampled;
        // All of the block an edge of the chain: nothing to play, no fault.
        if (lCount <= 0 && lResampled > 0)
        {
            *plResult = 0;
            return;
        }
        if (lCount <= 0)
        {
            if (bVolumeControl)
                throw std::range_error("clLimiterRamp::Process(): lCount <= 0");
            throw std::range_error("clLimiter::Process(): lCount <= 0");
        }
        if (bLimited)
        {
            const double dGain = bVolumeControl ? aLimiterRamp[uChannel].GetGain() : aLimiter[uChannel].GetGain();
            Log(clLogFile::LOG_INFO, clString("Limiting for channel ") + clString(static_cast<unsigned long>(uChannel)) +
                                         " gain " + NumberG(20.0 * log10(fabs(dGain))) + " dB");
            uClips.fetch_add(1);
        }
        *plResult = lCount;
    }
    catch (const std::exception &x)
    {
        *plResult = 0;
        Log(clLogFile::LOG_ERROR, clString("clVorlentaEngine::InnerLoopPCM(): ") + x.what());
    }
}
