// The processing chain for the current source and output: geometry and
// buffers, rate relation, and the stages of every output channel
// (resampler, dither, limiters, delay lines).
#include "engine/VorlentaEngine.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstring>

#include "base/LogFile.h"
#include "dsp/rate/ClosedInterpolator.h"
#include "dsp/core/DSPOp.h"
#include "dsp/rate/Factories.h"
#include "dsp/rate/Polyphase.h"
#include "engine/DesignAhead.h"
#include "outputs/MiniEngine.h"

namespace
{
constexpr unsigned long ALIGN = 64;
constexpr long CLOSED_FORM_BLOCK = 16384;
// Hand-over length of the multistage IIR and FIR chains, and the FFT block
// lengths `fft_size` may name (above 2^16 a chain of a few channels would
// take gigabytes).
constexpr long MULTISTAGE_LENGTH = 256;
constexpr long FFT_SIZE_MIN = 4;
constexpr long FFT_SIZE_MAX = 65536;
}   // namespace

void clVorlentaEngine::ResetFormat()
{
    uBaseRate.store(0);
    sizeBlock.store(0);
    sizeFrame.store(0);
    lSilencePending.store(0);
    lIdleCountdown.store(0);
}

unsigned clVorlentaEngine::OutputChannels() const
{
    return std::min<unsigned>(AEngine->GetChannels(), CHANNELS_MAX);
}

void clVorlentaEngine::Init()
{
    if (!Transport)
        Fail("Init", "Transport == NULL");
    if (!AEngine)
        Fail("Init", "AEngine == NULL");
    if (uBaseRate.load() == 0)
        Fail("Init", "uBaseRate == 0");
    if (AEngine->GetSampleRate() == 0)
        Fail("Init", "AEngine rate == 0");

    bEmphasis = false;
    // A chain that played until now (none after a reset of the format), whose
    // output stages may carry on into the new one.
    const bool bFollowsChain = sizeBlock.load() != 0 && bChainSDM == AEngine->GetSDM();
    // Before the source's format and the routing change.
    uChainChannelsBefore = bFollowsChain && !bChainSDM ? ChainChannels(uSourceChannels, OutputChannels()) : 0;
    bChainFlushed = false;
    {
        const clTransportTurn Turn(*this, TURN_PLAIN);
        const bool bSDMSourceNow = Transport->IsSDM();
        const size_t sizeSample = Transport->GetSampleSize();
        if (bSDMSourceNow ? sizeSample != 1 : (sizeSample != 2 && sizeSample != 3 && sizeSample != 4 && sizeSample != 8))
            Fail("Init", (std::string("unsupported sample size ") + std::to_string(sizeSample)).c_str());
        if (Transport->GetChannels() == 0)
            Fail("Init", "source without channels");
        // A block read ahead is raw source data: it stays good through a
        // rebuild for another output rate or mode, not for another format.
        if (uSampleSize != sizeSample || uSourceChannels != Transport->GetChannels() ||
            uSampleBits != Transport->GetSampleBits() || bSourceSDM != bSDMSourceNow ||
            bSourceFloat != Transport->IsFloat() || sizeBlockBuilt != Transport->GetBlockSize())
            uChainBuilds++;
        sizeBlockBuilt = Transport->GetBlockSize();
        uSampleSize = static_cast<unsigned>(sizeSample);
        uSourceChannels = Transport->GetChannels();
        uSampleBits = Transport->GetSampleBits();
        bSourceSDM = bSDMSourceNow;
        bSourceFloat = Transport->IsFloat();
        sizeBlock.store(Transport->GetBlockSize());
        // A DSD source counts bytes of every channel; PCM, samples.
        const double dBytesPerFrame =
            static_cast<double>(Transport->GetTransportRate()) / 8.0 / static_cast<double>(uBaseRate.load());
        dSourceSamplesPerFrame = static_cast<double>(uSourceChannels) * (bSourceSDM ? dBytesPerFrame : 1.0);
    }
    if (sizeBlock.load() == 0)
        Fail("Init", "sizeBlock == 0");
    lBlocksPerRead = BlocksPerRead(sizeBlock.load(), uSourceChannels, bSourceSDM);
    MeasureDecimator();
    lBlockSamples = static_cast<long>(sizeBlock.load() / uSampleSize);
    if (bSourceSDM)
        lBlockSamples *= 8;
    sizeFrame.store(static_cast<size_t>(lBlockSamples) / uSourceChannels);
    Log(clLogFile::LOG_INFO, clString("Block size: ") + clString(static_cast<long>(sizeBlock.load())) +
                                 " (sample: " + clString(static_cast<long>(uSampleSize)) + ")");

    bufRead.SetSize(static_cast<long>(sizeBlock.load()) * lBlocksPerRead, ALIGN);
    bufReadAhead.SetSize(bufRead.GetSize(), ALIGN);
    bufConvert.SetSize(static_cast<long>(sizeof(double)) * lBlockSamples * lBlocksPerRead, ALIGN);
    bChainSDM = AEngine->GetSDM();
    vecFold = FoldDownGains(uSourceChannels, OutputChannels());
    if (!vecFold.empty())
        Log(clLogFile::LOG_INFO, clString("No channel matrix: ") + GetChannelRouting(uSourceChannels));
    if (bChainSDM)
    {
        // The direct road takes any layout of up to 32 output channels.
        bufDirectSDM.SetSize(static_cast<long>(sizeBlock.load()) * CHANNELS_MAX * lBlocksPerRead, ALIGN);
        InitSDM(bFollowsChain);
    }
    else
    {
        bufDirectSDM.SetSize(0, ALIGN);
        InitPCM(bFollowsChain);
    }
}

void clVorlentaEngine::RateRelation()
{
    const unsigned uOutRate = AEngine->GetSampleRate();
    const unsigned uInRate = uBaseRate.load();
    lRateIn = uInRate;
    lRateOut = uOutRate;
    dRatio = static_cast<double>(uOutRate) / static_cast<double>(uInRate);
    if (uOutRate == uInRate)
    {
        iDirection = 0;
        iRatio = 1;
    }
    else if (dRatio > 1.0)
    {
        iDirection = 1;
        iRatio = uOutRate % uInRate == 0 ? static_cast<int>(uOutRate / uInRate) : 0;
    }
    else
    {
        iDirection = -1;
        iRatio = uInRate % uOutRate == 0 ? static_cast<int>(uInRate / uOutRate) : 0;
    }
}

void clVorlentaEngine::InitPCM(bool bFollowsChain)
{
    lFramesIn = lBlockSamples * lBlocksPerRead;
    RateRelation();
    if (iDirection == 0)
        lFramesOut = lFramesIn;
    else if (iRatio != 0)
        lFramesOut = iDirection > 0 ? lFramesIn * iRatio : lFramesIn / iRatio;
    else
        lFramesOut = static_cast<long>(ceil(static_cast<double>(lFramesIn) * dRatio));
    Log(clLogFile::LOG_INFO, clString("Playback engine ratio: ") + NumberG(dRatio));

    // Nothing of a DSD chain stays behind: the modulators' oversamplers and
    // workers are released.
    for (clVorlentaDeltaSigma &Modulator : aModulator)
    {
        Modulator.Uninitialize();
        Modulator.ThreadPoolDestroy();
    }
    InitResamplers();
    // Where the output plays on in its format (another source's rate, width
    // or channels between tracks), the limiters, delay lines and dithers
    // carry on: what they hold of the old chain's music joins the new one. A
    // dither chosen anew is made anew, which holds no music.
    const stStagesKey Key{lRateOut, OutputChannels(), false};
    const stDitherKey KeyDither{iDither, AEngine->GetBits()};
    const bool bCarryOn = bFollowsChain && AEngine->IsRunning() && Key == keyStages;
    if (!bCarryOn || !(KeyDither == keyDither))
        InitDither();
    if (!bCarryOn)
    {
        InitSpeakers(false);
        InitLimiters();
    }
    bStagesCarried = bCarryOn;
    keyStages = Key;
    keyDither = KeyDither;

    // Only the channels the output has get buffers: the jobs touch no
    // other slot, and at high output rates the unused slots would cost tens
    // of megabytes.
    const unsigned uChannels = OutputChannels();
    for (unsigned c = 0; c < CHANNELS_MAX; c++)
    {
        const bool bUsed = c < uChannels;
        abufIn[c].SetSize(bUsed ? static_cast<long>(sizeof(double)) * lFramesIn : 0, ALIGN);
        abufOut[c].SetSize(bUsed ? static_cast<long>(sizeof(double)) * lFramesOut : 0, ALIGN);
        abufPCM[c].SetSize(bUsed ? static_cast<long>(sizeof(int32_t)) * lFramesOut : 0, ALIGN);
    }
    bufInterleave.SetSize(static_cast<long>(uChannels) * static_cast<long>(sizeof(int32_t)) * lFramesOut, ALIGN);
    bufInterleave.Zero();
    InitProcessing();
    MeasureResampler();
}

void clVorlentaEngine::InitSDM(bool bFollowsChain)
{
    keyDither = stDitherKey{};
    bStagesCarried = false;
    dResamplerDelay = dResamplerTail = 0.0;
    lFramesIn = lBlockSamples * lBlocksPerRead;
    RateRelation();
    // Nothing of a PCM chain stays behind.
    for (int c = 0; c < CHANNELS_MAX; c++)
    {
        apPolyphase[c].reset();
        apClosedForm[c].reset();
        abufPCM[c].SetSize(0, ALIGN);
    }
    keyDesign = stDesignKey{};
    InitModulators();
    const unsigned uChannels = OutputChannels();
    // Room for the most a block can give; the DSD-to-DSD road hands the
    // jobs bytes, an eighth of lFramesIn at most.
    lFramesOut = uChannels > 0 ? aModulator[0].GetOutputSize(lFramesIn) : 0;
    Log(clLogFile::LOG_INFO, clString("Playback engine ratio: ") + NumberG(dRatio));
    // Where the output plays on at its rate, the speaker delays carry on:
    // what they hold of the old chain's DSD joins the new one.
    const stStagesKey Key{lRateOut, uChannels, true};
    if (!(bFollowsChain && AEngine->IsRunning() && Key == keyStages))
    {
        InitSpeakers(true);
        InitLimiters();
    }
    keyStages = Key;
    for (unsigned c = 0; c < CHANNELS_MAX; c++)
    {
        const bool bUsed = c < uChannels;
        abufIn[c].SetSize(bUsed ? static_cast<long>(sizeof(double)) * lFramesIn : 0, ALIGN);
        abufOut[c].SetSize(bUsed ? lFramesOut : 0, ALIGN);
    }
    bufInterleave.SetSize(static_cast<long>(uChannels) * lFramesOut, ALIGN);
    memset(bufInterleave.GetData(), clMiniEngine::SDM_SILENCE, static_cast<size_t>(bufInterleave.GetSize()));
    InitProcessing();
}

void clVorlentaEngine::InitModulators()
{
    iOffload &= ~1;
    static const char *const acpOversamplers[] = {"Oversampling: poly", "Oversampling: min phase poly",
        "Oversampling: short poly", "Oversampling: short min phase poly", "Oversampling: minimum ringing FIR",
        "Oversampling: halfband", "Oversampling: poly (light)", "Oversampling: min phase poly (light)",
        "Oversampling: short poly (light)", "Oversampling: short min phase poly (light)",
        "Oversampling: halfband (light)", "Oversampling: extended poly", "Oversampling: closed form (normal)",
        "Oversampling: closed form (fast)", "Oversampling: poly (MQA)"};
    static const char *const acpModulators[] = {"Modulator: fifth order 1-bit", "Modulator: fifth order 1-bit (2)",
        "Modulator: seventh order 1-bit", "Modulator: fifth order 1-bit 256+fs",
        "Modulator: seventh order 1-bit 256+fs", "Modulator: adaptive fifth order 1-bit",
        "Modulator: adaptive seventh order 1-bit"};
    static const char *const acpIntegrators[] = {"Integrator: IIR", "Integrator: FIR", "Integrator: CIC"};
    const bool bOs = iOversampler >= 0 && iOversampler <= clDeltaSigma::OVERSAMPLER_POLY_SINC_MQA;
    const bool bMod = iModulator >= 0 && iModulator <= clDeltaSigma::MODULATOR_ASDM7;
    const bool bInteg = iIntegrator >= 0 && iIntegrator <= clDeltaSigma::INTEGRATOR_CIC;
    Log(clLogFile::LOG_INFO, bOs ? acpOversamplers[iOversampler] : "Oversampling: default");
    Log(clLogFile::LOG_INFO, bMod ? acpModulators[iModulator] : "Modulator: default");
    Log(clLogFile::LOG_INFO, bInteg ? acpIntegrators[iIntegrator] : "Integrator: default");
    // A DSD source re-modulated at its own rate takes the 1-bit input; one
    // converted through PCM takes the chosen oversampler.
    const clDeltaSigma::Oversampler_e eOs = (bSourceSDM && !bSDMConvert)
        ? clDeltaSigma::OVERSAMPLER_DSD_SOURCE
        : static_cast<clDeltaSigma::Oversampler_e>(bOs ? iOversampler : 0);
    const clDeltaSigma::Modulator_e eMod = static_cast<clDeltaSigma::Modulator_e>(bMod ? iModulator : 0);
    const clDeltaSigma::Integrator_e eInteg = static_cast<clDeltaSigma::Integrator_e>(bInteg ? iIntegrator : 0);
    const unsigned uChannels = OutputChannels();
    for (unsigned c = 0; c < uChannels; c++)
    {
        aModulator[c].Initialize(static_cast<long>(uBaseRate.load()), static_cast<long>(AEngine->GetSampleRate()), eOs,
            eMod, eInteg, c == 0 ? nullptr : &aModulator[0]);
        if (c == 0 && aModulator[0].IsOffload())
            iOffload |= 1;
        aModulator[c].SetConvolutionFilter(nullptr);
    }
    // Channels the output no longer has keep nothing.
    for (unsigned c = uChannels; c < CHANNELS_MAX; c++)
    {
        aModulator[c].Uninitialize();
        aModulator[c].ThreadPoolDestroy();
    }
}

void clVorlentaEngine::InitResamplers()
{
    // The synchronisation has checked the pair already; a filter that cannot
    // serve it is refused here too rather than run on a stage that produces
    // nothing, and the user's choice stays as it was.
    if (!CanFilterConvert(iFilter, static_cast<unsigned>(lRateIn), static_cast<unsigned>(lRateOut)))
        Fail("InitResamplers", (std::string("Requested filter not possible with this rate combination ") +
                                   std::to_string(lRateIn) + "/" + std::to_string(lRateOut))
                                   .c_str());
    for (int c = 0; c < CHANNELS_MAX; c++)
    {
        apPolyphase[c].reset();
        apClosedForm[c].reset();
    }
    iOffload &= ~1;

    const unsigned uChannels = OutputChannels();
    // A rebuild for the filter and rate pair the design object already holds
    // keeps the design: the long prototypes (minimum phase above all) take
    // far longer than the rest of the chain, and every restart and track
    // change of the same pair would wait for them again.
    clPolyphaseDesign *pDesign = DesignOf(iFilter);
    if (pDesign)
    {
        // The log lines of filters 6 to 18 that have a design.
        static const char *const acpLines[] = {"Filter: poly sinc", "Filter: min phase poly sinc",
            "Filter: short poly sinc", "Filter: min phase short poly sinc", nullptr, nullptr, nullptr,
            "Filter: minimum ringing FIR", "Filter: halfband poly sinc", "Filter: extended poly sinc", nullptr,
            nullptr, "Filter: poly sinc for MQA content"};
        Log(clLogFile::LOG_INFO, acpLines[iFilter - FILTER_POLY_SINC]);
        const stDesignKey Key{pDesign, iFilter, lRateIn, lRateOut};
        if (!(keyDesign == Key))
        {
            keyDesign = stDesignKey{};
            // Whatever was prepared may be taken now: the next request of
            // that pair is made anew.
            keyPrepared = stDesignKey{};
            InitializeDesign(*pDesign, iFilter, lRateIn, lRateOut);
            keyDesign = Key;
        }
    }
    switch (iFilter)
    {
        case FILTER_CLOSED_FORM:
        case FILTER_CLOSED_FORM_FAST:
        {
            const bool bNormal = iFilter == FILTER_CLOSED_FORM;
            Log(clLogFile::LOG_INFO, bNormal ? "Filter: closed form (normal)" : "Filter: closed form (fast)");
            for (unsigned c = 0; c < uChannels; c++)
            {
                apClosedForm[c] = closed_interpolator_new();
                apClosedForm[c]->Initialize(lRateOut / lRateIn, CLOSED_FORM_BLOCK, bNormal);
                // Every request of the jobs is served from here on.
                apClosedForm[c]->Prime();
                if (apClosedForm[c]->IsOffload())
                    iOffload |= 1;
            }
            break;
        }
        case FILTER_IIR:
        case FILTER_FIR:
        case FILTER_ASYM_FIR:
        case FILTER_MINPHASE_FIR:
        case FILTER_FFT:
            InitMultistage(uChannels);
            break;
        case FILTER_SINC:
            Log(clLogFile::LOG_INFO, "Filter: sinc");
            for (unsigned c = 0; c < uChannels; c++)
            {
                aReSampler[c].Initialize(dRatio);
                aReSampler[c].Reset();
            }
            break;
        case FILTER_POLYNOMIAL_1:
        case FILTER_POLYNOMIAL_2:
        {
            const bool bFirst = iFilter == FILTER_POLYNOMIAL_1;
            Log(clLogFile::LOG_INFO, bFirst ? "Filter: polynomial 1" : "Filter: polynomial 2");
            const clInterpolator::Type_e eCurve = bFirst ? clInterpolator::INTERP_COSINE : clInterpolator::INTERP_HERMITE;
            for (unsigned c = 0; c < uChannels; c++)
            {
                aInterpolator[c].Initialize(eCurve, dRatio);
                aInterpolator[c].Reset();
            }
            break;
        }
        default:
            break;
    }
    if (pDesign)
    {
        // Channel 0 lays the table out; the others share it.
        for (unsigned c = 0; c < uChannels; c++)
        {
            apPolyphase[c] = polyphase_new();
            if (c == 0)
            {
                // Long designs at integer ratios run as transform frames,
                // which cost less per output at one frame of latency.
                apPolyphase[0]->SetFastConvolution(true);
                apPolyphase[0]->Initialize(*pDesign);
                if (apPolyphase[0]->IsOffload())
                    iOffload |= 1;
                if (apPolyphase[0]->IsFastConvolution())
                    Log(clLogFile::LOG_INFO, clString("Poly-sinc in transform frames, latency ") +
                                                 clString(apPolyphase[0]->GetDelay() - pDesign->GetPhaseLength()) +
                                                 " samples");
            }
            else
                *apPolyphase[c] = *apPolyphase[0];
            apPolyphase[c]->Reset();
        }
    }
}

void clVorlentaEngine::MeasureResampler()
{
    dResamplerDelay = dResamplerTail = 0.0;
    if (iFilter == FILTER_NONE || OutputChannels() == 0 || lFramesIn <= 0)
        return;
    // A unit step, in the blocks the jobs hand over: the music leaves where
    // the response crosses one half, which a symmetric filter crosses half an
    // input sample ahead of its delay; it rings until the response stays at
    // one.
    constexpr long PROBE_INPUTS_MAX = 1L << 18;
    constexpr double SETTLED = 1e-6;
    constexpr long SETTLED_FOR = 16384;
    std::vector<double> vecIn(static_cast<size_t>(lFramesIn), 1.0);
    std::vector<double> vecOut(static_cast<size_t>(lFramesOut) + 16, 0.0);
    double dCross = -1.0, dLast = 0.0;
    long lDone = 0, lLastOff = 0;
    for (long lFed = 0; lFed < PROBE_INPUTS_MAX; lFed += lFramesIn)
    {
        const long n = Resample(vecOut.data(), vecIn.data(), lFramesIn, 0, false, static_cast<long>(vecOut.size()));
        for (long i = 0; i < n; i++)
        {
            const double y = vecOut[static_cast<size_t>(i)];
            if (dCross < 0.0 && y >= 0.5)
                dCross = static_cast<double>(lDone + i - 1) + (0.5 - dLast) / (y - dLast);
            if (fabs(y - 1.0) > SETTLED)
                lLastOff = lDone + i;
            dLast = y;
        }
        lDone += std::max(0L, n);
        if (dCross >= 0.0 && lDone - lLastOff > std::max(SETTLED_FOR, lLastOff))
            break;
    }
    ResetResampler(0);
    if (dCross < 0.0)
        return;
    dResamplerDelay = std::max(0.0, dCross + 0.5 * dRatio);
    dResamplerTail = std::max(0.0, static_cast<double>(lLastOff + 1) - dCross);
    Log(clLogFile::LOG_INFO, clString("Resampler delay: ") + NumberG(dResamplerDelay) + " samples");
}

void clVorlentaEngine::MeasureDecimator()
{
    dDecimatorDelay = dDecimatorTail = 0.0;
    if (!bSourceSDM)
        return;
    // A step at the 1-bit rate from silence (ones and zeros in turn) to a
    // level, through channel 0's converter; then every converter starts from
    // silence, as a chain set up anew does.
    constexpr long PROBE_BITS = 1L << 16;
    constexpr double SETTLED = 1e-6;
    std::vector<double> vecProbe(static_cast<size_t>(PROBE_BITS));
    for (long i = 0; i < PROBE_BITS; i++)
        vecProbe[static_cast<size_t>(i)] = i >= PROBE_BITS / 2 ? 1.0 : ((i & 1) ? 1.0 : -1.0);
    long n = 0;
    try
    {
        n = aDSD[0].Process(vecProbe.data(), PROBE_BITS);
    }
    catch (const std::exception &x)
    {
        Log(clLogFile::LOG_WARNING, clString("clVorlentaEngine::MeasureDecimator(): ") + x.what());
    }
    for (clDSD &Converter : aDSD)
        Converter.Reset();
    if (n < 2)
        return;
    const double dPerBit = static_cast<double>(n) / static_cast<double>(PROBE_BITS);
    const double dLevel = vecProbe[static_cast<size_t>(n - 1)];
    if (fabs(dLevel) < SETTLED)
        return;
    double dCross = -1.0, dLast = 0.0;
    long lLastOff = 0;
    for (long i = 0; i < n; i++)
    {
        const double y = vecProbe[static_cast<size_t>(i)] / dLevel;
        if (dCross < 0.0 && i > 0 && y >= 0.5)
            dCross = static_cast<double>(i - 1) + (0.5 - dLast) / (y - dLast);
        if (fabs(y - 1.0) > SETTLED)
            lLastOff = i;
        dLast = y;
    }
    if (dCross < 0.0)
        return;
    dDecimatorDelay = std::max(0.0, dCross - static_cast<double>(PROBE_BITS / 2) * dPerBit + 0.5 * dPerBit);
    dDecimatorTail = std::max(0.0, static_cast<double>(lLastOff + 1) - dCross);
}

void clVorlentaEngine::ResetResampler(unsigned uChannel)
{
    switch (iFilter)
    {
        case FILTER_IIR:
        case FILTER_FIR:
        case FILTER_ASYM_FIR:
        case FILTER_MINPHASE_FIR:
        case FILTER_FFT:
            if (iDirection > 0 && apRecInterpolator[uChannel])
                apRecInterpolator[uChannel]->Reset();
            else if (iDirection < 0 && apDecimator[uChannel])
                apDecimator[uChannel]->Reset();
            break;
        case FILTER_SINC:
            aReSampler[uChannel].Reset();
            break;
        case FILTER_POLYNOMIAL_1:
        case FILTER_POLYNOMIAL_2:
            aInterpolator[uChannel].Reset();
            break;
        case FILTER_CLOSED_FORM:
        case FILTER_CLOSED_FORM_FAST:
            if (apClosedForm[uChannel])
            {
                apClosedForm[uChannel]->Reset();
                apClosedForm[uChannel]->Prime();
            }
            break;
        default:
            if (apPolyphase[uChannel])
                apPolyphase[uChannel]->Reset();
            break;
    }
}

clPolyphaseDesign *clVorlentaEngine::DesignOf(int iFilterP)
{
    switch (iFilterP)
    {
        case FILTER_POLY_SINC:
        case FILTER_POLY_SINC_MP:
        case FILTER_POLY_SINC_SHORT:
        case FILTER_POLY_SINC_SHORT_MP:
            return &designPoly;
        case FILTER_MINRING_FIR:
            return &designLanczos;
        case FILTER_POLY_SINC_HB:
            return &designHalfband;
        case FILTER_POLY_SINC_EXT:
            return &designExt;
        case FILTER_POLY_SINC_MQA:
            return &designMQA;
        default:
            return nullptr;
    }
}

std::unique_ptr<clPolyphaseDesign> clVorlentaEngine::NewDesign(int iFilterP)
{
    switch (iFilterP)
    {
        case FILTER_MINRING_FIR:
            return std::make_unique<clPolyphaseLanczos>();
        case FILTER_POLY_SINC_HB:
            return std::make_unique<clPolyphaseHalfband>();
        case FILTER_POLY_SINC_EXT:
            return std::make_unique<clPolyphaseExt>();
        case FILTER_POLY_SINC_MQA:
            return std::make_unique<clPolyphaseMQA>();
        default:
            return std::make_unique<clPolyphaseDesign>();
    }
}

void clVorlentaEngine::InitializeDesign(clPolyphaseDesign &Design, int iFilterP, long lIn, long lOut)
{
    // The object is of the class DesignOf and NewDesign give for the filter.
    switch (iFilterP)
    {
        case FILTER_MINRING_FIR:
            static_cast<clPolyphaseLanczos &>(Design).Initialize(lIn, lOut, static_cast<uint16_t>(23));
            break;
        case FILTER_POLY_SINC_HB:
            static_cast<clPolyphaseHalfband &>(Design).Initialize(lIn, lOut, 7.0);
            break;
        case FILTER_POLY_SINC_EXT:
            static_cast<clPolyphaseExt &>(Design).Initialize(lIn, lOut);
            break;
        case FILTER_POLY_SINC_MQA:
            static_cast<clPolyphaseMQA &>(Design).Initialize(lIn, lOut);
            break;
        default:
        {
            const int iVariant = iFilterP - FILTER_POLY_SINC;
            Design.Initialize(lIn, lOut, iVariant >= 2, (iVariant & 1) != 0);
            break;
        }
    }
}

void clVorlentaEngine::PrepareNextDesign()
{
    // A preparation that cannot be made is no fault: Play designs then.
    try
    {
        PrepareNextDesignNow();
    }
    catch (const std::exception &x)
    {
        Log(clLogFile::LOG_WARNING, clString("clVorlentaEngine::PrepareNextDesign(): ") + x.what());
    }
}

void clVorlentaEngine::PrepareNextDesignNow()
{
    if (!bInitialized || !AEngine || iState.load() != ENGINE_STOPPED || IsJoinable())
        return;
    const int iFilterNow = iFilterSetting.load();
    clPolyphaseDesign *pDesign = DesignOf(iFilterNow);
    if (!pDesign)
        return;
    const unsigned uBase = GetSourceRate();
    const unsigned uOut = PredictOutputRate(uBase, iFilterNow);
    if (uOut == 0 || !CanFilterConvert(iFilterNow, uBase, uOut))
        return;
    const stDesignKey Key{pDesign, iFilterNow, static_cast<long>(uBase), static_cast<long>(uOut)};
    {
        clSafeMutex guard(mutexEngine);
        guard.Wait();
        // Held by the chain, or asked for already (one setting after the
        // other often names the same pair).
        if (keyDesign == Key || keyPrepared == Key)
            return;
        keyPrepared = Key;
    }
    pDesignAhead->Prepare([iFilterNow, uBase, uOut](clDesignStore *pStore) {
        std::unique_ptr<clPolyphaseDesign> pNew = NewDesign(iFilterNow);
        pNew->SetStore(pStore);
        InitializeDesign(*pNew, iFilterNow, uBase, uOut);
        return pNew;
    });
}

long clVorlentaEngine::FFTSize(clString &strText)
{
    clString *pValue = nullptr;
    if (!pConfig || !pConfig->GetAttribute(&pValue, "fft_size"))
        Fail("InitResamplers", "fft_size not set");
    strText = *pValue;
    const long lSize = pValue->ToInt();
    // The FFT stages need a power-of-two block whose quarter, the hand-over
    // between stages, is at least one sample.
    if (lSize < FFT_SIZE_MIN || lSize > FFT_SIZE_MAX || (lSize & (lSize - 1)) != 0)
        Fail("InitResamplers", (std::string("fft_size must be a power of two from 4 to 65536: ") +
                                   pValue->c_str()).c_str());
    return lSize;
}

void clVorlentaEngine::InitMultistage(unsigned uChannels)
{
    long lLength = MULTISTAGE_LENGTH;
    double dParam = 0.0;
    clRecStage_e eKind = REC_STAGE_IIR;
    switch (iFilter)
    {
        case FILTER_IIR:
            Log(clLogFile::LOG_INFO, "Filter: IIR");
            break;
        case FILTER_FIR:
            Log(clLogFile::LOG_INFO, "Filter: FIR");
            eKind = REC_STAGE_FIR;
            break;
        case FILTER_ASYM_FIR:
            Log(clLogFile::LOG_INFO, "Filter: AsymFIR");
            eKind = REC_STAGE_FIR_MINPHASE;
            dParam = 0.8;
            break;
        case FILTER_MINPHASE_FIR:
            Log(clLogFile::LOG_INFO, "Filter: MinPhaseFIR");
            eKind = REC_STAGE_FIR_MINPHASE;
            break;
        default:
        {
            // Validated before the log line names it.
            clString strSize;
            lLength = FFTSize(strSize);
            Log(clLogFile::LOG_INFO, clString("Filter: FFT (") + strSize + ")");
            eKind = REC_STAGE_FFT;
            break;
        }
    }
    if (iDirection == 0)
        return;
    long lFrameDelay = 0;
    for (unsigned c = 0; c < uChannels; c++)
    {
        bool bReady;
        bool bOffload;
        if (iDirection > 0)
        {
            if (!apRecInterpolator[c])
                apRecInterpolator[c] = std::make_unique<clRecInterpolator>();
            // FIR and FFT stages run as transform frames where they cost less.
            apRecInterpolator[c]->SetFastConvolution(true);
            bReady = apRecInterpolator[c]->Initialize(iRatio, lLength, nullptr, eKind, 0.0, dParam);
            apRecInterpolator[c]->Reset();
            bOffload = apRecInterpolator[c]->IsOffload();
            lFrameDelay = apRecInterpolator[c]->GetFrameDelay();
        }
        else
        {
            if (!apDecimator[c])
                apDecimator[c] = std::make_unique<clRecDecimator>();
            apDecimator[c]->SetFastConvolution(true);
            bReady = apDecimator[c]->Initialize(iRatio, lLength, nullptr, eKind, 0.0, dParam);
            apDecimator[c]->Reset();
            bOffload = apDecimator[c]->IsOffload();
            lFrameDelay = apDecimator[c]->GetFrameDelay();
        }
        // The rate rule has admitted the ratio; a chain that still cannot be
        // built would only ever hand out silence.
        if (!bReady)
            Fail("InitResamplers", (std::string("multistage filter cannot be set up for ") + std::to_string(lRateIn) +
                                       "/" + std::to_string(lRateOut)).c_str());
        if (bOffload)
            iOffload |= 1;
    }
    if (lFrameDelay > 0)
        Log(clLogFile::LOG_INFO, clString(eKind == REC_STAGE_FFT ? "FFT" : "FIR") +
                                     " stages in transform frames, latency " + clString(lFrameDelay) + " samples");
}

void clVorlentaEngine::InitDither()
{
    const int iType = (iDither >= clDither::DITHER_NONE && iDither <= clDither::DITHER_GAUSS1) ? iDither
                                                                                            : clDither::DITHER_TPDF;
    const clDither::Type_e eType = static_cast<clDither::Type_e>(iType);
    const unsigned uBits = AEngine->GetBits();
    const uint32_t uSeed = static_cast<uint32_t>(time(nullptr));
    const unsigned uChannels = OutputChannels();
    for (unsigned c = 0; c < uChannels; c++)
        aDither[c].Initialize(eType, static_cast<long>(uBits), uSeed + c);
    Log(clLogFile::LOG_INFO, clString("Dither: ") + clDither::TypeLogName(eType) + " for " + clString(uBits) + "-bit");
}

void clVorlentaEngine::InitLimiters()
{
    const unsigned uChannels = OutputChannels();
    for (unsigned c = 0; c < uChannels; c++)
    {
        aLimiter[c].SetSize(LIMITER_LOOKAHEAD);
        aLimiter[c].Reset();
        aLimiterRamp[c].SetSize(LIMITER_LOOKAHEAD);
        // From gain 0: every rebuild fades the output in.
        aLimiterRamp[c].Reset(0.0);
        aDelayPCM[c].Reset(0.0);
        aDelaySDM[c].Reset(0xAA);
    }
    // The engine lock is held by the synchronisation that runs this.
    SetVolume(bInvert, false, dVolume);
}
