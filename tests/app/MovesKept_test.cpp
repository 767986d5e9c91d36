// Moves asked of the window one after the other while a stream plays whose
// server answers range requests late: each is carried out once the one before it is
// over, from where that left the music, while the window goes on at once.
// A drag of the position bar ends where it was let go.

#include <fstream>
#include <functional>
#include <iterator>

#include <QElapsedTimer>

#include "AppEnvironment.h"
#include "SimDeviceWindow.h"
#include "app/Engine.h"
#include "support/HttpTestServer.h"
#include "support/MediaFiles.h"
#include "support/QtTestSupport.h"

#ifdef VLT_HAVE_ENGINE

namespace
{
using MovesKept = clSimDeviceWindowTest;
}   // namespace

// Moves close together, as a drag of the position bar and the keys give them,
// on a stream whose server answers each range request 0.8 s late: each call returns at
// once (the old road held the window half a second and then refused the
// next move, the one before still under way), nothing is refused, and the
// music ends where the last one put it, a Forward counted from the seek
// before it.
TEST_F(MovesKept, MovesCloseTogetherOnAStreamActInTurn)
{
    const std::string strTone = dir.File("tone.wav");
    vlt_test::RunTool("sox -q -n -r 44100 -b 16 -c 2 " + vlt_test::Quote(strTone) + " synth 40 sine 440 vol 0.3");
    vlt_test::clHttpTestServer Server;
    vlt_test::stHttpRoute Route;
    Route.iRangeStallMs = 800;
    Route.vecHeaders = {"Content-Type: audio/wav"};
    std::ifstream file(strTone, std::ios::binary);
    Route.strBody.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    Server.Route("/tone.wav", Route);
    ASSERT_NO_FATAL_FAILURE(AddLink(Server.URL("/tone.wav")));
    pWindow->trackActivated(0);
    ASSERT_TRUE(vlt_test::RunUntil([] { return Heard() >= 1; }, 30000));

    const struct
    {
        const char *cpName;
        std::function<void()> fnMove;
    } aMoves[] = {
        {"seek 5", [&] { pWindow->positionValueChanged(5); }},
        {"seek 8", [&] { pWindow->positionValueChanged(8); }},
        {"seek 12", [&] { pWindow->positionValueChanged(12); }},
        {"forward", [&] { pWindow->forwardActivated(); }},
    };
    for (const auto &Move : aMoves)
    {
        SCOPED_TRACE(Move.cpName);
        QElapsedTimer timer;
        timer.start();
        Move.fnMove();
        // At once, here with room for a loaded machine.
        EXPECT_LT(timer.elapsed(), 150);
        vlt_test::RunUntil([] { return false; }, 20);
    }
    // Each range is served 0.8 s late: the last move is over within a few
    // seconds, the seeks of the drag taken together as one.
    ASSERT_TRUE(vlt_test::RunUntil([] { return gpEngine->PendingMove() == 0 && Heard() >= 22; }, 15000))
        << Heard() << " s heard, move " << gpEngine->PendingMove() << " under way; "
        << pWindow->reportText().toStdString();
    EXPECT_LE(Heard(), 26);
    EXPECT_TRUE(pWindow->reportText().isEmpty()) << pWindow->reportText().toStdString();
}

#else
TEST(MovesKept, NeedsTheEngine)
{
    GTEST_SKIP() << "built without the engine";
}
#endif
