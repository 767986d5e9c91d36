// The dialog actions of a started main window on the simulated CoreAudio
// device: an accepted dialog is saved and the engine re-created from it, a
// cancelled one changes nothing, and the naming action needs the network
// output.
#include <sys/stat.h>

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QStatusBar>

#include "AppEnvironment.h"
#include "DialogSupport.h"
#include "app/DialogDSDsettings.h"
#include "app/DialogSettings.h"
#include "app/Engine.h"
#include "base/LogFile.h"
#include "support/QtTestSupport.h"

#ifdef VLT_HAVE_ENGINE

namespace
{
// Runs fnAnswer on the first visible dialog of type D that opens.
template <class D>
class clDialogAnswer
{
public:
    explicit clDialogAnswer(std::function<void(D *)> fnAnswerP) : fnAnswer(std::move(fnAnswerP))
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget *pWidget : QApplication::topLevelWidgets())
                if (auto *pDialog = qobject_cast<D *>(pWidget); pDialog && pDialog->isVisible() && !bDone)
                {
                    bDone = true;
                    fnAnswer(pDialog);
                }
        });
        timer.start(20);
    }
    bool bDone = false;
    std::function<void(D *)> fnAnswer;
    QTimer timer;
};

class DialogActions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pWindow = MakeWindow({"--nostate"});
        ::mkdir(gstrDataPath.c_str(), 0755);
        std::ofstream(gstrConfigFile.c_str()) << dlgtest::clConfigFile::Expect(R"(<xml>
  <engine channels="2" type="coreaudio" volume_limit="0" volume_min="-60">
    <defaults bitrate="2822400" dither="5" filter="6" modulator="6" oversampling="6" samplerate="96000"/>
    <transport/>
  </engine>
  <log enabled="1"/>
</xml>
)");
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
        clDialogAnswer<clDialogDSDsettings> answer([](clDialogDSDsettings *pDialog) {
            dlgtest::Click(pDialog->buttonBox, QDialogButtonBox::Cancel);
        });
        pWindow->ui.actionDSDsettings->trigger();
        EXPECT_TRUE(answer.bDone);
    }
    EXPECT_EQ(Config(), strBefore);

    bool bOldEngineGone = false;
    QObject::connect(gpPlayerEngine, &QObject::destroyed, [&bOldEngineGone] { bOldEngineGone = true; });
    {
        clDialogAnswer<clDialogDSDsettings> answer([](clDialogDSDsettings *pDialog) {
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

TEST_F(DialogActions, SettingsCancelledStillRecreatesAndNamingNeedsTheNetworkOutput)
{
    ASSERT_NE(gpEngine, nullptr) << Log();
    const std::string strBefore = Config();
    {
        clDialogAnswer<clDialogSettings> answer([](clDialogSettings *pDialog) {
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

// The failure a person meets through the settings (ASIO without its driver
// folder): the status bar says what happened in words while the log keeps
// the chain; a passing message covers it only for its time; once the output
// opens again the message goes.
TEST_F(DialogActions, OutputFailureIsToldInWordsAndGoesWhenMended)
{
    ASSERT_NE(gpEngine, nullptr) << Log();
    ::setenv("VLT_ASIO_DRIVERS", "/nonexistent/asio-drivers", 1);
    const auto choose = [this](const char *cpBackend) {
        clDialogAnswer<clDialogSettings> answer([cpBackend](clDialogSettings *pDialog) {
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
    EXPECT_NE(Log().find("clMainWindow::settingsTriggered(): clMainWindow::reinitEngine(): "), std::string::npos)
        << Log();
    EXPECT_NE(Log().find("clASIOMiniEngine::DeviceLookup(): lDrvs < 0"), std::string::npos) << Log();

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

#endif
