// clSocket: options, local and peer names, connection probe, multicast and
// descriptor duplication.

#include "base/Socket.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace
{

// Callers pass errno as an argument, so its value is taken before building the message can change
// it.
[[noreturn]] void ThrowSys(const char *cpMethod, const char *cpCall, int iErr)
{
    XThrow<clXSocket>("clSocket", cpMethod, cpCall, iErr);
}

// Compares the characters, since GetType gives a C string and == would compare only pointers.
bool IsType(const clSocketAddr &addr, const char *cpType)
{
    return std::strcmp(addr.GetType(), cpType) == 0;
}

// Index of the interface that holds the given IPv6 address; 0 (the system's
// choice) for the unspecified address.
unsigned IPv6IfIndex(const clSocketAddr &iface)
{
    // The cast does not check the family: iface must hold a sockaddr_in6. SetMulticastIf tests for
    // that first, while Membership relies on its caller to pass an interface of the group's kind.
    const auto *pIn6 = reinterpret_cast<const sockaddr_in6 *>(iface.Get());
    if (pIn6 == nullptr || IN6_IS_ADDR_UNSPECIFIED(&pIn6->sin6_addr))
        return 0;
    // A scope id already is an interface index, so it wins and no search is made.
    if (pIn6->sin6_scope_id != 0)
        return pIn6->sin6_scope_id;
    ifaddrs *pList = nullptr;
    if (getifaddrs(&pList) != 0)
        ThrowSys("SetOption", "getifaddrs()", errno);
    // Frees the list on every way out, including the throw at the end.
    std::unique_ptr<ifaddrs, void (*)(ifaddrs *)> list(pList, freeifaddrs);
    for (ifaddrs *p = pList; p != nullptr; p = p->ifa_next)
    {
        // An interface without an address has a null ifa_addr, so the null test must come before
        // the family test.
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET6)
            continue;
        const auto *pCand = reinterpret_cast<const sockaddr_in6 *>(p->ifa_addr);
        if (std::memcmp(&pCand->sin6_addr, &pIn6->sin6_addr, sizeof(in6_addr)) == 0)
        {
            // Index 0 means that the name lookup failed, for instance because the interface has
            // just gone. It would read as "system's choice" to the callers, so the search goes on
            // instead.
            unsigned uIdx = if_nametoindex(p->ifa_name);
            if (uIdx != 0)
                return uIdx;
        }
    }
    XThrow<clXSocket>("clSocket", "SetOption", "no interface holds this IPv6 address");
}

// An int option set for a named method, which leads the message of a failure.
void SetIntOption(clSocket &sock, const char *cpMethod, int level, int option, int32_t iValue)
{
    try
    {
        sock.SetOption(level, option, &iValue, sizeof(iValue));
    }
    catch (const clXSocket &x)
    {
        XRethrow<clXSocket>("clSocket", cpMethod, x);
    }
}

// getsockname and getpeername: the same call shape, the same handling.
using NameCall = int (*)(int, sockaddr *, socklen_t *);

void QueryName(NameCall fnCall, int iSockH, clSocketAddr &address, const char *cpMethod,
               const char *cpCall)
{
    // Goes in as the room in the record, so the call writes no more than address.Size() bytes. The
    // caller must supply an address class that fits the socket's family, or the name is cut short.
    socklen_t sizeAddr = address.Size();
    if (fnCall(iSockH, address.Get(), &sizeAddr) < 0)
        ThrowSys(cpMethod, cpCall, errno);
}

// Into a record large enough for any family, then the fitting address class.
clSocketAddr *QueryNewName(NameCall fnCall, int iSockH, const char *cpMethod, const char *cpCall)
{
    // An array of sockaddr_storage gives 4096 bytes aligned for any address family, which a plain
    // char array would not promise.
    sockaddr_storage saBuf[4096 / sizeof(sockaddr_storage)];
    std::memset(saBuf, 0, sizeof(saBuf));
    socklen_t sizeAddr = sizeof(saBuf);
    if (fnCall(iSockH, reinterpret_cast<sockaddr *>(saBuf), &sizeAddr) < 0)
        ThrowSys(cpMethod, cpCall, errno);
    // sizeAddr now holds the length that the call reported, not the size of the buffer.
    return clSocketAddrDetect::GetAddr(reinterpret_cast<sockaddr *>(saBuf), sizeAddr);
}

}  // namespace

void clSocket::SetOption(int level, int option, const void *value, socklen_t size)
{
    if (setsockopt(iSockH, level, option, value, size) < 0)
        ThrowSys("SetOption", "setsockopt()", errno);
}

void clSocket::GetOption(int level, int option, void *value, socklen_t *size)
{
    // size is read and written: the room in value on entry, the length of the option's value on
    // return.
    if (getsockopt(iSockH, level, option, value, size) < 0)
        ThrowSys("GetOption", "getsockopt()", errno);
}

void clSocket::SetNagle(bool enable)
{
    // The flag is inverted because TCP_NODELAY switches Nagle's algorithm off: enable = true
    // stores 0, enable = false stores 1.
    SetIntOption(*this, "SetNagle", IPPROTO_TCP, TCP_NODELAY, enable ? 0 : 1);
}

void clSocket::SetReUse(bool enable)
{
    // The option is consulted by bind(), so it has to be set before the socket is bound.
    SetIntOption(*this, "SetReUse", SOL_SOCKET, SO_REUSEADDR, enable ? 1 : 0);
}

void clSocket::GetSockName(clSocketAddr &address)
{
    QueryName(getsockname, iSockH, address, "GetSockName", "getsockname()");
}

clSocketAddr *clSocket::GetSockName()
{
    return QueryNewName(getsockname, iSockH, "GetSockName", "getsockname()");
}

void clSocket::GetPeerName(clSocketAddr &address)
{
    QueryName(getpeername, iSockH, address, "GetPeerName", "getpeername()");
}

clSocketAddr *clSocket::GetPeerName()
{
    return QueryNewName(getpeername, iSockH, "GetPeerName", "getpeername()");
}

bool clSocket::IsConnected()
{
    if (iSockH < 0)
        return false;
    int32_t iPending = 0;
    socklen_t sizePending = sizeof(iPending);
    // Reading SO_ERROR also clears it, so a pending error is reported by this call once and cannot
    // be fetched again afterwards.
    GetOption(SOL_SOCKET, SO_ERROR, &iPending, &sizePending);
    if (iPending != 0)
        return false;
    // Nothing to read and no hang-up means that the connection still stands. The zero time-out
    // keeps the probe from blocking.
    if (!WaitRead(0))
        return true;
    char cPeek;
    // Readable can mean data or the end of the stream, and only recv tells them apart: 0 is the
    // peer's orderly close, 1 is waiting data. MSG_PEEK leaves that byte for the next real read.
    ssize_t iRes = recv(iSockH, &cPeek, 1, MSG_PEEK);
    if (iRes < 0)
        XThrow<clXSocket>("clSocket", "Recv", "recv()", errno);
    return iRes > 0;
}

// Join and drop build their request in the same way, so a drop matches an earlier join when it is
// given the same group and interface.
void clSocket::Membership(const clSocketAddr &group, const clSocketAddr *iface, bool bJoin)
{
    if (IsType(group, "ipv4"))
    {
        // scratch stays in scope until SetOption has used the request obtained through it.
        clSocketAddrIPv4 scratch;
        const ip_mreq *pReq = scratch.GetMReq(group, iface);
        SetOption(IPPROTO_IP, bJoin ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, pReq,
                  sizeof(*pReq));
    }
    else if (IsType(group, "ipv6"))
    {
        clSocketAddrIPv6 scratch;
        // Index 0, used when no interface is given, leaves the choice to the system.
        unsigned uIfIndex = (iface != nullptr) ? IPv6IfIndex(*iface) : 0;
        const ipv6_mreq *pReq = scratch.GetMReq(group, uIfIndex);
        SetOption(IPPROTO_IPV6, bJoin ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, pReq, sizeof(*pReq));
    }
    // Other kinds have no multicast: nothing to do.
}

void clSocket::AddMembership(const clSocketAddr &group, const clSocketAddr *iface)
{
    Membership(group, iface, true);
}

void clSocket::DropMembership(const clSocketAddr &group, const clSocketAddr *iface)
{
    Membership(group, iface, false);
}

void clSocket::SetMulticastIf(const clSocketAddr &iface)
{
    if (IsType(iface, "ipv4"))
    {
        // IPv4 names the outgoing interface by its address, whereas IPv6 below takes an index.
        // Other address kinds are ignored without an error.
        in_addr inIf = reinterpret_cast<const sockaddr_in *>(iface.Get())->sin_addr;
        SetOption(IPPROTO_IP, IP_MULTICAST_IF, &inIf, sizeof(inIf));
    }
    else if (IsType(iface, "ipv6"))
    {
        unsigned uIfIndex = IPv6IfIndex(iface);
        SetOption(IPPROTO_IPV6, IPV6_MULTICAST_IF, &uIfIndex, sizeof(uIfIndex));
    }
}

void clSocket::SetMulticastTTL(const clSocketAddr &address, unsigned char ttl)
{
    if (IsType(address, "ipv4"))
    {
        SetOption(IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
    }
    else if (IsType(address, "ipv6"))
    {
        // IPV6_MULTICAST_HOPS takes an int, so the byte is widened first. The value therefore
        // stays within 0..255 and can never be -1, which would select the system default.
        int32_t iHops = ttl;
        SetOption(IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &iHops, sizeof(iHops));
    }
}

void clSocket::SetMulticastLoop(const clSocketAddr &address, bool enable)
{
    int32_t iLoop = enable ? 1 : 0;
    if (IsType(address, "ipv4"))
        SetOption(IPPROTO_IP, IP_MULTICAST_LOOP, &iLoop, sizeof(iLoop));
    else if (IsType(address, "ipv6"))
        SetOption(IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &iLoop, sizeof(iLoop));
}

clSocket &clSocket::operator=(const clSocket &other)
{
    // Without this test a self-assignment with bAutoClose set would close the descriptor and then
    // find -1 to duplicate.
    if (this == &other)
        return *this;
    // The previous descriptor would otherwise leak.
    if (bAutoClose && iSockH >= 0)
    {
        close(iSockH);
        iSockH = -1;
    }
    bAutoClose = other.bAutoClose;
    // dup gives this object a descriptor of its own for the same open socket, so each object can
    // close its own while options and unread data remain common to both. If dup fails, the object
    // holds -1 and nothing is thrown.
    iSockH = (other.iSockH >= 0) ? dup(other.iSockH) : -1;
    if (iSockH < 0)
        iSockH = -1;
    return *this;
}
