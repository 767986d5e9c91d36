// A loopback TCP peer for the network harnesses: connection i is answered
// with script part i (the last part repeats), then the peer's side of the
// connection is shut for writing and read to its end, so that the code
// under test sees the whole answer and then the end of the stream.
//
// scripts/fuzz.sh runs the network harnesses in a network namespace of
// their own (only loopback): whatever host a fuzzed redirect or playlist
// names, nothing leaves the machine.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vlt_fuzz
{

// Splits the input at each occurrence of strSeparator.
inline std::vector<std::string> SplitInput(const uint8_t *pucData, size_t sizeData, const std::string &strSeparator)
{
    std::vector<std::string> vParts;
    const std::string strAll(reinterpret_cast<const char *>(pucData), sizeData);
    size_t sizeFrom = 0;
    for (;;)
    {
        const size_t sizeAt = strAll.find(strSeparator, sizeFrom);
        if (sizeAt == std::string::npos)
            break;
        vParts.push_back(strAll.substr(sizeFrom, sizeAt - sizeFrom));
        sizeFrom = sizeAt + strSeparator.size();
    }
    vParts.push_back(strAll.substr(sizeFrom));
    return vParts;
}

class clFuzzPeer
{
public:
    clFuzzPeer()
    {
        iListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int iOn = 1;
        ::setsockopt(iListen, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof(iOn));
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(iListen, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
        socklen_t sizeAddr = sizeof(addr);
        ::getsockname(iListen, reinterpret_cast<sockaddr *>(&addr), &sizeAddr);
        usPort = ntohs(addr.sin_port);
        ::listen(iListen, 64);
        threadAccept = std::thread([this] { AcceptLoop(); });
        threadAccept.detach();
    }

    uint16_t Port() const { return usPort; }

    void SetScript(std::vector<std::string> vScriptP)
    {
        std::lock_guard<std::mutex> lock(mutexScript);
        vScript = std::move(vScriptP);
        uConnection = 0;
    }

private:
    struct stConnection
    {
        int iFd;
        std::string strAnswer;
        size_t sizeSent;
        bool bShut;
    };

    // One thread serves every connection with poll: the code under test may
    // hold one connection open while it makes the next, and a thread per
    // connection would cost more than the exchange itself.
    void AcceptLoop()
    {
        std::vector<stConnection> vConnections;
        std::vector<pollfd> vPoll;
        char acDrain[4096];
        for (;;)
        {
            vPoll.assign(1, pollfd {iListen, POLLIN, 0});
            for (const stConnection &C : vConnections)
                vPoll.push_back(pollfd {C.iFd, static_cast<short>(POLLIN | (C.bShut ? 0 : POLLOUT)), 0});
            if (::poll(vPoll.data(), vPoll.size(), 1000) < 0)
                continue;
            for (size_t i = vConnections.size(); i-- > 0;)
            {
                stConnection &C = vConnections[i];
                const short sEvents = vPoll[i + 1].revents;
                bool bClose = false;
                if (!C.bShut && (sEvents & POLLOUT))
                {
                    const ssize_t iSent = ::send(C.iFd, C.strAnswer.data() + C.sizeSent, C.strAnswer.size() - C.sizeSent,
                        MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (iSent > 0)
                        C.sizeSent += static_cast<size_t>(iSent);
                    else if (iSent < 0 && errno != EAGAIN && errno != EINTR)
                        C.sizeSent = C.strAnswer.size();
                }
                if (!C.bShut && C.sizeSent >= C.strAnswer.size())
                {
                    ::shutdown(C.iFd, SHUT_WR);
                    C.bShut = true;
                }
                // Read to the end: closing with unread bytes would reset the
                // connection and cut the answer short on the other side.
                if (sEvents & (POLLIN | POLLHUP | POLLERR))
                {
                    const ssize_t iGot = ::recv(C.iFd, acDrain, sizeof(acDrain), MSG_DONTWAIT);
                    if (iGot == 0 || (iGot < 0 && errno != EAGAIN && errno != EINTR))
                        bClose = true;
                }
                if (bClose)
                {
                    ::close(C.iFd);
                    vConnections.erase(vConnections.begin() + static_cast<long>(i));
                }
            }
            if (vPoll[0].revents & POLLIN)
            {
                const int iConn = ::accept4(iListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (iConn < 0)
                    continue;
                std::string strAnswer;
                {
                    std::lock_guard<std::mutex> lock(mutexScript);
                    if (!vScript.empty())
                        strAnswer = vScript[std::min<size_t>(uConnection, vScript.size() - 1)];
                    uConnection++;
                }
                vConnections.push_back(stConnection {iConn, std::move(strAnswer), 0, false});
            }
        }
    }

    int iListen = -1;
    uint16_t usPort = 0;
    std::thread threadAccept;
    std::mutex mutexScript;
    std::vector<std::string> vScript;
    size_t uConnection = 0;
};

}  // namespace vlt_fuzz
