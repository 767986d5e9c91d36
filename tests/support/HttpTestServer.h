// A small HTTP/1.1 server on loopback for the stream-reader tests: each path
// answers as its route says (status, headers, body, range handling, stalls,
// early close), one request per connection, and every request is recorded.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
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

private:
    void Serve();
    void Answer(int iFd);

    int iListenFd;
    int iPort;
    std::atomic<bool> bStop;
    std::mutex Lock;
    std::map<std::string, stHttpRoute> mapRoutes;
    std::vector<std::string> vecRequests;
    std::vector<std::thread> vecWorkers;
    std::thread Acceptor;
};

}  // namespace vlt_test
