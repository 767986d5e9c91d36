// clNetMiniEngine: the output that plays to a Kavrimo network endpoint. It
// finds endpoints by multicast discovery, holds one authenticated TCP
// connection that carries one-line XML control messages and the audio, and
// can rename an endpoint.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/Socket.h"
#include "base/SocketAddr.h"
#include "outputs/MiniEngine.h"
#include "outputs/net/crypto/Crypto.h"


class clNetMiniEngine : public clMiniEngine
{
public:
    // Time limits of the connection, in milliseconds.
    static constexpr unsigned CONNECT_TIMEOUT_MS = 2500;
    static constexpr unsigned DISCO_CONNECT_TIMEOUT_MS = 1000;
    static constexpr unsigned DISCO_QUIET_MS = 1000;
    // Longest time discovery listens for replies, and then asks the
    // endpoints for their devices (all at once): a silent or chattering
    // device costs no more than these, however many names it announces.
    static constexpr unsigned DISCO_LISTEN_MS = 3000;
    static constexpr unsigned DISCO_QUERY_MS = 2000;
    static constexpr unsigned CONTROL_TIMEOUT_MS = 2500;
    static constexpr unsigned CHALLENGE_TIMEOUT_MS = 2500;
    // Longest time the endpoint may take no audio at all: about what a
    // local device takes to be told lost.
    static constexpr unsigned STALL_TIMEOUT_MS = 2500;
    // Longest stretch of audio in one stream frame or data line: a stop lets
    // the one on its way finish, so this much may follow it.
    static constexpr unsigned FRAME_MS = 25;
    // Audio the connection's queue holds at most beyond what is on its way:
    // what a stop, or an endpoint that froze, still finds there.
    static constexpr unsigned QUEUE_MS = 25;
    // The audio leaves at the music's pace, at most this far ahead of the
    // moment the endpoint plays it: what a move, a pause or a stop still
    // finds at the endpoint, whatever buffers its system grows.
    static constexpr unsigned LEAD_MS = 150;
    // The fade of a move, a pause or a stop, as on a local device. The last
    // of every push is kept unsent for it: the music faded out is always the
    // music that follows what the endpoint got.
    static constexpr unsigned FADE_US = 4000;
    // While the music waits (a move's new place, a pause) silence keeps the
    // stream going, this far ahead of the moment the endpoint plays it.
    static constexpr unsigned HOLD_AHEAD_MS = 50;
    // Sends that have moved nothing for this long are told (GetStall). An
    // endpoint that reads steadily at a third of the music's pace still
    // lets a send wait 0.8 s now and then (a quarter: 1.3 s): its system
    // opens the window again only once a good part of its buffer is free.
    static constexpr unsigned STALL_NOTICE_MS = 1500;
    // A stream the endpoint takes slower than the music plays (the link, or
    // the endpoint, too slow for it) is told (TakeShortfall) once the sends,
    // waiting on the connection, have let the endpoint run dry for more than
    // a tenth of the time in SHORTFALL_WINDOWS windows of SHORTFALL_WINDOW_MS
    // in a row; again only after a window that kept the pace. One hiccup of
    // the link is not told.
    static constexpr unsigned SHORTFALL_WINDOW_MS = 3000;
    static constexpr unsigned SHORTFALL_WINDOWS = 2;
    static constexpr unsigned PACE_KEPT_PERCENT = 90;
    // Longest time the output still waits on the endpoint once the engine
    // has let it go (the player ends): the frame on its way and the stop.
    static constexpr unsigned LET_GO_MS = 200;
    // Slice of a wait that must also see the output let go.
    static constexpr unsigned WAIT_SLICE_MS = 20;
    // Longest time a start waits on the endpoint before it fails: an idle
    // connection is asked first, within IDLE_PROBE_MS (a live endpoint
    // answers in a moment), and a new one is made with the time left.
    static constexpr unsigned PREPARE_LIMIT_MS = 3000;
    static constexpr unsigned IDLE_PROBE_MS = 1000;
    // The start line leaves a connection that has just answered: it has
    // room at once, or it is stuck.
    static constexpr unsigned START_SEND_MS = 200;
    // Longest control line accepted from an endpoint.
    static constexpr unsigned CONTROL_LINE_MAX = 65536;

    clNetMiniEngine();
    explicit clNetMiniEngine(clXmlElement *pSettingsP);
    ~clNetMiniEngine() override;

    void DeviceLookup() override;
    void Initialize(const clString &strDeviceP, unsigned int uChannelsP, int iPeriodP) override;
    void Uninitialize() override;
    // Closes the connection without a wait on the endpoint (the engine calls
    // it under its lock); PrepareStart makes it anew before the next start.
    void Reinitialize() override;
    // That the endpoint's name is shared by another one, when it is.
    clString GetNotice() override;
    bool CanPCM() override;
    // DSD goes framed, or as DoP: an endpoint that lists DSD formats but
    // announces no framed DSD stream cannot be sent DSD without DoP.
    bool CanSDM() override;
    clString GetSDMRefusal() override;
    // Every DSD stream starts and ends with a block of DSD silence.
    bool FramesDSDInSilence() override { return true; }
    bool SetSDM(bool bSDMP) override;
    // Makes sure of the connection before a start: an idle one is asked for
    // the endpoint's formats, a lost one made anew (with a discovery when
    // the endpoint moved), all within PREPARE_LIMIT_MS.
    void PrepareStart() override;
    bool NeedsPrepareStart() override;
    void TakePrepared() override;
    // Sends the start line and runs: the endpoint's answer is read by the
    // first push, outside the engine's lock, and its refusal told there.
    // A connection given up is not made anew here (PrepareStart does).
    void Start() override;
    void Stop() override;
    bool PushPCM(const int *piSamples, unsigned long ulFrames) override;
    bool PushSDM(const unsigned char *ucpBytes, unsigned long ulFrames) override;
    // Wakes a push waiting for the endpoint through a descriptor of its own:
    // nothing is written to the connection. A frame already begun is still
    // completed (within the control time limit), so the stream stays in step
    // for the end-of-stream word and the stop that follow.
    void SetPushRefused(bool bRefused) override;
    // A move: what the endpoint gets next is the music that follows what it
    // got, faded out, and then silence until the new place comes (a pause:
    // until the resume), so that the stream goes on.
    bool FadeForMove() override;
    void DropForMove() override;
    void AwaitFadeForMove() override;
    // A listener's stop: faded out like a move, and the stream ended.
    void Halt() override;
    // The endpoint lost while the music waited (paused, or a move's new
    // place to come): found by the silence that keeps the stream going.
    clString GetLoss() override;
    // An endpoint gone comes back: the engine waits for it where the music
    // was heard.
    bool KeepsPlaceWhenLost() override { return true; }
    // Items (PCM words, DSD bytes) the pushes gave and those sent of them:
    // what the endpoint got is what it plays.
    void GetQueueCounts(bool bSDMQueue, uint64_t &ullWritten, uint64_t &ullTaken) override;
    // What was sent and is not yet due: nothing of it comes back.
    uint64_t GetHeldForGood(bool bSDMQueue) override;
    // From now on the frame on its way and the stop wait on the endpoint
    // LET_GO_MS at most; then the connection is reset without a word. A
    // start still making its connection gives up at once.
    void Abandon() override;
    // At once, from what the connection has shown: that the playback has
    // not begun while a start waits on the endpoint; why the endpoint takes
    // no audio once it has taken nothing for STALL_NOTICE_MS; else nothing.
    clString GetStall() override;
    // "Network endpoint ...: takes the audio at only N % of the music's
    // pace ...", once each time the stream falls short of it.
    clString TakeShortfall() override;

    // Endpoints that answered discovery and listed their devices.
    virtual unsigned int Disco();
    // Ends a discovery under way on this output at once, and every later
    // one (any thread): its waits on the network end, and it keeps what it
    // had found whole by then. The naming dialog does so when it closes; the
    // end of the program does so for every output (EndEveryDisco).
    void EndDisco();
    static void EndEveryDisco();
    // One discovery reply, from EndpointAddr: registered, then asked for its
    // devices.
    void DiscoReply(const char *cpReply, unsigned int &uCount);
    // A discovery reply from EndpointAddr entered in Endpoints; false (and
    // logged) when the endpoint said no.
    bool RegisterReply(const char *cpReply, clString &strName);
    virtual bool SetName(const clSocketAddrIPv4 &endpoint, const clString &strName);

    // The control line transport: one XML document per line each way, each
    // within the limit given.
    static void SendRequest(clSocket &socket, clXmlElement &document, unsigned uTimeoutMs = CONTROL_TIMEOUT_MS);
    static void RecvResponse(clSocket &socket, clXmlElement &document, unsigned uTimeoutMs = CONTROL_TIMEOUT_MS);
    // Milliseconds left before tEnd, at least 1 (a wait of 0 would poll).
    static unsigned MsLeft(std::chrono::steady_clock::time_point tEnd);
    // The challenge and answer that open every connection.
    bool Authenticate(clSocket &socket);
    // The same with contexts of the caller's own (as a thread of discovery
    // has) and a limit for the whole challenge.
    // pstrWhy, when given, receives why it failed, in a few words.
    static bool Authenticate(clSocket &socket, anubis_ctx *pCipherP, whirlpool_ctx *pHashP, rng_ctx *pRandomP,
        unsigned uChallengeMs, std::string *pstrWhy = nullptr);

    // The challenge's contexts made anew: the cipher keyed, the random source
    // seeded; false (and no random source) when it cannot be seeded.
    static bool MakeAuthContexts(std::unique_ptr<anubis_ctx, void (*)(anubis_ctx *)> &pCipherP,
        std::unique_ptr<whirlpool_ctx, void (*)(whirlpool_ctx *)> &pHashP,
        std::unique_ptr<rng_ctx, void (*)(rng_ctx *)> &pRandomP);

    // The DoP packers: words into SendBuffer, count returned.
    unsigned long PackDoP(const unsigned char *ucpBytes, unsigned long ulFrames);
    unsigned long PackDoPDualWire(const unsigned char *ucpBytes, unsigned long ulFrames);

    // Empties the document and makes it a request of that type.
    static clXmlElement *NewRequest(clXmlElement &document, const char *cpType);
    // The endpoint as the person knows it: its name and where it answered.
    clString EndpointText() const;
    // A failure of the connection to the endpoint, in words that name it:
    // "Class::Method(): Network endpoint "name" (address:port): detail".
    // The whole chain is logged at cLevel.
    clXNetMiniEngine EndpointFailure(const char *cpMethod, const std::exception &x, char cLevel = '#') const;
    // Text from the peer as it may enter the log: control characters out.
    static clString Printable(const clString &strPeer);
    // An attribute value with " < > & written as entities.
    static clString EscapeAttribute(const clString &strValue);

    unsigned int uPeriodTime;
    // Longest time one block may take to leave; the endpoint is dropped
    // when it has not taken the audio by then.
    unsigned int uSendTimeoutMs;
    std::unique_ptr<anubis_ctx, void (*)(anubis_ctx *)> pCipher;
    std::unique_ptr<whirlpool_ctx, void (*)(whirlpool_ctx *)> pHash;
    std::unique_ptr<rng_ctx, void (*)(rng_ctx *)> pRandom;
    bool bStreamPCM;
    bool bStreamSDM;
    // The running stream is framed (count-prefixed): the stop word closes it.
    bool bFramed;
    // A send ended half way: the stream cannot go on in step.
    bool bBroken;
    // The start line went out and its answer is still to be read (by the
    // first push, or the stop).
    bool bStartPending = false;
    std::chrono::steady_clock::time_point tStartSent;
    // The running stream's frame or data line, at most, in engine frames;
    // the bytes one send hands over.
    unsigned long ulPieceFrames = 0;
    size_t sizeSendChunk = 0;
    clSocketAddrIPv4 EndpointAddr;
    // The name the current endpoint was chosen by (empty before Initialize)
    // and the device on it.
    clString strEndpointName;
    clString strDeviceId;
    clString strNotice;
    clSocket Socket;
    clAlignedAlloc SendBuffer;
    std::vector<unsigned char> FrameBuffer;
    // The last data line and the words it announces: a stream's pieces are
    // of one size but for a block's last, so the line is made again only
    // when the count changes.
    clString strDataLine;
    unsigned long ulDataLineWords = 0;
    std::multimap<clString, clSocketAddrIPv4> Endpoints;
    // The engine's items pushed and not yet sent, from sizePendingAt (bytes)
    // on: the rest of a block on its way, and between pushes the last
    // FADE_US of the music and what falls short of a whole frame of the
    // stream beyond it, which lead the next push.
    std::vector<unsigned char> Pending;
    size_t sizePendingAt = 0;
    // What is pending is not the whole of what was pushed: a push refused
    // half way left the rest of its block, which a stop does not play.
    bool bPendingCut = false;
    // The engine's stop may come from the window's thread while the playback
    // thread pushes: a block and the stop word take turns on the connection.
    // Recursive, as a start first stops.
    std::recursive_mutex mutexStream;

private:
    struct clDeviceQuery;
    // A socket a discovery waits on, shut down by EndDisco, for its life
    // (made after the socket, so that it is let go before the socket closes).
    class clDiscoWatch;
    std::mutex mtxDisco;
    bool bDiscoEnded = false;
    std::vector<int> vecDiscoFds;
    bool DiscoEnded();
    // Where a move stands: none; asked (the fade is still to go); faded (the
    // old place is over, its pushes refused); waiting for the new place
    // (pushes taken again). While faded or waiting, silence keeps the stream
    // going.
    enum Move_e
    {
        MOVE_NONE,
        MOVE_ASKED,
        MOVE_FADED,
        MOVE_WAITING
    };
    std::atomic<int> iMove{MOVE_NONE};
    // When the endpoint plays the next item sent, as the music's time runs
    // since the stream started (the endpoint plays what it gets at once).
    std::chrono::steady_clock::time_point tPlayAt;
    std::atomic<uint64_t> ullItemsPushed{0};
    std::atomic<uint64_t> ullItemsSent{0};
    // The stream's bytes that left on the connection, and where each piece
    // of it (music or silence) ended, in those bytes and in items sent: a
    // connection given up keeps as sent only what the endpoint acknowledged
    // and played (KeepHeard).
    struct stLedgerEntry
    {
        uint64_t ullBytes;
        uint64_t ullItems;
    };
    std::deque<stLedgerEntry> Ledger;
    uint64_t ullBytesOut = 0;
    void NoteLedger(bool bFresh = false);
    void KeepHeard();
    // The music sent last: the items sent with it, and when the endpoint
    // plays the frame after it. What was sent and is not yet due is not
    // heard yet (GetQueueCounts).
    std::mutex mtxDue;
    uint64_t ullMusicSent = 0;
    std::chrono::steady_clock::time_point tMusicDue;
    double dDueFramesPerSecond = 0.0;
    // The endpoint lost while the music waited: the words told, and the
    // failure as the connection gave it.
    clString strLoss;
    std::string strLossDetail;
    std::vector<unsigned char> HoldSilence;
    // A DSD stream's first bytes are a block of DSD silence, sent ahead of
    // its first music.
    bool bLeadInDue = false;
    // A stream started anew where the last one was lost (the resume after
    // the endpoint went while paused) comes in faded: frames of its fade-in
    // still to come; 0 for none.
    unsigned long ulFadeInLeft = 0;
    void FadeIn(unsigned char *ucpItems, unsigned long ulFrames);
    // Silence of the stream's kind for ulFrames engine frames, sent.
    void SendSilence(unsigned long ulFrames);
    // Sends the silence while the music waits; made with the first stream.
    std::thread threadHold;
    std::mutex mtxHold;
    std::condition_variable cvHold;
    bool bHoldEnds = false;
    void HoldStream();
    // One turn of it, with the stream's lock held.
    void HoldTurn();
    // Since when that silence has found no room on the connection; the
    // clock's epoch once anything has moved since.
    std::chrono::steady_clock::time_point tHoldStuck {};
    void StartHolding();
    void NotifyHolding();
    void EndHolding();
    // Why a push cannot go on a connection given up.
    std::string LostDetail();
    // Bytes of one engine frame as pushed, engine frames a second, the
    // frames of the fade, and the frames that go only together (a device
    // frame in dual wire, a DoP frame).
    size_t FrameBytes() const;
    double FramesPerSecond() const;
    unsigned long FadeFrames() const;
    unsigned long UnitFrames() const;
    // The push's common road: the block pending after what was, sent at the
    // music's pace but for the tail kept for a fade.
    bool PushItems(const void *pItems, unsigned long ulFrames);
    enum Pace_e
    {
        PACE_GO,
        PACE_REFUSED,
        PACE_MOVE
    };
    // Waits until the next item may leave (LEAD_MS before it plays); a stop
    // or a move ends the wait.
    Pace_e AwaitPace();
    // Sends what is pending, in pieces, but for ulKeep frames; bPaced: at
    // the music's pace, and whole pieces only. False when refused or moved
    // before it was all sent.
    bool SendPending(unsigned long ulKeep, bool bPaced);
    // Frames of the engine's items at pItems as the stream carries them.
    bool SendFrames(const unsigned char *pItems, unsigned long ulFrames);
    // The pace after ulFrames went out.
    void NoteSent(unsigned long ulFrames);
    // The pace the endpoint takes the music at: the time the sends waited on
    // the connection since the last piece went (SendAll adds to it); the
    // window under way and the time the endpoint ran dry in it while they
    // waited; the windows in a row that fell short of the pace, with their
    // time and the time it ran dry in them. Under mutexStream.
    std::chrono::steady_clock::duration durSendWaited {};
    std::chrono::steady_clock::time_point tWindowFrom;
    std::chrono::steady_clock::duration durWindowDry {};
    unsigned uShortWindows = 0;
    std::chrono::steady_clock::duration durShortTime {};
    std::chrono::steady_clock::duration durShortDry {};
    // The words of a shortfall not yet taken, under mtxStall.
    clString strShortfall;
    // The endpoint ran dry for durDry, by the connection's fault, as a piece
    // went at tNow; a window that ends is weighed.
    void NotePace(std::chrono::steady_clock::duration durDry, std::chrono::steady_clock::time_point tNow);
    // A new stream's pace is weighed from tFrom on, nothing told yet.
    void StartPace(std::chrono::steady_clock::time_point tFrom);
    // The first ulFrames of what is pending sent, and counted as sent.
    bool SendMusic(unsigned long ulFrames);
    // Ends the running stream: what is pending played out, or faded out.
    void EndStream(bool bPlayOut);
    // The first FADE_US of what is pending faded out and sent, the rest
    // dropped (DSD has no fade: dropped at once).
    void FadeOutPending();
    void DropPending();

    // What a connection learnt of the endpoint's formats.
    struct clLearnt
    {
        std::vector<_format_t> Formats;
        bool bPCM = false;
        bool bSDM = false;
        unsigned int uBits = 0;
    };
    // Learnt by a connection made ahead of a start, taken in by the start.
    std::unique_ptr<clLearnt> pLearntAhead;
    void Adopt(clLearnt &Learnt);
    // The devices an endpoint's query gave, under the name it announced;
    // false (and logged) when it gave none.
    bool AddDevices(const clString &strName, const clDeviceQuery &Query);
    std::atomic<bool> bPushRefused{false};
    // When (as llSendWaitSince) the waits on the endpoint end since the
    // output was let go; 0 while it is not.
    std::atomic<long long> llLetGoEnd{0};
    // A start's connection under way (PrepareStart) waits on the endpoint's
    // connect, challenge and answers: its socket is kept here, and Abandon
    // shuts it down so that the wait ends at once (-1 while none is kept).
    // Once abandoned, no connection begins.
    std::mutex mtxPreparing;
    bool bPreparing = false;
    bool bAbandoned = false;
    int iPreparingFd = -1;
    // A start prepares (or no longer does): Socket is kept for Abandon
    // meanwhile. False once abandoned.
    bool Preparing(bool bNow);
    static constexpr const char *LET_GO_WORDS = "the output was let go while it connected";
    // Keeps Socket for Abandon while a start prepares; throws once abandoned.
    void WatchPreparing();
    // Before Socket closes: Abandon must never shut a descriptor down that
    // is no longer the connection's.
    void UnwatchPreparing();
    bool IsAbandoned();
    std::chrono::steady_clock::time_point LetGoEnd() const;
    // Waits until the connection is ready for sEvents (poll's), a slice at
    // a time so that the output let go meanwhile ends the wait too; false
    // when tEnd, or the end of the letting go, came first.
    bool AwaitSocket(short sEvents, std::chrono::steady_clock::time_point tEnd);
    // Since when (steady clock, in its ticks) a send has moved nothing; 0
    // while none waits. The words that tell it are made at the start.
    std::atomic<long long> llSendWaitSince{0};
    // Since when (as llSendWaitSince) a start has waited on the endpoint:
    // its connection made ahead, and the answer to the start line; 0 while
    // none waits.
    std::atomic<long long> llPrepareSince{0};
    std::atomic<long long> llStartSince{0};
    std::mutex mtxStall;
    clString strStallWords;
    clString strStartWords;
    void MarkStartPending(bool bPending);
    // Readable while pushes are refused: wakes the waits of a push.
    int iWakeFd = -1;
    void Init();
    void BuildRateList();
    bool FindFormat(_format_t &format, bool bDSD, unsigned int uRateP, unsigned int uChannelsP);
    void WaitRunning();
    // Waits for the stream to run with lockStream released; false when it
    // does not run once the lock is back.
    bool AwaitRunning(std::unique_lock<std::recursive_mutex> &lockStream);
    // A fresh Socket connected to EndpointAddr; false when the time ran out.
    bool ConnectSocket();
    // Connects to the endpoint called strName, discovering it again once
    // when its address refuses (it may have restarted on another port).
    void ConnectEndpoint(const clString &strName);
    // Result check of a reply: its operation element, or a throw with the
    // operation's name and the endpoint's error text.
    clXmlElement &CheckResult(clXmlElement &document, const char *cpOperation);
    // Connects to the endpoint strEndpointName, sets its device up and reads
    // its formats; the lists change only once the endpoint has given its new
    // ones, so a failed attempt leaves what the last one learnt.
    void Connect();
    // The same, the formats left in Learnt; the challenge is awaited until
    // tChallengeEnd at most.
    void Connect(clLearnt &Learnt, std::chrono::steady_clock::time_point tChallengeEnd);
    // Asks the connected endpoint for its formats, within the limit.
    void ReadFormats(clLearnt &Learnt, unsigned uTimeoutMs = CONTROL_TIMEOUT_MS);
    // The answer to the start line, within its limit from when the line
    // left; false when pushes became refused meanwhile (it stays pending).
    bool AwaitStartReply();
    // "Requested format not available!" with what was asked and what the
    // endpoint offers.
    clString FormatRefusal(bool bDSD, unsigned int uRateP, unsigned int uChannelsP) const;
    void StopStream();
    // Closes a connection that is out of step or dead at once: a reset,
    // not a close that would wait behind audio the endpoint never takes.
    void GiveUpConnection();
    // Every byte out within the time limit. With bMayAbandon, the data opens
    // a unit of the stream (a frame, a data line): while pushes are refused
    // it is given up before its first byte leaves (false). Once a unit has
    // begun it is always completed.
    bool SendAll(const void *pData, size_t sizeData, const char *cpMethod, bool bMayAbandon = false,
        unsigned uTimeoutMs = 0);
    bool SendFrame(const void *pPayload, size_t sizeBytes, unsigned long ulCount, const char *cpMethod);
    bool SendData(const void *pWords, unsigned long ulWords);
};
