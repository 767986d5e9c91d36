// A small HTTP/1.1 server on loopback for the stream-reader tests: each path
// answers as its route says (status, headers, body, range handling, stalls,
// early close), one request per connection, and every request is recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vlt_test
{

struct stHttpRoute
{
    int iStatus = 200;
    std::vector<std::string> vecHeaders;   // "Name: value" lines
    std::string strBody;
    bool bContentLength = true;           // send "Content-Length"
    bool bRanges = true;                  // answer a Range with 206
    bool bContentRange = true;            // ... and a Content-Range line
    int iHeadStatus = 0;                  // status for HEAD (0: as GET)
    int iStallMs = 0;                     // wait before the body
    size_t sizeCloseAfter = SIZE_MAX;     // close after this many body bytes
    int iTrickleMs = 0;                   // pause between body bytes
    size_t sizeTrickleFrom = 0;           // ... from this body byte on (those before go at once)
    uint64_t uZeroBytes = 0;              // zero bytes after strBody, made as they are sent (no ranges)
    size_t sizeHoldAfter = SIZE_MAX;      // after this many body bytes, send nothing more until the
                                          // client closes or the server stops
    std::shared_ptr<std::atomic<bool>> pHeld;   // while it holds true, nothing is sent (not even
                                                // the head) unless the client goes or the server stops
    size_t sizePauseAt = SIZE_MAX;        // after this many body bytes (of a request from 0) ...
    int iPauseMs = 0;                     // ... send nothing for this long, then the rest
    int iNameCase = 0;                    // header names as written (0), in lower (1) or upper case (2)
    bool bReset = false;                  // where the body stops (sizeCloseAfter), reset the connection
    int iRangeStallMs = 0;                // wait before the head of a ranged answer (206)
};

class clHttpTestServer
{
public:
    clHttpTestServer();
    ~clHttpTestServer();
    clHttpTestServer(const clHttpTestServer &) = delete;
    clHttpTestServer &operator=(const clHttpTestServer &) = delete;

    void Route(const std::string &strPath, const stHttpRoute &Route);
    int Port() const { return iPort; }
    // "http://127.0.0.1:<port>" followed by the path.
    std::string URL(const std::string &strPath) const;
    // The request texts received so far, head lines only.
    std::vector<std::string> Requests();
    // The body bytes sent so far for a path, over all its requests.
    uint64_t BodyBytesSent(const std::string &strPath);

private:
    void Serve();
    void Answer(int iFd);
    // Sends while the client takes them; false once it is gone or the
    // server stops.
    bool SendBody(int iFd, const char *cpData, size_t sizeData, const std::string &strPath);
    // Sends nothing until tEnd (or the server stops): a time on the clock,
    // not a count of short sleeps, which a loaded machine stretches.
    void SleepUntil(std::chrono::steady_clock::time_point tEnd);

    int iListenFd;
    int iPort;
    std::atomic<bool> bStop;
    std::mutex Lock;
    std::map<std::string, stHttpRoute> mapRoutes;
    std::vector<std::string> vecRequests;
    std::map<std::string, uint64_t> mapBodyBytes;
    std::vector<std::thread> vecWorkers;
    std::thread Acceptor;
};

}  // namespace vlt_test
