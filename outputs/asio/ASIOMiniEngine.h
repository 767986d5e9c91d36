// clASIOMiniEngine: the output of engine type "asio", playing through an ASIO
// driver loaded at run time. Set-up (driver list, driver, rates, formats,
// mode) is in ASIOMiniEngine.cpp; the running half (Start, Stop, the driver's
// callbacks and the buffer switch) in ASIOStreaming.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "outputs/MiniEngine.h"
#include "platform/asio/Asio.h"
#include "platform/asio/AsioLibWrapper.h"

// The driver callbacks; they serve the output in gASIOMiniEngine and let no
// exception out.
void ASIOME_buffer_switch(long lIndex, ASIOBool bProcessNow);
ASIOTime *ASIOME_buffer_switch_timeinfo(ASIOTime *pParams, long lIndex, ASIOBool bProcessNow);
void ASIOME_samplerate_change(ASIOSampleRate dRate);
long ASIOME_message(long lSelector, long lValue, void *pMessage, double *pdOpt);

class clASIOMiniEngine;
// The output that the driver's callbacks serve: set before the buffers are
// created, cleared before they are disposed and when that output goes.
extern std::atomic<clASIOMiniEngine *> gASIOMiniEngine;

class clASIOMiniEngine : public clMiniEngine
{
public:
    static constexpr int CHANNEL_MAP_SIZE = 8;

    clASIOMiniEngine();
    explicit clASIOMiniEngine(clXmlElement *pSettingsP);
    ~clASIOMiniEngine() override;

    void DeviceLookup() override;
    void Initialize(const clString &strDeviceP, unsigned int uChannelsP, int iPeriodP) override;
    void Reinitialize() override;
    void Uninitialize() override;
    void DiscoverFormats() override;
    bool IsResetPending() override;
    bool CanPCM() override;
    bool CanSDM() override;
    bool SetSDM(bool bSDMP) override;
    void SetSampleRate(unsigned int uRateP) override;
    void Start() override;
    void Stop() override;
    // A listener's stop or move fades out, as on a local device.
    void Halt() override;
    bool FadeForMove() override { return AskFadeForMove(); }
    void DropForMove() override;
    void AwaitFadeForMove() override;
    // Its device side pulls from the queue: the words are made there.
    bool PushPCMFrames(unsigned long ulFrames, const FrameWriter &fnFrames, int *piScratch) override
    {
        return PushPCMQueued(ulFrames, fnFrames, piScratch);
    }
    virtual void LogError(const char *cpWhere, const char *cpWhat);
    // Opens the driver's own settings window (from the GUI thread, which
    // alone loads and releases the driver). False when the driver has none;
    // throws without an initialised driver or when the driver refuses.
    bool ControlPanel();

    void InitAudioBase(const clString &strDeviceP);
    long DiscoverRates();
    void LogSampleType(ASIOSampleType lType);

    void StartAudioClient();
    void StopAudioClient();
    ASIOTime *BufferSwitch(ASIOTime *pParams, long lIndex, ASIOBool bProcessNow);
    void SampleRateChanged(double dRate);
    long AsioMessage(long lSelector, long lValue);
    static void ConvertSamples(void *pDst, const int *piSrc, unsigned long ulCount, long lType);
    void ConvertBits(void *pDst, const unsigned char *ucpSrc, unsigned long ulCount, long lType);
    static long _ToPowerOfTwo(long n);
    // The buffer size for streaming from the driver's figures and the
    // period time (frames, or DSD units as the driver counts them).
    long ChooseBufferSize(long lMin, long lMax, long lPreferred, long lGranularity);

    bool bBuffersCreated;
    bool bStarted;
    std::atomic<bool> bResetPending;
    bool bOutputReady;
    bool bUseMap;
    bool bCanPCM;
    bool bCanSDM;
    int32_t iPdmDiv;
    int64_t lPeriodTime;
    long lInputChannels;
    long lOutputChannels;
    long lBufferSize;
    long lInputLatency;
    long lOutputLatency;
    int32_t iDriverCount;
    uint64_t uSamplePosition;
    int64_t lTimebaseNumer;
    int64_t lTimebaseDenom;
    int32_t iChannelMap[CHANNEL_MAP_SIZE];
    uint8_t ucBitReverse[256];
    std::unique_ptr<AsioDriverRecord[]> pDriverRecords;
    IASIO *pDriver;
    std::unique_ptr<ASIOBufferInfo[]> pBufferInfos;
    std::unique_ptr<ASIOChannelInfo[]> pChannelInfos;
    ASIOCallbacks Callbacks;
    ASIOTime TimeInfoIn;
    ASIOTime TimeInfoOut;
    std::atomic<int32_t> iLastPull;
    int64_t lChannelOffset;
    clAlignedAlloc PullBuffer;
    clAlignedAlloc ChannelBuffer;

private:
    // Releases the driver object and this output's reference on its library.
    void ReleaseDriver();
    // The rate the driver runs at for a stream rate: the DoP carrier in DoP
    // mode, else the rate itself.
    unsigned int DriverRate(unsigned int uStreamRate) const;
    bool IsDoP() const { return bSDM && iPackSDM == 1; }
    bool IsNativeSDM() const { return bSDM && iPackSDM != 1; }
    // pChannelInfos and ChannelNames from the driver's output channels.
    void ReadOutputChannels(const char *cpError, const char *cpLogPrefix, bool bLogType);
    // The active queue holds at least one whole period for the driver.
    bool QueuedWholePeriods();
    // Set while Halt stops: the queue is not waited for.
    bool bHalting = false;

    // This output holds one reference on the loaded driver library.
    bool bLibHeld;
    // The driver answered init: it may be started.
    bool bDriverReady;
    // Per engine channel below 8: the map entry lies within the driver's
    // outputs (checked at every start).
    bool bMapValid[CHANNEL_MAP_SIZE];
};
