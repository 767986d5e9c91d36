// An "http://" resource as a byte stream: a small HTTP/1.1 client with one
// connection per request ("Connection: close"). A HEAD at construction learns
// size, type and headers; reading opens a GET, a seek a ranged GET.
#pragma once

#include <strings.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Socket.h"
#include "base/SocketAddr.h"
#include "transports/StreamReader.h"

class clStreamReaderHTTP : public clStreamReader
{
public:
    // A stalled server fails the call after this long without data.
    static constexpr unsigned kTimeoutMs = 5000;
    // A whole status line and header block must arrive within this time.
    static constexpr unsigned kHeaderTimeoutMs = 10000;
    // One Read may take this long in all, however the server trickles.
    static constexpr unsigned kReadDeadlineMs = 30000;
    // The deadline in force: kReadDeadlineMs unless a test set a shorter one
    // (to see it end a read without waiting half a minute for it).
    static unsigned ReadDeadlineMs();
    static void SetReadDeadlineMs(unsigned uMs);
    // ... and so may a stretch of this many bytes read as they come.
    static constexpr uint64_t kTrickleBytes = 4096;
    static constexpr int kMaxRedirects = 8;
    static constexpr unsigned kMaxHeaderLines = 100;
    static constexpr unsigned kMaxHeaderBytes = 64 * 1024;
    static constexpr const char *kUserAgent = "BrasmereVorlenta/3";
    // A probe (what an add reads to decide on a URL) ends within this time
    // of its start, and reads at most this much of the body: the largest
    // header a reader accepts (a tag chunk) fits, a download does not.
    static constexpr unsigned kProbeLimitMs = 5000;
    static constexpr uint64_t kProbeBytes = 64ull * 1024 * 1024;

    // Sends the HEAD (or a GET where the server refuses HEAD); throws unless
    // the server answered 2xx.
    explicit clStreamReaderHTTP(const clString &strURI);
    // With bProbe, every request and read of this reader ends within
    // kProbeLimitMs of its construction, and Read answers 0 once kProbeBytes
    // of the body were read, as at its end.
    clStreamReaderHTTP(const clString &strURI, bool bProbe);
    // A probe's record of the wait that ran out last (empty while none did),
    // kept for whoever asks after the reader is gone: a reader that took the
    // stream over and failed tells only that it could not read it. Null for
    // a reader that is not a probe.
    std::shared_ptr<const std::string> WaitFailure() const;
    // A probe whose reader goes on to play what it found: from here on its
    // waits and reads are those of any reader.
    void EndProbe();
    ~clStreamReaderHTTP() override;

    void Start() override;
    void Close() override;
    size_t Read(void *pBuffer, size_t sizeBytes) override;
    // What has come of the body, at least a byte (0 at its end): the
    // server's silence and its trickle fail it as they fail Read, the
    // trickle measured over kTrickleBytes.
    size_t ReadSome(void *pBuffer, size_t sizeBytes) override;
    // A server that cannot serve the part asked for leaves the body being
    // read as it was; within a hold the holder goes back to it. Outside a
    // hold the seek holds the place itself, its waits ending within
    // kMoveLimitMs.
    void Seek(uint64_t uSeekOffset) override;
    void HoldPlace(unsigned uLimitMs) override;
    void ReturnToHeldPlace() override;
    void DropHeldPlace() override;
    void Skip(uint64_t sizeSkip) override;
    uint64_t Tell() override;
    // The size of the whole resource, also after a ranged request.
    uint64_t Size() override;
    bool IsEOF() override;
    bool IsStream() override;
    bool CanSeek() override;
    // The media type of Content-Type, without its parameters, in lower case
    // (the whole value stays with GetHeader).
    const char *GetMimeType() override;

    // Header names are matched in any letter case, as HTTP has them.
    virtual bool HasHeader(const clString &strName);
    virtual const clString &GetHeader(const clString &strName);
    virtual void SetBlockSize(size_t sizeBlockP);

    // The request line and header lines of a request, as sent (exposed for
    // tests and the debug output).
    static clString RequestText(const char *cpMethod, const clString &strPath,
                                const clString &strHost, const char *cpHeaderName,
                                const char *cpHeaderValue);

    // Orders header names without regard to letter case.
    struct clNameLess
    {
        bool operator()(const clString &strA, const clString &strB) const
        {
            return ::strcasecmp(strA.c_str(), strB.c_str()) < 0;
        }
    };

private:
    void SetupURI();
    unsigned GetHead(const char *cpMethod, const char *cpHeaderName, const char *cpHeaderValue);
    void MakeRequest(uint64_t uOffset);
    // Read (bAll: every byte asked for) and ReadSome.
    size_t Receive(void *pBuffer, size_t sizeBytes, bool bAll);
    // Waits up to uWaitMs for body bytes (false when none came); a cut ends
    // it (clXReadCut) and leaves the connection as it was.
    bool WaitBody(unsigned uWaitMs);
    void SendAll(const clString &strText);
    // Reads one response line within the header deadline.
    bool ReadHeaderLine(clString &strLine, long long llDeadline, unsigned &uBytes);
    // A wait's deadline: llUsual, or the end of the probe or of the hold
    // when that is sooner.
    long long Deadline(long long llUsual) const;
    // The probe's or the hold's time is over.
    bool LimitOver() const;
    // A wait ran out: the probe's end, when that was it, or cpDetail.
    [[noreturn]] void FailWait(const char *cpMethod, const char *cpDetail);
    // Runs one wait on the socket (fnWait) that the reading thread's cut can
    // end (see clReadCut); a socket a cut ended serves no further wait.
    template <class F>
    auto CutWait(const char *cpMethod, F &&fnWait) -> decltype(fnWait());

    bool bCanSeek;
    bool bStarted;
    size_t sizeBlock;
    uint64_t uPosition;
    uint64_t uContentLength;
    // Size of the whole resource; stays when a ranged reply counts less.
    uint64_t uResourceSize;
    clString Host;
    clString Path;
    clString ContentType;
    std::unique_ptr<clSocketAddr> pAddress;
    clSocket Socket;
    std::map<clString, clString, clNameLess> Headers;
    // Where the stretch of ReadSome's trickle measure began (0: none), and
    // the bytes it brought.
    long long llTrickleStart = 0;
    uint64_t uTrickleBytes = 0;
    // A cut ended a wait on Socket: what it held is lost.
    bool bCut = false;
    // Bytes of the body received by a read that was cut, for the next read.
    std::vector<char> vecCarry;
    // The body broke off (closed before its length, reset): told by the
    // Read after the one that delivered what had come.
    std::string strBodyFailure;
    // The probe's end on the steady clock in ms (0: not a probe), and the
    // body bytes it may still read.
    long long llProbeEnd = 0;
    uint64_t uProbeLeft = UINT64_MAX;
    std::shared_ptr<std::string> pWaitFailure;
    // Where the stream stood when HoldPlace was called (null: no hold), and
    // the end of the hold's waits on the steady clock in ms (0: none).
    struct stPlace
    {
        clSocket Socket;
        bool bStarted = false, bCanSeek = false, bCut = false;
        uint64_t uPosition = 0, uContentLength = 0, uResourceSize = 0;
        std::string strBodyFailure;
        std::vector<char> vecCarry;
        long long llTrickleStart = 0;
        uint64_t uTrickleBytes = 0;
        clString ContentType;
        std::map<clString, clString, clNameLess> Headers;
    };
    std::unique_ptr<stPlace> pHeld;
    // The place's fields (all but the socket) from one to the other: the
    // reader and a held place name them alike, so they are listed once.
    template <typename To, typename From>
    static void CopyPlace(To &Dst, const From &Src);
    long long llHoldEnd = 0;
};

// What a failure of the HTTP reader means to the person, from the innermost
// detail of its chain and the "Class::Method" it came from: a bare status
// reads "the server answered HTTP 404 (not found)", a refused seek says so.
// Empty for any other failure.
std::string HttpFailureWords(const std::string &strFrom, const std::string &strDetail);
// The words of a body that the server ended before its length ("the server
// closed the connection", "... reset ..."), for the place it broke off to
// follow; empty for any other failure.
std::string HttpConnectionEnd(const std::string &strFrom, const std::string &strDetail);
