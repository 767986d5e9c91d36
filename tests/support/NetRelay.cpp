#include "support/NetRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

namespace vlt_test
{

namespace
{

constexpr int POLL_MS = 10;
// What the relay holds of one direction at most, and the buffers of its own
// sockets: a link holds little, and what the endpoint has not taken waits
// in the player's own buffers, as it would on a cable cut.
constexpr size_t HELD_MAX = 4096;
constexpr int SOCKET_BUFFER = 4096;

// One way of a connection: the bytes read from iFrom not yet written to iTo.
struct stWay
{
    int iFrom;
    int iTo;
    std::vector<char> vecHeld;
};

struct stConnection
{
    stWay aWays[2];
    bool bClosed = false;
};

// Reads what there is room for and writes what is held; false once a side
// has closed or failed.
bool Carry(stWay &Way, short sFromEvents, short sToEvents)
{
    if ((sFromEvents & (POLLIN | POLLHUP | POLLERR)) != 0 && Way.vecHeld.size() < HELD_MAX)
    {
        char acBuf[HELD_MAX];
        const ssize_t iGot = recv(Way.iFrom, acBuf, HELD_MAX - Way.vecHeld.size(), MSG_DONTWAIT);
        if (iGot == 0 || (iGot < 0 && errno != EAGAIN && errno != EINTR))
            return false;
        if (iGot > 0)
            Way.vecHeld.insert(Way.vecHeld.end(), acBuf, acBuf + iGot);
    }
    if (!Way.vecHeld.empty() && (sToEvents & (POLLOUT | POLLERR | POLLHUP)) != 0)
    {
        const ssize_t iSent = send(Way.iTo, Way.vecHeld.data(), Way.vecHeld.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (iSent < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (iSent > 0)
            Way.vecHeld.erase(Way.vecHeld.begin(), Way.vecHeld.begin() + iSent);
    }
    return true;
}

}   // namespace

clNetRelay::clNetRelay()
{
    iListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Accepted connections take it from the listening socket.
    setsockopt(iListenFd, SOL_SOCKET, SO_RCVBUF, &SOCKET_BUFFER, sizeof(SOCKET_BUFFER));
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    if (bind(iListenFd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0 || listen(iListenFd, 8) != 0)
        throw std::runtime_error("test relay: cannot listen on 127.0.0.1");
    socklen_t size = sizeof(sa);
    getsockname(iListenFd, reinterpret_cast<sockaddr *>(&sa), &size);
    usPort = ntohs(sa.sin_port);
    thread = std::thread([this] { Serve(); });
}

clNetRelay::~clNetRelay()
{
    bStop = true;
    if (thread.joinable())
        thread.join();
    close(iListenFd);
}

void clNetRelay::Serve()
{
    std::vector<stConnection> vecConnections;
    while (!bStop)
    {
        // Cut, nothing is read or written, and no side learns of a close.
        const bool bCarry = !bCut;
        std::vector<pollfd> vecPoll {{iListenFd, POLLIN, 0}};
        if (bCarry)
            for (const stConnection &Connection : vecConnections)
                for (const stWay &Way : Connection.aWays)
                {
                    vecPoll.push_back({Way.iFrom, POLLIN, 0});
                    vecPoll.push_back({Way.iTo, static_cast<short>(Way.vecHeld.empty() ? 0 : POLLOUT), 0});
                }
        // The connections polled: one accepted below waits for the next turn.
        const size_t sizePolled = bCarry ? vecConnections.size() : 0;
        if (poll(vecPoll.data(), vecPoll.size(), POLL_MS) < 0 && errno != EINTR)
            break;
        if ((vecPoll[0].revents & POLLIN) != 0)
        {
            const int iPlayerFd = accept4(iListenFd, nullptr, nullptr, SOCK_CLOEXEC);
            const int iEndpointFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            setsockopt(iEndpointFd, SOL_SOCKET, SO_SNDBUF, &SOCKET_BUFFER, sizeof(SOCKET_BUFFER));
            sockaddr_in sa {};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(usTargetPort.load());
            inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
            if (iPlayerFd >= 0 && connect(iEndpointFd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0)
            {
                stConnection Connection;
                Connection.aWays[0].iFrom = Connection.aWays[1].iTo = iPlayerFd;
                Connection.aWays[0].iTo = Connection.aWays[1].iFrom = iEndpointFd;
                vecConnections.push_back(std::move(Connection));
            }
            else
            {
                // The endpoint is not there: the player learns it as a
                // connection closed at once.
                if (iPlayerFd >= 0)
                    close(iPlayerFd);
                close(iEndpointFd);
            }
        }
        size_t sizeAt = 1;
        for (size_t i = 0; i < sizePolled; i++)
        {
            stConnection &Connection = vecConnections[i];
            for (stWay &Way : Connection.aWays)
            {
                const short sFrom = vecPoll[sizeAt].revents;
                const short sTo = vecPoll[sizeAt + 1].revents;
                sizeAt += 2;
                if (!Connection.bClosed && !Carry(Way, sFrom, sTo))
                    Connection.bClosed = true;
            }
        }
        // A side that closed closes the other; what was held for it is lost,
        // as it would be on a link.
        for (auto it = vecConnections.begin(); it != vecConnections.end();)
        {
            if (!it->bClosed)
            {
                ++it;
                continue;
            }
            close(it->aWays[0].iFrom);
            close(it->aWays[0].iTo);
            it = vecConnections.erase(it);
        }
    }
    for (const stConnection &Connection : vecConnections)
    {
        close(Connection.aWays[0].iFrom);
        close(Connection.aWays[0].iTo);
    }
}

}   // namespace vlt_test
