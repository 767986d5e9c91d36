// The dialog actions of a started main window on the simulated CoreAudio
// device: an accepted dialog is saved and the engine re-created from it, a
// cancelled one changes nothing, and the naming action needs the network
// output.
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QStatusBar>

#include "AppEnvironment.h"
#include "DialogSupport.h"
#include "app/DialogConvolution.h"
#include "app/DialogDSDsettings.h"
#include "app/DialogMatrix.h"
#include "app/DialogSettings.h"
#include "app/DialogSpeakerSetup.h"
#include "app/Engine.h"
#include "base/LogFile.h"
#include "support/QtTestSupport.h"
#include "outputs/asio/AsioFixture.h"
#include "platform/coreaudio/SimAudio.h"
#include "support/MediaFiles.h"
#include "transports/playlist/Playlist.h"
#include "app/DialogASIOmapping.h"

#ifdef VLT_HAVE_CONTROL
#include VLT_CONTROL_H
#endif

#ifdef VLT_HAVE_ENGINE

namespace
{
class DialogActions : public ::testing::Test
{
protected:
    // The configuration the window starts on.
    virtual std::string ConfigText() { return CoreAudioConfig("1"); }
    static std::string CoreAudioConfig(const std::string &strLog)
    {
        return R"(<xml>
  <engine channels="2" type="coreaudio" volume_limit="0" volume_min="-60">
    <defaults bitrate="2822400" dither="5" filter="6" modulator="6" oversampling="6" samplerate="96000"/>
    <transport/>
  </engine>
  <log enabled=")" + strLog + R"("/>
</xml>
)";
    }
    void SetUp() override
    {
        pWindow = MakeWindow({"--nostate"});
        ::mkdir(gstrDataPath.c_str(), 0755);
        ::unlink((std::string(gstrDataPath.c_str()) + "Vorlenta.log").c_str());
        std::ofstream(gstrConfigFile.c_str()) << dlgtest::clConfigFile::Expect(ConfigText());
        pWindow->bHeadless = true;
        pWindow->initialize();
        pWindow->setup();
        pWindow->splashDone();
    }
    void TearDown() override
    {
        pWindow->uninitialize();
        pWindow.reset();
        gLogFile.Close();
    }
    std::string Config() const { return dlgtest::ReadText(gstrConfigFile.c_str()); }
    std::string Log() const { return dlgtest::ReadText(std::string(gstrDataPath.c_str()) + "Vorlenta.log"); }

    std::unique_ptr<clMainWindow> pWindow;
};
}

TEST_F(DialogActions, AcceptedDialogIsSavedAndTheEngineRecreated)
{
    ASSERT_NE(gpEngine, nullptr) << Log();
    const std::string strBefore = Config();
    {
        dlgtest::clDialogAnswer<clDialogDSDsettings> answer([](clDialogDSDsettings *pDialog) {
            dlgtest::Click(pDialog->buttonBox, QDialogButtonBox::Cancel);
        });
        pWindow->ui.actionDSDsettings->trigger();
        EXPECT_TRUE(answer.bDone);
    }
    EXPECT_EQ(Config(), strBefore);

    bool bOldEngineGone = false;
    QObject::connect(gpPlayerEngine, &QObject::destroyed, [&bOldEngineGone] { bOldEngineGone = true; });
    {
        dlgtest::clDialogAnswer<clDialogDSDsettings> answer([](clDialogDSDsettings *pDialog) {
            dlgtest::Tick(pDialog->checkBoxGain);
            dlgtest::Click(pDialog->buttonBox, QDialogButtonBox::Ok);
        });
        pWindow->ui.actionDSDsettings->trigger();
        EXPECT_TRUE(answer.bDone);
    }
    EXPECT_NE(Config().find("<transport dsd_6db=\"1\" pdm_conv=\"5\" pdm_filt=\"0\"/>"), std::string::npos) << Config();
    ASSERT_NE(gpEngine, nullptr) << Log();
    EXPECT_TRUE(bOldEngineGone);
}

// An entry a dialog refused is on the status bar while the dialog is open;
// accepted with a good entry, the dialog takes that word away.
TEST_F(DialogActions, RefusedEntryGoesFromTheStatusBarOnceTheDialogIsAccepted)
{
    ASSERT_NE(gpEngine, nullptr) << Log();
    const QString strRefused = "The gain of channel 1 is not a number: abc";
    QString strWhileOpen;
    {
        dlgtest::clDialogAnswer<clDialogMatrix> answer([&](clDialogMatrix *pDialog) {
            dlgtest::TypeCell(pDialog->tableWidgetMatrix, 0, 1, "abc");
            {
                dlgtest::clBoxAnswerer boxes;
                dlgtest::Click(pDialog->buttonBoxOkCancel, QDialogButtonBox::Ok);
                EXPECT_EQ(boxes.listTexts, QStringList{strRefused});
            }
            strWhileOpen = pWindow->reportText();
            dlgtest::TypeCell(pDialog->tableWidgetMatrix, 0, 1, "-1.5");
            dlgtest::Click(pDialog->buttonBoxOkCancel, QDialogButtonBox::Ok);
        });
        pWindow->ui.actionPipelineSetup->trigger();
        EXPECT_TRUE(answer.bDone);
    }
    EXPECT_EQ(strWhileOpen, strRefused);
    EXPECT_NE(Config().find("gain=\"-1.5"), std::string::npos) << Config();
    EXPECT_NE(pWindow->reportText(), strRefused);
    EXPECT_NE(pWindow->statusBar()->currentMessage(), strRefused);
}

TEST_F(DialogActions, SettingsCancelledStillRecreatesAndNamingNeedsTheNetworkOutput)
{
    ASSERT_NE(gpEngine, nullptr) << Log();
    const std::string strBefore = Config();
    {
        dlgtest::clDialogAnswer<clDialogSettings> answer([](clDialogSettings *pDialog) {
            // The engine is gone while the dialog lists the devices.
            EXPECT_EQ(gpEngine, nullptr);
            dlgtest::Click(pDialog->buttonBox, QDialogButtonBox::Cancel);
        });
        pWindow->ui.actionSettings->trigger();
        EXPECT_TRUE(answer.bDone);
    }
    EXPECT_NE(gpEngine, nullptr) << Log();
    EXPECT_EQ(Config(), strBefore);

    pWindow->namingTriggered(false);
    EXPECT_NE(Log().find("clMainWindow::namingTriggered(): incorrect engine"), std::string::npos) << Log();
}

// The data directory refuses to be written for its life (a ~/.vorlenta that
// is not writable). Tests may run as root, who writes anywhere: the GUI
// thread's file access is then made a nobody's.
class clDataPathRefused
{
public:
    clDataPathRefused()
    {
        if (::geteuid() == 0)
        {
            ::setfsgid(65534);
            ::setfsuid(65534);
        }
        else
            ::chmod(gstrDataPath.c_str(), 0555);
    }
    ~clDataPathRefused()
    {
        if (::geteuid() == 0)
        {
            ::setfsuid(0);
            ::setfsgid(0);
        }
        else
            ::chmod(gstrDataPath.c_str(), 0755);
    }
};

// A playlist that cannot be saved is kept in memory through the engine's
// re-creation behind the Settings dialog, never read back from the stale
// file; why the save failed is told once, not at every later try.
TEST_F(DialogActions, PlaylistThatCannotBeSavedIsKeptThroughSettings)
{
    ASSERT_NE(gpEngine, nullptr) << Log();
    vlt_test::clTempDir dirMusic;
    ::chmod(dirMusic.Path().c_str(), 0755);
    QStringList listTones;
    for (const char *cpName : {"a.wav", "b.wav", "c.wav"})
    {
        listTones << QString::fromStdString(dirMusic.File(cpName));
        vlt_test::RunTool("sox -n -r 44100 -b 16 -c 2 " + vlt_test::Quote(dirMusic.File(cpName)) +
                          " synth 0.2 sine 440");
    }
    const auto entries = [] {
        QStringList listEntries;
        clPlaylist *pPlaylist = gpEngine->GetPlaylist();
        for (unsigned u = pPlaylist->GetFirstTrack(); u <= pPlaylist->GetLastTrack(); u++)
            listEntries << QString::fromUtf8(pPlaylist->GetTrackURI(u)).remove(QRegExp("^file://"));
        return listEntries;
    };
    pWindow->playlistAdd(listTones[0]);
    pWindow->playlistAdd(listTones[1]);
    pWindow->saveUIState();
    {
        const clDataPathRefused refused;
        pWindow->playlistAdd(listTones[2]);
        dlgtest::clDialogAnswer<clDialogSettings> answer([](clDialogSettings *pDialog) {
            dlgtest::Click(pDialog->buttonBox, QDialogButtonBox::Cancel);
        });
        pWindow->ui.actionSettings->trigger();
        EXPECT_TRUE(answer.bDone);
        ASSERT_NE(gpEngine, nullptr) << Log();
        EXPECT_EQ(entries(), listTones);
        pWindow->playlistRemove(0);
        pWindow->saveUIState();
    }
    EXPECT_EQ(entries(), listTones.mid(1));
    const std::string strTold = "Cannot save the playlist: " + std::string(gstrDataPath.c_str()) + "current.m3u8 (" +
                                std::strerror(EACCES) + ")";
    const std::string strLog = Log();
    const size_t sizeFirst = strLog.find(strTold);
    EXPECT_NE(sizeFirst, std::string::npos) << strLog;
    EXPECT_EQ(strLog.find(strTold, sizeFirst + 1), std::string::npos) << strLog;
    // Writable again, the list is saved as it stands.
    pWindow->saveUIState();
    EXPECT_EQ(dlgtest::ReadText(std::string(gstrDataPath.c_str()) + "current.m3u8"),
              "#EXTM3U\n" + listTones.mid(1).join('\n').toStdString() + "\n");
    EXPECT_EQ(pWindow->reportText().toStdString(), "");
}

// The log switch of the settings takes effect when OK is clicked, not at
// the next start: on, the log file fills from then on; off, it stops.
class DialogActionsLogOff : public DialogActions
{
protected:
    std::string ConfigText() override { return CoreAudioConfig("0"); }
    void SwitchLog()
    {
        dlgtest::clDialogAnswer<clDialogSettings> answer([](clDialogSettings *pDialog) {
            dlgtest::Tick(pDialog->checkBoxLogFile);
            dlgtest::Click(pDialog->buttonBox, QDialogButtonBox::Ok);
        });
        pWindow->ui.actionSettings->trigger();
        EXPECT_TRUE(answer.bDone);
    }
};

TEST_F(DialogActionsLogOff, LogFileTakesEffectAtOnce)
{
    ASSERT_NE(gpEngine, nullptr);
    const std::string strLog = std::string(gstrDataPath.c_str()) + "Vorlenta.log";
    EXPECT_FALSE(gLogFile.IsOpen());
    EXPECT_FALSE(std::ifstream(strLog).good());

    SwitchLog();
    EXPECT_NE(Config().find("<log enabled=\"1\"/>"), std::string::npos) << Config();
    EXPECT_TRUE(gLogFile.IsOpen());
    // The engine built after OK already writes into it.
    EXPECT_NE(Log().find(" Log enabled\n"), std::string::npos) << Log();
    EXPECT_NE(Log().find("Audio engine: coreaudio"), std::string::npos) << Log();

    SwitchLog();
    EXPECT_NE(Config().find("<log enabled=\"0\"/>"), std::string::npos) << Config();
    EXPECT_FALSE(gLogFile.IsOpen());
    const std::string strOff = Log();
    pWindow->namingTriggered(false);   // logs its refusal when the log is on
    EXPECT_EQ(Log(), strOff);
}

// The window on the fake ASIO driver: the driver's control panel opens from
// the Tools menu, and the channel mapping writes what the output can start
// with, also after a mapping it could not read.
class DialogActionsAsio : public DialogActions
{
protected:
    std::string ConfigText() override
    {
        return R"(<xml>
  <engine channels="2" type="asio" volume_limit="0" volume_min="-60">
    <asio use_map="1">
      <channel dst="0" src="a"/>
      <channel dst="2" src="1"/>
      <wiring note="kept"/>
    </asio>
    <defaults bitrate="2822400" dither="5" filter="6" modulator="6" oversampling="6" samplerate="96000"/>
    <transport/>
  </engine>
  <log enabled="1"/>
</xml>
)";
    }
    void SetUp() override
    {
        setenv(ASIO_DRIVER_FOLDER_ENV, drivers.Path().c_str(), 1);
        std::ofstream(drivers.File("fake.plist")) << asio_test::DriverPList("FakeAsio.so", 0, "Fake Device");
        fake.Open();
        fake.Reset(0);
        fake.Config(0)->outputs = 4;
        DialogActions::SetUp();
    }
    void TearDown() override
    {
        DialogActions::TearDown();
        unsetenv(ASIO_DRIVER_FOLDER_ENV);
        fake.Close();
    }

    vlt_test::clTempDir drivers;
    asio_test::FakeControl fake;
};

TEST_F(DialogActionsAsio, ControlPanelAndAMappingTheOutputCanStartWith)
{
    // The channel the output cannot read stops it, as it always did.
    EXPECT_NE(Log().find("clString::ToInt(): not an integer"), std::string::npos) << Log();
    {
        // With no output there are no channels to choose from: OK keeps
        // the readable mapping and drops the broken child.
        dlgtest::clDialogAnswer<clDialogASIOmapping> answer([](clDialogASIOmapping *pDialog) {
            EXPECT_EQ(pDialog->comboBoxLeft->count(), 0);
            dlgtest::Click(pDialog->buttonBox, QDialogButtonBox::Ok);
        });
        pWindow->ui.actionASIOchannelMappings->trigger();
        EXPECT_TRUE(answer.bDone);
    }
    EXPECT_NE(Config().find(dlgtest::Tabs(R"(    <asio use_map="1">
      <channel dst="-1" src="0"/>
      <channel dst="2" src="1"/>
      <channel dst="-1" src="2"/>
      <channel dst="-1" src="3"/>
      <channel dst="-1" src="4"/>
      <channel dst="-1" src="5"/>
      <channel dst="-1" src="6"/>
      <channel dst="-1" src="7"/>
      <wiring note="kept"/>
    </asio>
)")),
              std::string::npos)
        << Config();
    ASSERT_NE(gpEngine, nullptr);
    ASSERT_NE(gpEngine->AEngine, nullptr) << Log();
    EXPECT_TRUE(pWindow->ui.actionASIOcontrolPanel->isVisible());

    {
        // Now the driver's four outputs are offered; a box left blank is
        // saved as no output, not as the first.
        dlgtest::clDialogAnswer<clDialogASIOmapping> answer([](clDialogASIOmapping *pDialog) {
            dlgtest::Screenshot(pDialog, "dialogASIOmappingDriver");
            EXPECT_EQ(pDialog->comboBoxLeft->count(), 4);
            EXPECT_EQ(pDialog->comboBoxLeft->itemText(3).toStdString(), "4: Out 4");
            EXPECT_EQ(pDialog->comboBoxRight->currentText().toStdString(), "3: Out 3");
            EXPECT_EQ(pDialog->comboBoxBackLeft->currentIndex(), -1);
            pDialog->comboBoxLeft->setFocus();
            QTest::keyClick(pDialog->comboBoxLeft, Qt::Key_Home);
            dlgtest::Click(pDialog->buttonBox, QDialogButtonBox::Ok);
        });
        pWindow->ui.actionASIOchannelMappings->trigger();
        EXPECT_TRUE(answer.bDone);
    }
    EXPECT_NE(Config().find(dlgtest::Tabs(R"(      <channel dst="0" src="0"/>
      <channel dst="2" src="1"/>
      <channel dst="-1" src="2"/>
)")),
              std::string::npos)
        << Config();
    ASSERT_NE(gpEngine->AEngine, nullptr) << Log();

    // Tools > ASIO control panel calls the driver's; a driver without one
    // is told in the status bar.
    pWindow->statusBar()->clearMessage();
    pWindow->ui.actionASIOcontrolPanel->trigger();
    EXPECT_EQ(fake.Calls(0, FAKE_CONTROLPANEL), 1);
    EXPECT_TRUE(pWindow->statusBar()->currentMessage().isEmpty()) << pWindow->statusBar()->currentMessage().toStdString();
    fake.Config(0)->failMask = 1u << FAKE_CONTROLPANEL;
    pWindow->ui.actionASIOcontrolPanel->trigger();
    EXPECT_EQ(fake.Calls(0, FAKE_CONTROLPANEL), 2);
    EXPECT_EQ(pWindow->statusBar()->currentMessage().toStdString(), "The ASIO driver has no control panel");
}

// The failure a person meets through the settings (ASIO without its driver
// folder): the status bar says what happened in words while the log keeps
// the chain; a passing message covers it only for its time; once the output
// opens again the message goes.
TEST_F(DialogActions, OutputFailureIsToldInWordsAndGoesWhenMended)
{
    ASSERT_NE(gpEngine, nullptr) << Log();
    ::setenv("VLT_ASIO_DRIVERS", "/nonexistent/asio-drivers", 1);
    const auto choose = [this](const char *cpBackend) {
        dlgtest::clDialogAnswer<clDialogSettings> answer([cpBackend](clDialogSettings *pDialog) {
            pDialog->comboBoxBackend->setCurrentIndex(pDialog->comboBoxBackend->findData(QByteArray(cpBackend)));
            dlgtest::Click(pDialog->buttonBox, QDialogButtonBox::Ok);
        });
        pWindow->ui.actionSettings->trigger();
        EXPECT_TRUE(answer.bDone);
    };
    const auto status = [this] { return pWindow->statusBar()->currentMessage().toStdString(); };
    choose("asio");
    const std::string strWords = "No ASIO driver found in /nonexistent/asio-drivers: the folder cannot be read";
    EXPECT_EQ(status(), strWords);
    EXPECT_EQ(pWindow->reportText().toStdString(), strWords);
    EXPECT_NE(Log().find("clVorlentaEngine::Initialize(): clASIOMiniEngine::DeviceLookup(): lDrvs < 0"),
              std::string::npos)
        << Log();

    pWindow->statusBar()->showMessage("Offload: resampler=disabled convolution=disabled", 50);
    EXPECT_NE(status(), strWords);
    EXPECT_TRUE(vlt_test::RunUntil([&] { return status() == strWords; }, 5000)) << status();

    // The dialog opens on the ASIO output and cannot list its drivers
    // either; once the CoreAudio output opens, nothing is left to mend.
    choose("coreaudio");
    ::unsetenv("VLT_ASIO_DRIVERS");
    ASSERT_NE(gpEngine, nullptr) << Log();
    EXPECT_EQ(gpEngine->AEngine->GetChannels(), 2u);
    EXPECT_EQ(status(), "");
    EXPECT_TRUE(pWindow->reportText().isEmpty());
}

// Two devices: a DAC that takes every rate up to 192 kHz, the default, and
// a smaller one that takes rates up to 96 kHz.
class DialogActionsTwoDacs : public DialogActions
{
protected:
    void SetUp() override
    {
        const std::string strDevice = "streams = out 2\nvirtual = *:s32:2\nphysical = *:s24in32:2\n";
        clSimAudio::Configure("default = 2\n[device 2]\nname = Big DAC\n"
                              "rates = 44100, 48000, 88200, 96000, 176400, 192000\n" + strDevice +
                              "[device 3]\nname = Small DAC\nrates = 44100, 48000, 88200, 96000\n" + strDevice);
        DialogActions::SetUp();
    }
    void TearDown() override
    {
        DialogActions::TearDown();
        clSimAudio::Reset();
    }
    // The value of the last log line that begins with strKey.
    std::string Last(const std::string &strKey) const
    {
        const std::string strLog = Log();
        const size_t sizeAt = strLog.rfind(strKey);
        if (sizeAt == std::string::npos)
            return std::string();
        const size_t sizeFrom = sizeAt + strKey.size();
        return strLog.substr(sizeFrom, strLog.find('\n', sizeFrom) - sizeFrom);
    }
    // The settings dialog accepted with fnChange made in it.
    void AcceptSettings(const std::function<void(clDialogSettings *)> &fnChange)
    {
        dlgtest::clDialogAnswer<clDialogSettings> answer([&fnChange](clDialogSettings *pDialog) {
            fnChange(pDialog);
            dlgtest::Click(pDialog->buttonBox, QDialogButtonBox::Ok);
        });
        pWindow->ui.actionSettings->trigger();
        EXPECT_TRUE(answer.bDone);
    }
};

// What the listener chose while the player runs (filter in the window,
// dither, rate and repeat from afar, random on the tool bar) outlives every
// engine made anew: after the DSD settings or the settings are accepted or
// cancelled the new engine gets the same. A rate the new output does not
// offer is said, with the reason, and comes back with an output that does;
// a default changed in the settings applies.
TEST_F(DialogActionsTwoDacs, ListenersChoicesOutliveANewEngine)
{
    ASSERT_NE(gpEngine, nullptr) << Log();
    vlt_test::clTempDir dir;
    const std::string strTone = dir.File("tone.flac");
    vlt_test::RunTool("sox -q -n -r 44100 -b 16 -c 2 " + vlt_test::Quote(strTone) + " synth 1 sine 440 vol 0.2");
    pWindow->playlistAdd(QString::fromStdString(strTone));
    QComboBox *pFilters = pWindow->ui.comboBoxResampling;
    QComboBox *pDithers = pWindow->ui.comboBoxDither;
    QComboBox *pRates = pWindow->ui.comboBoxRate;
    clControlServer *pServer = pWindow->pControlServer;
    ASSERT_NE(pServer, nullptr);
    pFilters->setCurrentIndex(pFilters->findText("poly-sinc-mp"));
    emit pServer->setShaping(pDithers->findText("NS5"));
    ASSERT_GT(pRates->findData(176400u), 0);
    emit pServer->setRate(pRates->findData(176400u));
    emit pServer->setRepeat(2);
    pWindow->pActionRandom->trigger();

    const auto expectKept = [&](const char *cpFilter, const std::string &strFilterValue, unsigned uRate) {
        ASSERT_NE(gpEngine, nullptr) << Log();
        EXPECT_EQ(pFilters->currentText().toStdString(), cpFilter);
        EXPECT_EQ(pDithers->currentText().toStdString(), "NS5");
        EXPECT_EQ(pRates->currentData().toUInt(), uRate);
        // The new engine was given them.
        EXPECT_EQ(Last("Set filter: "), strFilterValue) << Log();
        EXPECT_EQ(Last("Set dither: "), "7") << Log();
        if (uRate != 0) {
            EXPECT_EQ(Last("Requested output rate: "), std::to_string(uRate)) << Log();
        }
        EXPECT_EQ(gpEngine->GetRepeat(), 2);
        EXPECT_TRUE(gpEngine->GetRandom());
        EXPECT_TRUE(pWindow->pActionRepeatAll->isChecked());
    };
    {
        SCOPED_TRACE("DSD settings accepted");
        dlgtest::clDialogAnswer<clDialogDSDsettings> answer([](clDialogDSDsettings *pDialog) {
            dlgtest::Tick(pDialog->checkBoxGain);
            dlgtest::Click(pDialog->buttonBox, QDialogButtonBox::Ok);
        });
        pWindow->ui.actionDSDsettings->trigger();
        ASSERT_TRUE(answer.bDone);
        expectKept("poly-sinc-mp", "7", 176400);
        EXPECT_TRUE(pWindow->reportText().isEmpty()) << pWindow->reportText().toStdString();
    }
    {
        SCOPED_TRACE("settings cancelled");
        dlgtest::clDialogAnswer<clDialogSettings> answer([](clDialogSettings *pDialog) {
            dlgtest::Click(pDialog->buttonBox, QDialogButtonBox::Cancel);
        });
        pWindow->ui.actionSettings->trigger();
        ASSERT_TRUE(answer.bDone);
        expectKept("poly-sinc-mp", "7", 176400);
    }
    const auto chooseDevice = [](const char *cpName) {
        return [cpName](clDialogSettings *pDialog) {
            pDialog->comboBoxDevice->setCurrentIndex(pDialog->comboBoxDevice->findText(cpName));
        };
    };
    {
        SCOPED_TRACE("a DAC without the rate");
        AcceptSettings(chooseDevice("Small DAC"));
        expectKept("poly-sinc-mp", "7", 0);
        EXPECT_EQ(pWindow->reportText().toStdString(),
                  "The output rate 176400 chosen is not offered by the output now: Auto is used.");
        EXPECT_NE(Log().find("The output rate 176400 chosen is not offered"), std::string::npos) << Log();
    }
    {
        SCOPED_TRACE("the DAC with the rate again");
        AcceptSettings(chooseDevice("Big DAC"));
        expectKept("poly-sinc-mp", "7", 176400);
    }
    {
        SCOPED_TRACE("another default filter");
        AcceptSettings([](clDialogSettings *pDialog) {
            pDialog->comboBoxFilter->setCurrentIndex(pDialog->comboBoxFilter->findData(2));
        });
        expectKept("FIR", "2", 176400);
    }
}

// The settings name the local output as this system names its sound devices,
// and the configuration keeps its key; an ASIO output without drivers names
// the folder the player searched: the default one while VLT_ASIO_DRIVERS is
// not set.
TEST_F(DialogActions, OutputsAreNamedInThisSystemsWords)
{
    ASSERT_NE(gpEngine, nullptr) << Log();
    ::unsetenv("VLT_ASIO_DRIVERS");
    const auto choose = [this](const char *cpShown) {
        dlgtest::clDialogAnswer<clDialogSettings> answer([cpShown](clDialogSettings *pDialog) {
            QComboBox *pBackend = pDialog->comboBoxBackend;
            QStringList listShown;
            for (int i = 0; i < pBackend->count(); i++)
                listShown << pBackend->itemText(i);
            EXPECT_EQ(listShown, QStringList({"ALSA (local sound devices)", "ASIO", "Kavrimo"}));
            if (pBackend->currentData().toByteArray() == "coreaudio")
                dlgtest::Screenshot(pDialog, "dialogSettingsLocalOutput");
            pBackend->setCurrentIndex(pBackend->findText(cpShown));
            dlgtest::Click(pDialog->buttonBox, QDialogButtonBox::Ok);
        });
        pWindow->ui.actionSettings->trigger();
        EXPECT_TRUE(answer.bDone);
    };
    choose("ASIO");
    EXPECT_NE(Config().find("type=\"asio\""), std::string::npos) << Config();
    EXPECT_EQ(pWindow->statusBar()->currentMessage().toStdString(),
              "No ASIO driver found in /usr/local/lib/asio: the folder cannot be read");
    choose("ALSA (local sound devices)");
    EXPECT_NE(Config().find("type=\"coreaudio\""), std::string::npos) << Config();
    ASSERT_NE(gpEngine, nullptr) << Log();
    EXPECT_TRUE(pWindow->reportText().isEmpty()) << pWindow->reportText().toStdString();
}

#endif// A dialog leaves the music as it plays, and the window shows what is true:
// cancelled, or accepted as it opened, the engine stays and plays on; where
// the engine must be made anew (a setting changed, an import, the Settings,
// which list the devices without it) the music plays on at the track and
// second where it stood; the test tone of Speaker setup says that it stopped the music,
// which then plays on where it stood.
class DialogActionsPlaying : public DialogActions
{
protected:
    void SetUp() override
    {
        DialogActions::SetUp();
        ASSERT_NE(gpEngine, nullptr) << Log();
        for (const char *cpName : {"one.flac", "two.flac"})
            vlt_test::RunTool("sox -q -n -r 44100 -b 16 -c 2 " + vlt_test::Quote(dir.File(cpName)) +
                              " synth 30 sine 440 vol 0.2");
        pWindow->playlistAdd(QString::fromStdString(dir.File("one.flac")));
        pWindow->playlistAdd(QString::fromStdString(dir.File("two.flac")));
        pWindow->trackActivated(1);
        ASSERT_TRUE(vlt_test::RunUntil([this] { return Heard() >= 2; }, 20000)) << Log();
    }
    // The second heard of the track playing (the source is read ahead of it).
    static int Heard() { return static_cast<int>(gpEngine->GetHeardPosition()); }
    // The engine plays track 2 from at least iSecond, and the window says so.
    void ExpectPlaysOn(int iSecond)
    {
        ASSERT_NE(gpEngine, nullptr) << Log();
        EXPECT_EQ(gpEngine->GetState(), 2);
        EXPECT_TRUE(pWindow->pActionPlay->isChecked());
        EXPECT_FALSE(pWindow->pActionPause->isChecked());
        clAudioTransport *pSource = gpEngine->GetTransport();
        ASSERT_NE(pSource, nullptr);
        EXPECT_EQ(pSource->GetTrack(), 2u);
        EXPECT_GE(pSource->GetPosition(), iSecond);
    }
    // Runs the dialog that cpAction opens, answered by fnAnswer.
    template <class D>
    void Answer(QAction *pAction, const std::function<void(D *)> &fnAnswer)
    {
        dlgtest::clDialogAnswer<D> answer(fnAnswer);
        pAction->trigger();
        EXPECT_TRUE(answer.bDone);
    }
    vlt_test::clTempDir dir;
};

TEST_F(DialogActionsPlaying, DialogsLeaveTheMusicPlaying)
{
    bool bEngineGone = false;
    QObject::connect(gpPlayerEngine, &QObject::destroyed, [&bEngineGone] { bEngineGone = true; });
    QAction *pSpeakers = pWindow->ui.actionSpeakerSetup;
    QAction *pDSD = pWindow->ui.actionDSDsettings;
    const std::string strConfig = Config();
    for (const auto eButton : {QDialogButtonBox::Cancel, QDialogButtonBox::Ok})
    {
        SCOPED_TRACE(eButton == QDialogButtonBox::Ok ? "as it opened, OK" : "Cancel");
        const int iBefore = Heard();
        Answer<clDialogSpeakerSetup>(pSpeakers, [&](clDialogSpeakerSetup *p) { dlgtest::Click(p->buttonBox, eButton); });
        Answer<clDialogDSDsettings>(pDSD, [&](clDialogDSDsettings *p) { dlgtest::Click(p->buttonBox, eButton); });
        Answer<clDialogConvolution>(pWindow->ui.actionConvolutionSetup,
                                    [&](clDialogConvolution *p) { dlgtest::Click(p->buttonBox, eButton); });
        Answer<clDialogMatrix>(pWindow->ui.actionPipelineSetup,
                               [&](clDialogMatrix *p) { dlgtest::Click(p->buttonBoxOkCancel, eButton); });
        EXPECT_FALSE(bEngineGone);
        ExpectPlaysOn(iBefore);
        EXPECT_EQ(Config(), strConfig);
    }
    // Escape closes Speaker setup as Cancel does.
    Answer<clDialogSpeakerSetup>(pSpeakers, [](clDialogSpeakerSetup *p) { QTest::keyClick(p, Qt::Key_Escape); });
    EXPECT_FALSE(bEngineGone);
    ExpectPlaysOn(2);

    // Changed, the engine is made anew and the music goes on where it stood.
    int iBefore = Heard();
    Answer<clDialogSpeakerSetup>(pSpeakers, [](clDialogSpeakerSetup *p) {
        dlgtest::Type(p->doubleSpinBoxLevelLeft, "-3");
        dlgtest::Click(p->buttonBox, QDialogButtonBox::Ok);
    });
    EXPECT_TRUE(bEngineGone);
    EXPECT_NE(Config().find("level=\"-3\""), std::string::npos) << Config();
    ExpectPlaysOn(iBefore);
    iBefore = Heard();
    Answer<clDialogDSDsettings>(pDSD, [](clDialogDSDsettings *p) {
        dlgtest::Tick(p->checkBoxGain);
        dlgtest::Click(p->buttonBox, QDialogButtonBox::Ok);
    });
    ExpectPlaysOn(iBefore);
    for (const auto eButton : {QDialogButtonBox::Cancel, QDialogButtonBox::Ok})
    {
        SCOPED_TRACE(eButton == QDialogButtonBox::Ok ? "Settings as they opened, OK" : "Settings, Cancel");
        const std::string strBefore = Config();
        iBefore = Heard();
        // The device list needs the output: the music waits, and the window
        // says so while the dialog is open, not after.
        QString strWhileOpen;
        Answer<clDialogSettings>(pWindow->ui.actionSettings, [&](clDialogSettings *p) {
            strWhileOpen = pWindow->statusBar()->currentMessage();
            dlgtest::Click(p->buttonBox, eButton);
        });
        EXPECT_EQ(strWhileOpen.toStdString(), "The music waits while the Settings are open (the device list needs "
                                              "the output free): it plays on where it stood when the dialog closes");
        ExpectPlaysOn(iBefore);
        EXPECT_TRUE(pWindow->reportText().isEmpty()) << pWindow->reportText().toStdString();
        EXPECT_EQ(Config(), strBefore);
    }
    // An imported configuration: the engine is made anew on it, and the
    // music plays on where it stood.
    std::string strImported = Config();
    const size_t sizeMin = strImported.find("volume_min=\"-60\"");
    ASSERT_NE(sizeMin, std::string::npos) << strImported;
    strImported.replace(sizeMin, std::strlen("volume_min=\"-60\""), "volume_min=\"-40\"");
    const std::string strImport = dir.File("imported.xml");
    std::ofstream(strImport) << strImported;
    iBefore = Heard();
    pWindow->importConfig(QString::fromStdString(strImport));
    EXPECT_EQ(Config(), strImported);
    EXPECT_EQ(pWindow->ui.dialVolume->minimum(), -40);
    ExpectPlaysOn(iBefore);
    EXPECT_TRUE(pWindow->reportText().isEmpty()) << pWindow->reportText().toStdString();
    // Paused, it stays paused where it stood.
    pWindow->pauseActivated();
    ASSERT_TRUE(vlt_test::RunUntil([] { return gpEngine->GetState() == 1; }, 5000));
    iBefore = Heard();
    Answer<clDialogDSDsettings>(pDSD, [](clDialogDSDsettings *p) {
        dlgtest::Tick(p->checkBoxGain);
        dlgtest::Click(p->buttonBox, QDialogButtonBox::Ok);
    });
    EXPECT_EQ(gpEngine->GetState(), 1);
    EXPECT_TRUE(pWindow->pActionPause->isChecked());
    EXPECT_GE(gpEngine->GetTransport()->GetPosition(), iBefore);
    EXPECT_TRUE(pWindow->reportText().isEmpty()) << pWindow->reportText().toStdString();
    pWindow->stopTriggered(false);
}

TEST_F(DialogActionsPlaying, TestToneSaysItStoppedTheMusicWhichPlaysOn)
{
    for (const auto eButton : {QDialogButtonBox::Cancel, QDialogButtonBox::Ok})
    {
        SCOPED_TRACE(eButton == QDialogButtonBox::Ok ? "OK" : "Cancel");
        const int iBefore = Heard();
        QString strWhileTone;
        bool bToneStoppedMusic = false;
        dlgtest::clDialogAnswer<clDialogSpeakerSetup> answer([&](clDialogSpeakerSetup *p) {
            dlgtest::Tick(p->checkBoxTestTone);
            bToneStoppedMusic = vlt_test::RunUntil([] { return !gpEngine->IsPlaylist(); }, 5000);
            strWhileTone = pWindow->statusBar()->currentMessage();
            dlgtest::Click(p->buttonBox, eButton);
        });
        pWindow->ui.actionSpeakerSetup->trigger();
        ASSERT_TRUE(answer.bDone);
        EXPECT_TRUE(bToneStoppedMusic);
        EXPECT_EQ(strWhileTone.toStdString(), "The test tone of Speaker setup stopped the music: it plays on where it "
                                              "stood when the dialog closes");
        EXPECT_TRUE(gpEngine->IsPlaylist());
        ExpectPlaysOn(iBefore);
    }
    pWindow->stopTriggered(false);
}

// A fresh home: the Settings accepted as they opened leave the configuration
// as it was, and the device entry "Default", chosen, is the system's default
// device: no word of a device that is not connected.
class DialogActionsFreshHome : public DialogActions
{
protected:
    std::string ConfigText() override
    {
        return R"(<xml>
  <engine channels="2" fft_size="512" type="coreaudio" volume_limit="0" volume_min="-60">
    <defaults dither="5" filter="6" modulator="6" oversampling="6" samplerate="96000"/>
    <transport/>
  </engine>
  <interface full_screen="0"/>
  <log enabled="1"/>
</xml>
)";
    }
};

TEST_F(DialogActionsFreshHome, SettingsAsTheyOpenedChangeNothingAndDefaultIsNoMissingDevice)
{
    ASSERT_NE(gpEngine, nullptr) << Log();
    vlt_test::clTempDir dir;
    const std::string strTone = dir.File("tone.flac");
    vlt_test::RunTool("sox -q -n -r 44100 -b 16 -c 2 " + vlt_test::Quote(strTone) + " synth 5 sine 440 vol 0.2");
    const std::string strFresh = Config();
    const auto settings = [this](const char *cpDevice) {
        dlgtest::clDialogAnswer<clDialogSettings> answer([cpDevice](clDialogSettings *p) {
            if (cpDevice)
                p->comboBoxDevice->setCurrentIndex(p->comboBoxDevice->findText(cpDevice));
            dlgtest::Click(p->buttonBox, QDialogButtonBox::Ok);
        });
        pWindow->ui.actionSettings->trigger();
        EXPECT_TRUE(answer.bDone);
        ASSERT_NE(gpEngine, nullptr) << Log();
    };
    const auto playsWithoutWord = [&] {
        pWindow->playlistAdd(QString::fromStdString(strTone));
        pWindow->playActivated();
        EXPECT_TRUE(vlt_test::RunUntil([] { return gpEngine->GetState() == 2; }, 20000)) << Log();
        vlt_test::RunFor(300);
        EXPECT_TRUE(pWindow->reportText().isEmpty()) << pWindow->reportText().toStdString();
        EXPECT_EQ(Log().find("is not connected"), std::string::npos) << Log();
        pWindow->stopTriggered(false);
    };
    settings(nullptr);
    EXPECT_EQ(Config(), strFresh);
    playsWithoutWord();

    // Another device, then "Default" again.
    settings("Vorlenta Simulated Output");
    settings("Default");
    EXPECT_NE(Config().find("dev_name=\"Default\" device=\"\""), std::string::npos) << Config();
    playsWithoutWord();
}


