// clSocket line transfers. A line is read by peeking and then receiving only
// the bytes the line used, so byte transfers that follow on the same socket
// see the very next byte (an HTTP body, audio after a control line).

#include "base/Socket.h"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace
{

long long NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The text may end in LF or CR LF; any other CR or LF (or a NUL) inside it
// would let one call put several lines, or half a line, on the wire.
void CheckOneLine(const char *cpText, size_t sizeText)
{
    if (std::strlen(cpText) != sizeText)
        XThrow<clXSocket>("clSocket", "SendLine", "text holds a NUL byte");
    size_t sizeBody = sizeText;
    if (sizeBody > 0 && cpText[sizeBody - 1] == '\n')
        sizeBody--;
    if (sizeBody > 0 && cpText[sizeBody - 1] == '\r')
        sizeBody--;
    for (size_t i = 0; i < sizeBody; i++)
    {
        if (cpText[i] == '\r' || cpText[i] == '\n')
            XThrow<clXSocket>("clSocket", "SendLine", "text holds a line break");
    }
}

}  // namespace

bool clSocket::GetLine(clString &line, int &consumed)
{
    if (sizeRecvCount >= SOCKETOP_READBUF_SIZE)
        throw std::runtime_error("clSocket::GetLine(): sizeRecvCount >= SOCKETOP_READBUF_SIZE");
    char *cpBuf = static_cast<char *>(RecvBuf.GetData());
    const size_t sizeCount = static_cast<size_t>(sizeRecvCount);
    for (size_t i = 0; i < sizeCount; i++)
    {
        char c = cpBuf[i];
        if (c == '\r')
        {
            cpBuf[i] = '\0';
        }
        else if (c == '\n' || c == '\0')
        {
            cpBuf[i] = '\0';
            consumed = static_cast<int>(i + 1);
            line += cpBuf;
            return true;
        }
    }
    consumed = static_cast<int>(sizeCount);
    cpBuf[sizeCount] = '\0';
    line += cpBuf;
    return false;
}

ssize_t clSocket::RecvLine(clString &line, unsigned ms)
{
    line.Clear();
    if (RecvBuf.GetSize() != static_cast<long>(SOCKETOP_READBUF_SIZE))
        RecvBuf.SetSize(SOCKETOP_READBUF_SIZE);
    std::memset(RecvBuf.GetData(), 0, SOCKETOP_READBUF_SIZE);
    char *cpBuf = static_cast<char *>(RecvBuf.GetData());

    // One deadline for the whole line: a peer that trickles bytes cannot
    // stretch the read past the caller's time-out.
    const long long llDeadline = NowMs() + ms;
    size_t sizeLine = 0;  // bytes of this line consumed so far
    for (;;)
    {
        long long llLeft = llDeadline - NowMs();
        if (llLeft < 0)
            llLeft = 0;
        if (!PollOne(iSockH, POLLIN, llLeft, "WaitRead"))
        {
            if (NowMs() >= llDeadline)
                XThrow<clXSocket>("clSocket", "RecvLine", "time-out");
            continue;  // a signal: wait for the rest of the time
        }

        ssize_t iPeeked = recv(iSockH, cpBuf, SOCKETOP_READBUF_SIZE - 1, MSG_PEEK);
        if (iPeeked < 0)
            XThrow<clXSocket>("clSocket", "Recv", "recv()", errno);
        if (iPeeked == 0)
            return 0;

        sizeRecvCount = static_cast<uint64_t>(iPeeked);
        int iConsumed = 0;
        bool bEnd = GetLine(line, iConsumed);
        size_t sizeText = bEnd ? static_cast<size_t>(iConsumed) - 1 : static_cast<size_t>(iConsumed);

        ssize_t iTaken = recv(iSockH, cpBuf, static_cast<size_t>(iConsumed), 0);
        if (iTaken < 0)
            XThrow<clXSocket>("clSocket", "Recv", "recv()", errno);
        if (iTaken == 0)
            return 0;

        sizeLine += sizeText;
        if (sizeLine > SOCKETOP_LINE_MAX)
            XThrow<clXSocket>("clSocket", "RecvLine", "line too long");
        if (bEnd)
            return static_cast<ssize_t>(line.Size());
    }
}

long clSocket::RecvLine(char *buffer, long size, unsigned ms)
{
    if (buffer == nullptr)
        XThrow<clXSocket>("clSocket", "RecvLine", "buffer == NULL");
    if (size < 1)
        XThrow<clXSocket>("clSocket", "RecvLine", "size < 1");
    clString strLine;
    ssize_t iLen = RecvLine(strLine, ms);
    std::strncpy(buffer, strLine.c_str(), static_cast<size_t>(size));
    buffer[size - 1] = '\0';
    return (iLen < size) ? static_cast<long>(iLen) : size;
}

ssize_t clSocket::SendLine(const clString &text)
{
    CheckOneLine(text.c_str(), text.Size());
    clString strLine(text);
    if (strLine.FindLast('\n') < 0)
        strLine += "\n";
    ssize_t iSent = send(iSockH, strLine.c_str(), strLine.Size(), MSG_NOSIGNAL);
    if (iSent < 0)
        XThrow<clXSocket>("clSocket", "Send", "send()", errno);
    if (static_cast<size_t>(iSent) != strLine.Size())
        XThrow<clXSocket>("clSocket", "SendLine", "short Send()");
    return iSent;
}

ssize_t clSocket::SendLine(const char *text)
{
    return SendLine(clString(text));
}
