// clCoreMiniEngine: the output of engine type "coreaudio", playing through one
// device of the audio hardware layer. Discovery and device state are in
// CoreMiniEngine.cpp, the running half (Start, Stop, the IOProc) in
// CoreStreaming.cpp.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "outputs/MiniEngine.h"
#include "outputs/core/HandedPeriods.h"
#include "platform/coreaudio/CoreAudio.h"

// The IOProc handed to the device, with the output as client data; it lets
// no exception out.
OSStatus AudioProcessCB(AudioObjectID inDevice, const AudioTimeStamp *inNow, const AudioBufferList *inInputData,
    const AudioTimeStamp *inInputTime, AudioBufferList *outOutputData, const AudioTimeStamp *inOutputTime,
    void *inClientData);

class clCoreMiniEngine : public clMiniEngine
{
public:
    // Without settings: for listing devices only.
    clCoreMiniEngine();
    explicit clCoreMiniEngine(clXmlElement *pSettingsP);
    ~clCoreMiniEngine() override;

    void DeviceLookup() override;
    void Initialize(const clString &strDeviceP, unsigned int uChannelsP, int iPeriodP) override;
    void Uninitialize() override;
    bool SetSDM(bool bSDMP) override;
    unsigned int GetBits() override;
    void Start() override;
    void Stop() override;
    void Halt() override;
    bool FadeForMove() override;
    void DropForMove() override;
    // Taken counts the items the device has played: what it was handed,
    // less what it holds ahead of its output.
    void GetQueueCounts(bool bSDMQueue, uint64_t &ullWritten, uint64_t &ullTaken) override;
    // What the device holds past its output and can no longer give back.
    uint64_t GetHeldForGood(bool bSDMQueue) override;
    void AwaitFadeForMove() override;
    clString GetLoss() override;
    // The layer's notices, then the output's own, a line each.
    clString GetNotice() override;
    // A write refused because the device went away says so (throws).
    bool PushPCM(const int *piSamples, unsigned long ulFrames) override
    {
        return Pushed(clMiniEngine::PushPCM(piSamples, ulFrames), "PushPCM");
    }
    bool PushSDM(const unsigned char *ucpBytes, unsigned long ulFrames) override
    {
        return Pushed(clMiniEngine::PushSDM(ucpBytes, ulFrames), "PushSDM");
    }
    // Its device side pulls from the queue: the words are made there.
    bool PushPCMFrames(unsigned long ulFrames, const FrameWriter &fnFrames, int *piScratch) override
    {
        return Pushed(PushPCMQueued(ulFrames, fnFrames, piScratch), "PushPCMFrames");
    }
    // One device period: pulls, converts and places the samples of every
    // engine channel into the device's buffers. 0, or 1 on a buffer list it
    // cannot serve. May throw; only AudioProcessCB calls it.
    virtual OSStatus AudioProcess(AudioObjectID uDevice, const AudioTimeStamp *pNow, AudioBufferList *pOutput,
        const AudioTimeStamp *pOutputTime);

    void GetDeviceInfo(AudioObjectID uId);
    void SaveDevState();
    void RestoreDevState();
    static clString FormatToString(const AudioStreamRangedDescription &format);
    // count words into count device samples of ulWidth bytes as the format
    // flags say; false, with nothing written, for a combination not served.
    static bool ConvertSamples(void *pDst, const int *piSrc, unsigned long ulCount, unsigned long ulWidth,
        unsigned int uFlags);

    // --- discovery --------------------------------------------------------
    AudioObjectID uDeviceId;
    clString strDevName;
    unsigned int uChannelOffset;
    unsigned int uOutputStreams;
    std::vector<AudioStreamRangedDescription> VirtualFormatList;
    std::vector<AudioStreamRangedDescription> PhysicalFormatList;
    std::map<unsigned int, _format_t> FormatMap;
    bool bIntegerMode;
    bool bNonMixableMode;
    bool bStateSaved;
    double dSavedRate;
    AudioStreamBasicDescription SavedVirtualFormat;
    AudioStreamBasicDescription SavedPhysicalFormat;

    // --- streaming --------------------------------------------------------
    const AudioStreamRangedDescription *pVirtualFormat;
    const AudioStreamRangedDescription *pPhysicalFormat;
    AudioDeviceIOProcID IOProcId;
    // Start runs on the playback thread while the engine's Stop may stop the
    // output from the window's thread at the same moment (to wake a blocked
    // writer): the device's start and stop take turns. Recursive, as Start
    // first stops what an earlier start left.
    std::recursive_mutex mutexDevice;
    unsigned long sizeFrames;
    // Written by the device thread, polled by Stop.
    std::atomic<int> iPullStatus;
    // Periods the device has taken: a drain waits while it still takes.
    std::atomic<unsigned long> ulPulls{0};
    clAlignedAlloc PullBuffer;
    clAlignedAlloc ChannelBuffer;
    clAlignedAlloc ConvertBuffer;
    // Set on the device's thread when the device went away while it played.
    std::atomic<bool> bDeviceLost;
protected:
    // The device asked to give back what it has not played.
    void GiveBackHeld() override;
    bool FindDeviceByName(AudioObjectID &uId, const clString &strName);
    // The device whose layer identifier (an ALSA PCM name) is strUID; one
    // that was not listed before is added to the list and map.
    bool FindDeviceByUID(AudioObjectID &uId, const clString &strUID);
    void AddFormat(const AudioStreamRangedDescription &format);
    void FillFormatList();
    bool HasPhysicalBits(unsigned int uBits);
    static clString StringFromCF(CFStringRef s);

private:
    // Which of the saved values were read, so that only those are put back.
    bool bRateSaved;
    bool bVirtualSaved;
    bool bPhysicalSaved;
    // What Start has done, so that a failed Start and Stop undo only that.
    bool bDeviceStarted;
    // Set while Halt stops: the queue is not waited for.
    bool bHalting = false;

    // Discovery steps of Initialize.
    void ReadNominalRates();
    void CountOutputStreams();
    // The number of formats the device reported.
    size_t ReadFormats(bool bVirtual);
    // The first format of the list at rate uRate, honouring the preference.
    const AudioStreamRangedDescription *ChooseFormat(const std::vector<AudioStreamRangedDescription> &vList,
        unsigned int uRate, bool bPrefer, unsigned int uPreferFlag, const char *cpPreferLog);
    // Writes one engine channel (in ChannelBuffer) into device channel k of
    // buffer i, or into the buffers of device channel j.
    // Buffer 0 takes the queue's frames as they are (32-bit native integers,
    // interleaved, our channels and no others).
    bool SameLayout(const AudioBuffer &buf, unsigned long ulWidth, unsigned int uFlags) const;
    void PlaceChannel(AudioBufferList *pOutput, unsigned int i, unsigned int k, unsigned int j,
        unsigned long ulWidth, unsigned int uFlags);
    void StopDevice();
    // One period of PCM words into piWords (sizeWords: their room): music
    // the device gave back first, then the queue, through the stage; kept
    // as handed. The pull's result.
    int ServePCM(int *piWords, size_t sizeWords, int iHalt);
    // Whether the device has played all the music it was handed (or cannot
    // tell); dPlayed: the frames it has played.
    bool PlayedOut(double &dPlayed);

    // What the device was handed and may not have played yet.
    clHandedPeriods Handed;
    // The device while it plays (for any thread), else kAudioObjectUnknown.
    std::atomic<AudioObjectID> uDevicePlaying{kAudioObjectUnknown};
    // Where the device stood when it last stopped (negative: unknown), so
    // that what it played stays counted until the next start.
    std::atomic<double> dStoppedAt{-1.0};
    // Device thread: the period's start found music given back.
    bool bGivenBackNow = false;

    // What the hardware layer says for the person, read with the devices.
    clString strNotice;
    // The device the settings chose when it is not listed (the default
    // device plays instead), and what the person is told of it.
    clString strMissingDevice;
    clString strDeviceNotice;
    // That the device chosen (or the default) plays again where something
    // stood in for it; told once.
    clString strFoundNotice;
    void TellMissingDevice();
    // Whether another device, or the simulation, plays for the one wanted
    // (or the layer had something to say of it): each Start looks again.
    bool StandsIn() const;
    // At a Start: lists the devices again when something stands in, and
    // takes the one wanted once it is there.
    void LookAgain();
    bool bListening;
    bool Pushed(bool bDone, const char *cpMethod);
    void StopListening();
    // The device's name as people know it (its identifier when unlisted).
    clString DeviceName() const;
    // The layer's words for why the device could not be opened; empty for none.
    clString DeviceFailure() const;
    // Throws for a failed call: cpMessage, or for a busy or missing device
    // the method's prefix and words a person understands.
    void CheckDevice(OSStatus iStatus, const char *cpMessage) const;
    static OSStatus DeviceAliveCB(AudioObjectID uObject, UInt32 uCount, const AudioObjectPropertyAddress *pAddresses,
        void *pClientData);
};
