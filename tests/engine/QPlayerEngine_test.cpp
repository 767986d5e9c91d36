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
    ASSERT_EQ(pMeta->methodCount() - pMeta->methodOffset(), 2);
    EXPECT_EQ(pMeta->method(pMeta->methodOffset()).methodSignature(), "stopRequest()");
    EXPECT_EQ(pMeta->method(pMeta->methodOffset() + 1).methodSignature(), "positionUpdated()");
    EXPECT_EQ(Engine.qt_metacast("QPlayerEngine"), static_cast<void *>(&Engine));
    EXPECT_EQ(Engine.qt_metacast("clVorlentaEngine"), static_cast<void *>(static_cast<clVorlentaEngine *>(&Engine)));
    EXPECT_EQ(Engine.qt_metacast("QTimer"), nullptr);
    EXPECT_EQ(Engine.parent(), nullptr);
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
    QObject::connect(&Engine, &QPlayerEngine::stopRequest, &Receiver, [&] { iStops++; });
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
