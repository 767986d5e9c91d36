// clSocket: one BSD socket descriptor with its connection, readiness waits,
// byte and line transfers, options and multicast. Every failure throws
// clXSocket (clXSocketError for a socket reported exceptional by a wait).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>

#include "base/Alloc.h"
#include "base/Exception.h"
#include "base/SocketAddr.h"
#include "base/String.h"

// Size of the line-read buffer; a peek asks for one byte less so a NUL can
// always follow the peeked bytes.
constexpr unsigned SOCKETOP_READBUF_SIZE = 4096;
// Longest line RecvLine accepts (terminator not counted): a peer that never
// sends a line end cannot make the reader grow without bound.
constexpr unsigned SOCKETOP_LINE_MAX = 65536;
// Time-out of a whole RecvLine when the caller gives none, in milliseconds.
constexpr unsigned SOCKETOP_LINE_TIMEOUT = 30000;

class clSocket
{
public:
    clSocket();
    clSocket(const clSocket &) = delete;
    virtual ~clSocket();

    // --- descriptor life -------------------------------------------------
    void Create(int domain, int type, int protocol);
    // Takes the first descriptor of a local pair; returns the second, which
    // belongs to the caller.
    int CreatePair(int type);
    void Close();
    void SetBlocking(bool blocking);

    // --- connection ------------------------------------------------------
    void Bind(const clSocketAddr &address);
    void Connect(const clSocketAddr &address);
    // True when connected, false when ms ran out (the attempt stays pending
    // and the socket blocking). A refused or failed attempt throws.
    bool Connect(const clSocketAddr &address, unsigned ms);
    void Listen(int backlog);
    // Each returns the new descriptor (the caller's) or -1 when the wait of
    // ms (> 0) ran out or was interrupted; ms 0 accepts at once.
    int Accept(sockaddr *address, socklen_t *size, unsigned ms);
    int Accept(clSocketAddr &peer, unsigned ms);
    int Accept(clSocketAddr **peer, unsigned ms);

    // --- waits (poll; false on time-out or signal) -------------------------
    bool WaitRead(unsigned ms);
    bool WaitRead();
    bool WaitWrite(unsigned ms);
    bool WaitReadWrite(unsigned ms);

    // --- byte transfers (one system call each, no retry) ------------------
    ssize_t Read(void *buffer, size_t count);
    ssize_t Write(const void *data, size_t count);
    ssize_t Recv(void *buffer, size_t count, int flags);
    ssize_t Send(const void *data, size_t count, int flags);
    ssize_t RecvFrom(void *buffer, size_t count, int flags, sockaddr *from, socklen_t *fromSize);
    ssize_t SendTo(const void *data, size_t count, int flags, const sockaddr *to, socklen_t toSize);
    ssize_t RecvMsg(msghdr *message, int flags);
    ssize_t SendMsg(const msghdr *message, int flags);
    void Shutdown(int how);

    // --- line transfers ----------------------------------------------------
    // One line (up to LF or NUL; the text of a peek ends at its first CR).
    // Returns its byte length, or 0 when the peer closed first. The whole
    // read must finish within ms; a longer wait or a line longer than
    // SOCKETOP_LINE_MAX throws. Bytes after the line stay in the socket.
    ssize_t RecvLine(clString &line, unsigned ms = SOCKETOP_LINE_TIMEOUT);
    // As above into buffer (strncpy, last byte NUL): the line length when it
    // is below size, otherwise size.
    long RecvLine(char *buffer, long size, unsigned ms = SOCKETOP_LINE_TIMEOUT);
    // Sends text as one line, adding LF when it holds none. A text that would
    // break the line (CR or LF other than one final LF or CR LF, or NUL)
    // is refused.
    ssize_t SendLine(const char *text);
    ssize_t SendLine(const clString &text);
    // Line scanner over the first sizeRecvCount bytes of RecvBuf.
    bool GetLine(clString &line, int &consumed);

    // --- options, names, multicast ---------------------------------------
    void SetOption(int level, int option, const void *value, socklen_t size);
    void GetOption(int level, int option, void *value, socklen_t *size);
    void SetNagle(bool enable);
    void SetReUse(bool enable);
    void GetSockName(clSocketAddr &address);
    clSocketAddr *GetSockName();
    void GetPeerName(clSocketAddr &address);
    clSocketAddr *GetPeerName();
    bool IsConnected();
    void AddMembership(const clSocketAddr &group, const clSocketAddr *iface);
    void DropMembership(const clSocketAddr &group, const clSocketAddr *iface);
    void SetMulticastIf(const clSocketAddr &iface);
    void SetMulticastTTL(const clSocketAddr &address, unsigned char ttl);
    void SetMulticastLoop(const clSocketAddr &address, bool enable);
    // Closes this object's own descriptor (when it closes automatically),
    // then takes a duplicate of other's: both own a descriptor of their own
    // to the same socket.
    clSocket &operator=(const clSocket &other);

    int GetHandle() const { return iSockH; }

    uint64_t sizeRecvCount;
    clAlloc RecvBuf;
    bool bAutoClose;
    int iSockH;

private:
    // One poll on fd for events (POLLPRI is always watched, as select's
    // exception set). ms < 0 waits without limit. True when ready, false on
    // time-out or a signal; failures carry "clSocket::<cpMethod>(): ...".
    static bool PollOne(int fd, short events, long long ms, const char *cpMethod);
    void Membership(const clSocketAddr &group, const clSocketAddr *iface, bool bJoin);
};

// Waits over several descriptors at once (no clSocket object). Bit i of the
// result is set when ipSockH[i] is ready; at most 64 descriptors.
class clSocketOp
{
public:
    static uint64_t WaitRead(const int *ipSockH, unsigned count, unsigned ms);
    static uint64_t WaitWrite(const int *ipSockH, unsigned count, unsigned ms);
    static uint64_t WaitReadWrite(const int *ipSockH, unsigned count, unsigned ms);
};
