// The naming dialog against the test endpoint program, inside a network
// namespace of its own so that discovery never leaves its loopback.
#include <cstdlib>

#include <QLineEdit>
#include <QListWidget>
#include <QAction>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>

#include "AppEnvironment.h"
#include "DialogSupport.h"
#include "StartedWindow.h"
#include "app/DialogNetworkNaming.h"
#include "app/Engine.h"
#include "outputs/net/NetMiniEngine.h"
#include "support/LogCapture.h"
#include "support/NetNamespace.h"
#include "support/QtTestSupport.h"

using namespace dlgtest;

namespace
{
constexpr const char *INNER_ENV = "VLT_NAMING_NS_INNER";
constexpr const char *GROUP = "239.255.77.78";
constexpr const char *GROUP_PORT = "43297";

size_t CountLines(const vlt_test::clLogCapture &log, const std::string &strLine)
{
    size_t n = 0;
    for (const auto &s : log.Lines())
        n += s == strLine;
    return n;
}

void Activate(QListWidget *pList, int iRow)
{
    // A double-click on the entry: press, release, then the second press
    // that the view turns into a double-click, and its release.
    const QPoint point = pList->visualItemRect(pList->item(iRow)).center();
    QTest::mouseClick(pList->viewport(), Qt::LeftButton, Qt::NoModifier, point);
    QTest::mouseDClick(pList->viewport(), Qt::LeftButton, Qt::NoModifier, point);
}
}

TEST(DialogNetworkNaming, InOwnNamespace)
{
    vlt_test::RunInOwnNamespace("vlt-naming", INNER_ENV, "DialogNetworkNamingInner.ListsRenames*");
}

TEST(DialogNetworkNaming, WindowInOwnNamespace)
{
    vlt_test::RunInOwnNamespace("vlt-naming-w", INNER_ENV, "DialogNetworkNamingInner.RenameOfTheEndpoint*");
}

class DialogNetworkNamingInner : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv(INNER_ENV) == nullptr)
            GTEST_SKIP() << "runs inside the namespace made by DialogNetworkNaming.InOwnNamespace";
        endpoint.start(VLT_TEST_ENDPOINT, {"--audio", QString::fromStdString(dir.File("audio.raw")), "--name",
                                           "Salon", "--group", GROUP, "--port", GROUP_PORT, "--if", "127.0.0.1"});
        ASSERT_TRUE(endpoint.waitForReadyRead(5000));
        strPort = endpoint.readLine().trimmed().toStdString();
        settings.SetAttribute("mcast_group", GROUP);
        settings.SetAttribute("mcast_if", "127.0.0.1");
        settings.SetAttribute("port", GROUP_PORT);
    }
    // A loaded machine may let the endpoint miss a discovery's window: the
    // person would press Set or reopen; the test asks again, a few times.
    static void ListEndpoint(clDialogNetworkNaming &dlg)
    {
        for (int i = 0; i < 3 && dlg.listWidgetAdapters->count() == 0; i++)
        {
            dlg.refresh();
            ASSERT_TRUE(vlt_test::RunUntil([&] { return !dlg.isDiscovering(); }, 15000));
        }
    }

    void TearDown() override
    {
        if (HasFailure())
            for (const auto &s : log.Lines())
                std::printf("log: %s\n", s.c_str());
        endpoint.terminate();
        endpoint.waitForFinished(5000);
    }

    vlt_test::clLogCapture log;
    vlt_test::clTempDir dir;
    QProcess endpoint;
    std::string strPort;
    clXmlElement settings {"network"};
};

TEST_F(DialogNetworkNamingInner, ListsRenamesAndRefusesOneTaskAtATime)
{
    const std::string strDiscoLine = std::string("  Discovery to ") + GROUP + ":" + GROUP_PORT;
    clNetMiniEngine output(&settings);
    size_t uDiscoveries = 0;
    {
        clDialogNetworkNaming dlg(nullptr, &output);
        dlg.realize();
        dlg.show();
        EXPECT_TRUE(dlg.isDiscovering());
        EXPECT_FALSE(dlg.pushButtonSet->isEnabled());
        // A second request while one runs starts nothing.
        dlg.refresh();
        ASSERT_TRUE(vlt_test::RunUntil([&] { return !dlg.isDiscovering(); }, 15000));
        EXPECT_EQ(CountLines(log, strDiscoLine), 1u);
        ListEndpoint(dlg);
        ASSERT_EQ(dlg.listWidgetAdapters->count(), 1);
        EXPECT_EQ(dlg.listWidgetAdapters->item(0)->text().toStdString(), "127.0.0.1");
        Screenshot(&dlg, "dialogNetworkNaming");

        Activate(dlg.listWidgetAdapters, 0);
        EXPECT_EQ(dlg.lineEditAddress->text().toStdString(), "127.0.0.1");
        EXPECT_EQ(dlg.lineEditName->text().toStdString(), "Salon");
        dlg.lineEditName->setFocus();
        QTest::keyClick(dlg.lineEditName, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(dlg.lineEditName, "Lounge");
        QTest::mouseClick(dlg.pushButtonSet, Qt::LeftButton);
        EXPECT_TRUE(log.Contains("  Set KVX 127.0.0.1:" + strPort + " name to Lounge"));
        EXPECT_TRUE(dlg.isDiscovering());
        EXPECT_FALSE(dlg.pushButtonSet->isEnabled());
        ASSERT_TRUE(vlt_test::RunUntil([&] { return !dlg.isDiscovering(); }, 15000));
        ListEndpoint(dlg);
        ASSERT_EQ(dlg.listWidgetAdapters->count(), 1);
        Activate(dlg.listWidgetAdapters, 0);
        EXPECT_EQ(dlg.lineEditName->text().toStdString(), "Lounge");

        // An endpoint that is gone: the failure is logged, no new discovery.
        endpoint.terminate();
        ASSERT_TRUE(endpoint.waitForFinished(5000));
        QTest::mouseClick(dlg.pushButtonSet, Qt::LeftButton);
        EXPECT_TRUE(log.Contains("! clDialogNetworkNaming::setClicked(): clNetMiniEngine::SetName(): failed"));
        EXPECT_FALSE(dlg.isDiscovering());

        // Closing while a discovery runs: the dialog ends it and waits for
        // its thread, so the output may go right after.
        uDiscoveries = CountLines(log, strDiscoLine);
        dlg.refresh();
        EXPECT_TRUE(dlg.isDiscovering());
    }
    EXPECT_EQ(CountLines(log, strDiscoLine), uDiscoveries + 1);
}

#ifdef VLT_HAVE_ENGINE
// The endpoint the player plays to, renamed from Tools > Network naming as a
// person does it (a single click on its entry, a new name, Set, Close): the
// configuration follows the new name, no device failure follows, and the
// playback goes on to the same endpoint.
TEST_F(DialogNetworkNamingInner, RenameOfTheEndpointPlayedToKeepsThePlayback)
{
    const std::string strConfig =
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n"
                    "\t<engine type=\"network\" volume_limit=\"0\" volume_min=\"-60\">\n"
                    "\t\t<defaults dither=\"5\" filter=\"6\" samplerate=\"44100\"/>\n"
                    "\t\t<network address=\"Salon\" device=\"hw:0\" mcast_group=\"") +
        GROUP + "\" mcast_if=\"127.0.0.1\" port=\"" + GROUP_PORT +
        "\"/>\n\t\t<transport/>\n\t</engine>\n\t<log enabled=\"1\"/>\n</xml>\n";
    clStartedWindow w(strConfig);
    // The program's log goes to its own file, or to this test's capture when
    // that holds the log open: either may hold a line.
    const auto logged = [&] {
        std::string strAll = w.Log();
        for (const auto &s : log.Lines())
            strAll += s + "\n";
        return strAll;
    };
    ASSERT_NE(gpEngine, nullptr) << logged();
    ASSERT_NE(dynamic_cast<clNetMiniEngine *>(gpEngine->AEngine.get()), nullptr);
    ASSERT_TRUE(w->ui.actionNetworkNaming->isVisible());

    dlgtest::clBoxAnswerer boxes;
    bool bRenamed = false;
    dlgtest::clDialogAnswer<clDialogNetworkNaming> answer([&](clDialogNetworkNaming *pDialog) {
        // The steps stop at the first failure; the dialog is closed anyway,
        // so that a failure never leaves it waiting for a person.
        [&] {
            ASSERT_TRUE(vlt_test::RunUntil([&] { return !pDialog->isDiscovering(); }, 30000));
            ListEndpoint(*pDialog);
            ASSERT_EQ(pDialog->listWidgetAdapters->count(), 1);
            QListWidget *pList = pDialog->listWidgetAdapters;
            QTest::mouseClick(pList->viewport(), Qt::LeftButton, Qt::NoModifier,
                              pList->visualItemRect(pList->item(0)).center());
            EXPECT_EQ(pDialog->lineEditAddress->text().toStdString(), "127.0.0.1");
            EXPECT_EQ(pDialog->lineEditName->text().toStdString(), "Salon");
            pDialog->lineEditName->setFocus();
            QTest::keyClick(pDialog->lineEditName, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(pDialog->lineEditName, "Kitchen DAC");
            QTest::mouseClick(pDialog->pushButtonSet, Qt::LeftButton);
            ASSERT_TRUE(vlt_test::RunUntil([&] { return !pDialog->isDiscovering(); }, 30000));
            bRenamed = logged().find("Set KVX 127.0.0.1:" + strPort + " name to Kitchen DAC") != std::string::npos;
            dlgtest::Screenshot(pDialog, "dialogNetworkNaming-renamed");
        }();
        dlgtest::Click(pDialog->buttonBox, QDialogButtonBox::Close);
    });
    w->ui.actionNetworkNaming->trigger();
    ASSERT_TRUE(answer.bDone);
    EXPECT_TRUE(bRenamed) << logged();
    EXPECT_NE(logged().find("Network output follows the endpoint's new name: Kitchen DAC"), std::string::npos);
    EXPECT_TRUE(boxes.listTexts.isEmpty()) << boxes.listTexts.join("|").toStdString();
    EXPECT_EQ(logged().find("adapter not found"), std::string::npos) << logged();
    const std::string strSaved = vlt_test::ReadFile(gstrConfigFile.c_str());
    EXPECT_NE(strSaved.find("address=\"Kitchen DAC\""), std::string::npos) << strSaved;
    ASSERT_NE(gpEngine, nullptr) << logged();
    ASSERT_NE(dynamic_cast<clNetMiniEngine *>(gpEngine->AEngine.get()), nullptr);

    // The playback goes on to the renamed endpoint.
    const std::string strWav = dir.File("tone.wav");
    ASSERT_EQ(std::system(("sox -q -n -r 44100 -b 16 -c 2 '" + strWav + "' synth 20 sine 440 vol 0.2").c_str()), 0);
    w->playlistAdd(QString::fromStdString(strWav));
    const qint64 iBefore = QFileInfo(QString::fromStdString(dir.File("audio.raw"))).size();
    w->pActionPlay->trigger();
    ASSERT_TRUE(vlt_test::RunUntil([&] { return gpEngine->GetState() == 2; }, 20000)) << logged();
    EXPECT_TRUE(vlt_test::RunUntil(
        [&] { return QFileInfo(QString::fromStdString(dir.File("audio.raw"))).size() > iBefore + 44100; }, 20000))
        << logged();
    w->stopTriggered(false);
}
#endif
