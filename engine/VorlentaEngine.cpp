// The engine object: construction, configuration, the worker start-up hook
// and the destructor.
#include "engine/VorlentaEngine.h"

#include <pthread.h>
#include <xmmintrin.h>

#include <charconv>
#include <cmath>
#include <ctime>

#include "base/Environment.h"
#include "base/LogFile.h"
#include "dsp/rate/ClosedInterpolator.h"
#include "dsp/core/DSPOp.h"
#include "dsp/rate/Polyphase.h"
#include "engine/DesignAhead.h"
#include "engine/DesignCache.h"
#include "outputs/asio/ASIOMiniEngine.h"
#include "outputs/core/CoreMiniEngine.h"
#include "outputs/net/NetMiniEngine.h"

namespace
{
// The configuration's integer switches: present and non-zero.
bool ReadSwitch(clXmlElement *pElement, const char *cpName, bool bDefault)
{
    clString *pValue = nullptr;
    if (!pElement->GetAttribute(&pValue, cpName))
        return bDefault;
    return pValue->ToInt() != 0;
}
}   // namespace

clVorlentaEngine::clVorlentaEngine(clXmlElement *pConfigP)
    : iTimeMode(TIME_ELAPSED),
      iConvolutionMethod(2),
      uBaseRate(0),
      uRequestedRate(0),
      uDefaultRatePCM(44100),
      uDefaultRateSDM(2822400),
      iOffload(0),
      sizeBlock(0),
      dConvolutionGain(1.0),
      iFilter(FILTER_NONE),
      iOversampler(6),
      iDither(clDither::DITHER_TPDF),
      iModulator(6),
      iFilterSetting(FILTER_NONE),
      iOversamplerSetting(6),
      iDitherSetting(clDither::DITHER_TPDF),
      iModulatorSetting(6),
      iIntegrator(0),
      posStored{},
      pConfig(pConfigP),
      Transport(nullptr),
      bInitialized(false),
      bMatrix(false),
      bVolumeControl(true),
      bInvert(false),
      bSpeakers(false),
      bSpeakersConfigured(false),
      bConvolution(false),
      bExpandHF(false),
      bAutoFamily(false),
      bAutoSDM(false),
      bDirectSDM(true),
      bPipelineSDM(false),
      abChannelConvolution{},
      bRandom(false),
      bChainSDM(false),
      bSDMSource(false),
      bDSDDecimate(false),
      bSDMConvert(false),
      lRateIn(0),
      lRateOut(0),
      iDirection(0),
      iRatio(0),
      dRatio(0.0),
      dVolumeLimit(1.0),
      dVolume(0.0),
      bConvolutionActive(false),
      iState(ENGINE_STOPPED),
      uClips(0),
      uSequence(0),
      iRepeat(REPEAT_OFF),
      lIdleCountdown(0),
      bEmphasis(false),
      lBlocksPerRead(8),
      lBlockSamples(0),
      sizeFrame(0),
      lSamplesRead(0),
      uSampleSize(0),
      uSourceChannels(0),
      uSampleBits(0),
      bSourceSDM(false),
      bSourceFloat(false),
      lFramesIn(0),
      lFramesOut(0),
      lSilencePending(0),
      apJobArg{},
      aJob{},
      afLockHold{},
      lLockHoldCount(0),
      iLastReportState(-1),
      iLastReportSeconds(-1),
      RandomOrder(static_cast<unsigned>(time(nullptr)))
{
    Log(clLogFile::LOG_INFO, "libFernel version 17.1.0");
    GuardPlaylistEdits();
    trPlaylist.SetChangeNotice([this] { PlaylistChangedCB(); });
    pDSP = dspop_new();
    pDesignAhead = std::make_unique<clDesignAhead>();
    clPolyphaseDesign *apDesigns[] = {&designPoly, &designExt, &designHalfband, &designLanczos, &designMQA};
    for (clPolyphaseDesign *pDesign : apDesigns)
        pDesign->SetStore(pDesignAhead.get());
    for (int i = 0; i < CHANNELS_MAX; i++)
    {
        aPipeline[i] = {i, static_cast<uint32_t>(i), 1.0, false};
        aSpeaker[i] = {1.0, 0};
        apChannelDSP[i] = dspop_new();
        apJobArg[i] = &aJob[i];
        // Headroom for the modulators' own limiters; the volume replaces it
        // only when DSD sources are re-modulated.
        aModulator[i].SetGain(pow(10.0, -3.0 / 20.0));
    }
}

clVorlentaEngine::~clVorlentaEngine()
{
    ShutDown();
    try
    {
        AEngine.reset();
    }
    catch (...)
    {
    }
}

void clVorlentaEngine::ShutDown() noexcept
{
    // Each step on its own: a failing Stop must not keep the thread from
    // being joined or the output and the chain from being released. No read
    // of the source is awaited: a server that keeps one waiting does not
    // keep the player from ending.
    const clReadCut::clCutting Cutting(cutRead);
    // Nor does a network endpoint that takes nothing.
    if (AEngine)
        AEngine->Abandon();
    try
    {
        EndMoveThread();
    }
    catch (...)
    {
    }
    try
    {
        if (iState.load() != ENGINE_STOPPED || IsJoinable())
            Stop();
    }
    catch (...)
    {
    }
    try
    {
        iState.store(ENGINE_STOPPED);
        if (AEngine)
            JoinPlaybackThread();
        else
            Wait();
        ThreadPoolDestroy();
    }
    catch (...)
    {
    }
    try
    {
        if (AEngine)
            AEngine->Stop();
    }
    catch (...)
    {
    }
}

void clVorlentaEngine::Log(char cLevel, const clString &strText)
{
    gLogFile.Add(cLevel, strText.c_str());
}

clString clVorlentaEngine::NumberG(double dValue)
{
    char acText[32];
    const auto Result = std::to_chars(acText, acText + sizeof(acText) - 1, dValue, std::chars_format::general, 6);
    *Result.ptr = '\0';
    return clString(acText);
}

void clVorlentaEngine::Fail(const char *cpMethod, const char *cpDetail)
{
    XThrow<clXVorlentaEngine>("clVorlentaEngine", cpMethod, cpDetail);
}

clVorlentaEngine::Filter_e clVorlentaEngine::Filter(int iValue)
{
    return static_cast<unsigned>(iValue) <= FILTER_POLY_SINC_MQA ? static_cast<Filter_e>(iValue) : FILTER_POLY_SINC;
}

clDeltaSigma::Oversampler_e clVorlentaEngine::Oversampling(int iValue)
{
    return static_cast<unsigned>(iValue) <= clDeltaSigma::OVERSAMPLER_POLY_SINC_MQA
        ? static_cast<clDeltaSigma::Oversampler_e>(iValue)
        : clDeltaSigma::OVERSAMPLER_POLY_SINC;
}

clVorlentaEngine::clOpenedOutput clVorlentaEngine::OpenOutput(clXmlElement *pConfigP, const clString &strType)
{
    clOpenedOutput Opened;
    try
    {
        clString *pValue = nullptr;
        Opened.strType = strType;
        if (Opened.strType.IsEmpty())
            Opened.strType = pConfigP->GetAttribute(&pValue, "type") ? *pValue : clString("null");
        Log(clLogFile::LOG_INFO, clString("Audio engine: ") + Opened.strType);

        // An output that cannot open (no device, driver or endpoint) leaves
        // the engine without sound, not without the listener's sources,
        // playlist and settings: the engine is made all the same, and its
        // reason answers every Play.
        const auto OpenOutputStep = [&Opened](auto &&fnStep) {
            if (!Opened.strFailure.IsEmpty())
                return;
            try
            {
                fnStep();
            }
            catch (const std::exception &x)
            {
                Opened.strFailure = x.what();
            }
        };
        const clString &strKind = Opened.strType;
        if (strKind == "coreaudio")
        {
            clXmlElement *pChild = nullptr;
            pConfigP->GetElement(&pChild, "coreaudio");
            Opened.pOutput = std::make_unique<clCoreMiniEngine>(pChild);
        }
        else if (strKind == "asio")
        {
            clXmlElement *pChild = nullptr;
            pConfigP->GetElement(&pChild, "asio");
            Opened.pOutput = std::make_unique<clASIOMiniEngine>(pChild);
        }
        else if (strKind == "network")
        {
            clXmlElement *pChild = nullptr;
            pConfigP->GetElement(&pChild, "network");
            auto pNet = std::make_unique<clNetMiniEngine>(pChild);
            clNetMiniEngine *pNetOutput = pNet.get();
            Opened.pOutput = std::move(pNet);
            OpenOutputStep([&] {
                const unsigned uFound = pNetOutput->Disco();
                Log(clLogFile::LOG_INFO, clString("Discovered ") + clString(uFound) + " Kavrimos");
            });
        }
        else
            Opened.pOutput = std::make_unique<clMiniEngine>(nullptr);

        unsigned uChannels = 2;
        if (pConfigP->GetAttribute(&pValue, "channels"))
        {
            const unsigned long ulChannels = pValue->ToUInt();
            uChannels = ulChannels >= CHANNELS_MAX ? CHANNELS_MAX : static_cast<unsigned>(ulChannels);
        }
        OpenOutputStep([&] { Opened.pOutput->Initialize(clString(), uChannels, 0); });
        if (!Opened.strFailure.IsEmpty())
        {
            Log(clLogFile::LOG_ERROR, XPrefix("clVorlentaEngine", "Initialize") + Opened.strFailure.c_str());
            // Whatever the output opened before it failed is let go; it
            // offers no rates, so nothing asks it for one.
            try
            {
                Opened.pOutput->Uninitialize();
            }
            catch (const std::exception &x)
            {
                Log(clLogFile::LOG_ERROR, XPrefix("clVorlentaEngine", "Initialize") + x.what());
            }
            Opened.pOutput->RateList.clear();
        }
    }
    catch (const std::exception &x)
    {
        XRethrow<clXVorlentaEngine>("clVorlentaEngine", "Initialize", x);
    }
    return Opened;
}

void clVorlentaEngine::Initialize(clString &strType)
{
    // Before the output is opened: the one this engine holds keeps its device.
    if (AEngine)
        Fail("Initialize", "re-entrancy");
    clOpenedOutput Opened = OpenOutput(pConfig, strType);
    strType = Opened.strType;
    Initialize(std::move(Opened));
}

void clVorlentaEngine::Initialize(clOpenedOutput &&Opened)
{
    Guarded("Initialize", [&] {
        if (AEngine)
            throw clXVorlentaEngine("re-entrancy");
        clString *pValue = nullptr;
        if (pConfig->GetAttribute(&pValue, "cuda"))
        {
            if (pValue->ToInt() != 0)
                Log(clLogFile::LOG_INFO, "CUDA offload requested");
            clEnvironment::SetValue("DSP_USE_CUDA", pValue->c_str(), true);
            clEnvironment::Remove("CUDA_ENABLE_COREDUMP_ON_EXCEPTION");
            clEnvironment::Remove("CUDA_ENABLE_CPU_COREDUMP_ON_EXCEPTION");
            clEnvironment::Remove("CUDA_COREDUMP_FILE");
        }
        if (pConfig->GetAttribute(&pValue, "cd_drive"))
            strCDDrive = *pValue;
        if (!Opened.pOutput)
            throw clXVorlentaEngine("no output");
        AEngine = std::move(Opened.pOutput);
        strOutputFailure = Opened.strFailure;
        // An output that frames DSD in silence of its own gets the music's
        // first and last blocks too.
        trPlaylist.SetSilentDSDEdges(!AEngine->FramesDSDInSilence());

        clXmlElement *pDefaults = nullptr;
        if (pConfig->GetElement(&pDefaults, "defaults"))
        {
            if (pDefaults->GetAttribute(&pValue, "samplerate"))
                uDefaultRatePCM = static_cast<unsigned>(pValue->ToUInt());
            if (pDefaults->GetAttribute(&pValue, "bitrate"))
                uDefaultRateSDM = static_cast<unsigned>(pValue->ToUInt());
        }

        bVolumeControl = true;
        if (pConfig->GetAttribute(&pValue, "volume_limit"))
        {
            const double dLimit = pValue->ToDouble();
            Log(clLogFile::LOG_INFO, clString("Volume limit: ") + NumberG(dLimit));
            dVolumeLimit = pow(10.0, dLimit / 20.0);
            clString *pMin = nullptr;
            if (pConfig->GetAttribute(&pMin, "volume_min") && static_cast<long>(dLimit) == 0 &&
                static_cast<long>(pMin->ToDouble()) == 0)
            {
                Log(clLogFile::LOG_INFO, "Volume control disabled");
                bVolumeControl = false;
            }
        }
        else
            dVolumeLimit = 1.0;
        // A starting level at the ceiling at most; the window sends its own
        // volume right after and at every start of playback.
        SetVolume(false, true, 0.0);

        bAutoFamily = ReadSwitch(pConfig, "auto_family", false);
        Log(clLogFile::LOG_INFO, bAutoFamily ? "Automatic rate family enabled" : "Automatic rate family disabled");
        bDirectSDM = ReadSwitch(pConfig, "direct_sdm", true);
        if (pConfig->GetAttribute(&pValue, "sdm_integrator"))
        {
            const long lIntegrator = pValue->ToInt();
            iIntegrator = (lIntegrator == 1 || lIntegrator == 2) ? static_cast<int>(lIntegrator) : 0;
        }
        Log(clLogFile::LOG_INFO, bDirectSDM ? "DirectSDM enabled" : "DirectSDM disabled");
        bPipelineSDM = ReadSwitch(pConfig, "pipeline_sdm", false);
        Log(clLogFile::LOG_INFO, bPipelineSDM ? "Pipeline SDM enabled" : "Pipeline SDM disabled");

        SetSDMConversion(AEngine->GetSDM());
        Transport = nullptr;
        bInitialized = true;
        // Impulses that cannot be loaded leave the engine without
        // convolution, not without sound.
        InitProcessing();
    });
}

void clVorlentaEngine::ReInitConvolution()
{
    Guarded("ReInitConvolution", [&] {
        // The jobs use the filters only while a block producer holds the
        // lock, so they are replaced between two blocks.
        clSafeMutex guard(mutexEngine);
        guard.Wait();
        try
        {
            InitConvolution();
            SetConvolutionFailure(clString());
        }
        catch (const std::exception &x)
        {
            ClearConvolution();
            Log(clLogFile::LOG_ERROR, SetConvolutionFailure(x.what()));
            throw;
        }
        catch (...)
        {
            ClearConvolution();
            Log(clLogFile::LOG_ERROR, "Convolution disabled: the impulse responses could not be loaded");
            throw;
        }
        InitMatrix();
    });
}

void clVorlentaEngine::ThreadPoolInitThread(long lIndex)
{
    _mm_setcsr(_mm_getcsr() | 0x8000 | 0x40);
    // Named, so that a look at the process shows where its time goes.
    pthread_setname_np(pthread_self(), ("vlt-channel-" + std::to_string(lIndex)).c_str());
}
