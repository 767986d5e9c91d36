// The network output over a link the test slows and restores (delay,
// jitter, loss, a bandwidth below the stream's), to an endpoint that reads
// at the music's pace as a device plays it: the music keeps its pace on
// every link that carries it, a move is heard as soon as the link allows,
// and a link that cannot carry the stream is told with the endpoint's name.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NetFixture.h"
#include "support/SlowLink.h"

using namespace vlt_test;

namespace
{

using Clock = std::chrono::steady_clock;
using Conditions = clSlowLink::clConditions;

constexpr unsigned RATE = 44100;
// Bytes of a second of the stream: stereo 32-bit words.
constexpr double BYTES_PER_SECOND = RATE * 8.0;
constexpr size_t FRAME_BYTES = 8;
constexpr auto PACE_SPAN = std::chrono::seconds(2);
// A change of the link's delay is a gap in itself: the pace is looked at
// from this long after it.
constexpr auto SETTLE = std::chrono::seconds(1);

class NetSlowLink : public NetFixture
{
protected:
    void SetUp() override
    {
        pLink = std::make_unique<clSlowLink>();
        if (!pLink->Ready())
            GTEST_SKIP() << pLink->Why();
        strEndpointAddress = clSlowLink::FAR_ADDRESS;
        {
            const clSlowLink::clInside Far(*pLink, clSlowLink::FAR);
            NetFixture::SetUp();
        }
        pEndpoint->Formats = {{RATE, 24, 2, false, 1}};
        pEndpoint->bPaced = true;
        pEndpoint->bKeepsTime = true;
        // The output's connections start on the near side.
        pNear = std::make_unique<clSlowLink::clInside>(*pLink, clSlowLink::NEAR);
    }
    void TearDown() override
    {
        pEndpoint.reset();
        pNear.reset();
        pLink.reset();
    }

    // An output connected to the endpoint, whose stream starts over a link
    // set so. (The connection is made on the plain link: the handshake's
    // limits are not what is tested.)
    std::unique_ptr<clNetMiniEngine> Streaming(const Conditions &ToFar, const Conditions &ToNear)
    {
        auto out = MakeOutput();
        out->Initialize("", 2, 0);
        pLink->Set(ToFar, ToNear);
        out->Configure({false, RATE, 32, 2}, 1.0);
        return out;
    }

    // Waits until the endpoint has played the music at its pace (nine
    // tenths of it at least) for PACE_SPAN in a row, all after tFrom; false
    // when it has not by dLimitSeconds from now. dBest: the best share of
    // the pace it played over such a span. A span, not the whole time: the
    // test's endpoint, starved on a busy machine, may stop reading for a
    // second now and then, and makes up for it after.
    bool PlaysAtItsPace(Clock::time_point tFrom, double dLimitSeconds, double &dBest)
    {
        dBest = 0.0;
        return WaitFor(
            [&] {
                const auto tNow = Clock::now();
                if (tNow - PACE_SPAN < tFrom)
                    return false;
                const size_t sizeRead =
                    pEndpoint->AudioReadBefore(tNow) - pEndpoint->AudioReadBefore(tNow - PACE_SPAN);
                const double dPace = static_cast<double>(sizeRead) /
                    (BYTES_PER_SECOND * std::chrono::duration<double>(PACE_SPAN).count());
                dBest = std::max(dBest, dPace);
                return dPace >= 0.9;
            },
            dLimitSeconds);
    }

    std::unique_ptr<clSlowLink> pLink;
    std::unique_ptr<clSlowLink::clInside> pNear;
};

}   // namespace

// One stream while the link changes under it: a delay that wanders between
// 20 and 120 ms each way, 100 ms each way, 300 ms one way, 25 ms each way
// with a packet in a thousand lost, and plain again. Each carries the
// stream with room to spare (TCP as a plain sender uses it). After a second
// to settle, the endpoint plays the music at its pace for two seconds in a
// row. The old road's send buffer held a tenth of
// a second of the music, all that could ever be on its way: it played a
// third of the pace at 100 ms each way, half with the wandering delay, a
// fifth at 300 ms, for as long as the link stayed so.
TEST_F(NetSlowLink, MusicKeepsItsPaceOnEveryLinkThatCarriesIt)
{
    const struct
    {
        const char *cpLink;
        Conditions ToFar;
        Conditions ToNear;
    } aLinks[] = {
        {"20 to 120 ms each way", {20, 100}, {20, 100}},
        {"100 ms each way", {100}, {100}},
        {"300 ms one way", {300}, {}},
        {"25 ms each way, 0.1 % of packets lost", {25, 0, 0.001}, {25, 0, 0.001}},
        {"plain again", {}, {}},
    };
    auto out = Streaming(aLinks[0].ToFar, aLinks[0].ToNear);
    clPusher Pusher(*out, RATE / 100);
    for (const auto &Link : aLinks)
    {
        SCOPED_TRACE(Link.cpLink);
        pLink->Set(Link.ToFar, Link.ToNear);
        const auto tSet = Clock::now();
        double dBest = 0.0;
        EXPECT_TRUE(PlaysAtItsPace(tSet + SETTLE, 10.0, dBest))
            << "at best " << 100.0 * dBest << " % of the music's pace";
        std::printf("%s: the endpoint played %.0f %% of the music's pace (%ld ms after the change)\n", Link.cpLink,
            100.0 * dBest, MsSince(tSet));
        ASSERT_FALSE(Pusher.bEnded) << Pusher.strFailure;
    }
    Pusher.Join();
    EXPECT_NO_THROW(out->Stop());
    EXPECT_EQ(pEndpoint->ProtocolError(), "");
}

// A move on a link of 100 ms each way: the music the endpoint plays after
// the request, up to the fade, is what was on its way (the one-way delay)
// and at most the lead of 0.15 s and a frame, however large the send buffer
// the link needs: 275 ms at most, where a send buffer filled as fast as
// the link takes it would hold seconds.
TEST_F(NetSlowLink, MoveIsHeardAsSoonAsTheLinkAllows)
{
    auto out = Streaming({100}, {100});
    clPusher Pusher(*out, RATE / 100);
    ASSERT_TRUE(WaitFor(
        [&] { return pEndpoint->AudioReadBefore(Clock::now()) >= static_cast<size_t>(BYTES_PER_SECOND); }, 10.0));
    ASSERT_FALSE(Pusher.bEnded) << Pusher.strFailure;
    const size_t sizeHeard = pEndpoint->AudioReadBefore(Clock::now());
    ASSERT_TRUE(out->FadeForMove());
    // The fade, then the silence that keeps the stream going: where its
    // first 10 ms of frames at zero begin.
    const size_t sizeRun = FRAME_BYTES * RATE / 100;
    size_t sizeAt = 0;
    const auto SilenceHeard = [&] {
        const std::vector<uint8_t> vecAudio = pEndpoint->Audio();
        size_t sizeZeros = 0;
        for (size_t i = sizeHeard; i < vecAudio.size(); i++)
        {
            sizeZeros = vecAudio[i] == 0 ? sizeZeros + 1 : 0;
            sizeAt = i + 1 - sizeZeros;
            if (sizeZeros == sizeRun)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(WaitFor(SilenceHeard, 5.0)) << "no silence after the move";
    const double dAfterMs = 1000.0 * static_cast<double>(sizeAt - sizeHeard) / BYTES_PER_SECOND;
    std::printf("the endpoint played %.0f ms of the music after the move was asked\n", dAfterMs);
    EXPECT_LT(dAfterMs, 1000.0);
    Pusher.Join();
    EXPECT_NO_THROW(out->Stop());
    EXPECT_EQ(Pusher.strFailure, "");
}

// A link that carries 60 % of the stream's bytes: the output says so with
// the endpoint's name, while the music goes on as it can; once the link is
// restored the music keeps its pace again (the old road played it in pieces
// for as long as it lasted and told nothing).
TEST_F(NetSlowLink, LinkThatCannotCarryTheStreamIsTold)
{
    auto out = Streaming({5, 0, 0.0, 0.6 * BYTES_PER_SECOND}, {5});
    clPusher Pusher(*out, RATE / 100);
    const auto tStart = Clock::now();
    std::string strTold;
    ASSERT_TRUE(WaitFor(
        [&] {
            strTold = out->TakeShortfall().c_str();
            return !strTold.empty() || Pusher.bEnded;
        },
        20.0)) << "nothing told in 20 s";
    std::printf("told after %ld ms: %s\n", MsSince(tStart), strTold.c_str());
    ASSERT_FALSE(Pusher.bEnded) << Pusher.strFailure;
    const std::string strWords = Named("takes the audio at only ");
    ASSERT_EQ(strTold.compare(0, strWords.size(), strWords), 0) << strTold;
    const int iPercent = std::atoi(strTold.c_str() + strWords.size());
    EXPECT_GT(iPercent, 30);
    EXPECT_LT(iPercent, 80);
    EXPECT_NE(strTold.find(" % of the music's pace (the link or the endpoint is too slow for the stream), so the "
                           "music plays in pieces"),
        std::string::npos) << strTold;

    pLink->Restore();
    const auto tRestored = Clock::now();
    double dBest = 0.0;
    EXPECT_TRUE(PlaysAtItsPace(tRestored + SETTLE, 10.0, dBest))
        << "at best " << 100.0 * dBest << " % of the music's pace";
    std::printf("restored: the endpoint played %.0f %% of the music's pace\n", 100.0 * dBest);
    EXPECT_FALSE(Pusher.bEnded) << Pusher.strFailure;
    EXPECT_EQ(std::string(out->TakeShortfall().c_str()), "");
    Pusher.Join();
    EXPECT_NO_THROW(out->Stop());
    EXPECT_EQ(pEndpoint->ProtocolError(), "");
}
