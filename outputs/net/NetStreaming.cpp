// The network output's streams: mode and rate list, start and stop, the
// pushes with their two framings, and the DoP packers.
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

constexpr unsigned char DOP_MARKERS[4] = {0x05, 0xFA, 0x06, 0xF9};
constexpr unsigned long SEND_ALIGN = 64;

// The unsent tail of the previous push leads this one.
template <typename T>
const T *Merge(std::vector<T> &carry, std::vector<T> &merged, const T *pItems, unsigned long &ulFrames,
    unsigned int uChannels)
{
    if (carry.empty())
        return pItems;
    merged.assign(carry.begin(), carry.end());
    merged.insert(merged.end(), pItems, pItems + ulFrames * uChannels);
    ulFrames += carry.size() / uChannels;
    carry.clear();
    return merged.data();
}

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
    auto pLearnt = std::make_unique<clLearnt>();
    if (Socket.GetHandle() >= 0 && !bBroken)
    {
        // An idle connection may lead to an endpoint that froze or went
        // since: it is asked for its formats here, so that the start, which
        // waits under the engine's lock, follows an answer just given.
        try
        {
            ReadFormats(*pLearnt);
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
        Connect(*pLearnt);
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
    if (pLearntAhead)
    {
        Adopt(*pLearntAhead);
        pLearntAhead.reset();
    }
    Log('+', "Network engine starting...");
    _format_t format {};
    bool bFound;
    if (!bSDM)
        bFound = FindFormat(format, false, uDevRate, uDevChannels);
    else if (iPackSDM == 1)
        bFound = FindFormat(format, false, uDevRate / 16, uDevChannels);
    else
        bFound = FindFormat(format, true, uDevRate, uDevChannels);
    if (!bFound)
    {
        // Failing here keeps the engine from waiting on a stream that
        // never starts.
        Log('%', "Requested format not available!");
        throw clXNetMiniEngine("clNetMiniEngine::Start(): Requested format not available!");
    }
    // A connection given up (a stop or a stream that failed) is made anew:
    // the endpoint may have come back.
    if (Socket.GetHandle() < 0 || bBroken)
    {
        try
        {
            Connect();
        }
        catch (const std::exception &x)
        {
            throw clXNetMiniEngine(std::string("clNetMiniEngine::Start(): ") + x.what());
        }
    }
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
        SendRequest(Socket, doc);
        RecvResponse(Socket, doc);
        CheckResult(doc, "start");
        // What waits in the send buffer is what a stop waits behind, and
        // what a frozen endpoint hides: about one period of audio, whatever
        // period the endpoint was set up with. The kernel doubles the size
        // asked for, so half of it is asked.
        const unsigned int uPeriodMs = uPeriodTime >= 1 && uPeriodTime <= 999 ? uPeriodTime : BUFFER_PERIOD_MS;
        const unsigned int uPerSecond = 1000 / uPeriodMs;
        int iBytes = format.dsd ? static_cast<int>(((format.rate / 8) / uPerSecond) * format.channels)
                                : static_cast<int>((format.rate / uPerSecond) * 4 * format.channels);
        if (bStreamPCM || bStreamSDM)
            iBytes += 4;
        iBytes /= 2;
        const int iRecv = 65536;
        Socket.SetOption(SOL_SOCKET, SO_SNDBUF, &iBytes, sizeof(iBytes));
        Socket.SetOption(SOL_SOCKET, SO_RCVBUF, &iRecv, sizeof(iRecv));
        bFramed = bFramedNew;
        PCMCarry.clear();
        SDMCarry.clear();
        clMiniEngine::Start();
        Log('+', clString("Network engine started at: ") + clString(GetSampleRate()));
    }
    catch (const std::exception &x)
    {
        // A start half answered leaves the connection out of step.
        GiveUpConnection();
        throw EndpointFailure("Start", x);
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
        StopStream();
    }
    catch (const std::exception &x)
    {
        throw clXNetMiniEngine(std::string("clNetMiniEngine::Stop(): ") + x.what());
    }
}

void clNetMiniEngine::StopStream()
{
    clMiniEngine::Stop();
    // A remainder shorter than one device frame cannot be sent on its own.
    PCMCarry.clear();
    SDMCarry.clear();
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
    // One limit for the whole stop: the end word, the request and its reply.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(CONTROL_TIMEOUT_MS);
    try
    {
        if (bFramed)
        {
            bFramed = false;
            const unsigned char ucEnd[4] = {0, 0, 0, 0};
            SendAll(ucEnd, sizeof(ucEnd), "Stop", false, MsLeft(tEnd));
        }
        clXmlElement doc;
        NewRequest(doc, "stop");
        SendRequest(Socket, doc, MsLeft(tEnd));
        RecvResponse(Socket, doc, MsLeft(tEnd));
        CheckResult(doc, "stop");
    }
    catch (const std::exception &x)
    {
        // A reply that comes later would answer the next request: the
        // connection is given up, and the next start makes a new one.
        GiveUpConnection();
        bBroken = false;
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
    if (FrameBuffer.size() != sizeBytes + 4)
        FrameBuffer.resize(sizeBytes + 4);
    const uint32_t uCount = static_cast<uint32_t>(ulCount);
    // Little-endian count, as the machine stores it.
    std::memcpy(FrameBuffer.data(), &uCount, 4);
    std::memcpy(FrameBuffer.data() + 4, pPayload, sizeBytes);
    return SendAll(FrameBuffer.data(), FrameBuffer.size(), cpMethod, true);
}

bool clNetMiniEngine::SendData(unsigned long ulWords)
{
    clXmlElement doc;
    NewRequest(doc, "data")->SetAttribute("samples", clString(ulWords).c_str());
    clString strLine;
    doc.AsString(strLine);
    strLine += "\n";
    // The line announces the words: once it has gone, they follow.
    if (!SendAll(strLine.c_str(), strLine.Size(), "SendData", true))
        return false;
    SendAll(SendBuffer.GetData(), ulWords * 4, "SendData");
    return true;
}

bool clNetMiniEngine::PushPCMBlock(const int *piSamples, unsigned long ulFrames)
{
    const unsigned long ulFramesOut = bDualWire ? ulFrames / 2 : ulFrames;
    const unsigned long ulWords = ulFramesOut * uDevChannels;
    if (ulWords == 0)
        return true;
    const unsigned long ulBytes = ulWords * 4;
    if (static_cast<unsigned long>(SendBuffer.GetSize()) != ulBytes)
        SendBuffer.SetSize(ulBytes, SEND_ALIGN);
    int *piDst = static_cast<int *>(SendBuffer.GetData());
    if (!bDualWire)
        std::memcpy(piDst, piSamples, ulBytes);
    else
    {
        const unsigned int uCh = uChannels;
        for (unsigned long f = 0; f < ulFramesOut; f++)
        {
            const int *piA = piSamples + 2 * f * uCh;
            const int *piB = piA + uCh;
            int *pi = piDst + f * uDevChannels;
            for (unsigned int c = 0; c < uCh; c++)
            {
                pi[2 * c] = piA[c];
                pi[2 * c + 1] = piB[c];
            }
        }
    }
    if (bFramed)
        return SendFrame(piDst, ulBytes, ulWords, "SendStreamPCM");
    return SendData(ulWords);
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
            throw clXNetMiniEngine("connection lost in mid-stream");
        if (bSDM)
            throw clXNetMiniEngine("output is in SDM mode");
        if (!bDualWire)
            return PushPCMBlock(piSamples, ulFrames);
        // Dual wire sends engine frames in pairs; an odd one waits.
        std::vector<int> merged;
        const int *pi = Merge(PCMCarry, merged, piSamples, ulFrames, uChannels);
        const unsigned long ulWhole = ulFrames & ~1UL;
        const bool bSent = PushPCMBlock(pi, ulWhole);
        PCMCarry.assign(pi + ulWhole * uChannels, pi + ulFrames * uChannels);
        return bSent;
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
        const unsigned long ulUnit = bDualWire ? 4 : 2;
        if (SDMCarry.size() / uChannels + ulFrames < ulUnit)
        {
            SDMCarry.insert(SDMCarry.end(), ucpBytes, ucpBytes + ulFrames * uChannels);
            return true;
        }
        if (!AwaitRunning(lockStream))
            return false;
        if (bBroken)
            throw clXNetMiniEngine("connection lost in mid-stream");
        std::vector<unsigned char> merged;
        const unsigned char *ucp = Merge(SDMCarry, merged, ucpBytes, ulFrames, uChannels);
        const unsigned long ulWhole = ulFrames - ulFrames % ulUnit;
        const bool bSent = PushSDMBlock(ucp, ulWhole);
        SDMCarry.assign(ucp + ulWhole * uChannels, ucp + ulFrames * uChannels);
        return bSent;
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

bool clNetMiniEngine::PushSDMBlock(const unsigned char *ucpBytes, unsigned long ulFrames)
{
    if (bFramed)
    {
        const unsigned long ulCount = ulFrames * uChannels;
        return SendFrame(ucpBytes, ulCount, ulCount, "SendStreamSDM");
    }
    const unsigned long ulWords = bDualWire ? PackDoPDualWire(ucpBytes, ulFrames) : PackDoP(ucpBytes, ulFrames);
    return ulWords == 0 || SendData(ulWords);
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
