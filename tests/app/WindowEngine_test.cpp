// The main window around a real engine on the simulated CoreAudio device:
// the configured defaults, the volume range, the selection lists, the state
// restored at start and the stop action.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <QAction>
#include <QApplication>
#include <QDial>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest/QTest>
#include <QQuickWidget>
#include <QSettings>
#include <QStatusBar>

#include <gtest/gtest.h>

#include "AppEnvironment.h"
#include "DialogSupport.h"
#include "PlayerProcess.h"
#include "DialogSupport.h"
#include "StartedWindow.h"
#include "app/DialogNetworkNaming.h"
#include "app/DialogSettings.h"
#include "app/Engine.h"
#include "base/LogFile.h"
#include "base/XmlElement.h"
#include "support/QtTestSupport.h"

#ifdef VLT_HAVE_CONTROL
#include VLT_CONTROL_H
#endif

#ifdef VLT_HAVE_ENGINE

namespace
{
std::string ConfigWith(const std::string &strEngineAttrs, bool bDefaults)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n") + "\t<engine type=\"coreaudio\" " +
           strEngineAttrs + ">\n" +
           (bDefaults ? "\t\t<defaults dither=\"5\" filter=\"25\" modulator=\"6\" "
                        "oversampling=\"6\" samplerate=\"96000\"/>\n"
                      : "") +
           "\t\t<transport/>\n\t</engine>\n\t<log enabled=\"1\"/>\n</xml>\n";
}

}

TEST(WindowEngine, VolumeRangeFromTheConfiguration)
{
    struct sCase
    {
        const char *cpAttrs;
        int iMin, iMax;
        bool bEnabled;
    };
    for (sCase c : {sCase{"volume_limit=\"0\" volume_min=\"-60\"", -60, 0, true},
                    sCase{"volume_limit=\"-30\" volume_min=\"-20\"", -31, -30, true},
                    sCase{"volume_limit=\"-3.7\" volume_min=\"-40.9\"", -40, -3, true},
                    sCase{"volume_limit=\"0\" volume_min=\"0\"", 0, 0, false},
                    sCase{"channels=\"2\"", -60, 0, true}})
    {
        SCOPED_TRACE(c.cpAttrs);
        clStartedWindow w(ConfigWith(c.cpAttrs, true));
        ASSERT_NE(gpEngine, nullptr) << w.Log();
        QDial *pDial = w->ui.dialVolume;
        EXPECT_EQ(pDial->minimum(), c.iMin);
        EXPECT_EQ(pDial->maximum(), c.iMax);
        EXPECT_EQ(pDial->isEnabled(), c.bEnabled);
        EXPECT_EQ(w->pActionInvert->isEnabled(), c.bEnabled);
        EXPECT_EQ(w.Log().find("& ") != std::string::npos &&
                      w.Log().find("Volume control disabled") != std::string::npos,
                  !c.bEnabled);
    }
}

TEST(WindowEngine, WithoutDefaultsNothingIsApplied)
{
    clStartedWindow w(ConfigWith("volume_limit=\"0\" volume_min=\"-20\"", false));
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    EXPECT_EQ(w->ui.dialVolume->minimum(), -96);
    EXPECT_EQ(w->ui.dialVolume->maximum(), 0);
    EXPECT_FALSE(w->bVolumeControl);
}

TEST(WindowEngine, SelectionListsAndDefaults)
{
    clStartedWindow w(ConfigWith("volume_limit=\"0\" volume_min=\"-60\"", true));
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    // A filter outside the engine's range reaches it as poly-sinc.
    EXPECT_EQ(w->iFilter, 25);
    QComboBox *pFilters = w->ui.comboBoxResampling;
    ASSERT_EQ(pFilters->count(), 19);
    EXPECT_EQ(pFilters->itemText(12).toStdString(), "poly-sinc-mqa");
    EXPECT_EQ(pFilters->itemData(12).toInt(), 18);
    EXPECT_EQ(pFilters->currentIndex(), -1);
    QComboBox *pDithers = w->ui.comboBoxDither;
    ASSERT_EQ(pDithers->count(), 9);
    EXPECT_EQ(pDithers->currentText().toStdString(), "TPDF");
    QComboBox *pModes = w->ui.comboBoxMode;
    ASSERT_GE(pModes->count(), 2);
    EXPECT_EQ(pModes->itemText(1).toStdString(), "PCM");
    // Without a saved mode the start restores the first entry.
    EXPECT_EQ(pModes->currentText().toStdString(), "Auto");
    EXPECT_EQ(w->ui.comboBoxRate->itemText(0).toStdString(), "Auto");
    EXPECT_FALSE(w->ui.actionASIOcontrolPanel->isVisible());
    EXPECT_FALSE(w->ui.actionNetworkNaming->isVisible());
    EXPECT_NE(w.Log().find("Engine selected: "), std::string::npos);
}

TEST(WindowEngine, SavedVolumeIsClampedToTheRange)
{
    {
        clStartedWindow w(ConfigWith("volume_limit=\"0\" volume_min=\"-60\"", true), -70);
        ASSERT_NE(gpEngine, nullptr) << w.Log();
        EXPECT_EQ(w->ui.dialVolume->value(), -60);
        EXPECT_EQ(w->iVolume, -60);
    }
    QSettings settings(VLT_ORGANIZATION, VLT_APPLICATION);
    EXPECT_EQ(settings.value("MainWindow/volume").toInt(), -60);
}

TEST(WindowEngine, StopResetsTheDisplay)
{
    clStartedWindow w(ConfigWith("volume_limit=\"0\" volume_min=\"-60\"", true));
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    w->pActionPlay->setChecked(true);
    w->strSong = "Song";
    w->stopTriggered(false);
    EXPECT_FALSE(w->pActionPlay->isChecked());
    EXPECT_TRUE(w->strSong.isEmpty());
    EXPECT_TRUE(w->ui.labelTrack->text().contains("<b>Time: </b>00:00"));
    EXPECT_TRUE(w->ui.labelAlbum->text().contains("<b>Track: </b>00/00"));
    EXPECT_TRUE(w->ui.comboBoxRate->isEnabled());
    // Play with no source selected fails in the engine and is logged.
    w->playActivated();
    EXPECT_NE(w.Log().find("# "), std::string::npos);
}

// A mono file on the stereo device: the format line says that its one
// channel feeds both.
TEST(WindowEngine, FormatLineNamesTheChannelRouting)
{
    clStartedWindow w(ConfigWith("", true));
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    const std::string strMono = std::string(gstrDataPath.c_str()) + "mono.wav";
    ASSERT_EQ(std::system(("sox -D -n -r 44100 -b 16 -c 1 '" + strMono + "' synth 0.2 sine 440").c_str()), 0);
    ASSERT_TRUE(gpEngine->SetTransport(clVorlentaEngine::TRANSPORT_WAV, strMono.c_str()));
    w->updateTrackDetails(1);
    EXPECT_TRUE(w->strFormat.endsWith(QString::fromUtf8("/ 16 / 1 (1 \xE2\x86\x92 2)"))) << w->strFormat.toStdString();
}

TEST(WindowEngine, FailedCreationIsLoggedAndLeavesRemoteControlWorking)
{
    clStartedWindow w("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n"
                      "\t<log enabled=\"1\"/>\n</xml>\n");
    EXPECT_EQ(gpEngine, nullptr);
    EXPECT_NE(w.Log().find("! "), std::string::npos);
    EXPECT_NE(w.Log().find("createEngine(): clXmlElement::GetElement(): not found"),
              std::string::npos)
        << w.Log();
    // The window is up all the same, and remote requests are not swallowed.
    EXPECT_TRUE(w->isVisible());
#ifdef VLT_HAVE_CONTROL
    ASSERT_NE(w->pControlServer, nullptr);
    EXPECT_FALSE(w->pControlServer->signalsBlocked());
#endif
}

#ifdef VLT_HAVE_CONTROL
// Remote control answers from the moment the window is set up, seconds before
// the start sequence makes the engine and brings back what the listener set:
// meanwhile every request is answered busy, never with the form's -96 dB and
// empty lists; then with the saved values.
TEST(WindowEngine, RemoteStateWhileTheWindowStartsIsBusyThenTrue)
{
    {
        QSettings settings(VLT_ORGANIZATION, VLT_APPLICATION);
        settings.clear();
        settings.setValue("MainWindow/volume", -23);
    }
    std::unique_ptr<clMainWindow> pWindow = MakeWindow({"--nostate"});
    ::mkdir(gstrDataPath.c_str(), 0755);
    std::string strConfig = ConfigWith("volume_limit=\"0\" volume_min=\"-60\"", true);
    strConfig.replace(strConfig.find("filter=\"25\""), 11, "filter=\"6\"");
    vlt_test::WriteFile(gstrConfigFile.c_str(), strConfig);
    pWindow->bHeadless = true;
    pWindow->initialize();
    pWindow->setup();

    QTcpSocket Client;
    QByteArray baReplies;
    QObject::connect(&Client, &QTcpSocket::readyRead, [&] { baReplies += Client.readAll(); });
    Client.connectToHost(QHostAddress::LocalHost, pWindow->pControlServer->port());
    ASSERT_TRUE(vlt_test::RunUntil([&] { return pWindow->pControlServer->hasClient(); }));
    const auto Ask = [&](const QByteArray &baRequest) {
        baReplies.clear();
        Client.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + baRequest + "\n");
        EXPECT_TRUE(vlt_test::RunUntil([&] { return baReplies.endsWith('\n'); })) << baRequest.constData();
        return baReplies;
    };
    for (const char *cpRequest : {"State", "VolumeRange", "GetFilters", "Play"})
    {
        EXPECT_EQ(Ask(QByteArray("<") + cpRequest + "/>"),
                  QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><") + cpRequest +
                      " result=\"Error\">The player is busy setting up its audio output; try again in a moment</" +
                      cpRequest + ">\n");
    }

    pWindow->splashDone();
    ASSERT_NE(gpEngine, nullptr);
    Client.abort();
    Client.connectToHost(QHostAddress::LocalHost, pWindow->pControlServer->port());
    ASSERT_TRUE(vlt_test::RunUntil([&] { return pWindow->pControlServer->hasClient(); }));
    const QByteArray baState = Ask("<State/>");
    EXPECT_TRUE(baState.contains(" volume=\"-23\" ")) << baState.constData();
    EXPECT_FALSE(baState.contains("=\"-1\"")) << baState.constData();

    pWindow->uninitialize();
    pWindow.reset();
    gLogFile.Close();
}
#endif

namespace
{
// An output whose driver has asked to be reset.
class clResetOutput : public clMiniEngine
{
public:
    bool IsResetPending() override { return true; }
};
}

// Started with --net and no endpoint answering: the dial keeps the saved
// volume; the warning leaves the window free (a close reaches it); the
// Settings it leads to show the network output that failed; Set in the naming
// dialog says that no endpoint was found and changes nothing, and closing
// that dialog warns again without blocking the window.
TEST(WindowEngine, NetworkOutputThatFailsAtStart)
{
    std::string strConfig = ConfigWith("volume_limit=\"0\" volume_min=\"-60\"", true);
    strConfig.replace(strConfig.find("\t\t<transport/>"), 0,
                      "\t\t<network address=\"Salon\" mcast_group=\"127.0.0.1\" mcast_if=\"127.0.0.1\" "
                      "port=\"9\"/>\n");
    // What did not open and why, in the output's words.
    const QString strWarning = "Failed to open audio device: No Kavrimo endpoint of the name chosen in the settings "
                               "answered\nPlease check settings!";
    int iWarnings = 0;
    bool bBlocked = false;
    QStringList listTold;
    std::vector<std::string> vecBackends;
    // Answers as the person does: OK on every box, Cancel in the Settings.
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        for (QWidget *pWidget : QApplication::topLevelWidgets())
        {
            if (!pWidget->isVisible() || pWidget->property("answered").toBool())
                continue;
            if (auto *pBox = qobject_cast<QMessageBox *>(pWidget))
            {
                pBox->setProperty("answered", true);
                if (pBox->text() == strWarning)
                {
                    iWarnings++;
                    // A modal box would swallow the close of the window.
                    bBlocked = bBlocked || QApplication::activeModalWidget() != nullptr;
                }
                else
                {
                    listTold << pBox->text();
                    dlgtest::Screenshot(pBox, "dialogNetworkNamingNoEndpointBox");
                }
                QMetaObject::invokeMethod(pBox->button(QMessageBox::Ok), "click", Qt::QueuedConnection);
            }
            else if (auto *pDialog = qobject_cast<clDialogSettings *>(pWidget))
            {
                pDialog->setProperty("answered", true);
                vecBackends.push_back(pDialog->comboBoxBackend->currentData().toByteArray().toStdString());
                if (vecBackends.size() == 1)
                    dlgtest::Screenshot(pDialog, "dialogSettingsFailedNetwork");
                dlgtest::Click(pDialog->buttonBox, QDialogButtonBox::Cancel);
            }
        }
    });
    answerer.start(20);
    {
        clStartedWindow w(strConfig, clStart{-30, {"--net"}, false, true});
        ASSERT_NE(gpEngine, nullptr) << w.Log();
        EXPECT_EQ(w->ui.dialVolume->value(), -30);
        ASSERT_TRUE(vlt_test::RunUntil([&] { return vecBackends.size() == 1; }, 30000)) << w.Log();
        EXPECT_EQ(iWarnings, 1);
        EXPECT_FALSE(bBlocked);
        EXPECT_EQ(vecBackends[0], "network");
        EXPECT_EQ(w->ui.dialVolume->value(), -30);

        ASSERT_TRUE(w->ui.actionNetworkNaming->isVisible());
        dlgtest::clDialogAnswer<clDialogNetworkNaming> naming([&](clDialogNetworkNaming *pDialog) {
            ASSERT_TRUE(vlt_test::RunUntil([pDialog] { return !pDialog->isDiscovering(); }, 30000));
            EXPECT_EQ(pDialog->listWidgetAdapters->count(), 0);
            QTest::keyClicks(pDialog->lineEditName, "Kitchen");
            QTest::mouseClick(pDialog->pushButtonSet, Qt::LeftButton);
            EXPECT_TRUE(pDialog->lineEditAddress->text().isEmpty());
            dlgtest::Screenshot(pDialog, "dialogNetworkNamingNoEndpoint");
            dlgtest::Click(pDialog->buttonBox, QDialogButtonBox::Close);
        });
        w->ui.actionNetworkNaming->trigger();
        EXPECT_TRUE(naming.bDone);
        EXPECT_EQ(listTold, QStringList{"No Kavrimo endpoint was found: there is none to name"});
        clXmlElement *pNetwork = w->config()->GetElement("engine")->GetElement("network");
        EXPECT_EQ(pNetwork->GetAttribute("address"), "Salon");
        ASSERT_TRUE(vlt_test::RunUntil([&] { return vecBackends.size() == 2; }, 30000)) << w.Log();
        EXPECT_EQ(iWarnings, 2);
        EXPECT_FALSE(bBlocked);
        EXPECT_EQ(vecBackends[1], "network");
    }
    QSettings settings(VLT_ORGANIZATION, VLT_APPLICATION);
    EXPECT_EQ(settings.value("MainWindow/volume").toInt(), -30);
}

TEST(WindowEngine, DriverResetRecreatesTheEngineOrReportsTheFailure)
{
    for (bool bBreakConfig : {false, true})
    {
        SCOPED_TRACE(bBreakConfig ? "re-creation fails" : "re-creation works");
        clStartedWindow w(ConfigWith("volume_limit=\"0\" volume_min=\"-60\"", true));
        ASSERT_NE(gpEngine, nullptr) << w.Log();
        gpEngine->AEngine.reset(new clResetOutput);
        if (bBreakConfig)
        {
            auto it = w->config()->mapElements.find(clString("engine"));
            delete it->second;
            w->config()->mapElements.erase(it);
        }
        // The timer slot has no caller to hand a failure to: it must not throw.
        EXPECT_NO_THROW(w->timerStop());
        const std::string strLog = w.Log();
        EXPECT_NE(strLog.find("% "), std::string::npos);
        EXPECT_NE(strLog.find("Reset requested by the driver"), std::string::npos);
        EXPECT_EQ(strLog.find("Reset complete") != std::string::npos, !bBreakConfig) << strLog;
        if (bBreakConfig)
        {
            EXPECT_EQ(gpEngine, nullptr);
            EXPECT_NE(strLog.find("clMainWindow::timerStop(): clMainWindow::reinitEngine(): "
                                  "clXmlElement::GetElement(): not found"),
                      std::string::npos)
                << strLog;
        }
        else
        {
            ASSERT_NE(gpEngine, nullptr);
            // A new engine with a new output of its own.
            EXPECT_EQ(dynamic_cast<clResetOutput *>(gpEngine->AEngine.get()), nullptr);
            EXPECT_EQ(w->ui.dialVolume->minimum(), -60);
        }
    }
}

TEST(WindowEngine, NonIntegerFullScreenSwitchStillShowsAWindow)
{
    std::string strConfig = ConfigWith("volume_limit=\"0\" volume_min=\"-60\"", true);
    strConfig.replace(strConfig.find("\t<log"), 0, "\t<interface full_screen=\"on\"/>\n");
    clStartedWindow w(strConfig);
    if (!w->pFullScreenView)
        w->pFullScreenView = new QQuickWidget;
    w->fullScreenTriggered(false);
    EXPECT_NE(w.Log().find("clMainWindow::fullScreenTriggered(): clString::ToInt(): not an integer"),
              std::string::npos)
        << w.Log();
    EXPECT_TRUE(w->pFullScreenView->isVisible() || w->isVisible());
    EXPECT_TRUE(w->pFullScreenView->windowState() & Qt::WindowMaximized);
    // Its close button brings the main window back.
    w->normalActivated();
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->pFullScreenView->isVisible());
}

namespace
{
// Answers the next message box by noting its text and pressing OK.
void AnswerMessageBox(QString *pstrMessage)
{
    QTimer::singleShot(50, [pstrMessage] {
        auto *pBox = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!pBox)
        {
            AnswerMessageBox(pstrMessage);
            return;
        }
        *pstrMessage = pBox->text();
        pBox->accept();
    });
}
}

TEST(WindowEngine, ExportAndImportOfTheConfiguration)
{
    clStartedWindow w(ConfigWith("volume_limit=\"-6\" volume_min=\"-50\"", true));
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    const std::string strConfig = vlt_test::ReadFile(gstrConfigFile.c_str());
    const std::string strExport = gpEnv->pHome->Path() + "/exported.xml";

    // Export writes what the configuration file holds.
    w->exportConfig(QString::fromStdString(strExport));
    EXPECT_EQ(vlt_test::ReadFile(strExport), strConfig);
    EXPECT_EQ(w->pSettings->value("ExpImpDir").toString().toStdString(), gpEnv->pHome->Path());

    // A file that is not XML, or none at all: the box and the status bar
    // name it and why, nothing else changes.
    const std::string strBroken = gpEnv->pHome->Path() + "/broken.xml";
    vlt_test::WriteFile(strBroken, "<xml><engine type=\"asio\"");
    const std::string strMissing = gpEnv->pHome->Path() + "/missing.xml";
    clVorlentaEngine *pEngineBefore = gpEngine;
    for (const auto &[strFile, strWhy] :
         {std::pair{strBroken, std::string("not a configuration file the player can read (stream terminated)")},
          std::pair{strMissing, std::string(std::strerror(ENOENT))}})
    {
        SCOPED_TRACE(strFile);
        QString strMessage;
        AnswerMessageBox(&strMessage);
        w->importConfig(QString::fromStdString(strFile));
        EXPECT_EQ(strMessage.toStdString(), "Import failed: " + strFile + ": " + strWhy);
        EXPECT_EQ(w->reportText(), strMessage);
        EXPECT_EQ(gpEngine, pEngineBefore);
        EXPECT_EQ(vlt_test::ReadFile(gstrConfigFile.c_str()), strConfig);
    }
    EXPECT_NE(w.Log().find("clMainWindow::importTriggered(): clXmlElement::"), std::string::npos);

    // A good file replaces the configuration and the engine is rebuilt on it.
    std::string strOther = ConfigWith("volume_limit=\"-10\" volume_min=\"-40\"", true);
    const std::string strGood = gpEnv->pHome->Path() + "/good.xml";
    vlt_test::WriteFile(strGood, strOther);
    w->importConfig(QString::fromStdString(strGood));
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    EXPECT_EQ(w->ui.dialVolume->minimum(), -40);
    EXPECT_EQ(w->ui.dialVolume->maximum(), -10);
    EXPECT_NE(vlt_test::ReadFile(gstrConfigFile.c_str()).find("volume_min=\"-40\""), std::string::npos);
}

namespace
{
// What the Settings cannot hold (an output type that is none, a channel
// count the engine cannot play, a volume beyond the dial, a rate below 0).
std::string UnusableConfig()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n"
           "\t<engine channels=\"999999\" type=\"nosuch\" volume_limit=\"-1e9\" volume_min=\"1e9\">\n"
           "\t\t<defaults dither=\"-5\" filter=\"1000\" modulator=\"6\" oversampling=\"6\" samplerate=\"-1\"/>\n"
           "\t\t<transport/>\n\t</engine>\n\t<log enabled=\"1\"/>\n</xml>\n";
}
const std::string strUnusableWords[] = {
    "engine@type=\"nosuch\" is not an output type: coreaudio, asio, network, alsa, oss, wasapi or null",
    "engine@channels=\"999999\" is not a channel count from 1 to 32",
    "engine@volume_min=\"1e9\" is not a volume in dB from -160 to 0",
    "engine@volume_limit=\"-1e9\" is not a volume in dB from -160 to 20",
    "engine/defaults@samplerate=\"-1\" is not a rate in Hz from 0 to 1536000"};
}

// An import is checked as the Settings check a value: a file with a value
// they cannot hold is refused, each such value named, and the configuration
// in use and its engine stay.
TEST(WindowEngine, ImportRefusesWhatTheSettingsCannotHold)
{
    clStartedWindow w(ConfigWith("volume_limit=\"-6\" volume_min=\"-50\"", true));
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    const std::string strConfig = vlt_test::ReadFile(gstrConfigFile.c_str());
    clVorlentaEngine *pEngineBefore = gpEngine;
    std::string strAll;
    for (const std::string &strWords : strUnusableWords)
        strAll += strWords + "; ";
    std::string strBackend = ConfigWith("volume_limit=\"0\" volume_min=\"-60\"", true);
    strBackend.replace(strBackend.find("\t\t<transport/>"), 0,
                       "\t\t<coreaudio buffer_time=\"-5\" dac_bits=\"7\" dualwire=\"yes\"/>\n");
    std::string strLog = ConfigWith("volume_limit=\"0\" volume_min=\"-60\"", true);
    strLog.replace(strLog.find("enabled=\"1\""), 11, "enabled=\"yes\"");
    const struct
    {
        std::string strName, strText, strWhy;
    } aCases[] = {
        {"unusable.xml", UnusableConfig(),
         strAll + "engine@volume_min=\"1e9\" is above engine@volume_limit=\"-1e9\": the minimum volume must not "
                  "exceed the maximum"},
        {"floor-above.xml", ConfigWith("volume_limit=\"-30\" volume_min=\"-20\"", true),
         "engine@volume_min=\"-20\" is above engine@volume_limit=\"-30\": the minimum volume must not exceed the "
         "maximum"},
        {"backend.xml", strBackend,
         "engine/coreaudio@buffer_time=\"-5\" is not a buffer time in ms from 0 to 250; "
         "engine/coreaudio@dac_bits=\"7\" is not a DAC width in bits: 0, 16, 18, 20, 22, 24 or 32; "
         "engine/coreaudio@dualwire=\"yes\" is not a switch (0 off, 1 on)"},
        {"log.xml", strLog, "log@enabled=\"yes\" is not a switch (0 off, 1 on)"},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.strName);
        const std::string strFile = gpEnv->pHome->Path() + "/" + c.strName;
        vlt_test::WriteFile(strFile, c.strText);
        QString strMessage;
        AnswerMessageBox(&strMessage);
        w->importConfig(QString::fromStdString(strFile));
        EXPECT_EQ(strMessage.toStdString(), "Import failed: " + strFile + ": " + c.strWhy);
        EXPECT_EQ(w->reportText(), strMessage);
        EXPECT_EQ(gpEngine, pEngineBefore);
        EXPECT_EQ(vlt_test::ReadFile(gstrConfigFile.c_str()), strConfig);
        EXPECT_EQ(w->ui.dialVolume->minimum(), -50);
        EXPECT_EQ(w->ui.dialVolume->maximum(), -6);
    }
}

// A file edited by hand with such values does not break the player: each is
// told, its default plays in its place, and the file is left as it is.
TEST(WindowEngine, HandEditedValuesAreToldAndTheDefaultsPlay)
{
    clStartedWindow w(UnusableConfig());
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    std::string strTold = "The configuration " + std::string(gstrConfigFile.c_str()) +
                          " holds values the player cannot use; their defaults take their place for this run, and "
                          "the file is left as it is: ";
    const char *const acpDefaults[] = {"coreaudio", "2", "-60", "0", "96000"};
    for (size_t i = 0; i < std::size(strUnusableWords); i++)
        strTold += (i ? "; " : "") + strUnusableWords[i] + "; " + acpDefaults[i] + " is used";
    EXPECT_EQ(w->reportText().toStdString(), strTold + ".");
    EXPECT_EQ(std::string(w->engineType().c_str()), "coreaudio");
    EXPECT_EQ(gpEngine->AEngine->GetChannels(), 2u);
    EXPECT_EQ(w->ui.dialVolume->minimum(), -60);
    EXPECT_EQ(w->ui.dialVolume->maximum(), 0);

    vlt_test::clTempDir dir;
    const std::string strTone = dir.File("tone.flac");
    ASSERT_EQ(std::system(("sox -D -n -r 48000 -b 16 -c 2 '" + strTone + "' synth 2 sine 440").c_str()), 0);
    w->playlistAdd(QString::fromStdString(strTone));
    w->playActivated();
    EXPECT_TRUE(vlt_test::RunUntil([] { return gpEngine->GetState() == 2; }, 20000)) << w.Log();
    w->stopTriggered(false);
    EXPECT_EQ(vlt_test::ReadFile(gstrConfigFile.c_str()), UnusableConfig());
}

// Failures that the engine keeps before the window looks are each told:
// the status bar, which holds one line, keeps them all.
TEST(WindowEngine, EngineFailuresTakenTogetherAreAllTold)
{
    clStartedWindow w(ConfigWith("volume_limit=\"0\" volume_min=\"-60\"", true));
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    const QString strFirst = "/m/tiny1.wav: the file ended early, at 0:00 of 0:01";
    const QString strSecond = "/m/tiny2.wav: the file ended early, at 0:00 of 0:01";
    gpEngine->FailureCB(strFirst.toUtf8().constData());
    gpEngine->FailureCB(strSecond.toUtf8().constData());
    w->positionUpdated();
    EXPECT_EQ(w->reportText(), strFirst + "; " + strSecond);
    EXPECT_EQ(w->statusBar()->currentMessage(), strFirst + "; " + strSecond);
    EXPECT_TRUE(gpEngine->TakeFailure().IsEmpty());
}

// The configuration that could not be read is news that stays: the volume
// line of a start of playback does not replace it.
TEST(WindowEngine, UnreadableConfigurationIsToldAsNews)
{
    clStartedWindow w("<?xml version=\"1.0\"?>\n<xml>\n\t<engine type=\"coreaudio\"\n");
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    const QString strNotice = w->reportText();
    EXPECT_TRUE(strNotice.startsWith("The configuration file could not be read; it was kept as "))
        << strNotice.toStdString();
    w->showRoutine("Volume -20 dBFS  [+]", 2000);
    EXPECT_EQ(w->statusBar()->currentMessage(), strNotice);
    EXPECT_EQ(w->reportText(), strNotice);
}

using dlgtest::AnswerFileDialog;

// File > Export: a name typed without a suffix gets ".xml", which the import
// looks for, also in a folder whose path has a dot (the data folder
// ~/.vorlenta, /home/ann.lee) and whether the name is typed whole or alone;
// a name with a suffix is taken as it is. Export and import are confirmed on
// the status bar.
TEST(WindowEngine, ExportAddsTheXmlSuffixToANameWithout)
{
    clStartedWindow w(ConfigWith("volume_limit=\"-6\" volume_min=\"-50\"", true));
    const std::string strConfig = vlt_test::ReadFile(gstrConfigFile.c_str());
    vlt_test::clTempDir dir;
    const std::string strDotted = dir.File("ann.lee");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(strDotted)));
    const struct
    {
        std::string strTyped;
        std::string strWritten;   // empty when cancelled
    } aCases[] = {
        {dir.File("backup"), dir.File("backup.xml")},
        {strDotted + "/whole", strDotted + "/whole.xml"},
        {"alone", strDotted + "/alone.xml"},
        {strDotted + "/kept.settings", strDotted + "/kept.settings"},
        {"kept.xml", strDotted + "/kept.xml"},
        {"", ""},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.strTyped);
        // The dialog opens where the last export went.
        w->pSettings->setValue("ExpImpDir", QString::fromStdString(strDotted));
        w->statusBar()->clearMessage();
        AnswerFileDialog(QString::fromStdString(c.strTyped));
        w->ui.actionExport->trigger();
        if (c.strWritten.empty())
        {
            EXPECT_TRUE(w->statusBar()->currentMessage().isEmpty());
            continue;
        }
        EXPECT_EQ(vlt_test::ReadFile(c.strWritten), strConfig);
        EXPECT_EQ(w->statusBar()->currentMessage().toStdString(), "Settings exported to " + c.strWritten);
    }
    EXPECT_EQ(QDir(QString::fromStdString(dir.Path())).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(QDir(QString::fromStdString(strDotted)).entryList(QDir::Files).size(), 4);

    // The file the added suffix names is replaced only when the person says so.
    const std::string strWhole = strDotted + "/whole.xml";
    for (const auto eAnswer : {QMessageBox::No, QMessageBox::Yes})
    {
        vlt_test::WriteFile(strWhole, "kept");
        dlgtest::clBoxAnswerer answer(eAnswer);
        AnswerFileDialog(QString::fromStdString(strDotted + "/whole"));
        w->ui.actionExport->trigger();
        EXPECT_EQ(answer.listTexts, QStringList(QString::fromStdString(strWhole + " already exists.\nDo you want to replace it?")));
        EXPECT_EQ(vlt_test::ReadFile(strWhole), eAnswer == QMessageBox::Yes ? strConfig : "kept");
    }

    // The import's dialog offers the file; chosen, it is confirmed.
    AnswerFileDialog("alone.xml");
    w->ui.actionImport->trigger();
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    EXPECT_EQ(w->statusBar()->currentMessage().toStdString(), "Settings imported from " + strDotted + "/alone.xml");
}

// State files the disk refuses: each is told with its path on the status bar
// and in the log. Tests run as root, so a folder that is really a regular
// file stands in for a read-only or full disk.
TEST(WindowEngine, StateThatCannotBeSavedIsReported)
{
    clStartedWindow w(ConfigWith("volume_limit=\"0\" volume_min=\"-60\"", true));
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    const std::string strNotDir = gpEnv->pHome->Path() + "/not-a-folder";
    vlt_test::WriteFile(strNotDir, "x");
    const std::string strBad = strNotDir + "/";
    const auto status = [&] { return w->statusBar()->currentMessage().toStdString(); };

    // Only a list that changed is written.
    const std::string strTone = gpEnv->pHome->Path() + "/kept.wav";
    ASSERT_EQ(std::system(("sox -D -n -r 44100 -b 16 -c 2 '" + strTone + "' synth 0.2 sine 440").c_str()), 0);
    w->playlistAdd(QString::fromStdString(strTone));
    const clString strDataPath = gstrDataPath;
    gstrDataPath = strBad.c_str();
    w->saveUIState();
    gstrDataPath = strDataPath;
    const std::string strNotDirectory = std::string(" (") + std::strerror(ENOTDIR) + ")";
    EXPECT_EQ(status(), "Cannot save the playlist: " + strBad + "current.m3u8" + strNotDirectory);
    // The level character that opens the log line of a text.
    const auto level = [&](const std::string &strText) {
        const std::string strLog = w.Log();
        const size_t sizeAt = strLog.find(strText);
        if (sizeAt == std::string::npos)
            return '\0';
        const size_t sizeLine = strLog.rfind('\n', sizeAt);
        return strLog[sizeLine == std::string::npos ? 0 : sizeLine + 1];
    };
    EXPECT_EQ(level("Cannot save the playlist: " + strBad + "current.m3u8"), '#') << w.Log();

    QSettings *pSettings = w->pSettings;
    QSettings badSettings(QString::fromStdString(strBad + "settings.ini"), QSettings::IniFormat);
    badSettings.setValue("volume", 1);
    w->pSettings = &badSettings;
    w->syncSettings();
    w->pSettings = pSettings;
    EXPECT_EQ(status(), "Cannot save the settings: " + strBad + "settings.ini" + strNotDirectory);

    const clString strConfigFile = gstrConfigFile;
    gstrConfigFile = (strBad + "config.xml").c_str();
    w->saveConfig();
    gstrConfigFile = strConfigFile;
    EXPECT_EQ(status().rfind("Cannot save the configuration: " + strBad + "config.xml (", 0), 0u)
        << status();
    EXPECT_EQ(level("Cannot save the settings: " + strBad), '#') << w.Log();
    EXPECT_EQ(level("Cannot save the configuration: " + strBad), '#') << w.Log();
}

#else

TEST(WindowEngine, NeedsTheEngine)
{
    GTEST_SKIP() << "this build has no playback engine";
}

#endif
