/*
 * Plays a resource over plain HTTP as a byte stream: the constructor looks up the host, asks for
 * the headers and closes the socket again, and the first read or Start opens a GET whose body is
 * then delivered in order. GetHead does each exchange and follows redirects; MakeRequest sits on
 * top of it and turns an offset into a Range request; Receive serves both kinds of read. Waits are
 * bounded by absolute end times, which a probe or a held place can shorten. A seek sets the
 * current connection aside, so a refused one can go back to it. The free functions at the end turn
 * failure texts into sentences for the listener.
 */
#include "transports/StreamReaderHTTP.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "transports/ReadCut.h"

namespace
{

// Milliseconds of the steady clock: a change of the system time neither stretches nor cuts a
// deadline. End times are kept as absolute values of this clock, with 0 standing for no limit.
long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The method name and the detail are more than a message: HttpFailureWords compares both as text,
// so a changed wording here has to be changed there too.
[[noreturn]] void Fail(const char *cpMethod, const std::string &strDetail)
{
    XThrow<clXStreamReader>("clStreamReaderHTTP", cpMethod, strDetail);
}

// Request and header text reaches the console only with VLT_HTTP_DEBUG set:
// query strings and cookies may carry secrets.
bool DebugOn()
{
    // Evaluated at the first call and kept, so setting the variable later in the run changes
    // nothing. Unset, empty and exactly "0" mean off.
    static const bool bDebug = [] {
        const char *cp = std::getenv("VLT_HTTP_DEBUG");
        return cp != nullptr && *cp != '\0' && std::strcmp(cp, "0") != 0;
    }();
    return bDebug;
}

// A server's text for the console: control bytes dropped.
std::string Printable(const char *cpText)
{
    std::string str;
    // Read as unsigned bytes: as signed chars, the bytes of UTF-8 text from 0x80 up would compare
    // below 0x20 and be dropped with the control bytes.
    for (const unsigned char *cp = reinterpret_cast<const unsigned char *>(cpText); *cp != 0; ++cp)
        if (*cp >= 0x20 && *cp != 0x7F)
            str += static_cast<char>(*cp);
    return str;
}

// A decimal number, every character a digit and no overflow; false otherwise.
bool ParseDecimal(const clString &strText, uint64_t &uValue)
{
    const char *cp = strText.c_str();
    if (*cp == '\0')
        return false;
    uint64_t u = 0;
    for (; *cp != '\0'; ++cp)
    {
        if (*cp < '0' || *cp > '9')
            return false;
        const uint64_t uDigit = static_cast<uint64_t>(*cp - '0');
        // Tests before multiplying, since the product itself would wrap. With u at
        // 1844674407370955161 a further digit 5 just fits (UINT64_MAX ends in 5), while a 6 makes
        // the bound 1844674407370955160 and is refused.
        if (u > (UINT64_MAX - uDigit) / 10)
            return false;
        u = u * 10 + uDigit;
    }
    // Written only on success: a caller's value stays as it was when the text is refused.
    uValue = u;
    return true;
}

// Strips blanks and tabs at both ends and leaves those inside; a text of nothing else comes back
// empty.
clString Trimmed(const std::string &str)
{
    const size_t sizeStart = str.find_first_not_of(" \t");
    if (sizeStart == std::string::npos)
        return clString();
    const size_t sizeEnd = str.find_last_not_of(" \t");
    return clString(str.substr(sizeStart, sizeEnd - sizeStart + 1));
}

// The media type of a Content-Type value: servers add parameters
// ("; charset=utf-8", "; codecs=flac") and write it in any letter case, and
// the type alone, in lower case, says what the body is.
clString MediaType(const std::string &strValue)
{
    // Without a semicolon find gives npos and substr takes the whole value. "Audio/FLAC; rate=1"
    // becomes "Audio/FLAC" here and "audio/flac" below.
    std::string strType = Trimmed(strValue.substr(0, strValue.find(';'))).ToStdString();
    std::transform(strType.begin(), strType.end(), strType.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return clString(strType);
}

// The path as it may stand in a request line: bytes that cannot stand there
// are percent-encoded where that keeps the meaning (blank, bytes above 0x7E),
// and a control byte is refused, so no text can add a header or a request.
clString RequestPath(const std::string &strPath)
{
    static const char acHex[] = "0123456789ABCDEF";
    std::string strOut;
    for (unsigned char c : strPath)
    {
        if (c < 0x20 || c == 0x7F)
            Fail("SetupURI", "invalid URL");
        // A '%' passes unchanged, so a path that is already encoded is not encoded twice. The two
        // UTF-8 bytes C3 A9 become "%C3%A9".
        if (c == ' ' || c > 0x7E)
        {
            strOut += '%';
            strOut += acHex[c >> 4];
            strOut += acHex[c & 15];
        }
        else
            strOut += static_cast<char>(c);
    }
    return clString(strOut);
}

// Host names, IPv4 and bracketed IPv6 literals, with an optional decimal port.
bool ValidHost(const std::string &strHost, std::string &strName, std::string &strPort)
{
    // Gives the name without brackets, as the lookup wants it, and the port as text. "[::1]:8000"
    // yields "::1" and "8000"; "example" yields "example" and "80". The outputs count only when
    // the result is true, as they may be half filled otherwise.
    std::string strRest;
    if (!strHost.empty() && strHost[0] == '[')
    {
        const size_t sizeClose = strHost.find(']');
        // A closing bracket at index 1 is "[]", a literal with nothing in it.
        if (sizeClose == std::string::npos || sizeClose < 2)
            return false;
        strName = strHost.substr(1, sizeClose - 1);
        if (strName.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
            return false;
        strRest = strHost.substr(sizeClose + 1);
    }
    else
    {
        const size_t sizeColon = strHost.find(':');
        strName = strHost.substr(0, sizeColon);
        if (strName.empty() ||
            strName.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") !=
                std::string::npos)
            return false;
        strRest = sizeColon == std::string::npos ? std::string() : strHost.substr(sizeColon);
    }
    if (strRest.empty())
    {
        strPort = "80";
        return true;
    }
    // One to five digits after the colon, which also keeps std::stoul below from throwing:
    // ":65536" passes this test and fails the range check.
    if (strRest[0] != ':' || strRest.size() < 2 || strRest.size() > 6 ||
        strRest.find_first_not_of("0123456789", 1) != std::string::npos)
        return false;
    strPort = strRest.substr(1);
    return std::stoul(strPort) <= 65535;
}

}  // namespace

namespace
{
// One value for the whole process, read anew by each read, so a change takes effect from the next
// one. Relaxed order is enough because no other data is published through it.
std::atomic<unsigned> uReadDeadlineMs{clStreamReaderHTTP::kReadDeadlineMs};
}

unsigned clStreamReaderHTTP::ReadDeadlineMs()
{
    return uReadDeadlineMs.load(std::memory_order_relaxed);
}

void clStreamReaderHTTP::SetReadDeadlineMs(unsigned uMs)
{
    uReadDeadlineMs.store(uMs, std::memory_order_relaxed);
}

clStreamReaderHTTP::clStreamReaderHTTP(const clString &strURI) : clStreamReaderHTTP(strURI, false)
{
}

// On return the reader knows type, length and final address but holds no open connection. A lookup
// or exchange that fails, or a final status outside 200 to 299, throws.
clStreamReaderHTTP::clStreamReaderHTTP(const clString &strURI, bool bProbe)
    : clStreamReader(strURI), bCanSeek(false), bStarted(false), sizeBlock(0), uPosition(0),
      uContentLength(0), uResourceSize(0)
{
    // The limits have to stand before SetupURI, whose host lookup already counts against the
    // probe's time.
    if (bProbe)
    {
        llProbeEnd = NowMs() + kProbeLimitMs;
        uProbeLeft = kProbeBytes;
        pWaitFailure = std::make_shared<std::string>();
    }
    SetupURI();
    unsigned uStatus = GetHead("HEAD", nullptr, nullptr);
    // Some servers refuse HEAD; a GET then brings the same headers, and closing the socket right
    // after leaves its body unread. Redirects followed by the first attempt are kept, so the
    // second starts at the address they led to.
    if (uStatus == 400 || uStatus == 405)
        uStatus = GetHead("GET", nullptr, nullptr);
    Socket.Close();
    if (uStatus < 200 || uStatus >= 300)
        Fail("GetHead", std::to_string(uStatus));
    // Stays 0 when the server gave no length, which Receive takes as a body that ends where it
    // ends.
    uResourceSize = uContentLength;
}

clStreamReaderHTTP::~clStreamReaderHTTP()
{
    // An exception that left a destructor would end the program.
    try
    {
        Socket.Close();
    }
    catch (...)
    {
    }
}

// Splits URI into Host, Path and a looked-up address. GetHead calls it again after each redirect,
// so a redirect to another scheme, such as "https:", ends here as an invalid URL.
void clStreamReaderHTTP::SetupURI()
{
    const std::string strURI = clStreamReader::LowerScheme(URI).ToStdString();
    if (strURI.compare(0, 7, "http://") != 0)
        Fail("SetupURI", "invalid URL");
    const std::string strRest = strURI.substr(7);
    const size_t sizeSlash = strRest.find('/');
    if (sizeSlash == 0)
        Fail("SetupURI", "invalid URL");
    std::string strHost = sizeSlash == std::string::npos ? strRest : strRest.substr(0, sizeSlash);
    const std::string strPath = sizeSlash == std::string::npos ? "/" : strRest.substr(sizeSlash);
    std::string strName, strPort;
    if (!ValidHost(strHost, strName, strPort))
        Fail("SetupURI", "invalid URL");
    // The Host text always carries a port. For a bracketed literal the search starts at the
    // closing bracket, since the colons inside are not port separators: "[::1]" becomes
    // "[::1]:80", "[::1]:8000" stays.
    if (strHost.find(':', strHost[0] == '[' ? strHost.find(']') : 0) == std::string::npos)
        strHost += ":80";
    Path = RequestPath(strPath);
    Host = clString(strHost);
    // The lookup waits no longer than a connection would, nor past a
    // probe's end.
    const long long llLookupBy = Deadline(NowMs() + kTimeoutMs);
    // Nothing left means no lookup at all, and pFound stays null; that case and a lookup that
    // answers null both end as the timeout below.
    const long long llLeft = llLookupBy - NowMs();
    clSocketAddr *pFound = nullptr;
    if (llLeft > 0)
        pFound = clSocketAddrDetect::GetAddr(strName.c_str(), strPort.c_str(), static_cast<unsigned>(llLeft));
    if (pFound == nullptr)
        Fail("SetupURI", "host lookup timeout");
    pAddress.reset(pFound);
}

clString clStreamReaderHTTP::RequestText(const char *cpMethod, const clString &strPath,
                                         const clString &strHost, const char *cpHeaderName,
                                         const char *cpHeaderValue)
{
    // The path must already have gone through RequestPath, as it is put into the request line
    // unchanged. The connection is not reused, so the end of the connection can mark the end of a
    // body without a length. The extra header needs both its name and its value.
    clString strText = clString(cpMethod) + " " + strPath + " HTTP/1.1\r\n";
    strText += clString("Host: ") + strHost + "\r\n";
    strText += "Connection: close\r\n";
    strText += clString("User-Agent: ") + kUserAgent + "\r\n";
    if (cpHeaderName != nullptr && cpHeaderValue != nullptr)
        strText += clString(cpHeaderName) + ": " + cpHeaderValue + "\r\n";
    strText += "\r\n";
    return strText;
}

long long clStreamReaderHTTP::Deadline(long long llUsual) const
{
    // The earliest of the limits in force wins: a usual end of 10000, a probe end of 8000 and a
    // hold end of 9000 give 8000. The tests for 0 matter, because min with an unset limit would
    // put each deadline in the past.
    long long llBy = llProbeEnd != 0 ? std::min(llUsual, llProbeEnd) : llUsual;
    return llHoldEnd != 0 ? std::min(llBy, llHoldEnd) : llBy;
}

bool clStreamReaderHTTP::LimitOver() const
{
    // Asks without throwing, so ReadHeaderLine can tell a socket error caused by a spent limit
    // from one with its own cause.
    const long long llNow = NowMs();
    return (llProbeEnd != 0 && llNow >= llProbeEnd) || (llHoldEnd != 0 && llNow >= llHoldEnd);
}

void clStreamReaderHTTP::EndProbe()
{
    // Lifts both bounds of a probe, and the reader goes on as an ordinary one. UINT64_MAX is the
    // mark by which Receive knows that there is no byte budget to count down.
    llProbeEnd = 0;
    uProbeLeft = UINT64_MAX;
}

// Ends a wait that ran out and names the true cause: a spent probe or hold limit goes before the
// caller's detail, because Deadline may have cut the wait short on its account. The probe is
// looked at first.
void clStreamReaderHTTP::FailWait(const char *cpMethod, const char *cpDetail)
{
    const long long llNow = NowMs();
    const char *cpWhy = cpDetail;
    if (llProbeEnd != 0 && llNow >= llProbeEnd)
        cpWhy = "probe time limit";
    else if (llHoldEnd != 0 && llNow >= llHoldEnd)
        cpWhy = "seek time limit";
    const std::string strMessage = XMessage("clStreamReaderHTTP", cpMethod, cpWhy);
    // Stored before the throw, so the reason can be read even where the exception is swallowed on
    // its way up.
    if (pWaitFailure)
        *pWaitFailure = strMessage;
    throw clXStreamReader(strMessage);
}

std::shared_ptr<const std::string> clStreamReaderHTTP::WaitFailure() const
{
    // Null for a reader that was not built as a probe. The string is shared, so whoever took it
    // can read the reason after the reader is gone.
    return pWaitFailure;
}

// Runs one blocking socket call so that another thread can cut it. A cut is remembered in bCut,
// and further calls through here fail at once until GetHead makes a new socket or a held place is
// restored. Waits for the body use WaitBody instead, which leaves bCut alone.
template <class F>
auto clStreamReaderHTTP::CutWait(const char *cpMethod, F &&fnWait) -> decltype(fnWait())
{
    const std::string strWhere = "clStreamReaderHTTP::" + std::string(cpMethod);
    try
    {
        if (bCut)
            throw clXReadCut(strWhere + "(): cut");
        const clReadCut::clWait Wait(Socket.GetHandle(), strWhere.c_str());
        try
        {
            auto Result = fnWait();
            // A cut may arrive just as the call succeeds; without this check its result would be
            // used as if nothing had happened.
            Wait.Check();
            return Result;
        }
        catch (const clXReadCut &)
        {
            throw;
        }
        catch (...)
        {
            // A socket shut down by the cut fails as the cut, not as itself.
            Wait.Check();
            throw;
        }
    }
    catch (const clXReadCut &)
    {
        bCut = true;
        throw;
    }
}

void clStreamReaderHTTP::SendAll(const clString &strText)
{
    const char *cp = strText.c_str();
    size_t sizeLeft = strText.Size();
    // One deadline for the whole request: a peer that accepts a few bytes at a time does not gain
    // a new time-out with each piece.
    const long long llDeadline = Deadline(NowMs() + kTimeoutMs);
    while (sizeLeft > 0)
    {
        const long long llLeft = llDeadline - NowMs();
        if (llLeft <= 0 ||
            !CutWait("GetHead", [&] { return Socket.WaitWrite(static_cast<unsigned>(llLeft)); }))
            FailWait("GetHead", "send timeout");
        const ssize_t iSent = CutWait("GetHead", [&] { return Socket.Send(cp, sizeLeft, 0); });
        // Send may take only part of the text; the loop goes on with the rest.
        cp += iSent;
        sizeLeft -= static_cast<size_t>(iSent);
    }
}

// Reads one line of a reply. The deadline and the byte count belong to the whole header and are
// passed from line to line, so many small lines are bounded just as one long line is.
bool clStreamReaderHTTP::ReadHeaderLine(clString &strLine, long long llDeadline, unsigned &uBytes)
{
    const long long llLeft = llDeadline - NowMs();
    if (llLeft <= 0)
        FailWait("GetHead", "header timeout");
    ssize_t iLen = 0;
    try
    {
        iLen = CutWait("GetHead", [&] { return Socket.RecvLine(strLine, static_cast<unsigned>(llLeft)); });
    }
    catch (const clXSocket &)
    {
        // When a probe or hold limit is over, the socket's error is only its symptom, and the
        // limit is reported instead.
        if (LimitOver())
            FailWait("GetHead", "header timeout");
        throw;
    }
    // The added 1 stands for the LF that is not part of the line.
    uBytes += static_cast<unsigned>(strLine.Size()) + 1;
    if (uBytes > kMaxHeaderBytes)
        Fail("GetHead", "response header too long");
    // A line ends at LF; its CR goes with the end.
    const long lCR = strLine.Find('\r');
    if (lCR >= 0)
        strLine = strLine.SubString(0, static_cast<unsigned>(lCR));
    // False only when nothing was received and the line is empty, which GetHead takes as a closed
    // connection.
    return iLen > 0 || !strLine.IsEmpty();
}

// Sends one request and reads the reply's header, on a new connection for each hop, until a reply
// is no redirect; returns that status. The socket is left open with the body next in line, so
// callers that do not want the body close it. Judging the status is left to them too, apart from a
// chunked body.
unsigned clStreamReaderHTTP::GetHead(const char *cpMethod, const char *cpHeaderName,
                                     const char *cpHeaderValue)
{
    // The addresses redirected from, to tell a loop from a long chain.
    std::vector<clString> vecVisited;
    for (int iHop = 0;; ++iHop)
    {
        // What described the old connection is cleared with it: a leftover bCut would fail the new
        // connection's first wait, and a leftover body failure would be reported for the new body.
        Socket.Close();
        Socket.Create(pAddress->GetFamily(), SOCK_STREAM, 0);
        bCut = false;
        strBodyFailure.clear();
        llTrickleStart = 0;
        uTrickleBytes = 0;
        const long long llConnectBy = Deadline(NowMs() + kTimeoutMs);
        if (llConnectBy <= NowMs())
            FailWait("GetHead", "clSocket::Connect()");
        bool bConnected = false;
        try
        {
            bConnected = CutWait("GetHead", [&] {
                return Socket.Connect(*pAddress, static_cast<unsigned>(llConnectBy - NowMs()));
            });
        }
        catch (const clXSocket &x)
        {
            // The system's words ("Connection refused") say nothing of where.
            Fail("GetHead", "no connection to " + Host.ToStdString() + ": " + XDetail(x.what()));
        }
        if (!bConnected)
            FailWait("GetHead", "clSocket::Connect()");
        // Cleared on each hop, so that the length or type given by a redirect is not taken for
        // that of the resource it leads to.
        bCanSeek = false;
        uContentLength = 0;
        ContentType.Clear();

        const clString strRequest = RequestText(cpMethod, Path, Host, cpHeaderName, cpHeaderValue);
        if (DebugOn())
            std::printf("%s %s\n", cpMethod, Printable(Path.c_str()).c_str());
        SendAll(strRequest);

        // Starts once the request is out and covers the status line and the header lines together.
        const long long llDeadline = Deadline(NowMs() + kHeaderTimeoutMs);
        unsigned uBytes = 0;
        clString strLine;
        if (!ReadHeaderLine(strLine, llDeadline, uBytes))
            Fail("GetHead", "connection closed before the status line");
        const std::vector<clString> vecFields = strLine.Split(" ");
        std::vector<clString> vecWords;
        // Repeated blanks yield empty fields, which are dropped so that the status is the second
        // word: "HTTP/1.1  200 OK" still gives "200".
        for (const clString &str : vecFields)
            if (!str.IsEmpty())
                vecWords.push_back(str);
        uint64_t uStatus64 = 0;
        // The bound of 999 makes the narrowing cast below exact.
        if (vecWords.size() < 2 || !ParseDecimal(vecWords[1], uStatus64) || uStatus64 > 999)
            throw clXString("clString::ToUInt(): not an integer");
        const unsigned uStatus = static_cast<unsigned>(uStatus64);
        if (DebugOn())
            std::printf("%u %s\n", uStatus,
                        vecWords.size() > 2 ? Printable(vecWords[2].c_str()).c_str() : "");
        // For these replies the number is what the callers need, and the header lines are not
        // read.
        if (uStatus < 200 || uStatus >= 400)
            return uStatus;

        Headers.clear();
        if (DebugOn())
            std::printf("Headers:\n");
        clString strLocation;
        bool bChunked = false;
        for (unsigned uLines = 0;; ++uLines)
        {
            // A blank line ends the header, and so does a connection closed before one came.
            if (!ReadHeaderLine(strLine, llDeadline, uBytes) || strLine.IsEmpty())
                break;
            if (uLines >= kMaxHeaderLines)
                Fail("GetHead", "too many header lines");
            const std::string str = strLine.ToStdString();
            const size_t sizeColon = str.find(':');
            // A line without a colon gives npos, so the whole line becomes the name and its value
            // is empty.
            const clString strName = Trimmed(str.substr(0, sizeColon));
            const clString strValue =
                sizeColon == std::string::npos ? clString() : Trimmed(str.substr(sizeColon + 1));
            Headers[strName] = strValue;
            if (DebugOn())
                std::printf("\t%s: %s\n", Printable(strName.c_str()).c_str(),
                            Printable(strValue.c_str()).c_str());
            if (strName.CaseCompare("Content-Type") == 0)
                ContentType = MediaType(strValue.ToStdString());
            else if (strName.CaseCompare("Content-Length") == 0 && uContentLength == 0)
            {
                uint64_t uLength = 0;
                if (!ParseDecimal(strValue, uLength))
                    Fail("GetHead", "invalid Content-Length");
                // Once a length other than 0 is taken, later Content-Length lines are passed over.
                // A stated length also counts as the sign that a seek may be tried; whether the
                // server serves ranges shows only when one is asked for.
                uContentLength = uLength;
                bCanSeek = true;
            }
            else if (strName.CaseCompare("Location") == 0 && uStatus > 300)
                strLocation = strValue;
            // A chunked body interleaves its chunk sizes with the bytes:
            // read as it arrives they would be played as sound.
            else if (strName.CaseCompare("Transfer-Encoding") == 0)
            {
                clString strCoding = strValue;
                strCoding.ToLower();
                bChunked = strCoding.Contains("chunked");
            }
        }
        // Only for a body that would be read: a redirect's own body is not, so its coding does not
        // matter.
        if (bChunked && uStatus < 300)
        {
            Socket.Close();
            Fail("GetHead", "chunked reply");
        }
        // No address to go to makes this the final reply, even with a status from 300 to 399; the
        // callers refuse that one by its number.
        if (strLocation.IsEmpty())
        {
            if (DebugOn())
                std::printf("\n");
            return uStatus;
        }
        // A redirect: at most kMaxRedirects hops, and only to http: (a
        // server-relative path stays on the same server).
        if (strLocation.StartsWith("/"))
            strLocation = clString("http://") + Host + strLocation;
        vecVisited.push_back(clStreamReader::LowerScheme(URI));
        strLocation = clStreamReader::LowerScheme(strLocation);
        if (std::find(vecVisited.begin(), vecVisited.end(), strLocation) != vecVisited.end())
            Fail("GetHead", "redirect loop");
        // iHop counts from 0, so kMaxRedirects redirects are followed and the next one fails.
        if (iHop >= kMaxRedirects)
            Fail("GetHead", "too many redirects");
        if (DebugOn())
            std::printf("redirect -> %s\n", Printable(strLocation.c_str()).c_str());
        // The new address replaces the old one for good: later requests and seeks go straight to
        // it. Method and extra header stay the same, so a Range request keeps its range across
        // hops.
        URI = strLocation;
        SetupURI();
    }
}

void clStreamReaderHTTP::MakeRequest(uint64_t uOffset)
{
    // Also clears vecCarry, whose bytes belong to the old position, and bStarted, which stays
    // false if the request fails.
    Close();
    if (uOffset != 0)
    {
        const std::string strRange = "bytes=" + std::to_string(uOffset) + "-";
        const unsigned uStatus = GetHead("GET", "Range", strRange.c_str());
        // Only 206 will do: a server that ignores the range answers 200 and sends the body from
        // byte 0, and those bytes would be taken for the ones at uOffset.
        if (uStatus != 206)
        {
            Socket.Close();
            Fail("MakeRequest", std::to_string(uStatus) + " for range request");
        }
        // The reply counts only the bytes from the offset on; the resource's
        // size comes from Content-Range, or from offset plus length.
        uint64_t uTotal = 0;
        const auto itRange = Headers.find(clString("Content-Range"));
        bool bTotal = false;
        if (itRange != Headers.end())
        {
            const std::string str = itRange->second.ToStdString();
            // "bytes 1000-4999/5000" gives 5000. A total of "*" does not parse, and the fallback
            // adds the offset to the length of the part: 1000 + 4000 = 5000.
            const size_t sizeSlash = str.rfind('/');
            if (sizeSlash != std::string::npos)
                bTotal = ParseDecimal(clString(str.substr(sizeSlash + 1)), uTotal);
        }
        if (!bTotal && uContentLength != 0)
        {
            uTotal = uOffset + uContentLength;
            bTotal = true;
        }
        if (bTotal)
        {
            uResourceSize = uTotal;
            bCanSeek = true;
        }
    }
    else
    {
        const unsigned uStatus = GetHead("GET", nullptr, nullptr);
        if (uStatus != 200)
        {
            Socket.Close();
            Fail("MakeRequest", std::to_string(uStatus));
        }
        uResourceSize = uContentLength;
    }
    // Set last, after the reply was accepted, so that the position and the open body belong
    // together.
    bStarted = true;
    uPosition = uOffset;
}

void clStreamReaderHTTP::Start()
{
    // Does nothing while a body is open, which lets Receive call it before each read.
    if (!bStarted)
        MakeRequest(0);
}

void clStreamReaderHTTP::Close()
{
    // The position is left as it is, but a read after this begins a new GET at offset 0; going on
    // elsewhere takes a Seek.
    Socket.Close();
    vecCarry.clear();
    bStarted = false;
}

size_t clStreamReaderHTTP::Read(void *pBuffer, size_t sizeBytes)
{
    // Waits until the whole amount is there, the body ends or a limit runs out.
    return Receive(pBuffer, sizeBytes, true);
}

size_t clStreamReaderHTTP::ReadSome(void *pBuffer, size_t sizeBytes)
{
    return Receive(pBuffer, sizeBytes, false);
}

// True once the body has bytes or its end to read, false when uWaitMs ran out. The wait is made in
// slices of at most kSliceMs, so a cut is noticed between them.
bool clStreamReaderHTTP::WaitBody(unsigned uWaitMs)
{
    // The connection outlives a cut of this wait: the body goes on from
    // where it stood once the thread that cut is done (a seek the server
    // refused leaves the stream playing).
    const clReadCut::clWait Wait(Socket.GetHandle(), "clStreamReaderHTTP::Read", true);
    const long long llEnd = NowMs() + uWaitMs;
    for (;;)
    {
        const long long llLeft = std::max<long long>(0, llEnd - NowMs());
        const bool bReady = Socket.WaitRead(static_cast<unsigned>(std::min<long long>(llLeft, clReadCut::kSliceMs)));
        Wait.Check();
        if (bReady)
            return true;
        // llLeft was taken before the slice, so a value within one slice means that the slice has
        // used up the rest.
        if (llLeft <= clReadCut::kSliceMs)
            return false;
    }
}

// The common body of Read and ReadSome; bAll says whether to fill the buffer or stop at the first
// bytes. The rule it keeps: bytes received before a break are delivered first, and the failure,
// kept in strBodyFailure, is thrown by a read that has nothing to deliver. It stays set until a
// new request or a return to a held place.
size_t clStreamReaderHTTP::Receive(void *pBuffer, size_t sizeBytes, bool bAll)
{
    Start();
    char *cpOut = static_cast<char *>(pBuffer);
    size_t sizeDone = 0;
    // What a cut read gave back comes first; it came before any break.
    if (!vecCarry.empty() && sizeBytes > 0)
    {
        sizeDone = std::min(sizeBytes, vecCarry.size());
        std::memcpy(cpOut, vecCarry.data(), sizeDone);
        vecCarry.erase(vecCarry.begin(), vecCarry.begin() + static_cast<long>(sizeDone));
    }
    if (!strBodyFailure.empty())
    {
        if (sizeDone == 0)
            Fail("Read", strBodyFailure);
        uPosition += sizeDone;
        return sizeDone;
    }
    // A probe reads no further than a header can reach.
    if (sizeBytes > uProbeLeft)
        sizeBytes = static_cast<size_t>(uProbeLeft);
    long long llDeadline;
    if (bAll)
        llDeadline = Deadline(NowMs() + ReadDeadlineMs());
    else
    {
        // Reads of what has come are measured over a stretch: the server
        // is too slow when kTrickleBytes take longer than the deadline. A
        // server that is ahead (bytes wait to be read) starts it anew.
        if (llTrickleStart == 0 || Socket.WaitRead(0))
        {
            // An unset start or bytes already waiting begin a new stretch, so time the caller
            // spends between reads is not charged to a server that kept up.
            llTrickleStart = NowMs();
            uTrickleBytes = 0;
        }
        llDeadline = Deadline(llTrickleStart + ReadDeadlineMs());
    }
    try
    {
        while (sizeDone < sizeBytes && (bAll || sizeDone == 0))
        {
            const long long llLeft = llDeadline - NowMs();
            // The shorter of the time to the deadline and kTimeoutMs, never negative. Which of the
            // two it was decides the message: a full kTimeoutMs without a byte is "read timeout",
            // a smaller wait is "read too slow".
            const unsigned uWait =
                static_cast<unsigned>(std::max<long long>(0, std::min<long long>(llLeft, kTimeoutMs)));
            // A server that trickles keeps each wait short of the time-out,
            // but not the whole read short of its deadline; a wait the
            // deadline cut short that runs out is the trickle's end too, not
            // a silence.
            if (uWait == 0 || !WaitBody(uWait))
            {
                try
                {
                    // Thrown and caught on the spot: FailWait picks the reason and records it for
                    // a probe, and the handler decides whether to pass it on now or with the next
                    // read.
                    FailWait("Read", uWait < kTimeoutMs ? "read too slow" : "read timeout");
                }
                catch (const clXStreamReader &x)
                {
                    // What came before the server fell silent is delivered
                    // (a whole block asked for is not all or nothing); the
                    // next read tells of the silence.
                    if (sizeDone == 0)
                        throw;
                    strBodyFailure = XDetail(x.what());
                    break;
                }
            }
            ssize_t iGot = 0;
            try
            {
                iGot = Socket.Recv(cpOut + sizeDone, sizeBytes - sizeDone, 0);
            }
            catch (const clXSocket &x)
            {
                // A fixed text for a reset, because HttpConnectionEnd looks for exactly these
                // words. iGot is still 0 here, so the loop ends below.
                strBodyFailure =
                    x.GetErrno() == ECONNRESET ? std::string("connection reset") : XDetail(x.what());
            }
            // A body that ends before the length the server gave was cut
            // off by the server; a body of no given length ends where it
            // ends.
            if (iGot <= 0 && strBodyFailure.empty() && uResourceSize != 0 &&
                uPosition + sizeDone < uResourceSize)
                strBodyFailure = "connection closed early";
            // uPosition does not yet include this read, hence the sum in the test above: at
            // position 3000 with 500 bytes read of a resource of 5000, the end comes at 3500 and
            // is early.
            if (iGot <= 0)
                break;
            sizeDone += static_cast<size_t>(iGot);
        }
    }
    catch (const clXReadCut &)
    {
        // Nothing of this read was delivered: its bytes wait for the next.
        vecCarry.insert(vecCarry.begin(), cpOut, cpOut + sizeDone);
        // uPosition was not advanced, so it still matches the first byte now waiting in vecCarry.
        throw;
    }
    uPosition += sizeDone;
    if (uProbeLeft != UINT64_MAX)
        uProbeLeft -= sizeDone;
    if (!bAll)
    {
        uTrickleBytes += sizeDone;
        // Enough came within the stretch; 0 makes the next ReadSome begin a new one.
        if (uTrickleBytes >= kTrickleBytes)
            llTrickleStart = 0;
    }
    // What came before the break is delivered; the next read tells of it.
    if (sizeDone == 0 && !strBodyFailure.empty())
        Fail("Read", strBodyFailure);
    // A result of 0 with no failure noted is the regular end, or a probe whose byte budget is used
    // up.
    return sizeDone;
}

void clStreamReaderHTTP::Seek(uint64_t uSeekOffset)
{
    // With a place already held by the caller, that caller decides between going back and letting
    // go, and its time limit stays in force after this returns.
    if (pHeld)
    {
        try
        {
            MakeRequest(uSeekOffset);
        }
        catch (...)
        {
            // Nothing is read of a request that failed, nor asked anew from
            // the start: the holder goes back to the place it holds.
            Socket.Close();
            // Marked as started although no body is open: otherwise the next read would call Start
            // and deliver the resource from byte 0. With the failure text set, that read throws
            // instead.
            bStarted = true;
            vecCarry.clear();
            strBodyFailure = "seek failed";
            throw;
        }
        return;
    }
    // A seek of its own is a move too: the server serves the part asked
    // within the bound of every move, or the seek fails saying so.
    HoldPlace(MoveLimitMs());
    try
    {
        MakeRequest(uSeekOffset);
    }
    catch (...)
    {
        // The old connection takes its place again, with its position and carried bytes, so the
        // stream can be read on as if no seek had been tried.
        ReturnToHeldPlace();
        throw;
    }
    // Only now, with the new reply accepted, is the old connection given up.
    DropHeldPlace();
}

// Serves both directions, holding and returning, so the two cannot differ in what they copy. A new
// member that describes the open body belongs in here and in stPlace. The socket is left to the
// callers, who copy it only for a started stream.
template <typename To, typename From>
void clStreamReaderHTTP::CopyPlace(To &Dst, const From &Src)
{
    Dst.bStarted = Src.bStarted;
    Dst.bCanSeek = Src.bCanSeek;
    Dst.bCut = Src.bCut;
    Dst.uPosition = Src.uPosition;
    Dst.uContentLength = Src.uContentLength;
    Dst.uResourceSize = Src.uResourceSize;
    Dst.strBodyFailure = Src.strBodyFailure;
    Dst.vecCarry = Src.vecCarry;
    Dst.llTrickleStart = Src.llTrickleStart;
    Dst.uTrickleBytes = Src.uTrickleBytes;
    Dst.ContentType = Src.ContentType;
    Dst.Headers = Src.Headers;
}

void clStreamReaderHTTP::HoldPlace(unsigned uLimitMs)
{
    // The first hold stands: a second call replaces neither the place nor its time limit.
    if (pHeld)
        return;
    auto pPlace = std::make_unique<stPlace>();
    // The hold depends on this copy keeping the connection open while the new request closes and
    // recreates the reader's own Socket.
    if (bStarted)
        pPlace->Socket = Socket;
    CopyPlace(*pPlace, *this);
    // Handed over once complete: if copying throws, no half-filled place is left behind.
    pHeld = std::move(pPlace);
    llHoldEnd = uLimitMs != 0 ? NowMs() + uLimitMs : 0;
}

void clStreamReaderHTTP::ReturnToHeldPlace()
{
    if (!pHeld)
        return;
    // Taken out of pHeld first, so the reader no longer counts as holding, and the limit of the
    // hold ends with it.
    const std::unique_ptr<stPlace> pPlace = std::move(pHeld);
    llHoldEnd = 0;
    Socket.Close();
    if (pPlace->bStarted)
        Socket = pPlace->Socket;
    CopyPlace(*this, *pPlace);
}

void clStreamReaderHTTP::DropHeldPlace()
{
    // Releases the reader's copy of the old connection; from here on, waits have their own limits
    // again.
    pHeld.reset();
    llHoldEnd = 0;
}

// Reads the bytes and throws them away on the open connection, without a new request. The body
// must have been started, or the call fails even for a skip of 0.
void clStreamReaderHTTP::Skip(uint64_t sizeSkip)
{
    if (!bStarted)
        Fail("Skip", "short read");
    constexpr size_t kChunk = 65536;
    clAlloc Scratch(kChunk);
    while (sizeSkip > 0)
    {
        // 150000 bytes are skipped as 65536, 65536 and 18928.
        const size_t sizeWant = sizeSkip >= kChunk ? kChunk : static_cast<size_t>(sizeSkip);
        const uint64_t uBefore = uPosition;
        if (Read(Scratch.GetData(), sizeWant) < sizeWant)
        {
            uPosition = uBefore;
            // A body that broke off is told as such, not as a short read.
            if (!strBodyFailure.empty())
                Fail("Read", strBodyFailure);
            Fail("Skip", "short read");
        }
        sizeSkip -= sizeWant;
    }
}

uint64_t clStreamReaderHTTP::Tell()
{
    // Counts bytes delivered to the caller; those waiting in vecCarry are not included.
    return uPosition;
}

uint64_t clStreamReaderHTTP::Size()
{
    return uResourceSize;
}

bool clStreamReaderHTTP::IsEOF()
{
    // Without a known length the size is 0 and this holds from the start; the end of such a stream
    // is told by a read of 0.
    return uPosition >= uResourceSize;
}

bool clStreamReaderHTTP::IsStream()
{
    return true;
}

bool clStreamReaderHTTP::CanSeek()
{
    return bCanSeek;
}

const char *clStreamReaderHTTP::GetMimeType()
{
    // Points into ContentType and is good only until the next request changes it; empty where the
    // server named no type.
    return ContentType.c_str();
}

bool clStreamReaderHTTP::HasHeader(const clString &strName)
{
    return Headers.find(strName) != Headers.end();
}

const clString &clStreamReaderHTTP::GetHeader(const clString &strName)
{
    // The reference points into the map that the next request clears. A name that is not there
    // throws, so HasHeader is the way to ask first.
    const auto it = Headers.find(strName);
    if (it == Headers.end())
        throw clXStreamReader(std::string("clStreamReaderHTTP::GetHeader(): '") + strName.c_str() +
                              "' not found");
    return it->second;
}

void clStreamReaderHTTP::SetBlockSize(size_t sizeBlockP)
{
    sizeBlock = sizeBlockP;
}

std::string HttpConnectionEnd(const std::string &strFrom, const std::string &strDetail)
{
    // Only failures of a read can mean that the connection ended. An empty result says that this
    // was no such failure.
    if (strFrom != "clStreamReaderHTTP::Read")
        return std::string();
    if (strDetail == "connection closed early")
        return "the server closed the connection";
    if (strDetail == "connection reset")
        return "the server reset the connection";
    return std::string();
}

// Matches the exact texts thrown above and returns an empty string for those it does not know. The
// two time limits are accepted from whichever method reported them, since FailWait puts them in
// place of that method's own detail.
std::string HttpFailureWords(const std::string &strFrom, const std::string &strDetail)
{
    if (strFrom == "clStreamReaderHTTP::SetupURI" && strDetail == "host lookup timeout")
        return "the server's name was not found within " + std::to_string(clStreamReaderHTTP::kTimeoutMs / 1000) +
               " s";
    if (strFrom.rfind("clStreamReaderHTTP::", 0) == 0 && strDetail == "seek time limit")
        return "the server did not serve the place asked within " +
               std::to_string(clStreamReader::MoveLimitMs() / 1000) + " s";
    if (strFrom.rfind("clStreamReaderHTTP::", 0) == 0 && strDetail == "probe time limit")
        return "the server did not send the start of the stream within " +
               std::to_string(clStreamReaderHTTP::kProbeLimitMs / 1000) + " s";
    if (strFrom == "clStreamReaderHTTP::Read")
    {
        if (strDetail == "read timeout")
            return "the server sent nothing for " + std::to_string(clStreamReaderHTTP::kTimeoutMs / 1000) + " s";
        // Whole seconds by integer division, from the deadline in force now: 1500 ms would read as
        // 1 s.
        if (strDetail == "read too slow")
            return "the server sent too slowly: a block took more than " +
                   std::to_string(clStreamReaderHTTP::ReadDeadlineMs() / 1000) + " s";
        return HttpConnectionEnd(strFrom, strDetail);
    }
    if (strFrom != "clStreamReaderHTTP::GetHead" && strFrom != "clStreamReaderHTTP::MakeRequest")
        return std::string();
    if (strDetail == "clSocket::Connect()")
        return "the server did not take the connection within " +
               std::to_string(clStreamReaderHTTP::kTimeoutMs / 1000) + " s";
    if (strDetail == "chunked reply")
        return "the server sent a chunked reply, which the player does not read";
    if (strDetail == "redirect loop")
        return "the server redirected in a loop";
    if (strDetail == "too many redirects")
        return "the server redirected more than " + std::to_string(clStreamReaderHTTP::kMaxRedirects) + " times";
    const std::string strRange = " for range request";
    // MakeRequest appends these words to the status. "416 for range request" gives "416"; the
    // suffix alone does not count, as no status would be left.
    const bool bRange = strDetail.size() > strRange.size() &&
                        strDetail.compare(strDetail.size() - strRange.size(), strRange.size(), strRange) == 0;
    const std::string strStatus = bRange ? strDetail.substr(0, strDetail.size() - strRange.size()) : strDetail;
    // Other details, such as "invalid Content-Length", are no number and get no sentence here.
    if (strStatus.empty() || strStatus.size() > 3 ||
        strStatus.find_first_not_of("0123456789") != std::string::npos)
        return std::string();
    if (bRange)
        return "the server cannot seek in this stream (it answered HTTP " + strStatus +
               " to a request for a part of it)";
    static const struct
    {
        const char *cpStatus;
        const char *cpMeaning;
    } aMeanings[] = {{"400", "bad request"},      {"401", "a login is needed"}, {"403", "forbidden"},
                     {"404", "not found"},        {"410", "gone"},              {"500", "server error"},
                     {"502", "bad gateway"},      {"503", "service unavailable"}};
    // A status that is not in the table is reported by its number alone.
    for (const auto &Meaning : aMeanings)
        if (strStatus == Meaning.cpStatus)
            return "the server answered HTTP " + strStatus + " (" + Meaning.cpMeaning + ")";
    return "the server answered HTTP " + strStatus;
}
