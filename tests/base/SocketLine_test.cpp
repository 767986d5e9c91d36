/*
 * Tests how clSocket reads and writes text lines over a connected pair of local stream sockets.
 * The fixture gives one end to sock and plays the peer with the bare descriptor iPeer. Reading
 * tests let the peer send bytes and then call RecvLine, which must stop right after the line end,
 * respect a length cap and keep to one deadline for the whole line. Sending tests call SendLine
 * and compare the bytes that reach the peer. Where a transfer can fill the socket buffer, the peer
 * writes from its own thread, which must be joined before the test returns.
 */
#include "base/Socket.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace
{

// A local stream pair: the object under test and the peer's descriptor.
class SocketLine : public ::testing::Test
{
protected:
    // CreatePair keeps one end in sock and returns the other, which the fixture has to close
    // itself.
    void SetUp() override { iPeer = sock.CreatePair(SOCK_STREAM); }
    void TearDown() override
    {
        if (iPeer >= 0)
            close(iPeer);
    }
    void PeerSends(const std::string &str)
    {
        ASSERT_EQ(write(iPeer, str.data(), str.size()), static_cast<ssize_t>(str.size()));
    }
    // Resetting iPeer to -1 keeps TearDown from closing a descriptor number that may have been
    // reused since.
    void PeerCloses()
    {
        close(iPeer);
        iPeer = -1;
    }
    // What the peer receives within a short wait.
    std::string PeerReceives()
    {
        std::string str;
        char ca[256];
        // Borrows the descriptor just for WaitRead. Without bAutoClose = false the temporary
        // object would close the peer's end when this function returns.
        clSocket peer;
        peer.iSockH = iPeer;
        peer.bAutoClose = false;
        // A pause of 100 ms ends the collection, so the result can be empty; a closed stream ends
        // it through read returning 0.
        while (peer.WaitRead(100))
        {
            ssize_t n = read(iPeer, ca, sizeof(ca));
            if (n <= 0)
                break;
            str.append(ca, static_cast<size_t>(n));
        }
        return str;
    }

    clSocket sock;
    int iPeer = -1;
};

}  // namespace

TEST_F(SocketLine, LinesEndAtLfOrNulAndLeaveTheRestInTheSocket)
{
    // The length 23 is spelled out because the data holds a NUL, at which a string built from the
    // literal alone would stop.
    PeerSends(std::string("abc\r\ndef\nab\rcd\nab\0cd\n\r\n", 23));
    clString strLine("old");
    EXPECT_EQ(sock.RecvLine(strLine), 3);
    EXPECT_STREQ(strLine.c_str(), "abc");
    char ca[4] = {};
    EXPECT_EQ(sock.Recv(ca, 4, 0), 4);  // nothing after the line was taken
    EXPECT_EQ(std::string(ca, 4), "def\n");

    // The line is "ab\rcd\n": "cd" is consumed but dropped, since the reads after this one go on
    // with the text behind that LF.
    EXPECT_EQ(sock.RecvLine(strLine), 2);  // the text of a peek ends at CR
    EXPECT_STREQ(strLine.c_str(), "ab");
    EXPECT_EQ(sock.RecvLine(strLine), 2);  // NUL ends the line
    EXPECT_STREQ(strLine.c_str(), "ab");
    EXPECT_EQ(sock.RecvLine(strLine), 2);
    EXPECT_STREQ(strLine.c_str(), "cd");
    EXPECT_EQ(sock.RecvLine(strLine), 0);  // blank line
    EXPECT_TRUE(strLine.IsEmpty());
    EXPECT_FALSE(sock.WaitRead(0));
    EXPECT_EQ(sock.RecvBuf.GetSize(), static_cast<long>(SOCKETOP_READBUF_SIZE));

    PeerSends("abc");
    PeerCloses();
    // At the end of the stream the unfinished text is delivered but the result is 0, the same as
    // for a blank line, so callers cannot tell the two apart by the number.
    EXPECT_EQ(sock.RecvLine(strLine), 0);
    EXPECT_STREQ(strLine.c_str(), "abc");

    sock.Close();
    EXPECT_EQ(sock.RecvBuf.GetSize(), 0);
    EXPECT_EQ(sock.sizeRecvCount, 0u);
}

TEST_F(SocketLine, LongLinesAreGatheredUpToTheCap)
{
    const std::string strLong(10000, 'L');
    std::thread writer([&] {
        // The second line has exactly SOCKETOP_LINE_MAX characters, the longest that must still be
        // accepted.
        std::string strData = strLong + "\n" + std::string(SOCKETOP_LINE_MAX, 'M') + "\n";
        send(iPeer, strData.data(), strData.size(), MSG_NOSIGNAL);
    });
    clString strFirst;
    clString strSecond;
    ssize_t iFirst = -1;
    ssize_t iSecond = -1;
    try
    {
        iFirst = sock.RecvLine(strFirst, 5000);
        iSecond = sock.RecvLine(strSecond, 5000);
    }
    catch (const std::exception &x)
    {
        // Recorded, not rethrown: leaving the test with the writer unjoined would end the whole
        // process.
        ADD_FAILURE() << x.what();
    }
    sock.Close();  // never leave the writer blocked
    writer.join();
    EXPECT_EQ(iFirst, 10000);
    EXPECT_EQ(std::string(strFirst.c_str()), strLong);
    EXPECT_EQ(iSecond, static_cast<ssize_t>(SOCKETOP_LINE_MAX));
    EXPECT_EQ(std::string(strSecond.c_str()), std::string(SOCKETOP_LINE_MAX, 'M'));
}

TEST_F(SocketLine, OverlongLineIsRefused)
{
    // A peer that never ends its line: the reader stops at the cap instead
    // of gathering without bound.
    std::atomic<bool> bStop {false};
    std::thread writer([&] {
        const std::string strChunk(8192, 'x');
        // Bounded at 64 * 8192 = 524288 bytes, so the writer ends even if the reader goes on
        // taking data.
        for (int i = 0; i < 64 && !bStop; i++)
        {
            if (send(iPeer, strChunk.data(), strChunk.size(), MSG_NOSIGNAL) <= 0)
                break;
        }
    });
    clString strLine;
    try
    {
        sock.RecvLine(strLine, 5000);
        ADD_FAILURE() << "no exception";
    }
    catch (const clXSocket &x)
    {
        EXPECT_STREQ(x.what(), "clSocket::RecvLine(): line too long");
    }
    // The cap is tested between reads, so the gathered text may exceed it by up to one read
    // buffer.
    EXPECT_LE(strLine.Size(), SOCKETOP_LINE_MAX + SOCKETOP_READBUF_SIZE);
    bStop = true;
    sock.Close();  // wakes a writer blocked on a full socket
    writer.join();
}

TEST_F(SocketLine, TimeOutCoversTheWholeLine)
{
    PeerSends("no end");
    clString strLine;
    try
    {
        sock.RecvLine(strLine, 100);
        ADD_FAILURE() << "no exception";
    }
    catch (const clXSocket &x)
    {
        EXPECT_STREQ(x.what(), "clSocket::RecvLine(): time-out");
    }
    // The text received before the time-out stays in the caller's string.
    EXPECT_STREQ(strLine.c_str(), "no end");

    // A peer trickling one byte at a time cannot stretch the read past the
    // caller's time-out (each byte would satisfy a per-pass wait).
    std::atomic<bool> bStop {false};
    std::thread trickle([&] {
        // 200 bytes at 20 ms last about 4 seconds. A time-out renewed by each byte would run that
        // long and break the 3000 ms limit below, while a single deadline ends near 300 ms.
        for (int i = 0; i < 200 && !bStop; i++)
        {
            if (send(iPeer, "t", 1, MSG_NOSIGNAL) != 1)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    auto tStart = std::chrono::steady_clock::now();
    EXPECT_THROW(sock.RecvLine(strLine, 300), clXSocket);
    auto tTaken = std::chrono::steady_clock::now() - tStart;
    bStop = true;
    trickle.join();
    EXPECT_LT(tTaken, std::chrono::milliseconds(3000));
}

TEST_F(SocketLine, BufferFormCutsAndTerminates)
{
    PeerSends("abcdef\nxy\n");
    char ca[4];
    std::memset(ca, 'Z', sizeof(ca));
    // Three characters and the terminator fit. The result 4 is the buffer size, not the text
    // length, and "def" is discarded, as the next call starts at "xy".
    EXPECT_EQ(sock.RecvLine(ca, 4), 4);
    EXPECT_STREQ(ca, "abc");
    EXPECT_EQ(sock.RecvLine(ca, 4), 2);
    EXPECT_STREQ(ca, "xy");
    // A size of 0 leaves no room even for the terminator.
    EXPECT_THROW(sock.RecvLine(ca, 0), clXSocket);
}

TEST_F(SocketLine, ScannerRejectsOverfullCount)
{
    sock.RecvBuf.SetSize(SOCKETOP_READBUF_SIZE);
    // Sets the state by hand: a full count leaves the scanner no free byte in the buffer, so it
    // must throw before it reads.
    sock.sizeRecvCount = SOCKETOP_READBUF_SIZE;
    clString strLine;
    int iConsumed = 0;
    try
    {
        sock.GetLine(strLine, iConsumed);
        FAIL();
    }
    catch (const std::runtime_error &x)
    {
        EXPECT_STREQ(x.what(), "clSocket::GetLine(): sizeRecvCount >= SOCKETOP_READBUF_SIZE");
    }
}

TEST_F(SocketLine, SendLineAddsLfOnlyWhenMissing)
{
    struct Case
    {
        const char *cpText;
        ssize_t iWant;
        std::string strWire;
    };
    // The result counts an added LF, so "abc" gives 4. A null text is sent as a blank line, and a
    // CR at the end is completed to CRLF.
    const Case aCases[] = {
        {"abc", 4, "abc\n"},
        {"", 1, "\n"},
        {nullptr, 1, "\n"},
        {"already\n", 8, "already\n"},
        {"GET / HTTP/1.1\r\n", 16, "GET / HTTP/1.1\r\n"},
        {"\r\n", 2, "\r\n"},
        {"cr\r", 4, "cr\r\n"},
    };
    for (const Case &c : aCases)
    {
        EXPECT_EQ(sock.SendLine(c.cpText), c.iWant);
        EXPECT_EQ(PeerReceives(), c.strWire);
    }
    EXPECT_EQ(sock.SendLine(clString("<?xml version=\"1.0\"?><a/>")), 26);
    EXPECT_EQ(PeerReceives(), "<?xml version=\"1.0\"?><a/>\n");
}

TEST_F(SocketLine, SendLineRefusesTextsThatBreakTheLine)
{
    // A single LF or CRLF at the very end is the one break allowed; "\r\r\n" and "two\n\n" fail
    // because a break remains in front of it.
    const char *cpaBad[] = {"a\nb", "a\nb\n", "a\rb", "\r\r\n", "two\n\n", "\ninject\r\n"};
    for (const char *cpText : cpaBad)
    {
        try
        {
            sock.SendLine(cpText);
            ADD_FAILURE() << "sent " << ::testing::PrintToString(std::string(cpText));
        }
        catch (const clXSocket &x)
        {
            EXPECT_STREQ(x.what(), "clSocket::SendLine(): text holds a line break");
        }
    }
    // Needs a clString, since a plain C string would end at the NUL and the bytes behind it would
    // go unseen.
    clString strNul("ab");
    strNul += '\0';
    strNul += "cd";
    try
    {
        sock.SendLine(strNul);
        ADD_FAILURE() << "sent a NUL";
    }
    catch (const clXSocket &x)
    {
        EXPECT_STREQ(x.what(), "clSocket::SendLine(): text holds a NUL byte");
    }
    EXPECT_EQ(PeerReceives(), "");  // nothing went out
}

TEST_F(SocketLine, SendLineToGonePeerThrowsInsteadOfSignal)
{
    PeerCloses();
    try
    {
        sock.SendLine("hello");
        FAIL();
    }
    catch (const clXSocket &x)
    {
        // EPIPE has to come back as an exception; the default action of SIGPIPE would kill the
        // test process.
        EXPECT_EQ(std::string(x.what()), std::string("clSocket::Send(): send(): ") + std::strerror(EPIPE));
    }
}
