// A move on the network output, driven as the playback thread drives it
// (pushes, a move asked from another thread, the drop before the new place):
// the music that follows what the endpoint got fades out, silence keeps the
// stream going while the new place waits, the audio never runs more than a
// little ahead of the music's time, and an endpoint lost while the music
// waits is told.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "NetFixture.h"

using namespace vlt_test;

namespace
{

constexpr unsigned RATE = 44100;
// The fade of a move (4 ms), and the lead the audio may have over what the
// endpoint played (0.15 s).
constexpr long FADE_FRAMES = 176;
constexpr double LEAD_MS = 150.0;
constexpr double FULL_SCALE = 2147483648.0;
// Bytes of a stereo frame of 32-bit words.
constexpr size_t FRAME_BYTES = 8;

// Pushes blocks of 10 ms at a level, as the playback thread does; when a
// push is refused for a move it drops the old place as the thread does, and
// pushes the new level once bNewPlace is set.
class clMover
{
public:
    clMover(clNetMiniEngine &OutputP, int iOldLevel, int iNewLevel) : Output(OutputP)
    {
        thread = std::thread([this, iOldLevel, iNewLevel] {
            std::vector<int> vecBlock(2 * RATE / 100, iOldLevel);
            try
            {
                while (!bEnd)
                {
                    if (Output.PushPCM(vecBlock.data(), RATE / 100))
                        continue;
                    if (!Output.IsRefusedForMove())
                        break;
                    Output.DropForMove();
                    bDropped = true;
                    while (!bNewPlace && !bEnd)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    vecBlock.assign(vecBlock.size(), iNewLevel);
                }
            }
            catch (const std::exception &x)
            {
                strFailure = x.what();
            }
        });
    }
    ~clMover() { Join(); }
    void Join()
    {
        if (!thread.joinable())
            return;
        bEnd = true;
        Output.SetPushRefused(true);
        thread.join();
        Output.SetPushRefused(false);
    }

    clNetMiniEngine &Output;
    std::atomic<bool> bEnd {false};
    std::atomic<bool> bDropped {false};
    std::atomic<bool> bNewPlace {false};
    std::string strFailure;
    std::thread thread;
};

std::vector<int32_t> Left(const std::vector<uint8_t> &vecBytes)
{
    std::vector<int32_t> vecLeft;
    for (size_t i = 0; i + FRAME_BYTES <= vecBytes.size(); i += FRAME_BYTES)
    {
        int32_t iWord;
        std::memcpy(&iWord, vecBytes.data() + i, sizeof(iWord));
        vecLeft.push_back(iWord);
    }
    return vecLeft;
}

}   // namespace

// Half a second of a level, a move (as a pause: the new place comes 1.5 s
// later), then another level: the first level's last 4 ms fall off along a
// cosine to nothing, silence fills the wait (the endpoint reads on at the
// music's pace), and the new level follows it; what the endpoint has not
// played stays within the lead (the old road had no move, and sent as fast
// as the endpoint's system took the audio).
TEST_F(NetFixture, MoveFadesOutWhatFollowsAndSilenceKeepsTheStream)
{
    pEndpoint->Formats = {{RATE, 24, 2, false, 1}};
    pEndpoint->bPaced = true;
    pEndpoint->bKeepsTime = true;
    auto out = MakeOutput();
    out->Initialize("", 2, 0);
    out->Configure({false, RATE, 32, 2}, 1.0);
    const int iOld = 1 << 30, iNew = -(1 << 29);
    clMover Mover(*out, iOld, iNew);
    const auto tStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return pEndpoint->AudioReadSince(tStart) >= RATE * FRAME_BYTES; }, 10.0));
    // The count the place heard is read from is what the endpoint played:
    // what it was sent and is due by now, not the lead sent ahead of it (up
    // to LEAD_MS, which the old count took as played). Against what the
    // endpoint read (the middle of five looks); a sender a busy machine
    // made late counts from when it sent again, behind the endpoint's
    // reads, never ahead of them.
    std::vector<double> vecAheadMs;
    for (int i = 0; i < 5; i++)
    {
        uint64_t ullWritten = 0, ullPlayed = 0;
        out->GetQueueCounts(false, ullWritten, ullPlayed);
        const double dRead = static_cast<double>(pEndpoint->AudioReadSince(tStart)) / FRAME_BYTES;
        vecAheadMs.push_back(1000.0 * (static_cast<double>(ullPlayed) / 2.0 - dRead) / RATE);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    std::sort(vecAheadMs.begin(), vecAheadMs.end());
    std::printf("counted as played %.0f ms ahead of what the endpoint played (%.0f to %.0f)\n", vecAheadMs[2],
        vecAheadMs[0], vecAheadMs[4]);
    EXPECT_LT(vecAheadMs[2], LEAD_MS / 3.0);

    const auto tMove = std::chrono::steady_clock::now();
    ASSERT_TRUE(out->FadeForMove());
    ASSERT_TRUE(WaitFor([&] { return Mover.bDropped.load(); }, 5.0)) << Mover.strFailure;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The stream went on at the music's pace while nothing was pushed.
    const double dReadMs = 1000.0 * static_cast<double>(pEndpoint->AudioReadSince(tMove)) / (FRAME_BYTES * RATE);
    std::printf("the endpoint read %.0f ms of audio in the 1.5 s of the wait\n", dReadMs);
    EXPECT_GT(dReadMs, 1300.0);
    Mover.bNewPlace = true;
    const auto tNew = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return pEndpoint->AudioReadSince(tNew) >= RATE * FRAME_BYTES / 2; }, 10.0));
    Mover.Join();
    EXPECT_TRUE(Mover.strFailure.empty()) << Mover.strFailure;
    out->Stop();
    EXPECT_EQ(pEndpoint->ProtocolError(), "");

    const std::vector<int32_t> vecLeft = Left(pEndpoint->Audio());
    size_t f = 0;
    while (f < vecLeft.size() && vecLeft[f] != iOld)
        f++;
    while (f < vecLeft.size() && vecLeft[f] == iOld)
        f++;
    // The fade: from the level down along a cosine, every step small.
    const size_t fFade = f;
    double dLargest = 0.0;
    for (; f < vecLeft.size() && vecLeft[f] != 0; f++)
        dLargest = std::max(dLargest, std::fabs(static_cast<double>(vecLeft[f]) - vecLeft[f - 1]) / FULL_SCALE);
    std::printf("fade of %zu frames, largest step %.4f\n", f - fFade, dLargest);
    EXPECT_NEAR(static_cast<double>(f - fFade), static_cast<double>(FADE_FRAMES), 2.0);
    EXPECT_LT(dLargest, 0.02);
    // Then silence until the new level, which nothing of the old follows.
    const size_t fSilence = f;
    while (f < vecLeft.size() && vecLeft[f] == 0)
        f++;
    EXPECT_GT(f - fSilence, RATE);
    ASSERT_LT(f, vecLeft.size());
    EXPECT_EQ(vecLeft[f], iNew);
    for (; f < vecLeft.size(); f++)
        ASSERT_NE(vecLeft[f], iOld) << "at frame " << f;
}

// The endpoint goes while the music waits for its new place: the silence
// that keeps the stream going finds it gone at once, and the output says so
// with the endpoint's name (the old road sent nothing, and learnt of it only
// at the next push).
TEST_F(NetFixture, EndpointLostWhileTheMusicWaitsIsToldAtOnce)
{
    pEndpoint->Formats = {{RATE, 24, 2, false, 1}};
    pEndpoint->bPaced = true;
    pEndpoint->bKeepsTime = true;
    auto out = MakeOutput();
    out->Initialize("", 2, 0);
    out->Configure({false, RATE, 32, 2}, 1.0);
    clMover Mover(*out, 1 << 28, 1 << 28);
    const auto tStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return pEndpoint->AudioReadSince(tStart) >= RATE * FRAME_BYTES / 2; }, 10.0));
    ASSERT_TRUE(out->FadeForMove());
    ASSERT_TRUE(WaitFor([&] { return Mover.bDropped.load(); }, 5.0)) << Mover.strFailure;
    EXPECT_TRUE(out->GetLoss().IsEmpty());
    const std::string strNamed = Named("");
    pEndpoint.reset();
    const auto tLost = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return !out->GetLoss().IsEmpty(); }, 5.0));
    std::printf("told after %ld ms: %s\n", MsSince(tLost), out->GetLoss().c_str());
    EXPECT_LT(MsSince(tLost), 1000);
    EXPECT_NE(std::string(out->GetLoss().c_str()).find(strNamed), std::string::npos) << out->GetLoss().c_str();
    // A move is not taken while the endpoint is lost.
    EXPECT_FALSE(out->FadeForMove());
    Mover.Join();
    EXPECT_NO_THROW(out->Stop());
    EXPECT_FALSE(out->IsRunning());
}
