// A read of an HTTP body that another thread gives up (a seek that needs the
// source at once) keeps the connection and what had come: the body goes on
// from where it stood, also after a seek the server refuses.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/HttpTestServer.h"
#include "transports/ReadCut.h"
#include "transports/StreamReaderHTTP.h"

using vlt_test::clHttpTestServer;
using vlt_test::stHttpRoute;

namespace
{

// Bytes that tell their place: a byte lost or read twice shows.
std::string Pattern(size_t sizeBytes)
{
    std::string str(sizeBytes, '\0');
    for (size_t i = 0; i < sizeBytes; i++)
        str[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return str;
}

// Reads the body to its end in reads of sizeChunk, each one given up made
// again; counts the give-ups.
std::string ReadThroughGiveUps(clStreamReaderHTTP &Stream, clReadCut &Cut, size_t sizeChunk, int &iGivenUp)
{
    std::string strBody;
    std::vector<char> v(sizeChunk);
    for (;;)
    {
        const clReadCut::clReading Reading(Cut);
        try
        {
            const size_t sizeGot = Stream.Read(v.data(), v.size());
            if (sizeGot == 0)
                return strBody;
            strBody.append(v.data(), sizeGot);
        }
        catch (const clXReadCut &)
        {
            EXPECT_TRUE(Reading.WasGivenUp());
            EXPECT_FALSE(Reading.WasCut());
            iGivenUp++;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

}  // namespace

// Give-ups every few milliseconds while the server trickles: every byte
// arrives once, in order, whatever reads they fell in.
TEST(StreamReaderGiveUp, EveryByteArrivesOnceThroughGiveUps)
{
    clHttpTestServer Server;
    stHttpRoute Route;
    Route.strBody = Pattern(1300);
    Route.sizeTrickleFrom = 1000;
    Route.iTrickleMs = 2;
    Server.Route("/trickle", Route);
    for (const size_t sizeChunk : {size_t{64}, size_t{1000}, size_t{4096}})
    {
        SCOPED_TRACE(sizeChunk);
        clReadCut Cut;
        std::atomic<bool> bStarted{false}, bDone{false};
        std::string strBody;
        int iGivenUp = 0;
        std::string strError;
        std::thread Reader([&] {
            try
            {
                clStreamReaderHTTP Stream(clString(Server.URL("/trickle").c_str()));
                // The request is made before the give-ups begin: they are
                // for the body's waits.
                Stream.Start();
                bStarted = true;
                strBody = ReadThroughGiveUps(Stream, Cut, sizeChunk, iGivenUp);
            }
            catch (const std::exception &x)
            {
                strError = x.what();
            }
            bStarted = true;
            bDone = true;
        });
        while (!bStarted)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Each read ends within its deadline, so the reader does too.
        while (!bDone)
        {
            {
                const clReadCut::clCutting GivingUp(Cut, false);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        Reader.join();
        EXPECT_EQ(strError, "");
        EXPECT_EQ(strBody, Route.strBody);
        EXPECT_GT(iGivenUp, 0);
    }
}

// A read given up while the server pauses, then a seek the server refuses
// (no byte ranges): the body goes on from where it stood once the server
// sends again, not from the seek and not cut for good.
TEST(StreamReaderGiveUp, RefusedSeekAfterAGiveUpReadsOn)
{
    clHttpTestServer Server;
    stHttpRoute Route;
    Route.strBody = Pattern(3000);
    Route.bRanges = false;
    Route.sizePauseAt = 1200;
    Route.iPauseMs = 1500;
    Server.Route("/pauses", Route);
    clReadCut Cut;
    std::atomic<bool> bWaiting{false};
    std::string strBody, strSeek, strError;
    std::chrono::steady_clock::duration durGiveUp{};
    std::thread Reader([&] {
        try
        {
            clStreamReaderHTTP Stream(clString(Server.URL("/pauses").c_str()));
            std::vector<char> v(1000);
            {
                const clReadCut::clReading Reading(Cut);
                const size_t sizeGot = Stream.Read(v.data(), v.size());
                EXPECT_EQ(sizeGot, v.size());
                strBody.append(v.data(), sizeGot);
                bWaiting = true;
                const auto tStart = std::chrono::steady_clock::now();
                EXPECT_THROW(Stream.Read(v.data(), v.size()), clXReadCut);
                durGiveUp = std::chrono::steady_clock::now() - tStart;
            }
            // The seeking thread has the source now.
            try
            {
                Stream.Seek(2500);
            }
            catch (const clXStreamReader &x)
            {
                strSeek = x.what();
            }
            EXPECT_EQ(Stream.Tell(), 1000u);
            for (size_t sizeGot; (sizeGot = Stream.Read(v.data(), v.size())) > 0;)
                strBody.append(v.data(), sizeGot);
        }
        catch (const std::exception &x)
        {
            strError = x.what();
        }
        bWaiting = true;
    });
    while (!bWaiting)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        const clReadCut::clCutting GivingUp(Cut, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Reader.join();
    EXPECT_EQ(strError, "");
    EXPECT_NE(strSeek.find("for range request"), std::string::npos) << strSeek;
    EXPECT_EQ(strBody, Route.strBody);
    // Given up at once, not when the pause ended.
    EXPECT_LT(durGiveUp, std::chrono::milliseconds(1000));
}
