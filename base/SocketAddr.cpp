/*
 * Stores local, IPv4 and IPv6 addresses as the system's own records and builds them from raw
 * records, host names or "host:service" text. The IPv4 and IPv6 classes resolve names for their
 * own family, while the detecting functions take the first result of either family and choose the
 * class from it. Each route ends in a raw Set, which checks the size and copies the record, so
 * resolver lists can be freed straight afterwards. Resolver failures become one exception type
 * that carries the resolver's code. The lookup with a time limit shares its state with a detached
 * thread, and whichever side lets go last frees it.
 */
#include "base/SocketAddr.h"

#include <netdb.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace
{

// A resolver failure: the error number is the resolver's code and the text
// its own description (gai_strerror), not the errno text.
class clXSocketAddrResolver final : public clXSocketAddr
{
public:
    clXSocketAddrResolver(const std::string &strMessage, int iCode) : clXSocketAddr(strMessage)
    {
        // Replaces whatever number the base constructor stored, so a handler finds an EAI_ code
        // here and must not read it as an errno value.
        iErrno = iCode;
    }
};

[[noreturn]] void ThrowResolver(const char *cpClass, const char *cpMethod, const char *cpCall,
                                int iCode)
{
    // EAI_SYSTEM leaves the real reason in errno.
    int iErr = errno;
    std::string strText = (iCode == EAI_SYSTEM) ? SystemErrorText(iErr) : gai_strerror(iCode);
    // The number stays iCode even for EAI_SYSTEM, where just the text is taken from errno.
    throw clXSocketAddrResolver(XMessage(cpClass, cpMethod, cpCall) + ": " + strText, iCode);
}

// Releases a getaddrinfo result list on every path.
struct AddrInfoDeleter
{
    void operator()(addrinfo *p) const { freeaddrinfo(p); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// getaddrinfo for one family with no flags; throws with the class's text.
AddrInfoPtr Resolve(const char *cpClass, const char *cpHost, int iFamily)
{
    addrinfo hints;
    // Zeroed flags, socket type and protocol mean "no restriction"; stack garbage in them would
    // make the resolver refuse the call or filter its results.
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = iFamily;
    addrinfo *pList = nullptr;
    int iRes = getaddrinfo(cpHost, nullptr, &hints, &pList);
    if (iRes != 0)
        ThrowResolver(cpClass, "Set", "getaddrinfo()", iRes);
    // Takes ownership before the checks below, so the list is freed even when they throw.
    AddrInfoPtr list(pList);
    if (list == nullptr || list->ai_addr == nullptr)
        ThrowResolver(cpClass, "Set", "getaddrinfo()", EAI_NONAME);
    return list;
}

clString NameInfo(const char *cpClass, const char *cpMethod, const sockaddr *sa, socklen_t size,
                  size_t sizeHost, int iFlags)
{
    char cpHost[1025];
    // The size told to getnameinfo must not exceed the buffer, whatever a caller asks for; a
    // smaller request is passed on as it is.
    if (sizeHost > sizeof(cpHost))
        sizeHost = sizeof(cpHost);
    // No service buffer is given, so the port is not looked up here; the methods that print one
    // add it through WithPort.
    int iRes = getnameinfo(sa, size, cpHost, static_cast<socklen_t>(sizeHost), nullptr, 0, iFlags);
    if (iRes != 0)
        ThrowResolver(cpClass, cpMethod, "getnameinfo()", iRes);
    return clString(cpHost);
}

clString WithPort(const clString &strHost, unsigned short usPort)
{
    // The port is printed first, then the address: the order of the virtual
    // calls matters only for side effects, which there are none of.
    clString strPort(static_cast<unsigned int>(usPort));
    return strHost + ":" + strPort;
}

void CheckRaw(const char *cpClass, const sockaddr *spNewAddr, unsigned size, unsigned sizeWanted)
{
    // The null test comes before the size test: GetAddr relies on this order to get the
    // null-pointer message when it passes a null address with a fitting size.
    if (spNewAddr == nullptr)
        XThrow<clXSocketAddr>(cpClass, "Set", "spNewAddr == NULL");
    // The callers copy a whole record after this, so only the exact size will do. On Linux that is
    // 16 bytes for IPv4 and 28 for IPv6.
    if (size != sizeWanted)
        XThrow<clXSocketAddr>(cpClass, "Set", "size mismatch");
}

}  // namespace

// ---------------------------------------------------------------------------
// clSocketAddrLocal

sockaddr *clSocketAddrLocal::Get() const
{
    return reinterpret_cast<sockaddr *>(const_cast<sockaddr_un *>(&saAddr));
}

void clSocketAddrLocal::Set(sockaddr *spNewAddr, unsigned size)
{
    if (spNewAddr == nullptr)
        XThrow<clXSocketAddr>("clSocketAddrLocal", "Set", "spNewAddr == NULL");
    // On Linux the path starts at byte 2 and the record has 110 bytes, so 2 (an unnamed socket,
    // family only) and 110 pass while 1 and 111 are refused.
    if (size < offsetof(sockaddr_un, sun_path) || size > sizeof(sockaddr_un))
        XThrow<clXSocketAddr>("clSocketAddrLocal", "Set", "size mismatch");
    // The new record is built aside and assigned last, so a shorter address leaves no tail of the
    // old path, and spNewAddr may even point into this object's own record.
    sockaddr_un saNew;
    std::memset(&saNew, 0, sizeof(saNew));
    std::memcpy(&saNew, spNewAddr, size);
    saAddr = saNew;
}

clString clSocketAddrLocal::AsString() const
{
    // The path field need not hold a NUL when the record came from the
    // system at full length.
    size_t sizePath = strnlen(saAddr.sun_path, sizeof(saAddr.sun_path));
    // The explicit length keeps the string from running past the field. A path that begins with
    // NUL, as for an unnamed socket, gives an empty string.
    return clString(std::string(saAddr.sun_path, sizePath));
}

clSocketAddrLocal &clSocketAddrLocal::operator=(const clSocketAddrLocal &src)
{
    saAddr = src.saAddr;
    return *this;
}

void clSocketAddrLocal::Set(const char *cpPath)
{
    saAddr.sun_family = AF_UNIX;
    if (cpPath == nullptr)
        cpPath = "";
    // strncpy fills the rest of the field with NULs, which wipes a longer earlier path, but writes
    // no NUL when the text is too long; the next line supplies it. With Linux's 108-byte field,
    // 107 characters fit.
    std::strncpy(saAddr.sun_path, cpPath, sizeof(saAddr.sun_path) - 1);
    saAddr.sun_path[sizeof(saAddr.sun_path) - 1] = '\0';
}

void clSocketAddrLocal::Clear()
{
    std::memset(&saAddr, 0, sizeof(saAddr));
}

// ---------------------------------------------------------------------------
// clSocketAddrIPv4

clSocketAddrIPv4::clSocketAddrIPv4(const char *cpHost, unsigned short usPort)
{
    // Set writes the family, port and address only, so the padding of the record would stay
    // undefined without this.
    Clear();
    Set(cpHost, usPort);
}

clSocketAddrIPv4::clSocketAddrIPv4(const clSocketAddrIPv4 &src)
    : clSocketAddr(src), saAddr(src.saAddr)
{
}

sockaddr *clSocketAddrIPv4::Get() const
{
    return reinterpret_cast<sockaddr *>(const_cast<sockaddr_in *>(&saAddr));
}

void clSocketAddrIPv4::Set(sockaddr *spNewAddr, unsigned size)
{
    CheckRaw("clSocketAddrIPv4", spNewAddr, size, Size());
    std::memcpy(&saAddr, spNewAddr, sizeof(saAddr));
}

clString clSocketAddrIPv4::AsString() const
{
    return NameInfo("clSocketAddrIPv4", "AsString", Get(), Size(), 16, NI_NUMERICHOST);
}

clString clSocketAddrIPv4::AsStringP() const
{
    unsigned short usPort = GetPort();
    return WithPort(AsString(), usPort);
}

clString clSocketAddrIPv4::AsHostName() const
{
    // May ask a name server and so block for a while. With no flags set, an address that has no
    // name comes back in numeric form instead of failing.
    return NameInfo("clSocketAddrIPv4", "AsHostName", Get(), Size(), 1025, 0);
}

clString clSocketAddrIPv4::AsHostNameP() const
{
    unsigned short usPort = GetPort();
    return WithPort(AsHostName(), usPort);
}

unsigned short clSocketAddrIPv4::GetPort() const
{
    // The record keeps the port in network byte order: port 80 is stored as the bytes 0 and 80,
    // and ntohs turns it back into 80 on any host.
    return ntohs(saAddr.sin_port);
}

clSocketAddrIPv4 &clSocketAddrIPv4::operator=(const clSocketAddrIPv4 &src)
{
    // Copies the address alone; the membership request is scratch space that GetMReq fills anew.
    saAddr = src.saAddr;
    return *this;
}

void clSocketAddrIPv4::Set(const char *cpHost, unsigned short usPort)
{
    saAddr.sin_family = AF_INET;
    saAddr.sin_port = htons(usPort);
    if (cpHost == nullptr)
    {
        saAddr.sin_addr.s_addr = htonl(INADDR_ANY);
        return;
    }
    AddrInfoPtr list = Resolve("clSocketAddrIPv4", cpHost, AF_INET);
    // Uses the first result. pIn points into the list, so the address must be copied before list
    // goes out of scope. The port was set above, as the lookup was made without a service.
    const auto *pIn = reinterpret_cast<const sockaddr_in *>(list->ai_addr);
    saAddr.sin_addr = pIn->sin_addr;
}

void clSocketAddrIPv4::Clear()
{
    std::memset(&saAddr, 0, sizeof(saAddr));
}

// The result points at this object's own member: it lives as long as the object, and the next call
// overwrites it. Both arguments must be IPv4 addresses, since their records are read as
// sockaddr_in without a look at the family.
const ip_mreq *clSocketAddrIPv4::GetMReq(const clSocketAddr &group, const clSocketAddr *iface)
{
    std::memset(&mreq, 0, sizeof(mreq));
    if (group.Get() != nullptr)
        mreq.imr_multiaddr = reinterpret_cast<const sockaddr_in *>(group.Get())->sin_addr;
    if (iface != nullptr && iface->Get() != nullptr)
        mreq.imr_interface = reinterpret_cast<const sockaddr_in *>(iface->Get())->sin_addr;
    else
        mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    return &mreq;
}

// ---------------------------------------------------------------------------
// clSocketAddrIPv6

clSocketAddrIPv6::clSocketAddrIPv6(const char *cpHost, unsigned short usPort)
{
    // As in the IPv4 class, the fields that Set does not touch, here flow information and scope,
    // must start as zero.
    Clear();
    Set(cpHost, usPort);
}

clSocketAddrIPv6::clSocketAddrIPv6(const clSocketAddrIPv6 &src)
    : clSocketAddr(src), saAddr(src.saAddr)
{
}

sockaddr *clSocketAddrIPv6::Get() const
{
    return reinterpret_cast<sockaddr *>(const_cast<sockaddr_in6 *>(&saAddr));
}

void clSocketAddrIPv6::Set(sockaddr *spNewAddr, unsigned size)
{
    CheckRaw("clSocketAddrIPv6", spNewAddr, size, Size());
    std::memcpy(&saAddr, spNewAddr, sizeof(saAddr));
}

clString clSocketAddrIPv6::AsString() const
{
    return NameInfo("clSocketAddrIPv6", "AsString", Get(), Size(), 46, NI_NUMERICHOST);
}

clString clSocketAddrIPv6::AsStringP() const
{
    unsigned short usPort = GetPort();
    return WithPort(AsString(), usPort);
}

clString clSocketAddrIPv6::AsHostName() const
{
    return NameInfo("clSocketAddrIPv6", "AsHostName", Get(), Size(), 1025, 0);
}

clString clSocketAddrIPv6::AsHostNameP() const
{
    unsigned short usPort = GetPort();
    return WithPort(AsHostName(), usPort);
}

unsigned short clSocketAddrIPv6::GetPort() const
{
    return ntohs(saAddr.sin6_port);
}

clSocketAddrIPv6 &clSocketAddrIPv6::operator=(const clSocketAddrIPv6 &src)
{
    saAddr = src.saAddr;
    return *this;
}

void clSocketAddrIPv6::Set(const char *cpHost, unsigned short usPort)
{
    saAddr.sin6_family = AF_INET6;
    saAddr.sin6_port = htons(usPort);
    if (cpHost == nullptr)
    {
        // The IPv6 wildcard, "::"; in6addr_any is already in network order and needs no
        // conversion.
        saAddr.sin6_addr = in6addr_any;
        return;
    }
    AddrInfoPtr list = Resolve("clSocketAddrIPv6", cpHost, AF_INET6);
    const auto *pIn6 = reinterpret_cast<const sockaddr_in6 *>(list->ai_addr);
    // Only the 16 address bytes are taken from the result; a scope the resolver may have found is
    // not copied.
    saAddr.sin6_addr = pIn6->sin6_addr;
}

void clSocketAddrIPv6::Clear()
{
    std::memset(&saAddr, 0, sizeof(saAddr));
}

// Differs from the IPv4 request in naming the interface by index, not by address; index 0 leaves
// the choice to the system. The result is overwritten by the next call here too.
const ipv6_mreq *clSocketAddrIPv6::GetMReq(const clSocketAddr &group, unsigned ifIndex)
{
    std::memset(&mreq, 0, sizeof(mreq));
    if (group.Get() != nullptr)
        mreq.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6 *>(group.Get())->sin6_addr;
    mreq.ipv6mr_interface = ifIndex;
    return &mreq;
}

// ---------------------------------------------------------------------------
// clSocketAddrDetect

clSocketAddr *clSocketAddrDetect::GetAddr(const sockaddr *address, socklen_t size)
{
    // Held by a smart pointer until the end, because Set below may throw and the new object would
    // otherwise leak.
    std::unique_ptr<clSocketAddr> pAddr;
    if (address == nullptr)
    {
        // Nothing to read the family from: the size names the class whose
        // null-pointer message is reported.
        if (size == sizeof(sockaddr_in))
            pAddr = std::make_unique<clSocketAddrIPv4>();
        else if (size == sizeof(sockaddr_in6))
            pAddr = std::make_unique<clSocketAddrIPv6>();
        else if (size == sizeof(sockaddr_un))
            pAddr = std::make_unique<clSocketAddrLocal>();
        else
            XThrow<clXSocketAddr>("clSocketAddrDetect", "GetAddr", "no match");
    }
    else
    {
        // The family field must lie within the given bytes before it may be read.
        if (size < sizeof(sa_family_t))
            XThrow<clXSocketAddr>("clSocketAddrDetect", "GetAddr", "no match");
        switch (address->sa_family)
        {
            case AF_INET:
                pAddr = std::make_unique<clSocketAddrIPv4>();
                break;
            case AF_INET6:
                pAddr = std::make_unique<clSocketAddrIPv6>();
                break;
            case AF_UNIX:
                pAddr = std::make_unique<clSocketAddrLocal>();
                break;
            default:
                XThrow<clXSocketAddr>("clSocketAddrDetect", "GetAddr", "no match");
        }
    }
    // Still checks the size: an AF_INET record given with 20 bytes throws "size mismatch". For a
    // null address this call throws, so that branch never returns an object.
    pAddr->Set(const_cast<sockaddr *>(address), static_cast<unsigned>(size));
    return pAddr.release();
}

clSocketAddr *clSocketAddrDetect::GetAddr(const clString &hostPort)
{
    std::string strHost;
    std::string strService = "0";
    const char *cpText = hostPort.c_str();
    const char *cpColon = std::strchr(cpText, ':');
    // A colon in first place means the host is missing.
    if (cpColon == cpText)
        XThrow<clXSocketAddr>("clSocketAddrDetect", "GetAddr", "syntax error");
    if (cpColon == nullptr)
        strHost = cpText;
    else
    {
        // For "localhost:80" the colon is at index 9, so the host is the first 9 characters and
        // the service is "80".
        strHost.assign(cpText, static_cast<size_t>(cpColon - cpText));
        strService = cpColon + 1;
    }
    return GetAddr(strHost.c_str(), strService.c_str());
}

namespace
{
// One lookup, shared by the thread that runs it and the one that waits.
struct clLookup
{
    // Guards the fields below while both threads may use them.
    std::mutex Mutex;
    std::condition_variable Done;
    // Tells a finished lookup from a spurious wake-up, and lets the waiter see an answer that came
    // before it began to wait.
    bool bDone = false;
    int iResult = 0;
    // errno belongs to one thread, so the worker's value has to be carried over by hand.
    int iErrno = 0;
    addrinfo *pList = nullptr;
    // Runs when the last holder lets go. After a time-out that is the worker, and this frees the
    // answer nobody took.
    ~clLookup()
    {
        if (pList != nullptr)
            freeaddrinfo(pList);
    }
};

addrinfo PassiveHints(int iFlags)
{
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    // The family stays 0 (AF_UNSPEC), so IPv4 and IPv6 results are both allowed. AI_PASSIVE makes
    // a null host give the wildcard address, fit for Bind.
    hints.ai_flags = AI_PASSIVE | iFlags;
    return hints;
}

// Owns the list and frees it on return or throw; the object made here keeps a copy of the first
// record only.
clSocketAddr *AddrOf(AddrInfoPtr list)
{
    if (list == nullptr)
        ThrowResolver("clSocketAddrDetect", "GetAddr", "getaddrinfo()", EAI_NONAME);

    std::unique_ptr<clSocketAddr> pAddr;
    if (list->ai_family == AF_INET)
        pAddr = std::make_unique<clSocketAddrIPv4>();
    else if (list->ai_family == AF_INET6)
        pAddr = std::make_unique<clSocketAddrIPv6>();
    else
        XThrow<clXSocketAddr>("clSocketAddrDetect", "GetAddr",
                              "unknown family " + std::to_string(list->ai_family));
    pAddr->Set(list->ai_addr, static_cast<unsigned>(list->ai_addrlen));
    return pAddr.release();
}
}   // namespace

// Blocks for as long as the resolver takes; the overload with uTimeoutMs puts a limit on that.
clSocketAddr *clSocketAddrDetect::GetAddr(const char *host, const char *service)
{
    const addrinfo hints = PassiveHints(0);
    addrinfo *pList = nullptr;
    int iRes = getaddrinfo(host, service, &hints, &pList);
    if (iRes != 0)
        ThrowResolver("clSocketAddrDetect", "GetAddr", "getaddrinfo()", iRes);
    return AddrOf(AddrInfoPtr(pList));
}

clSocketAddr *clSocketAddrDetect::GetAddr(const char *host, const char *service, unsigned uTimeoutMs)
{
    // An address written out needs no name server.
    {
        // AI_NUMERICHOST makes a real name fail at once without a query. The failure is not
        // reported: the full lookup below decides, and its error is the one the caller sees.
        const addrinfo hints = PassiveHints(AI_NUMERICHOST);
        addrinfo *pList = nullptr;
        if (getaddrinfo(host, service, &hints, &pList) == 0)
            return AddrOf(AddrInfoPtr(pList));
    }
    // Shared, not a local object, because after a time-out the worker still writes its answer here
    // when this call has long returned.
    const auto pLookup = std::make_shared<clLookup>();
    try
    {
        // Both texts are copied into the thread, since the caller's pointers may be gone before a
        // late lookup ends. A null pointer becomes an empty string because std::string cannot be
        // built from null.
        std::thread([pLookup, strHost = std::string(host != nullptr ? host : ""),
                     strService = std::string(service != nullptr ? service : "")] {
            const addrinfo hints = PassiveHints(0);
            addrinfo *pList = nullptr;
            // Runs without the lock. Holding it here would keep the waiter from returning until
            // the lookup ended, whatever the limit.
            const int iResult = getaddrinfo(strHost.c_str(), strService.c_str(), &hints, &pList);
            // Read before locking, which might change errno.
            const int iErrno = errno;
            std::lock_guard<std::mutex> Lock(pLookup->Mutex);
            pLookup->pList = pList;
            pLookup->iResult = iResult;
            pLookup->iErrno = iErrno;
            pLookup->bDone = true;
            pLookup->Done.notify_all();
        }).detach();
    }
    catch (const std::system_error &x)
    {
        // Turns a failure to start the thread into the exception type callers of this class
        // already handle.
        XThrow<clXSocketAddr>("clSocketAddrDetect", "GetAddr", std::string("std::thread(): ") + x.what());
    }
    std::unique_lock<std::mutex> Lock(pLookup->Mutex);
    // With a limit of 0 the flag is tested once without waiting. Returning null drops this side's
    // share, while the worker keeps its own until it is done.
    if (!pLookup->Done.wait_for(Lock, std::chrono::milliseconds(uTimeoutMs), [&] { return pLookup->bDone; }))
        return nullptr;
    if (pLookup->iResult != 0)
    {
        // Puts the worker's errno into this thread, where ThrowResolver reads it for EAI_SYSTEM.
        errno = pLookup->iErrno;
        ThrowResolver("clSocketAddrDetect", "GetAddr", "getaddrinfo()", pLookup->iResult);
    }
    AddrInfoPtr list(pLookup->pList);
    // The list now belongs to the smart pointer; left in place, it would be freed a second time by
    // the destructor of clLookup.
    pLookup->pList = nullptr;
    return AddrOf(std::move(list));
}
