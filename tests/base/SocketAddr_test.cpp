/*
 * Tests the socket address classes: the null base, local paths, IPv4 and IPv6, and the
 * clSocketAddrDetect functions that choose among them. An address gets its value from a host and
 * port, a path or a raw sockaddr record, and is read back as text, as a host name or as the
 * record. Failures arrive as clXSocketAddr, whose text names the method that threw, and ErrorOf
 * turns that into a string for comparison. GetAddr returns a new object that the caller must
 * delete, hence the unique_ptr around its results. Several checks depend on the resolver and on
 * how the machine names its loopback address.
 */
#include "base/SocketAddr.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

namespace
{

// Takes a plain function pointer, so just lambdas without captures fit, and each builds its own
// objects. Exceptions of other types pass through and fail the test.
std::string ErrorOf(void (*fn)())
{
    try
    {
        fn();
    }
    catch (const clXSocketAddr &x)
    {
        return x.what();
    }
    return "(no exception)";
}

// Compares a prefix because the rest of a resolver message is system text that varies. A string
// shorter than the prefix compares unequal.
bool StartsWith(const std::string &str, const std::string &strPrefix)
{
    return str.compare(0, strPrefix.size(), strPrefix) == 0;
}

}  // namespace

TEST(SocketAddr, KindsAnswerForTheirClass)
{
    clSocketAddr base;
    clSocketAddrLocal local;
    clSocketAddrIPv4 v4;
    clSocketAddrIPv6 v6;
    EXPECT_STREQ(base.GetType(), "null");
    EXPECT_STREQ(local.GetType(), "local");
    EXPECT_STREQ(v4.GetType(), "ipv4");
    EXPECT_STREQ(v6.GetType(), "ipv6");
    // Family and size come from the class, not from the stored record, so they are right even for
    // an address that was not set.
    EXPECT_EQ(base.GetFamily(), 0);
    EXPECT_EQ(local.GetFamily(), AF_UNIX);
    EXPECT_EQ(v4.GetFamily(), AF_INET);
    EXPECT_EQ(v6.GetFamily(), AF_INET6);
    EXPECT_EQ(base.Size(), 0u);
    EXPECT_EQ(local.Size(), sizeof(sockaddr_un));
    EXPECT_EQ(v4.Size(), sizeof(sockaddr_in));
    EXPECT_EQ(v6.Size(), sizeof(sockaddr_in6));
    EXPECT_EQ(base.Get(), nullptr);
    EXPECT_TRUE(base.AsString().IsEmpty());
    EXPECT_TRUE(base.AsStringP().IsEmpty());
    EXPECT_TRUE(base.AsHostName().IsEmpty());
    // Never set: the family field is still zero.
    EXPECT_EQ(v4.Get()->sa_family, 0);
}

TEST(SocketAddr, IPv4TextForms)
{
    // A null host means the wildcard address, unlike an empty string, which the resolver refuses
    // in a later test.
    clSocketAddrIPv4 wildcard(nullptr, 0);
    EXPECT_STREQ(wildcard.AsString().c_str(), "0.0.0.0");
    EXPECT_STREQ(wildcard.AsStringP().c_str(), "0.0.0.0:0");

    clSocketAddrIPv4 addr;
    // 43210 is 0xA8CA: it lies above the signed 16-bit range and its two bytes differ, so a sign
    // error or a missing htons changes the value. Unswapped on a little-endian machine it would
    // read back as 51880.
    addr.Set("127.0.0.1", 43210);
    EXPECT_EQ(addr.GetPort(), 43210);
    const auto *pIn = reinterpret_cast<const sockaddr_in *>(addr.Get());
    EXPECT_EQ(pIn->sin_port, htons(43210));
    EXPECT_EQ(pIn->sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_STREQ(addr.AsString().c_str(), "127.0.0.1");
    EXPECT_STREQ(addr.AsStringP().c_str(), "127.0.0.1:43210");
    EXPECT_STREQ(addr.AsHostName().c_str(), "localhost");
    EXPECT_STREQ(addr.AsHostNameP().c_str(), "localhost:43210");

    clSocketAddrIPv4 named("localhost", 80);
    EXPECT_STREQ(named.AsStringP().c_str(), "127.0.0.1:80");
}

TEST(SocketAddr, IPv6AndLocalTextForms)
{
    clSocketAddrIPv6 v6("::1", 8080);
    EXPECT_STREQ(v6.AsString().c_str(), "::1");
    EXPECT_STREQ(v6.AsStringP().c_str(), "::1:8080");
    EXPECT_EQ(v6.GetPort(), 8080);
    clSocketAddrIPv6 any(nullptr, 5);
    // The port is appended after a colon without brackets, so the wildcard "::" with port 5
    // becomes ":::5". Such text cannot be split again without knowing its form.
    EXPECT_STREQ(any.AsStringP().c_str(), ":::5");

    clSocketAddrLocal local;
    local.Set("/tmp/vlt.sock");
    EXPECT_STREQ(local.AsString().c_str(), "/tmp/vlt.sock");
    // A local address has no port, so both text forms give the bare path, and the host name is
    // empty.
    EXPECT_STREQ(local.AsStringP().c_str(), "/tmp/vlt.sock");
    EXPECT_TRUE(local.AsHostName().IsEmpty());
    EXPECT_EQ(local.Get()->sa_family, AF_UNIX);

    // One byte of sun_path is kept for the terminator, which leaves 107 characters on Linux.
    const size_t sizeMax = sizeof(sockaddr_un::sun_path) - 1;
    const std::string strFits(sizeMax, 'p');
    local.Set(strFits.c_str());
    EXPECT_EQ(std::string(local.AsString().c_str()), strFits);
    // A path that is too long is cut to sizeMax without an exception, so the stored path can
    // differ from the one passed in.
    local.Set((strFits + "overflow").c_str());
    EXPECT_EQ(std::string(local.AsString().c_str()), strFits);
}

TEST(SocketAddr, ResolverAndLookupFailures)
{
    std::string strErr = ErrorOf([] { clSocketAddrIPv4 addr("", 1); });
    EXPECT_TRUE(StartsWith(strErr, "clSocketAddrIPv4::Set(): getaddrinfo(): ")) << strErr;
    strErr = ErrorOf([] { clSocketAddrIPv6 addr("not an address..", 1); });
    EXPECT_TRUE(StartsWith(strErr, "clSocketAddrIPv6::Set(): getaddrinfo(): ")) << strErr;

    // A failed resolve has stored the new port already and kept the address.
    clSocketAddrIPv4 addr("127.0.0.1", 1);
    EXPECT_THROW(addr.Set("", 2), clXSocketAddr);
    EXPECT_STREQ(addr.AsStringP().c_str(), "127.0.0.1:2");

    // An unset record has family 0, which getnameinfo cannot handle, so asking it for text throws
    // instead of giving an empty string.
    strErr = ErrorOf([] { clSocketAddrIPv4().AsString(); });
    EXPECT_TRUE(StartsWith(strErr, "clSocketAddrIPv4::AsString(): getnameinfo(): ")) << strErr;
    strErr = ErrorOf([] { clSocketAddrIPv6().AsHostName(); });
    EXPECT_TRUE(StartsWith(strErr, "clSocketAddrIPv6::AsHostName(): getnameinfo(): ")) << strErr;

    // The error number is the resolver's code, the text its description.
    try
    {
        clSocketAddrIPv4 bad("", 1);
        FAIL();
    }
    catch (const clXSocketAddr &x)
    {
        EXPECT_NE(x.GetErrno(), 0);
        // The code belongs to getaddrinfo, so its text comes from gai_strerror; strerror would
        // describe an unrelated errno value.
        EXPECT_TRUE(std::string(x.what()).find(gai_strerror(x.GetErrno())) != std::string::npos);
    }
}

TEST(SocketAddr, RawSetChecksPointerThenSize)
{
    struct Case
    {
        void (*fn)();
        const char *cpWant;
    };
    // The first three cases pass a null record. The cast picks the record overload, since a bare
    // nullptr would fit the host form as well. For IPv4 and local the size is odd too, and the
    // message shows that the pointer is tested first.
    const Case aCases[] = {
        {[] { clSocketAddrIPv4().Set(static_cast<sockaddr *>(nullptr), 3); },
         "clSocketAddrIPv4::Set(): spNewAddr == NULL"},
        {[] { clSocketAddrIPv6().Set(static_cast<sockaddr *>(nullptr), 28); },
         "clSocketAddrIPv6::Set(): spNewAddr == NULL"},
        {[] { clSocketAddrLocal().Set(static_cast<sockaddr *>(nullptr), 2); },
         "clSocketAddrLocal::Set(): spNewAddr == NULL"},
        {[] {
             sockaddr_in6 sa {};
             clSocketAddrIPv6().Set(reinterpret_cast<sockaddr *>(&sa), sizeof(sockaddr_in));
         },
         "clSocketAddrIPv6::Set(): size mismatch"},
        {[] {
             // One byte more than the largest record. For local addresses a smaller size is legal,
             // as the detection test shows with a partly used record.
             char ca[sizeof(sockaddr_un) + 1] = {};
             clSocketAddrLocal().Set(reinterpret_cast<sockaddr *>(ca), sizeof(ca));
         },
         "clSocketAddrLocal::Set(): size mismatch"},
    };
    for (const Case &c : aCases)
        EXPECT_EQ(ErrorOf(c.fn), c.cpWant);

    clSocketAddrIPv4 addr("127.0.0.1", 99);
    sockaddr_in sa {};
    try
    {
        // 15 is one byte short of sockaddr_in. The size is tested before the copy, so the old
        // address and port survive the exception.
        addr.Set(reinterpret_cast<sockaddr *>(&sa), 15);
        FAIL();
    }
    catch (const clXSocketAddr &x)
    {
        EXPECT_STREQ(x.what(), "clSocketAddrIPv4::Set(): size mismatch");
    }
    EXPECT_STREQ(addr.AsStringP().c_str(), "127.0.0.1:99");
}

TEST(SocketAddr, DetectFromRawRecordsByFamily)
{
    clSocketAddrIPv4 v4("127.0.0.1", 7);
    std::unique_ptr<clSocketAddr> p(clSocketAddrDetect::GetAddr(v4.Get(), v4.Size()));
    EXPECT_STREQ(p->GetType(), "ipv4");
    EXPECT_STREQ(p->AsStringP().c_str(), "127.0.0.1:7");

    clSocketAddrIPv6 v6("::1", 8);
    p.reset(clSocketAddrDetect::GetAddr(v6.Get(), v6.Size()));
    EXPECT_STREQ(p->GetType(), "ipv6");

    // Local addresses come back from the system with their used length only.
    sockaddr_un su {};
    su.sun_family = AF_UNIX;
    std::strcpy(su.sun_path, "/run/x");
    // The 7 counts the six characters of "/run/x" and the terminator. The full structure size
    // further down must give the same path.
    socklen_t sizeUsed = offsetof(sockaddr_un, sun_path) + 7;
    p.reset(clSocketAddrDetect::GetAddr(reinterpret_cast<sockaddr *>(&su), sizeUsed));
    EXPECT_STREQ(p->GetType(), "local");
    EXPECT_STREQ(p->AsString().c_str(), "/run/x");
    p.reset(clSocketAddrDetect::GetAddr(reinterpret_cast<sockaddr *>(&su), sizeof(su)));
    EXPECT_STREQ(p->AsString().c_str(), "/run/x");

    struct Case
    {
        void (*fn)();
        const char *cpWant;
    };
    // With a null record the size alone picks the class: 20 fits none, while the size of
    // sockaddr_in6 leads to the IPv6 Set, which then rejects the pointer. With a record the family
    // decides: AF_INET in an IPv6-sized record goes to the IPv4 class and fails there on size, and
    // an unknown family is refused although 16 is the size of sockaddr_in.
    const Case aCases[] = {
        {[] { delete clSocketAddrDetect::GetAddr(nullptr, 20); }, "clSocketAddrDetect::GetAddr(): no match"},
        {[] { delete clSocketAddrDetect::GetAddr(nullptr, sizeof(sockaddr_in6)); },
         "clSocketAddrIPv6::Set(): spNewAddr == NULL"},
        {[] {
             sockaddr_in6 sa {};
             sa.sin6_family = AF_INET;
             delete clSocketAddrDetect::GetAddr(reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
         },
         "clSocketAddrIPv4::Set(): size mismatch"},
        {[] {
             sockaddr_storage ss {};
             ss.ss_family = AF_APPLETALK;
             delete clSocketAddrDetect::GetAddr(reinterpret_cast<sockaddr *>(&ss), 16);
         },
         "clSocketAddrDetect::GetAddr(): no match"},
    };
    for (const Case &c : aCases)
        EXPECT_EQ(ErrorOf(c.fn), c.cpWant);
}

TEST(SocketAddr, DetectFromHostAndPortText)
{
    std::unique_ptr<clSocketAddr> p(clSocketAddrDetect::GetAddr(clString("127.0.0.1:8080")));
    EXPECT_STREQ(p->GetType(), "ipv4");
    EXPECT_STREQ(p->AsStringP().c_str(), "127.0.0.1:8080");
    // Text without a colon is a host alone, and its port becomes 0.
    p.reset(clSocketAddrDetect::GetAddr(clString("127.0.0.1")));
    EXPECT_STREQ(p->AsStringP().c_str(), "127.0.0.1:0");
    // Host and port as separate arguments need no splitting, so the colons of an IPv6 address do
    // no harm.
    p.reset(clSocketAddrDetect::GetAddr("::1", "443"));
    EXPECT_STREQ(p->GetType(), "ipv6");
    EXPECT_STREQ(p->AsStringP().c_str(), "::1:443");

    EXPECT_EQ(ErrorOf([] { delete clSocketAddrDetect::GetAddr(clString(":80")); }),
              "clSocketAddrDetect::GetAddr(): syntax error");
    // Too many colons are not a syntax error here; the text gets as far as the resolver, which
    // turns it down.
    std::string strErr = ErrorOf([] { delete clSocketAddrDetect::GetAddr(clString("127.0.0.1:80:90")); });
    EXPECT_TRUE(StartsWith(strErr, "clSocketAddrDetect::GetAddr(): getaddrinfo(): ")) << strErr;

    // Within a time limit: a written-out address at once, a name through the
    // resolver, a failure of the resolver told as without the limit.
    p.reset(clSocketAddrDetect::GetAddr("127.0.0.1", "8080", 0));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->AsStringP().c_str(), "127.0.0.1:8080");
    p.reset(clSocketAddrDetect::GetAddr("localhost", "80", 20000));
    ASSERT_NE(p, nullptr);
    // The name may resolve to either loopback address, depending on the host's configuration and
    // the order of the resolver's answers.
    const std::string strLocal = p->AsStringP().c_str();
    EXPECT_TRUE(strLocal == "127.0.0.1:80" || strLocal == "::1:80") << strLocal;
    strErr = ErrorOf([] { delete clSocketAddrDetect::GetAddr("127.0.0.1", "no-such-service", 20000); });
    EXPECT_TRUE(StartsWith(strErr, "clSocketAddrDetect::GetAddr(): getaddrinfo(): ")) << strErr;
}

TEST(SocketAddr, CopiesTakeTheAddressButNotTheMembershipRequest)
{
    clSocketAddrIPv4 group("239.255.77.1", 0);
    clSocketAddrIPv4 iface("127.0.0.1", 0);
    clSocketAddrIPv4 scratch;
    // The request is built in scratch, whose own address plays no part: the group comes from the
    // first argument and the interface from the second.
    const ip_mreq *pReq = scratch.GetMReq(group, &iface);
    EXPECT_EQ(pReq->imr_multiaddr.s_addr, inet_addr("239.255.77.1"));
    EXPECT_EQ(pReq->imr_interface.s_addr, htonl(INADDR_LOOPBACK));

    clSocketAddrIPv4 other("10.1.2.3", 5);
    scratch = other;
    EXPECT_STREQ(scratch.AsStringP().c_str(), "10.1.2.3:5");
    // pReq is read again after the assignment to scratch, so the pointer has to stay valid and the
    // request must keep its group although the address is now 10.1.2.3.
    EXPECT_EQ(pReq->imr_multiaddr.s_addr, inet_addr("239.255.77.1"));
    // Without an interface address the request holds INADDR_ANY, which leaves the choice to the
    // system.
    pReq = scratch.GetMReq(group, nullptr);
    EXPECT_EQ(pReq->imr_interface.s_addr, htonl(INADDR_ANY));

    clSocketAddrIPv4 copied(other);
    EXPECT_STREQ(copied.AsStringP().c_str(), "10.1.2.3:5");

    clSocketAddrIPv6 group6("ff02::1:3", 0);
    clSocketAddrIPv6 scratch6;
    // IPv6 requests name the interface by index, here 7, instead of by address.
    const ipv6_mreq *pReq6 = scratch6.GetMReq(group6, 7);
    EXPECT_EQ(pReq6->ipv6mr_interface, 7u);
    EXPECT_EQ(std::memcmp(&pReq6->ipv6mr_multiaddr,
                          &reinterpret_cast<sockaddr_in6 *>(group6.Get())->sin6_addr, 16),
              0);
    clSocketAddrIPv6 copied6(group6);
    EXPECT_STREQ(copied6.AsString().c_str(), "ff02::1:3");
    clSocketAddrLocal local;
    local.Set("/a");
    clSocketAddrLocal local2;
    local2 = local;
    EXPECT_STREQ(local2.AsString().c_str(), "/a");
}
