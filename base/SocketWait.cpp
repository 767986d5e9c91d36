// Readiness waits. poll, not select: select's fixed descriptor set breaks on
// descriptors of 1024 and above. POLLPRI stands for select's exception set
// (urgent data on TCP); POLLERR and POLLHUP count as ready, as select does.

#include "base/Socket.h"

#include <poll.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <string>

namespace
{

long long NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// poll over fds for at most ms (< 0: no limit). Returns poll's result; a
// time-out longer than poll's int range is waited in pieces.
int PollFor(pollfd *fds, nfds_t count, long long ms)
{
    if (ms < 0)
        return poll(fds, count, -1);
    long long llDeadline = NowMs() + ms;
    for (;;)
    {
        long long llLeft = llDeadline - NowMs();
        if (llLeft < 0)
            llLeft = 0;
        int iRes = poll(fds, count, llLeft > INT_MAX ? INT_MAX : static_cast<int>(llLeft));
        if (iRes != 0 || llLeft <= INT_MAX)
            return iRes;
    }
}

[[noreturn]] void ThrowPollFailed(const char *cpMethod, int iErr)
{
    XThrow<clXSocket>("clSocket", cpMethod, "select()", iErr);
}

[[noreturn]] void ThrowSocketError(const char *cpMethod)
{
    XThrow<clXSocketError>("clSocket", cpMethod, "socket error");
}

uint64_t WaitMany(const char *cpOp, const char *cpMethod, short events, const int *ipSockH,
                  unsigned count, unsigned ms)
{
    if (ipSockH == nullptr)
        XThrow<clXSocket>("clSocketOp", cpOp, "ipSockH == NULL");
    constexpr unsigned MAX_COUNT = 64;  // one bit each in the result
    if (count > MAX_COUNT)
        XThrow<clXSocket>("clSocketOp", cpOp, "count > 64");

    pollfd fds[MAX_COUNT];
    for (unsigned u = 0; u < count; u++)
    {
        fds[u].fd = ipSockH[u];
        fds[u].events = static_cast<short>(events | POLLPRI);
        fds[u].revents = 0;
    }
    int iRes = PollFor(fds, count, ms);
    if (iRes == 0)
        return 0;
    if (iRes < 0)
    {
        int iErr = errno;
        if (iErr == EINTR)
            return 0;
        ThrowPollFailed(cpMethod, iErr);
    }
    uint64_t u64Mask = 0;
    for (unsigned u = 0; u < count; u++)
    {
        short sRev = fds[u].revents;
        if (sRev & POLLNVAL)
            ThrowPollFailed(cpMethod, EBADF);
        if (sRev & POLLPRI)
            ThrowSocketError(cpMethod);
        if (sRev & (events | POLLERR | POLLHUP))
            u64Mask |= uint64_t(1) << u;
    }
    return u64Mask;
}

}  // namespace

bool clSocket::PollOne(int fd, short events, long long ms, const char *cpMethod)
{
    pollfd pfd;
    pfd.fd = fd;
    pfd.events = static_cast<short>(events | POLLPRI);
    pfd.revents = 0;
    // poll ignores negative descriptors; a closed socket is an error here,
    // as select reports it.
    if (fd < 0)
        ThrowPollFailed(cpMethod, EBADF);
    int iRes = PollFor(&pfd, 1, ms);
    if (iRes == 0)
        return false;
    if (iRes < 0)
    {
        int iErr = errno;
        if (iErr == EINTR)
            return false;
        ThrowPollFailed(cpMethod, iErr);
    }
    if (pfd.revents & POLLNVAL)
        ThrowPollFailed(cpMethod, EBADF);
    if (pfd.revents & POLLPRI)
        ThrowSocketError(cpMethod);
    return true;
}

bool clSocket::WaitRead(unsigned ms)
{
    return PollOne(iSockH, POLLIN, ms, "WaitRead");
}

bool clSocket::WaitRead()
{
    return PollOne(iSockH, POLLIN, -1, "WaitRead");
}

bool clSocket::WaitWrite(unsigned ms)
{
    return PollOne(iSockH, POLLOUT, ms, "WaitWrite");
}

bool clSocket::WaitReadWrite(unsigned ms)
{
    return PollOne(iSockH, POLLIN | POLLOUT, ms, "WaitReadWrite");
}

uint64_t clSocketOp::WaitRead(const int *ipSockH, unsigned count, unsigned ms)
{
    return WaitMany("WaitRead", "WaitRead", POLLIN, ipSockH, count, ms);
}

uint64_t clSocketOp::WaitWrite(const int *ipSockH, unsigned count, unsigned ms)
{
    return WaitMany("WaitWrite", "WaitWrite", POLLOUT, ipSockH, count, ms);
}

uint64_t clSocketOp::WaitReadWrite(const int *ipSockH, unsigned count, unsigned ms)
{
    return WaitMany("WaitReadWrite", "WaitReadWrite", POLLIN | POLLOUT, ipSockH, count, ms);
}
