// The network output's streams: mode and rate list, start and stop, the
// pushes with their two framings, and the DoP packers.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/LogFile.h"
#include "base/XmlElement.h"
#include "outputs/net/NetMiniEngine.h"

namespace
{

void Log(char cLevel, const clString &strText)
{
    gLogFile.Add(cLevel, strText.c_str());
}

// What a request that the music cannot take up yet is told.
constexpr const char *NOT_STARTED_WORDS = ": does not answer; playback has not started";

constexpr unsigned char DOP_MARKERS[4] = {0x05, 0xFA, 0x06, 0xF9};
constexpr unsigned long SEND_ALIGN = 64;

}   // namespace

bool clNetMiniEngine::SetSDM(bool bSDMP)
{
    if (!CanSDM())
        return false;
    if (bSDMP == bSDM)
        return bSDM;
    bSDM = bSDMP;
    BuildRateList();
    return bSDM;
}

bool clNetMiniEngine::FindFormat(_format_t &format, bool bDSD, unsigned int uRateP, unsigned int uChannelsP)
{
    for (const _format_t &f : FormatList)
    {
        if (f.dsd == bDSD && f.rate == uRateP && f.channels == uChannelsP)
        {
            format = f;
            return true;
        }
    }
    return false;
}

void clNetMiniEngine::PrepareStart()
{
    const std::lock_guard<std::recursive_mutex> lockStream(mutexStream);
    if (IsRunning() || strEndpointName.IsEmpty())
        return;
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(PREPARE_LIMIT_MS);
    {
        const std::lock_guard<std::mutex> lock(mtxStall);
        strStartWords = EndpointText() + NOT_STARTED_WORDS;
    }
    // Every wait on the endpoint from here on ends once the output is let go.
    struct stWatchEnds
    {
        clNetMiniEngine &Net;
        ~stWatchEnds() { Net.Preparing(false); }
    } WatchEnds {*this};
    if (!Preparing(true))
        throw clXNetMiniEngine(std::string("clNetMiniEngine::Start(): ") + EndpointText().c_str() + ": " +
            LET_GO_WORDS);
    // What is asked of the music meanwhile (another track, another rate)
    // learns that the endpoint keeps the start waiting.
    struct stPrepareEnds
    {
        std::atomic<long long> &llSince;
        ~stPrepareEnds() { llSince.store(0); }
    } PrepareEnds {llPrepareSince};
    llPrepareSince.store(std::max<long long>(1, std::chrono::steady_clock::now().time_since_epoch().count()));
    auto pLearnt = std::make_unique<clLearnt>();
    if (Socket.GetHandle() >= 0 && !bBroken)
    {
        // An idle connection may lead to an endpoint that froze, restarted
        // or went since: it is asked for its formats here, so that the
        // rates are chosen from what it offers now. A live endpoint answers
        // at once; one that does not is given a new connection, with the
        // time left.
        try
        {
            ReadFormats(*pLearnt, IDLE_PROBE_MS);
            pLearntAhead = std::move(pLearnt);
            return;
        }
        catch (const std::exception &x)
        {
            Log('#', clString("clNetMiniEngine::PrepareStart(): ") + EndpointText() + ": " + x.what());
            GiveUpConnection();
            pLearnt = std::make_unique<clLearnt>();
        }
    }
    try
    {
        Connect(*pLearnt, tEnd);
    }
    catch (const std::exception &x)
    {
        throw clXNetMiniEngine(std::string("clNetMiniEngine::Start(): ") + x.what());
    }
    pLearntAhead = std::move(pLearnt);
}

bool clNetMiniEngine::NeedsPrepareStart()
{
    const std::lock_guard<std::recursive_mutex> lockStream(mutexStream);
    return !IsRunning() && !pLearntAhead && (Socket.GetHandle() < 0 || bBroken) && !strEndpointName.IsEmpty();
}

void clNetMiniEngine::TakePrepared()
{
    const std::lock_guard<std::recursive_mutex> lockStream(mutexStream);
    if (!pLearntAhead)
        return;
    Adopt(*pLearntAhead);
    pLearntAhead.reset();
}

namespace
{
clString FormatText(const clMiniEngine::_format_t &format)
{
    return clString(format.dsd ? "DSD " : "PCM ") + clString(format.rate) + " Hz " +
        (format.dsd ? clString() : clString(format.bits) + "-bit ") + clString(format.channels) +
        (format.channels == 1 ? " channel" : " channels");
}
}   // namespace

clString clNetMiniEngine::FormatRefusal(bool bDSD, unsigned int uRateP, unsigned int uChannelsP) const
{
    // The endpoint's own words, then what was asked and what it offers (a
    // long list is cut short).
    constexpr size_t OFFERS_SHOWN = 8;
    clString strAsked = bSDM && iPackSDM == 1
        ? clString("DoP at ") + clString(uRateP) + " Hz (DSD " + clString(uRateP * 16) + " Hz)"
        : clString(bDSD ? "DSD " : "PCM ") + clString(uRateP) + " Hz";
    strAsked += clString(", ") + clString(uChannelsP) + (uChannelsP == 1 ? " channel" : " channels");
    clString strOffers;
    for (size_t i = 0; i < FormatList.size() && i < OFFERS_SHOWN; i++)
        strOffers += clString(i == 0 ? "" : "; ") + FormatText(FormatList[i]);
    if (FormatList.size() > OFFERS_SHOWN)
        strOffers += clString("; and ") + clString(static_cast<unsigned long>(FormatList.size() - OFFERS_SHOWN)) +
            " more";
    return clString("Requested format not available! ") + strAsked + " was asked for; the endpoint offers " +
        (FormatList.empty() ? clString("no format at all") : strOffers);
}

void clNetMiniEngine::Start()
{
    const std::lock_guard<std::recursive_mutex> lockStream(mutexStream);
    try
    {
        if (IsRunning())
            StopStream();
    }
    catch (const std::exception &x)
    {
        throw clXNetMiniEngine(std::string("clNetMiniEngine::Start(): ") + x.what());
    }
    TakePrepared();
    Log('+', "Network engine starting...");
    _format_t format {};
    const bool bDSD = bSDM && iPackSDM != 1;
    const unsigned int uRateF = bSDM && iPackSDM == 1 ? uDevRate / 16 : uDevRate;
    if (!FindFormat(format, bDSD, uRateF, uDevChannels))
    {
        // Failing here keeps the engine from waiting on a stream that
        // never starts.
        Log('%', "Requested format not available!");
        throw clXNetMiniEngine(std::string("clNetMiniEngine::Start(): ") + EndpointText().c_str() + ": " +
            FormatRefusal(bDSD, uRateF, uDevChannels).c_str());
    }
    // Nothing waits here for a new connection: the caller (the engine, under
    // its lock) has PrepareStart make it first.
    if (Socket.GetHandle() < 0 || bBroken)
        throw clXNetMiniEngine(std::string("clNetMiniEngine::Start(): ") + EndpointText().c_str() +
            ": the connection was given up; it is made anew before the next start");
    try
    {
        const bool bFramedNew = bSDM ? bStreamSDM : bStreamPCM;
        clXmlElement doc;
        clXmlElement *pOp = NewRequest(doc, "start");
        pOp->SetAttribute("rate", clString(format.rate).c_str());
        pOp->SetAttribute("bits", clString(format.bits).c_str());
        pOp->SetAttribute("channels", clString(format.channels).c_str());
        if (bFramedNew)
        {
            const char *cpStream = !bSDM ? "pcm" : iPackSDM == 1 ? (bDualWire ? "sdm2" : "sdm") : "dsd";
            pOp->SetAttribute("stream", cpStream);
            Log(' ', bSDM ? "Network SDM streaming" : "Network PCM streaming");
        }
        pOp->SetAttribute("netbuftime", "1.0");
        // The socket's send buffer is left to the system, which sizes it for
        // the link: it must hold all the audio on its way, a round trip of
        // it, and one period would starve a link of some delay. What waits
        // unsent stays within QUEUE_MS (sent in pieces of that size), and
        // the pace keeps what goes within LEAD_MS of the music's time.
        const int iRecv = 65536;
        Socket.SetOption(SOL_SOCKET, SO_RCVBUF, &iRecv, sizeof(iRecv));
        // Items (32-bit words, or DSD bytes as pushed) a second, and the
        // engine frames of one frame of the stream.
        const bool bRawSDM = bSDM && bFramedNew;
        const unsigned long ulItemsPerSecond = bRawSDM ? static_cast<unsigned long>(uRate / 8) * uChannels
                                                       : static_cast<unsigned long>(format.rate) * uDevChannels;
        bFramed = bFramedNew;
        const unsigned long ulUnit = UnitFrames();
        ulPieceFrames = static_cast<unsigned long>(FramesPerSecond() * FRAME_MS / 1000.0);
        ulPieceFrames = std::max(ulUnit, ulPieceFrames - ulPieceFrames % ulUnit);
        sizeSendChunk = std::max<size_t>(4096, ulItemsPerSecond * (bRawSDM ? 1 : 4) * QUEUE_MS / 1000);
        const int iUnsent = static_cast<int>(sizeSendChunk);
        Socket.SetOption(IPPROTO_TCP, TCP_NOTSENT_LOWAT, &iUnsent, sizeof(iUnsent));
        {
            const std::lock_guard<std::mutex> lock(mtxStall);
            strStallWords = EndpointText() + ": takes no audio";
            strStartWords = EndpointText() + NOT_STARTED_WORDS;
        }
        SendRequest(Socket, doc, START_SEND_MS);
        tStartSent = std::chrono::steady_clock::now();
        MarkStartPending(true);
        // The endpoint plays the stream from its first item on.
        tPlayAt = tStartSent;
        StartPace(tStartSent);
        bLeadInDue = bSDM;
        DropPending();
        iMove.store(MOVE_NONE);
        tHoldStuck = std::chrono::steady_clock::time_point();
        // What the last stream left unsent was dropped with it: the new one
        // counts from all that was pushed before it.
        ullItemsSent.store(ullItemsPushed.load());
        NoteLedger(true);
        {
            const std::lock_guard<std::mutex> lock(mtxDue);
            ullMusicSent = ullItemsSent.load();
        }
        {
            // The music that waited where the endpoint was lost comes back
            // faded in, as after a pause.
            const std::lock_guard<std::mutex> lock(mtxStall);
            ulFadeInLeft = strLoss.IsEmpty() ? 0 : FadeFrames();
            strLoss.Clear();
            strLossDetail.clear();
        }
        StartHolding();
        clMiniEngine::Start();
        Log('+', clString("Network engine started at: ") + clString(GetSampleRate()));
    }
    catch (const std::exception &x)
    {
        // A start half sent leaves the connection out of step.
        GiveUpConnection();
        throw EndpointFailure("Start", x);
    }
}

bool clNetMiniEngine::AwaitStartReply()
{
    // The answer comes within the control limit from when the start left,
    // or the connection is given up; a stop meanwhile leaves it pending.
    const auto tEnd = tStartSent + std::chrono::milliseconds(CONTROL_TIMEOUT_MS);
    try
    {
        while (true)
        {
            if (bPushRefused.load())
                return false;
            pollfd apfd[2] = {{Socket.GetHandle(), POLLIN, 0}, {iWakeFd, POLLIN, 0}};
            const int iReady = poll(apfd, 2, static_cast<int>(std::min<unsigned>(MsLeft(tEnd), 100)));
            if (iReady > 0 && (apfd[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                break;
            if (std::chrono::steady_clock::now() >= tEnd)
                throw clXNetMiniEngine("clNetMiniEngine::RecvResponse(): clSocket::WaitRead()");
        }
        clXmlElement doc;
        RecvResponse(Socket, doc, MsLeft(tEnd));
        CheckResult(doc, "start");
        MarkStartPending(false);
        return true;
    }
    catch (const std::exception &x)
    {
        // An answer that comes later would answer the next request. The
        // push tells the failure, with the endpoint's name.
        bBroken = true;
        GiveUpConnection();
        throw clXNetMiniEngine(std::string("clNetMiniEngine::AwaitStartReply(): ") + x.what());
    }
}

void clNetMiniEngine::Stop()
{
    const std::lock_guard<std::recursive_mutex> lockStream(mutexStream);
    Log('-', "Network engine stopping...");
    if (!IsRunning())
        return;
    try
    {
        EndStream(true);
    }
    catch (const std::exception &x)
    {
        throw clXNetMiniEngine(std::string("clNetMiniEngine::Stop(): ") + x.what());
    }
}

void clNetMiniEngine::EndStream(bool bPlayOut)
{
    // The stream ends whatever its last music does: a send that fails here
    // is told once the stream is over.
    std::string strFailed;
    try
    {
        if (!bBroken && bPlayOut && !bPendingCut)
            SendPending(0, false);
        else if (!bBroken && !bPlayOut)
            FadeOutPending();
        // DSD ends in a block of its silence, for the device's change out
        // of DSD (a stream that never got its music has none).
        if (!bBroken && bSDM && !bLeadInDue)
            SendSilence(PRIME_BYTES_SDM);
    }
    catch (const std::exception &x)
    {
        strFailed = x.what();
    }
    StopStream();
    if (!strFailed.empty())
        throw EndpointFailure("StopStream", clXNetMiniEngine(strFailed.c_str()));
}

void clNetMiniEngine::StopStream()
{
    clMiniEngine::Stop();
    // A remainder shorter than one device frame cannot be sent on its own;
    // a move's wait ends with the stream, and so does its ledger.
    DropPending();
    Ledger.clear();
    iMove.store(MOVE_NONE);
    NotifyHolding();
    // A stream that stopped is short of nothing.
    StartPace(std::chrono::steady_clock::now());
    if (bBroken)
    {
        // Half a frame went out: the endpoint can no longer find the stop
        // word; the connection is given up, and the next start makes a new
        // one. The push that broke it has told why.
        GiveUpConnection();
        bFramed = false;
        Log('#', "Network connection given up after a failed send");
        return;
    }
    // One limit for the whole stop: the end word, the request and its reply,
    // and what the endpoint still has to play before it answers; shorter
    // once the output is let go.
    using Clock = std::chrono::steady_clock;
    const auto tNow = Clock::now();
    const auto tQueued = std::max(tPlayAt - tNow, Clock::duration::zero());
    const auto tEnd = std::min(tNow + std::chrono::milliseconds(CONTROL_TIMEOUT_MS) + tQueued, LetGoEnd());
    const char *cpNoAnswer = "clNetMiniEngine::RecvResponse(): clSocket::WaitRead()";
    try
    {
        // A start whose answer no push read is answered first: requests go
        // one after the other.
        if (bStartPending)
        {
            clXmlElement doc;
            const auto tStartEnd = std::min(tEnd, tStartSent + std::chrono::milliseconds(CONTROL_TIMEOUT_MS));
            if (!AwaitSocket(POLLIN, tStartEnd))
                throw clXNetMiniEngine(cpNoAnswer);
            RecvResponse(Socket, doc, MsLeft(tStartEnd));
            MarkStartPending(false);
            CheckResult(doc, "start");
        }
        if (bFramed)
        {
            bFramed = false;
            const unsigned char ucEnd[4] = {0, 0, 0, 0};
            SendAll(ucEnd, sizeof(ucEnd), "Stop", false, MsLeft(tEnd));
        }
        // The stop line waits for room as the audio does, and a link that
        // takes nothing is told in the same words.
        if (!AwaitSocket(POLLOUT, tEnd))
            throw clXNetMiniEngine("clNetMiniEngine::StopStream(): send time-out");
        clXmlElement doc;
        NewRequest(doc, "stop");
        SendRequest(Socket, doc, MsLeft(tEnd));
        if (!AwaitSocket(POLLIN, tEnd))
            throw clXNetMiniEngine(cpNoAnswer);
        RecvResponse(Socket, doc, MsLeft(tEnd));
        CheckResult(doc, "stop");
    }
    catch (const std::exception &x)
    {
        // A reply that comes later would answer the next request: the
        // connection is given up, and the next start makes a new one.
        GiveUpConnection();
        bBroken = false;
        // Let go, the output owes nobody an answer.
        if (Clock::now() >= LetGoEnd())
        {
            Log('#', clString("Network connection reset as the output was let go: ") + x.what());
            return;
        }
        throw EndpointFailure("StopStream", x);
    }
    Log('-', "Network engine stopped");
}

bool clNetMiniEngine::AwaitRunning(std::unique_lock<std::recursive_mutex> &lockStream)
{
    if (IsRunning())
        return true;
    // The wait leaves the stream to a start or stop meanwhile.
    lockStream.unlock();
    WaitRunning();
    lockStream.lock();
    // Stopped while waiting: nothing more goes out after the stop word.
    return IsRunning();
}

void clNetMiniEngine::WaitRunning()
{
    for (int i = 0; i < 100; i++)
    {
        if (IsRunning())
            return;
        if (bPushRefused.load())
            throw clException("pushes refused");
        // 100 ms, cut short when pushes become refused.
        pollfd pfd {iWakeFd, POLLIN, 0};
        poll(&pfd, 1, 100);
    }
    if (!IsRunning())
        throw clException("engine not ready");
}

bool clNetMiniEngine::SendFrame(const void *pPayload, size_t sizeBytes, unsigned long ulCount, const char *cpMethod)
{
    // A block's last piece is shorter than the others: the buffer only
    // grows, so the next full piece neither reallocates nor clears it.
    const size_t sizeFrame = sizeBytes + 4;
    if (FrameBuffer.size() < sizeFrame)
        FrameBuffer.resize(sizeFrame);
    const uint32_t uCount = static_cast<uint32_t>(ulCount);
    // Little-endian count, as the machine stores it.
    std::memcpy(FrameBuffer.data(), &uCount, 4);
    std::memcpy(FrameBuffer.data() + 4, pPayload, sizeBytes);
    return SendAll(FrameBuffer.data(), sizeFrame, cpMethod, true);
}

bool clNetMiniEngine::SendData(const void *pWords, unsigned long ulWords)
{
    if (strDataLine.IsEmpty() || ulWords != ulDataLineWords)
    {
        clXmlElement doc;
        NewRequest(doc, "data")->SetAttribute("samples", clString(ulWords).c_str());
        doc.AsString(strDataLine);
        strDataLine += "\n";
        ulDataLineWords = ulWords;
    }
    // The line announces the words: once it has gone, they follow.
    if (!SendAll(strDataLine.c_str(), strDataLine.Size(), "SendData", true))
        return false;
    SendAll(pWords, ulWords * 4, "SendData");
    return true;
}

bool clNetMiniEngine::PushPCM(const int *piSamples, unsigned long ulFrames)
{
    // A stop is taking the writer out: nothing more goes to the endpoint.
    if (bPushRefused.load())
        return false;
    try
    {
        std::unique_lock<std::recursive_mutex> lockStream(mutexStream);
        if (!AwaitRunning(lockStream))
            return false;
        if (bBroken)
            throw clXNetMiniEngine(LostDetail().c_str());
        if (bStartPending && !AwaitStartReply())
            return false;
        if (bSDM)
            throw clXNetMiniEngine("output is in SDM mode");
        return PushItems(piSamples, ulFrames);
    }
    catch (const clException &x)
    {
        // A stop taking the writer out is no failure; anything else is the
        // endpoint's, told with its name.
        if (bPushRefused.load())
            return false;
        throw EndpointFailure("PushPCM", x, '!');
    }
}

bool clNetMiniEngine::PushSDM(const unsigned char *ucpBytes, unsigned long ulFrames)
{
    if (bPushRefused.load())
        return false;
    try
    {
        std::unique_lock<std::recursive_mutex> lockStream(mutexStream);
        if (!bSDM || (!bStreamSDM && iPackSDM != 1))
        {
            Log('!', bSDM ? "clNetMiniEngine::PushSDM(): the endpoint takes DSD neither framed nor as DoP"
                          : "clNetMiniEngine::PushSDM(): output is in PCM mode");
            return false;
        }
        // Frames short of a whole DoP frame, pushed before the stream runs,
        // wait for the next push, not for the stream.
        if (!IsRunning() && (Pending.size() - sizePendingAt) / FrameBytes() + ulFrames < UnitFrames())
        {
            Pending.insert(Pending.end(), ucpBytes, ucpBytes + ulFrames * FrameBytes());
            ullItemsPushed.fetch_add(ulFrames * uChannels);
            return true;
        }
        if (!AwaitRunning(lockStream))
            return false;
        if (bBroken)
            throw clXNetMiniEngine(LostDetail().c_str());
        if (bStartPending && !AwaitStartReply())
            return false;
        // DSD starts with a block of its silence, for the device's change
        // into DSD: the music's own first block is heard whole.
        if (bLeadInDue)
        {
            bLeadInDue = false;
            SendSilence(PRIME_BYTES_SDM);
        }
        return PushItems(ucpBytes, ulFrames);
    }
    catch (const clException &x)
    {
        // A stop taking the writer out is no failure; anything else is the
        // endpoint's, told with its name.
        if (bPushRefused.load())
            return false;
        throw EndpointFailure("PushSDM", x, '!');
    }
}

bool clNetMiniEngine::SendFrames(const unsigned char *ucpItems, unsigned long ulFrames)
{
    if (ulFrames == 0)
        return true;
    if (bSDM && bFramed)
        return SendFrame(ucpItems, ulFrames * uChannels, ulFrames * uChannels, "SendStreamSDM");
    if (bSDM)
    {
        // The words of a DoP frame not sent do not count in the markers' turn.
        const unsigned int uPhase = uDoPPhase;
        const unsigned long ulWords =
            bDualWire ? PackDoPDualWire(ucpItems, ulFrames) : PackDoP(ucpItems, ulFrames);
        if (ulWords == 0 || SendData(SendBuffer.GetData(), ulWords))
            return true;
        uDoPPhase = uPhase;
        return false;
    }
    const int *piWords = reinterpret_cast<const int *>(ucpItems);
    unsigned long ulWords = ulFrames * uChannels;
    if (bDualWire)
    {
        // Engine frames in pairs: channel c of the earlier goes to device
        // channel 2c, of the later to 2c + 1.
        const unsigned long ulFramesOut = ulFrames / 2;
        ulWords = ulFramesOut * uDevChannels;
        if (static_cast<unsigned long>(SendBuffer.GetSize()) != ulWords * 4)
            SendBuffer.SetSize(ulWords * 4, SEND_ALIGN);
        int *piDst = static_cast<int *>(SendBuffer.GetData());
        const unsigned int uCh = uChannels;
        for (unsigned long f = 0; f < ulFramesOut; f++)
        {
            const int *piA = piWords + 2 * f * uCh;
            const int *piB = piA + uCh;
            int *pi = piDst + f * uDevChannels;
            for (unsigned int c = 0; c < uCh; c++)
            {
                pi[2 * c] = piA[c];
                pi[2 * c + 1] = piB[c];
            }
        }
        piWords = piDst;
    }
    if (ulWords == 0)
        return true;
    return bFramed ? SendFrame(piWords, ulWords * 4, ulWords, "SendStreamPCM") : SendData(piWords, ulWords);
}

unsigned long clNetMiniEngine::PackDoP(const unsigned char *ucpBytes, unsigned long ulFrames)
{
    const unsigned long ulOut = ulFrames / 2;
    const unsigned int n = uChannels;
    if (ulOut == 0)
        return 0;
    const unsigned long ulBytes = ulOut * n * 4;
    if (static_cast<unsigned long>(SendBuffer.GetSize()) != ulBytes)
        SendBuffer.SetSize(ulBytes, SEND_ALIGN);
    auto *puDst = static_cast<uint32_t *>(SendBuffer.GetData());
    for (unsigned long i = 0; i < ulOut; i++)
    {
        const uint32_t uMarker = uint32_t(DOP_MARKERS[uDoPPhase]) << 24;
        const unsigned char *ucpA = ucpBytes + 2 * i * n;
        const unsigned char *ucpB = ucpA + n;
        for (unsigned int c = 0; c < n; c++)
            puDst[i * n + c] = uMarker | (uint32_t(ucpA[c]) << 16) | (uint32_t(ucpB[c]) << 8);
        uDoPPhase = 1 - uDoPPhase;
    }
    return ulOut * n;
}

unsigned long clNetMiniEngine::PackDoPDualWire(const unsigned char *ucpBytes, unsigned long ulFrames)
{
    const unsigned long ulOut = ulFrames / 4;
    const unsigned int n = uChannels;
    if (ulOut == 0)
        return 0;
    const unsigned long ulBytes = ulOut * 2 * n * 4;
    if (static_cast<unsigned long>(SendBuffer.GetSize()) != ulBytes)
        SendBuffer.SetSize(ulBytes, SEND_ALIGN);
    auto *puDst = static_cast<uint32_t *>(SendBuffer.GetData());
    for (unsigned long i = 0; i < ulOut; i++)
    {
        const uint32_t uMarker = uint32_t(DOP_MARKERS[2 + uDoPPhase]) << 24;
        const unsigned char *ucp = ucpBytes + 4 * i * n;
        uint32_t *pu = puDst + i * 2 * n;
        for (unsigned int c = 0; c < n; c++)
        {
            pu[2 * c] = uMarker | (uint32_t(ucp[c]) << 16) | (uint32_t(ucp[n + c]) << 8);
            pu[2 * c + 1] = uMarker | (uint32_t(ucp[2 * n + c]) << 16) | (uint32_t(ucp[3 * n + c]) << 8);
        }
        uDoPPhase = 1 - uDoPPhase;
    }
    return ulOut * 2 * n;
}
