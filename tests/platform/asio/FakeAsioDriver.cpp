// A fake ASIO driver library: a configurable device that alternates buffer
// halves through the host's callbacks and keeps what it was given.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeAsio.h"

namespace
{

// Driver numbers run from 0 to 7.
constexpr int kSlots = 8;

// What belongs to a driver number rather than to a driver object: tests set cfg before the factory
// makes the driver, and read the capture and the counts after it is deleted.
struct Slot
{
    // Recursive because Period() and createBuffers() hold it while they call the host, and a host
    // that calls the driver back on the same thread takes it again in Fails().
    std::recursive_mutex mtx;
    FakeAsioConfig cfg{};
    // Indexed by output channel number; createBuffers() gives it one entry for each output of the
    // device, whether or not the host asked for that channel.
    std::vector<std::vector<uint8_t>> capture;
    std::vector<ASIOTime> timeOuts;
    long calls[FAKE_OP_COUNT] = {};
    // Runs on across driver objects and new buffers until a reset; rateChangeAt and clockChangeAt
    // are compared with it.
    long periods = 0;
    double rate = 0;
    long ioFormat = kASIOPCMFormat;
    bool haveCallbacks = false;
    ASIOCallbacks callbacks{};
};

Slot gSlots[kSlots];
std::atomic<int> gAlive{0};

// A driver slow to load: its start-up code takes VLT_FAKE_ASIO_LOAD_MS.
__attribute__((constructor)) void SlowLoad()
{
    // This runs inside dlopen(), so whoever loads the library waits here; without the variable
    // there is no delay.
    if (const char *cp = std::getenv("VLT_FAKE_ASIO_LOAD_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(cp)));
}

void Defaults(FakeAsioConfig &c)
{
    // Also sets both rate counts back to 0. The loops below append, so without this a second reset
    // would go on at index 8.
    c = FakeAsioConfig{};
    c.inputs = 2;
    c.outputs = 2;
    for (auto &t : c.types)
        t = ASIOSTInt32LSB;
    c.dsdType = ASIOSTDSDInt8MSB1;
    c.minSize = 64;
    c.maxSize = 8192;
    c.preferredSize = 512;
    // In ASIO a granularity of -1 means sizes in powers of two, here from 64 to 8192.
    c.granularity = -1;
    const double adPcm[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
    for (double d : adPcm)
        c.pcmRates[c.pcmRateCount++] = d;
    const double adDsd[] = {2822400, 5644800, 11289600};
    for (double d : adDsd)
        c.dsdRates[c.dsdRateCount++] = d;
    c.initialRate = 44100;
    c.ioFormats = 1;
    c.defaultFormat = 0;
    c.dsdSizeInBits = 1;
    c.useTimeInfo = 1;
    c.pace = FAKE_PACE_MANUAL;
    // Periods count from 0, so -1 matches none of them.
    c.rateChangeAt = -1;
    c.clockChangeAt = -1;
    c.latencyIn = 32;
    c.latencyOut = 64;
}

// Back to the defaults under the lock. The capture gets its channels again only in
// createBuffers(), so a reset belongs before the buffers are made. The old callbacks stay in the
// slot but are out of use once haveCallbacks is false.
void ResetSlot(Slot &s)
{
    std::lock_guard<std::recursive_mutex> lock(s.mtx);
    Defaults(s.cfg);
    s.capture.clear();
    s.timeOuts.clear();
    std::memset(s.calls, 0, sizeof(s.calls));
    s.periods = 0;
    s.rate = 0;
    s.ioFormat = kASIOPCMFormat;
    s.haveCallbacks = false;
}

// Fills the slots while the library loads. It is defined after gSlots, and statics of one source
// file are built in order, so the mutexes and vectors it touches exist already.
struct Init
{
    Init()
    {
        for (auto &s : gSlots)
            ResetSlot(s);
    }
} gInit;

Slot *SlotOf(int i)
{
    return (i >= 0 && i < kSlots) ? &gSlots[i] : nullptr;
}

size_t SampleBytes(ASIOSampleType t)
{
    switch (t)
    {
    case ASIOSTInt16MSB:
    case ASIOSTInt16LSB:
        return 2;
    case ASIOSTInt24MSB:
    case ASIOSTInt24LSB:
        return 3;
    case ASIOSTFloat64MSB:
    case ASIOSTFloat64LSB:
        return 8;
    // The 32-bit types end here; HalfBytes() deals with the DSD types before it asks.
    default:
        return 4;
    }
}

// The driver the factory hands out. After createBuffers(), periods come from the thread start()
// makes or from FakeAsio_Run(); both go through Period(), which calls the host and stores what it
// wrote. Settings and results live in the slot, while the buffers and the position go with the
// object.
class FakeDriver : public IASIO
{
public:
    FakeDriver(Slot &slotP) : slot(slotP)
    {
        gAlive++;
        std::lock_guard<std::recursive_mutex> lock(slot.mtx);
        // Rate and format are taken from cfg here, so changing initialRate or defaultFormat later
        // does nothing to this object.
        slot.rate = slot.cfg.initialRate;
        slot.ioFormat = slot.cfg.defaultFormat ? kASIODSDFormat : kASIOPCMFormat;
    }
    ~FakeDriver() override
    {
        // Joined before the members go: destroying a std::thread that is still joinable ends the
        // process.
        StopThread();
        // The slot's place in the array is the driver number. pLive is cleared only if it still
        // names this object, so deleting an older driver leaves a newer one reachable.
        const long n = &slot - gSlots;
        if (pLive[n] == this)
            pLive[n] = nullptr;
        gAlive--;
    }

    // Counts the call and tells whether the configuration wants it to fail, so calls that fail are
    // counted too. The enum value is the bit number: a failMask of 4 has bit 2 set and fails
    // FAKE_STOP alone.
    bool Fails(FakeAsioOp_e eOp)
    {
        std::lock_guard<std::recursive_mutex> lock(slot.mtx);
        slot.calls[eOp]++;
        return (slot.cfg.failMask >> eOp) & 1u;
    }

    // An ASIOBool, so 1 is success here, unlike the ASE_ codes, where ASE_OK is 0.
    ASIOBool init(void *) override { return Fails(FAKE_INIT) ? 0 : 1; }
    void getDriverName(char *cp) override { std::strcpy(cp, "Fake"); }
    long getDriverVersion() override { return 1; }
    void getErrorMessage(char *cp) override { std::strcpy(cp, "fake failure"); }

    ASIOError start() override
    {
        if (Fails(FAKE_START))
            return ASE_HWMalfunction;
        if (!bBuffers)
            return ASE_InvalidMode;
        if (slot.cfg.pace != FAKE_PACE_MANUAL)
        {
            // Set before the thread is made, because Loop() tests it first and would otherwise end
            // at once.
            bRun = true;
            thread = std::thread([this] { Loop(); });
        }
        return ASE_OK;
    }
    ASIOError stop() override
    {
        // The thread ends even when the answer below is a failure.
        StopThread();
        return Fails(FAKE_STOP) ? ASE_HWMalfunction : ASE_OK;
    }
    ASIOError getChannels(long *plIn, long *plOut) override
    {
        if (Fails(FAKE_GETCHANNELS))
            return ASE_NotPresent;
        *plIn = slot.cfg.inputs;
        *plOut = slot.cfg.outputs;
        return ASE_OK;
    }
    ASIOError getLatencies(long *plIn, long *plOut) override
    {
        if (Fails(FAKE_GETLATENCIES))
            return ASE_NotPresent;
        *plIn = slot.cfg.latencyIn;
        *plOut = slot.cfg.latencyOut;
        return ASE_OK;
    }
    ASIOError getBufferSize(long *plMin, long *plMax, long *plPref, long *plGran) override
    {
        if (Fails(FAKE_GETBUFFERSIZE))
            return ASE_NotPresent;
        *plMin = slot.cfg.minSize;
        *plMax = slot.cfg.maxSize;
        *plPref = slot.cfg.preferredSize;
        *plGran = slot.cfg.granularity;
        return ASE_OK;
    }
    ASIOError canSampleRate(ASIOSampleRate d) override
    {
        if (Fails(FAKE_CANSAMPLERATE))
            return ASE_NoClock;
        std::lock_guard<std::recursive_mutex> lock(slot.mtx);
        // The current format picks the list, and the match is exact: by default 44100 is refused
        // in DSD and 2822400 in PCM.
        const bool bDsd = slot.ioFormat == kASIODSDFormat;
        const double *pd = bDsd ? slot.cfg.dsdRates : slot.cfg.pcmRates;
        const int n = bDsd ? slot.cfg.dsdRateCount : slot.cfg.pcmRateCount;
        for (int i = 0; i < n; i++)
            if (pd[i] == d)
                return ASE_OK;
        return ASE_NoClock;
    }
    ASIOError getSampleRate(ASIOSampleRate *pd) override
    {
        if (Fails(FAKE_GETSAMPLERATE))
            return ASE_NoClock;
        std::lock_guard<std::recursive_mutex> lock(slot.mtx);
        *pd = slot.rate;
        return ASE_OK;
    }
    ASIOError setSampleRate(ASIOSampleRate d) override
    {
        // Asking canSampleRate() also counts as a call to it, and its failure bit makes setting a
        // rate fail as well.
        if (Fails(FAKE_SETSAMPLERATE) || canSampleRate(d) != ASE_OK)
            return ASE_NoClock;
        std::lock_guard<std::recursive_mutex> lock(slot.mtx);
        slot.rate = d;
        return ASE_OK;
    }
    ASIOError getClockSources(ASIOClockSource *, long *pl) override
    {
        *pl = 0;
        return ASE_OK;
    }
    ASIOError setClockSource(long) override { return ASE_OK; }
    ASIOError getSamplePosition(ASIOSamples *pPos, ASIOTimeStamp *pStamp) override
    {
        if (Fails(FAKE_GETSAMPLEPOSITION))
            return ASE_SPNotAdvancing;
        AsioFromU64(*pPos, ulPosition);
        AsioFromU64(*pStamp, 0);
        return ASE_OK;
    }
    ASIOError getChannelInfo(ASIOChannelInfo *p) override
    {
        if (Fails(FAKE_GETCHANNELINFO))
            return ASE_NotPresent;
        std::lock_guard<std::recursive_mutex> lock(slot.mtx);
        if (p->channel < 0 || p->channel >= (p->isInput ? slot.cfg.inputs : slot.cfg.outputs))
            return ASE_InvalidParameter;
        // An input reports the type set for the output of the same number.
        p->type = TypeOf(p->channel);
        p->isActive = bBuffers ? 1 : 0;
        // Names count from 1: output channel 0 is "Out 1".
        std::snprintf(p->name, sizeof(p->name), "%s %ld", p->isInput ? "In" : "Out", p->channel + 1);
        return ASE_OK;
    }
    ASIOError createBuffers(ASIOBufferInfo *pInfos, long lCount, long lSize, ASIOCallbacks *pCb) override
    {
        if (Fails(FAKE_CREATEBUFFERS))
            return ASE_NoMemory;
        std::lock_guard<std::recursive_mutex> lock(slot.mtx);
        // Buffers must be disposed of before new ones are made. The size is held to the limits
        // only; granularity is not looked at.
        if (bBuffers || lSize < slot.cfg.minSize || lSize > slot.cfg.maxSize)
            return ASE_InvalidMode;
        lBufferSize = lSize;
        vChannels.clear();
        for (long i = 0; i < lCount; i++)
        {
            // Only output buffers are made. A refusal partway leaves bBuffers false, so Period()
            // does nothing and the next call starts with an empty list again.
            if (pInfos[i].isInput)
                return ASE_InvalidMode;
            const long lCh = pInfos[i].channelNum;
            if (lCh < 0 || lCh >= slot.cfg.outputs)
                return ASE_InvalidParameter;
            const size_t uBytes = HalfBytes(lCh);
            // Guard bytes behind each half catch writes past its end.
            auto &v = vChannels.emplace_back();
            v.lChannel = lCh;
            v.uBytes = uBytes;
            // Laid out as half 0, guard, half 1, guard. With 512 frames of 32-bit samples a half
            // is 2048 bytes, half 1 begins at 2112 and the whole is 4224.
            v.mem.assign(2 * (uBytes + kGuard), 0x5A);
            // These pointers hold while vChannels grows, because a vector that is moved keeps its
            // block of memory.
            pInfos[i].buffers[0] = v.mem.data();
            pInfos[i].buffers[1] = v.mem.data() + uBytes + kGuard;
        }
        slot.capture.assign(slot.cfg.outputs, {});
        // A copy, so it can still be called after disposeBuffers().
        slot.callbacks = *pCb;
        slot.haveCallbacks = true;
        // The time-info switch needs three things in turn: the configuration wants it, the host
        // knows the selector, and the host accepts it. A host without asioMessage gets the plain
        // switch.
        bTimeInfo = slot.cfg.useTimeInfo && pCb->asioMessage &&
            pCb->asioMessage(kAsioSelectorSupported, kAsioSupportsTimeInfo, nullptr, nullptr) == 1 &&
            pCb->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
        ulPosition = 0;
        iIndex = 0;
        bBuffers = true;
        return ASE_OK;
    }
    ASIOError disposeBuffers() override
    {
        // The answer is dropped: the call is counted, but disposing does not fail.
        Fails(FAKE_DISPOSEBUFFERS);
        // Before the lock is taken: the thread needs it to finish its period, so joining while
        // holding it would wait for ever.
        StopThread();
        std::lock_guard<std::recursive_mutex> lock(slot.mtx);
        bBuffers = false;
        vChannels.clear();
        return ASE_OK;
    }
    ASIOError controlPanel() override { return Fails(FAKE_CONTROLPANEL) ? ASE_NotPresent : ASE_OK; }
    ASIOError future(long lSelector, void *pOpt) override
    {
        if (Fails(FAKE_FUTURE))
            return ASE_InvalidParameter;
        std::lock_guard<std::recursive_mutex> lock(slot.mtx);
        auto *pFmt = static_cast<ASIOIoFormat *>(pOpt);
        const bool bCanDsd = slot.cfg.ioFormats == 1 || slot.cfg.ioFormats == 2;
        // Also true when ioFormats is 0, so the format cases below test ioFormats itself first.
        const bool bCanPcm = slot.cfg.ioFormats != 2;
        auto can = [&](int64_t t) { return (t == kASIODSDFormat && bCanDsd) || (t == kASIOPCMFormat && bCanPcm); };
        switch (lSelector)
        {
        case kAsioCanDoIoFormat:
            // In ASIO, future() reports success with ASE_SUCCESS, a value other than ASE_OK.
            return (slot.cfg.ioFormats && pFmt && can(pFmt->FormatType)) ? ASE_SUCCESS : ASE_NotPresent;
        case kAsioGetIoFormat:
            if (!slot.cfg.ioFormats || !pFmt)
                return ASE_NotPresent;
            pFmt->FormatType = slot.ioFormat;
            return ASE_SUCCESS;
        case kAsioSetIoFormat:
            // Refused while buffers exist, since their halves were measured for the present
            // format.
            if (!slot.cfg.ioFormats || !pFmt || !can(pFmt->FormatType) || bBuffers)
                return ASE_NotPresent;
            // The rate keeps its value; the next setSampleRate() is checked against the new
            // format's list.
            slot.ioFormat = pFmt->FormatType;
            return ASE_SUCCESS;
        case kAsioEnableTimeCodeRead:
        case kAsioDisableTimeCodeRead:
            return ASE_SUCCESS;
        default:
            return ASE_InvalidParameter;
        }
    }
    ASIOError outputReady() override { return Fails(FAKE_OUTPUTREADY) ? ASE_NotPresent : ASE_OK; }

    // One period: hand a half to the host, then keep what it wrote.
    void Period()
    {
        // Held through the host's callback, so another thread sees a period's capture, position
        // and count change together.
        std::lock_guard<std::recursive_mutex> lock(slot.mtx);
        if (!bBuffers)
            return;
        const long lPeriod = slot.periods;
        ASIOTime t{};
        t.timeInfo.speed = 1.0;
        t.timeInfo.sampleRate = slot.rate;
        AsioFromU64(t.timeInfo.samplePosition, ulPosition);
        t.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
        // The new rate and the flag for it go into the same time record, and the rate stays for
        // later periods.
        if (lPeriod == slot.cfg.rateChangeAt)
        {
            slot.rate = slot.cfg.rateChangeTo;
            t.timeInfo.sampleRate = slot.rate;
            t.timeInfo.flags |= kSampleRateChanged;
        }
        if (lPeriod == slot.cfg.clockChangeAt)
            t.timeInfo.flags |= kClockSourceChanged;
        // Fills the half about to be handed over, so bytes the host leaves unwritten are captured
        // as 0x5A and not as music from two periods ago.
        for (auto &c : vChannels)
            std::memset(c.mem.data() + iIndex * (c.uBytes + kGuard), 0x5A, c.uBytes);
        if (bTimeInfo)
        {
            // The host may return no record; then none is kept.
            ASIOTime *pOut = slot.callbacks.bufferSwitchTimeInfo(&t, iIndex, 1);
            if (pOut)
                slot.timeOuts.push_back(*pOut);
        }
        else
            slot.callbacks.bufferSwitch(iIndex, 1);
        for (auto &c : vChannels)
        {
            const uint8_t *p = c.mem.data() + iIndex * (c.uBytes + kGuard);
            auto &cap = slot.capture[c.lChannel];
            cap.insert(cap.end(), p, p + c.uBytes);
            // A changed guard byte ends the process in the very period it was written; the comma
            // makes both the message and abort() depend on the test.
            for (size_t g = 0; g < kGuard; g++)
                if (p[c.uBytes + g] != 0x5A)
                    std::fprintf(stderr, "FakeAsio: write past buffer half of channel %ld\n", c.lChannel), std::abort();
        }
        ulPosition += lBufferSize;
        // Flips between half 0 and half 1.
        iIndex ^= 1;
        slot.periods++;
    }

private:
    static constexpr size_t kGuard = 64;
    struct Channel
    {
        long lChannel;
        size_t uBytes;
        std::vector<uint8_t> mem;
    };

    ASIOSampleType TypeOf(long lCh)
    {
        if (slot.ioFormat == kASIODSDFormat)
            return slot.cfg.dsdType;
        // Outputs beyond the table take the type of channel 0.
        return slot.cfg.types[lCh < FAKE_MAX_CHANNELS ? lCh : 0];
    }

    // Bytes in one half of a channel's buffer. For a size of 512: 512 bytes with eight-bit DSD
    // samples, 64 with one-bit DSD counted in bits (512 when counted in bytes), and 1536 with
    // 24-bit PCM.
    size_t HalfBytes(long lCh)
    {
        const ASIOSampleType t = TypeOf(lCh);
        if (t == ASIOSTDSDInt8NER8)
            return lBufferSize;
        if (t == ASIOSTDSDInt8LSB1 || t == ASIOSTDSDInt8MSB1)
            return slot.cfg.dsdSizeInBits ? lBufferSize / 8 : lBufferSize;
        return lBufferSize * SampleBytes(t);
    }

    void Loop()
    {
        while (bRun)
        {
            Period();
            // Sleeps for a buffer's worth of time: 512 frames at 44100 give 11609 microseconds.
            // With DSD sizes in bytes the rate is divided by 8, so 512 bytes at 2822400 give 1451.
            // Otherwise a pause of 200 microseconds follows each period.
            if (slot.cfg.pace == FAKE_PACE_REALTIME && slot.rate > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(
                    static_cast<long>(1e6 * lBufferSize / (slot.ioFormat == kASIODSDFormat && slot.cfg.dsdSizeInBits == 0 ? slot.rate / 8 : slot.rate))));
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    void StopThread()
    {
        bRun = false;
        // A host may stop the driver from inside its callback, on this very thread, which cannot
        // join itself. The loop then ends after that period, and the join is left to a later call.
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
            thread.join();
    }

    Slot &slot;
    std::vector<Channel> vChannels;
    long lBufferSize = 0;
    uint64_t ulPosition = 0;
    long iIndex = 0;
    bool bBuffers = false;
    bool bTimeInfo = false;
    std::atomic<bool> bRun{false};
    std::thread thread;

public:
    // The driver made last for each number, through which FakeAsio_Run() finds its object.
    static FakeDriver *pLive[kSlots];
};

FakeDriver *FakeDriver::pLive[kSlots] = {};

}   // namespace

extern "C"
{

// Answers 2 for a number out of range, 3 for a failure the configuration asks for and 0 for
// success; *ppDriver is written only on success.
__attribute__((visibility("default"))) int32_t CreateInstance(int32_t iNumber, void **ppDriver)
{
    Slot *s = SlotOf(iNumber);
    if (!s)
        return 2;
    {
        std::lock_guard<std::recursive_mutex> lock(s->mtx);
        s->calls[FAKE_FACTORY]++;
        if ((s->cfg.failMask >> FAKE_FACTORY) & 1u)
            return 3;
    }
    auto *p = new FakeDriver(*s);
    FakeDriver::pLive[iNumber] = p;
    *ppDriver = static_cast<IASIO *>(p);
    return 0;
}

__attribute__((visibility("default"))) FakeAsioConfig *FakeAsio_Config(int i)
{
    Slot *s = SlotOf(i);
    // The slot's own configuration, not a copy, so what a test writes is what the driver reads.
    return s ? &s->cfg : nullptr;
}

__attribute__((visibility("default"))) void FakeAsio_Reset(int i)
{
    if (Slot *s = SlotOf(i))
        ResetSlot(*s);
}

__attribute__((visibility("default"))) size_t FakeAsio_Capture(int i, int iChannel, uint8_t *pDst, size_t ulMax)
{
    Slot *s = SlotOf(i);
    if (!s)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(s->mtx);
    if (iChannel < 0 || static_cast<size_t>(iChannel) >= s->capture.size())
        return 0;
    const auto &v = s->capture[iChannel];
    // A null pDst asks for the size alone. The copy is cut to ulMax, but the full size is
    // returned, so a caller can tell that its room was too small.
    if (pDst)
        std::memcpy(pDst, v.data(), std::min(ulMax, v.size()));
    return v.size();
}

__attribute__((visibility("default"))) long FakeAsio_Calls(int i, int iOp)
{
    Slot *s = SlotOf(i);
    if (!s || iOp < 0 || iOp >= FAKE_OP_COUNT)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(s->mtx);
    return s->calls[iOp];
}

__attribute__((visibility("default"))) long FakeAsio_Run(int i, long lPeriods)
{
    if (!SlotOf(i) || !FakeDriver::pLive[i] || gAlive == 0)
        return 0;
    const long lBefore = gSlots[i].periods;
    for (long n = 0; n < lPeriods; n++)
        FakeDriver::pLive[i]->Period();
    // Taken from the counter, so periods that did nothing for want of buffers are not included.
    return gSlots[i].periods - lBefore;
}

__attribute__((visibility("default"))) long FakeAsio_Periods(int i)
{
    Slot *s = SlotOf(i);
    if (!s)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(s->mtx);
    return s->periods;
}

__attribute__((visibility("default"))) long FakeAsio_Message(int i, long lSelector, long lValue)
{
    Slot *s = SlotOf(i);
    if (!s || !s->haveCallbacks)
        return -1;
    return s->callbacks.asioMessage(lSelector, lValue, nullptr, nullptr);
}

__attribute__((visibility("default"))) void FakeAsio_RateChange(int i, double dRate)
{
    Slot *s = SlotOf(i);
    if (s && s->haveCallbacks)
        s->callbacks.sampleRateDidChange(dRate);
}

// Calls both forms of the switch, half 0 and then half 1, whichever the host agreed to. It goes
// round Period(), so capture, position and period count stay as they are.
__attribute__((visibility("default"))) void FakeAsio_LateSwitch(int i)
{
    Slot *s = SlotOf(i);
    if (!s || !s->haveCallbacks)
        return;
    ASIOTime t{};
    s->callbacks.bufferSwitch(0, 1);
    s->callbacks.bufferSwitchTimeInfo(&t, 1, 1);
}

__attribute__((visibility("default"))) size_t FakeAsio_TimeOuts(int i, ASIOTime *pDst, size_t ulMax)
{
    Slot *s = SlotOf(i);
    if (!s)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(s->mtx);
    // With a null pDst nothing is copied and the count alone is returned.
    for (size_t n = 0; pDst && n < ulMax && n < s->timeOuts.size(); n++)
        pDst[n] = s->timeOuts[n];
    return s->timeOuts.size();
}

__attribute__((visibility("default"))) double FakeAsio_Rate(int i)
{
    Slot *s = SlotOf(i);
    if (!s)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(s->mtx);
    return s->rate;
}

__attribute__((visibility("default"))) long FakeAsio_IoFormat(int i)
{
    Slot *s = SlotOf(i);
    if (!s)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(s->mtx);
    return s->ioFormat;
}

__attribute__((visibility("default"))) int FakeAsio_Alive()
{
    // Counts the objects of all numbers together, so 0 means that the host has deleted every
    // driver it was given.
    return gAlive;
}

}
