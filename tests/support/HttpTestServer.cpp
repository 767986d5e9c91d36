/*
 * Answers HTTP requests on a loopback port from a table of prepared routes, looked up by exact
 * path. The constructor opens the socket and starts a thread that accepts connections; each
 * connection gets a worker thread, which reads the request head, copies its route and plays it
 * out, delays and early ends included. Routes, recorded requests and byte totals are shared with
 * the test's thread under Lock. The stop flag is checked between short waits, which lets the
 * destructor join the threads. A route must be set before its path is requested, or the answer is
 * 404.
 */
#include "support/HttpTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace vlt_test
{

namespace
{

void SendAll(int iFd, const std::string &str)
{
    size_t sizeDone = 0;
    while (sizeDone < str.size())
    {
        // May take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
        // connection into an error return; without it SIGPIPE could end the whole test program.
        const ssize_t i = ::send(iFd, str.data() + sizeDone, str.size() - sizeDone, MSG_NOSIGNAL);
        if (i <= 0)
            return;
        sizeDone += static_cast<size_t>(i);
    }
}

}  // namespace

clHttpTestServer::clHttpTestServer() : iListenFd(-1), iPort(0), bStop(false)
{
    iListenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (iListenFd < 0)
        throw std::runtime_error("test server: socket()");
    int iOne = 1;
    ::setsockopt(iListenFd, SOL_SOCKET, SO_REUSEADDR, &iOne, sizeof(iOne));
    sockaddr_in Addr {};
    Addr.sin_family = AF_INET;
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 has the system pick a free one, so servers can run side by side; getsockname below
    // reads back which it was.
    Addr.sin_port = 0;
    if (::bind(iListenFd, reinterpret_cast<sockaddr *>(&Addr), sizeof(Addr)) != 0 ||
        ::listen(iListenFd, 16) != 0)
        throw std::runtime_error("test server: bind/listen");
    socklen_t sizeAddr = sizeof(Addr);
    ::getsockname(iListenFd, reinterpret_cast<sockaddr *>(&Addr), &sizeAddr);
    iPort = ntohs(Addr.sin_port);
    // Started last, since Serve uses the listening socket at once.
    Acceptor = std::thread([this] { Serve(); });
}

clHttpTestServer::~clHttpTestServer()
{
    bStop = true;
    // The acceptor goes first: it alone adds to vecWorkers, so after this join the list can be
    // walked without a lock.
    Acceptor.join();
    for (std::thread &Worker : vecWorkers)
        Worker.join();
    ::close(iListenFd);
}

void clHttpTestServer::Route(const std::string &strPath, const stHttpRoute &RouteP)
{
    std::lock_guard<std::mutex> Guard(Lock);
    // Replaces an earlier route for the path; a request already being answered keeps the copy it
    // took.
    mapRoutes[strPath] = RouteP;
}

std::string clHttpTestServer::URL(const std::string &strPath) const
{
    return "http://127.0.0.1:" + std::to_string(iPort) + strPath;
}

std::vector<std::string> clHttpTestServer::Requests()
{
    std::lock_guard<std::mutex> Guard(Lock);
    return vecRequests;
}

uint64_t clHttpTestServer::BodyBytesSent(const std::string &strPath)
{
    std::lock_guard<std::mutex> Guard(Lock);
    // find() rather than [], so that asking about a path adds no entry.
    const auto it = mapBodyBytes.find(strPath);
    return it != mapBodyBytes.end() ? it->second : 0;
}

bool clHttpTestServer::SendBody(int iFd, const char *cpData, size_t sizeData, const std::string &strPath)
{
    size_t sizeDone = 0;
    while (sizeDone < sizeData)
    {
        if (bStop)
            return false;
        // Waits at most 50 ms for room, then looks at bStop again, so a client that has stopped
        // reading cannot hold up the destructor.
        pollfd Poll {iFd, POLLOUT, 0};
        if (::poll(&Poll, 1, 50) <= 0)
            continue;
        if (Poll.revents & (POLLERR | POLLHUP))
            return false;
        const ssize_t i = ::send(iFd, cpData + sizeDone, sizeData - sizeDone, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (i < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (i <= 0)
            return false;
        sizeDone += static_cast<size_t>(i);
        // Locked only for the tally, not during the send. The bytes counted are those the system
        // accepted, which the client may not have read yet.
        std::lock_guard<std::mutex> Guard(Lock);
        mapBodyBytes[strPath] += static_cast<uint64_t>(i);
    }
    return true;
}

void clHttpTestServer::SleepUntil(std::chrono::steady_clock::time_point tEnd)
{
    // Sleeps in slices of at most 10 ms so that a stop is noticed, the last one cut to what is
    // left: about 10, 10 and 5 ms for a wait of 25.
    while (!bStop && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(10), tEnd - std::chrono::steady_clock::now()));
}

void clHttpTestServer::Serve()
{
    while (!bStop)
    {
        // The timeout brings the loop back to bStop; a bare accept() would block until a client
        // came.
        pollfd Poll {iListenFd, POLLIN, 0};
        if (::poll(&Poll, 1, 50) <= 0)
            continue;
        const int iFd = ::accept(iListenFd, nullptr, nullptr);
        if (iFd < 0)
            continue;
        // The descriptor is captured by value and belongs to the worker, which closes it after
        // Answer returns by whichever path.
        vecWorkers.emplace_back([this, iFd] {
            Answer(iFd);
            ::close(iFd);
        });
    }
}

void clHttpTestServer::Answer(int iFd)
{
    // The head of the request, within a bounded time.
    std::string strHead;
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (strHead.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < tEnd)
    {
        pollfd Poll {iFd, POLLIN, 0};
        if (::poll(&Poll, 1, 50) <= 0)
        {
            if (bStop)
                return;
            continue;
        }
        char acBuf[1024];
        const ssize_t i = ::recv(iFd, acBuf, sizeof(acBuf), 0);
        if (i <= 0)
            return;
        strHead.append(acBuf, static_cast<size_t>(i));
    }
    const std::string strRequest = strHead.substr(0, strHead.find("\r\n\r\n") + 4);
    stHttpRoute Route;
    bool bFound = false;
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from 4. A
    // query string stays part of the path and so of the route's key.
    const size_t sizeSp1 = strRequest.find(' ');
    const size_t sizeSp2 = strRequest.find(' ', sizeSp1 + 1);
    const std::string strMethod = strRequest.substr(0, sizeSp1);
    const std::string strPath = strRequest.substr(sizeSp1 + 1, sizeSp2 - sizeSp1 - 1);
    {
        // The request is recorded before the lookup, so unknown paths are listed too. The route is
        // copied, which lets the delays below run without the lock.
        std::lock_guard<std::mutex> Guard(Lock);
        vecRequests.push_back(strRequest);
        const auto it = mapRoutes.find(strPath);
        if (it != mapRoutes.end())
        {
            Route = it->second;
            bFound = true;
        }
    }
    if (!bFound)
    {
        SendAll(iFd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    int iStatus = (strMethod == "HEAD" && Route.iHeadStatus != 0) ? Route.iHeadStatus : Route.iStatus;
    std::string strBody = Route.strBody;
    std::string strExtra;
    const size_t sizeRange = strRequest.find("\r\nRange: bytes=");
    if (sizeRange != std::string::npos && Route.bRanges && iStatus == 200)
    {
        // 15 is the length of the text searched for, line break included, so parsing starts at the
        // first digit. stoul stops at the dash: "bytes=100-199" gives 100, and the end of the
        // range is not used.
        const size_t sizeFrom = std::stoul(strRequest.substr(sizeRange + 15));
        // For a body of 10 bytes asked for from 4 this reads "bytes 4-9/10".
        if (Route.bContentRange)
            strExtra = "Content-Range: bytes " + std::to_string(sizeFrom) + "-" +
                       std::to_string(strBody.size() - 1) + "/" + std::to_string(strBody.size()) +
                       "\r\n";
        // substr() throws for a start beyond the end, so such a request gets an empty body
        // instead.
        strBody = sizeFrom < strBody.size() ? strBody.substr(sizeFrom) : std::string();
        iStatus = 206;
    }
    if (iStatus == 206 && Route.iRangeStallMs > 0)
    {
        // A slow answer to a request for a part: given up when the client
        // goes.
        const auto tAnswer = std::chrono::steady_clock::now() + std::chrono::milliseconds(Route.iRangeStallMs);
        while (!bStop && std::chrono::steady_clock::now() < tAnswer)
        {
            pollfd Poll {iFd, POLLIN, 0};
            if (::poll(&Poll, 1, 10) <= 0)
                continue;
            char acBuf[256];
            if (::recv(iFd, acBuf, sizeof(acBuf), MSG_DONTWAIT) <= 0 || (Poll.revents & (POLLERR | POLLHUP)))
                return;
        }
    }
    // Polled every 10 ms until the test stores false; whatever the client sends meanwhile is read
    // and dropped.
    while (Route.pHeld && Route.pHeld->load() && !bStop)
    {
        pollfd Poll {iFd, POLLIN, 0};
        if (::poll(&Poll, 1, 10) <= 0)
            continue;
        char acBuf[256];
        if (::recv(iFd, acBuf, sizeof(acBuf), MSG_DONTWAIT) == 0 || (Poll.revents & (POLLERR | POLLHUP)))
            return;
    }
    std::vector<std::string> vecLines = Route.vecHeaders;
    if (Route.bContentLength)
        vecLines.push_back("Content-Length: " + std::to_string(strBody.size() + Route.uZeroBytes));
    // The line break is cut off because the loop below adds one to each line.
    if (!strExtra.empty())
        vecLines.push_back(strExtra.substr(0, strExtra.size() - 2));
    vecLines.push_back("Connection: close");
    std::string strReply = "HTTP/1.1 " + std::to_string(iStatus) + " Reason\r\n";
    for (std::string strLine : vecLines)
    {
        // Stops at the colon, so only the name changes case and the value stays as written.
        for (size_t i = 0; i < strLine.size() && strLine[i] != ':'; ++i)
            if (Route.iNameCase != 0)
                strLine[i] = static_cast<char>(Route.iNameCase == 1 ? std::tolower(static_cast<unsigned char>(strLine[i]))
                                                                    : std::toupper(static_cast<unsigned char>(strLine[i])));
        strReply += strLine + "\r\n";
    }
    strReply += "\r\n";
    SendAll(iFd, strReply);
    // The head has gone out with its Content-Length, but HEAD requests and statuses from 300 up
    // get no body.
    if (strMethod == "HEAD" || iStatus >= 300)
        return;
    if (Route.iStallMs > 0)
        SleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(Route.iStallMs));
    // The smallest limit wins, and SIZE_MAX means none: a body of 10 with sizeCloseAfter 4 sends
    // 4.
    const size_t sizeSend = std::min({strBody.size(), Route.sizeCloseAfter, Route.sizeHoldAfter});
    if (Route.iTrickleMs > 0)
    {
        const size_t sizeAtOnce = std::min(sizeSend, Route.sizeTrickleFrom);
        if (!SendBody(iFd, strBody.data(), sizeAtOnce, strPath))
            return;
        for (size_t i = sizeAtOnce; i < sizeSend && !bStop; ++i)
        {
            SendAll(iFd, strBody.substr(i, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(Route.iTrickleMs));
        }
        // A trickling route ends here, so the pause, reset, zero tail and hold settings do not
        // apply to it.
        return;
    }
    const size_t sizeBeforePause = std::min(sizeSend, Route.sizePauseAt);
    if (!SendBody(iFd, strBody.data(), sizeBeforePause, strPath))
        return;
    if (sizeBeforePause < sizeSend)
    {
        SleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(Route.iPauseMs));
        if (!SendBody(iFd, strBody.data() + sizeBeforePause, sizeSend - sizeBeforePause, strPath))
            return;
    }
    if (Route.bReset && sizeSend < strBody.size())
    {
        // Sent, then reset: the client reads what came before the reset.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Lingering for zero seconds makes the worker's close send a reset instead of an orderly
        // end. The sleep before it gives the client time to read, as a reset can discard data not
        // yet read.
        const linger Linger{1, 0};
        ::setsockopt(iFd, SOL_SOCKET, SO_LINGER, &Linger, sizeof(Linger));
        return;
    }
    if (sizeSend == strBody.size() && Route.uZeroBytes > 0)
    {
        const std::vector<char> vZeros(1 << 16, 0);
        for (uint64_t uLeft = Route.uZeroBytes; uLeft > 0;)
        {
            // One block of 65536 zeros is sent again and again: 150000 bytes go as 65536, 65536
            // and 18928.
            const size_t sizeChunk = static_cast<size_t>(std::min<uint64_t>(uLeft, vZeros.size()));
            if (!SendBody(iFd, vZeros.data(), sizeChunk, strPath))
                return;
            uLeft -= sizeChunk;
        }
    }
    if (Route.sizeHoldAfter == SIZE_MAX)
        return;
    // Held open: nothing more is sent until the client gives up.
    while (!bStop)
    {
        pollfd Poll {iFd, POLLIN, 0};
        if (::poll(&Poll, 1, 50) <= 0)
            continue;
        char acBuf[256];
        // A result of 0 means the client closed its side; data that arrives is dropped and the
        // wait goes on.
        if (::recv(iFd, acBuf, sizeof(acBuf), MSG_DONTWAIT) == 0 || (Poll.revents & (POLLERR | POLLHUP)))
            return;
    }
}

}  // namespace vlt_test
