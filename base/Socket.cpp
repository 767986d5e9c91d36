// clSocket: descriptor life, connection and byte transfers.

#include "base/Socket.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace
{

// The error number comes in as an argument because a caller must capture errno before another call
// changes it, and because the timed Connect also reports a code read through SO_ERROR, which was
// not in errno.
[[noreturn]] void ThrowSys(const char *cpMethod, const char *cpCall, int iErr)
{
    XThrow<clXSocket>("clSocket", cpMethod, cpCall, iErr);
}

// The transfer calls report a failure as a negative count with errno set.
ssize_t CheckTransfer(ssize_t iRes, const char *cpMethod, const char *cpCall)
{
    // Zero and short counts pass through as they are: a stream read of 0 means the peer closed,
    // and a send of 100 bytes that returns 60 leaves the other 40 to the caller.
    if (iRes < 0)
        ThrowSys(cpMethod, cpCall, errno);
    return iRes;
}

}  // namespace

// Minus one marks "no descriptor"; Close tests for it, so an object that was never created can be
// closed or destroyed.
clSocket::clSocket() : sizeRecvCount(0), bAutoClose(true), iSockH(-1)
{
}

clSocket::~clSocket()
{
    if (bAutoClose)
    {
        try
        {
            Close();
        }
        catch (...)
        {
            // A descriptor closed behind our back (EBADF) is no reason to
            // end the process from a destructor.
        }
    }
    // Close empties the buffer too, but it is skipped when bAutoClose is off and may throw before
    // it gets that far.
    RecvBuf.SetSize(0);
}

void clSocket::Create(int domain, int type, int protocol)
{
    // Drops the old descriptor first, since the assignment below would lose its number. If Close
    // throws, no new socket is made.
    Close();
    iSockH = socket(domain, type, protocol);
    if (iSockH < 0)
        ThrowSys("Create", "socket()", errno);
}

int clSocket::CreatePair(int type)
{
    Close();
    int iaPair[2];
    if (socketpair(AF_UNIX, type, 0, iaPair) != 0)
        ThrowSys("CreatePair", "socketpair()", errno);
    iSockH = iaPair[0];
    return iaPair[1];
}

void clSocket::Close()
{
    if (iSockH >= 0)
    {
        if (close(iSockH) != 0)
            ThrowSys("Close", "close()", errno);
        // Makes a second Close skip the system call. The kernel reuses descriptor numbers, so
        // closing the old one again could hit an unrelated file.
        iSockH = -1;
    }
    // Bytes peeked from the old connection must not be scanned as a line of the next one.
    sizeRecvCount = 0;
    RecvBuf.SetSize(0);
}

void clSocket::SetBlocking(bool blocking)
{
    // Reads the current flags so that F_SETFL, which replaces the whole set, changes O_NONBLOCK
    // and keeps the others, such as O_APPEND.
    int iFlags = fcntl(iSockH, F_GETFL);
    if (iFlags < 0)
        XThrow<clXSocket>("clSocket", "SetBlocking", "fcntl(F_GETFL)");
    if (blocking)
        iFlags &= ~O_NONBLOCK;
    else
        iFlags |= O_NONBLOCK;
    if (fcntl(iSockH, F_SETFL, iFlags) < 0)
        XThrow<clXSocket>("clSocket", "SetBlocking", "fcntl(F_SETFL)");
}

void clSocket::Bind(const clSocketAddr &address)
{
    if (bind(iSockH, address.Get(), address.Size()) != 0)
        ThrowSys("Bind", "bind()", errno);
}

void clSocket::Connect(const clSocketAddr &address)
{
    if (connect(iSockH, address.Get(), address.Size()) != 0)
        ThrowSys("Connect", "connect()", errno);
}

bool clSocket::Connect(const clSocketAddr &address, unsigned ms)
{
    SetBlocking(false);
    int iRes = connect(iSockH, address.Get(), address.Size());
    // Saved at once, because the fcntl calls inside SetBlocking may overwrite errno before it is
    // judged below.
    int iErr = errno;
    // Blocking again before anything else, whatever connect did.
    SetBlocking(true);
    if (iRes == 0)
        return true;
    // EINPROGRESS is the normal answer of a non-blocking connect that is still under way; another
    // error ends the attempt here.
    if (iErr != EINPROGRESS)
        ThrowSys("Connect", "connect()", iErr);
    if (!PollOne(iSockH, POLLIN | POLLOUT, ms, "WaitReadWrite"))
        return false;
    // Readiness only says the attempt has ended; a refusal or an unreachable
    // host is pending on the socket and would otherwise look like success.
    int iPending = 0;
    socklen_t sizePending = sizeof(iPending);
    if (getsockopt(iSockH, SOL_SOCKET, SO_ERROR, &iPending, &sizePending) != 0)
        ThrowSys("Connect", "getsockopt()", errno);
    if (iPending != 0)
        ThrowSys("Connect", "connect()", iPending);
    return true;
}

void clSocket::Listen(int backlog)
{
    if (listen(iSockH, backlog) != 0)
        ThrowSys("Listen", "listen()", errno);
}

int clSocket::Accept(sockaddr *address, socklen_t *size, unsigned ms)
{
    try
    {
        // With ms 0 the wait is skipped and accept itself blocks on a blocking socket until a peer
        // comes.
        if (ms > 0 && !WaitRead(ms))
            return -1;
        int iNew = accept(iSockH, address, size);
        // Thrown without class and method names; the handler below catches it together with a
        // failure of WaitRead, so both leave by the same rethrow.
        if (iNew < 0)
            throw clXSocket("accept()", errno);
        return iNew;
    }
    catch (const clXSocket &x)
    {
        XRethrowErrno<clXSocket>("clSocket", "Accept", x);
    }
}

int clSocket::Accept(clSocketAddr &peer, unsigned ms)
{
    // Goes in as the room in peer's record and comes back as the length the kernel reported; that
    // length is not handed on to peer.
    socklen_t sizeAddr = peer.Size();
    return Accept(peer.Get(), &sizeAddr, ms);
}

int clSocket::Accept(clSocketAddr **peer, unsigned ms)
{
    // An array of sockaddr_storage gives the alignment each address family needs. With the usual
    // 128-byte record this is 4096 / 128 = 32 elements, 4096 bytes in all.
    sockaddr_storage saStorage[4096 / sizeof(sockaddr_storage)];
    std::memset(saStorage, 0, sizeof(saStorage));
    socklen_t sizeAddr = sizeof(saStorage);
    int iNew = Accept(reinterpret_cast<sockaddr *>(saStorage), &sizeAddr, ms);
    // A null peer means the caller wants just the descriptor. When the wait ran out, *peer is left
    // untouched.
    if (iNew < 0 || peer == nullptr)
        return iNew;
    try
    {
        *peer = clSocketAddrDetect::GetAddr(reinterpret_cast<sockaddr *>(saStorage), sizeAddr);
    }
    catch (...)
    {
        // Nobody else could ever close it.
        close(iNew);
        throw;
    }
    return iNew;
}

ssize_t clSocket::Read(void *buffer, size_t count)
{
    return CheckTransfer(read(iSockH, buffer, count), "Read", "read()");
}

ssize_t clSocket::Write(const void *data, size_t count)
{
    // send with MSG_NOSIGNAL so a gone peer is an EPIPE error, not SIGPIPE;
    // plain write for a descriptor that is no socket.
    ssize_t iRes = send(iSockH, data, count, MSG_NOSIGNAL);
    if (iRes < 0 && errno == ENOTSOCK)
        iRes = write(iSockH, data, count);
    return CheckTransfer(iRes, "Write", "write()");
}

ssize_t clSocket::Recv(void *buffer, size_t count, int flags)
{
    return CheckTransfer(recv(iSockH, buffer, count, flags), "Recv", "recv()");
}

ssize_t clSocket::Send(const void *data, size_t count, int flags)
{
    return CheckTransfer(send(iSockH, data, count, flags | MSG_NOSIGNAL), "Send", "send()");
}

ssize_t clSocket::RecvFrom(void *buffer, size_t count, int flags, sockaddr *from,
                           socklen_t *fromSize)
{
    return CheckTransfer(recvfrom(iSockH, buffer, count, flags, from, fromSize), "RecvFrom",
                         "recvfrom()");
}

ssize_t clSocket::SendTo(const void *data, size_t count, int flags, const sockaddr *to,
                         socklen_t toSize)
{
    return CheckTransfer(sendto(iSockH, data, count, flags | MSG_NOSIGNAL, to, toSize), "SendTo",
                         "sendto()");
}

ssize_t clSocket::RecvMsg(msghdr *message, int flags)
{
    return CheckTransfer(recvmsg(iSockH, message, flags), "RecvMsg", "recvmsg()");
}

ssize_t clSocket::SendMsg(const msghdr *message, int flags)
{
    return CheckTransfer(sendmsg(iSockH, message, flags | MSG_NOSIGNAL), "SendMsg", "sendmsg()");
}

void clSocket::Shutdown(int how)
{
    // Ends the transfer in the chosen direction but keeps the descriptor open; Close is still
    // needed to release it.
    if (shutdown(iSockH, how) != 0)
        ThrowSys("Shutdown", "shutdown()", errno);
}
