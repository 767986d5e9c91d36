// The network output's connection: construction, settings, Initialize with
// the endpoint's formats, the control line transport and the challenge.
#include "outputs/net/NetMiniEngine.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/LogFile.h"
#include "base/XmlElement.h"
#include "outputs/net/NetKey.h"

namespace
{

void Log(char cLevel, const clString &strText)
{
    gLogFile.Add(cLevel, strText.c_str());
}

// An absent attribute reads as not set, so a format that does not mention "dsd" counts as PCM.
bool IsSet(clXmlElement &element, const char *cpName)
{
    clString *pValue = nullptr;
    return element.GetAttribute(&pValue, cpName) && pValue->ToInt() != 0;
}

}   // namespace

// Without settings pSettings is null, which is why Initialize tests it before it reads any
// attribute.
clNetMiniEngine::clNetMiniEngine() : clNetMiniEngine(nullptr)
{
}

clNetMiniEngine::clNetMiniEngine(clXmlElement *pSettingsP)
    : clMiniEngine(pSettingsP),
      uPeriodTime(100),
      uSendTimeoutMs(STALL_TIMEOUT_MS),
      pCipher(nullptr, anubis_destroy),
      pHash(nullptr, whirlpool_destroy),
      pRandom(nullptr, rng_destroy),
      bStreamPCM(false),
      bStreamSDM(false),
      bFramed(false),
      bBroken(false)
{
    Init();
}

void clNetMiniEngine::Init()
{
    // Non-blocking because SetPushRefused(false) reads the counter even when it is already zero; a
    // blocking read would hang there.
    iWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (iWakeFd < 0)
        throw std::runtime_error(std::string("clNetMiniEngine::Init(): eventfd(): ") + std::strerror(errno));
    uDoPPhase = 0;
    if (!MakeAuthContexts(pCipher, pHash, pRandom))
        throw std::runtime_error("clNetMiniEngine::Init()");
}

// The result tells only of a failed seeding, after which pRandomP is empty. A context that could
// not be created just stays null, and Authenticate's first check refuses it. A caller may
// therefore go on without looking at the result, as the device queries do. Each query makes its
// own set, so that handshakes on several threads share no state.
bool clNetMiniEngine::MakeAuthContexts(std::unique_ptr<anubis_ctx, void (*)(anubis_ctx *)> &pCipherP,
    std::unique_ptr<whirlpool_ctx, void (*)(whirlpool_ctx *)> &pHashP,
    std::unique_ptr<rng_ctx, void (*)(rng_ctx *)> &pRandomP)
{
    pCipherP.reset(anubis_create(128));
    if (pCipherP)
        anubis_set_key(pCipherP.get(), vlt_net::AUTH_KEY);
    pHashP.reset(whirlpool_create());
    pRandomP.reset(rng_create());
    if (pRandomP && rng_seed(pRandomP.get()) != 0)
    {
        pRandomP.reset();
        return false;
    }
    return true;
}

clNetMiniEngine::~clNetMiniEngine()
{
    // Uninitialize throws when the stop fails, and an exception that left a destructor would end
    // the program.
    try
    {
        Uninitialize();
    }
    catch (const std::exception &x)
    {
        Log('!', clString("clNetMiniEngine::~clNetMiniEngine(): ") + x.what());
    }
    EndHolding();
    // SendAll polls this descriptor, so it is closed last, after the stop and the end of holding.
    if (iWakeFd >= 0)
        close(iWakeFd);
}

void clNetMiniEngine::SetPushRefused(bool bRefused)
{
    clMiniEngine::SetPushRefused(bRefused);
    // The flag is set before the counter is written: a send woken by the counter goes round its
    // loop and has to find the flag set, or it would wait on the readable descriptor again and
    // spin.
    bPushRefused.store(bRefused);
    // One read takes the whole count of an eventfd, so two refusals in a row (count 2) are undone
    // by a single read.
    uint64_t uValue = 1;
    // The counter only has to be non-zero while refused and zero after.
    if (bRefused)
        (void)!write(iWakeFd, &uValue, sizeof(uValue));
    else
        (void)!read(iWakeFd, &uValue, sizeof(uValue));
}

// Works on both phases of a connection: the stored end shortens the waits of AwaitSocket and
// SendAll through LetGoEnd, while a connection still being prepared is shut down at once.
void clNetMiniEngine::Abandon()
{
    // The first letting go stands: a later one must not put its end off.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(LET_GO_MS);
    long long llNone = 0;
    // Zero means "not let go", so the end stored is at least 1, and the exchange succeeds only
    // from zero.
    llLetGoEnd.compare_exchange_strong(llNone, std::max<long long>(1, tEnd.time_since_epoch().count()));
    // A start still making its connection has nothing on its way: it ends now.
    const std::lock_guard<std::mutex> lock(mtxPreparing);
    bAbandoned = true;
    // Shut down, not closed: Socket still owns the descriptor, and the thread that waits on it
    // wakes and closes it itself.
    if (iPreparingFd >= 0)
        ::shutdown(iPreparingFd, SHUT_RDWR);
}

// The state is taken over even when the result is false; the caller learns from it that the output
// was let go and that it should not go on.
bool clNetMiniEngine::Preparing(bool bNow)
{
    const std::lock_guard<std::mutex> lock(mtxPreparing);
    bPreparing = bNow;
    iPreparingFd = bNow ? Socket.GetHandle() : -1;
    return !bAbandoned;
}

// Called for each newly created socket before it connects. An Abandon that came while no
// descriptor was watched had nothing to shut down, so it is caught here by the flag instead.
void clNetMiniEngine::WatchPreparing()
{
    const std::lock_guard<std::mutex> lock(mtxPreparing);
    if (bAbandoned)
        throw clXNetMiniEngine(LET_GO_WORDS);
    if (bPreparing)
        iPreparingFd = Socket.GetHandle();
}

// Has to run before the socket is closed. Otherwise Abandon could shut down a descriptor number
// that the system has given to something else in the meantime.
void clNetMiniEngine::UnwatchPreparing()
{
    const std::lock_guard<std::mutex> lock(mtxPreparing);
    iPreparingFd = -1;
}

bool clNetMiniEngine::IsAbandoned()
{
    const std::lock_guard<std::mutex> lock(mtxPreparing);
    return bAbandoned;
}

std::chrono::steady_clock::time_point clNetMiniEngine::LetGoEnd() const
{
    using Clock = std::chrono::steady_clock;
    const long long llEnd = llLetGoEnd.load();
    // With no end set the result is the latest time there is, so a caller's std::min simply keeps
    // its own limit.
    return llEnd == 0 ? Clock::time_point::max() : Clock::time_point(Clock::duration(llEnd));
}

// True means that the I/O is worth trying, either because the socket is ready or because it failed
// and the call will tell why. False means only that the time ran out, be it the caller's or that
// of an output let go.
bool clNetMiniEngine::AwaitSocket(short sEvents, std::chrono::steady_clock::time_point tEnd)
{
    for (;;)
    {
        // Worked out anew in each round: Abandon may set its end from another thread during a
        // wait, and the slices bound how late that is noticed.
        const auto tStop = std::min(tEnd, LetGoEnd());
        if (std::chrono::steady_clock::now() >= tStop)
            return false;
        // A failure of the connection itself (closed, broken) is for the
        // I/O to tell.
        if (Socket.GetHandle() < 0)
            return true;
        pollfd pfd {Socket.GetHandle(), sEvents, 0};
        const int iReady = poll(&pfd, 1, static_cast<int>(std::min(MsLeft(tStop), WAIT_SLICE_MS)));
        if (iReady > 0 || (iReady < 0 && errno != EINTR))
            return true;
    }
}

clString clNetMiniEngine::GetStall()
{
    // Told from what the connection has shown so far, without a wait on the
    // endpoint. A start still waiting on it has not begun the playback. An
    // endpoint that froze a moment ago still has room in its buffers, and
    // is told only once the sends have waited long enough: what is asked
    // before then goes ahead, and holds (the engine keeps it should the
    // endpoint be lost).
    using Clock = std::chrono::steady_clock;
    const std::lock_guard<std::mutex> lock(mtxStall);
    // Either mark being non-zero means a start is under way, so the larger of the two is enough to
    // test both.
    if (std::max(llPrepareSince.load(), llStartSince.load()) != 0)
        return clString(strStartWords.c_str());
    // SendAll clears this mark whenever bytes move and sets it again for the next wait. It
    // therefore measures time without progress, not the length of a transfer.
    const long long llSince = llSendWaitSince.load();
    if (llSince != 0 &&
        Clock::now() - Clock::time_point(Clock::duration(llSince)) >= std::chrono::milliseconds(STALL_NOTICE_MS))
        return clString(strStallWords.c_str());
    return clString();
}

// Takes the time from tStartSent, which must be set before a call with true. The value is at least
// 1 because zero stands for no start pending.
void clNetMiniEngine::MarkStartPending(bool bPending)
{
    bStartPending = bPending;
    llStartSince.store(bPending ? std::max<long long>(1, tStartSent.time_since_epoch().count()) : 0);
}

void clNetMiniEngine::DeviceLookup()
{
    Disco();
}

void clNetMiniEngine::BuildRateList()
{
    // One builder for every (re)initialisation and mode change; ascending
    // and without repeats, as the engine's automatic rate choice expects.
    RateList.clear();
    // DoP carries DSD inside PCM frames, so here the PCM formats make the list and the DSD ones
    // are left out.
    const bool bDoP = bSDM && iPackSDM == 1;
    for (const _format_t &format : FormatList)
    {
        unsigned int uRateF;
        if (bDoP)
        {
            if (format.dsd)
                continue;
            // Sixteen DSD bits travel in each PCM frame of a channel: a PCM rate of 176400 gives
            // 2822400, and 5644800 with dual wire.
            uRateF = format.rate * (bDualWire ? 32 : 16);
        }
        else
        {
            if (format.dsd != bSDM)
                continue;
            uRateF = format.rate * (bDualWire ? 2 : 1);
        }
        RateList.push_back(static_cast<int>(uRateF));
    }
    std::sort(RateList.begin(), RateList.end());
    // std::unique drops only neighbours that are equal, so the sort has to come first. Repeats are
    // normal, as one rate may be listed with several bit depths.
    RateList.erase(std::unique(RateList.begin(), RateList.end()), RateList.end());
}

// Picks the endpoint from what the last discovery found and then connects to it. Disco must have
// filled Endpoints before, since no search is made here for a name that is not in it.
void clNetMiniEngine::Initialize(const clString &strDeviceP, unsigned int uChannelsP, int iPeriodP)
{
    clMiniEngine::Initialize(strDeviceP, uChannelsP, iPeriodP);
    try
    {
        clString strName(strDeviceP);
        strDeviceId = "hw:0";
        // The cast turns a negative period into a very large number, so it fails this test just as
        // 1000 and above do, and the earlier value stays. A "period_time" in the settings
        // overrides either one without this check.
        if (static_cast<unsigned int>(iPeriodP) < 1000)
            uPeriodTime = static_cast<unsigned int>(iPeriodP);
        if (pSettings)
        {
            clString *pValue = nullptr;
            // Despite its name, the attribute replaces the endpoint's name: the value is looked up
            // among the keys of Endpoints.
            if (pSettings->GetAttribute(&pValue, "address"))
                strName = *pValue;
            if (pSettings->GetAttribute(&pValue, "device"))
                strDeviceId = *pValue;
            if (pSettings->GetAttribute(&pValue, "period_time"))
                uPeriodTime = static_cast<unsigned int>(pValue->ToUInt());
        }
        auto it = Endpoints.find(strName);
        if (it == Endpoints.end())
        {
            // Another endpoint's formats must not pass for this one's.
            bStreamPCM = false;
            bStreamSDM = false;
            FormatList.clear();
            RateList.clear();
            throw clXNetMiniEngine("adapter not found");
        }
        strEndpointName = strName;
        EndpointAddr = it->second;
        if (Endpoints.count(strName) > 1)
        {
            // The earliest reply is taken; the person learns which, and
            // that the name does not tell the endpoints apart.
            clString strOthers;
            for (auto itSame = std::next(it); itSame != Endpoints.end() && itSame->first == strName; ++itSame)
                strOthers += clString(", ") + itSame->second.AsStringP();
            // The loop puts a comma and a space before each address; the + 2 steps over the first
            // pair.
            strNotice = clString("The name \"") + Printable(strName) + "\" is not unique: playing to " +
                EndpointAddr.AsStringP() + ", not to " +
                clString(strOthers.c_str() + 2);
            Log('%', strNotice);
        }
        else
            strNotice.Clear();
    }
    catch (const std::exception &x)
    {
        throw clXNetMiniEngine(std::string("clNetMiniEngine::Initialize(): ") + x.what());
    }
    // Outside the try block, because a failure to connect already carries its method and the
    // endpoint's name and would otherwise be wrapped twice.
    Connect();
}

void clNetMiniEngine::Connect()
{
    // What a connection ahead learnt is older than this one.
    pLearntAhead.reset();
    // The formats are collected apart and adopted only once the whole set-up has succeeded, so a
    // failed connection leaves the lists of the earlier one in place.
    clLearnt Learnt;
    Connect(Learnt, std::chrono::steady_clock::now() + std::chrono::milliseconds(CHALLENGE_TIMEOUT_MS));
    Adopt(Learnt);
}

// Moves the formats out of Learnt, which is spent afterwards. The rate list is derived from
// FormatList and so is built last.
void clNetMiniEngine::Adopt(clLearnt &Learnt)
{
    FormatList = std::move(Learnt.Formats);
    bStreamPCM = Learnt.bPCM;
    bStreamSDM = Learnt.bSDM;
    uDevBits = Learnt.uBits;
    BuildRateList();
}

// Runs the set-up in the order the endpoint is addressed: connection, challenge, "initialize",
// then the formats. A failure at any step resets the connection and is thrown again with the
// endpoint's name. The result goes to Learnt only, so the caller decides when it takes effect.
void clNetMiniEngine::Connect(clLearnt &Learnt, std::chrono::steady_clock::time_point tChallengeEnd)
{
    try
    {
        bBroken = false;
        bFramed = false;
        MarkStartPending(false);
        ConnectEndpoint(strEndpointName);
        std::string strWhy;
        // The nearer of the two limits counts. If tChallengeEnd has already passed, MsLeft still
        // gives 1 ms, and the handshake then fails by its own time-out.
        if (!Authenticate(Socket, pCipher.get(), pHash.get(), pRandom.get(),
                std::min(CHALLENGE_TIMEOUT_MS, MsLeft(tChallengeEnd)), &strWhy))
            throw clXNetMiniEngine("initialization failed: " + strWhy);
        Socket.SetNagle(false);
        const int iTOS = 0x10;
        Socket.SetOption(IPPROTO_IP, IP_TOS, &iTOS, sizeof(iTOS));

        clXmlElement doc;
        clXmlElement *pOp = NewRequest(doc, "initialize");
        pOp->SetAttribute("device", EscapeAttribute(strDeviceId).c_str());
        pOp->SetAttribute("channels", clString(uDevChannels).c_str());
        pOp->SetAttribute("periodtime", clString(uPeriodTime).c_str());
        SendRequest(Socket, doc);
        RecvResponse(Socket, doc);
        CheckResult(doc, "initialize");
        ReadFormats(Learnt);
    }
    catch (const std::exception &x)
    {
        // Half set up, the connection is of no use to a later start.
        GiveUpConnection();
        // Cut short by the player, not by the endpoint.
        if (IsAbandoned())
            throw EndpointFailure("Initialize", clXNetMiniEngine(LET_GO_WORDS), ' ');
        throw EndpointFailure("Initialize", x);
    }
}

void clNetMiniEngine::ReadFormats(clLearnt &Learnt, unsigned uTimeoutMs)
{
    // One limit for the question and its answer together: the answer gets only what the sending
    // has left of it.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(uTimeoutMs);
    clXmlElement doc;
    NewRequest(doc, "getformats");
    SendRequest(Socket, doc, uTimeoutMs);
    RecvResponse(Socket, doc, MsLeft(tEnd));
    clXmlElement &reply = CheckResult(doc, "getformats");
    std::vector<_format_t> vecFormats;
    bool bPCM = false;
    bool bSDMStream = false;
    // Starts from the present depth, so a list without any PCM format leaves it unchanged.
    unsigned int uBits = uDevBits;
    const auto range = reply.mapElements.equal_range(clString("format"));
    for (auto itF = range.first; itF != range.second; ++itF)
    {
        clXmlElement *pFormat = itF->second;
        _format_t format {};
        format.rate = static_cast<unsigned int>(pFormat->GetAttribute("rate").ToUInt());
        format.bits = static_cast<unsigned int>(pFormat->GetAttribute("bits").ToUInt());
        format.channels = static_cast<unsigned int>(pFormat->GetAttribute("channels").ToUInt());
        clString *pValue = nullptr;
        // This flag and "sdm" stand on single formats but hold for the whole connection; the last
        // format that carries one decides.
        if (pFormat->GetAttribute(&pValue, "pcm"))
            bPCM = pValue->ToInt() != 0;
        if (pFormat->GetAttribute(&pValue, "sdm"))
            bSDMStream = pValue->ToInt() != 0;
        format.dsd = IsSet(*pFormat, "dsd");
        vecFormats.push_back(format);
        Log(' ', clString("Network format: ") + clString(format.rate) + "/" + clString(format.bits) + "/" +
                clString(format.channels) + (format.dsd ? " [dsd] " : " [pcm] "));
        // The last PCM format listed sets the depth: 24 followed by 32 gives 32.
        if (!format.dsd)
            uBits = format.bits;
    }
    // Learnt is written only after the last format was read, so an answer that throws half way
    // leaves it as it was.
    Learnt.Formats = std::move(vecFormats);
    Learnt.bPCM = bPCM;
    Learnt.bSDM = bSDMStream;
    Learnt.uBits = uBits;
}

// Can be called without an open socket too: the marks are still cleared, and only the part that
// needs a descriptor is left out.
void clNetMiniEngine::GiveUpConnection()
{
    UnwatchPreparing();
    MarkStartPending(false);
    if (Socket.GetHandle() >= 0)
    {
        // Runs while the ledger is still filled and the socket still open, as both are gone a
        // moment later.
        KeepHeard();
        Ledger.clear();
        // Lingering for zero seconds makes the close a reset: data still queued is thrown away
        // rather than delivered.
        const linger lingerReset {1, 0};
        setsockopt(Socket.GetHandle(), SOL_SOCKET, SO_LINGER, &lingerReset, sizeof(lingerReset));
    }
    Socket.Close();
}

clString clNetMiniEngine::EndpointText() const
{
    return clString("Network endpoint \"") + Printable(strEndpointName) + "\" (" + EndpointAddr.AsStringP() + ")";
}

// Logs the failure and returns the exception for the caller to throw. The detail left by XDetail
// is looked up in the table; what is not found there, such as an endpoint's own error text, is
// passed on as it stands.
clXNetMiniEngine clNetMiniEngine::EndpointFailure(const char *cpMethod, const std::exception &x, char cLevel) const
{
    // The log keeps the whole chain; the message carries what a person
    // reads, after the endpoint's name. A detail that ends in ": " is
    // followed by its particulars, which the words keep in brackets.
    const std::pair<const char *, std::string> aWords[] = {
        {"send time-out", "took no audio for " + std::to_string(uSendTimeoutMs) + " ms"},
        {"clSocket::WaitRead()", "did not answer in time"},
        {"clSocket::WaitWrite()", "did not take data in time"},
        {"clSocket::SendLine()", "the connection broke"},
        {"answer cut short", "did not finish its answer in time"},
        {"answer too long", "sent an answer longer than " + std::to_string(CONTROL_LINE_MAX) + " bytes"},
        {"connection closed", "closed the connection"},
        {"connection broke: ", "the connection broke"},
        {"answer not XML: ", "sent an answer that is not a control line"},
        {"failed to connect", "no connection within " + std::to_string(CONNECT_TIMEOUT_MS) + " ms"},
        {"initialization failed: no challenge in time", "did not answer in time (it sent no challenge)"},
        {"initialization failed: closed before its challenge", "closed the connection before the handshake"},
        {"initialization failed: challenge damaged", "the handshake failed (its challenge was damaged)"},
        {"initialization failed: ", "the handshake failed (initialization failed)"},
        {"connection lost in mid-stream", "the connection was lost in mid-stream"},
    };
    const std::string strMethod = std::string("clNetMiniEngine::") + cpMethod + "(): ";
    Log(cLevel, strMethod + x.what());
    const std::string strDetail = XDetail(x.what());
    std::string strWords = strDetail;
    // The first match ends the search. The full handshake failures must therefore stand above the
    // open key "initialization failed: ", which would match them as well.
    for (const auto &Words : aWords)
    {
        const std::string strKey = Words.first;
        const bool bOpen = strKey.size() >= 2 && strKey.compare(strKey.size() - 2, 2, ": ") == 0;
        // An open key needs to match only the beginning, any other the whole detail. "connection
        // broke: Broken pipe" thus becomes "the connection broke (Broken pipe)".
        if (bOpen ? strDetail.compare(0, strKey.size(), strKey) == 0 : strDetail == strKey)
        {
            strWords = Words.second;
            // The handshake's own words stand without its particulars.
            if (bOpen && strKey.compare(0, 21, "initialization failed") != 0)
                strWords += " (" + strDetail.substr(strKey.size()) + ")";
            break;
        }
    }
    return clXNetMiniEngine(strMethod + EndpointText().c_str() + ": " + strWords);
}

bool clNetMiniEngine::ConnectSocket()
{
    Log('+', clString("Connect to ") + EndpointAddr.AsStringP());
    // The order matters: the old descriptor is unwatched before it is closed, and the new one is
    // watched before the connect, so that Abandon can cut the connect short.
    UnwatchPreparing();
    Socket.Close();
    Socket.Create(AF_INET, SOCK_STREAM, 0);
    WatchPreparing();
    return Socket.Connect(EndpointAddr, CONNECT_TIMEOUT_MS);
}

// Returns with Socket connected or throws. Only a refused connection leads to a new discovery; a
// time-out or another error goes straight to the caller.
void clNetMiniEngine::ConnectEndpoint(const clString &strName)
{
    try
    {
        if (!ConnectSocket())
            throw clXNetMiniEngine("failed to connect");
        return;
    }
    catch (const clException &x)
    {
        // A refusal is what an endpoint that restarted on another port
        // gives at its old one: it is looked for again, once.
        if (x.GetErrno() != ECONNREFUSED)
            throw;
        if (IsAbandoned())
            throw;
        // A copy is needed because Disco writes the sender of each reply into EndpointAddr, so
        // afterwards it may hold the address of a different endpoint.
        const clSocketAddrIPv4 addrOld(EndpointAddr);
        Log('#', clString("Connection to ") + addrOld.AsStringP() +
                " refused, discovering again");
        std::multimap<clString, clSocketAddrIPv4>::const_iterator it;
        try
        {
            Disco();
            it = Endpoints.find(strName);
        }
        catch (const std::exception &xDisco)
        {
            Log('#', Printable(xDisco.what()));
            // A failed discovery is treated like a name not found, so that the caller sees the
            // refusal and not the trouble of the search.
            it = Endpoints.end();
        }
        if (it == Endpoints.end() ||
            it->second.AsStringP() == addrOld.AsStringP())
        {
            EndpointAddr = addrOld;
            // Throws the refusal again, as the handler for the discovery has ended by then. An
            // unchanged address gets no second try, since it has just refused.
            throw;
        }
        EndpointAddr = it->second;
    }
    // Outside the try block, so a refusal at the new address is final and does not start another
    // discovery.
    if (!ConnectSocket())
        throw clXNetMiniEngine("failed to connect");
}

void clNetMiniEngine::Reinitialize()
{
    // The engine calls this under its lock: the connection is only reset
    // here, and PrepareStart makes it anew (set-up and formats) before the
    // next start, with the lock free.
    const std::lock_guard<std::recursive_mutex> lockStream(mutexStream);
    // The qualified name runs the base class's Stop whatever overrides it.
    if (IsRunning())
        clMiniEngine::Stop();
    GiveUpConnection();
    DropPending();
    iMove.store(MOVE_NONE);
    pLearntAhead.reset();
    Log('+', "Network output: the connection is made anew before the next start");
}

// After a stop that worked the socket is closed in the ordinary way, and what it still holds can
// go out. After a failed one the connection is reset instead.
void clNetMiniEngine::Uninitialize()
{
    try
    {
        Stop();
        Socket.Close();
    }
    catch (const clException &x)
    {
        GiveUpConnection();
        throw clXNetMiniEngine(std::string("clNetMiniEngine::Uninitialize(): ") + x.what());
    }
}

clString clNetMiniEngine::GetNotice()
{
    return strNotice;
}

bool clNetMiniEngine::CanPCM()
{
    return std::any_of(FormatList.begin(), FormatList.end(), [](const _format_t &f) { return !f.dsd; });
}

// DoP needs no DSD format from the endpoint because it travels as PCM. Otherwise two things must
// come together: a framed DSD stream and at least one DSD format.
bool clNetMiniEngine::CanSDM()
{
    return iPackSDM == 1 ||
        (bStreamSDM && std::any_of(FormatList.begin(), FormatList.end(), [](const _format_t &f) { return f.dsd; }));
}

// Empty both when DSD can be sent and when the endpoint lists no DSD at all; the text is only for
// an endpoint that lists the formats but lacks the stream for them.
clString clNetMiniEngine::GetSDMRefusal()
{
    if (CanSDM() || std::none_of(FormatList.begin(), FormatList.end(), [](const _format_t &f) { return f.dsd; }))
        return clString();
    return EndpointText() + " cannot be sent DSD: it lists DSD formats but no framed DSD stream, and DSD goes "
        "to an endpoint only framed, or as DoP (pack_sdm=\"1\" in the network settings)";
}

// The element returned is part of the document. Callers set its attributes before sending, as the
// same document then takes the answer.
clXmlElement *clNetMiniEngine::NewRequest(clXmlElement &document, const char *cpType)
{
    document.Clear();
    document.strName = "xml";
    auto *pOp = new clXmlElement("operation");
    document.AddElement(pOp);
    pOp->SetAttribute("type", cpType);
    return pOp;
}

clString clNetMiniEngine::Printable(const clString &strPeer)
{
    std::string s;
    for (const char *p = strPeer.c_str(); *p != '\0'; p++)
    {
        // Without the cast, bytes from 0x80 on would be negative where char is signed and fail the
        // test below, which would strip UTF-8 letters from names. Line breaks and other control
        // characters are dropped, so a peer's text cannot split a log line.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F)
            s += static_cast<char>(c);
    }
    return clString(s);
}

clString clNetMiniEngine::EscapeAttribute(const clString &strValue)
{
    // The tree stores values in their written form (ESC before a quote);
    // the endpoint gets the plain value with entities instead.
    std::string s;
    for (const char *p = strValue.c_str(); *p != '\0'; p++)
    {
        // Skips the escape and lets the character after it through the switch: an ESC followed by
        // a quote leaves as &quot; alone. An ESC at the very end has nothing to escape and is
        // copied.
        if (*p == XML_ESC && p[1] != '\0')
            p++;
        switch (*p)
        {
        case '"': s += "&quot;"; break;
        case '<': s += "&lt;"; break;
        case '>': s += "&gt;"; break;
        case '&': s += "&amp;"; break;
        default: s += *p;
        }
    }
    return clString(s);
}

// Returns true once all bytes are with the system, and false only if pushes are refused before the
// first byte of a unit that may be abandoned. Every other end is an exception, thrown after the
// connection has been reset, so the caller never has to deal with a unit sent in part.
bool clNetMiniEngine::SendAll(const void *pData, size_t sizeData, const char *cpMethod, bool bMayAbandon,
    unsigned uTimeoutMs)
{
    // Every byte out within the limit, counted from the last byte that
    // moved; EINTR and partial sends continue.
    using Clock = std::chrono::steady_clock;
    const auto *ucp = static_cast<const unsigned char *>(pData);
    // The copy stays valid for the whole loop, because each path that closes the socket also
    // leaves by an exception.
    const int iFd = Socket.GetHandle();
    const unsigned uLimitMs = uTimeoutMs != 0 ? uTimeoutMs : uSendTimeoutMs;
    // Once a byte is out, the unit has to be finished: stopping in the middle would leave the
    // endpoint with half of it and the next unit would be read as the rest.
    bool bBegun = false;
    // A send that cannot go on leaves nothing behind: the connection is
    // reset at once, and what it still held never reaches the endpoint.
    const auto GiveUp = [this](const std::string &strWhy) {
        bBroken = true;
        GiveUpConnection();
        return clXNetMiniEngine(strWhy);
    };
    // Clears the mark on each way out, exceptions included; left standing, it would make GetStall
    // report a stall with no send under way.
    struct stWaitEnds
    {
        std::atomic<long long> &llSince;
        ~stWaitEnds() { llSince.store(0); }
    } WaitEnds {llSendWaitSince};
    auto tMoved = Clock::now();
    while (sizeData > 0)
    {
        // Set only if it is zero, so that further rounds of the same wait do not move its
        // beginning.
        if (llSendWaitSince.load() == 0)
            llSendWaitSince.store(std::max<long long>(1, Clock::now().time_since_epoch().count()));
        const bool bRefused = bPushRefused.load();
        if (bRefused && bMayAbandon && !bBegun)
            return false;
        // A unit begun while pushes are refused only has the control limit
        // left to finish, and an output let go only until its end.
        const auto tEnd = std::min(
            tMoved + std::chrono::milliseconds(bRefused ? std::min(uLimitMs, CONTROL_TIMEOUT_MS) : uLimitMs),
            LetGoEnd());
        if (Clock::now() >= tEnd)
            throw GiveUp(std::string("clNetMiniEngine::") + cpMethod + "(): send time-out");
        // Until pushes are refused the wake descriptor tells when they
        // become so; from then on it stays readable, and the connection
        // alone is watched, a slice at a time, to see the output let go.
        pollfd apfd[2] = {{iFd, POLLOUT | POLLRDHUP, 0}, {iWakeFd, POLLIN, 0}};
        const unsigned uWaitMs = bRefused ? std::min(MsLeft(tEnd), WAIT_SLICE_MS) : MsLeft(tEnd);
        const auto tWait = Clock::now();
        const int iReady = poll(apfd, bRefused ? 1 : 2, static_cast<int>(uWaitMs));
        durSendWaited += Clock::now() - tWait;
        if (iReady < 0 && errno != EINTR)
        {
            const int iErr = errno;
            throw GiveUp(std::string("clNetMiniEngine::") + cpMethod + "(): connection broke: " + std::strerror(iErr));
        }
        // An endpoint that went (ended, restarted) is found at once: what is
        // sent after it would only count as heard.
        if (iReady > 0 && (apfd[0].revents & POLLRDHUP) != 0)
            throw GiveUp(std::string("clNetMiniEngine::") + cpMethod + "(): connection closed");
        // When only the wake descriptor fired, the socket has no events: the next round reads the
        // refusal and applies its limits. Errors on the socket do pass, and send then supplies the
        // errno.
        if (iReady <= 0 || apfd[0].revents == 0)
            continue;
        // In pieces no larger than the queue may hold: one send could
        // otherwise queue far more than that.
        const size_t sizeNow = sizeSendChunk != 0 ? std::min(sizeData, sizeSendChunk) : sizeData;
        // A broken connection is to give an error, not the signal SIGPIPE, and a full buffer is to
        // return at once, since a blocking send would escape the limits kept by the loop.
        const ssize_t iSent = send(iFd, ucp, sizeNow, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (iSent < 0)
        {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            const int iErr = errno;
            throw GiveUp(std::string("clNetMiniEngine::") + cpMethod + "(): connection broke: " + std::strerror(iErr));
        }
        if (iSent > 0)
        {
            // Each byte taken starts the limit afresh, so a slow endpoint may need far longer than
            // the limit in all, while one that takes nothing is given up.
            tMoved = Clock::now();
            llSendWaitSince.store(0);
            tHoldStuck = Clock::time_point();
            ullBytesOut += static_cast<uint64_t>(iSent);
        }
        bBegun = bBegun || iSent > 0;
        ucp += iSent;
        sizeData -= static_cast<size_t>(iSent);
    }
    return true;
}

// Sends the document as one line; the newline is what ends a request. The limit holds for each
// wait and not for the whole line. On failure the socket is left as it is for the caller to close.
void clNetMiniEngine::SendRequest(clSocket &socket, clXmlElement &document, unsigned uTimeoutMs)
{
    if (!socket.WaitWrite(uTimeoutMs))
        throw clXNetMiniEngine("clNetMiniEngine::SendRequest(): clSocket::WaitWrite()");
    clString strLine;
    document.AsString(strLine);
    strLine += "\n";
    const char *cp = strLine.c_str();
    size_t sizeLeft = strLine.Size();
    while (sizeLeft > 0)
    {
        const ssize_t iSent = send(socket.GetHandle(), cp, sizeLeft, MSG_NOSIGNAL);
        if (iSent < 0 && errno == EINTR)
            continue;
        if (iSent <= 0)
            throw clXNetMiniEngine("clNetMiniEngine::SendRequest(): clSocket::SendLine()");
        cp += iSent;
        sizeLeft -= static_cast<size_t>(iSent);
        if (sizeLeft > 0 && !socket.WaitWrite(uTimeoutMs))
            throw clXNetMiniEngine("clNetMiniEngine::SendRequest(): clSocket::WaitWrite()");
    }
}

void clNetMiniEngine::RecvResponse(clSocket &socket, clXmlElement &document, unsigned uTimeoutMs)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(uTimeoutMs);
    if (!socket.WaitRead(uTimeoutMs))
        throw clXNetMiniEngine("clNetMiniEngine::RecvResponse(): clSocket::WaitRead()");
    // The rest of the line within the same limit; an endpoint that closes
    // the connection, stops half way or never ends its line is told as
    // such, not as bad XML.
    const char *cpPrefix = "clNetMiniEngine::RecvResponse(): ";
    clString strLine;
    ssize_t iGot = 0;
    try
    {
        iGot = socket.RecvLine(strLine, MsLeft(tEnd));
    }
    catch (const clXSocket &x)
    {
        // The words thrown from here on are keys of the table in EndpointFailure. If they change
        // on one side only, the person gets the bare detail instead of the sentence meant for it.
        const std::string strDetail = XDetail(x.what());
        if (strDetail == "time-out")
            throw clXNetMiniEngine(std::string(cpPrefix) + "answer cut short");
        if (strDetail == "line too long")
            throw clXNetMiniEngine(std::string(cpPrefix) + "answer too long");
        throw clXNetMiniEngine(std::string(cpPrefix) + "connection broke: " +
            (x.GetErrno() != 0 ? std::strerror(x.GetErrno()) : strDetail.c_str()));
    }
    // Nothing received without an error means that the endpoint has closed its side.
    if (iGot <= 0)
        throw clXNetMiniEngine(std::string(cpPrefix) + "connection closed");
    try
    {
        document.ParseString(strLine);
    }
    catch (const std::exception &x)
    {
        throw clXNetMiniEngine(std::string(cpPrefix) + "answer not XML: " + XDetail(x.what()));
    }
}

// Hands back the "operation" element inside the document, so the reference is good only as long as
// the document lives and is not parsed into again. An answer without that element or its "result"
// is thrown as a failure of the operation too.
clXmlElement &clNetMiniEngine::CheckResult(clXmlElement &document, const char *cpOperation)
{
    clXmlElement *pOp = nullptr;
    long lResult = 0;
    clString strResult;
    try
    {
        pOp = document.GetElement("operation");
        strResult = pOp->GetAttribute("result");
        lResult = strResult.ToInt();
    }
    catch (const std::exception &x)
    {
        throw clXNetMiniEngine(std::string(cpOperation) + ": an answer without a result (" + XDetail(x.what()) + ")");
    }
    // Only a positive result is a success. For zero or less the "error" text is used, or the bare
    // result where there is none.
    if (lResult > 0)
        return *pOp;
    clString *pError = nullptr;
    const clString strText = pOp->GetAttribute(&pError, "error") ? *pError : strResult;
    throw clXNetMiniEngine(std::string(cpOperation) + ": " + Printable(strText).c_str());
}

unsigned clNetMiniEngine::MsLeft(std::chrono::steady_clock::time_point tEnd)
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - std::chrono::steady_clock::now()).count();
    // Never less than 1: a deadline missed by 5 ms gives 1, where a plain cast of -5 would make a
    // wait of weeks. A loop must therefore compare the clock itself to find its end, as
    // AwaitSocket and SendAll do.
    return static_cast<unsigned>(std::max<long long>(ms, 1));
}

// Uses the output's own contexts. The hash is built up in steps, so two handshakes must not use
// them at the same time.
bool clNetMiniEngine::Authenticate(clSocket &socket)
{
    return Authenticate(socket, pCipher.get(), pHash.get(), pRandom.get(), CHALLENGE_TIMEOUT_MS);
}

// Answers the endpoint's challenge: the 16 bytes received are encrypted with the shared key,
// hashed together with 16 fresh random bytes, and the random bytes go out followed by the digest.
// The endpoint's verdict is not read here; true means only that the answer was sent.
bool clNetMiniEngine::Authenticate(clSocket &socket, anubis_ctx *pCipherP, whirlpool_ctx *pHashP, rng_ctx *pRandomP,
    unsigned uChallengeMs, std::string *pstrWhy)
{
    // These reasons reach EndpointFailure behind "initialization failed: ", and its table names
    // some of them word for word.
    const auto Fails = [pstrWhy](const char *cpWhy) {
        if (pstrWhy)
            *pstrWhy = cpWhy;
        return false;
    };
    if (!pCipherP || !pHashP || !pRandomP)
        return Fails("no authentication context");
    // The challenge: 16 bytes within the limit, the last the sum of the rest.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(uChallengeMs);
    unsigned char ucChallenge[16];
    size_t sizeGot = 0;
    while (sizeGot < sizeof(ucChallenge))
    {
        // The limit covers all 16 bytes, so an endpoint that sends them one by one gains no extra
        // time.
        if (!socket.WaitRead(MsLeft(tEnd)))
            return Fails("no challenge in time");
        const ssize_t iGot = recv(socket.GetHandle(), ucChallenge + sizeGot, sizeof(ucChallenge) - sizeGot, 0);
        if (iGot < 0 && errno == EINTR)
            continue;
        if (iGot <= 0)
            return Fails("closed before its challenge");
        sizeGot += static_cast<size_t>(iGot);
    }
    unsigned char ucSum = 0;
    for (int i = 0; i < 15; i++)
        ucSum = static_cast<unsigned char>(ucSum + ucChallenge[i]);
    // The sum is kept modulo 256: fifteen bytes of 20 add up to 300, and the last byte must then
    // be 44.
    if (ucSum != ucChallenge[15])
        return Fails("challenge damaged");
    // 16 random bytes and the 64 of a Whirlpool digest, which is written behind them.
    unsigned char ucAnswer[80];
    unsigned char ucEncrypted[16];
    anubis_encrypt(pCipherP, ucEncrypted, ucChallenge);
    if (rng_reseed_generate(pRandomP, ucAnswer, 16) != 0)
        return Fails("no random answer");
    whirlpool_init(pHashP);
    whirlpool_add(pHashP, ucAnswer, 16);
    whirlpool_add(pHashP, ucEncrypted, 16);
    whirlpool_final(pHashP, ucAnswer + 16);
    std::memset(ucEncrypted, 0, sizeof(ucEncrypted));
    // R and D leave as one piece, all of it or a failure.
    size_t sizeSent = 0;
    while (sizeSent < sizeof(ucAnswer))
    {
        if (!socket.WaitWrite(CONTROL_TIMEOUT_MS))
            return Fails("answer not sent");
        const ssize_t iSent = send(socket.GetHandle(), ucAnswer + sizeSent, sizeof(ucAnswer) - sizeSent,
            MSG_NOSIGNAL);
        if (iSent < 0 && errno == EINTR)
            continue;
        if (iSent <= 0)
            return Fails("answer not sent");
        sizeSent += static_cast<size_t>(iSent);
    }
    return true;
}

// Works on a connection of its own, so Socket and what plays over it are not touched. Failures are
// logged and told by the result; none is thrown to the caller.
bool clNetMiniEngine::SetName(const clSocketAddrIPv4 &endpoint, const clString &strName)
{
    const clString strWhere = endpoint.AsStringP() + "/";
    Log('+', clString("Network set name ") + strWhere + Printable(strName));
    clSocket socket;
    try
    {
        socket.Create(AF_INET, SOCK_STREAM, 0);
        if (!socket.Connect(endpoint, DISCO_CONNECT_TIMEOUT_MS))
            throw clXNetMiniEngine("failed to connect");
        if (!Authenticate(socket))
            throw clXNetMiniEngine("initialization failed");
        socket.SetNagle(false);
        clXmlElement doc;
        clXmlElement *pOp = NewRequest(doc, "setname");
        pOp->SetAttribute("name", EscapeAttribute(strName).c_str());
        SendRequest(socket, doc);
        RecvResponse(socket, doc);
        CheckResult(doc, "setname");
        Log('-', clString("Network name set ") + strWhere + Printable(strName));
        socket.Close();
        return true;
    }
    catch (const std::exception &x)
    {
        Log('!', clString("clNetMiniEngine::SetName(): ") + x.what());
        socket.Close();
        return false;
    }
}
