/*
 * Plays the receiving side of the network protocol on two threads: one accepts TCP connections and
 * serves them one after another, the other answers discovery datagrams. A connection goes through
 * the challenge first, then through a loop of control lines, and a start line that names a stream
 * switches it to counted frames until a zero count. Bytes received beyond the current line wait in
 * strPending, which the line reader and the exact reader share, so neither may be bypassed. The
 * logs that tests read from their own thread are kept under one mutex, while faults and timing
 * switches are atomics that can change during a run. Each waiting loop polls in short steps and
 * looks at bStop, which is what lets the destructor join.
 */
#include "support/NetTestEndpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include "base/XmlElement.h"
#include "outputs/net/NetKey.h"
#include "outputs/net/crypto/Crypto.h"

namespace vlt_test
{

namespace
{

// The longest a poll sleeps before its loop looks at bStop again, and so about how long a stop can
// go unnoticed there.
constexpr int POLL_MS = 50;
// How long ReadExact waits without receiving a byte; it starts afresh with each piece that
// arrives.
constexpr int IO_LIMIT_MS = 5000;

// Replaces the four entities in a single pass from left to right. Replaced text is not looked at
// again, so "&amp;lt;" gives "&lt;" and not "<". An ampersand that starts none of the four is
// copied as it is.
std::string Decode(std::string s)
{
    static const std::pair<const char *, char> entities[] = {
        {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
    std::string out;
    for (size_t i = 0; i < s.size();)
    {
        bool bDone = false;
        for (const auto &e : entities)
        {
            const size_t n = std::strlen(e.first);
            if (s.compare(i, n, e.first) == 0)
            {
                out += e.second;
                i += n;
                bDone = true;
                break;
            }
        }
        if (!bDone)
            out += s[i++];
    }
    return out;
}

// Goes on after partial sends and interrupted calls until all n bytes are handed to the system.
// MSG_NOSIGNAL turns a peer that has closed into a false return; without it SIGPIPE would by
// default end the whole test program.
bool SendAll(int iFd, const void *p, size_t n)
{
    const auto *cp = static_cast<const char *>(p);
    while (n > 0)
    {
        const ssize_t i = send(iFd, cp, n, MSG_NOSIGNAL);
        if (i < 0 && errno == EINTR)
            continue;
        if (i <= 0)
            return false;
        cp += i;
        n -= static_cast<size_t>(i);
    }
    return true;
}

}   // namespace

clNetTestEndpoint::clNetTestEndpoint(const std::string &strAudioPathP, const std::string &strAddressP,
    unsigned short usPortP)
    : strAudioPath(strAudioPathP), strAddress(strAddressP)
{
    // The unnamed stream creates or empties the file and closes it at once. AppendAudio only ever
    // appends, so audio from an earlier run would otherwise stay in front.
    std::ofstream(strAudioPath, std::ios::binary | std::ios::trunc);
    iListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int iOne = 1;
    // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
    setsockopt(iListenFd, SOL_SOCKET, SO_REUSEADDR, &iOne, sizeof(iOne));
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(usPortP);
    inet_pton(AF_INET, strAddress.c_str(), &sa.sin_addr);
    if (bind(iListenFd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0 || listen(iListenFd, 8) != 0)
        throw std::runtime_error("test endpoint: cannot listen on " + strAddress);
    socklen_t size = sizeof(sa);
    // With port 0 the system picks the port at bind, so the real number has to be asked for.
    getsockname(iListenFd, reinterpret_cast<sockaddr *>(&sa), &size);
    usPort = ntohs(sa.sin_port);
    // Started last: Serve uses the listening socket at once, and a throw above leaves no running
    // thread behind.
    thread = std::thread([this] { Serve(); });
}

clNetTestEndpoint::~clNetTestEndpoint()
{
    // The flag comes first, then the joins, then the closes. Closing a descriptor while a thread
    // still polls it could let that thread work on an unrelated file that got the same number.
    bStop = true;
    if (thread.joinable())
        thread.join();
    if (discoThread.joinable())
        discoThread.join();
    // The two discovery descriptors are still -1 when StartDiscovery was never called.
    for (int iFd : {iListenFd, iDiscoFd, iReplyFd})
        if (iFd >= 0)
            close(iFd);
}

void clNetTestEndpoint::Publish()
{
    // The empty critical section is the whole effect. What the caller wrote before this unlock is
    // visible to a thread that locks the same mutex afterwards, as Serve does before each
    // connection.
    std::lock_guard<std::mutex> lock(mutex);
}

std::vector<std::string> clNetTestEndpoint::Requests()
{
    std::lock_guard<std::mutex> lock(mutex);
    // A copy, so the caller can look through it while the threads go on adding. It holds control
    // lines and discovery datagrams alike, in order of arrival.
    return vRequests;
}

std::vector<std::string> clNetTestEndpoint::Wire()
{
    std::lock_guard<std::mutex> lock(mutex);
    return vWire;
}

void clNetTestEndpoint::NoteWire(const std::string &strEvent)
{
    std::lock_guard<std::mutex> lock(mutex);
    vWire.push_back(strEvent);
}

void clNetTestEndpoint::SetReceiveBuffer(int iBytes)
{
    // Accepted connections take it from the listening socket.
    setsockopt(iListenFd, SOL_SOCKET, SO_RCVBUF, &iBytes, sizeof(iBytes));
}

size_t clNetTestEndpoint::AudioReadSince(std::chrono::steady_clock::time_point t)
{
    std::lock_guard<std::mutex> lock(mutex);
    size_t sizeBytes = 0;
    // A read made exactly at t counts here and not in AudioReadBefore, so for the same t the two
    // split the log without overlap.
    for (const auto &Read : vecAudioReads)
        if (Read.first >= t)
            sizeBytes += Read.second;
    return sizeBytes;
}

std::chrono::steady_clock::time_point clNetTestEndpoint::ReadTimeOf(size_t sizeOffset)
{
    std::lock_guard<std::mutex> lock(mutex);
    size_t sizeRead = 0;
    for (const auto &Read : vecAudioReads)
    {
        sizeRead += Read.second;
        // Strictly greater, because offsets count from zero. After reads of 100 and 50 bytes,
        // offset 99 belongs to the first read, offset 100 to the second, and offset 150 has not
        // been read yet.
        if (sizeRead > sizeOffset)
            return Read.first;
    }
    return std::chrono::steady_clock::time_point::max();
}

size_t clNetTestEndpoint::AudioReadBefore(std::chrono::steady_clock::time_point t)
{
    std::lock_guard<std::mutex> lock(mutex);
    size_t sizeBytes = 0;
    for (const auto &Read : vecAudioReads)
        if (Read.first < t)
            sizeBytes += Read.second;
    return sizeBytes;
}

std::vector<uint8_t> clNetTestEndpoint::Audio()
{
    // What the file holds: the endpoint's own record of the stream.
    std::ifstream in(strAudioPath, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string clNetTestEndpoint::ProtocolError()
{
    std::lock_guard<std::mutex> lock(mutex);
    return strError;
}

void clNetTestEndpoint::NoteError(const std::string &strErrorP)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Only the first error is kept, since later ones are often just its consequences.
    if (strError.empty())
        strError = strErrorP;
}

// Logs the time and size under the lock, then writes outside it, so a slow disk does not hold up
// tests that query the log. The log can therefore be a moment ahead of the file.
void clNetTestEndpoint::AppendAudio(const void *p, size_t sizeBytes)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        vecAudioReads.emplace_back(std::chrono::steady_clock::now(), sizeBytes);
    }
    // Opened and closed for each piece, so the bytes have left the stream's buffer on return and
    // Audio can read them while the stream runs.
    std::ofstream out(strAudioPath, std::ios::binary | std::ios::app);
    out.write(static_cast<const char *>(p), static_cast<std::streamsize>(sizeBytes));
}

bool clNetTestEndpoint::Hits(const std::string &strOp) const
{
    // With no operation named, the fault applies to each of them.
    return strFaultOp.empty() || strFaultOp == strOp;
}

void clNetTestEndpoint::Serve()
{
    while (!bStop)
    {
        pollfd pfd {iListenFd, POLLIN, 0};
        // Thaw comes after the poll, so a freeze that began while waiting still holds the accept
        // back. The player's connect can succeed all the same, as the system completes it in the
        // listen queue.
        if (poll(&pfd, 1, POLL_MS) <= 0 || !Thaw())
            continue;
        const int iFd = accept4(iListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (iFd < 0)
            continue;
        // Leftovers of the previous connection would otherwise be taken for the start of this
        // one's answer to the challenge.
        strPending.clear();
        {
            // Takes what Publish gave.
            std::lock_guard<std::mutex> lock(mutex);
        }
        // Runs to the end of the connection before the next accept; further players wait in the
        // listen queue.
        ServeConnection(iFd);
        close(iFd);
    }
}

bool clNetTestEndpoint::Thaw()
{
    while (bFrozen && !bStop)
        std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS / 5));
    return !bStop;
}

// Sets the byte rate, the frame size and a fresh clock for ReadAudio. At two channels, pcm at
// 48000 gives 384000 bytes a second; sdm at a carrier rate of 176400 gives 705600, the same as dsd
// at 2822400.
void clNetTestEndpoint::StartPace(const std::string &strStream, unsigned long ulRate, unsigned long ulChannels)
{
    // Words of PCM or DoP; DSD bytes framed as pushed, which the start of a
    // DoP-packed mode names by its PCM carrier (sixteen bits a word).
    if (strStream == "sdm" || strStream == "sdm2")
        dPaceBytes = 2.0 * ulRate * ulChannels;
    else if (strStream == "dsd")
        dPaceBytes = ulRate / 8.0 * ulChannels;
    else
        dPaceBytes = 4.0 * ulRate * ulChannels;
    const bool bBytes = strStream == "sdm" || strStream == "sdm2" || strStream == "dsd";
    // At least 1, because ReadAudio divides by it and a start line may give zero channels.
    sizeFrameBytes = std::max<size_t>(1, bBytes ? ulChannels : 4 * ulChannels);
    dPaced = 0;
    tPace = std::chrono::steady_clock::now();
}

// Moves sizeBytes of payload from the connection to the file. The read delay is taken once a call,
// the pacing once a chunk. False means the payload did not arrive whole, though the chunks before
// the break are already recorded.
bool clNetTestEndpoint::ReadAudio(int iFd, size_t sizeBytes)
{
    if (iReadDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(iReadDelayMs.load()));
    std::vector<uint8_t> v;
    while (sizeBytes > 0)
    {
        // About 5 ms of audio a read when paced, in whole sample frames: a
        // connection cut in mid-stream leaves whole frames behind, as a
        // device plays them.
        size_t sizeChunk = sizeBytes;
        if (bPaced && dPaceBytes > 0)
        {
            using namespace std::chrono;
            // A two-hundredth of a second, rounded down to whole frames. For 44100 Hz stereo pcm
            // that is 352800 / 200 = 1764 bytes, cut to 1760 with frames of 8. The next line
            // raises a result below one frame to one frame and keeps within the payload.
            const size_t sizePace = static_cast<size_t>(dPaceBytes / 200) / sizeFrameBytes * sizeFrameBytes;
            sizeChunk = std::min(sizeBytes, std::max(sizeFrameBytes, sizePace));
            // The chunk is due when all bytes before it have been played: at 384000 bytes a
            // second, the chunk after the first 192000 bytes is due 0.5 s after tPace.
            const auto tDue = tPace + duration_cast<steady_clock::duration>(duration<double>(dPaced / dPaceBytes));
            const auto tNow = steady_clock::now();
            // What the sender was late with is not made up for; keeping
            // time, the endpoint's own lateness (the audio was there) is.
            pollfd pfd {iFd, POLLIN, 0};
            const bool bWaiting = bKeepsTime && (strPending.size() >= sizeChunk || poll(&pfd, 1, 0) > 0);
            if (tNow > tDue + milliseconds(50) && !bWaiting)
                tPace += tNow - tDue;
            else
                std::this_thread::sleep_until(tDue);
            dPaced += static_cast<double>(sizeChunk);
        }
        v.resize(sizeChunk);
        if (!ReadExact(iFd, v.data(), sizeChunk))
            return false;
        AppendAudio(v.data(), sizeChunk);
        sizeBytes -= sizeChunk;
    }
    return true;
}

// Fills pDst from strPending first, since ReadLine may already have taken the beginning of the
// payload off the socket, and only then receives more. False on a stop, a close, a failure or
// IO_LIMIT_MS without data; some of pDst may be written by then.
bool clNetTestEndpoint::ReadExact(int iFd, void *pDst, size_t sizeBytes)
{
    auto *cp = static_cast<char *>(pDst);
    const size_t sizeHave = std::min(sizeBytes, strPending.size());
    std::memcpy(cp, strPending.data(), sizeHave);
    strPending.erase(0, sizeHave);
    cp += sizeHave;
    sizeBytes -= sizeHave;
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(IO_LIMIT_MS);
    while (sizeBytes > 0)
    {
        if (bStop || std::chrono::steady_clock::now() > tEnd)
            return false;
        pollfd pfd {iFd, POLLIN, 0};
        if (poll(&pfd, 1, POLL_MS) <= 0)
            continue;
        // Frozen, nothing more is read; the freeze does not count against
        // the limit.
        const auto tBefore = std::chrono::steady_clock::now();
        if (!Thaw())
            return false;
        tEnd += std::chrono::steady_clock::now() - tBefore;
        const ssize_t i = recv(iFd, cp, sizeBytes, 0);
        if (i <= 0)
            return false;
        cp += i;
        sizeBytes -= static_cast<size_t>(i);
        // Progress renews the limit, so a long payload may take any time as long as its bytes keep
        // coming.
        tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(IO_LIMIT_MS);
    }
    return true;
}

// Hands out one line without its newline and keeps the rest: with "a\nbc" pending, the line is "a"
// and "bc" stays. There is no time limit here, because a player may stay connected and idle
// between control lines.
bool clNetTestEndpoint::ReadLine(int iFd, std::string &strLine)
{
    while (true)
    {
        const size_t sizeEnd = strPending.find('\n');
        if (sizeEnd != std::string::npos)
        {
            strLine = strPending.substr(0, sizeEnd);
            strPending.erase(0, sizeEnd + 1);
            return true;
        }
        if (bStop)
            return false;
        pollfd pfd {iFd, POLLIN, 0};
        if (poll(&pfd, 1, POLL_MS) <= 0 || !Thaw())
            continue;
        char buf[4096];
        const ssize_t i = recv(iFd, buf, sizeof(buf), 0);
        if (i <= 0)
            return false;
        strPending.append(buf, static_cast<size_t>(i));
    }
}

// Sends 16 bytes and checks the 80 that come back. False makes the caller drop the connection. The
// faults that end before an answer is read change neither of the two counters.
bool clNetTestEndpoint::Challenge(int iFd)
{
    // Read once, so a test that changes the fault meanwhile cannot mix two behaviours in one
    // challenge.
    const Fault eNow = eFault;
    if (eNow == Fault::SILENT || eDiscoFault == DiscoFault::SILENT_TCP)
    {
        // Takes and drops whatever the player sends, so that its close is noticed as a recv of 0.
        while (!bStop)
        {
            pollfd pfd {iFd, POLLIN, 0};
            if (poll(&pfd, 1, POLL_MS) > 0)
            {
                char c;
                if (recv(iFd, &c, 1, 0) <= 0)
                    break;
            }
        }
        return false;
    }
    uint8_t ucChallenge[16];
    std::random_device rd;
    uint8_t ucSum = 0;
    for (int i = 0; i < 15; i++)
    {
        ucChallenge[i] = static_cast<uint8_t>(rd());
        // The last byte is the sum of the fifteen before it modulo 256: fifteen bytes of 0x20 add
        // up to 0x1E0, which leaves 0xE0.
        ucSum = static_cast<uint8_t>(ucSum + ucChallenge[i]);
    }
    ucChallenge[15] = eNow == Fault::WRONG_CHECKSUM ? static_cast<uint8_t>(ucSum + 1) : ucSum;
    if (eNow == Fault::SHORT_CHALLENGE)
    {
        SendAll(iFd, ucChallenge, 10);
        return false;
    }
    SendAll(iFd, ucChallenge, 16);
    uint8_t ucAnswer[80];
    if (!ReadExact(iFd, ucAnswer, 80))
    {
        iAuthFailed++;
        return false;
    }
    anubis_ctx *pCipher = anubis_create(128);
    whirlpool_ctx *pHash = whirlpool_create();
    uint8_t ucExpected[64];
    uint8_t ucEncrypted[16];
    anubis_set_key(pCipher, vlt_net::AUTH_KEY);
    anubis_encrypt(pCipher, ucEncrypted, ucChallenge);
    whirlpool_init(pHash);
    // The answer is 16 bytes supplied by the player, then a 64-byte Whirlpool digest. The digest
    // must cover those 16 bytes followed by the challenge encrypted under AUTH_KEY, in this order,
    // or the comparison fails.
    whirlpool_add(pHash, ucAnswer, 16);
    whirlpool_add(pHash, ucEncrypted, 16);
    whirlpool_final(pHash, ucExpected);
    anubis_destroy(pCipher);
    whirlpool_destroy(pHash);
    if (std::memcmp(ucExpected, ucAnswer + 16, 64) != 0)
    {
        iAuthFailed++;
        return false;
    }
    iAuthPassed++;
    return true;
}

// Sends the declaration, strReplyP and a newline as one line, unless the current fault applies to
// strOp and alters, delays or withholds it. The caller decides afterwards whether the connection
// goes on.
void clNetTestEndpoint::Reply(int iFd, const std::string &strOp, const std::string &strReplyP)
{
    const std::string strDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    std::string strReply = strDecl + strReplyP + "\n";
    const Fault eNow = Hits(strOp) ? eFault.load() : Fault::NONE;
    switch (eNow)
    {
    case Fault::NO_REPLY:
        // The connection stays open, so the player sees silence and not a close.
        return;
    case Fault::LATE_REPLY:
        std::this_thread::sleep_for(std::chrono::milliseconds(iReplyDelayMs.load()));
        break;
    case Fault::CLOSE_MID_LINE:
        SendAll(iFd, strReply.data(), strReply.size() / 2);
        // Ends both directions now; the descriptor itself stays valid until Serve closes it.
        shutdown(iFd, SHUT_RDWR);
        return;
    case Fault::SPLIT_REPLY:
        SendAll(iFd, strReply.data(), strReply.size() / 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Subtracting keeps the odd byte: a reply of 101 bytes goes out as 50 and 51.
        SendAll(iFd, strReply.data() + strReply.size() / 2, strReply.size() - strReply.size() / 2);
        return;
    case Fault::NOK:
        strReply = strDecl + "<xml><operation result=\"0\" error=\"busy\x07\"/></xml>\n";
        break;
    case Fault::MALFORMED:
        // Still ends in a newline, so the player receives a complete line and fails at parsing,
        // not at reading.
        strReply = "<xml><operation result=1></xml\n";
        break;
    case Fault::GARBAGE:
        strReply = "hello, player\n";
        break;
    case Fault::HUGE_REPLY:
        strReply = strDecl + "<xml><operation result=\"1\" error=\"" + std::string(1u << 20, 'x') + "\"/></xml>\n";
        break;
    // STALL_AUDIO also ends up here: its start line is answered normally, and the stall begins
    // after the reply.
    default:
        break;
    }
    SendAll(iFd, strReply.data(), strReply.size());
}

// Handles one connection until it closes, breaks the protocol or a fault ends it. Each control
// line is logged, parsed and answered, except data lines, which are followed by audio and get no
// reply.
void clNetTestEndpoint::ServeConnection(int iFd)
{
    if (!Challenge(iFd))
        return;
    std::string strLine;
    while (ReadLine(iFd, strLine))
    {
        {
            // Logged before parsing, so a line that is no XML can still be seen by the test.
            std::lock_guard<std::mutex> lock(mutex);
            vRequests.push_back(strLine);
        }
        clXmlElement doc;
        std::string strType;
        try
        {
            doc.ParseString(clString(strLine));
            strType = doc.GetElement("operation")->GetAttribute("type").c_str();
        }
        catch (const std::exception &x)
        {
            NoteError(std::string("not a control line: ") + x.what());
            return;
        }
        clXmlElement *pOp = doc.GetElement("operation");
        clString *pValue = nullptr;
        NoteWire(pOp->GetAttribute(&pValue, "stream") ? strType + " " + pValue->c_str() : strType);
        if (strType == "data")
        {
            const unsigned long ulWords = pOp->GetAttribute("samples").ToUInt();
            // The samples attribute counts 32-bit words: 1024 of them are 4096 bytes, which must
            // be consumed in full or the next control line would be looked for inside audio.
            if (!ReadAudio(iFd, ulWords * 4))
                return NoteError("data line cut short");
            continue;
        }
        std::string strReply = "<xml><operation result=\"1\"/></xml>";
        if (strType == "getdevices")
        {
            strReply = "<xml><operation result=\"1\">";
            for (const auto &d : Devices)
                strReply += "<device description=\"" + d.second + "\" id=\"" + d.first + "\"/>";
            strReply += "</operation></xml>";
        }
        else if (strType == "getformats")
        {
            strReply = "<xml><operation result=\"1\">";
            for (const Format &f : Formats)
            {
                strReply += "<format bits=\"" + std::to_string(f.bits) + "\" channels=\"" +
                    std::to_string(f.channels) + "\" dsd=\"" + (f.dsd ? "1" : "0") + "\"";
                if (f.pcm >= 0)
                    strReply += " pcm=\"" + std::to_string(f.pcm) + "\"";
                strReply += " rate=\"" + std::to_string(f.rate) + "\"";
                if (f.sdm >= 0)
                    strReply += " sdm=\"" + std::to_string(f.sdm) + "\"";
                strReply += "/>";
            }
            strReply += "</operation></xml>";
        }
        else if (strType == "setname" && pOp->GetAttribute(&pValue, "name"))
        {
            // The discovery thread reads the name under the same lock and announces the new one
            // from its next datagram on.
            std::lock_guard<std::mutex> lock(mutex);
            strName = Decode(pValue->c_str());
        }
        // Before the reply, since the player may send audio as soon as it has the answer and the
        // pace must be set by then.
        if (strType == "start")
            StartPace(pOp->GetAttribute(&pValue, "stream") ? pValue->c_str() : "", pOp->GetAttribute("rate").ToUInt(),
                pOp->GetAttribute("channels").ToUInt());
        Reply(iFd, strType, strReply);
        // Both faults end the connection after their reply; GARBAGE and NOK leave it open for
        // further lines.
        if (Hits(strType) && (eFault == Fault::CLOSE_MID_LINE || eFault == Fault::MALFORMED))
            return;
        if (strType == "start" && Hits("start") && eFault == Fault::STALL_AUDIO)
        {
            // Reads nothing more, until the output gives the connection up.
            while (!bStop)
            {
                // POLLIN is left out on purpose of the wait: audio lying unread would otherwise
                // wake the loop at once, over and over. Only a close or an error ends it.
                pollfd pfd {iFd, POLLRDHUP, 0};
                if (poll(&pfd, 1, POLL_MS) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
                    break;
            }
            return;
        }
        // A start line without a stream attribute skips this, and the loop goes on with control
        // lines.
        if (strType == "start" && pOp->GetAttribute(&pValue, "stream"))
        {
            // Framed stream up to the zero count.
            const bool bWords = *pValue == clString("pcm");
            while (true)
            {
                uint32_t uCount = 0;
                // The limit of ReadExact covers the gap between frames too, so a sender that
                // pauses longer than IO_LIMIT_MS inside a stream is recorded as an error.
                if (!ReadExact(iFd, &uCount, 4))
                    return NoteError("framed stream cut short");
                // Zero ends the stream but not the connection: the next bytes are read as a
                // control line again.
                if (uCount == 0)
                {
                    NoteWire("end");
                    iEndWords++;
                    break;
                }
                // A count no block of audio comes near: the stream is out of
                // step (a control line or a second writer inside it).
                if (uCount > (64u << 20))
                    return NoteError("frame count " + std::to_string(uCount) + " out of step");
                NoteWire("frame");
                // A pcm count is in 32-bit words, other kinds count bytes: a count of 100 means
                // 400 bytes of pcm but 100 bytes of dsd.
                if (!ReadAudio(iFd, bWords ? uCount * 4ul : uCount))
                    return NoteError("frame cut short");
            }
        }
    }
    // Reached once ReadLine gives up; anything left is a last line that never got its newline.
    if (!strPending.empty())
        NoteError("bytes left that are no control line");
}

// Joins the group on the given interface, prepares the reply socket and starts the answering
// thread last, when both sockets are ready. Throws if a bind or the join fails.
void clNetTestEndpoint::StartDiscovery(const std::string &strGroup, unsigned short usGroupPort, const std::string &strIf,
    unsigned short usReplyPort)
{
    iDiscoFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int iOne = 1;
    setsockopt(iDiscoFd, SOL_SOCKET, SO_REUSEADDR, &iOne, sizeof(iOne));
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(usGroupPort);
    if (bind(iDiscoFd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0)
        throw std::runtime_error("test endpoint: cannot bind the discovery port");
    ip_mreq mreq {};
    inet_pton(AF_INET, strGroup.c_str(), &mreq.imr_multiaddr);
    inet_pton(AF_INET, strIf.c_str(), &mreq.imr_interface);
    if (setsockopt(iDiscoFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) != 0)
        throw std::runtime_error("test endpoint: cannot join the discovery group");
    // Replies leave from the control address and port.
    iReplyFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sr {};
    sr.sin_family = AF_INET;
    // UDP and TCP ports are counted separately, so the reply socket can have the very number the
    // listening socket holds.
    sr.sin_port = htons(usReplyPort != 0 ? usReplyPort : usPort);
    inet_pton(AF_INET, strAddress.c_str(), &sr.sin_addr);
    if (bind(iReplyFd, reinterpret_cast<sockaddr *>(&sr), sizeof(sr)) != 0)
        throw std::runtime_error("test endpoint: cannot bind the reply socket");
    discoThread = std::thread([this] { ServeDiscovery(); });
}

void clNetTestEndpoint::ServeDiscovery()
{
    while (!bStop)
    {
        pollfd pfd {iDiscoFd, POLLIN, 0};
        if (poll(&pfd, 1, POLL_MS) <= 0)
            continue;
        char buf[65536];
        sockaddr_in from {};
        socklen_t size = sizeof(from);
        // One byte is kept back for the terminator written below.
        const ssize_t i = recvfrom(iDiscoFd, buf, sizeof(buf) - 1, 0, reinterpret_cast<sockaddr *>(&from), &size);
        if (i <= 0)
            continue;
        buf[i] = '\0';
        {
            std::lock_guard<std::mutex> lock(mutex);
            vRequests.push_back(std::string(buf, static_cast<size_t>(i)));
        }
        std::vector<std::string> vecNames;
        {
            // A rename on the connection's thread may come at any time.
            std::lock_guard<std::mutex> lock(mutex);
            vecNames.push_back(strName);
        }
        // The aliases are read outside the lock, so they must not be changed while this thread may
        // be answering.
        vecNames.insert(vecNames.end(), vecAliases.begin(), vecAliases.end());
        for (const std::string &strNameNow : vecNames)
        {
            std::string strReply;
            switch (eDiscoFault.load())
            {
            case DiscoFault::NOT_XML: strReply = "hello"; break;
            case DiscoFault::NOK: strReply = "<xml><discover result=\"busy\" name=\"" + strNameNow + "\"/></xml>"; break;
            // SILENT_TCP gets this normal answer too, as its fault only shows once the player
            // connects.
            default: strReply = "<xml><discover name=\"" + strNameNow + "\" result=\"OK\" version=\"1.0\"/></xml>";
            }
            sendto(iReplyFd, strReply.data(), strReply.size(), 0, reinterpret_cast<sockaddr *>(&from), size);
        }
    }
}

}   // namespace vlt_test
