// One block through the PCM chain: conversion to double precision, one job
// per channel on the worker pool (resampler, limiter, speaker delay,
// dither), interleaving and the write to the output.
#include "engine/VorlentaEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "base/LogFile.h"
#include "dsp/rate/ClosedInterpolator.h"
#include "dsp/core/DSPOp.h"
#include "dsp/rate/Polyphase.h"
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
}   // namespace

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

void clVorlentaEngine::ConvertBlock()
{
    double *dpConvert = static_cast<double *>(bufConvert.GetData());
    const size_t sizeCount = static_cast<size_t>(lSamplesRead);
    const bool bMQA = iFilter == FILTER_POLY_SINC_MQA;
    switch (uSampleSize)
    {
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
                pDSP->Convert(dpConvert, static_cast<const float *>(bufRead.GetData()), lSamplesRead);
            else if (bMQA)
                ConvertTruncated20(dpConvert, static_cast<const int *>(bufRead.GetData()), sizeCount, uSampleBits);
            else
                pDSP->ConvertBits(dpConvert, static_cast<const int *>(bufRead.GetData()), lSamplesRead,
                    static_cast<int>(uSampleBits));
            break;
        case 8:
            pDSP->Convert(dpConvert, static_cast<const double *>(bufRead.GetData()), lSamplesRead);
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

void clVorlentaEngine::ProcessBlockPCM()
{
    clSafeMutex guard(mutexEngine);
    guard.Wait();
    const auto tLocked = std::chrono::steady_clock::now();
    const unsigned uSrcChannels = uSourceChannels;
    const unsigned uOutChannels = OutputChannels();
    const unsigned uChannels = std::min(uSrcChannels, uOutChannels);
    if (uChannels == 0)
        return;

    ConvertBlock();
    lFramesIn = lSamplesRead / static_cast<long>(uSrcChannels);
    const double *dpConvert = static_cast<const double *>(bufConvert.GetData());
    for (unsigned c = 0; c < uChannels; c++)
    {
        double *dpIn = static_cast<double *>(abufIn[c].GetData());
        for (long j = 0; j < lFramesIn; j++)
            dpIn[j] = dpConvert[j * uSrcChannels + c];
    }

    for (unsigned c = 0; c < uChannels; c++)
        aJob[c] = {0, lFramesIn, 0, false};
    ThreadPoolSubmit(uChannels, apJobArg);
    lFramesOut = aJob[0].lResult;
    if (lFramesOut <= 0)
        return;

    int32_t *ipInterleave = static_cast<int32_t *>(bufInterleave.GetData());
    if (uChannels < uOutChannels)
        bufInterleave.Zero();
    for (unsigned c = 0; c < uChannels; c++)
    {
        const int32_t *ipPCM = static_cast<const int32_t *>(abufPCM[c].GetData());
        // A channel that yielded less than channel 0 (it failed) is silent
        // for the rest of the block rather than carrying stale samples.
        const long lValid = std::min(lFramesOut, std::max(aJob[c].lResult, 0L));
        for (long j = 0; j < lValid; j++)
            ipInterleave[j * uOutChannels + c] = ipPCM[j];
        for (long j = lValid; j < lFramesOut; j++)
            ipInterleave[j * uOutChannels + c] = 0;
    }
    afLockHold[lLockHoldCount++ % LOCK_TIMES_KEPT] =
        std::chrono::duration<float, std::micro>(std::chrono::steady_clock::now() - tLocked).count();
    guard.Release();
    if (!AEngine->PushPCM(ipInterleave, static_cast<unsigned long>(lFramesOut)))
    {
        // A Stop stops the output first; only a refusal while playing is
        // the output's failure.
        const int iNow = iState.load();
        if (iNow == ENGINE_PLAYING || iNow == ENGINE_PAUSED)
            FailureCB("The output stopped taking data");
        StopReq();
    }
}

void clVorlentaEngine::ThreadPoolFunc(long lIndex, void *pArg)
{
    _job_t *pJob = static_cast<_job_t *>(pArg);
    if (pJob->iKind == 0)
        InnerLoopPCM(static_cast<unsigned>(lIndex), &pJob->lCount, &pJob->lResult);
}

long clVorlentaEngine::Resample(double *dpDst, double *dpSrc, long lCount, unsigned uChannel, bool bDeEmphasis)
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
            const long lRoom = static_cast<long>(ceil(static_cast<double>(lCount) * dRatio));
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
            const long lRoom = static_cast<long>(ceil(static_cast<double>(lCount) * dRatio));
            return aReSampler[uChannel].Process(dpDst, lRoom, dpSrc, lCount);
        }
        case FILTER_POLYNOMIAL_1:
        case FILTER_POLYNOMIAL_2:
        {
            const long lRoom = static_cast<long>(ceil(static_cast<double>(lCount) * dRatio));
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

void clVorlentaEngine::InnerLoopPCM(unsigned uChannel, const long *plCount, long *plResult)
{
    try
    {
        double *dpOut = static_cast<double *>(abufOut[uChannel].GetData());
        const long lCount =
            Resample(dpOut, static_cast<double *>(abufIn[uChannel].GetData()), *plCount, uChannel, bEmphasis);
        bool bLimited = false;
        double dGain;
        if (bVolumeControl)
        {
            // The block form: it checks the count and runs the sample step
            // inline.
            bLimited = aLimiterRamp[uChannel].Process(dpOut, lCount);
            dGain = aLimiterRamp[uChannel].GetGain();
        }
        else
        {
            clLimiter<double> &Limiter = aLimiter[uChannel];
            if (lCount <= 0)
                throw std::range_error("clLimiter::Process(): lCount <= 0");
            for (long i = 0; i < lCount; i++)
                bLimited |= Limiter.Process(dpOut[i]);
            dGain = Limiter.GetGain();
        }
        if (bLimited)
        {
            Log(clLogFile::LOG_INFO, clString("Limiting for channel ") + clString(static_cast<unsigned long>(uChannel)) +
                                         " gain " + NumberG(20.0 * log10(fabs(dGain))) + " dB");
            uClips.fetch_add(1);
        }
        if (bSpeakers)
        {
            clDelayLine<double> &Delay = aDelayPCM[uChannel];
            for (long i = 0; i < lCount; i++)
                Delay.Process(dpOut[i]);
        }
        aDither[uChannel].ProcessMSB(static_cast<int32_t *>(abufPCM[uChannel].GetData()), dpOut, lCount);
        *plResult = lCount;
    }
    catch (const std::exception &x)
    {
        *plResult = 0;
        Log(clLogFile::LOG_ERROR, clString("clVorlentaEngine::InnerLoopPCM(): ") + x.what());
    }
}
