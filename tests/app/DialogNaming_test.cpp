// The naming dialog against the test endpoint program, inside a network
// namespace of its own so that discovery never leaves its loopback.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>

#include "AppEnvironment.h"
#include "DialogSupport.h"
#include "app/DialogNetworkNaming.h"
#include "outputs/net/NetMiniEngine.h"
#include "support/LogCapture.h"
#include "support/QtTestSupport.h"

using namespace dlgtest;

namespace
{
constexpr const char *INNER_ENV = "VLT_NAMING_NS_INNER";
constexpr const char *GROUP = "239.255.77.78";
constexpr const char *GROUP_PORT = "43297";

int Shell(const std::string &strCommand)
{
    return std::system((strCommand + " >/dev/null 2>&1").c_str());
}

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
    if (geteuid() != 0)
        GTEST_SKIP() << "the naming test needs root to make a network namespace";
    const std::string strNs = "vlt-naming-" + std::to_string(getpid());
    if (Shell("ip netns add " + strNs) != 0)
        GTEST_SKIP() << "no network namespace could be made (ip netns add failed)";
    Shell("ip -n " + strNs + " link set lo up");
    Shell("ip -n " + strNs + " link set lo multicast on");
    char cPath[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", cPath, sizeof(cPath) - 1), 0);
    const std::string strLog = "/tmp/" + strNs + ".log";
    const int iRes = std::system(("ip netns exec " + strNs + " env " + INNER_ENV + "=1 " + cPath +
                                  " --gtest_filter='DialogNetworkNamingInner.*' >" + strLog + " 2>&1")
                                     .c_str());
    std::ifstream in(strLog);
    const std::string strOut((std::istreambuf_iterator<char>(in)), {});
    Shell("ip netns delete " + strNs);
    unlink(strLog.c_str());
    EXPECT_EQ(iRes, 0) << strOut;
    EXPECT_NE(strOut.find("[  PASSED  ] 1 test"), std::string::npos) << strOut;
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
    void TearDown() override
    {
        endpoint.terminate();
        endpoint.waitForFinished(5000);
    }

    vlt_test::clTempDir dir;
    QProcess endpoint;
    std::string strPort;
    clXmlElement settings {"network"};
};

TEST_F(DialogNetworkNamingInner, ListsRenamesAndRefusesOneTaskAtATime)
{
    vlt_test::clLogCapture log;
    const std::string strDiscoLine = std::string("  Discovery to ") + GROUP + ":" + GROUP_PORT;
    clNetMiniEngine output(&settings);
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
        ASSERT_EQ(dlg.listWidgetAdapters->count(), 1);
        Activate(dlg.listWidgetAdapters, 0);
        EXPECT_EQ(dlg.lineEditName->text().toStdString(), "Lounge");

        // An endpoint that is gone: the failure is logged, no new discovery.
        endpoint.terminate();
        ASSERT_TRUE(endpoint.waitForFinished(5000));
        QTest::mouseClick(dlg.pushButtonSet, Qt::LeftButton);
        EXPECT_TRUE(log.Contains("! clDialogNetworkNaming::setClicked(): clNetMiniEngine::SetName(): failed"));
        EXPECT_FALSE(dlg.isDiscovering());

        // Closing while a discovery runs: the dialog waits for it to end,
        // so the output may go right after.
        dlg.refresh();
        EXPECT_TRUE(dlg.isDiscovering());
    }
    EXPECT_EQ(CountLines(log, strDiscoLine), 3u);
    if (HasFailure())
        for (const auto &s : log.Lines())
            std::printf("log: %s\n", s.c_str());
}
