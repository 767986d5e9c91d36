// The engine's Qt face: its meta-object and the two signals, delivered from
// the playback thread to an object of the test's thread through queued
// connections.
#include "EngineTestSupport.h"

#include <QCoreApplication>
#include <QMetaMethod>

#include "dsp/core/DSPOp.h"

using namespace vlt_test;

namespace
{
using E = clVorlentaEngine;

int iArgc = 1;
char acName[] = "engine_QPlayerEngine_test";
char *apArgv[] = {acName, nullptr};
}   // namespace

TEST(QPlayerEngine, MetaObjectAndCasts)
{
    clXmlElement Config("engine");
    QPlayerEngine Engine(&Config);
    const QMetaObject *pMeta = Engine.metaObject();
    EXPECT_STREQ(pMeta->className(), "QPlayerEngine");
    ASSERT_EQ(pMeta->methodCount() - pMeta->methodOffset(), 3);
    EXPECT_EQ(pMeta->method(pMeta->methodOffset()).methodSignature(), "stopRequest(uint)");
    EXPECT_EQ(pMeta->method(pMeta->methodOffset() + 1).methodSignature(), "positionUpdated()");
    EXPECT_EQ(pMeta->method(pMeta->methodOffset() + 2).methodSignature(), "playlistChanged()");
    EXPECT_EQ(Engine.qt_metacast("QPlayerEngine"), static_cast<void *>(&Engine));
    EXPECT_EQ(Engine.qt_metacast("clVorlentaEngine"), static_cast<void *>(static_cast<clVorlentaEngine *>(&Engine)));
    EXPECT_EQ(Engine.qt_metacast("QTimer"), nullptr);
    EXPECT_EQ(Engine.parent(), nullptr);
}

// Changes of the playlist, a burst of them from any thread, are told by one
// signal until the receiver has taken note.
TEST(QPlayerEngine, PlaylistChangesAreToldOncePerBurst)
{
    clXmlElement Config("engine");
    QPlayerEngine Engine(&Config);
    int iTold = 0;
    QObject::connect(&Engine, &QPlayerEngine::playlistChanged, [&] { iTold++; });
    for (int i = 0; i < 3; i++)
        Engine.PlaylistChangedCB();
    EXPECT_EQ(iTold, 1);
    Engine.PlaylistChangeSeen();
    Engine.PlaylistChangedCB();
    EXPECT_EQ(iTold, 2);
}

TEST(QPlayerEngine, SignalsReachTheWindowThread)
{
    clMxcsrGuard Mxcsr;
    dsp_init();
    QCoreApplication App(iArgc, apArgv);
    clXmlElement Config("engine");
    clTestEngine Engine(&Config);
    clString strType("null");
    Engine.Initialize(strType);
    clCaptureOutput *pOut = Engine.UseCaptureOutput(2);
    (void)pOut;
    int iStops = 0, iPositions = 0;
    E::_position_t posSeen{};
    QObject Receiver;
    QObject::connect(&Engine, &QPlayerEngine::stopRequest, &Receiver, [&](unsigned) { iStops++; });
    QObject::connect(&Engine, &QPlayerEngine::positionUpdated, &Receiver, [&] {
        iPositions++;
        Engine.GetPosition(&posSeen);
    });
    // A stop request while stopped changes nothing but is still signalled.
    Engine.StopReq();
    EXPECT_EQ(Engine.GetState(), E::ENGINE_STOPPED);
    EXPECT_EQ(iStops, 1);

    clToneTransport Source(44100, 2, 16, 1, 22050);
    Engine.UseSource(&Source);
    Engine.Play(-1, false);
    ASSERT_TRUE(WaitFor([&] {
        QCoreApplication::processEvents();
        return Engine.GetState() == E::ENGINE_STOPPED && iStops >= 2 && posSeen.iState == E::ENGINE_STOPPED;
    }));
    Engine.Stop();
    QCoreApplication::processEvents();
    EXPECT_GE(iPositions, 2);
}

// Stop stops the output before it joins the playback thread, whose last
// write then fails and asks for a stop: that request belongs to the stopped
// playback and must not concern the one started next.
TEST(QPlayerEngine, StopRequestOfAStoppedPlaybackIsStale)
{
    clMxcsrGuard Mxcsr;
    dsp_init();
    QCoreApplication App(iArgc, apArgv);
    clXmlElement Config("engine");
    clTestEngine Engine(&Config);
    clString strType("null");
    Engine.Initialize(strType);
    clCaptureOutput *pOut = Engine.UseCaptureOutput(2);
    pOut->dPaceUs = 20.0;
    pOut->bRefuseWhenStopped = true;
    std::vector<unsigned> vecRequests;
    QObject Receiver;
    QObject::connect(&Engine, &QPlayerEngine::stopRequest, &Receiver,
                     [&](unsigned uPlayback) { vecRequests.push_back(uPlayback); });

    clToneTransport Source(44100, 2, 16, 1, 44100 * 60);
    Engine.UseSource(&Source);
    Engine.Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return pOut->pushes.load() > 4; }));
    Engine.Stop();
    Engine.Play(-1, false);
    const long lPushes = pOut->pushes.load();
    ASSERT_TRUE(WaitFor([&] { return pOut->pushes.load() > lPushes + 4; }));
    QCoreApplication::processEvents();
    ASSERT_GE(Engine.stopRequests.load(), 1);
    ASSERT_EQ(vecRequests.size(), static_cast<size_t>(Engine.stopRequests.load()));
    for (unsigned u : vecRequests)
        EXPECT_FALSE(Engine.IsCurrentPlayback(u)) << u;
    EXPECT_EQ(Engine.GetState(), E::ENGINE_PLAYING);

    // The request of the playback that is still current stays current.
    const size_t sizeStale = vecRequests.size();
    pOut->bAccept = false;
    ASSERT_TRUE(WaitFor([&] {
        QCoreApplication::processEvents();
        return vecRequests.size() > sizeStale && Engine.IsCurrentPlayback(vecRequests.back());
    }));
    Engine.Stop();
}
