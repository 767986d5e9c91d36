#include "base/Socket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace
{

// One thread is enough for both ends because the kernel completes the handshake from the listen
// queue, before Accept runs. Port 0 lets the system choose a port, so GetSockName has to follow
// Bind, and Connect has to follow both.
struct ConnectedPair
{
    clSocket listener;
    clSocketAddrIPv4 addr;
    clSocket client;
    clSocket peer;
    ConnectedPair()
    {
        listener.Create(AF_INET, SOCK_STREAM, 0);
        listener.Bind(clSocketAddrIPv4("127.0.0.1", 0));
        listener.Listen(4);
        listener.GetSockName(addr);
        client.Create(AF_INET, SOCK_STREAM, 0);
        EXPECT_TRUE(client.Connect(addr, 2000));
        // Accept returns a bare descriptor, and storing it in iSockH makes peer the owner that
        // closes it. The null says that the client's address is not wanted.
        peer.iSockH = listener.Accept(static_cast<clSocketAddr **>(nullptr), 2000);
    }
};

int IntOption(clSocket &sock, int iLevel, int iOption)
{
    // If the call wrote nothing, -1 would remain, which matches none of the exact values the tests
    // expect.
    int iValue = -1;
    socklen_t sizeValue = sizeof(iValue);
    sock.GetOption(iLevel, iOption, &iValue, &sizeValue);
    return iValue;
}

}  // namespace

TEST(SocketOptions, NagleReUseAndGeneralOptions)
{
    ConnectedPair pair;
    // The two switches have opposite senses: turning Nagle off means TCP_NODELAY is 1.
    pair.client.SetNagle(false);
    EXPECT_EQ(IntOption(pair.client, IPPROTO_TCP, TCP_NODELAY), 1);
    pair.client.SetNagle(true);
    EXPECT_EQ(IntOption(pair.client, IPPROTO_TCP, TCP_NODELAY), 0);
    pair.client.SetReUse(true);
    // Compared with "not 0" because a system may report an enabled socket flag as some other
    // non-zero number than 1.
    EXPECT_NE(IntOption(pair.client, SOL_SOCKET, SO_REUSEADDR), 0);
    pair.client.SetReUse(false);
    EXPECT_EQ(IntOption(pair.client, SOL_SOCKET, SO_REUSEADDR), 0);
    int32_t iTos = 16;
    pair.client.SetOption(IPPROTO_IP, IP_TOS, &iTos, sizeof(iTos));
    EXPECT_EQ(IntOption(pair.client, IPPROTO_IP, IP_TOS), 16);

    clSocket closed;
    try
    {
        closed.SetNagle(false);
        // Reached only if nothing was thrown. FAIL returns from the test function, so the rest of
        // the test is then not run.
        FAIL();
    }
    catch (const clXSocket &x)
    {
        EXPECT_EQ(std::string(x.what()), std::string("clSocket::SetNagle(): clSocket::SetOption(): setsockopt(): ") +
                                             std::strerror(EBADF));
        // The error number does not travel with a wrapped exception: the text still carries the
        // system's message, but GetErrno is 0. The direct GetOption failure further down does
        // report EBADF.
        EXPECT_EQ(x.GetErrno(), 0);
    }
    try
    {
        closed.SetReUse(true);
        FAIL();
    }
    catch (const clXSocket &x)
    {
        EXPECT_EQ(std::string(x.what()), std::string("clSocket::SetReUse(): clSocket::SetOption(): setsockopt(): ") +
                                             std::strerror(EBADF));
    }
    int iValue;
    socklen_t sizeValue = sizeof(iValue);
    try
    {
        closed.GetOption(SOL_SOCKET, SO_ERROR, &iValue, &sizeValue);
        FAIL();
    }
    catch (const clXSocket &x)
    {
        EXPECT_EQ(std::string(x.what()), std::string("clSocket::GetOption(): getsockopt(): ") + std::strerror(EBADF));
        EXPECT_EQ(x.GetErrno(), EBADF);
    }
}

TEST(SocketOptions, NameQueries)
{
    ConnectedPair pair;
    // This form of GetSockName returns a new address object that the caller must delete, hence the
    // unique_ptr.
    std::unique_ptr<clSocketAddr> local(pair.listener.GetSockName());
    EXPECT_STREQ(local->GetType(), "ipv4");
    EXPECT_STREQ(local->AsStringP().c_str(), pair.addr.AsStringP().c_str());

    std::unique_ptr<clSocketAddr> peerOfClient(pair.client.GetPeerName());
    EXPECT_STREQ(peerOfClient->AsStringP().c_str(), pair.addr.AsStringP().c_str());
    clSocketAddrIPv4 clientLocal;
    pair.client.GetSockName(clientLocal);
    clSocketAddrIPv4 seenByPeer;
    pair.peer.GetPeerName(seenByPeer);
    // The client's own port and the port its peer sees name the same end of one connection, so
    // they must agree.
    EXPECT_EQ(clientLocal.GetPort(), seenByPeer.GetPort());

    clSocket unconnected;
    unconnected.Create(AF_INET, SOCK_STREAM, 0);
    try
    {
        // The delete only matters if the call unexpectedly returns an address, which would
        // otherwise leak before FAIL.
        delete unconnected.GetPeerName();
        FAIL();
    }
    catch (const clXSocket &x)
    {
        EXPECT_EQ(std::string(x.what()), std::string("clSocket::GetPeerName(): getpeername(): ") + std::strerror(ENOTCONN));
    }
    clSocket closed;
    try
    {
        delete closed.GetSockName();
        FAIL();
    }
    catch (const clXSocket &x)
    {
        EXPECT_EQ(std::string(x.what()), std::string("clSocket::GetSockName(): getsockname(): ") + std::strerror(EBADF));
    }

    // Local sockets report their address with its used length.
    clSocket unixPair;
    // One end stays in unixPair, the other comes back as a bare descriptor that the test has to
    // close itself.
    int iOther = unixPair.CreatePair(SOCK_STREAM);
    std::unique_ptr<clSocketAddr> unixName(unixPair.GetSockName());
    EXPECT_STREQ(unixName->GetType(), "local");
    // A socket from a socket pair is bound to no path, so the address has a type but an empty
    // text.
    EXPECT_TRUE(unixName->AsString().IsEmpty());
    close(iOther);
}

TEST(SocketOptions, IsConnectedFollowsThePeer)
{
    clSocket none;
    EXPECT_FALSE(none.IsConnected());

    ConnectedPair pair;
    EXPECT_TRUE(pair.client.IsConnected());
    pair.peer.Send("z", 1, 0);
    ASSERT_TRUE(pair.client.WaitRead(2000));
    EXPECT_TRUE(pair.client.IsConnected());
    char c = 0;
    EXPECT_EQ(pair.client.Recv(&c, 1, 0), 1);  // the peeked byte is still there
    EXPECT_EQ(c, 'z');
    pair.peer.Close();
    // End of stream counts as readable. Waiting for it makes sure the close has arrived before
    // IsConnected is asked.
    ASSERT_TRUE(pair.client.WaitRead(2000));
    EXPECT_FALSE(pair.client.IsConnected());
}

TEST(SocketOptions, MulticastOperationsIgnoreOtherKinds)
{
    // No descriptor at all: any system call would fail with EBADF.
    clSocket closed;
    clSocketAddrLocal local;
    local.Set("/tmp/x");
    clSocketAddr null;
    for (const clSocketAddr *pAddr : {static_cast<const clSocketAddr *>(&local), static_cast<const clSocketAddr *>(&null)})
    {
        EXPECT_NO_THROW(closed.AddMembership(*pAddr, nullptr));
        EXPECT_NO_THROW(closed.DropMembership(*pAddr, nullptr));
        EXPECT_NO_THROW(closed.SetMulticastIf(*pAddr));
        EXPECT_NO_THROW(closed.SetMulticastTTL(*pAddr, 3));
        EXPECT_NO_THROW(closed.SetMulticastLoop(*pAddr, true));
    }
    // The counterpart to the loop: an IPv4 group does reach setsockopt and fails, so the silence
    // above comes from the kind of address and not from swallowed errors.
    clSocketAddrIPv4 group("239.255.77.2", 0);
    try
    {
        closed.AddMembership(group, nullptr);
        FAIL();
    }
    catch (const clXSocket &x)
    {
        // AddMembership puts no name of its own in front, so the text starts at SetOption.
        EXPECT_EQ(std::string(x.what()), std::string("clSocket::SetOption(): setsockopt(): ") + std::strerror(EBADF));
    }
}

TEST(SocketOptions, MulticastTtlAndLoop)
{
    clSocket v4;
    v4.Create(AF_INET, SOCK_DGRAM, 0);
    // The address passed in selects the protocol level: any4 leads to the IPPROTO_IP options, any6
    // below to the IPPROTO_IPV6 ones.
    clSocketAddrIPv4 any4(nullptr, 0);
    v4.SetMulticastTTL(any4, 7);
    unsigned char ucTtl = 0;
    socklen_t sizeTtl = sizeof(ucTtl);
    v4.GetOption(IPPROTO_IP, IP_MULTICAST_TTL, &ucTtl, &sizeTtl);
    EXPECT_EQ(ucTtl, 7);
    v4.SetMulticastLoop(any4, false);
    EXPECT_EQ(IntOption(v4, IPPROTO_IP, IP_MULTICAST_LOOP), 0);
    v4.SetMulticastLoop(any4, true);
    EXPECT_EQ(IntOption(v4, IPPROTO_IP, IP_MULTICAST_LOOP), 1);

    clSocket v6;
    try
    {
        v6.Create(AF_INET6, SOCK_DGRAM, 0);
    }
    catch (const clXSocket &)
    {
        // The skip comes after the IPv4 checks, so those have run even on a machine without IPv6.
        GTEST_SKIP() << "no IPv6";
    }
    clSocketAddrIPv6 any6(nullptr, 0);
    v6.SetMulticastTTL(any6, 9);
    EXPECT_EQ(IntOption(v6, IPPROTO_IPV6, IPV6_MULTICAST_HOPS), 9);
    v6.SetMulticastLoop(any6, false);
    EXPECT_EQ(IntOption(v6, IPPROTO_IPV6, IPV6_MULTICAST_LOOP), 0);
    // The loopback interface is found by its address.
    EXPECT_NO_THROW(v6.SetMulticastIf(clSocketAddrIPv6("::1", 0)));
}

TEST(SocketOptions, MulticastRoundTripOnLoopback)
{
    // Kept on the loopback interface with a time to live of 0: nothing
    // leaves the machine.
    clSocketAddrIPv4 group("239.255.77.1", 0);
    clSocketAddrIPv4 lo("127.0.0.1", 0);

    clSocket rx;
    rx.Create(AF_INET, SOCK_DGRAM, 0);
    rx.SetReUse(true);
    rx.Bind(clSocketAddrIPv4(nullptr, 0));
    clSocketAddrIPv4 rxAddr;
    rx.GetSockName(rxAddr);
    try
    {
        rx.AddMembership(group, &lo);
    }
    catch (const clXSocket &x)
    {
        GTEST_SKIP() << "cannot join on loopback: " << x.what();
    }

    clSocket tx;
    tx.Create(AF_INET, SOCK_DGRAM, 0);
    tx.SetMulticastIf(lo);
    tx.SetMulticastTTL(group, 0);
    tx.SetMulticastLoop(group, true);
    clSocketAddrIPv4 dest("239.255.77.1", rxAddr.GetPort());
    const char cpMsg[] = "hello group";
    // sizeof counts the terminating 0, so 12 bytes travel for 11 characters and the received
    // buffer is a complete C string.
    EXPECT_EQ(tx.SendTo(cpMsg, sizeof(cpMsg), 0, dest.Get(), dest.Size()), static_cast<ssize_t>(sizeof(cpMsg)));
    ASSERT_TRUE(rx.WaitRead(2000));
    char ca[64] = {};
    clSocketAddrIPv4 from;
    // RecvFrom reads this as the room available and overwrites it with the length used, so it must
    // be set beforehand.
    socklen_t sizeFrom = from.Size();
    EXPECT_EQ(rx.RecvFrom(ca, sizeof(ca), 0, from.Get(), &sizeFrom), static_cast<ssize_t>(sizeof(cpMsg)));
    EXPECT_STREQ(ca, cpMsg);
    EXPECT_STREQ(from.AsString().c_str(), "127.0.0.1");

    rx.DropMembership(group, &lo);
    // Leaving twice is refused by the system.
    EXPECT_THROW(rx.DropMembership(group, &lo), clXSocket);
}

TEST(SocketOptions, AssignmentDuplicatesTheDescriptor)
{
    clSocket empty;
    clSocket target;
    target = empty;
    EXPECT_EQ(target.iSockH, -1);

    ConnectedPair pair;
    clSocket copy;
    copy.Create(AF_INET, SOCK_STREAM, 0);
    int iPrevious = copy.iSockH;
    copy = pair.client;
    EXPECT_GE(copy.iSockH, 0);
    EXPECT_NE(copy.iSockH, pair.client.iSockH);
    // The new descriptor may get the number just freed. Then fcntl would look at the new socket,
    // so the check runs only when the numbers differ.
    if (copy.iSockH != iPrevious)
    {
        EXPECT_EQ(fcntl(iPrevious, F_GETFD), -1);  // not leaked
    }
    copy.Send("d", 1, 0);
    char c = 0;
    EXPECT_EQ(pair.peer.Recv(&c, 1, 0), 1);
    EXPECT_EQ(c, 'd');
    // Closing one duplicate does not end the connection; that happens when the last descriptor of
    // the socket is closed.
    pair.client.Close();
    EXPECT_TRUE(copy.IsConnected());  // its own descriptor to the same socket
}
