// clVorlentaEngine: the playback engine. It owns the output, one object per
// kind of source, and for each of up to 32 output channels every stage of the
// processing chain; it is at once the playback thread (clThread) and the pool
// of per-channel workers (clThreadPool).
//
// The GUI thread drives it through the virtual control operations; the
// playback thread reads blocks from the current source, keeps the output's
// rate and the chain in step with the source, runs one job per channel on the
// pool and writes the interleaved result to the output. Both meet under the
// one engine lock, mutexEngine, which a block holds from its conversion to
// the end of its interleaving (never across the blocking write).
//
// The operations are split over the engine's sources by concern: object and
// configuration (VorlentaEngine.cpp), playback control (EngineControl.cpp),
// settings and rate rules (EngineSettings.cpp), volume (EngineVolume.cpp),
// playlist (EnginePlaylist.cpp), playback thread, rate selection and
// position (EngineThread.cpp), chain set-up and stage selection
// (EngineChain.cpp), block processing and channel jobs (EngineBlocks.cpp),
// the music's continuity where the chain or the device changes
// (EngineEdges.cpp); the place the listener hears, which every move and
// position starts from, has an owner of its own (PlaceHeard.h).
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <exception>
#include <functional>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/Alloc.h"
#include "base/Exception.h"
#include "base/Mutex.h"
#include "base/String.h"
#include "base/Thread.h"
#include "base/ThreadPool.h"
#include "base/XmlElement.h"
#include "dsp/noise/Dither.h"
#include "dsp/rate/PolyphaseDesign.h"
#include "dsp/rate/Interpolator.h"
#include "dsp/rate/ReSampler.h"
#include "dsp/sdm/DeltaSigma.h"
#include "formats/dsd/DSD.h"
#include "dsp/rate/RecMultiRate.h"
#include "engine/DelayLine.h"
#include "dsp/level/Limiter.h"
#include "engine/LimiterRamp.h"
#include "engine/PlaceHeard.h"
#include "outputs/MiniEngine.h"
#include "transports/AudioTransport.h"
#include "transports/NoiseTransport.h"
#include "transports/ReadDSD.h"
#include "transports/ReadFLAC.h"
#include "transports/ReadCut.h"
#include "transports/ReadWAV.h"
#include "transports/playlist/Playlist.h"

class clClosedInterpolator;
class clDesignAhead;
class clDesignCache;
class clDSPOp;
class clFilter;
class clPolyphase;

class clVorlentaEngine : public clThread, public clThreadPool
{
public:
    // PCM resampling filter (iFilter, `defaults@filter`).
    enum Filter_e : int
    {
        FILTER_NONE = 0,
        FILTER_IIR = 1,
        FILTER_FIR = 2,
        FILTER_ASYM_FIR = 3,
        FILTER_MINPHASE_FIR = 4,
        FILTER_FFT = 5,
        FILTER_POLY_SINC = 6,
        FILTER_POLY_SINC_MP = 7,
        FILTER_POLY_SINC_SHORT = 8,
        FILTER_POLY_SINC_SHORT_MP = 9,
        FILTER_SINC = 10,
        FILTER_POLYNOMIAL_1 = 11,
        FILTER_POLYNOMIAL_2 = 12,
        FILTER_MINRING_FIR = 13,
        FILTER_POLY_SINC_HB = 14,
        FILTER_POLY_SINC_EXT = 15,
        FILTER_CLOSED_FORM = 16,
        FILTER_CLOSED_FORM_FAST = 17,
        FILTER_POLY_SINC_MQA = 18,
        FILTER_FALLBACK = 19
    };

    enum Transport_e : int
    {
        TRANSPORT_NONE = 0,
        TRANSPORT_DISC = 1,
        TRANSPORT_FLAC = 2,
        TRANSPORT_DSD = 3,
        TRANSPORT_WAV = 4,
        TRANSPORT_PLAYLIST = 240,
        TRANSPORT_NOISE = 255
    };

    enum State_e : int
    {
        ENGINE_STOPPED = 0,
        ENGINE_PAUSED = 1,
        ENGINE_PLAYING = 2,
        ENGINE_DRAINING = 3,
        ENGINE_IDLE = 4
    };

    enum TimeMode_e : int
    {
        TIME_ELAPSED = 0,
        TIME_TRACK_LEFT = 1,
        TIME_TOTAL_LEFT = 2
    };

    enum Repeat_e : int
    {
        REPEAT_OFF = 0,
        REPEAT_ONE = 1,
        REPEAT_ALL = 2
    };

    enum OutputMode_e : int
    {
        OUTPUT_AUTO = -1,
        OUTPUT_PCM = 0,
        OUTPUT_SDM = 1
    };

    static constexpr int CHANNELS_MAX = 32;
    // The matrix gains applied, in dB: 144 dB spans a 24-bit sample, so a cut
    // beyond it leaves nothing of such a source and a boost beyond it drives
    // even its quietest step past full scale; far beyond, the gain overflows
    // and the channel falls silent.
    static constexpr double MATRIX_GAIN_MIN = -144.0;
    static constexpr double MATRIX_GAIN_MAX = 144.0;
    // The DSD-to-PCM converters: channels from the sixth on decimate to
    // silence.
    static constexpr int DSD_CONVERTERS = 6;
    // Longest impulse response taken, in samples after resampling (about a
    // minute and a half at 44.1 kHz); longer files are refused.
    static constexpr long IMPULSE_MAX = 1L << 22;

    // The position record the playback thread hands to the window: twelve
    // 32-bit fields. A zero record (only iState set) is reported while
    // stopped, draining or idle.
    struct _position_t
    {
        int32_t iState;
        uint32_t uiTrack;
        uint32_t uiLastTrack;
        uint32_t uiSequence;
        uint32_t bQueued;   // 0 or 1
        int32_t iMinutes;
        int32_t iSeconds;
        int32_t iPosMinutes;
        int32_t iPosSeconds;
        int32_t iLengthMinutes;
        int32_t iLengthSeconds;
        uint32_t uiClips;
    };

    // One job of the worker pool; record i always runs on worker i.
    struct _job_t
    {
        int32_t iKind;   // 0 channel chain, 1 DSD to PCM, 2 convolution pre-stage
        long lCount;
        long lResult;
        bool bConvert;
    };

    struct _pipeline_t
    {
        int32_t iSource;
        uint32_t uMixdown;
        double dGain;
        bool bActive;
    };

    struct _speaker_t
    {
        double dLevel;
        long lDelay;
    };

    // Look-ahead of every channel's limiters.
    static constexpr long LIMITER_LOOKAHEAD = 64;

    explicit clVorlentaEngine(clXmlElement *pConfigP);
    ~clVorlentaEngine() override;
    clVorlentaEngine(const clVorlentaEngine &) = delete;
    clVorlentaEngine &operator=(const clVorlentaEngine &) = delete;

    // --- object and configuration -------------------------------------
    // The output of the configuration made and opened: the slow part of
    // Initialize (a network output discovers and connects, a device may not
    // answer at once). It touches no engine, so it may run on any thread
    // while the caller's thread stays free.
    struct clOpenedOutput
    {
        std::unique_ptr<clMiniEngine> pOutput;
        // The output type, the configured one when none was asked for.
        clString strType;
        // Why the output did not open (it is then closed and offers no rate).
        clString strFailure;
    };
    static clOpenedOutput OpenOutput(clXmlElement *pConfigP, const clString &strType);
    virtual void Initialize(clString &strType);
    // The same with an output OpenOutput opened beforehand.
    void Initialize(clOpenedOutput &&Opened);
    virtual void ReInitConvolution();

    // --- processing settings ------------------------------------------
    virtual void SetSampleRate(unsigned uRate);
    virtual unsigned GetSampleRate();
    virtual void SetFilter(int iFilterP);
    virtual void SetOversampling(int iOversamplerP);
    virtual void SetDither(int iDitherP);
    virtual void SetModulator(int iModulatorP);
    virtual void SetConvolution(int iMethod);
    virtual bool SetAutoSDM(bool bAuto);
    virtual bool SetSDM(bool bSDM);
    virtual bool GetSDM();
    virtual bool FullSDM();
    virtual bool SetTransport(int iKind, const char *cpURI);
    virtual clString GetTransportURI();
    virtual void SetTimeMode(int iMode);
    virtual void SetTimeModeWrapped(int iMode);
    virtual void SetRepeat(int iMode);
    virtual void SetRandom(bool bRandomP);
    virtual unsigned GetBaseRate();
    virtual bool OpenAndGetTransportRate(unsigned *puRate);
    virtual unsigned GetSourceRate();
    virtual bool IsRateSupportedPCM(unsigned uOutRate, int iFilterP);
    virtual bool IsRateSupportedSDM(unsigned uOutRate, int iOversamplerP, int iModulatorP);
    virtual bool IsConvolutionReady();
    // Why the configured convolution is not ready, in the person's words
    // (empty: it loaded, or none is configured).
    clString GetConvolutionFailure();
    // The folder where finished slow filter designs are kept between runs
    // (made when first needed); empty: none, every design is computed.
    virtual void SetDesignCacheDir(const clString &strDir);

    // --- playback control ---------------------------------------------
    virtual void Play(int iTrack, bool bPaused);
    virtual void PlayNoise(unsigned uTrack);
    virtual void Pause();
    virtual void Stop();
    virtual void Idle();
    virtual bool Next();
    virtual bool Prev();
    virtual void GoTo(unsigned uTrack);
    virtual void Forw();
    virtual void Back();
    virtual void Seek(int iSeconds);
    // A seek in track uTrack of the list, where the music was heard when
    // the window's drag that asks for it began (the music may have gone on
    // into the next track since): the track heard where the list has no
    // such track now.
    void SeekInTrack(unsigned uTrack, int iSeconds);
    // To a point inside a second: where the music was last heard.
    void SeekTime(double dSeconds);
    // A seek on a stream is carried out apart from the caller, which goes on
    // at once: a server slow to serve the place asked holds neither the
    // window nor the remote's other requests. LastMove numbers the moves
    // made so (0: none yet; a caller that reads it before and after a move
    // learns whether that one runs apart), PendingMove names the one under
    // way (0: none), and MoveOutcome tells what became of one, a failure in
    // the engine's words ("clVorlentaEngine::Seek(): Cannot seek to ...").
    // Another move asked while one is under way is refused ("the seek asked
    // before is still under way"): the caller keeps it for after.
    enum _move_outcome
    {
        MOVE_PENDING,
        MOVE_DONE,
        MOVE_FAILED
    };
    uint64_t LastMove();
    uint64_t PendingMove();
    _move_outcome MoveOutcome(uint64_t uMove, clString &strFailure);
    // The next Play that starts the playback thread starts its track there
    // (seconds), so that nothing of the track's start is heard first; any
    // Play takes it back.
    void SetStartAt(double dSeconds) { dStartAt.store(dSeconds); }
    virtual void Eject();
    virtual bool Conv(bool bOn);
    // The told record: the state as GetToldState tells it and, while a
    // track plays or waits paused, the record of the last report or move at
    // the place heard now. So a request is told as done once it is
    // answered, and the music the device plays while the playback thread
    // waits (on a stream's server) is counted.
    virtual void GetPosition(_position_t *pPosition);
    // The track and the frame the listener hears: those the device last
    // played (the source is read ahead of it by what the output's queue
    // holds, and may be in another track already), or where a move not yet
    // heard put the source. Every move and every position told is reckoned
    // from it. bKnown is false before anything was played or moved to.
    using clHeardPlace = clPlaceHeard::clPlace;
    clHeardPlace GetHeardPlace();
    // The output is about to drop what its queue holds (a halt): the place
    // heard stays the one the device played before it, while what is
    // written afterwards has not been played (the test tone's signal is
    // never such a place).
    void KeepHeardAtDrop();
    // Seconds into the track of the place heard (that of GetHeardPlace).
    double GetHeardPosition();
    // The sequence the next position report will carry (uiSequence): it
    // moves with every start of playback and every track chosen.
    uint32_t GetSequence() const { return uSequence.load(); }
    virtual clString GetPositionText();
    virtual bool IsModeSDM();
    virtual void AutoSwitchMode();
    virtual int GetOffload();
    virtual void SetVolume(bool bInvertP, bool bLock, double dVolumeP);
    virtual void SetChannelLevels(const double *dpLevels, size_t sizeCount);
    virtual bool IsPlaylist();

    // --- playlist -------------------------------------------------------
    virtual bool PlaylistLoad(const clString &strPath);
    virtual bool PlaylistAddDirectory(const clString &strPath);
    virtual bool PlaylistAddFile(const clString &strPath);
    virtual bool PlaylistAddURI(const clString &strURI, bool bQueued);
    // What clPlaylist::ProbeURI found for a URL, appended (the probe ran
    // apart, on any thread): only the edit takes the engine's locks.
    virtual bool PlaylistAddProbed(clPlaylistProbe &&Probe);
    virtual bool PlaylistRemove(unsigned uTrack);
    virtual bool PlaylistMoveUp(unsigned uTrack);
    virtual bool PlaylistMoveDown(unsigned uTrack);
    virtual void PlaylistClear();
    virtual bool PlaylistIsEmpty();
    // Only the playlist's own lock is taken, for the copy of its text; on
    // failure *piErrno, when given, holds why.
    virtual bool PlaylistSave(const clString &strPath, int *piErrno = nullptr);
    virtual bool PlayNextURI(const clString &strURI);

    // --- call-backs of the playback thread ----------------------------
    // Turns a playing, paused or idle engine into draining; the caller holds
    // the engine lock.
    virtual void StopReq();
    virtual void IdleReq();
    // Stores the record and the text (under the told record's lock).
    virtual void PositionCB(const _position_t *pPosition, const char *cpText);
    // A reason the playback failed: logged and kept for TakeFailure, after
    // those not yet taken. Any thread, with or without the engine lock.
    virtual void FailureCB(const clString &strText);
    // The playlist's entries changed (an edit on any thread, a played queued
    // entry dropped); called with the playlist's lock held.
    virtual void PlaylistChangedCB() {}

    // Something the set-up had to leave out while the playback goes on (no
    // convolution, no matrix, a track skipped): logged and kept for
    // TakeNotices. A text already waiting, or already told since the last
    // start of playback, is not kept again. Any thread.
    virtual void NoticeCB(const clString &strText);

    // --- failures the person must hear of ------------------------------
    // Why the playback could not start or go on, in the engine's words: the
    // oldest reason not yet taken (empty: none). Each is taken once, so two
    // failures between two calls are both told.
    clString TakeFailure();
    // Failures of an earlier playback are no news of the one starting.
    void ForgetFailures();
    // The notices not yet taken, oldest first; each is taken once.
    std::vector<clString> TakeNotices();
    // A new start of playback tells again what it has to leave out.
    void ForgetToldNotices();
    // Waits at most lTimeoutMs for the playback that the last Play started
    // to deliver its first block or to fail. PLAY_FAILED hands the reason
    // over in strFailure (taken); PLAY_PENDING: still undecided at the
    // time-out, a later failure is kept for TakeFailure as any other.
    enum _play_outcome
    {
        PLAY_STARTED,
        PLAY_FAILED,
        PLAY_PENDING
    };
    _play_outcome WaitPlayOutcome(long lTimeoutMs, clString &strFailure);
    // A change that the playing music must take up (a track chosen, another
    // output mode) asks the playback thread to tell when a block of it has
    // been played; the number of the ask, which WaitSounding takes. The
    // operations that make such a change ask themselves; LastSoundingAsk is
    // the number of the latest ask.
    uint64_t AskSounding() { return uSoundAsked.fetch_add(1) + 1; }
    uint64_t LastSoundingAsk() const { return uSoundAsked.load(); }
    // As WaitPlayOutcome, for ask uAsk: started once a block read after it
    // was played or the music waits paused, failed once the playback ended
    // first (with the reason, taken).
    _play_outcome WaitSounding(uint64_t uAsk, long lTimeoutMs, clString &strFailure);

    // --- plain accessors (no lock) --------------------------------------
    int GetState() const { return iState.load(); }
    // The state as the person and the remote are told it: a playback whose
    // output has not yet taken its first block (a network endpoint still to
    // answer its start) is not playing yet. GetPosition tells the same.
    // In the list's last moments (the source read to its end, the engine
    // draining while the device still plays the music the queue holds) the
    // music is still playing, and the moves act on the track heard. A
    // stream read back to the place it was heard at plays, though silent
    // until it is there.
    int GetToldState();
    // A track is heard, or waits paused, and can be moved in: playing,
    // paused, or the list's last moments.
    bool HasTrackHeard();
    bool IsReady() const { return Transport != nullptr && AEngine != nullptr; }
    clAudioTransport *GetTransport() const { return Transport; }
    // The source is Speaker setup's test signal: no track of a list plays,
    // and the position reports say so (track 0).
    bool IsTestTone() const { return Transport == &trNoise; }
    int GetRepeat() const { return iRepeat; }
    bool GetRandom() const { return bRandom; }
    // The engine's playlist, current or not.
    clPlaylist *GetPlaylist() { return &trPlaylist; }
    // The output; null before Initialize.
    clMiniEngine *GetOutput() const { return AEngine.get(); }
    // Why the output did not open at Initialize, as the output said it
    // (empty when it opened). Such an engine still keeps sources, playlist,
    // volume and settings; only Play is refused, with this reason.
    const clString &GetOutputFailure() const { return strOutputFailure; }
    // Whether a stop request made by the playback thread of uPlaybackP still
    // concerns the current playback (a later Stop or Play makes it stale).
    bool IsCurrentPlayback(unsigned uPlaybackP) const { return uPlayback.load() == uPlaybackP; }

    // A copy of the output's rate list, taken under the engine lock: the
    // playback thread rebuilds the list when it re-initialises an output
    // that failed to start. Empty without an output.
    std::vector<int> GetOutputRates();
    // Why the output takes no data while the music plays (a network endpoint
    // that stopped reading), in words; empty while it does. No lock.
    clString GetOutputStall();

    // The output backend, read directly by the window (formats, rate list,
    // reset requests); owned by the engine, null before Initialize.
    std::unique_ptr<clMiniEngine> AEngine;

    // Hold times of the engine lock by the block producer, in microseconds,
    // of the last blocks (at most LOCK_TIMES_KEPT, oldest first).
    std::vector<double> GetLockHoldTimes();
    static constexpr long LOCK_TIMES_KEPT = 4096;

    // The filter the window may hand to SetFilter: 0 to 18, anything else 6.
    static Filter_e Filter(int iValue);
    // The oversampler the window may hand to SetOversampling: 0 to 14, else 0.
    static clDeltaSigma::Oversampler_e Oversampling(int iValue);
    // Whether a filter can take uInRate to uOutRate in this build: the one
    // rule behind the window's rate list, the format synchronisation and the
    // chain set-up. Filters whose stages this build lacks answer false.
    static bool CanFilterConvert(int iFilterP, unsigned uInRate, unsigned uOutRate);
    // 32-bit words of b significant bits to doubles with the 20-bit
    // truncation of the MQA filter.
    static void ConvertTruncated20(double *dpDst, const int *ipSrc, size_t sizeCount, unsigned uBits);

    // --- convolution helpers --------------------------------------------
    // The effective length of an impulse file (0 when it cannot be read).
    size_t GetImpulseLength(const clString &strPath);
    // The largest gain of a response over frequency, in dB.
    static double GetImpulsePeakGain(const double *dpImpulse, long lLength);
    // The value at index i moves to (i + lShift + L) mod L.
    static void RotateImpulse(double *dpImpulse, long lLength, long lShift);
    // A flat extension of an upsampled response above its old band edge;
    // returns the new length (the old one when nothing was added).
    long ExpandHF(clDSPAlloc &bufImpulse, long lLength, double dRatioP);
    // The downmix of uSource channels onto uOutput when no matrix is
    // configured: gains[out * uSource + src], empty when the channels are
    // taken one to one. A single source channel feeds every output.
    static std::vector<double> FoldDownGains(unsigned uSource, unsigned uOutput);
    // How the source's channels reach the output, for the format line:
    // empty when one to one, else e.g. "1 → 2" or "6 → 2 downmix".
    clString GetChannelRouting(unsigned uSourceChannels);

protected:
    // --- thread and pool ------------------------------------------------
    void *Execute(void *pArg) override;
    void ThreadPoolInitThread(long lIndex) override;
    void ThreadPoolFunc(long lIndex, void *pArg) override;

    // Stops and joins the playback thread and stops the output, each step
    // on its own; for destructors (a derived class calls it first, while
    // its overrides are still whole).
    void ShutDown() noexcept;

    // --- rate selection and chain -------------------------------------
    void TakeSettings();
    // False when the output cannot play the current track; strWhy says why.
    bool SyncTrackFormat(std::string &strWhy);
    // Restarts the output at a rate chosen while it plays (the next
    // synchronisation rebuilds the chain for it).
    void FollowChosenRate();
    // Sizes the output's queue for one second and starts it.
    void StartOutput();
    // The highest DSD rate the output offers that the oversampler and
    // modulator reach from the base rate (0: none); leaves the base rate.
    unsigned AutoRateForSDM(int iOversamplerP, int iModulatorP);
    bool IsDirectSDM();
    // SetSDM with the engine lock held by the caller.
    bool SetSDMLocked(bool bSDM);
    // The mode SetSDM asked for while the playback thread owned the output,
    // put in force with the engine lock held: the output is stopped first
    // (bStopOutput), so the stream it has open ends before the other mode's
    // starts.
    void ApplyWantedModeLocked(bool bStopOutput);
    // Sets the output's rate; only the thread that owns the output calls it.
    void SetOutputRate(unsigned uRate);
    // Puts a rate SetSampleRate asked for while the thread ran on the
    // output; by the playback thread at each turn, or once it has ended.
    void ApplyWantedRate();
    // Parameters of the six DSD converters for the output mode.
    void SetSDMConversion(bool bSDMOutput);
    // A DSD source on DSD output at another rate than its own goes through
    // PCM: decimated, then oversampled and modulated.
    bool NeedsSDMConversion(unsigned uOutRate);
    // The automatic PCM rate for uBase (0: none); no side effects.
    unsigned AutoRateFor(unsigned uBase, int iFilterP) const;
    // Whether uRate is uBase or a whole multiple or fraction of it.
    static bool InFamily(unsigned uRate, unsigned uBase);
    // What the person is told when the output does not list uRate, and when
    // no rate of the output suits the source rate uBase.
    clString RateRefusal(unsigned uRate);
    clString NoRateText(bool bSDM, unsigned uBase);
    bool IsDirectPCM(int iFilterP);
    void Init();
    // bFollowsChain: a chain of the same output mode played until this set-up.
    void InitPCM(bool bFollowsChain);
    void InitSDM(bool bFollowsChain);
    void InitModulators();
    // Convolution and matrix of a set-up; impulses that cannot be loaded
    // leave the engine playing without them (logged).
    void InitProcessing();
    void InitSpeakers(bool bSDM);
    void InitConvolution();
    bool LoadImpulse(unsigned uChannel, const clString &strPath, size_t sizeLength);
    void InitMatrix();
    // Deletes every convolution filter, after taking it from the modulators.
    void ClearConvolution();
    // Keeps why the impulses did not load (empty chain: they did) and
    // returns it in the person's words.
    clString SetConvolutionFailure(const clString &strChain);
    // The rate relation of uBaseRate and the output's rate.
    void RateRelation();
    void InitResamplers();
    // The engine's design object of a poly-sinc family filter (null: the
    // filter has none), a new object of the same class, and the design of
    // a pair into either.
    clPolyphaseDesign *DesignOf(int iFilterP);
    static std::unique_ptr<clPolyphaseDesign> NewDesign(int iFilterP);
    static void InitializeDesign(clPolyphaseDesign &Design, int iFilterP, long lIn, long lOut);
    // The output rate the next Play will choose for uBase and the filter
    // (0: none would be chosen); no side effects.
    unsigned PredictOutputRate(unsigned uBase, int iFilterP);
    // While stopped: the design the next Play needs, made in the background
    // unless the chain already holds it.
    void PrepareNextDesign();
    void PrepareNextDesignNow();
    // The multistage chains of filters 1-5 for every output channel.
    void InitMultistage(unsigned uChannels);
    // dResamplerDelay and dResamplerTail of channel 0's new resampler (a
    // step through it, then the resampler reset).
    void MeasureResampler();
    // Channel c's resampler back to its state after the set-up.
    void ResetResampler(unsigned uChannel);
    // The FFT filter's block length from `fft_size`, and the attribute's text.
    long FFTSize(clString &strText);
    void InitDither();
    void InitLimiters();
    void ResetFormat();

    // --- continuity where the chain or the device changes ---------------
    // Where the music's edges are set in a chain's stream, and what the chain
    // holds of it: in frames of that place, the resampler's output in a PCM
    // chain, the modulator's input where PCM is modulated to DSD, and bytes of
    // a channel where DSD bytes pass (there nothing can be faded).
    struct stTiming
    {
        // Frames a second, and frames a frame of the chain's input (at
        // uBaseRate) makes.
        double dRate = 0.0;
        double dPerInput = 1.0;
        // How much later the music comes there than into the chain: the least
        // of the channels, and how much later each channel's comes still (an
        // impulse response whose peak lies later).
        double dDelay = 0.0;
        long alOffset[CHANNELS_MAX] = {};
        long lOffsetMax = 0;
        // Frames the music's last frame still sounds for after its delay
        // (filters ringing out, an impulse response's tail), the most of the
        // channels; frames held after that place (limiters, speaker delays,
        // the modulator).
        long lTail = 0;
        long lHeld = 0;
        bool bFades = false;
    };
    stTiming ChainTiming();
    // The timing of the chain in use, as its edges were last set.
    stTiming Timing;
    // The edges of the music in the chain's stream, counted in the frames of
    // Timing: frames a new chain gives before the music reaches it (dropped),
    // a fade-in, what an old chain left ringing added to the first frames,
    // and a cut after which an old chain gives lPad frames that bring out
    // what it holds (silent after a fade-out), then lCarry frames kept for
    // the next chain instead of played. Set by the playback thread between
    // blocks; the jobs read a block's.
    struct stEdges
    {
        long lDrop = 0;
        long lFadeIn = 0;
        // Frames passed since the drop; carried frames to add to them, and
        // frames of them to play before a new chain gives any (its music
        // comes sooner than the old chain's did).
        long lSinceDrop = 0;
        long lTailAdd = 0;
        long lTailOnly = 0;
        // Frames to pass before the cut (-1: none), or, before the block
        // that ends the music, how many follow that block before the cut.
        long lKeep = -1;
        long lKeepAfterBlock = -1;
        long lFadeOut = 0;
        long lPad = 0;
        long lCarry = 0;
        long lCarryDone = 0;
    };
    stEdges Edges;
    // Values of each channel's last job at the edges, before they were set.
    long alResampled[CHANNELS_MAX] = {};
    // What an old chain left ringing where the output played on, kept per
    // channel, and what is being added to a new chain's first frames.
    std::vector<double> avecCarryOut[CHANNELS_MAX];
    std::vector<double> avecCarryIn[CHANNELS_MAX];
    long lCarried = 0;
    double dCarriedDelay = 0.0;
    // Output frames by which the music leaves the resampler later than it
    // enters, and frames it still rings after that (measured at the
    // set-up); the same of the DSD-to-PCM converters in frames of their
    // output; of channel c's convolution (its block, the response's peak),
    // and its response's length after the peak.
    double dResamplerDelay = 0.0;
    double dResamplerTail = 0.0;
    double dDecimatorDelay = 0.0;
    double dDecimatorTail = 0.0;
    long alConvolutionDelay[CHANNELS_MAX] = {};
    long alConvolutionTail[CHANNELS_MAX] = {};
    // Whether channel c is convolved in the chain now.
    bool Convolves(unsigned uChannel) const;
    // The frames the limiter and the speaker delay hold (PCM).
    long StagesDelay();
    // DSD bytes pass the chain as they are, or re-modulated.
    bool ChainPassesBytes() const { return bChainSDM && bSourceSDM && !bMatrix && !bSDMConvert; }
    // The output's rate and channels the limiters and delay lines were last
    // set up for, and the dither and width of the dithers: a chain built
    // anew for another source, while the output plays on unchanged, keeps
    // them running.
    struct stStagesKey
    {
        long lRate = 0;
        unsigned uChannels = 0;
        bool bSDM = false;
        bool operator==(const stStagesKey &) const = default;
    } keyStages;
    struct stDitherKey
    {
        int iDither = -1;
        unsigned uBits = 0;
        bool operator==(const stDitherKey &) const = default;
    } keyDither;
    // Init built a chain that BeginChain has yet to start; the chain carries
    // on music an old one played (its delay is dropped); a rate or mode
    // chosen while playing switches after this turn's block; the next chain
    // starts from the history of the old one, faded in.
    bool bChainFresh = false;
    bool bChainFollows = false;
    // FlushChain brought the chain's music out; nothing more of it is owed.
    bool bChainFlushed = false;
    bool bSwitchArmed = false;
    bool bPrimeNext = false;
    // The next chain starts a listener's move: its delay is dropped and the
    // new place fades in from its first frame.
    bool bMoveStarts = false;
    // The source's last block before a switch, and what it was read under.
    clDSPAlloc bufHistory;
    long lHistorySamples = 0;
    unsigned long uHistoryMoves = 0;
    unsigned long uHistoryBuild = 0;
    clAudioTransport *pHistoryTransport = nullptr;
    // Frames of the few milliseconds a fade lasts at a rate.
    static long FadeFrames(double dRate);
    // The edges of a block on channel uChannel's values at the edges: the
    // lCount values at dpData, values lFirst on of the block (lBlockTotal:
    // all the block's, or -1 while unknown); keeps what is played, moved to
    // the front and faded, and stores what is carried; the count kept.
    long ApplyEdges(const stEdges &Block, unsigned uChannel, double *dpData, long lCount, long lFirst,
        long lBlockTotal);
    // After a block's jobs: the edges move on by what reached them (lPassed)
    // of what entered the chain (lInput frames at uBaseRate).
    void AdvanceEdges(long lPassed, long lInput);
    // What entered the chain and reached its edges since it started.
    long lEdgesIn = 0;
    long lEdgesOut = 0;

    // --- nothing a track does to the chain outlives it -------------------
    // Where tracks start in the limiters' input, in values since the chain's
    // music started (channel c's Timing.alOffset[c] later): each limiter
    // takes its set gain again there, so a cut one track needed ends with
    // it. Set by the playback thread between blocks, in order; read by the
    // jobs.
    // A start is followed by the end of the join, where what the old track
    // left ringing has died away: a cut made meanwhile (the ringing and the
    // new music over full scale together) is released there.
    static constexpr size_t TRACK_STARTS_MAX = 8;
    long alTrackStart[TRACK_STARTS_MAX] = {};
    bool abJoinEnd[TRACK_STARTS_MAX] = {};
    size_t sizeTrackStarts = 0;
    // Values each channel's limiter took since the chain started (the jobs).
    long alLimiterFed[CHANNELS_MAX] = {};
    // Where the chain's music starts in those values, and the frames that
    // had entered the chain by then.
    long lMusicOrigin = 0;
    long lMusicInBase = 0;
    // The track (its sequence number) of the last block of music played.
    uint32_t uPlayedSequence = 0;
    // Init kept the limiters and delay lines running from the chain before,
    // which processed uChainChannelsBefore channels.
    bool bStagesCarried = false;
    unsigned uChainChannelsBefore = 0;
    // Channels uDrainFrom .. uDrainTo - 1 an old chain played and the new
    // one has no source for: they play on in silence until each has given
    // what it still held (alDrainOwed values of its limiter's input), then
    // stay silent.
    unsigned uDrainFrom = 0;
    unsigned uDrainTo = 0;
    long alDrainOwed[CHANNELS_MAX] = {};
    // A block of music of the track uSequenceRead is about to be played.
    void NoteTrack(uint32_t uSequenceRead);
    // Sets the drain up for a chain that follows another on the same output.
    void StartDrain(long lCarriedValues);
    // The channels to process beyond uFed while a drain lasts (0: none).
    unsigned DrainChannels(unsigned uFed, unsigned uOutChannels) const;
    bool IsDraining(unsigned uChannel) const { return uChannel >= uDrainFrom && uChannel < uDrainTo; }
    // After a block: ends the drain, and forgets the track starts, that all
    // channels have passed.
    void AfterLimiters(unsigned uChannels);
    // lCount values of channel uChannel through its limiter, its gain set
    // again where a track starts; true when it limited.
    bool LimitValues(unsigned uChannel, double *dpData, long lCount);
    // Whether the output would play on in its format for the source now
    // current (rate uBaseNow, DSD or not): then the chain alone changes.
    bool OutputKeepsFormat(unsigned uBaseNow, bool bSDMNow);
    // Brings what the chain holds of the music out: silence through it up
    // to the cut (a cut planned for after the last block, or the music's
    // end), and what it then still holds; where the output plays on in its
    // format (!bRestart) a PCM chain's output from the music's end on is
    // kept for the next chain to add to its own.
    void FlushChain(bool bRestart);
    // A chain Init built: primed with the old chain's last block and faded
    // in where the music goes on after a switch, its delay dropped where it
    // follows one, and what the old one left ringing added.
    void BeginChain();
    // BeginChain's edges of the music for the chain it starts.
    void StartEdges();
    // A rate or mode chosen while playing: kept back while a chain plays on
    // the running output (true); armed, in a playing turn, to fade out with
    // the block that follows.
    bool ArmChosenSwitch(int iTurn);
    // After that block: the old chain brought out, the output stopped and
    // set to the rate or mode, the chain built anew at the next turn.
    void SwitchChosen();
    // The DSD-to-PCM converters' delay and ringing, measured on a step;
    // they start from silence afterwards.
    void MeasureDecimator();

    // --- blocks and jobs ----------------------------------------------
    void ProcessBlockPCM();
    void ProcessBlockSDM();
    // Whether the chain was built for the output's present mode (a mode
    // switch drops the block until the chain is rebuilt).
    bool ChainMatches(bool bSDM);
    // The producers' common front end: conversion, routing, DSD-to-PCM,
    // convolution pre-stage and matrix; the channel count to process, 0
    // when the block ends here.
    unsigned FrontEnd(unsigned uSrcChannels, unsigned uOutChannels, bool bMQA);
    // The channels the jobs process: the output's with a matrix or a
    // downmix, else those both have.
    unsigned ChainChannels(unsigned uSrcChannels, unsigned uOutChannels) const;
    // Interleaves frames lFirst .. lFirst + lCount - 1 of uChannels buffers
    // of lFramesOut values of T into pDst (which receives frame lFirst),
    // filling the other output channels, and any channel that yielded
    // fewer frames than channel 0, with tFill.
    template <typename T>
    void Interleave(T *pDst, clDSPAlloc *abufSrc, unsigned uChannels, unsigned uOutChannels, T tFill, long lFirst,
        long lCount);
    // bufRead (lSamplesRead samples in the chain's source format) into
    // bufConvert as interleaved doubles.
    void ConvertBlock(bool bMQA);
    // A float source's damaged samples in bufConvert (not finite, or beyond
    // what a recording holds) made silence, so that none of them can take
    // the limiter or a filter with it.
    // Sets bDamageInBlock when there were any.
    void RepairDamage(double *dpSamples, size_t sizeCount);
    // Tells the damage of the block just played, once a track, by the
    // track's name; on the playback thread, outside the engine lock.
    void TellDamage();
    // One piece of pending silence through the chain.
    void PushSilence();
    // Transport blocks of one read for a source of blocks of sizeBlockP
    // bytes over uChannels channels (bSDM: 1-bit bytes).
    static long BlocksPerRead(size_t sizeBlockP, unsigned uChannels, bool bSDM);
    // After a short read: the track goes on in another format (true).
    bool TakeFormatChange();
    // Up to lWanted samples (all channels, in the chain's source format) of
    // silence through the chain, at most a read's worth; the count pushed.
    long PushZeros(long lWanted);
    void CheckPreEmphasis();
    // The read-ahead: while the channel jobs of a block run, the engine
    // thread reads the next one (ReadAhead, from ProcessBlockPCM); the next
    // turn takes it in place of its own read (TakeReadAhead, under
    // mutexTransport) when nothing has moved the source since, and otherwise
    // drops it and reads afresh. A read error of the read-ahead is raised
    // where that turn's read would have raised it.
    void ReadAhead();
    bool TakeReadAhead(long lAsked, clString &strEarlyEnd);
    // The current track is an HTTP stream; in the source's turn.
    bool ReadsAStream();
    // Play's move of a track it starts to the place it is to be heard from
    // (dAt seconds): true when the source stands there; false when it could
    // not go there itself (a server that serves no part of its stream, a
    // raw stream) and stays where it was. In the source's turn.
    bool MoveToStart(double dAt);
    // Drops what the read just made (lSamplesRead, in the source's turn)
    // holds before the place Play could not move to, and lowers lAsked by
    // as much, so that what is left counts as a whole read; false when all
    // of it lay before the place (the next turn reads on).
    bool DropBeforePlace(long &lAsked);
    void DropReadAhead() { bAheadPending = false; }
    // What a told record needs to follow the place heard between reports:
    // the track it tells, the time mode it was made in and the displayed
    // time at the track's start (the modes that show time left count down
    // from it). bFollows false: the record's time stands as it was made.
    struct stToldTime
    {
        bool bFollows = false;
        unsigned uTrack = 0;
        int iMode = 0;
        double dAtStart = 0.0;
    };
    // The record and text of a position report at the place heard; under
    // mutexTransport.
    void TakePosition(_position_t &pos, clString &strText, const clHeardPlace &Heard, stToldTime &Time);
    // Stores a record made in the source's turn, as the one every status
    // tells from now on, and has it told (PositionCB; bTold false: only
    // stored, as this class's PositionCB does); uEntry is the list's entry
    // it names.
    void TellRecord(const _position_t &pos, const char *cpText, const stToldTime &Time, bool bTold = true,
                    uint64_t uEntry = 0);
    // A move's place, told before the move is answered: in the source's
    // turn, right after the move.
    void TellMovedPlace();
    // The place the device played, from the marks alone: safe in the
    // source's turn (GetHeardPlace takes the engine lock first).
    clHeardPlace HeardFromMarks();
    // The polling of WaitPlayOutcome and WaitSounding: fnNow tells how
    // things stand (PLAY_PENDING: undecided); a failure's reason is taken.
    template <class F>
    _play_outcome AwaitOutcome(long lTimeoutMs, clString &strFailure, F &&fnNow);
    // Where Next goes, decided under the engine lock while a track is
    // current (so no track number is 0): false when random order has no
    // track left; else to track uPick, or, when it is 0, the transport's own
    // next. A random pick leaves the pool unless the list repeats.
    bool PickNextLocked(unsigned &uPick);
    // Next with the engine lock already held (the window's form).
    bool NextLocked();
    // The playback thread's move to the next track (bAtEnd: the current
    // one was played to its end, and the one that follows continues the
    // run; otherwise it was refused). What it moves to is decided under the
    // engine lock, the move itself (which may open a stream and wait on its
    // server) is made in the source's turn alone, so the window and remote
    // control are answered meanwhile. False when nothing follows; true also
    // when another thread moved the source meanwhile.
    // ulReadMoves: uTransportMoves at the read that found the end; a move
    // of the listener since then stands (true).
    bool AdvanceFromThread(bool bAtEnd, unsigned long ulReadMoves = ULONG_MAX);
    // Whether a Next from the window moves the source (the engine lock is
    // held): only then is a read under way cut for it.
    bool NextMoves();
    // Moves the current source by fnMove (the position before in, the
    // position it aims at out); a source that stays where it was although
    // the aim lies elsewhere is refused with strAsked and why.
    // cpStill: why, when the source did not move at all (none: not a
    // failure).
    // fnMove is given the source and the position before. The move runs on
    // a thread of its own for a stream (see PendingMove); cpMethod names it
    // in the failure it tells. cpNotice: a failure of a stream's move is
    // told as a notice too, after these words (nobody follows that move).
    using MoveFn = std::function<double(clAudioTransport &, double)>;
    void MoveSource(const char *cpMethod, const std::string &strAsked, const char *cpStill, MoveFn fnMove,
                    const char *cpNotice = nullptr);
    // The move itself, in the source's turn; throws why it was not made.
    // uMove: the move of a stream's thread (0: one made at once).
    void CarryOutMove(clAudioTransport &Source, uint64_t uCuts, const std::string &strAsked, const char *cpStill,
                      const MoveFn &fnMove, uint64_t uMove = 0);
    // Its part before the move is final (heard): throws why it was not made.
    void MoveInTurn(clAudioTransport &Source, uint64_t uCuts, const std::string &strAsked, const char *cpStill,
                    const MoveFn &fnMove);
    // Joins the thread of a move; a move still under way is cut first.
    void EndMoveThread();
    // A move on a stream not made within MOVE_FADE_MS: the old place fades
    // out where it is heard while the move waits on the server, the device
    // silent meanwhile (its queue would run out under the wait, at full
    // level). The move's end brings the new place in, or the old one where
    // it was heard, faded (SettleMoveFade). The caller holds no lock.
    static constexpr unsigned MOVE_FADE_MS = 60;
    void FadeWhileMoving(uint64_t uMove);
    // The move uMove has ended (in the source's turn): no fade comes for it
    // any more; true when one was made.
    bool SettleMoveFade(uint64_t uMove);
    // The one way back to the place heard, for a Pause and for a move that
    // faded the old place out and could not be made: owed by them in the
    // source's turn, before the move counts for the playback thread
    // (OweWayBack), and made by that thread once the output's fade has been
    // heard (TakeMove): the source goes on from the frame after the last one
    // the fade played, a stream from what it kept of its reads (the track
    // heard too where the reader has left it), never asking its server.
    void OweWayBack();
    void WayBackToHeard();
    // The place heard once the fade is over: read when it stands still, so
    // that an output that counts what its device still holds has played it.
    clHeardPlace HeardOnceFaded();
    // Whether track uTrack of the source is a stream (its reads are kept).
    bool TrackIsStream(unsigned uTrack);
    // Ways back owed, and made or found void (a move since stands), and the
    // place heard's count of moves when the last was owed.
    std::atomic<unsigned long> ulBacksOwed{0};
    std::atomic<unsigned long> ulBacksMade{0};
    std::atomic<unsigned long> ulBackMoves{0};
    // Why a stream's way back could not go back to the frame heard (dHeard
    // seconds, cpWhere: how it was left there), in the source's turn (empty
    // between tracks). A Pause's is kept for the resume, which tells it
    // (once, unless another move came between) after the way back its Pause
    // owes was made.
    std::string NotBackText(double dHeard, const char *cpWhere);
    void NoteResume(const std::string &strNote);
    void TellResumeNote();
    // Play's move of a stream to where it is to be heard from, made by the
    // playback thread (a server slow to serve the part holds no window):
    // false when the turn goes no further (the move was cut).
    bool TakeStartPlace();
    // Where Play's playback is on its way back to, in seconds of its track
    // (0: it is where it plays): the move still to be made, or the place a
    // stream is read anew up to.
    double WayBackPlace() const
    {
        const double dAt = dStartPlace.load();
        return dAt > 0.0 ? dAt : dDropUntil.load();
    }
    // Play's way back is under way (not a way back's own trim).
    bool PlayWayBackUnderWay() const
    {
        return dStartPlace.load() > 0.0 || (dDropUntil.load() > 0.0 && !bDropQuiet.load());
    }
    // The position record of a playback on its way back to dAt seconds of
    // its track, in the source's turn: the track and that place.
    void WayBackRecord(double dAt, _position_t &pos, clString &strText);
    // The playback thread's report while it is on its way back.
    void ReportWayBack(int iReportState, double dAt);
    // Before the playback thread takes the source's turn for a read: a move
    // or a stop that waits for it has it first. The reads give their waits
    // up for such a thread and would take the turn straight back, over and
    // over, while it waits (iTurnWanted counts those threads).
    void GiveWayToMove();
    std::atomic<int> iTurnWanted{0};
    // Why track uTrack cannot be opened now, in words naming it and its
    // file ("track 2 (/music/a.wav): the file is gone"); empty when it
    // opens, or is no local file. The current track is not touched.
    std::string WhyUnplayable(unsigned uTrack);
    // The user's Next in list order: the track it moves to when entries
    // that cannot be opened lie on the way (told as passed over), 0 when
    // the next entry opens or the order is not the list's; refused when
    // none after the current one opens.
    unsigned PlayableNext();
    // Logs why the current entry of a list is passed over and tells it.
    void LogSkipped(const char *cpWhy);
    // Logs it and gives the person's words for it, without telling them.
    clString SkippedText(const char *cpWhy);
    // The same for an entry whose read failed while it played.
    clString BrokenEntryText(const char *cpWhy);
    // The playback thread's format synchronisation; false (and the reason)
    // when the engine cannot play the current track.
    bool SyncOrRefuse(std::string &strWhy);
    // The current track cannot be played: passes to the next entry of a list
    // unless every entry has been refused in a row (the playback thread's
    // form; the caller holds no lock). False: playback ends.
    bool SkipRefused(const std::string &strWhy);
    unsigned uRefusedInRow = 0;
    unsigned OutputChannels() const;
    void InnerLoopPCM(unsigned uChannel, const long *plCount, long *plResult);
    // lRoomMax: the most the destination can take (the resampler's room is
    // the smaller of it and what lCount can yield).
    long Resample(double *dpDst, double *dpSrc, long lCount, unsigned uChannel, bool bDeEmphasis,
        long lRoomMax = LONG_MAX);
    // Input frames of one piece of a channel block of lCount frames.
    long ChunkFrames(long lCount) const;
    // Outputs of one piece of the PCM channel chain (what the cache holds
    // through all its stages); 0: whole blocks.
    long lChunkOutputs = 4096;
    void InnerLoopMBM2SDM(unsigned uChannel, const long *plCount, long *plResult);
    void InnerLoopSDM2SDM(unsigned uChannel, const long *plCount, long *plResult);
    // The modulator's result for a block, through the speaker delay.
    void FinishSDM(unsigned uChannel, long lBytes, bool bClipped, long *plResult);
    void InnerLoopConvolution(double *dpBuffer, long lCount, int iChannel);
    void ReportPosition(int iReportState);
    // The output took no block: told as a failure unless a Stop or a move
    // caused it.
    void OutputRefused();
    // Every move of the listener is made one way: called in the source's
    // turn once the source has moved, it keeps where the source now stands
    // as the place heard until the device plays from there, takes up the
    // music again in the list's last moments, and, while the music plays,
    // has the output fade out what the device takes next and refuse what is
    // still written of the old place; the playback thread then drops the
    // queue and builds the chain afresh (TakeMove), and the new place fades
    // in. False where nothing plays or the output cannot fade (it plays its
    // queue out).
    bool MoveHeard();
    // Keeps the source's place (dSeconds into its track; negative: where
    // it stands) as the one a move went to; in the source's turn.
    void NoteMovedPlace(double dSeconds = -1.0);
    // The one way a move puts the source at track uTrack, dSeconds into it,
    // whatever the reader holds (the next track read ahead, the list's
    // end): the track is opened where the reader is in another (a track
    // started), there, apart (a place its source cannot give leaves the
    // source where it was); negative seconds: opened anew at its first
    // frame. In the source's turn; the result of the track's opening.
    bool PlaceSource(clAudioTransport &Source, unsigned uTrack, double dSeconds);
    // A move to the first frame of track uTrack (Next, Previous, a track
    // chosen); true when the track opened.
    bool MoveToTrack(unsigned uTrack);
    // The place heard in the current source, for a move (bKnown false:
    // none, such as while the test tone plays; the source's own place then
    // serves).
    clHeardPlace HeardForMove();
    // The move of Seek and SeekInTrack: to iSeconds into track uTrack (0:
    // the one the source is in when the move is made).
    void SeekWhere(const char *cpMethod, unsigned uTrack, int iSeconds);
    // The track the music went on to after the track heard, where the
    // reader has already left the latter (0: it has not).
    unsigned TrackAfterHeard();
    // The list's name for the entry the reader is in (which no edit of the
    // list changes); 0 for a source without a list.
    uint64_t ReaderEntry();
    // Place numbered as the list now stands: a place names its entry, and
    // the list renumbers its entries at every edit. bKnown is false where
    // the entry has left the list, or the place is of another source.
    clHeardPlace NamedNow(clHeardPlace Place);
    // Runs fnTake, which reads numbers of the list and uses them (a report
    // of the position), until no edit of the list came between: an edit
    // renumbers the entries, and may shorten the list under a number just
    // read. False when it did not come out whole.
    bool UnderSteadyList(const char *cpMethod, const std::function<void()> &fnTake);
    // The list an edit left without a current entry (a load under way, the
    // entry played removed): nothing is read from it, the edit either opens
    // another entry or ends the music.
    bool ListAwaitsEntry();
    // What an edit of the list may have to mend in the music it plays: the
    // place heard and its entry, the reader's entry and the entry that
    // followed the one heard in the list's order (bPlays false: the list
    // does not play).
    struct clBeforeEdit
    {
        bool bPlays = false;
        clHeardPlace Heard;
        uint64_t uReader = 0;
        uint64_t uAfter = 0;
    };
    clBeforeEdit BeforeEdit();
    // The entry that follows track uTrack in the list's order as the
    // repeat mode has it (0: none).
    uint64_t EntryAfterInList(unsigned uTrack);
    // After an edit, under the engine lock: the entry heard removed, the
    // music goes on as Next from it would go (uInPlace: the entry that took
    // its place; bPick: random order picks), faded, or ends faded where
    // nothing follows. True when the reader has left the entry heard for an
    // entry that no longer follows it as the list now stands: the music
    // then goes back to the place heard (BackToHeard, without the lock).
    bool AfterEdit(const clBeforeEdit &Before, unsigned uInPlace, bool bPick);
    void BackToHeard(const clBeforeEdit &Before);
    // The music ends faded, as at the list's end.
    void EndHeard();
    // The source was read to the list's end and the engine drains, while
    // the device still plays music the queue holds.
    bool ListEndHeard();
    // A listener's move in the list's last moments: the engine plays
    // (iNewState: or waits paused) again instead of draining; false when
    // the music has ended meanwhile.
    bool ReviveAtListEnd(int iNewState);
    // The playback thread found nothing more to play: the engine drains,
    // and the stop request goes out once the device has played the music
    // (bEndOwed), so that the music stays playing, and movable, to its end.
    void EndOfMusic();
    // The playback thread's side: the stop request owed once the music is
    // no longer ahead (bAtEnd: the thread ends, it goes out now).
    void SendOwedEnd(bool bAtEnd);
    std::atomic<bool> bEndOwed{false};
    // The drain's waits for the device since its silence was written.
    long lEndWaits = 0;
    // Pause's form of it: the music fades out where it is heard, and the
    // source goes back to the frame after the last one the fade played,
    // where a resume fades in (WayBackToHeard). With bOutputGone the output
    // has nothing left to fade (it lost its device), and the source goes
    // back all the same.
    void PauseHeard(bool bOutputGone = false);
    // The playback thread's side of a move, at the start of its turn.
    void TakeMove();
    // Moves made heard, and those the playback thread has taken (its own);
    // a move is counted in the source's turn, so nothing is read for the
    // new place before the queue is dropped.
    std::atomic<unsigned long> uMovesHeard{0};
    unsigned long uMovesTaken = 0;
    void ResetChain();
    // The configured speaker switch and the gains that follow from it, as
    // every Stop leaves them.
    void RestoreSpeakers();
    // Joins the playback thread, taking it out of a blocked write first.
    void JoinPlaybackThread();
    // A playback thread that a Stop ends stops the output as it leaves, so
    // that no caller waits on a device that does not answer: Stop waits
    // for it only while the device takes what the queue holds, and what the
    // output's stop throws is told when nobody waits for it any more. One
    // that ended by itself leaves the output running; a Stop then starts it
    // again to stop the output alone (bStopOnlyRun).
    void EndThread() noexcept;
    void StopOutputAtEnd() noexcept;
    // Waits for the playback thread to end for as long as the output's
    // device takes from the queue (at most PLAYOUT_MAX_MS), and lQuietMs
    // once it takes nothing; true when it ended, with what the output's
    // stop threw in pError.
    bool AwaitThreadEnd(long lQuietMs, std::exception_ptr &pError);
    // Marks the start of a playback thread; bStopOnly: one that only stops
    // the output.
    void ThreadStarting(bool bStopOnly);
    // Joins the thread that has ended and puts in force what waited for the
    // output to be free.
    void FinishStop();
    // Paused on an output whose device went away: stops and plays on from
    // where the music stood (true), so that the device is opened anew. An
    // output that keeps the place when lost is left to the playback thread.
    bool ResumeOnLostOutput();
    // A paused playback goes on (the state is playing again).
    void Resumed();
    // The playback thread's side of an output that keeps the place when
    // its device is lost. WaitAtLoss: an output failure (strWhy) while the
    // music played or came back: the music waits paused where it was heard,
    // or where it was asked to go, the failure is told, and the resume
    // starts the output anew; false where the playback ends instead.
    // SetAsideLostOutput: the device found lost (while the music waited):
    // the output is stopped, to be started anew at the resume.
    bool WaitAtLoss(const clString &strWhy);
    void SetAsideLostOutput();
    void StopLostOutput();
    // The music waits for the output lost (the playback thread's).
    bool bLostWait = false;
    // Set while ResumeOnLostOutput stops and starts again: the source stays
    // where it is (no queued entry dropped, no track set anew).
    bool bKeepPlace = false;
    // Longest wait of a Stop for the output's own stop while its device
    // takes nothing (a network endpoint's stop takes no queue): what the
    // Stop does besides keeps its answer within half a second, while the
    // output's stop goes on and a failure of it is told when it comes.
    static constexpr long STOP_ANSWER_MS = 300;
    static constexpr long OUTPUT_FREE_WAIT_MS = 1000;
    static constexpr long PLAYOUT_MAX_MS = 3000;
    std::mutex mtxThreadEnd;
    std::condition_variable cvThreadEnd;
    bool bThreadEnded = true;
    bool bEndAwaited = false;
    bool bStopAsked = false;
    // The stop asked is a listener's: the output halts instead of playing
    // its queue out.
    bool bHaltOutput = false;
    bool bOutputLeft = false;
    bool bStopOnlyRun = false;
    std::exception_ptr pEndError;
    // A playlist operation under the engine lock; the system's errors come
    // back with the operation's prefix.
    template <class F>
    auto PlaylistGuarded(const char *cpMethod, F &&fn) -> decltype(fn());
    // Has the playlist make its edits under the engine lock, and its changes
    // of the open entry in the source's turn (once, at construction), so an
    // add can probe without holding them.
    void GuardPlaylistEdits();
    // Marks, for its life, that this thread holds the lock the playlist's
    // edits need (a playlist operation, the opening of a source): the edits
    // made meanwhile run as they are.
    struct clPlaylistLocksHeld
    {
        clPlaylistLocksHeld() : bWas(bHeld) { bHeld = true; }
        ~clPlaylistLocksHeld() { bHeld = bWas; }
        clPlaylistLocksHeld(const clPlaylistLocksHeld &) = delete;
        clPlaylistLocksHeld &operator=(const clPlaylistLocksHeld &) = delete;
        const bool bWas;
        inline static thread_local bool bHeld = false;
    };
    // trPlaylist.AddURI without the engine's locks (its edits take them).
    bool AddURIUnlocked(const char *cpMethod, const clString &strURI, bool bQueued);
    bool RandomPoolInUse() const;
    // The playlist's track numbers from uFirst to its last into the pool.
    void AppendToRandomPool(unsigned uFirst);
    void SwapInRandomPool(unsigned uA, unsigned uB);
    // The playlist's queued head entry leaves once it was played; the caller
    // holds the engine lock.
    void PopQueuedLocked();
    // Joins a playback thread that has left its loop, outside the lock.
    void JoinFinishedThread();

    // The engine's failure convention: runs fn, rethrowing whatever it throws
    // as clXVorlentaEngine with "clVorlentaEngine::<cpMethod>(): ".
    template <class F>
    auto Guarded(const char *cpMethod, F &&fn) -> decltype(fn());
    [[noreturn]] static void Fail(const char *cpMethod, const char *cpDetail);
    static void Log(char cLevel, const clString &strText);
    // A number as "%g" prints it in the "C" locale, whatever the program's.
    static clString NumberG(double dValue);

    // --- settings, chain parameters -------------------------------------
    // Set by the window while the playback thread reports positions.
    std::atomic<int> iTimeMode;
    int iConvolutionMethod;
    std::atomic<unsigned> uBaseRate;
    // Written by the window, read by the playback thread.
    std::atomic<unsigned> uRequestedRate;
    unsigned uDefaultRatePCM;
    unsigned uDefaultRateSDM;
    // Set up by the playback thread as it builds the chain, read by the
    // window for its offload note.
    std::atomic<int> iOffload;
    std::atomic<size_t> sizeBlock;
    double dConvolutionGain;
    // What the chain in use was built with: the engine thread copies the
    // settings at each configuration, so a choice made while playing (a
    // control client can still make one) waits for the next one instead of
    // switching the resampler under the running jobs.
    int iFilter;
    int iOversampler;
    int iDither;
    int iModulator;
    std::atomic<int> iFilterSetting;
    std::atomic<int> iOversamplerSetting;
    std::atomic<int> iDitherSetting;
    std::atomic<int> iModulatorSetting;
    int iIntegrator;
    // The told record: the last report, or the place a move went to, with
    // what follows the place heard from it. Under mtxTold, a lock of its
    // own taken after every other one (a move stores it in the source's
    // turn, under the engine lock too).
    std::mutex mtxTold;
    _position_t posStored;
    // The list's entry the stored position names (0: none, or a source
    // without a list), told by the number it has when asked.
    uint64_t uToldEntry = 0;
    clString strPosition;
    stToldTime ToldTime;
    clXmlElement *pConfig;
    clString strCDDrive;
    clString strURI;
    clString strOutputFailure;
    // The output has started since it failed to open (an endpoint that
    // answered later): its failure no longer stands in the way of a Play.
    std::atomic<bool> bOutputReached{false};

    // --- sources ----------------------------------------------------------
    clReadFLAC trFLAC;
    clReadWAV trWAV;
    clPlaylist trPlaylist;
    clNoiseTransport trNoise;
    clReadDSD trDSD;
    clAudioTransport *Transport;

    // --- signal processing ------------------------------------------------
    std::unique_ptr<clDSPOp> pDSP;
    std::unique_ptr<clDSPOp> apChannelDSP[CHANNELS_MAX];
    std::unique_ptr<clPolyphase> apPolyphase[CHANNELS_MAX];
    clPolyphaseDesign designPoly;
    clPolyphaseExt designExt;
    clPolyphaseHalfband designHalfband;
    clPolyphaseLanczos designLanczos;
    clPolyphaseMQA designMQA;
    // The filter and rate pair the last finished design was made for, and the
    // design object holding it (null: none is known to be complete).
    struct stDesignKey
    {
        const clPolyphaseDesign *pDesign = nullptr;
        int iFilter = 0;
        long lRateIn = 0, lRateOut = 0;
        bool operator==(const stDesignKey &) const = default;
    } keyDesign;
    // The pair last handed to the background preparation.
    stDesignKey keyPrepared;
    // The disk cache the designs consult; null: none.
    std::unique_ptr<clDesignCache> pDesignCache;
    // The store of the designs above: the design prepared in the background,
    // then the disk cache. Declared after the cache, which its worker uses.
    std::unique_ptr<clDesignAhead> pDesignAhead;
    std::unique_ptr<clClosedInterpolator> apClosedForm[CHANNELS_MAX];
    // The multistage chains (filters 1-5) hold 96 stage objects each: they
    // are made the first time a channel needs one and then live as long as
    // the engine, re-initialised at every chain set-up.
    std::unique_ptr<clRecInterpolator> apRecInterpolator[CHANNELS_MAX];
    std::unique_ptr<clRecDecimator> apDecimator[CHANNELS_MAX];
    clReSampler aReSampler[CHANNELS_MAX];
    clInterpolator aInterpolator[CHANNELS_MAX];
    clLimiter<double> aLimiter[CHANNELS_MAX];
    clDither aDither[CHANNELS_MAX];
    clLimiterRamp<double> aLimiterRamp[CHANNELS_MAX];
    clDelayLine<double> aDelayPCM[CHANNELS_MAX];
    clDelayLine<unsigned char> aDelaySDM[CHANNELS_MAX];
    clDSD aDSD[DSD_CONVERTERS];
    clVorlentaDeltaSigma aModulator[CHANNELS_MAX];
    std::unique_ptr<clFilter> apConvolution[CHANNELS_MAX];

    // --- flags --------------------------------------------------------------
    bool bInitialized;
    // Set by the chain's making on the playback thread; the window reads it
    // to tell how the channels are routed.
    std::atomic<bool> bMatrix;
    bool bVolumeControl;
    bool bInvert;
    bool bSpeakers;
    bool bSpeakersConfigured;
    bool bConvolution;
    bool bExpandHF;
    bool bAutoFamily;
    bool bAutoSDM;
    bool bDirectSDM;
    bool bPipelineSDM;
    bool abChannelConvolution[CHANNELS_MAX];
    bool bRandom;
    // The chain was built for DSD output; the jobs read it instead of asking
    // the output, whose mode only a rebuild brings into the chain.
    bool bChainSDM;
    // The channel jobs' input is DSD bytes (the DSD-to-DSD road).
    bool bSDMSource;
    // The DSD converters decimate to PCM (the source rate is a 16th).
    bool bDSDDecimate;
    // A DSD source on DSD output at another rate: through PCM.
    bool bSDMConvert;
    // Downmix of the source channels without matrix (empty: one to one).
    std::vector<double> vecFold;

    // --- geometry, volume, run state ------------------------------------
    long lRateIn;
    long lRateOut;
    int iDirection;
    int iRatio;
    double dRatio;
    double dVolumeLimit;
    double dVolume;
    bool bConvolutionActive;
    std::atomic<int> iState;
    // The output mode SetSDM asked for and the playback thread has yet to
    // put in force: -1 none, 0 PCM, 1 DSD.
    std::atomic<int> iModeWanted{-1};
    // The output rate SetSampleRate asked for while the playback thread
    // owned the output, which the thread sets at its next turn (0: none),
    // and the output's rate as the engine last set it: what the window is
    // told while the output is the thread's.
    std::atomic<unsigned> uRateWanted{0};
    std::atomic<unsigned> uOutputRate{0};
    // The rate the output was last started at: a chain rebuilt for another
    // rate restarts it.
    unsigned uStartedRate = 0;
    std::atomic<uint32_t> uClips;
    std::atomic<uint32_t> uSequence;
    // Counts the control operations that move the source (seek, track
    // change); a read-ahead made before one of them is not played.
    std::atomic<unsigned long> uTransportMoves{0};
    // The thread of the last move on a stream, and what became of the
    // moves (under mtxMove): the last asked, whether one is under way, the
    // last one that ended, and the failures of the last moves (those not
    // named there were done).
    std::mutex mtxMove;
    std::condition_variable cvMove;
    std::thread thrMove;
    uint64_t uMoveAsked = 0;
    bool bMoving = false;
    uint64_t uMoveEnded = 0;
    // The last move that has the source's turn: its caller goes on once it
    // has (bounded), so that nothing asked after it (a resume) plays the old
    // place first.
    uint64_t uMoveInTurn = 0;
    static constexpr unsigned MOVE_TURN_WAIT_MS = 250;
    static constexpr size_t MOVE_FAILURES_KEPT = 16;
    std::deque<std::pair<uint64_t, std::string>> dequeMoveFailures;
    // The fade a stream's move waiting on its server made (see
    // FadeWhileMoving): the move it is for, whether it faded, whether the
    // move has ended; its own lock, taken after everything else.
    std::mutex mtxMoveFade;
    uint64_t uMoveFadeFor = 0;
    bool bMoveFaded = false;
    bool bMoveSettled = true;
    // A stream's Pause that went on from where it was read: what the resume
    // tells, and the moves counted then (another move makes it void).
    std::string strResumeNote;
    unsigned long uResumeNoteMoves = 0;
    // Where Play put a stream's track to be heard from, for the playback
    // thread to move it there (0: nowhere); the playback is on its way back
    // to a place heard (told as playing).
    std::atomic<double> dStartPlace{0.0};
    std::atomic<bool> bWayBack{false};
    // Builds of the chain (Init) for a source of another format: a
    // read-ahead belongs to the format it was read for.
    unsigned long uChainBuilds = 0;
    // The block size the chain was last built for (a reset of the format
    // leaves it).
    size_t sizeBlockBuilt = 0;
    // The read-ahead (engine thread only): the bytes, their sample count,
    // the source's early-end text or the error of the read, and what it was
    // read under; bReadAheadWanted: this block's turn allows one.
    clDSPAlloc bufReadAhead;
    bool bReadAheadWanted = false;
    bool bAheadPending = false;
    long lAheadSamples = 0;
    clString strAheadEarlyEnd;
    std::exception_ptr pAheadError;
    unsigned long uAheadMoves = 0;
    unsigned long uAheadBuild = 0;
    clAudioTransport *pAheadTransport = nullptr;
    // Where the source stood before the read-ahead: where its block starts.
    double dPositionAhead = 0.0;
    std::atomic<double> dStartAt{0.0};
    // Where the track Play started is to be heard from when its source
    // could not go there (0: nowhere): the playback thread reads up to it
    // and drops what comes before, unless the source moved since Play
    // (uDropMoves is uTransportMoves as Play left it). The thread's own
    // record of the dropping under way: since when, and whether it began.
    std::atomic<double> dDropUntil{0.0};
    std::atomic<unsigned long> uDropMoves{0};
    // ... and it is a way back's own: the source went back to the start of
    // the block that holds the frame heard (DSD), the rest of the block
    // before that frame is left out without a word.
    std::atomic<bool> bDropQuiet{false};
    bool bDropping = false;
    std::chrono::steady_clock::time_point tDropFrom{};
    // The one owner of the place heard: the marks of each push, the place
    // kept at a drop, the place a move went to.
    clPlaceHeard PlaceHeard;
    // The block this turn pushes came from there (set after its read,
    // cleared after its push); playback thread only.
    bool bBlockPlace = false;
    clPlaceHeard::clStretch BlockStretch;
    // Notes where the push of ullItems items about to be made came from;
    // after a push that was refused, what reached the queue.
    void MarkPush(unsigned long ulItems, bool bSDMQueue);
    void MarkRefused();
    // The output starts anew with an empty queue (before it is filled):
    // the marks count no more.
    void ForgetPlayed();
    // Seconds into the track where the source stands (-1: it cannot say);
    // under the source's turn.
    double SourceSeconds();
    // Which playback is current: Play starts a new one, Stop ends it. The
    // playback thread knows its own (uThreadPlayback, set before it starts),
    // so a stop request it makes while being stopped is recognisably stale.
    std::atomic<unsigned> uPlayback{0};
    unsigned uThreadPlayback = 0;
    int iRepeat;
    std::atomic<long> lIdleCountdown;
    bool bEmphasis;
    // Transport blocks of one read, set for each chain (BlocksPerRead).
    long lBlocksPerRead;
    long lBlockSamples;
    std::atomic<size_t> sizeFrame;
    long lSamplesRead;
    // The source format the chain was built for.
    unsigned uSampleSize;
    unsigned uSourceChannels;
    unsigned uSampleBits;
    bool bSourceSDM;
    bool bSourceFloat;
    // The block just converted held damaged samples (RepairDamage); the
    // track (its sequence number) whose damage was last told (TellDamage).
    bool bDamageInBlock = false;
    bool bDamageTold = false;
    uint32_t uDamageToldSequence = 0;
    long lFramesIn;
    long lFramesOut;
    std::atomic<long> lSilencePending;
    // Frames at uBaseRate the longest convolution filter holds back (its
    // block of priming silence, its own delay and the response's tail), and
    // source samples a frame at uBaseRate takes: a drain pushes that much
    // more silence, so the end of the music leaves the filters.
    std::atomic<long> lConvolutionFlush{0};
    double dSourceSamplesPerFrame = 0.0;
    // Silence of uBaseRate samples of all channels, as the source counts its
    // samples (bytes for DSD, whose rate counts bits of one channel), in
    // whole frames of the source; lFrames frames at uBaseRate more.
    long SilenceSamples(long lFrames) const;
    void *apJobArg[CHANNELS_MAX];
    _job_t aJob[CHANNELS_MAX];
    _pipeline_t aPipeline[CHANNELS_MAX];
    _speaker_t aSpeaker[CHANNELS_MAX];
    // Ring of the block producer's lock hold times (microseconds); written
    // under the engine lock.
    float afLockHold[LOCK_TIMES_KEPT];
    long lLockHoldCount;
    // The state and displayed second of the last full position report.
    int iLastReportState;
    int iLastReportSeconds;
    uint32_t uLastReportSequence = 0;
    uint32_t uLastReportTrack = 0;

    // --- buffers ------------------------------------------------------------
    clDSPAlloc bufRead;
    clDSPAlloc bufConvert;
    clDSPAlloc abufIn[CHANNELS_MAX];
    clDSPAlloc abufOut[CHANNELS_MAX];
    clDSPAlloc abufPCM[CHANNELS_MAX];
    clDSPAlloc bufInterleave;
    clDSPAlloc bufDirectSDM;
    clDSPAlloc bufZeros;

    clMutex mutexEngine;
    // The current source's turn: the playback thread's reads against the
    // track changes, seeks and list edits that move or close what it reads.
    // Held by the playback thread across a read (which may wait on a
    // server), so nothing that the window, remote control or the state
    // writer need waits for it: a thread that must take it cuts the read
    // under way first (cutRead). Taken after mutexEngine when both are held.
    clMutex mutexTransport;
    // Cuts the playback thread's waits on a server (see clReadCut).
    clReadCut cutRead;
    // How a thread takes the source's turn.
    enum Turn_e
    {
        TURN_PLAIN,     // nothing it takes the turn from can be waiting on a server
        TURN_CUT,       // the source moves or closes: a read under way is cut
        TURN_PATIENT    // a read's wait on a server is given up, its data kept (a seek)
    };
    // The turn for its life; a thread that has it already keeps it.
    class clTransportTurn
    {
    public:
        clTransportTurn(clVorlentaEngine &EngineP, Turn_e eHow);
        ~clTransportTurn();
        clTransportTurn(const clTransportTurn &) = delete;
        clTransportTurn &operator=(const clTransportTurn &) = delete;
        void Release();
        // This thread holds the turn.
        static bool HeldHere() { return bHeld; }

    private:
        clVorlentaEngine &Engine;
        bool bTaken = false;
        inline static thread_local bool bHeld = false;
    };
    std::vector<unsigned> vecRandom;
    std::minstd_rand RandomOrder;

    // What became of the last Play: undecided, first block delivered, failed.
    enum Outcome_e : int
    {
        OUTCOME_PENDING = 0,
        OUTCOME_STARTED = 1,
        OUTCOME_FAILED = 2
    };
    std::atomic<int> iPlayOutcome{OUTCOME_STARTED};
    // The asks of AskSounding, and the latest one whose music has been
    // played (the playback thread's).
    std::atomic<uint64_t> uSoundAsked{0};
    std::atomic<uint64_t> uSoundAnswered{0};
    // The latest ask that the output lost before its music was played.
    std::atomic<uint64_t> uSoundLost{0};
    // The failures not yet taken, oldest first (bounded, as the notices
    // are); their own lock, as failures are told from under the engine lock
    // and from outside it.
    clMutex mutexFailure;
    static constexpr size_t FAILURES_KEPT = 16;
    std::vector<clString> vecFailures;
    // Notices not yet taken (bounded: a list of broken files must not pile
    // them up), and those told since the last start; under mutexFailure.
    static constexpr size_t NOTICES_KEPT = 16;
    std::vector<clString> vecNotices;
    // Why the impulse responses last failed to load; under mutexFailure.
    clString strConvolutionFailure;
    std::vector<clString> vecNoticesTold;
};

template <class F>
auto clVorlentaEngine::Guarded(const char *cpMethod, F &&fn) -> decltype(fn())
{
    try
    {
        return fn();
    }
    catch (const std::exception &x)
    {
        XRethrow<clXVorlentaEngine>("clVorlentaEngine", cpMethod, x);
    }
    catch (...)
    {
        throw clXVorlentaEngine(XPrefix("clVorlentaEngine", cpMethod) + "unknown exception");
    }
}
