// A simulated audio device: its I/O thread, which calls the started IOProcs
// once a period with a buffer list shaped by the current format, and the
// capture of what they wrote.
#include "platform/coreaudio/SimDevice.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <ctime>

#include "base/LogFile.h"

namespace
{

// Runs one simulated device: each period it has the started IOProcs fill buffers, weaves those
// into plain frames, and plays them by handing them to the capture and moving the clock on. With a
// ring, frames wait in dqRing between being taken and being played. ThreadBody or, at the manual
// pace, RunPeriods drives RunPeriodLocked; Start opens a run and PlayOutRing closes it. mtxIO
// guards procs, ring and capture and is held while IOProcs run; mtxState (configuration) and
// mtxClock (played position) are taken inside it and held only briefly.
uint64_t MonotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// The deadline is absolute, so a sleep cut short by a signal resumes towards the same moment
// instead of starting its length over.
void SleepUntilNs(uint64_t ullDeadline)
{
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ullDeadline / 1000000000ull);
    ts.tv_nsec = static_cast<long>(ullDeadline % 1000000000ull);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR)
    {
    }
}

void PutLE(std::vector<unsigned char> &v, uint32_t uValue, int iBytes)
{
    for (int i = 0; i < iBytes; i++)
        v.push_back(static_cast<unsigned char>(uValue >> (8 * i)));
}

bool IsSilent(const unsigned char *ucp, size_t sizeBytes)
{
    for (size_t i = 0; i < sizeBytes; i++)
        if (ucp[i] != 0)
            return false;
    return true;
}

}   // namespace

// --- capture -----------------------------------------------------------------

clSimCapture::~clSimCapture()
{
    CloseFile();
}

// The old file is closed first, while bWav still tells whether it has a header to complete. The
// new one is only named here; BeginRun opens it once the format is known.
void clSimCapture::SetTarget(const std::string &strTarget, bool bDropSilenceP)
{
    CloseFile();
    bDropSilence = bDropSilenceP;
    bMemory = (strTarget == "memory");
    strPath = bMemory ? std::string() : strTarget;
    uFileIndex = 0;
    if (!strPath.empty())
    {
        const auto sizeDot = strPath.rfind('.');
        const std::string strExt = (sizeDot == std::string::npos) ? "" : strPath.substr(sizeDot);
        bWav = (strExt == ".wav" || strExt == ".WAV");
    }
}

// Format is recorded even without a file, for CaptureFormat. Any difference in the description
// counts as another format, so a run at 48000 Hz after one at 44100 Hz starts a new file, while an
// equal one goes on in the open file.
void clSimCapture::BeginRun(const AudioStreamBasicDescription &format)
{
    Format = format;
    if (strPath.empty())
        return;
    if (pFile && std::memcmp(&FileFormat, &format, sizeof(format)) == 0)
        return;
    CloseFile();
    FileFormat = format;
    OpenFile();
}

void clSimCapture::OpenFile()
{
    uFileIndex++;
    std::string strName = strPath;
    if (uFileIndex > 1)
    {
        const auto sizeDot = strPath.rfind('.');
        const auto sizeSlash = strPath.rfind('/');
        // A dot inside a directory name is no extension: the second file of out.wav is out.2.wav,
        // that of takes.d/out is takes.d/out.2.
        const bool bExt = sizeDot != std::string::npos && (sizeSlash == std::string::npos || sizeDot > sizeSlash);
        const std::string strIndex = "." + std::to_string(uFileIndex);
        strName = bExt ? strPath.substr(0, sizeDot) + strIndex + strPath.substr(sizeDot) : strPath + strIndex;
    }
    pFile = std::fopen(strName.c_str(), "wb");
    if (!pFile)
    {
        gLogFile.Add('!', ("CoreAudio simulation: cannot write capture " + strName).c_str());
        return;
    }
    ullDataBytes = 0;
    if (bWav)
        WriteWavHeader();
}

void clSimCapture::CloseFile()
{
    if (!pFile)
        return;
    if (bWav)
        WriteWavHeader();
    std::fclose(pFile);
    pFile = nullptr;
}

// The header of a plain PCM or IEEE-float WAV of the device's sample width;
// written at the start of a file and again, with the sizes, when a run ends.
// A float file carries the fmt extension size and the fact chunk that
// formats other than plain PCM need.
void clSimCapture::WriteWavHeader()
{
    const UInt32 uChannels = FileFormat.mChannelsPerFrame;
    const UInt32 uWidth = uChannels ? FileFormat.mBytesPerFrame / uChannels : 0;
    const bool bFloat = (FileFormat.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
    // RIFF and WAVE take 12 bytes, a 16-byte fmt chunk 24 and the data header 8, together 44. The
    // float form has 2 more in fmt and a 12-byte fact chunk: 58.
    const uint32_t uHeader = bFloat ? 58 : 44;
    // The sizes in the header have 32 bits; the cap keeps uHeader - 8 + uData from wrapping round
    // on a very long capture.
    const uint32_t uData =
        static_cast<uint32_t>(std::min<unsigned long long>(ullDataBytes, 0xFFFFFFFFull - uHeader));
    const auto uRate = static_cast<uint32_t>(FileFormat.mSampleRate);
    // For 44100:s24:2 the width is 3 and the block 6, which gives 264600 bytes a second and 24
    // bits below; s24in32 counts with its container, 32 bits.
    const uint32_t uBlock = uWidth * uChannels;
    std::vector<unsigned char> v;
    v.insert(v.end(), {'R', 'I', 'F', 'F'});
    PutLE(v, uHeader - 8 + uData, 4);
    v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLE(v, bFloat ? 18 : 16, 4);
    PutLE(v, bFloat ? 3 : 1, 2);
    PutLE(v, uChannels, 2);
    PutLE(v, uRate, 4);
    PutLE(v, uRate * uBlock, 4);
    PutLE(v, uBlock, 2);
    PutLE(v, 8 * uWidth, 2);
    if (bFloat)
    {
        PutLE(v, 0, 2);
        v.insert(v.end(), {'f', 'a', 'c', 't'});
        PutLE(v, 4, 4);
        PutLE(v, uBlock ? uData / uBlock : 0, 4);
    }
    v.insert(v.end(), {'d', 'a', 't', 'a'});
    PutLE(v, uData, 4);
    const long lEnd = std::ftell(pFile);
    std::fseek(pFile, 0, SEEK_SET);
    std::fwrite(v.data(), 1, v.size(), pFile);
    // Back to the end of the data, so that a run in the same format appends. For a new file lEnd
    // is 0 and the position already stands right behind the header.
    if (lEnd > static_cast<long>(v.size()))
        std::fseek(pFile, lEnd, SEEK_SET);
    std::fflush(pFile);
}

void clSimCapture::AddPeriod(const unsigned char *ucpFrames, size_t sizeBytes)
{
    // Tested before anything is stored, so a dropped period is missing from memory and file alike.
    if (bDropSilence && IsSilent(ucpFrames, sizeBytes))
        return;
    if (bMemory)
        vMemory.insert(vMemory.end(), ucpFrames, ucpFrames + sizeBytes);
    if (!pFile)
        return;
    const UInt32 uChannels = FileFormat.mChannelsPerFrame;
    const size_t sizeWidth = uChannels ? FileFormat.mBytesPerFrame / uChannels : 0;
    if (bWav && (FileFormat.mFormatFlags & kAudioFormatFlagIsBigEndian) && sizeWidth > 1)
    {
        // A WAV is little-endian: turn every sample round.
        vSwap.assign(ucpFrames, ucpFrames + sizeBytes);
        for (size_t i = 0; i + sizeWidth <= sizeBytes; i += sizeWidth)
            std::reverse(vSwap.begin() + static_cast<long>(i), vSwap.begin() + static_cast<long>(i + sizeWidth));
        ucpFrames = vSwap.data();
    }
    ullDataBytes += std::fwrite(ucpFrames, 1, sizeBytes, pFile);
}

void clSimCapture::EndRun()
{
    if (pFile)
    {
        if (bWav)
            WriteWavHeader();
        std::fflush(pFile);
    }
}

// --- device ------------------------------------------------------------------

clSimDevice::clSimDevice(const stSimDeviceConfig &cfg) : Cfg(cfg)
{
    Capturer.SetTarget(cfg.strCapture, cfg.bDropSilence);
}

clSimDevice::~clSimDevice()
{
    Shutdown();
}

// Ring frames still waiting after a stop count as running, so they reach the capture too. They are
// played without pauses, and mtxIO is released before the join because the thread needs it to see
// bQuit and end.
void clSimDevice::Shutdown()
{
    {
        std::unique_lock<std::mutex> lock(mtxIO);
        const bool bWasRunning = AnyStarted() || !dqRing.empty();
        for (auto &p : vProcs)
            p->bStarted = false;
        bQuit = true;
        if (bWasRunning)
            PlayOutRing(lock, true);
    }
    if (thrIO.joinable())
        thrIO.join();
}

OSStatus clSimDevice::Start(AudioDeviceIOProcID pID)
{
    std::unique_lock<std::mutex> lock(mtxIO);
    stAudioIOProc *pProc = FindProc(pID);
    if (pProc == nullptr)
        return kAudioHardwareBadObjectError;
    {
        std::lock_guard<std::mutex> lockState(mtxState);
        if (std::none_of(Cfg.vStreams.begin(), Cfg.vStreams.end(), [](const stSimStream &s) { return s.bOutput; }))
            return kAudioHardwareUnsupportedOperationError;
    }
    if (pProc->bStarted)
        return kAudioHardwareNoError;
    const bool bFirst = !AnyStarted();
    pProc->bStarted = true;
    if (!bFirst)
        return kAudioHardwareNoError;
    {
        std::lock_guard<std::mutex> lockState(mtxState);
        Capturer.BeginRun(Cfg.Virtual);
    }
    dSampleTime = 0.0;
    dqRing.clear();
    ulGiveBack = 0;
    {
        std::lock_guard<std::mutex> lockClock(mtxClock);
        dPlayed = 0.0;
        bRunning = true;
    }
    if (Cfg.ePace == eSimPace::Manual)
        return kAudioHardwareNoError;
    // A thread of an earlier run has ended (its procs were all stopped);
    // collect it before the new one starts.
    if (thrIO.joinable())
    {
        lock.unlock();
        thrIO.join();
        lock.lock();
    }
    // Lowered only after the join: an old thread that found bQuit down and an IOProc started would
    // go on running and the join would not return.
    bQuit = false;
    thrIO = std::thread([this] { ThreadBody(); });
    return kAudioHardwareNoError;
}

OSStatus clSimDevice::Stop(AudioDeviceIOProcID pID)
{
    // The I/O thread cannot join itself, and it already holds mtxIO while an IOProc runs.
    if (thrIO.joinable() && thrIO.get_id() == std::this_thread::get_id())
        return kAudioHardwareIllegalOperationError;   // from inside the IOProc
    bool bJoin = false;
    {
        std::unique_lock<std::mutex> lock(mtxIO);
        const OSStatus Status = MarkStopped(pID, bJoin);
        if (Status != kAudioHardwareNoError)
            return Status;
        if (bJoin)
        {
            bQuit = true;
            // Without a thread of its own the device plays its ring out now;
            // its thread plays it out at the device's pace.
            if (Cfg.ePace == eSimPace::Manual)
                PlayOutRing(lock, true);
        }
    }
    // The IOProc runs under mtxIO, so it is not called after the flag went
    // down; the thread itself is collected here, once the ring has played.
    if (bJoin && thrIO.joinable())
        thrIO.join();
    return kAudioHardwareNoError;
}

OSStatus clSimDevice::CurrentTime(AudioTimeStamp &Time)
{
    // Takes mtxClock alone, so an IOProc, which runs under mtxIO, can ask for the time. After the
    // last stop the clock stays readable while the ring plays out.
    std::lock_guard<std::mutex> lock(mtxClock);
    if (!bRunning)
        return kAudioHardwareNotRunningError;
    Time = AudioTimeStamp{dPlayed, MonotonicNs(), 1.0, 0, 0, 0};
    return kAudioHardwareNoError;
}

void clSimDevice::AskGiveBack(unsigned long ulMost)
{
    // Only leaves a request; the ring is changed at the start of the next period by
    // GiveBackLocked. A new request replaces one not yet served.
    ulGiveBack = ulMost;
}

// Drops whole periods from the newest end while they fit the request: with 512-frame periods a
// request for 1100 drops two, 1024 frames. Moving dSampleTime back gives the next period taken the
// sample time of the oldest one dropped, so the timeline has no gap.
void clSimDevice::GiveBackLocked()
{
    const unsigned long ulMost = ulGiveBack.exchange(0);
    unsigned long ulGiven = 0;
    while (!dqRing.empty() && ulGiven + dqRing.back().uFrames <= ulMost)
    {
        ulGiven += dqRing.back().uFrames;
        dSampleTime -= dqRing.back().uFrames;
        dqRing.pop_back();
    }
}

// Plays everything held, then completes the capture and stops the clock. The caller passes mtxIO
// locked and gets it back locked, though it is released during each paced wait so that other calls
// can get in; the period leaves the ring before that.
void clSimDevice::PlayOutRing(std::unique_lock<std::mutex> &lock, bool bAtOnce)
{
    while (!dqRing.empty())
    {
        const stHeld Held = std::move(dqRing.front());
        dqRing.pop_front();
        PlayLocked(Held.vFrames, Held.dSampleTime, Held.uFrames);
        if (bAtOnce)
            continue;
        double dPeriodNs;
        {
            std::lock_guard<std::mutex> lockState(mtxState);
            // 512 frames at 44100 Hz last about 11.6 ms, at speed 8 about 1.45 ms; without a
            // positive rate a period counts as 10 ms.
            dPeriodNs = (Cfg.dRate > 0.0 ? 1e9 * Held.uFrames / Cfg.dRate : 1e7) / Cfg.dSpeed;
        }
        lock.unlock();
        SleepUntilNs(MonotonicNs() + static_cast<uint64_t>(dPeriodNs));
        lock.lock();
    }
    Capturer.EndRun();
    std::lock_guard<std::mutex> lockClock(mtxClock);
    bRunning = false;
}

bool clSimDevice::IsRunning()
{
    std::lock_guard<std::mutex> lock(mtxIO);
    // False as soon as the last IOProc stops, even while the ring still plays out.
    return AnyStarted();
}

unsigned long clSimDevice::IOProcCount()
{
    std::lock_guard<std::mutex> lock(mtxIO);
    return vProcs.size();
}

// Interleaved formats get one buffer per output stream, each with all channels; non-interleaved
// ones get one per channel. For 512 frames of s24 with two channels and one stream that is one
// buffer of 3072 bytes or two of 1536.
void clSimDevice::ShapeBuffers(const AudioStreamBasicDescription &format, unsigned int uFrames,
    unsigned int uStreams)
{
    const bool bNonInterleaved = (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    const UInt32 uWidth = format.mChannelsPerFrame ? format.mBytesPerFrame / format.mChannelsPerFrame : 0;
    const UInt32 uBuffers = bNonInterleaved ? format.mChannelsPerFrame : std::max(1u, uStreams);
    const UInt32 uChannelsEach = bNonInterleaved ? 1 : format.mChannelsPerFrame;
    vListBytes.assign(offsetof(AudioBufferList, mBuffers) + std::max<UInt32>(1, uBuffers) * sizeof(AudioBuffer), 0);
    vBufferData.resize(uBuffers);
    auto *pList = reinterpret_cast<AudioBufferList *>(vListBytes.data());
    pList->mNumberBuffers = uBuffers;
    for (UInt32 b = 0; b < uBuffers; b++)
    {
        // Refilled for each period, so what an IOProc leaves unwritten shows the fill byte and not
        // the previous period.
        vBufferData[b].assign(size_t(uFrames) * uChannelsEach * uWidth, Cfg.ucFill);
        pList->mBuffers[b].mNumberChannels = uChannelsEach;
        pList->mBuffers[b].mDataByteSize = static_cast<UInt32>(vBufferData[b].size());
        pList->mBuffers[b].mData = vBufferData[b].empty() ? nullptr : vBufferData[b].data();
    }
}

bool clSimDevice::TakePeriodLocked(std::vector<unsigned char> &vTaken, unsigned int &uFrames)
{
    AudioStreamBasicDescription format;
    unsigned int uStreams = 0;
    {
        std::lock_guard<std::mutex> lockState(mtxState);
        format = Cfg.Virtual;
        uFrames = Cfg.PeriodFrames();
        for (const auto &s : Cfg.vStreams)
            uStreams += s.bOutput ? 1 : 0;
    }
    ShapeBuffers(format, uFrames, uStreams);
    auto *pList = reinterpret_cast<AudioBufferList *>(vListBytes.data());
    const uint64_t ullNow = MonotonicNs();
    // Written under mtxIO too: read here without the clock's lock.
    AudioTimeStamp now{dPlayed, ullNow, 1.0, 0, 0, 0};
    // The time at which these frames will play, ahead of now by what the ring holds: filling 4096
    // frames from empty with periods of 512 passes 0, 512 and so on up to 3584 while dPlayed is
    // still 0.
    AudioTimeStamp output{dSampleTime, ullNow, 1.0, 0, 0, 0};
    bool bNoData = false;
    // The call stands to the right of |=, which does not short-circuit, so every started IOProc
    // runs even after one reported no data. They share one list, and a later one sees what an
    // earlier one wrote.
    for (auto &p : vProcs)
        if (p->bStarted)
            bNoData |= p->pProc(Cfg.uId, &now, nullptr, &now, pList, &output, p->pClientData) != 0;

    // Weave the buffers into frames: frame f holds every buffer's channels of
    // frame f, in buffer order.
    const UInt32 uWidth = format.mChannelsPerFrame ? format.mBytesPerFrame / format.mChannelsPerFrame : 0;
    size_t sizeFrame = 0;
    for (UInt32 b = 0; b < pList->mNumberBuffers; b++)
        sizeFrame += size_t(pList->mBuffers[b].mNumberChannels) * uWidth;
    if (pList->mNumberBuffers == 1)
    {
        // One interleaved buffer holds the frames as they are.
        vTaken.assign(vBufferData[0].begin(),
            vBufferData[0].begin() + static_cast<long>(std::min(sizeFrame * uFrames, vBufferData[0].size())));
        return !bNoData;
    }
    // Two one-channel s16 buffers come out as two bytes of the first, two of the second, then the
    // next frame.
    vTaken.resize(sizeFrame * uFrames);
    size_t sizePos = 0;
    for (unsigned int f = 0; f < uFrames; f++)
        for (UInt32 b = 0; b < pList->mNumberBuffers; b++)
        {
            const size_t sizeChunk = size_t(pList->mBuffers[b].mNumberChannels) * uWidth;
            std::memcpy(vTaken.data() + sizePos, vBufferData[b].data() + f * sizeChunk, sizeChunk);
            sizePos += sizeChunk;
        }
    return !bNoData;
}

// Counting comes after the capture, so whoever WaitPeriods lets through finds the period's frames
// handled. The result tells the fast pace whether to rest.
bool clSimDevice::PlayLocked(const std::vector<unsigned char> &vPlayed, double dAt, unsigned int uFrames)
{
    Capturer.AddPeriod(vPlayed.data(), vPlayed.size());
    {
        std::lock_guard<std::mutex> lockClock(mtxClock);
        dPlayed = dAt + uFrames;
    }
    ulPeriods++;
    cvPeriods.notify_all();
    return IsSilent(vPlayed.data(), vPlayed.size());
}

bool clSimDevice::RunPeriodLocked(bool bWaitForData)
{
    // Given-back periods go first, so that the fill below replaces them with fresh frames in the
    // same call.
    GiveBackLocked();
    unsigned int uHold;
    {
        std::lock_guard<std::mutex> lockState(mtxState);
        uHold = Cfg.RingPeriods();
    }
    unsigned int uFrames = 0;
    if (uHold == 0)
    {
        // When the caller waits for data and none came, nothing is captured and the sample time
        // stays; returning true makes the thread rest as after silence.
        if (!TakePeriodLocked(vFrames, uFrames) && bWaitForData)
            return true;
        const double dAt = dSampleTime;
        dSampleTime += uFrames;
        return PlayLocked(vFrames, dAt, uFrames);
    }
    // The first pass calls the IOProcs once for each period the ring holds, eight times for 4096
    // by 512; after that one call a period makes up for the one played.
    while (dqRing.size() < uHold)
    {
        stHeld Held{{}, dSampleTime, 0};
        TakePeriodLocked(Held.vFrames, Held.uFrames);
        dSampleTime += Held.uFrames;
        dqRing.push_back(std::move(Held));
    }
    const stHeld Held = std::move(dqRing.front());
    dqRing.pop_front();
    return PlayLocked(Held.vFrames, Held.dSampleTime, Held.uFrames);
}

void clSimDevice::ThreadBody()
{
    pthread_setname_np(pthread_self(), "vlt-sim-out");
    uint64_t ullDeadline = MonotonicNs();
    for (;;)
    {
        bool bSilent;
        double dPeriodNs;
        {
            std::unique_lock<std::mutex> lock(mtxIO);
            if (bQuit || !AnyStarted())
            {
                // Stopped: what the ring holds plays out first.
                PlayOutRing(lock, false);
                return;
            }
            // mtxState is released before RunPeriodLocked, which locks it itself.
            bool bFast;
            {
                std::lock_guard<std::mutex> lockState(mtxState);
                bFast = Cfg.ePace == eSimPace::Fast;
            }
            bSilent = RunPeriodLocked(bFast);
            std::lock_guard<std::mutex> lockState(mtxState);
            dPeriodNs = (Cfg.dRate > 0.0 ? 1e9 * Cfg.PeriodFrames() / Cfg.dRate : 1e7) / Cfg.dSpeed;
        }
        if (Cfg.ePace == eSimPace::Fast)
        {
            if (bSilent)
                SleepUntilNs(MonotonicNs() + 500000);
            continue;
        }
        // Deadlines add up from one another and not from the end of each call, so time spent in
        // the IOProcs does not slow the device.
        ullDeadline += static_cast<uint64_t>(dPeriodNs);
        const uint64_t ullNow = MonotonicNs();
        // Fallen behind by more than a few periods (a stalled machine): the
        // clock starts afresh instead of running a burst to catch up.
        if (ullNow > ullDeadline + static_cast<uint64_t>(4 * dPeriodNs))
            ullDeadline = ullNow;
        SleepUntilNs(ullDeadline);
    }
}

unsigned long clSimDevice::RunPeriods(unsigned long ulCount)
{
    // mtxIO stays held for the whole batch, so no Start or Stop from another thread comes between
    // two periods.
    std::lock_guard<std::mutex> lock(mtxIO);
    unsigned long ulRun = 0;
    while (ulRun < ulCount && AnyStarted())
    {
        RunPeriodLocked();
        ulRun++;
    }
    return ulRun;
}

bool clSimDevice::WaitPeriods(unsigned long ulCount, unsigned int uTimeoutMs)
{
    std::unique_lock<std::mutex> lock(mtxIO);
    return cvPeriods.wait_for(lock, std::chrono::milliseconds(uTimeoutMs), [&] { return ulPeriods.load() >= ulCount; });
}

std::vector<unsigned char> clSimDevice::Capture()
{
    std::lock_guard<std::mutex> lock(mtxIO);
    return Capturer.vMemory;
}

void clSimDevice::ClearCapture()
{
    std::lock_guard<std::mutex> lock(mtxIO);
    // Empties the memory capture only; a capture file keeps what it has.
    Capturer.vMemory.clear();
}

void clSimDevice::CaptureToMemory(bool bOn)
{
    std::lock_guard<std::mutex> lock(mtxIO);
    Capturer.SetMemory(bOn);
}

AudioStreamBasicDescription clSimDevice::CaptureFormat()
{
    std::lock_guard<std::mutex> lock(mtxIO);
    return Capturer.Format;
}
