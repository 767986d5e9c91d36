// Processing settings, output mode and the rate rules that tell which output
// rates a filter can reach from the current source.
#include "engine/VorlentaEngine.h"

#include "base/LogFile.h"
#include "engine/DesignAhead.h"
#include "engine/DesignCache.h"
#include "dsp/rate/ClosedInterpolator.h"
#include "dsp/rate/RecMultiRate.h"
#include "outputs/MiniEngine.h"

void clVorlentaEngine::SetSampleRate(unsigned uRate)
{
    if (!bInitialized || !AEngine)
        return;
    Guarded("SetSampleRate", [&] {
        uRequestedRate.store(uRate);
        if (uRate == 0)
            Log(clLogFile::LOG_INFO, "Automatic output rate switching enabled");
        else
        {
            Log(clLogFile::LOG_INFO, clString("Requested output rate: ") + clString(uRate));
            clSafeMutex guard(mutexEngine);
            guard.Wait();
            // While the playback thread runs the output is its own, and it
            // may be sending a block: the thread sets the rate at its next
            // turn. Until then the rate asked for is the one reported.
            if (iState.load() != ENGINE_STOPPED || IsJoinable())
                uRateWanted.store(uRate);
            else
            {
                uRateWanted.store(0);
                SetOutputRate(uRate);
            }
        }
        PrepareNextDesign();
    });
}

void clVorlentaEngine::SetOutputRate(unsigned uRate)
{
    AEngine->SetSampleRate(uRate);
    uOutputRate.store(AEngine->GetSampleRate());
}

void clVorlentaEngine::ApplyWantedRate()
{
    unsigned uWanted = uRateWanted.load();
    if (uWanted == 0)
        return;
    try
    {
        SetOutputRate(uWanted);
    }
    catch (const std::exception &x)
    {
        // Told as the window's own call would have been; the music goes on.
        NoticeCB(clString("clVorlentaEngine::SetSampleRate(): ") + x.what());
    }
    // A rate asked for meanwhile stays for the next turn.
    uRateWanted.compare_exchange_strong(uWanted, 0);
}

unsigned clVorlentaEngine::GetSampleRate()
{
    if (!AEngine)
        Fail("GetSampleRate", "AEngine == NULL");
    // No lock and no call into an output that the playback thread owns:
    // the window asks on every display turn.
    if (const unsigned uWanted = uRateWanted.load())
        return uWanted;
    if (iState.load() != ENGINE_STOPPED || IsJoinable())
        return uOutputRate.load();
    return AEngine->GetSampleRate();
}

void clVorlentaEngine::SetFilter(int iFilterP)
{
    iFilterSetting.store(iFilterP);
    Log(clLogFile::LOG_INFO, clString("Set filter: ") + clString(iFilterP));
    PrepareNextDesign();
}

void clVorlentaEngine::SetOversampling(int iOversamplerP)
{
    iOversamplerSetting.store(iOversamplerP);
    Log(clLogFile::LOG_INFO, clString("Set oversampling: ") + clString(iOversamplerP));
}

void clVorlentaEngine::SetDither(int iDitherP)
{
    iDitherSetting.store(iDitherP);
    Log(clLogFile::LOG_INFO, clString("Set dither: ") + clString(iDitherP));
}

void clVorlentaEngine::SetModulator(int iModulatorP)
{
    iModulatorSetting.store(iModulatorP);
    Log(clLogFile::LOG_INFO, clString("Set modulator: ") + clString(iModulatorP));
}

void clVorlentaEngine::SetConvolution(int iMethod)
{
    if (iMethod != 0 && iMethod != 1)
        Fail("SetConvolution", "unknown convolution value");
    iConvolutionMethod = iMethod == 0 ? 1 : 2;
    Log(clLogFile::LOG_INFO, clString("Set convolution: ") + clString(iMethod));
}

bool clVorlentaEngine::SetAutoSDM(bool bAuto)
{
    if (!AEngine)
        Fail("SetAutoSDM", "AEngine == NULL");
    if (!AEngine->CanSDM())
        return false;
    bAutoSDM = bAuto;
    Log(clLogFile::LOG_INFO, bAuto ? "AutoSDM enabled" : "AutoSDM disabled");
    return bAuto;
}

bool clVorlentaEngine::SetSDM(bool bSDM)
{
    if (!AEngine)
        Fail("SetSDM", "AEngine == NULL");
    return Guarded("SetSDM", [&] {
        // An output whose device lists DSD that cannot be sent to it says
        // why, and the music goes on as it was.
        if (bSDM && !AEngine->CanSDM())
            if (const clString strWhy = AEngine->GetSDMRefusal(); !strWhy.IsEmpty())
                throw clXVorlentaEngine(strWhy.c_str());
        if (iState.load() == ENGINE_STOPPED)
            JoinFinishedThread();
        clSafeMutex guard(mutexEngine);
        guard.Wait();
        if (iState.load() == ENGINE_STOPPED && !IsJoinable())
        {
            iModeWanted.store(-1);
            return SetSDMLocked(bSDM);
        }
        // While the playback thread runs the output is its own, and it may
        // be sending a block: the thread switches after its next block, which
        // fades out, and plays on in the mode from where that block ended.
        // Until then the mode asked for is the one reported.
        iModeWanted.store(bSDM ? 1 : 0);
        AskSounding();
        Log(clLogFile::LOG_INFO, bSDM ? "Audio engine SDM mode requested" : "Audio engine PCM mode requested");
        return AEngine->CanSDM() ? bSDM : AEngine->GetSDM();
    });
}

void clVorlentaEngine::ApplyWantedModeLocked(bool bStopOutput)
{
    const int iWanted = iModeWanted.exchange(-1);
    if (iWanted < 0)
        return;
    const bool bWanted = iWanted == 1;
    if (bStopOutput && AEngine->GetSDM() != bWanted)
        AEngine->Stop();
    SetSDMLocked(bWanted);
}

bool clVorlentaEngine::SetSDMLocked(bool bSDM)
{
    ResetFormat();
    const bool bMode = AEngine->SetSDM(bSDM);
    SetSDMConversion(bMode);
    uBaseRate.store(GetSourceRate());
    Log(clLogFile::LOG_INFO, bMode ? "Audio engine SDM mode enabled" : "Audio engine PCM mode enabled");
    return bMode;
}

void clVorlentaEngine::SetSDMConversion(bool bSDMOutput)
{
    if (bSDMOutput)
    {
        clDSD::Filter_e eFilter;
        switch (iIntegrator)
        {
            case clDeltaSigma::INTEGRATOR_FIR:
                Log(clLogFile::LOG_INFO, "IntegratorM: FIR");
                eFilter = clDSD::FILT_WEC;
                break;
            case clDeltaSigma::INTEGRATOR_CIC:
                Log(clLogFile::LOG_INFO, "IntegratorM: CIC");
                eFilter = clDSD::FILT_CIC;
                break;
            default:
                Log(clLogFile::LOG_INFO, "IntegratorM: IIR");
                eFilter = clDSD::FILT_STANDARD;
                break;
        }
        for (clDSD &Converter : aDSD)
            Converter.Initialize(clDSD::CONV_NONE, eFilter, true, false);
        bDSDDecimate = false;
        return;
    }
    clXmlElement *pTransportConfig = nullptr;
    clString *pConv = nullptr, *pFilt = nullptr, *pGain = nullptr;
    if (!pConfig || !pConfig->GetElement(&pTransportConfig, "transport") ||
        !pTransportConfig->GetAttribute(&pConv, "pdm_conv") || !pTransportConfig->GetAttribute(&pFilt, "pdm_filt") ||
        !pTransportConfig->GetAttribute(&pGain, "dsd_6db"))
    {
        // Without parameters the converters keep theirs, but they must
        // decimate for PCM output whatever they did before.
        if (!bDSDDecimate)
        {
            for (clDSD &Converter : aDSD)
                Converter.Initialize(clDSD::CONV_TRADITIONAL, clDSD::FILT_STANDARD, false, true);
            bDSDDecimate = true;
        }
        return;
    }
    const long lConv = pConv->ToInt();
    const long lFilt = pFilt->ToInt();
    const int iConv = (lConv >= 0 && lConv <= clDSD::CONV_NONE) ? static_cast<int>(lConv) : 0;
    const int iFilt = (lFilt >= 0 && lFilt <= clDSD::FILT_WEC) ? static_cast<int>(lFilt) : 0;
    const bool b6dB = pGain->ToInt() != 0;
    for (clDSD &Converter : aDSD)
        Converter.Initialize(static_cast<clDSD::Conversion_e>(iConv), static_cast<clDSD::Filter_e>(iFilt), b6dB, true);
    bDSDDecimate = iConv != clDSD::CONV_NONE;
    Log(clLogFile::LOG_INFO,
        clString("SDM conversion parameters (") + clString(iConv) + ", " + clString(iFilt) + ")");
    Log(clLogFile::LOG_INFO, clString("DSD 6 dB gain ") + (b6dB ? "enabled" : "disabled"));
}

bool clVorlentaEngine::NeedsSDMConversion(unsigned uOutRate)
{
    return Transport && Transport->IsSDM() && AEngine->GetSDM() && !IsDirectSDM() &&
           uOutRate != Transport->GetTransportRate();
}

bool clVorlentaEngine::IsDirectSDM()
{
    return Transport && Transport->IsSDM() && bDirectSDM && AEngine->CanSDM();
}

bool clVorlentaEngine::GetSDM()
{
    if (!AEngine)
        Fail("GetSDM", "AEngine == NULL");
    // No lock: the window asks on every display turn and must not wait for
    // a chain rebuild. The jobs never ask the output; they follow the mode
    // the chain was built for (bChainSDM), which changes only under the lock.
    const int iWanted = iModeWanted.load();
    if (iWanted >= 0 && AEngine->CanSDM())
        return iWanted == 1;
    return AEngine->GetSDM();
}

bool clVorlentaEngine::FullSDM()
{
    if (!Transport)
        Fail("FullSDM", "Transport == NULL");
    if (!AEngine)
        Fail("FullSDM", "AEngine == NULL");
    return Transport->IsSDM() && AEngine->GetSDM() && !bMatrix;
}

clString clVorlentaEngine::GetTransportURI()
{
    return Transport ? strURI : clString();
}

void clVorlentaEngine::SetTimeMode(int iMode)
{
    iTimeMode = iMode;
}

void clVorlentaEngine::SetTimeModeWrapped(int iMode)
{
    iTimeMode = iMode % 3;
}

void clVorlentaEngine::SetRepeat(int iMode)
{
    iRepeat = iMode;
}

void clVorlentaEngine::SetRandom(bool bRandomP)
{
    bRandom = bRandomP;
}

unsigned clVorlentaEngine::GetBaseRate()
{
    return uBaseRate.load();
}

int clVorlentaEngine::GetOffload()
{
    return iOffload.load();
}

bool clVorlentaEngine::IsConvolutionReady()
{
    return bConvolution;
}

void clVorlentaEngine::SetDesignCacheDir(const clString &strDir)
{
    // Designs run under the engine lock, so none is using the old cache.
    clSafeMutex guard(mutexEngine);
    guard.Wait();
    std::unique_ptr<clDesignCache> pCache;
    if (!strDir.IsEmpty())
        pCache = std::make_unique<clDesignCache>(strDir.c_str());
    pDesignAhead->SetDisk(pCache.get());
    pDesignCache = std::move(pCache);
    Log(clLogFile::LOG_INFO, clString("Design cache: ") + (strDir.IsEmpty() ? clString("none") : strDir));
}

unsigned clVorlentaEngine::GetSourceRate()
{
    if (!Transport)
        return 0;
    const unsigned uRate = Transport->GetTransportRate();
    return (Transport->IsSDM() && bDSDDecimate) ? uRate / 16 : uRate;
}

bool clVorlentaEngine::CanFilterConvert(int iFilterP, unsigned uInRate, unsigned uOutRate)
{
    if (uInRate == 0 || uOutRate == 0)
        return false;
    const long lIn = uInRate;
    const long lOut = uOutRate;
    switch (iFilterP)
    {
        case FILTER_NONE:
            return lIn == lOut;
        case FILTER_POLY_SINC:
        case FILTER_POLY_SINC_MP:
        case FILTER_POLY_SINC_SHORT:
        case FILTER_POLY_SINC_SHORT_MP:
        case FILTER_POLY_SINC_HB:
            return clPolyphaseDesign::CanConvert(lIn, lOut);
        case FILTER_MINRING_FIR:
            return clPolyphaseLanczos::CanConvert(lIn, lOut);
        case FILTER_POLY_SINC_EXT:
            return clPolyphaseExt::CanConvert(lIn, lOut);
        case FILTER_POLY_SINC_MQA:
            return clPolyphaseMQA::CanConvert(lIn, lOut);
        case FILTER_CLOSED_FORM:
        case FILTER_CLOSED_FORM_FAST:
            return lOut % lIn == 0 && lOut != lIn && clClosedInterpolator::IsValidFactor(lOut / lIn);
        case FILTER_IIR:
        case FILTER_FIR:
        case FILTER_ASYM_FIR:
        case FILTER_MINPHASE_FIR:
        case FILTER_FFT:
            // Whole even ratios up or down that the chains of 3x and 2x
            // stages make exactly.
            if (lOut > lIn && lOut % lIn == 0)
                return clRecInterpolator::IsValidRatio(lOut / lIn);
            if (lIn > lOut && lIn % lOut == 0)
                return clRecDecimator::IsValidRatio(lIn / lOut);
            return false;
        case FILTER_SINC:
            return lIn != lOut;
        case FILTER_POLYNOMIAL_1:
        case FILTER_POLYNOMIAL_2:
            return lOut % lIn == 0 && lOut / lIn >= 2;
        default:
            // The internal fallback builds no stage: no rate pair is possible.
            return false;
    }
}

bool clVorlentaEngine::IsRateSupportedPCM(unsigned uOutRate, int iFilterP)
{
    uBaseRate.store(GetSourceRate());
    if (!Transport)
        return false;
    return CanFilterConvert(iFilterP, uBaseRate.load(), uOutRate);
}

bool clVorlentaEngine::IsRateSupportedSDM(unsigned uOutRate, int iOversamplerP, int iModulatorP)
{
    uBaseRate.store(GetSourceRate());
    const unsigned uBase = uBaseRate.load();
    if (!Transport || uBase == 0 || uOutRate == 0 || uOutRate < 2000000)
        return false;
    const bool bSourceDSD = Transport->IsSDM();
    if (bDirectSDM && bSourceDSD)
        return uOutRate == uBase || uOutRate == Transport->GetTransportRate();
    if (iOversamplerP < 0 || iOversamplerP > clDeltaSigma::OVERSAMPLER_POLY_SINC_MQA || iModulatorP < 0 ||
        iModulatorP > clDeltaSigma::MODULATOR_ASDM7)
        return false;
    unsigned uFrom = uBase;
    if (bSourceDSD)
    {
        // Its own rate is re-modulated bit for bit; any other goes through
        // PCM at a 16th of the source rate.
        const unsigned uSourceRate = Transport->GetTransportRate();
        if (uOutRate == uSourceRate)
            return true;
        uFrom = uSourceRate / 16;
    }
    if (uOutRate == uFrom)
        return true;
    return aModulator[0].CanConvert(uFrom, uOutRate, static_cast<clDeltaSigma::Oversampler_e>(iOversamplerP),
        static_cast<clDeltaSigma::Modulator_e>(iModulatorP));
}

bool clVorlentaEngine::Conv(bool bOn)
{
    return Guarded("Conv", [&] {
        const bool bEnable = bOn && bConvolution;
        Log(clLogFile::LOG_USER, bEnable ? "Convolution enabled" : "Convolution disabled");
        clSafeMutex guard(mutexEngine);
        guard.Wait();
        for (int c = 0; c < CHANNELS_MAX; c++)
        {
            aModulator[c].SetConvolutionFilter(bEnable ? apConvolution[c].get() : nullptr);
            if (!bEnable && apConvolution[c])
                apConvolution[c]->Reset();
        }
        bConvolutionActive = bEnable;
        return bConvolutionActive;
    });
}

bool clVorlentaEngine::IsModeSDM()
{
    if (!bInitialized)
        Fail("IsModeSDM", "not initialized");
    clSafeMutex guard(mutexEngine);
    guard.Wait();
    if (!Transport)
        Fail("IsModeSDM", "Transport == NULL");
    if (!AEngine)
        Fail("IsModeSDM", "AEngine == NULL");
    return Transport->IsSDM() && AEngine->CanSDM();
}

void clVorlentaEngine::AutoSwitchMode()
{
    if (!bInitialized || !AEngine || !Transport || !AEngine->CanSDM())
        return;
    const bool bSource = Transport->IsSDM();
    if (AEngine->GetSDM() == bSource)
        return;
    AEngine->Stop();
    // The caller (the format synchronisation) holds the engine lock.
    const bool bMode = SetSDMLocked(bSource);
    Log(clLogFile::LOG_INFO, bMode ? "Auto-switch to SDM mode" : "Auto-switch to PCM mode");
}

clString clVorlentaEngine::GetOutputStall()
{
    if (!AEngine || iState.load() != ENGINE_PLAYING)
        return clString();
    return AEngine->GetStall();
}

std::vector<int> clVorlentaEngine::GetOutputRates()
{
    return Guarded("GetOutputRates", [&] {
        clSafeMutex guard(mutexEngine);
        guard.Wait();
        return AEngine ? AEngine->RateList : std::vector<int>();
    });
}
