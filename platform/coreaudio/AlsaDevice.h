// One ALSA PCM as a device of the audio hardware layer: what it offers
// (probed from its hardware parameters when first asked), its current rate,
// formats and period, and the thread that plays it while an IOProc is started.
// Only the layer's own sources include this.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/coreaudio/AudioHardware.h"

enum class eAlsaKind
{
    Hardware,   // hw: of a card: nothing converted, held alone while it plays
    Shared,     // default, pipewire, pulse: the sound server mixes and converts
    Named       // a PCM the person named: opened as it stands
};

// One format the device offers the output, and what goes to ALSA for it.
struct stAlsaRecord
{
    AudioStreamRangedDescription Virtual;
    AudioStreamRangedDescription Physical;
    snd_pcm_format_t ePCM;    // SND_PCM_FORMAT_UNKNOWN: the rate is a DoP rate only
    snd_pcm_format_t eDSD;    // native DSD format that DoP at this rate plays as, or UNKNOWN
    unsigned int uDSDRate;    // ALSA's rate of that native stream
};

struct stAlsaDeviceInfo
{
    std::string strPcm;     // the PCM name ALSA opens
    std::string strName;    // as people know it
    std::string strModel;   // the card's long name, or the PCM's description
    eAlsaKind eKind = eAlsaKind::Named;
};

class clAlsaDevice : public clAudioDevice
{
public:
    clAlsaDevice(AudioObjectID uIdP, const stAlsaDeviceInfo &infoP);
    ~clAlsaDevice();
    clAlsaDevice(const clAlsaDevice &) = delete;
    clAlsaDevice &operator=(const clAlsaDevice &) = delete;

    const AudioObjectID uId;
    const stAlsaDeviceInfo Info;

    // Properties of the device (bStream: asked of its one output stream).
    OSStatus Read(const AudioObjectPropertyAddress &addr, bool bStream, stAudioValue &value);
    OSStatus Write(const AudioObjectPropertyAddress &addr, bool bStream, UInt32 uSize, const void *pData);

    OSStatus Start(AudioDeviceIOProcID pID) override;
    OSStatus Stop(AudioDeviceIOProcID pID) override;
    // The frames played: those written, less the PCM's delay when it was
    // last read, and on at the device's rate since.
    OSStatus CurrentTime(AudioTimeStamp &Time) override;
    bool IsStarted();
    // Whether ALSA opens the PCM (or another program holds it): read once
    // it did, tried again each time it did not.
    bool Opens();
    // Why the last open failed, in words for the person; empty when it
    // opened, or when the output's own words say it (busy, unplugged).
    std::string Failure();
    unsigned long Underruns() const { return ulUnderruns.load(); }

private:
    std::mutex &ProcMutex() override { return mtxState; }
    // Reads what the device takes, once; the error of the open otherwise.
    // Without mtxState: no reader of the device's properties waits on ALSA.
    OSStatus Probe();
    // The properties known without asking the PCM; false for another.
    bool ReadKnownLocked(const AudioObjectPropertyAddress &addr, bool bStream, stAudioValue &value);
    int OpenMode() const;
    // Opens the PCM as a run or a probe does, keeping why it failed.
    int Open(snd_pcm_t **ppPcm);
    // Hardware parameters of pPcm for a run in that format; frames of a
    // period and of the ring as ALSA set them.
    int Configure(snd_pcm_t *pPcm, snd_pcm_format_t eFormat, unsigned int uRate, unsigned int uChannels,
        unsigned long ulPeriod, unsigned long &ulPeriodSet, unsigned long &ulBufferSet);
    void ThreadBody();
    // Writes the frames, recovering as ALSA allows; false once the device is
    // gone. A give-back asked meanwhile takes the rest of them first.
    bool WriteAll(const unsigned char *ucpFrames, unsigned long ulFrames, unsigned int uFrameBytes);
    // What kAudioDevicePropertyGiveBack asked, given back: first of the
    // ulUnwritten frames of the period not yet written (from its end), then
    // what ALSA can rewind of the ring; the frames of the period given back.
    unsigned long GiveBack(unsigned long ulUnwritten);
    // The PCM's delay read for CurrentTime; the device thread's.
    void NoteDelay();
    // Plays out what the ring holds, within the ring's time and a second.
    void Drain();
    // Whether a period of silence must go out now to keep the device playing.
    bool NeedsFill();
    uint64_t RingNs() const;
    void Lost(int iError);
    void LogUnderrun();
    void LogNotRunning(uint64_t ullSkipped);

    // Everything below but the thread's own, and vProcs; never held across
    // a call of ALSA.
    std::mutex mtxState;
    // One probe at a time: held across its calls of ALSA.
    std::mutex mtxProbe;
    // The IOProc whose start opens the device now, and whether a stop of it
    // came meanwhile.
    AudioDeviceIOProcID pStarting = nullptr;
    bool bStartCancelled = false;
    bool bProbed = false;
    std::vector<AudioValueRange> vRates;
    std::vector<stAlsaRecord> vRecords;
    double dRate = 0.0;
    AudioStreamBasicDescription Virtual{};
    AudioStreamBasicDescription Physical{};
    unsigned long ulPeriodFrames = 0;   // 0: chosen by rate
    std::string strFailure;

    // The run: set up by Start, owned by the thread until Stop joins it.
    std::thread thrIO;
    std::atomic<bool> bStopReq{false};
    std::atomic<bool> bAlive{true};
    std::atomic<unsigned long> ulUnderruns{0};
    snd_pcm_t *pPcm = nullptr;
    stAlsaRecord Run{};
    unsigned long ulRunPeriod = 0;      // IOProc frames of a period
    unsigned long ulRunBuffer = 0;      // ring frames as ALSA set them
    unsigned int uRunRate = 0;          // ALSA rate of the run
    bool bRunDSD = false;               // the PCM is set up for native DSD
    uint64_t ullLastUnderrunLog = 0;
    unsigned long ulUnderrunsLogged = 0;
    // The give-back asked (kAudioDevicePropertyGiveBack): the most frames.
    std::atomic<unsigned long> ulGiveBack{0};
    // IOProc frames handed over this run, less those given back, and the
    // ring's frames written: the thread's own.
    double dHanded = 0.0;
    uint64_t ullWritten = 0;
    // What CurrentTime reckons from: IOProc frames played when the delay
    // was last read, the clock then, whether the device was running, the
    // IOProc frames a second and those written then.
    std::mutex mtxClock;
    bool bClockSet = false;
    bool bClockRuns = false;
    double dPlayedAt = 0.0;
    double dWrittenAt = 0.0;
    double dClockRate = 0.0;
    uint64_t ullClockNs = 0;
    // IOProc frames past those played that no give-back reaches.
    double dHeldForGood = 0.0;
};
