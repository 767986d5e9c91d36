// Socket addresses: local (AF_UNIX), IPv4 and IPv6 behind one polymorphic
// base, so a socket can bind, connect, send to and receive from an address
// without knowing its family, and any address can be printed.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "base/Exception.h"
#include "base/String.h"

class clSocketAddr
{
public:
    clSocketAddr() = default;
    clSocketAddr(const clSocketAddr &) = default;
    clSocketAddr &operator=(const clSocketAddr &) = default;
    virtual ~clSocketAddr() = default;

    // "null", "local", "ipv4" or "ipv6".
    virtual const char *GetType() const { return "null"; }
    // Fixed by the class, whatever the stored family field holds.
    virtual int GetFamily() const { return 0; }
    // Writable: a receive call may fill the stored address in place.
    virtual sockaddr *Get() const { return nullptr; }
    virtual unsigned Size() const { return 0; }
    virtual void Set(sockaddr * /*spNewAddr*/, unsigned /*size*/) {}
    virtual clString AsString() const { return clString(); }
    virtual clString AsStringP() const { return AsString(); }
    virtual clString AsHostName() const { return clString(); }
};

class clSocketAddrLocal : public clSocketAddr
{
public:
    clSocketAddrLocal() { Clear(); }
    clSocketAddrLocal(const clSocketAddrLocal &src) : clSocketAddr(src), saAddr(src.saAddr) {}
    ~clSocketAddrLocal() override = default;

    const char *GetType() const override { return "local"; }
    int GetFamily() const override { return AF_UNIX; }
    sockaddr *Get() const override;
    unsigned Size() const override { return sizeof(sockaddr_un); }
    // Linux reports local addresses with their used length (family and path
    // up to its NUL), so any length from the family field up to the whole
    // record is taken; the rest of the record is zeroed.
    void Set(sockaddr *spNewAddr, unsigned size) override;
    clString AsString() const override;

    virtual clSocketAddrLocal &operator=(const clSocketAddrLocal &src);

    // Family AF_UNIX and the path, cut to the path field less one byte.
    void Set(const char *cpPath);
    void Clear();

private:
    sockaddr_un saAddr;
};

class clSocketAddrIPv4 : public clSocketAddr
{
public:
    clSocketAddrIPv4() { Clear(); }
    clSocketAddrIPv4(const char *cpHost, unsigned short usPort);
    clSocketAddrIPv4(const clSocketAddrIPv4 &src);
    ~clSocketAddrIPv4() override = default;

    const char *GetType() const override { return "ipv4"; }
    int GetFamily() const override { return AF_INET; }
    sockaddr *Get() const override;
    unsigned Size() const override { return sizeof(sockaddr_in); }
    void Set(sockaddr *spNewAddr, unsigned size) override;
    clString AsString() const override;
    clString AsStringP() const override;
    clString AsHostName() const override;

    virtual clString AsHostNameP() const;
    virtual unsigned short GetPort() const;
    virtual clSocketAddrIPv4 &operator=(const clSocketAddrIPv4 &src);

    // A null host is the wildcard address and asks no resolver.
    void Set(const char *cpHost, unsigned short usPort);
    void Clear();
    // Fills this object's membership request from the group's address and
    // the interface's (0.0.0.0, any interface, when iface is null).
    const ip_mreq *GetMReq(const clSocketAddr &group, const clSocketAddr *iface);

private:
    sockaddr_in saAddr;
    ip_mreq mreq {};  // scratch for GetMReq; never copied
};

class clSocketAddrIPv6 : public clSocketAddr
{
public:
    clSocketAddrIPv6() { Clear(); }
    clSocketAddrIPv6(const char *cpHost, unsigned short usPort);
    clSocketAddrIPv6(const clSocketAddrIPv6 &src);
    ~clSocketAddrIPv6() override = default;

    const char *GetType() const override { return "ipv6"; }
    int GetFamily() const override { return AF_INET6; }
    sockaddr *Get() const override;
    unsigned Size() const override { return sizeof(sockaddr_in6); }
    void Set(sockaddr *spNewAddr, unsigned size) override;
    clString AsString() const override;
    clString AsStringP() const override;
    clString AsHostName() const override;

    virtual clString AsHostNameP() const;
    virtual unsigned short GetPort() const;
    virtual clSocketAddrIPv6 &operator=(const clSocketAddrIPv6 &src);

    void Set(const char *cpHost, unsigned short usPort);
    void Clear();
    const ipv6_mreq *GetMReq(const clSocketAddr &group, unsigned ifIndex);

private:
    sockaddr_in6 saAddr;
    ipv6_mreq mreq {};  // scratch for GetMReq; never copied
};

// Makes the fitting address object; the caller owns and deletes it.
class clSocketAddrDetect
{
public:
    // The class is chosen by the record's family field (sizes differ between
    // platforms; local addresses come back with variable lengths). A null
    // address is judged by its size alone, so it fails with the message of
    // the class that size stands for.
    static clSocketAddr *GetAddr(const sockaddr *address, socklen_t size);
    // "host:service"; without a colon the service is "0".
    static clSocketAddr *GetAddr(const clString &hostPort);
    static clSocketAddr *GetAddr(const char *host, const char *service);
    // The same, within uTimeoutMs: null when no answer came by then. The
    // resolver has no limit of its own (a name server that keeps silent
    // holds it through every retry): the lookup runs on a thread of its own,
    // which one that runs late finishes alone, its answer dropped.
    static clSocketAddr *GetAddr(const char *host, const char *service, unsigned uTimeoutMs);
};
