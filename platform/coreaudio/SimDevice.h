// Inside of the simulated audio hardware: device descriptions from the
// configuration, the device with its I/O thread, and the capture of what the
// device plays. Only the stand-in's own sources include this.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/coreaudio/AudioHardware.h"

enum class eSimPace
{
    RealTime,   // one period per period time (divided by the speed factor)
    Fast,       // back to back
    Manual      // only when clSimAudio::RunPeriods asks
};

struct stSimStream
{
    AudioObjectID uId;
    bool bOutput;
    unsigned int uChannels;
};

struct stSimFailure
{
    AudioObjectID uObject;   // 0: any object
    std::string strCall;
    AudioObjectPropertySelector uSelector;   // 0: any property
    int iCount;   // failures left; -1 for ever
};

// A device as configured, with its current rate and formats.
struct stSimDeviceConfig
{
    AudioObjectID uId = 0;
    std::string strName;
    bool bOutputName = false;
    std::string strOutputName;
    std::string strManufacturer;
    std::string strModel;
    std::vector<AudioValueRange> vRates;
    std::vector<stSimStream> vStreams;
    std::vector<AudioStreamRangedDescription> vVirtual;
    std::vector<AudioStreamRangedDescription> vPhysical;
    double dRate = 0.0;
    AudioStreamBasicDescription Virtual{};
    AudioStreamBasicDescription Physical{};
    unsigned int uPeriod = 512;   // 0: by rate (PeriodFrames)
    // Frames the device takes ahead of what it plays, as ALSA's ring holds
    // them (whole periods); 0: it plays each period as it takes it.
    unsigned int uRing = 0;
    eSimPace ePace = eSimPace::RealTime;
    double dSpeed = 1.0;
    std::string strCapture;   // "", "memory" or a file
    bool bDropSilence = false;
    unsigned char ucFill = 0;

    // Frames of one IOProc call. A device whose period follows its rate
    // takes 1024 frames per 44.1 kHz, about 23 ms at every rate, as ALSA's
    // devices do.
    unsigned int PeriodFrames() const
    {
        if (uPeriod != 0)
            return uPeriod;
        return 1024u * std::max(1u, static_cast<unsigned int>(dRate / 44100.0));
    }
    // Periods the ring holds once filled, the one about to play among them;
    // 0 without a ring. At the fast pace the device plays what it takes: a
    // ring would keep the music's last periods until a stop.
    unsigned int RingPeriods() const
    {
        if (uRing == 0 || ePace == eSimPace::Fast)
            return 0;
        const unsigned int uFrames = PeriodFrames();
        return std::max(1u, (uRing + uFrames - 1) / uFrames);
    }
};

struct stSimConfig
{
    AudioObjectID uDefault = kAudioObjectUnknown;
    std::vector<stSimDeviceConfig> vDevices;
    std::vector<stSimFailure> vFailures;
};

// Parsing of the configuration text; errors throw clXSimAudio naming the line.
stSimConfig SimParseConfig(const std::string &strText);
stSimConfig SimDefaultConfig();
// One format spec; rates of "*" come from vRangeEnds. Throws clXSimAudio.
std::vector<AudioStreamRangedDescription> SimParseFormats(const std::string &strSpec,
    const std::vector<double> &vRangeEnds);
// "fast", "manual", "realtime" or a speed factor.
void SimParsePace(const std::string &strPace, eSimPace &ePace, double &dSpeed);

// What a device played, in memory and/or in a file.
class clSimCapture
{
public:
    clSimCapture() = default;
    ~clSimCapture();
    clSimCapture(const clSimCapture &) = delete;
    clSimCapture &operator=(const clSimCapture &) = delete;

    void SetTarget(const std::string &strTarget, bool bDropSilenceP);
    void SetMemory(bool bOn) { bMemory = bOn; }
    void BeginRun(const AudioStreamBasicDescription &format);
    // One period of interleaved frames.
    void AddPeriod(const unsigned char *ucpFrames, size_t sizeBytes);
    void EndRun();

    std::vector<unsigned char> vMemory;
    AudioStreamBasicDescription Format{};

private:
    void OpenFile();
    void CloseFile();
    void WriteWavHeader();

    bool bMemory = false;
    bool bDropSilence = false;
    std::string strPath;
    bool bWav = false;
    unsigned int uFileIndex = 0;
    FILE *pFile = nullptr;
    AudioStreamBasicDescription FileFormat{};
    unsigned long long ullDataBytes = 0;
    std::vector<unsigned char> vSwap;
};


class clSimDevice : public clAudioDevice
{
public:
    explicit clSimDevice(const stSimDeviceConfig &cfg);
    ~clSimDevice();
    clSimDevice(const clSimDevice &) = delete;
    clSimDevice &operator=(const clSimDevice &) = delete;

    // Property state: guarded by mtxState.
    std::mutex mtxState;
    stSimDeviceConfig Cfg;

    OSStatus Start(AudioDeviceIOProcID pID) override;
    OSStatus Stop(AudioDeviceIOProcID pID) override;
    // The frames played: those that have gone to the capture.
    OSStatus CurrentTime(AudioTimeStamp &Time) override;
    // kAudioDevicePropertyGiveBack: the ring's periods, at most ulMost
    // frames of them, given back before the next period is taken.
    void AskGiveBack(unsigned long ulMost);
    // Stops every IOProc (before the device goes away).
    void Shutdown();

    unsigned long RunPeriods(unsigned long ulCount);
    bool WaitPeriods(unsigned long ulCount, unsigned int uTimeoutMs);
    unsigned long Periods() const { return ulPeriods.load(); }
    bool IsRunning();
    unsigned long IOProcCount();

    std::vector<unsigned char> Capture();
    void ClearCapture();
    void CaptureToMemory(bool bOn);
    AudioStreamBasicDescription CaptureFormat();

private:
    // A period taken and not yet played: its frames, woven, and where it
    // lies in the device's count of frames.
    struct stHeld
    {
        std::vector<unsigned char> vFrames;
        double dSampleTime;
        unsigned int uFrames;
    };

    std::mutex &ProcMutex() override { return mtxIO; }
    void ThreadBody();
    // One period with mtxIO held: the ring filled (without a ring, one
    // period taken) and its oldest period played; true when the period
    // played was silent. bWaitForData: a period an IOProc answered with a
    // non-zero status (it had nothing to play) is taken back, as if the
    // device had waited for data, and also counts as silent.
    bool RunPeriodLocked(bool bWaitForData = false);
    // One period from the started IOProcs into vFrames; false when one had
    // no data.
    bool TakePeriodLocked(std::vector<unsigned char> &vFrames, unsigned int &uFrames);
    // The period goes to the capture; true when it was silent.
    bool PlayLocked(const std::vector<unsigned char> &vFrames, double dSampleTime, unsigned int uFrames);
    // What the ring still holds, played out (at the device's pace unless
    // bAtOnce); mtxIO held, and let go while it waits.
    void PlayOutRing(std::unique_lock<std::mutex> &lock, bool bAtOnce);
    void GiveBackLocked();
    void ShapeBuffers(const AudioStreamBasicDescription &format, unsigned int uFrames, unsigned int uStreams);

    std::mutex mtxIO;
    std::condition_variable cvPeriods;
    std::thread thrIO;
    std::atomic<bool> bQuit{false};
    std::atomic<unsigned long> ulPeriods{0};
    // Frames handed over by the IOProcs this run, less those given back.
    double dSampleTime = 0.0;
    std::deque<stHeld> dqRing;
    // The frames given back at most, asked for the next period (0: none).
    std::atomic<unsigned long> ulGiveBack{0};
    // Frames played this run, and whether a run goes on (CurrentTime).
    std::mutex mtxClock;
    double dPlayed = 0.0;
    bool bRunning = false;
    clSimCapture Capturer;
    // The buffer list of one period and the memory behind it.
    std::vector<unsigned char> vListBytes;
    std::vector<std::vector<unsigned char>> vBufferData;
    std::vector<unsigned char> vFrames;
};
