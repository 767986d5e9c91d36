// clMiniEngine: the output interface. The playback engine hands it blocks of
// 32-bit PCM words or DSD bytes; every output (local device, ASIO, network)
// derives from it. Used by itself it is the null output: no device, no rate.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "base/Alloc.h"
#include "base/Exception.h"
#include "base/String.h"
#include "outputs/SyncQueue.h"

class clXmlElement;

class clMiniEngine
{
public:
    // One format of a device or endpoint.
    struct _format_t
    {
        bool dsd;
        unsigned int rate;
        unsigned int bits;
        unsigned int channels;
    };

    // Silence as it sits in the queues: PCM zero and the DSD idle pattern.
    static constexpr int PCM_SILENCE = 0;
    static constexpr unsigned char SDM_SILENCE = 0x96;
    // What a device plays when the queue cannot serve a period.
    static constexpr unsigned char SDM_UNDERRUN = 0xAA;
    // Silence that the playback engine leaves in front of its first block:
    // two device periods of 1024 frames (PCM frames, or DSD bytes a channel
    // as two periods of DoP words carry them).
    static constexpr unsigned long PRIME_FRAMES_PCM = 2048;
    static constexpr unsigned long PRIME_BYTES_SDM = 4096;
    // A period pulled whole from silence of the output's own or the
    // engine's (a start's lead-in, the silence that follows the music's end
    // or stands in while idle): not the music. A device with a clock plays it
    // as an underrun's silence; one without a clock gets none of it.
    static constexpr int PULL_PADDING = 3;   // kAudioDeviceIOProcPadding of the device layer
    // Longest wait of one write for room in the queue.
    static constexpr unsigned int PUSH_TIMEOUT_MS = 10000;

    explicit clMiniEngine(clXmlElement *pSettingsP = nullptr);
    virtual ~clMiniEngine();
    clMiniEngine(const clMiniEngine &) = delete;
    clMiniEngine &operator=(const clMiniEngine &) = delete;

    // The virtual operations, in slot order; outputs replace some of them.
    virtual void DeviceLookup();
    virtual void Initialize(const clString &strDeviceP, unsigned int uChannelsP, int iPeriodP);
    virtual void Reinitialize();
    virtual void Uninitialize();
    virtual void DiscoverFormats();
    virtual bool IsResetPending();
    // What the person should know about the device the output plays into
    // (such as that it is a stand-in nobody hears), one line a notice;
    // empty for nothing.
    virtual clString GetNotice();
    virtual bool CanPCM();
    virtual bool CanSDM();
    // Why the output cannot play DSD although its device lists DSD formats
    // (a network endpoint that offers no way to carry them), in words for
    // the person; empty where it can, or where it lists none.
    virtual clString GetSDMRefusal() { return clString(); }
    // Whether the output gives every DSD stream silence of its own before
    // its first bytes and after its last, for the device's change into and
    // out of DSD: the music's own first and last blocks then need none.
    virtual bool FramesDSDInSilence() { return false; }
    virtual bool SetSDM(bool bSDMP);
    virtual bool GetSDM();
    // Stream rates, as RateList holds them (in dual-wire mode too).
    virtual bool IsRateSupported(unsigned int uRateP);
    virtual void SetSampleRate(unsigned int uRateP);
    virtual unsigned int GetSampleRate();
    virtual void SetChannels(unsigned int uChannelsP);
    virtual unsigned int GetChannels();
    virtual unsigned int GetBits();
    // Sizes the active queue for that much audio and fills it with silence;
    // only while the output is stopped.
    virtual void SetBufferTime(double dSeconds);
    // The same queue, but only its first ulPrimeFrames frames (PCM frames, or
    // DSD bytes a channel) hold silence and the rest is free: the first block
    // reaches the device after that much silence, not after a whole queue of
    // it, while the queue still holds dSeconds once it has filled.
    void SetBufferTimePrimed(double dSeconds, unsigned long ulPrimeFrames);
    virtual void SetRunning(bool bRunning);
    // What a start may wait on a peer for (a network output connects), done
    // by the playback thread before it takes the engine's lock; nothing the
    // engine reads changes until Start(), which runs under that lock.
    virtual void PrepareStart() {}
    // Whether a start would have to wait on a peer that PrepareStart would
    // reach first (a network connection given up since).
    virtual bool NeedsPrepareStart() { return false; }
    // What PrepareStart learnt of the device (a network endpoint's formats,
    // asked anew) made the one the rates are chosen from; under the engine's
    // lock, before it chooses. Waits on nothing.
    virtual void TakePrepared() {}
    virtual void Start();
    virtual void Configure(const _format_t &format, double dSeconds);
    virtual void Stop();
    // A listener's stop: what the device takes next fades out at once and
    // the rest of the queue is dropped. Stop plays the queue out instead, as
    // a change of format between tracks needs every frame. An output that
    // cannot cut its queue stops as usual.
    virtual void Halt() { Stop(); }
    // The engine lets the output go (the player ends): what the output
    // still waits on a peer for is given up soon, without a word to it.
    // Any thread; the Stop that follows must not hold the end.
    virtual void Abandon() {}
    // A listener's move while the music plays (a track chosen, a seek, a
    // pause): what the device takes next fades out, over as many periods as
    // the fade needs, and the device then plays silence without taking from
    // the queue; what the playback thread still writes of the old place is
    // refused meanwhile. False, with nothing changed, where the output cannot
    // (its queue plays out as before). Any thread; waits on nothing. A move
    // while the output stops and starts anew between tracks of two rates
    // holds for the start; a move before the last one's new place is heard
    // keeps that place unheard.
    virtual bool FadeForMove() { return false; }
    // The writer's side of that move, before it writes the new place: once
    // the fade has been heard, what the queue holds is dropped and writes are
    // taken again (the engine brings the new place in faded), unless another
    // move came meanwhile (its own drop follows).
    virtual void DropForMove() {}
    // Before that drop, for a move that goes back to the place heard: waits
    // (bounded, as the drop's own wait is) until the fade has left the
    // output, so that nothing more of the old place is heard and the place
    // heard is the last frame the fade played. Any thread but the device's.
    virtual void AwaitFadeForMove() {}
    // Whether a move refuses the writes now (FadeForMove until DropForMove).
    bool IsRefusedForMove();
    virtual bool IsRunning();
    // Seconds of audio the active queue holds, not yet taken by the device.
    double GetQueuedSeconds();
    // Why the output can no longer play (its device went away), in words
    // for the person; empty while it can. Any thread.
    virtual clString GetLoss() { return clString(); }
    // Whether the music waits paused where it was heard when the output
    // loses its device while it plays, and goes on from there at the resume
    // once the device answers again (a network endpoint gone for a while);
    // else the playback ends.
    virtual bool KeepsPlaceWhenLost() { return false; }
    // Why the output takes no data just now although it plays (a network
    // endpoint that stopped reading), in words for the person; empty while
    // the data flows. Any thread.
    virtual clString GetStall() { return clString(); }
    // Why the device takes the music slower than it plays, so that it is
    // heard in pieces (a network link too slow for the stream), in words for
    // the person: once each time it falls short; empty otherwise. Any
    // thread; waits on nothing.
    virtual clString TakeShortfall() { return clString(); }
    // Reads of the device side from either queue so far: while it grows the
    // device takes what was written. Any thread.
    unsigned long GetPulls() const { return PCMQueue.GetPulls() + SDMQueue.GetPulls(); }
    // Where in a queue's stream (the DSD one, or the PCM one) the writer and
    // the device stand: items written and items the device has played since
    // the queue was last sized or filled: those it took, less those it holds
    // ahead of its output, such as a ring of its own or what an endpoint was
    // sent before it is due (an output that feeds no queue of its own counts
    // what it handed on). Any thread.
    virtual void GetQueueCounts(bool bSDMQueue, uint64_t &ullWritten, uint64_t &ullTaken);
    // Items of that queue beyond the taken count of GetQueueCounts that the
    // device holds and can no longer give back (all an endpoint was sent):
    // a move's fade is heard after them. Any thread.
    virtual uint64_t GetHeldForGood(bool) { return 0; }
    // While set, every push fails at once, and one that waits for room in
    // the queue or for the peer gives up, without a word to the device or
    // the peer: the stream stays open for the Stop that follows. The one
    // call that may come from another thread while a push runs; a stop sets
    // it before it joins the writer and clears it afterwards.
    virtual void SetPushRefused(bool bRefused);
    // What the playback thread writes from now on is silence of its own
    // (true), or the music again (false).
    void SetPadding(bool bPadding);
    // Blocking writes of frames × uChannels interleaved items: false when
    // the output is stopped or no room came free within 10 s.
    virtual bool PushPCM(const int *piSamples, unsigned long ulFrames);
    virtual bool PushSDM(const unsigned char *ucpBytes, unsigned long ulFrames);
    // The write of PushPCM with the interleaved words made by the caller:
    // fnFrames(piDst, ulFirst, ulCount) writes frames ulFirst .. ulFirst +
    // ulCount - 1 of the block at piDst. Here they are made in piScratch (room
    // for the block) and handed to PushPCM; outputs that feed their queue
    // as PushPCM does have them made straight in it (PushPCMQueued).
    using FrameWriter = std::function<void(int *, unsigned long, unsigned long)>;
    virtual bool PushPCMFrames(unsigned long ulFrames, const FrameWriter &fnFrames, int *piScratch);
    // Device side: DSD bytes from SDMQueue packed as DoP words, frames ×
    // uChannels words. Result as clSyncQueue::TryPullAsync; on a shortfall
    // the words carry DSD silence with the markers running on.
    virtual int PullDoP(int *piWords, unsigned long ulFrames);
    virtual int PullDoPDualWire(int *piWords, unsigned long ulFrames);
    // DoP words of DSD silence in the current wire mode, the markers running
    // on, without a pull from the queue; PULL_PADDING.
    int SilentDoP(int *piWords, unsigned long ulFrames);

    // The device side's pull of one period (ulCount items), as
    // clSyncQueue::TryPullPeriod answers it: after a stop the last partial
    // period plays, filled up with tFill, so that a stop before another
    // format loses nothing written. A period larger than the whole queue can
    // never be served: it counts as a shortfall (1 running, 2 stopped)
    // instead of throwing in every callback.
    template <typename T>
    static int PullPeriod(clSyncQueue<T> &queue, T *pDst, unsigned long ulCount, T tFill)
    {
        if (ulCount > queue.GetSize())
            return queue.GetState() ? 1 : 2;
        return queue.TryPullPeriod(pDst, ulCount, tFill);
    }
    // The same, PULL_PADDING for a period of nothing but tSilence (and the
    // fill) that lies wholly in the lead-in or in a stretch the engine
    // marked as its own.
    template <typename T>
    static int PullPeriodMarked(clSyncQueue<T> &queue, T *pDst, unsigned long ulCount, const T &tSilence,
                                const T &tFill)
    {
        if (ulCount > queue.GetSize())
            return queue.GetState() ? 1 : 2;
        bool bPadding = false;
        const int iResult = queue.TryPullPeriod(pDst, ulCount, tFill, &bPadding);
        // The fill after a stream's end is no music either.
        if (iResult == 0 && bPadding &&
            std::all_of(pDst, pDst + ulCount, [&](const T &t) { return t == tSilence || t == tFill; }))
            return PULL_PADDING;
        return iResult;
    }

    // --- sample converters of the device outputs ---------------------------
    // (destination, source words, count): count items of the destination
    // width from count 32-bit words of full scale 2^31. Truncation only: no
    // rounding, dither or clipping. LSB forms write little-endian, MSB forms
    // big-endian.
    static void ConvertInt16LSB(void *pDst, const int *piSrc, unsigned long ulCount);
    static void ConvertInt16MSB(void *pDst, const int *piSrc, unsigned long ulCount);
    static void ConvertInt24LSB(void *pDst, const int *piSrc, unsigned long ulCount);
    static void ConvertInt24MSB(void *pDst, const int *piSrc, unsigned long ulCount);
    static void ConvertInt32LSB(void *pDst, const int *piSrc, unsigned long ulCount);
    static void ConvertInt32MSB(void *pDst, const int *piSrc, unsigned long ulCount);
    static void ConvertInt32LSB24(void *pDst, const int *piSrc, unsigned long ulCount);
    static void ConvertInt32MSB24(void *pDst, const int *piSrc, unsigned long ulCount);
    static void ConvertFloat32LSB(void *pDst, const int *piSrc, unsigned long ulCount);
    static void ConvertFloat32MSB(void *pDst, const int *piSrc, unsigned long ulCount);
    static void ConvertFloat64LSB(void *pDst, const int *piSrc, unsigned long ulCount);
    static void ConvertFloat64MSB(void *pDst, const int *piSrc, unsigned long ulCount);

    // (destination, source, channel, stride, count), items of the width in
    // the name. Interleave: destination item channel + k × stride = source
    // item k. Dual wire: source items 2f and 2f + 1 go to slots 2 × channel
    // and 2 × channel + 1 of device frame f, for f < count / 2.
    // Deinterleave: destination item k = source item channel + k × stride.
    static void Interleave8(void *pDst, const void *pSrc, unsigned int uChannel, unsigned int uStride,
        unsigned long ulCount);
    static void Interleave16(void *pDst, const void *pSrc, unsigned int uChannel, unsigned int uStride,
        unsigned long ulCount);
    static void Interleave24(void *pDst, const void *pSrc, unsigned int uChannel, unsigned int uStride,
        unsigned long ulCount);
    static void Interleave32(void *pDst, const void *pSrc, unsigned int uChannel, unsigned int uStride,
        unsigned long ulCount);
    static void Interleave64(void *pDst, const void *pSrc, unsigned int uChannel, unsigned int uStride,
        unsigned long ulCount);
    static void InterleaveDualWire16(void *pDst, const void *pSrc, unsigned int uChannel, unsigned int uStride,
        unsigned long ulCount);
    static void InterleaveDualWire24(void *pDst, const void *pSrc, unsigned int uChannel, unsigned int uStride,
        unsigned long ulCount);
    static void InterleaveDualWire32(void *pDst, const void *pSrc, unsigned int uChannel, unsigned int uStride,
        unsigned long ulCount);
    static void InterleaveDualWire64(void *pDst, const void *pSrc, unsigned int uChannel, unsigned int uStride,
        unsigned long ulCount);
    static void Deinterleave32(void *pDst, const void *pSrc, unsigned int uChannel, unsigned int uStride,
        unsigned long ulCount);
    static void Deinterleave8(void *pDst, const void *pSrc, unsigned int uChannel, unsigned int uStride,
        unsigned long ulCount);

    // --- state, read directly by the engine, the window and the dialogs ----
    bool bSDM;
    bool bDualWire;
    int iPeriod;
    unsigned int uDevChannels;
    unsigned int uChannels;
    unsigned int uDevRate;
    unsigned int uRate;
    unsigned int uDevBits;
    unsigned int uDACBits;
    unsigned int uDoPPhase;
    int iPackSDM;
    clString strDevice;
    clAlignedAlloc DoPBuffer;
    clXmlElement *pSettings;
    std::vector<clString> DeviceList;
    std::map<clString, clString> DeviceMap;
    std::vector<clString> ChannelNames;
    // Stream rates in the current mode: doubled device rates in dual-wire
    // mode, one-bit rates in SDM mode with DoP packing.
    std::vector<int> RateList;
    std::vector<_format_t> FormatList;
    clSyncQueue<int> PCMQueue;
    clSyncQueue<unsigned char> SDMQueue;

protected:
    // A move's refusal of the writes, apart from a stop's (SetPushRefused):
    // either keeps them refused.
    void RefuseForMove(bool bRefused);

    // --- a listener's stop or move, for an output whose device side pulls
    // the queue a period at a time (MoveFade.cpp) ---------------------------
    // A halt or a move: the device side fades out what it pulls next, over
    // as many periods as the fade takes (HALT_FADE), then serves silence
    // without pulling (HALT_CUT) until the device stops or, after a move,
    // the queue has been dropped; then, still without pulling, until the
    // queue holds a lead of the new place (HALT_WAIT), so that its first
    // moments do not run dry while the playback thread fills the queue anew.
    enum
    {
        HALT_NONE,
        HALT_FADE,
        HALT_CUT,
        HALT_WAIT
    };
    std::atomic<int> iHaltStage{HALT_NONE};
    // FadeForMove of such an output whose device can play.
    bool AskFadeForMove();
    // A halt or a move has begun to fade: what the device holds and has not
    // played is to be given back, so that the fade starts at the frame it
    // plays next rather than after all it holds. Any thread; waits on
    // nothing. Nothing here: the queue is all the output holds.
    virtual void GiveBackHeld() {}
    // A period (ulFrames PCM frames in piWords) of music the device gave
    // back, served again: while a halt or a move goes on, it fades out, from
    // its first frame given back (bFromStart) or on from the period before,
    // silence after the fade. True once that fade is over: the rest given
    // back is not heard.
    bool FadeGivenBack(int *piWords, unsigned long ulFrames, int iHalt, bool bFromStart);
    // DropForMove of such an output; fnDeviceTakes: whether the device still
    // takes periods (a fade is waited for only then).
    void DropQueuesForMove(const std::function<bool()> &fnDeviceTakes);
    // AwaitFadeForMove of such an output: the wait of that drop alone.
    void AwaitQueueFade(const std::function<bool()> &fnDeviceTakes);
    // At a start, before the device runs: a move asked meanwhile holds.
    void StageForStart();
    // A halt: fades out what plays and waits (250 ms at most) for the fade
    // to be taken; EndHalt once the device has stopped (a move's new place
    // is then no longer awaited).
    void FadeForHalt();
    void EndHalt();
    // Device side, at the start of a period: its stage.
    int PeriodStage();
    // One period of ulFrames PCM frames into piWords (sizeWords: their
    // room), through the stage; the pull's result, bMarked: as
    // PullPeriodMarked (else as PullPeriod).
    int PullStaged(int *piWords, size_t sizeWords, unsigned long ulFrames, int iHalt, bool bMarked);
    // A period of DSD silence served for the stage (DSD has no fade).
    void SilentForHalt(int iHalt);
    // Device side, at the end of a period.
    void EndPeriod(int iHalt);
    bool PushPCMQueued(unsigned long ulFrames, const FrameWriter &fnFrames, int *piScratch);
    // Sizes the queue of the current mode (and frees the other); bFillAll:
    // every slot holds silence and the queue is full.
    void SizeQueue(double dSeconds, bool bFillAll);

private:
    void ApplyRefusal();
    // Moves asked (FadeForMove) and the last of them the writer has dropped
    // the queue for (DropForMove), kept across a stop and start between
    // tracks of two rates: until the drop of the last, the device stays
    // silent and the writes are refused. Guarded by mtxMove.
    std::mutex mtxMove;
    unsigned long ulMovesAsked = 0;
    unsigned long ulMovesDropped = 0;
    // A move's new place has not been heard yet: a start at another rate
    // (the place is in a track at that rate) waits for its lead too.
    std::atomic<bool> bLeadAwaited{false};
    // Frames of the fade still to go (from the full level down to
    // silence): the device thread's alone.
    long lFadeAt = 0;
    long FadeFrames() const;
    // Whether the queue holds the lead a move waits for.
    bool HoldsLead();
    // The pulled PCM words of one period of a fade: a raised cosine on from
    // where the fade stands, silence after its end.
    void FadeOut(int *piWords, unsigned long ulFrames);
    std::mutex mtxRefusal;
    bool bRefusedStop = false;
    bool bRefusedMove = false;
    // The packer of both DoP forms: markers of the cycle, in order.
    int PullDoPCycle(int *piWords, unsigned long ulFrames, const unsigned char *ucpMarkers,
        unsigned int uCycle, bool bPull = true);
};
