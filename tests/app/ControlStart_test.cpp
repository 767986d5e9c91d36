// The control port of a player that is starting: a client that comes the
// moment the port accepts is answered, and a port another program holds is
// told.
#include <chrono>
#include <string>
#include <thread>

#include <QHostAddress>
#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "PlayerControl.h"
#include "PlayerProcess.h"

using namespace std::chrono_literals;
using vlt_test::clPlayerProcess;

namespace
{

// Connects the moment the port accepts, sends the request at once and reads
// the first document back, or up to the close; empty when nothing came.
std::string AskAtOnce(clPlayerProcess &Player, quint16 uPort, const std::string &strRequest)
{
    int iFd = -1;
    const auto tConnectEnd = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < tConnectEnd && Player.Running())
    {
        iFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in Addr{};
        Addr.sin_family = AF_INET;
        Addr.sin_port = htons(uPort);
        Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(iFd, reinterpret_cast<sockaddr *>(&Addr), sizeof(Addr)) == 0)
            break;
        ::close(iFd);
        iFd = -1;
        std::this_thread::sleep_for(2ms);
    }
    std::string strReceived;
    if (iFd < 0)
        return strReceived;
    ::send(iFd, strRequest.data(), strRequest.size(), MSG_NOSIGNAL);
    const auto tEnd = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < tEnd && strReceived.find('\n') == std::string::npos)
    {
        pollfd Poll{iFd, POLLIN, 0};
        if (::poll(&Poll, 1, 100) <= 0)
            continue;
        char acChunk[4096];
        const ssize_t sRead = ::recv(iFd, acChunk, sizeof(acChunk), 0);
        if (sRead <= 0)
            break;
        strReceived.append(acChunk, static_cast<size_t>(sRead));
    }
    ::close(iFd);
    return strReceived;
}

}  // namespace

// The engine is made after the port listens: the request that comes in
// between is answered, busy or with the state, never left with a close.
TEST(ControlStart, RequestAsThePortOpensIsAnswered)
{
    const std::string strBusy = "<State result=\"Error\">The player is busy setting up its audio output; try again "
                                "in a moment</State>\n";
    for (int iStart = 0; iStart < 3; ++iStart)
    {
        SCOPED_TRACE(iStart);
        const quint16 uPort = ControlPort();
        ASSERT_NE(uPort, 0);
        clPlayerProcess Player;
        Player.Start({});
        const std::string strReply =
            AskAtOnce(Player, uPort, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><State/>\n");
        const bool bAnswered = strReply.find(strBusy) != std::string::npos ||
                               strReply.find("<State state=\"") != std::string::npos;
        EXPECT_TRUE(bAnswered) << "reply: " << strReply << "\n" << Player.Errors();
        EXPECT_TRUE(Player.Terminate());
    }
}

// Another program on 127.0.0.1: the player serves on ::1 and says which
// address it could not take, where "localhost" would lead a client astray.
TEST(ControlStart, PortTakenOnOneAddressIsTold)
{
    QTcpServer ProbeIPv6;
    if (!ProbeIPv6.listen(QHostAddress::LocalHostIPv6, 0))
        GTEST_SKIP() << "this host has no IPv6 loopback";
    ProbeIPv6.close();
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    QTcpServer Other;
    ASSERT_TRUE(Other.listen(QHostAddress::LocalHost, uPort));
    clPlayerProcess Player;
    Player.Start({});
    const std::string strTold = "Remote control is limited: port " + std::to_string(uPort) +
                                " on 127.0.0.1 is taken by another program, so the player listens on ::1 alone.";
    EXPECT_TRUE(Player.WaitFor([&] { return Player.Errors().find(strTold) != std::string::npos; }, 30s))
        << Player.Errors();
    EXPECT_TRUE(Player.Terminate());
}
